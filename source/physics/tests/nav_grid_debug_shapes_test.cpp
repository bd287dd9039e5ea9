// The grid's debug shapes: standable voxels of the point's tile, the point,
// and each mode's own drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "physics/nav_grid.h"
#include "physics/tests/test_world.h"
#include "physics/tests/tracker_world.h"
#include "protocols/veldrin.pb.h"

namespace veldrin::phys {
namespace {

using csg::Point3i;

struct Rgba {
  uint32_t r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
Rgba ColorOf(const protocol::color& c) { return {c.r(), c.g(), c.b(), c.a()}; }

class DebugShapesTest : public testing::TrackerWorldTest {
 protected:
  void TearDown() override {
    floors_.clear();
    TrackerWorldTest::TearDown();
  }
  // A floor at y = 0 over tile (0, 0, 0) and one tile east.
  void Floor(NavGrid& grid) {
    const auto owner = store_.AllocObject<om::Entity>();
    placed_.push_back(owner);
    floors_.push_back(std::make_shared<testing::ShapeTracker>(grid, TERRAIN, owner));
    floors_.back()->SetShape(csg::Region3i(testing::Box(0, 0, 0, 32, 1, 16)));
  }

  // The quads of `shapes` as "colour: x0 z0 - x1 z1 @ y", in order.
  static std::vector<std::string> Quads(const protocol::shapelist& shapes) {
    std::vector<std::string> quads;
    for (const protocol::quad& q : shapes.quad()) {
      const Rgba c = ColorOf(q.color());
      std::ostringstream text;
      text << c.r << "," << c.g << "," << c.b << "," << c.a << ": " << q.p0().x() << " "
           << q.p0().z() << " - " << q.p2().x() << " " << q.p2().z() << " @ " << q.p0().y();
      // A quad's corners go round its edge.
      EXPECT_TRUE(q.p1().x() == q.p0().x() && q.p1().z() == q.p2().z() &&
                  q.p3().x() == q.p2().x() && q.p3().z() == q.p0().z());
      quads.push_back(text.str());
    }
    return quads;
  }

  std::vector<std::shared_ptr<testing::ShapeTracker>> floors_;
};

TEST_F(DebugShapesTest, WithSubspacesOnlyThePointAndTheModesShapes) {
  ASSERT_TRUE(grid_->IsSubspacePathfinderEnabled());
  Floor(*grid_);
  ASSERT_TRUE(grid_->GetQueries().IsStandable(Point3i(2, 1, 2)));  // builds tile (0, 0, 0)'s data
  const auto humanoid = MakeMob(R"({"mob_collision_type": "humanoid"})");

  protocol::shapelist boxes;
  grid_->GetDebugView().ShowDebugShapes(3, Point3i(2, 1, 2), humanoid, boxes);
  ASSERT_EQ(boxes.coords_size(), 1);
  EXPECT_EQ(boxes.coords(0).x(), 2);
  EXPECT_EQ(boxes.coords(0).y(), 1);
  EXPECT_TRUE(ColorOf(boxes.coords(0).color()) == (Rgba{0, 0, 128, 64}));
  int withData = 0;
  grid_->GetTiles().ForEachTileInCube(
      csg::Cube3(csg::Point3(-64, -64, -64), csg::Point3(64, 64, 64), 0),
      [&](const Point3i&, NavGridTile& tile) {
        withData += tile.HasTileData();
        return false;
      });
  ASSERT_EQ(boxes.box_size(), withData);
  bool sawFirstTile = false;
  for (const protocol::box& box : boxes.box()) {
    sawFirstTile = sawFirstTile || (box.minimum().x() == -0.5 && box.minimum().z() == -0.5 &&
                                    box.maximum().x() == 15.5 && box.maximum().y() == 16);
    EXPECT_TRUE(ColorOf(box.color()) == (Rgba{0, 0, 128, 64}));
  }
  EXPECT_TRUE(sawFirstTile);

  // Mode 1: the subspace at the point stands out from its tile's drawing.
  protocol::shapelist subspaces;
  grid_->GetDebugView().ShowDebugShapes(1, Point3i(2, 1, 2), std::weak_ptr<om::Entity>(),
                                        subspaces);
  ASSERT_EQ(subspaces.coords_size(), 1);
  EXPECT_TRUE(ColorOf(subspaces.coords(0).color()) == (Rgba{0, 0, 255, 64}));
  int marked = 0;
  for (const protocol::quad& quad : subspaces.quad())
    marked += ColorOf(quad.color()) == (Rgba{128, 0, 0, 255});
  EXPECT_EQ(marked, 1);

  // Nothing to draw in the air for modes 1 and 2.
  protocol::shapelist air;
  grid_->GetDebugView().ShowDebugShapes(2, Point3i(2, 9, 2), humanoid, air);
  EXPECT_EQ(air.quad_size(), 0);
  EXPECT_EQ(air.coords_size(), 1);
}

// Modes 2 and 4 draw the subspaces of the point's tile and of every tile
// with data, uncoloured ones white; mode 1 marks the point's subspace and
// its neighbours in the tile over the tile's greys.
TEST_F(DebugShapesTest, TheTopologyViewsAndTheNeighboursOfTheSubspaceAtThePoint) {
  Floor(*grid_);
  ASSERT_TRUE(grid_->GetQueries().IsStandable(Point3i(2, 1, 2)));
  ASSERT_TRUE(grid_->GetQueries().IsStandable(Point3i(20, 1, 2)));
  const auto draw = [&](int32_t mode) {
    protocol::shapelist shapes;
    grid_->GetDebugView().ShowDebugShapes(mode, Point3i(2, 1, 2), std::weak_ptr<om::Entity>(),
                                          shapes);
    EXPECT_EQ(shapes.coords_size(), 1);
    return Quads(shapes);
  };
  EXPECT_EQ(draw(2), (std::vector<std::string>{"255,255,255,255: -0.5 -0.5 - 15.5 15.5 @ 1"}));
  std::vector<std::string> all = draw(4);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"255,255,255,255: -0.5 -0.5 - 15.5 15.5 @ 1",
                                           "255,255,255,255: 15.5 -0.5 - 31.5 15.5 @ 1"}));

  // A step up at x = 8 splits the first tile into two neighbours.
  const auto owner = store_.AllocObject<om::Entity>();
  placed_.push_back(owner);
  floors_.push_back(std::make_shared<testing::ShapeTracker>(*grid_, TERRAIN, owner));
  floors_.back()->SetShape(csg::Region3i(testing::Box(8, 1, 0, 16, 2, 16)));
  ASSERT_TRUE(grid_->GetQueries().IsStandable(Point3i(9, 2, 2)));
  EXPECT_EQ(draw(1),
            (std::vector<std::string>{
                "32,32,32,128: -0.5 -0.5 - 7.5 15.5 @ 1", "32,32,32,128: 7.5 -0.5 - 15.5 15.5 @ 2",
                "128,0,0,255: -0.5 -0.5 - 7.5 15.5 @ 1", "64,0,0,64: 7.5 -0.5 - 15.5 15.5 @ 2"}));
}

TEST_F(DebugShapesTest, WithoutSubspacesTheTilesStandableVoxelsAreListed) {
  Load(core::Config::GetInstance(), {"simulation.enable_subspace_pathfinder=false"});
  NavGrid grid(0, 6);
  ASSERT_FALSE(grid.IsSubspacePathfinderEnabled());
  Floor(grid);
  const struct {
    const char* name;
    std::shared_ptr<om::Entity> entity;
    Rgba color;
  } kCases[] = {
      {"no entity", nullptr, {0, 0, 255, 64}},
      {"a titan", MakeMob(R"({"mob_collision_type": "titan"})"), {128, 0, 0, 64}},
      {"a tiny", MakeMob(R"({"mob_collision_type": "tiny"})"), {0, 0, 255, 64}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    protocol::shapelist shapes;
    grid.GetDebugView().ShowDebugShapes(0, Point3i(3, 1, 3), c.entity, shapes);
    // Every voxel on the floor (a titan rests on terrain too), then the
    // point itself.
    ASSERT_EQ(shapes.coords_size(), 16 * 16 + 1);
    for (const protocol::coord& coord : shapes.coords()) {
      EXPECT_EQ(coord.y(), 1);
      EXPECT_TRUE(ColorOf(coord.color()) == c.color);
    }
  }
  floors_.clear();
}

}  // namespace
}  // namespace veldrin::phys
