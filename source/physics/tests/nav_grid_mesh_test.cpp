// Subspace meshes of hand-built tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "core/tests/failed_checks.h"
#include "physics/nav_grid.h"
#include "physics/tests/test_world.h"
#include "protocols/veldrin.pb.h"

namespace veldrin::phys {
namespace {

using testing::Box;
using testing::TestWorld;

// "[x0, x1) x [z0, z1)" of each subspace of a level, in order.
struct Rect {
  // Both x bounds come before the z bounds, so {5, 16, 0, 5} means x from 5 to 16 and z from 0 to
  // 5. The upper bounds are exclusive.
  int x0, x1, z0, z1;
  bool operator==(const Rect& o) const {
    return x0 == o.x0 && x1 == o.x1 && z0 == o.z0 && z1 == o.z1;
  }
};
// GoogleTest finds this operator when it prints a mismatch, so a failed comparison shows intervals
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "[" << r.x0 << ", " << r.x1 << ") x [" << r.z0 << ", " << r.z1 << ")";
}
// Keeps the order of the level, so the expected lists below also pin the order in which the build
// made its subspaces. The second axis of a subspace's 2D rectangle is z, which is why min.y and
// max.y land in z0 and z1.
std::vector<Rect> Rects(const NavGridMeshTile::Level& level) {
  std::vector<Rect> rects;
  for (const auto& s : level)
    rects.push_back(
        {s->GetRect().min.x, s->GetRect().max.x, s->GetRect().min.y, s->GetRect().max.y});
  return rects;
}

const csg::Point3i kTile(0, 0, 0);

class MeshTest : public ::testing::Test {
 protected:
  // The false means the tiles above and below are not made to drop their data after the read.
  // Tests that look at a level while asking for others take a copy, which also shares ownership of
  // its subspaces.
  const NavGridMeshTile::Level& Level(int y) {
    return world_.grid.GetTiles().GetGridTile(kTile).GetSubspaces(y, false);
  }
  size_t CountAll() {
    size_t n = 0;
    for (int y = 0; y < 16; ++y) n += Level(y).size();
    return n;
  }
  // Looks in one direction only, from a to b. A test for a mutual link has to ask both ways.
  bool Linked(const std::shared_ptr<Subspace>& a, const std::shared_ptr<Subspace>& b) {
    const auto& n = a->GetNeighbors();
    return std::find(n.begin(), n.end(), b) != n.end();
  }

  TestWorld world_;
};

TEST_F(MeshTest, AnEmptyTileHasNoSubspaces) { EXPECT_EQ(CountAll(), 0u); }

// The solid voxels at y 0 leave standing room only at y 1, as every higher voxel has nothing
// beneath it. The centre is the midpoint in x and z with the level itself as y, and the world
// bounds are one voxel high.
TEST_F(MeshTest, AFlatFloorIsOneSubspaceAboveIt) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  EXPECT_EQ(Rects(Level(1)), (std::vector<Rect>{{0, 16, 0, 16}}));
  EXPECT_EQ(CountAll(), 1u);
  const auto& floor = Level(1).front();
  EXPECT_EQ(floor->GetY(), 1);
  EXPECT_EQ(floor->GetColor(), -1);
  EXPECT_EQ(floor->GetCenter(), csg::Point3i(8, 1, 8));
  EXPECT_EQ(floor->GetWorldBounds(), Box(0, 1, 0, 16, 2, 16));
}

TEST_F(MeshTest, APillarSplitsTheFloorAndStandsLinkedAboveIt) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  world_.Add(TERRAIN, Box(5, 1, 5, 6, 2, 6));
  const NavGridMeshTile::Level level1 = Level(1);
  // The pillar makes voxel (5, 5) unstandable. Rows 0 to 4 are uniform and form the first piece.
  // Row 5 changes at z 5, which cuts off [0, 5) in z over all remaining rows, then at z 6, which
  // leaves the strip beside the pillar and the piece beyond it.
  EXPECT_EQ(Rects(level1),
            (std::vector<Rect>{{0, 5, 0, 16}, {5, 16, 0, 5}, {6, 16, 5, 6}, {5, 16, 6, 16}}));
  // Pieces 0 and 2 are kept apart by the pillar's x from 5 to 6, and pieces 1 and 3 by its z from
  // 5 to 6. The other pairs share an edge. The diagonal is false because a subspace is not its own
  // neighbour.
  const bool expected[4][4] = {{false, true, false, true},
                               {true, false, true, false},
                               {false, true, false, true},
                               {true, false, true, false}};
  for (size_t a = 0; a < 4; ++a)
    for (size_t b = 0; b < 4; ++b) {
      SCOPED_TRACE(::testing::Message() << a << " - " << b);
      EXPECT_EQ(Linked(level1[a], level1[b]), expected[a][b]);
    }
  EXPECT_EQ(level1[0]->GetNeighbors().size(), 3u);  // second, fourth and the top
  const NavGridMeshTile::Level level2 = Level(2);
  ASSERT_EQ(Rects(level2), (std::vector<Rect>{{5, 6, 5, 6}}));
  // The top of the pillar covers only [5, 6) x [5, 6), and each of its four edges borders a
  // different piece one level down.
  for (const auto& s : level1) {
    EXPECT_TRUE(Linked(level2[0], s));
    EXPECT_TRUE(Linked(s, level2[0]));
  }
}

TEST_F(MeshTest, GuardsAndPreferencesSplitAStandableFloor) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  world_.Add(MOVEMENT_GUARD, Box(0, 1, 0, 16, 2, 4));
  // Every voxel of level 1 stays standable here; only the guard and the modifier differ between
  // voxels. The row at x 0 changes at z 4, and both halves then change at x 8.
  world_.Add(MOVEMENT_MODIFIER, Box(8, 1, 0, 16, 2, 16)).SetFactors(0.0f, 0.5f);
  // Split across z in the first row, then each half along x.
  EXPECT_EQ(Rects(Level(1)),
            (std::vector<Rect>{{0, 8, 0, 4}, {8, 16, 0, 4}, {0, 8, 4, 16}, {8, 16, 4, 16}}));
}

// Within a level and between neighbouring levels, two subspaces are linked
// once when they are adjacent and never otherwise.
void ExpectLinkedExactlyWhenAdjacent(NavGridTile& tile) {
  // All levels are gathered before any comparison, because links are matched by pointer and must
  // belong to the same build.
  std::vector<NavGridMeshTile::Level> levels;
  for (int y = 0; y < 16; ++y) levels.push_back(tile.GetSubspaces(y, false));
  size_t links = 0;
  for (int y = 0; y < 16; ++y)
    for (const auto& a : levels[static_cast<size_t>(y)]) {
      const auto& n = a->GetNeighbors();
      for (int dy = -1; dy <= 1; ++dy) {
        if (y + dy < 0 || y + dy > 15) continue;
        for (const auto& b : levels[static_cast<size_t>(y + dy)]) {
          if (a == b) continue;
          // Counting, rather than finding, makes a link that was stored twice fail as well.
          const long count = std::count(n.begin(), n.end(), b);
          EXPECT_EQ(count, a->IsAdjacent(*b) ? 1 : 0) << "level " << y << " to " << y + dy;
          links += static_cast<size_t>(count);
        }
      }
      // The loop above cannot see a neighbour two or more levels away. Comparing the full length
      // with the count of near ones rules such links out.
      EXPECT_EQ(static_cast<size_t>(n.end() - n.begin()),
                static_cast<size_t>(std::count_if(n.begin(), n.end(), [&](const auto& b) {
                  return std::abs(b->GetY() - y) <= 1;
                })));
    }
  // Without a single link the checks above could pass on an empty mesh.
  EXPECT_GT(links, 0u);
}

TEST_F(MeshTest, CheckerboardsAndRandomFieldsLinkEveryAdjacentPair) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  csg::Region3i raised;
  // Cells with an even x + z are raised, so they are stood on at level 2 and the odd ones at level
  // 1. Cells of one level meet only at corners, which leaves every subspace one voxel wide and
  // every link between the two levels.
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z)
      if ((x + z) % 2 == 0) raised.AddUnique(Box(x, 1, z, x + 1, 2, z + 1));
  world_.Add(TERRAIN, raised);
  ExpectLinkedExactlyWhenAdjacent(world_.grid.GetTiles().GetGridTile(kTile));

  TestWorld field;
  std::mt19937 random(31);
  csg::Region3i heights;
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z)
      heights.AddUnique(Box(x, 0, z, x + 1, 1 + static_cast<int>(random() % 4), z + 1));
  field.Add(TERRAIN, heights);
  // The guard spans the full height of the tile, so it splits subspaces at whatever level the
  // columns below it end.
  field.Add(MOVEMENT_GUARD, Box(3, 0, 3, 9, 16, 7));
  ExpectLinkedExactlyWhenAdjacent(field.grid.GetTiles().GetGridTile(kTile));
}

TEST(SubspaceTest, AdjacencyNeedsAnEdgeOrAnOverlap) {
  const csg::Point3i tile(0, 0, 0);
  const auto at = [&](int x0, int z0, int x1, int z1, int y) {
    return Subspace(csg::Cube2i(csg::Point2i(x0, z0), csg::Point2i(x1, z1)), y, tile);
  };
  const Subspace a = at(0, 0, 4, 4, 3);
  struct Case {
    Subspace other;
    csg::Point2i offset;
    bool adjacent;
  };
  // The offset shifts the other rectangle into the coordinates of a. For example, [12, 16) moved
  // by -16 becomes [-4, 0), which meets a at x 0. Moved along both axes, it touches a only at the
  // corner (0, 0).
  const Case cases[] = {
      {at(4, 0, 8, 4, 4), {0, 0}, true},   // shared edge, next level
      {at(4, 4, 8, 8, 4), {0, 0}, false},  // a corner only
      {at(2, 2, 6, 6, 4), {0, 0}, true},   // overlap
      {at(5, 0, 8, 4, 3), {0, 0}, false},  // a gap
      {at(0, 3, 4, 16, 3), {0, 0}, true},
      {at(12, 0, 16, 4, 3), {-16, 0}, true},  // across the -x side
      {at(12, 12, 16, 16, 3), {-16, -16}, false},
      {at(0, 12, 4, 16, 3), {0, -16}, true},  // across the -z side
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.other.GetRect() << " by " << c.offset);
    EXPECT_EQ(a.IsAdjacent(c.other, c.offset), c.adjacent);
  }
  EXPECT_TRUE(a.IsOnTileBoundary());
  EXPECT_FALSE(at(2, 2, 6, 6, 4).IsOnTileBoundary());
  // Level 15 alone puts a subspace on the boundary, through the top of the tile. TouchesTileSide
  // looks at the x and z sides only, so the same rectangle fails it.
  EXPECT_TRUE(at(2, 2, 6, 6, 15).IsOnTileBoundary());
  EXPECT_FALSE(at(2, 2, 6, 6, 15).TouchesTileSide());
}

TEST(SubspaceTest, TheTopTilesSubspacesEndAtTheTopOfTheIntRange) {
  constexpr int kTop = 134217727;  // the last tile index
  const Subspace whole(csg::Cube2i(csg::Point2i(0, 0), csg::Point2i(16, 16)), 15,
                       csg::Point3i(kTop, kTop, kTop));
  // This is 2147483632, and adding 15 gives exactly INT_MAX. The exclusive end at origin + 16
  // would be 2^31, one more than an int holds.
  constexpr int kOrigin = kTop * 16;
  // The upper ends stop at INT_MAX instead of wrapping round. At level 15 the lower y is already
  // INT_MAX, so this box has no height.
  EXPECT_EQ(whole.GetWorldBounds(), Box(kOrigin, kOrigin + 15, kOrigin, INT_MAX, INT_MAX, INT_MAX));
  EXPECT_EQ(whole.GetCenter(), csg::Point3i(kOrigin + 8, kOrigin + 15, kOrigin + 8));
  protocol::shapelist shapes;
  whole.Draw(shapes, csg::Color4(1, 1, 1, 1));
  ASSERT_EQ(shapes.quad_size(), 1);
  // Drawing works in doubles, so the far corner lies at the true end, 2^31, less the half voxel by
  // which quads are shifted.
  EXPECT_DOUBLE_EQ(shapes.quad(0).p2().x(), 2147483648.0 - 0.5);
  EXPECT_DOUBLE_EQ(shapes.quad(0).p2().z(), 2147483648.0 - 0.5);
  EXPECT_DOUBLE_EQ(shapes.quad(0).p0().x(), kOrigin - 0.5);
}

TEST(SubspaceTest, LivingSubspacesHoldDistinctNumbersAndTheDeadOnesAreReused) {
  const auto make = [] {
    return std::make_unique<Subspace>(csg::Cube2i(csg::Point2i(0, 0), csg::Point2i(1, 1)), 0,
                                      csg::Point3i(0, 0, 0));
  };
  std::vector<std::unique_ptr<Subspace>> living;
  std::set<uint32_t> held;
  for (int i = 0; i < 300; ++i) {
    living.push_back(make());
    // Asked twice: a number stays with its subspace.
    const uint32_t number = living.back()->GetNumber();
    EXPECT_NE(number, 0u);
    EXPECT_EQ(living.back()->GetNumber(), number);
    EXPECT_TRUE(held.insert(number).second) << number;
  }
  // A copy is another subspace with a number of its own.
  Subspace copy(*living.front());
  // The original is still alive here, so a copied number would already be in the set.
  EXPECT_TRUE(held.insert(copy.GetNumber()).second);

  std::set<uint32_t> freed;
  for (size_t i = 0; i < living.size(); i += 3) {
    // The number has to be read before the reset, which destroys the subspace. Every third of 300
    // goes, so 100 numbers become free.
    freed.insert(living[i]->GetNumber());
    held.erase(living[i]->GetNumber());
    living[i].reset();
  }
  // The next ones take the numbers let go of first, none that is held.
  std::set<uint32_t> reused;
  for (size_t i = 0; i < freed.size(); ++i) {
    living.push_back(make());
    const uint32_t number = living.back()->GetNumber();
    EXPECT_EQ(held.count(number), 0u) << number;
    reused.insert(number);
  }
  // Compared as sets: all the freed numbers must come back, in whichever order.
  EXPECT_EQ(reused, freed);
  // One never asked hands nothing back when it dies: the next number is
  // a fresh one.
  make().reset();
  // The slots reset above are null and are skipped. The reused numbers join the held ones again,
  // so the last check covers every living subspace in the list.
  for (const auto& s : living)
    if (s) held.insert(s->GetNumber());
  const std::unique_ptr<Subspace> last = make();
  EXPECT_NE(last->GetNumber(), 0u);
  EXPECT_EQ(held.count(last->GetNumber()), 0u);
}

TEST_F(MeshTest, BorderVisitsNameTheSubspacesOnThatSide) {
  // Floors at levels 0 and 7, each split by a wall running along x.
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  // Solid layers at y 0 and y 6 are stood on at levels 1 and 7. The walls are one voxel high and
  // add a strip [8, 9) in z at levels 2 and 8, which reaches the x sides but neither z side.
  world_.Add(TERRAIN, Box(0, 6, 0, 16, 7, 16));
  world_.Add(COLLISION, Box(0, 1, 8, 16, 2, 9));
  world_.Add(COLLISION, Box(0, 7, 8, 16, 8, 9));
  NavGridTile& tile = world_.grid.GetTiles().GetGridTile(kTile);
  const auto visit = [&](int32_t border) {
    std::vector<std::pair<int, Rect>> seen;
    tile.ForEachBorderSubspace(border, [&](const std::shared_ptr<Subspace>& s) {
      seen.push_back({s->GetY(), Rects({s}).front()});
    });
    return seen;
  };
  using Seen = std::vector<std::pair<int, Rect>>;
  EXPECT_EQ(visit(NEG_Z), (Seen{{1, {0, 16, 0, 8}}, {7, {0, 16, 0, 8}}}));
  EXPECT_EQ(visit(POS_Z), (Seen{{1, {0, 16, 9, 16}}, {7, {0, 16, 9, 16}}}));
  // Both halves of both floors, and the strips on top of the walls.
  EXPECT_EQ(visit(NEG_X).size(), 6u);
  // Nothing can be stood on at level 0, which is solid, or at level 15, which has nothing beneath
  // it.
  EXPECT_TRUE(visit(POS_Y).empty());
  EXPECT_TRUE(visit(NEG_Y).empty());

  // Has to exist before the visit, so that the failed check is collected here. The visit then
  // returns without naming a subspace.
  veldrin::testing::FailedChecks checks;
  EXPECT_TRUE(visit(6).empty());
  ASSERT_EQ(checks.texts.size(), 1u);
  // The match ends at the colon after the file name, so moving the check within its file does not
  // break the test.
  EXPECT_NE(checks.texts[0].find("borderNum <= BorderName::OPPOSITE(physics/nav_grid_tile:"),
            std::string::npos);
}

TEST_F(MeshTest, ABorderVisitRebuildsOnceAndLetsBorrowedDataGo) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  world_.Add(TERRAIN, Box(0, 8, 0, 16, 9, 16));
  NavGrid& grid = world_.grid;
  NavGridTile& tile = grid.GetTiles().GetGridTile(kTile);
  NavGridTile& above = grid.GetTiles().GetGridTile(csg::Point3i(0, 1, 0));
  NavGridTile& below = grid.GetTiles().GetGridTile(csg::Point3i(0, -1, 0));

  std::vector<std::shared_ptr<Subspace>> seen;
  tile.ForEachBorderSubspace(NEG_X, [&](const std::shared_ptr<Subspace>& s) { seen.push_back(s); });
  EXPECT_FALSE(above.HasTileData());
  EXPECT_FALSE(below.HasTileData());
  // Every level came from one build: what was handed out is the mesh.
  ASSERT_EQ(seen.size(), 2u);
  // These compare pointers. Had the visit built the mesh anew for each level, the first subspace
  // handed out would belong to a discarded build.
  EXPECT_EQ(tile.GetTileData()->GetLevel(1).front(), seen[0]);
  EXPECT_EQ(tile.GetTileData()->GetLevel(9).front(), seen[1]);

  // Asking with drop leaves the neighbours as they were; without, they keep
  // their data and the mesh stays put.
  tile.GetSubspaces(1, true);
  EXPECT_FALSE(above.HasTileData());
  EXPECT_FALSE(below.HasTileData());
  const auto kept = tile.GetSubspaces(1, false).front();
  EXPECT_TRUE(above.HasTileData());
  EXPECT_EQ(tile.GetSubspaces(1, false).front(), kept);
  // The colour is set through a pointer taken from the mesh, and the tile data reports it because
  // both share the one subspace.
  kept->SetColor(3);
  EXPECT_TRUE(tile.GetTileData()->HasColoredSubspaces());
}

TEST_F(MeshTest, ReleasedSubspacesAreFreed) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  testing::ShapeTracker& pillar = world_.Add(TERRAIN, Box(5, 1, 5, 6, 2, 6));
  // A weak pointer, so that the test itself does not keep this subspace alive.
  std::weak_ptr<Subspace> old = Level(1).front();
  const std::shared_ptr<Subspace> held = Level(2).front();
  pillar.SetShape(csg::Region3i(Box(7, 1, 7, 8, 2, 8)));
  EXPECT_EQ(Rects(Level(1)).front(), (Rect{0, 7, 0, 16}));
  // The held pillar top was linked to this subspace, so it would have kept it alive too if its own
  // links had not been cleared.
  EXPECT_TRUE(old.expired());           // the mutual links did not keep it
  EXPECT_EQ(held->GetRect().min.x, 5);  // one held outside stays valid
  EXPECT_TRUE(held->GetNeighbors().empty());
}

TEST_F(MeshTest, DrawingGreysPerLevelOrTopologyColours) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  world_.Add(TERRAIN, Box(5, 1, 5, 6, 2, 6));
  world_.Add(TERRAIN, Box(0, 8, 0, 16, 9, 16));  // a whole level at 9
  NavGridTile& tile = world_.grid.GetTiles().GetGridTile(kTile);

  protocol::shapelist greys;
  tile.DrawSubspaces(greys, 1);  // empty levels are skipped, not divided by
  // The mesh has six subspaces, but the greys show five: the one that covers all of level 9 gets
  // no quad, while mode 2 below draws it.
  ASSERT_EQ(greys.quad_size(), 5);
  std::vector<uint32_t> shades;
  for (const protocol::quad& quad : greys.quad()) {
    EXPECT_EQ(quad.color().a(), 128u);
    shades.push_back(quad.color().r());
  }
  // Level 1: four subspaces, steps of 223 / 4; level 2 one.
  EXPECT_EQ(shades, (std::vector<uint32_t>{32, 87, 142, 197, 32}));
  // The corners go round from the low x and z, first along z, then along x. Both axes are shifted
  // by half a voxel, but the height is not.
  const protocol::quad& first = greys.quad(0);  // [0, 5) x [0, 16) at height 1
  EXPECT_EQ(first.p0().x(), -0.5);
  EXPECT_EQ(first.p0().z(), -0.5);
  EXPECT_EQ(first.p1().z(), 15.5);
  EXPECT_EQ(first.p2().x(), 4.5);
  EXPECT_EQ(first.p3().z(), -0.5);
  EXPECT_EQ(first.p0().y(), 1.0);

  tile.GetSubspaces(9, false).front()->SetColor(11);
  protocol::shapelist colours;
  tile.DrawSubspaces(colours, 2);
  ASSERT_EQ(colours.quad_size(), 6);
  EXPECT_EQ(colours.quad(0).color().r(), 255u);  // uncoloured: white
  EXPECT_EQ(colours.quad(0).color().g(), 255u);
  // Quads follow the levels upwards, so the coloured subspace of level 9 comes last, after four
  // from level 1 and one from level 2.
  const protocol::color& coloured = colours.quad(5).color();
  EXPECT_FALSE(coloured.r() == 255u && coloured.g() == 255u && coloured.b() == 255u);
  EXPECT_EQ(coloured.a(), 255u);

  protocol::shapelist none;
  tile.DrawSubspaces(none, 3);
  EXPECT_EQ(none.quad_size(), 0);
}

}  // namespace
}  // namespace veldrin::phys
