// The terrain renderer over a Terrain component of a client store: tiles
// follow the component, the frame start works off what changed, and the
// tiles' faces show the neighbours, cuts, the clip and x-ray mode.
#include "client/renderer/render_terrain.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/renderer/render_terrain_layer.h"
#include "client/renderer/render_terrain_tile.h"
#include "client/renderer/tests/terrain_fixture.h"
#include "core/config.h"
#include "core/exception.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/mesh.h"
#include "dm/region_boxes.h"
#include "om/components/terrain.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

using csg::Cube3;
using csg::Point3;
using csg::Point3i;
using csg::Region3;

// Lower corner, then upper corner. The default tag 2 stands for ordinary ground in these tests.
Cube3 Box(double x0, double y0, double z0, double x1, double y1, double z1, int tag = 2) {
  return Cube3(Point3(x0, y0, z0), Point3(x1, y1, z1), tag);
}

// The faces of one direction and depth, merged; empty when there are none.
csg::Region2i FacesAt(const RenderTerrainTile& tile, int direction, int depth) {
  // A direction can list several regions at one depth, so they are gathered instead of stopping at
  // the first match.
  csg::Region2i faces;
  for (const auto& [d, region] : tile.GetGeometry(direction)) {
    if (d == depth) faces.Add(region);
  }
  return faces;
}

// The total over all directions and depths; zero means that the tile exists but shows nothing.
int FaceArea(const RenderTerrainTile& tile) {
  int area = 0;
  for (int direction = 0; direction < kTerrainDirections; ++direction) {
    for (const auto& [d, region] : tile.GetGeometry(direction)) area += region.GetArea();
  }
  return area;
}

class RenderTerrainTest : public testing::TerrainRendererTest {
 protected:
  RenderTerrainTest() { terrain_ = entity_->AddComponent<om::Terrain>(); }

  RenderTerrain& Make() {
    // The new renderer is built before the assignment destroys the old one. Tests that loop over
    // cases therefore reset render_ first, so that two renderers do not exist side by side.
    render_ = std::make_unique<RenderTerrain>(Root()->AddGroupNode("entity"), entity_, terrain_,
                                              Services());
    return *render_;
  }
  const RenderTerrainTile& Tile(const Point3i& location) {
    // Takes the tile's lowest corner in world coordinates, such as (32, 0, 0) for the second tile
    // along x. It throws because ASSERT macros cannot be used in a function that returns a value;
    // gtest reports the exception as a failure of the test.
    const RenderTerrainTile* tile = render_->FindTile(location);
    if (!tile) throw std::runtime_error("no tile at " + ::testing::PrintToString(location));
    return *tile;
  }
  std::shared_ptr<dm::Region3Box> CutBox(const Cube3& cube) {
    // The caller holds the box, and the lifetime of the box is the lifetime of the cut.
    auto box = store_.AllocObject<dm::Region3Box>();
    box->Set(Region3(cube));
    return box;
  }

  // Declared before render_, so that the renderer is destroyed first.
  std::shared_ptr<om::Terrain> terrain_;
  std::unique_ptr<RenderTerrain> render_;
};

// Faces on a shared boundary are dropped where the neighbour's boxes touch
// it, on every axis; the far sides keep all their faces.
TEST_F(RenderTerrainTest, NeighboursHideTheFacesTheyTouch) {
  // The full tile is 32 by 5 by 32. A neighbour 16 wide on its top leaves 16 * 32 of it open, one
  // 3 high at its side leaves a strip 2 high, and one 8 wide behind it leaves 24 * 5. "toward" is
  // seen from the full tile, and "depth" is the coordinate of the shared plane.
  const struct {
    const char* name;
    Cube3 neighbour;
    Point3i location;
    int toward;
    int depth;
    int visibleArea;  // of the full tile's face toward the neighbour
    int farArea;      // of its face on the other side
  } kCases[] = {
      {"half a tile above", Box(0, 5, 0, 16, 10, 32), Point3i(0, 5, 0), TOP, 5, 16 * 32, 32 * 32},
      {"a low tile beside in x", Box(32, 0, 0, 64, 3, 32), Point3i(32, 0, 0), RIGHT, 32, 32 * 2,
       32 * 5},
      {"a narrow tile behind in z", Box(0, 0, 32, 8, 5, 64), Point3i(0, 0, 32), BACK, 32, 24 * 5,
       32 * 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh entity and terrain for each case, since tiles of an earlier case would hide faces
    // too.
    entity_ = store_.AllocObject<om::Entity>();
    terrain_ = entity_->AddComponent<om::Terrain>();
    terrain_->AddTile(Region3(Box(0, 0, 0, 32, 5, 32)));
    terrain_->AddTile(Region3(c.neighbour));
    Make();
    Frame();
    const RenderTerrainTile& full = Tile(Point3i(0, 0, 0));
    const RenderTerrainTile& other = Tile(c.location);
    EXPECT_EQ(FacesAt(full, c.toward, c.depth).GetArea(), c.visibleArea);
    // Each neighbour lies with its whole side against the full tile, so nothing of that side
    // shows.
    EXPECT_EQ(FacesAt(other, GetOppositeDirection(c.toward), c.depth).GetArea(), 0);
    EXPECT_EQ(FacesAt(full, GetOppositeDirection(c.toward), 0).GetArea(), c.farArea);
    EXPECT_FALSE(render_->HasPendingWork());
    // Goes before the next round replaces the entity and terrain it draws.
    render_.reset();
  }
}

TEST_F(RenderTerrainTest, AClipThroughATileTagsTheCrossSectionOnly) {
  // Natural ground ending at 17 beside ground reaching the tile's top.
  terrain_->AddTile(Region3(Box(0, 15, 0, 32, 17, 16, 3)));
  // Reaches through the clip plane at 17 up to the tile's top at 20, so the clip cuts into solid
  // ground here.
  terrain_->AddTile(Region3(Box(0, 15, 16, 32, 20, 32, 2)));
  terrain_->AddTile(Region3(Box(0, 20, 0, 32, 25, 32, 2)));
  RenderTerrain& render = Make();
  render.SetClipHeight(17);
  Frame();
  const RenderTerrainTile& tile = Tile(Point3i(0, 15, 0));
  // The top at 17 is complete: half of it is the real surface, half the cross-section through the
  // higher ground.
  const csg::Region2i top = FacesAt(tile, TOP, 17);
  EXPECT_EQ(top.GetArea(), 32 * 32);
  // The second coordinate is z. At z 5 the ground really ends at 17 and keeps its tag 3; at z 20
  // the clip cut through it, which gives tag 1.
  EXPECT_EQ(top.GetTag(csg::Point2i(5, 5)), 3);
  EXPECT_EQ(top.GetTag(csg::Point2i(5, 20)), 1);
  // The real top at 20 lies above the clip and is gone, and so is everything in the tile above.
  EXPECT_EQ(FacesAt(tile, TOP, 20).GetArea(), 0);
  EXPECT_EQ(FaceArea(Tile(Point3i(0, 20, 0))), 0);
  // The sides stop at the clip.
  EXPECT_EQ(FacesAt(tile, LEFT, 0).GetArea(), 32 * 2);
}

TEST_F(RenderTerrainTest, AClipAtATilesTopCapsItAndEmptiesTheTileAbove) {
  // Tiles are 5 high, so this box becomes two, at y 0 and y 5.
  terrain_->AddTile(Region3(Box(0, 0, 0, 32, 10, 32)));
  RenderTerrain& render = Make();
  Frame();
  // Without a clip the boundary between the two tiles is covered from above.
  EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), TOP, 5).GetArea(), 0);
  render.SetClipHeight(5);
  Frame();
  const csg::Region2i top = FacesAt(Tile(Point3i(0, 0, 0)), TOP, 5);
  EXPECT_EQ(top.GetArea(), 32 * 32);
  // The ground goes on above the clip, so the whole cap is cross-section and carries tag 1.
  for (const csg::Cube2i& box : top.GetContents()) EXPECT_EQ(box.tag, 1);
  EXPECT_EQ(FaceArea(Tile(Point3i(0, 5, 0))), 0);
  // Raising it again restores the hidden boundary.
  render.SetClipHeight(1000000000);
  Frame();
  // The cap must go again, or it would stay behind as a face inside solid ground.
  EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), TOP, 5).GetArea(), 0);
  EXPECT_EQ(FacesAt(Tile(Point3i(0, 5, 0)), TOP, 10).GetArea(), 32 * 32);
}

TEST_F(RenderTerrainTest, ClipHeightsAndCutsOfAnySizeCostOnlyTheTilesThatExist) {
  terrain_->AddTile(Region3(Box(0, 0, 0, 64, 5, 32)));
  RenderTerrain& render = Make();
  Frame();
  // Taken after the first frame, so the initial meshing does not count towards the limit.
  const auto start = std::chrono::steady_clock::now();
  // With tiles 5 high, walking down to this height step by step would take 200 million steps; the
  // work has to follow the existing tiles instead.
  render.SetClipHeight(-1000000000);
  Frame();
  EXPECT_EQ(FaceArea(Tile(Point3i(0, 0, 0))), 0);
  EXPECT_EQ(FaceArea(Tile(Point3i(32, 0, 0))), 0);
  render.SetClipHeight(1000000000);
  // Huge, but still within the int range, so the cut is applied and not left out. The clip was
  // raised just before, so the empty tile below is the cut's doing.
  const auto cut = CutBox(Box(-1e9, -1e9, -1e9, 1e9, 1e9, 1e9));
  render.AddCut(cut);
  Frame();
  EXPECT_EQ(FaceArea(Tile(Point3i(0, 0, 0))), 0);
  // A generous bound: it is there to catch work that grows with the coordinates, not to measure
  // speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(RenderTerrainTest, AClipHeightNeedsTilesButIsKept) {
  RenderTerrain& render = Make();
  try {
    // Throws because there are no tiles to take bounds from, but the height is stored all the
    // same. A caller that catches the exception can go on.
    render.SetClipHeight(10);
    ADD_FAILURE() << "no exception";
  } catch (const core::Exception& e) {
    EXPECT_STREQ(e.what(), "GetBounds is undefined when there are no tiles.");
  }
  // Stored: the same height again asks nothing.
  render.SetClipHeight(10);
  EXPECT_FALSE(render.HasPendingWork());
}

TEST_F(RenderTerrainTest, CutsFollowTheirRegionBoxUntilItGoes) {
  terrain_->AddTile(Region3(Box(0, 0, 0, 64, 5, 32)));
  RenderTerrain& render = Make();
  Frame();
  EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), RIGHT, 32).GetArea(), 0);

  // A cut over the whole right tile: its faces go, the left tile's
  // boundary shows.
  auto cut = CutBox(Box(32, 0, 0, 64, 5, 32));
  render.AddCut(cut);
  // Adding the same box again must not make a second cut, which would still be there after the
  // first is gone.
  render.AddCut(cut);
  Frame();
  EXPECT_EQ(FaceArea(Tile(Point3i(32, 0, 0))), 0);
  EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), RIGHT, 32).GetArea(), 32 * 5);

  // Moved onto the left tile.
  cut->Set(Region3(Box(0, 0, 0, 8, 5, 32)));
  Frame();
  // The cut has left the right tile, so the ground on both sides of x 32 is solid again and the
  // boundary is hidden.
  EXPECT_EQ(FacesAt(Tile(Point3i(32, 0, 0)), LEFT, 32).GetArea(), 0);
  // Cutting away x 0 to 8 moves the tile's left face from depth 0 to depth 8.
  EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), LEFT, 8).GetArea(), 32 * 5);
  EXPECT_EQ(FacesAt(Tile(Point3i(32, 0, 0)), TOP, 5).GetArea(), 32 * 32);

  veldrin::testing::LogFile log;
  // Raised so that the message about the removed cut is written to the log.
  veldrin::testing::ScopedCategoryLevel level(log::categories.renderer.terrain, 5);
  // The last reference the test holds. The cut must end with it, without a call to RemoveCut, so
  // the renderer may not keep the box alive.
  cut.reset();
  // Two frames are allowed for the release to be noticed and the tiles to be meshed again.
  Frame();
  Frame();
  EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), TOP, 5).GetArea(), 32 * 32);
  bool removed = false;
  for (const auto& entry : log.Entries())
    removed |= entry.message.find("removing cut for region ") != std::string::npos;
  EXPECT_TRUE(removed);
}

// A change of a cut's region arrives through its trace, where nothing can
// be refused: a region no int range holds is left out with a log line, and
// the cut comes back with the next region that fits.
TEST_F(RenderTerrainTest, ACutRegionNoIntRangeHoldsIsLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The first two rows are one step outside the int range of -2147483648 to 2147483647. "value" is
  // the offending coordinate as the log prints it; 1e300 shows up with 17 significant digits.
  const struct {
    const char* name;
    Cube3 bad;
    const char* value;
  } kCases[] = {
      {"a top past the range", Box(32, 0, 0, 40, 2147483648.0, 32), "2147483648"},
      {"a bottom past the range", Box(32, -2147483649.0, 0, 40, 5, 32), "-2147483649"},
      {"a huge side", Box(32, 0, 0, 1e300, 5, 32), "1.0000000000000001e+300"},
      {"an infinite side", Box(-inf, 0, 0, 40, 5, 32), "-inf"},
      {"a nan", Box(32, 0, 0, 40, nan, 32), "nan"},
  };
  const veldrin::testing::ScopedCategoryLevel level(log::categories.renderer.terrain, 1);
  terrain_->AddTile(Region3(Box(0, 0, 0, 64, 5, 32)));
  RenderTerrain& render = Make();
  Frame();
  // The right tile's area without any cut, the measure for "left out" below.
  const int whole = FaceArea(Tile(Point3i(32, 0, 0)));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new log for each case, so the counts start from zero.
    veldrin::testing::LogFile log;
    const auto cut = CutBox(Box(32, 0, 0, 64, 5, 32));
    // Holds the box's object id, so lines about other cuts are not counted.
    const std::string leftOut = "cut for region " + std::to_string(cut->GetObjectId()) +
                                " left out: a terrain cut needs coordinates within the integer "
                                "range, not " +
                                c.value;
    const auto leftOutLines = [&] {
      int count = 0;
      for (const auto& entry : log.Entries())
        count += entry.message.find(leftOut) != std::string::npos;
      return count;
    };
    render.AddCut(cut);
    Frame();
    // Shows that the cut works to begin with; otherwise the later comparison with the whole area
    // would prove nothing.
    ASSERT_EQ(FaceArea(Tile(Point3i(32, 0, 0))), 0);
    // The left tile stays out of it: only its boundary to the cut shows.
    Region3 bad(Box(0, 0, 0, 2, 5, 32));
    bad.AddUnique(c.bad);
    cut->Set(bad);
    Frame();
    EXPECT_EQ(FaceArea(Tile(Point3i(32, 0, 0))), whole);
    // The region also holds a good box over x 0 to 2 of the left tile. No face at depth 2 means
    // that one bad box leaves out the whole region, not just itself.
    EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), LEFT, 2).GetArea(), 0);
    EXPECT_EQ(leftOutLines(), 1);
    // The same cut object recovers: x 32 to 40 is cut away and the face at 40 appears.
    cut->Set(Region3(Box(32, 0, 0, 40, 5, 32)));
    Frame();
    EXPECT_EQ(FacesAt(Tile(Point3i(32, 0, 0)), LEFT, 40).GetArea(), 32 * 5);
    render.RemoveCut(cut);
    // Meshes the tile whole again before the next cut is added.
    Frame();

    // A region that no int range holds from the start is left out too.
    const auto born = CutBox(c.bad);
    render.AddCut(born);
    Frame();
    EXPECT_EQ(FaceArea(Tile(Point3i(32, 0, 0))), whole);
    // Only the start of the message, with the second box's own id, as the reason was checked
    // above.
    const std::string bornLine =
        "cut for region " + std::to_string(born->GetObjectId()) + " left out";
    int bornLines = 0;
    for (const auto& entry : log.Entries())
      bornLines += entry.message.find(bornLine) != std::string::npos;
    EXPECT_EQ(bornLines, 1);
    render.RemoveCut(born);
    Frame();
  }
}

TEST_F(RenderTerrainTest, XrayModeDrawsOnlyTheXrayRegion) {
  terrain_->AddTile(Region3(Box(0, 0, 0, 32, 5, 32)));
  RenderTerrain& render = Make();
  Frame();
  render.EnableXrayMode(true);
  Frame();
  // The x-ray region is still empty, so the tile stays but shows nothing.
  EXPECT_EQ(FaceArea(Tile(Point3i(0, 0, 0))), 0);
  render.GetXrayTiles()->AddCube(Box(0, 0, 0, 4, 5, 4));
  // The test marks the tile itself after changing the x-ray region and does not count on the
  // change being noticed.
  render.MarkDirty(Point3i(0, 0, 0));
  Frame();
  // The 4 by 4 top of the small box, in place of the tile's full 32 * 32.
  EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), TOP, 5).GetArea(), 16);
  render.EnableXrayMode(false);
  Frame();
  EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), TOP, 5).GetArea(), 32 * 32);
}

// A server update that removes a tile must not take the client down.
TEST_F(RenderTerrainTest, ARemovedTileIsDroppedAndUncoversItsNeighbours) {
  terrain_->AddTile(Region3(Box(0, 0, 0, 64, 5, 32)));
  RenderTerrain& render = Make();
  Frame();
  // The tile map is keyed by tile index, not by world position: (1, 0, 0) is the tile that
  // FindTile knows as (32, 0, 0).
  terrain_->GetTiles()->GetTileMap()->Remove(Point3i(1, 0, 0));
  Frame();
  EXPECT_EQ(render.FindTile(Point3i(32, 0, 0)), nullptr);
  EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), RIGHT, 32).GetArea(), 32 * 5);
  // And it may come back.
  terrain_->GetTiles()->AddCube(Box(32, 0, 0, 64, 5, 32));
  Frame();
  // The returning tile has to cover its neighbour's side again, not only draw itself.
  EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), RIGHT, 32).GetArea(), 0);
  EXPECT_EQ(FacesAt(Tile(Point3i(32, 0, 0)), LEFT, 32).GetArea(), 0);
}

// The server changes an entry in place or empties it; the tile map's trace
// reports either as an added entry.
TEST_F(RenderTerrainTest, AnEntryChangedInPlaceOrEmptiedLeavesAtMostTheNewTile) {
  const struct {
    const char* name;
    bool empty;
  } kCases[] = {{"changed in place", false}, {"emptied", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    terrain_->AddTile(Region3(Box(0, 0, 0, 64, 5, 32)));
    RenderTerrain& render = Make();
    Frame();
    auto* tiles = terrain_->GetTiles()->GetTileMap();
    // Stays null in the emptied case, and that null goes into the map below.
    dm::SharedRegion3iBox box;
    if (!c.empty) {
      // The same tile, four higher.
      csg::Cube3i taller = tiles->Get(Point3i(1, 0, 0))->Get().GetBounds();
      taller.max.y = 9;
      box = store_.AllocObject<dm::Region3iBox>();
      box->Set(csg::Region3i(taller));
    }
    veldrin::testing::LogFile log;
    const veldrin::testing::ScopedCategoryLevel level(log::categories.renderer.terrain, 3);
    // The key exists already, so this replaces the entry. The renderer has to drop the old tile
    // even though no removal is reported.
    tiles->Add(Point3i(1, 0, 0), box);
    Frame();
    bool warned = false;
    // Compared as a whole message. It names the tile by world position, although the map was
    // changed by index.
    for (const auto& entry : log.Entries())
      warned |= entry.message == "(tile @ (32, 0, 0)) tile without a region ignored";
    EXPECT_EQ(warned, c.empty);
    if (c.empty) {
      EXPECT_EQ(render.FindTile(Point3i(32, 0, 0)), nullptr);
      EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), RIGHT, 32).GetArea(), 32 * 5);
    } else {
      EXPECT_EQ(FacesAt(Tile(Point3i(32, 0, 0)), TOP, 9).GetArea(), 32 * 32);
      // No face at the old top: the new tile replaced the old one instead of joining it.
      EXPECT_EQ(FacesAt(Tile(Point3i(32, 0, 0)), TOP, 5).GetArea(), 0);
      EXPECT_EQ(FacesAt(Tile(Point3i(0, 0, 0)), RIGHT, 32).GetArea(), 0);
    }
    // The renderer goes before its terrain is exchanged for the next case.
    render_.reset();
    terrain_ = entity_->AddComponent<om::Terrain>();
  }
}

TEST_F(RenderTerrainTest, ChangesAreWorkedOffAtOneFrameStart) {
  // Ends at x 256, the edge of a layer, so that its change also touches the next layer.
  terrain_->AddTile(Region3(Box(224, 0, 0, 256, 5, 32)));
  RenderTerrain& render = Make();
  EXPECT_TRUE(render.HasPendingWork());
  // The tile found on creation already asked for a frame; the marks that follow must share that
  // one subscription.
  EXPECT_EQ(frameSubscriptions_, 1);
  render.MarkDirty(Point3i(224, 0, 0));
  render.MarkDirty(Point3i(5000, 0, 0));
  EXPECT_EQ(frameSubscriptions_, 1);
  Frame();
  EXPECT_FALSE(render.HasPendingWork());
  // With the work done the subscription is given up, so an idle terrain costs nothing at the next
  // frame start.
  EXPECT_EQ(frameStart_, nullptr);
  // The tile on the layer's edge re-meshed the next layer too, which has no
  // faces and so no model.
  ASSERT_NE(render.FindLayer(Point3i(0, 0, 0)), nullptr);
  EXPECT_NE(render.FindLayer(Point3i(0, 0, 0))->GetNode(), nullptr);
  ASSERT_NE(render.FindLayer(Point3i(256, 0, 0)), nullptr);
  EXPECT_EQ(render.FindLayer(Point3i(256, 0, 0))->GetNode(), nullptr);
  // A location without a tile still re-meshes its layer.
  EXPECT_NE(render.FindLayer(Point3i(4864, 0, 0)), nullptr);
  EXPECT_EQ(registeredNode_, render.GetRootNode());
}

// Area per face normal of a mesh's triangles.
std::map<std::vector<double>, double> AreaByNormal(csg::Mesh& mesh) {
  const csg::Mesh::Geometry g = mesh.GetGeometry();
  std::map<std::vector<double>, double> areas;
  // Runs over whole triangles; one or two indices left at the end would be skipped.
  for (uint32_t i = 0; i + 2 < g.indexCount; i += 3) {
    const auto& a = g.vertices[g.indices[i]].location;
    const auto& b = g.vertices[g.indices[i + 1]].location;
    const auto& c = g.vertices[g.indices[i + 2]].location;
    const Point3 u(b.x - a.x, b.y - a.y, b.z - a.z);
    const Point3 v(c.x - a.x, c.y - a.y, c.z - a.z);
    // The cross product of two edges, twice as long as the triangle's area. With u (4, 0, 0) and v
    // (0, 0, 4) it is (0, -16, 0), which gives area 8 and normal (0, -1, 0).
    const Point3 n(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    const double area = n.Length() / 2;
    // Exact doubles work as keys because the faces lie along the axes and their normals come out
    // as whole numbers. A triangle without area would divide zero by zero and put a NaN into the
    // key.
    areas[{n.x / (2 * area), n.y / (2 * area), n.z / (2 * area)}] += area;
  }
  return areas;
}

TEST_F(RenderTerrainTest, ALoneTilesLayerMeshesItsRegionsVisibleFaces) {
  const Region3 region = [] {
    // A floor 2 high with two blocks of other tags on it, the second flush with the tile's edge at
    // x 32 and z 0. Nothing is higher than 5, so it all fits one tile.
    Region3 r(Box(0, 0, 0, 32, 2, 32, 2));
    r.Add(Box(4, 2, 4, 12, 5, 9, 3));
    r.Add(Box(20, 2, 0, 32, 4, 6, 4));
    return r;
  }();
  terrain_->AddTile(region);
  RenderTerrain& render = Make();
  Frame();
  csg::Mesh layerMesh;
  render.FindLayer(Point3i(0, 0, 0))->FillMesh(layerMesh);
  csg::Mesh plain;
  // Shifted by half a unit in x and z, the placement the layer's mesh is expected to have.
  csg::RegionToMesh(csg::ToInt(region), plain, Point3(-0.5, 0, -0.5), true, 0);
  // Compares area per direction and not triangles, since the two ways of meshing may divide a face
  // differently.
  EXPECT_EQ(AreaByNormal(layerMesh), AreaByNormal(plain));
  // Areas do not change when a mesh is moved, so the bounds check its position.
  EXPECT_EQ(layerMesh.GetBounds(), plain.GetBounds());
}

class TerrainPaletteTest : public RenderTerrainTest {
 protected:
  void SetUp() override {
    RenderTerrainTest::SetUp();
    // The process id keeps test processes that run at the same time out of each other's directory.
    root_ = std::filesystem::temp_directory_path() /
            ("veldrin_palette_root_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "brindlemoor.json") << "{}";
    std::vector<std::string> args = {"brindlemoor", "root-dir=" + root_.string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until Load has
    // returned.
    for (std::string& arg : args) argv.push_back(arg.data());
    core::Config::GetInstance().Load(int(argv.size()), argv.data());
    WriteModFile("manifest.json", R"({"info": {"version": 3}})");
    WriteModFile("data/block_types.json",
                 R"({"block_types": {"type_a": {"tag": 2}, "type_b": {"tag": 3},
                     "cap": {"tag": 1}}})");
    // "unknown" has no entry in block_types.json and so has no tag that could be coloured.
    WriteModFile("data/generation.json", R"({"ring_tesselation": {},
        "palettes": {"spring": {"type_a": "#6ca24a", "type_b": "#8a6c4e",
                                "unknown": "#ffffff",
                                "cap": "#10203040"}}})");
    WriteModFile("data/plain.json", R"({"ring_tesselation": {}})");
    // Follows both the new root directory and the written files, so that the resources are looked
    // up there.
    res::ResourceManager::GetInstance().Reset();
    terrain_->SetBlockTypesConfigFile("palette_test/data/block_types.json");
  }
  void TearDown() override {
    // The renderer goes first, while the files it was made from still exist.
    render_.reset();
    std::filesystem::remove_all(root_);
    RenderTerrainTest::TearDown();
  }
  void WriteModFile(const std::string& path, const std::string& text) {
    const auto file = root_ / "mods" / "palette_test" / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path root_;
};

TEST_F(TerrainPaletteTest, ThePaletteColoursTheTagsOfItsBlockTypes) {
  terrain_->SetGenerationFile("palette_test/data/generation.json");
  RenderTerrain& render = Make();
  ASSERT_TRUE(render.HasColorMap());
  // Four palette entries but three colours, because "unknown" is dropped.
  EXPECT_EQ(render.GetColorMap().size(), 3u);
  // The hex pairs 6c, a2 and 4a are 108, 162 and 74; without a fourth pair the alpha is 255.
  EXPECT_EQ(render.GetColor(2), csg::Color4(108, 162, 74, 255));
  EXPECT_EQ(render.GetColor(3), csg::Color4(138, 108, 78, 255));
  // With eight digits the last pair is the alpha: 40 is 64.
  EXPECT_EQ(render.GetColor(1), csg::Color4(16, 32, 48, 64));

  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.renderer.terrain, 3);
  // A tag without a colour gives opaque black and a warning, not an exception.
  EXPECT_EQ(render.GetColor(7), csg::Color4(0, 0, 0, 255));
  EXPECT_EQ(render.GetColor(7), csg::Color4(0, 0, 0, 255));
  int warnings = 0;
  for (const auto& entry : log.Entries())
    warnings += entry.message.find("No color mapped for tag 7") != std::string::npos;
  // One warning per lookup: the first miss does not silence the second.
  EXPECT_EQ(warnings, 2);

  // A file without palettes empties the map once the change arrives.
  terrain_->SetGenerationFile("palette_test/data/plain.json");
  Frame();
  EXPECT_FALSE(render.HasColorMap());
}

}  // namespace
}  // namespace veldrin::client
