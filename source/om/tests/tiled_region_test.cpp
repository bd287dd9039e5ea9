// Tiled regions over a store map and over a plain map, checked against one
// plain region that takes the same changes.
#include "om/tiled_region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exception.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "csg/util.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "om/components/register_object_types.h"

namespace veldrin::om {
namespace {

using csg::Cube3;
using csg::Point3;
using csg::Point3i;
using csg::Region3;

// Voxel -> tag: slow, but obviously right.
template <typename S>
std::map<Point3i, int> Voxels(const csg::Region<S, 3>& region) {
  std::map<Point3i, int> voxels;
  for (const auto& cube : region.GetContents()) {
    for (int x = static_cast<int>(cube.min.x); x < cube.max.x; ++x)
      for (int y = static_cast<int>(cube.min.y); y < cube.max.y; ++y)
        for (int z = static_cast<int>(cube.min.z); z < cube.max.z; ++z)
          voxels[Point3i(x, y, z)] = cube.tag;
  }
  return voxels;
}

Cube3 Box(double x0, double y0, double z0, double x1, double y1, double z1, int tag = 0) {
  return Cube3(Point3(x0, y0, z0), Point3(x1, y1, z1), tag);
}

// The store's map of tiles, registered as a field would be.
struct BoxedInstance {
  using Tiled = Region3BoxedTiled;
  BoxedInstance() {
    RegisterObjectTypes(store);
    map.SetObjectMetadata(store.GetNextObjectId(), store);
    store.RegisterObject(map);
  }
  static const csg::Region3i& RegionOf(const dm::SharedRegion3iBox& tile) { return tile->Get(); }
  void PutNull(const Point3i& index) { map.Add(index, nullptr); }
  void Erase(const Point3i& index) { map.Remove(index); }

  dm::Store store{1, "game"};
  BoxedTileMap map;
};

struct LocalInstance {
  using Tiled = Region3Tiled;
  static const csg::Region3i& RegionOf(const std::shared_ptr<csg::Region3i>& tile) { return *tile; }
  void PutNull(const Point3i& index) { map[index] = nullptr; }
  void Erase(const Point3i& index) { map.erase(index); }

  LocalTileMap map;
};

template <typename Instance>
class TiledRegionTest : public ::testing::Test {
 protected:
  using Tiled = typename Instance::Tiled;

  explicit TiledRegionTest(Point3i size = Point3i(32, 5, 32)) : tiled_(size, &instance_.map) {
    tiled_.SetChangedCallback([this](const Region3& region) { notified_.push_back(region); });
  }

  // A fixture with small tiles, so that a few boxes cross many borders.
  void UseTileSize(const Point3i& size) {
    tiled_ = Tiled(size, &instance_.map);
    tiled_.SetChangedCallback([this](const Region3& region) { notified_.push_back(region); });
  }

  Instance instance_;
  Tiled tiled_;
  std::vector<Region3> notified_;  // what the changed callback got, in order
};

using Instances = ::testing::Types<BoxedInstance, LocalInstance>;
TYPED_TEST_SUITE(TiledRegionTest, Instances);

TYPED_TEST(TiledRegionTest, ACubeAcrossTilesIsSplitIntoWorldCoordinateHalves) {
  const Cube3 cube = Box(-1, 0, 0, 1, 1, 1, 4);
  this->tiled_.AddCube(cube);

  EXPECT_EQ(this->tiled_.GetTileCount(), 2);
  const auto left = this->tiled_.FindTile(Point3i(-1, 0, 0));
  const auto right = this->tiled_.FindTile(Point3i(0, 0, 0));
  ASSERT_TRUE(left && right);
  EXPECT_EQ(Voxels(TypeParam::RegionOf(left)), (std::map<Point3i, int>{{Point3i(-1, 0, 0), 4}}));
  EXPECT_EQ(Voxels(TypeParam::RegionOf(right)), (std::map<Point3i, int>{{Point3i(0, 0, 0), 4}}));
  EXPECT_EQ(this->tiled_.GetChangedSet(), (std::set<Point3i>{Point3i(-1, 0, 0), Point3i(0, 0, 0)}));
  ASSERT_EQ(this->notified_.size(), 1u);
  EXPECT_EQ(this->notified_[0].GetContents().size(), 1u);
  EXPECT_EQ(this->notified_[0].GetContents()[0], cube);
  EXPECT_EQ(this->tiled_.GetCubeCount(), 2);
}

// Each step applied to the tiled region and to one plain region; after
// every step the two must hold the same voxels with the same tags.
struct Step {
  enum Kind { Add, Subtract, AddPoint, SubtractPoint } kind;
  Cube3 cube;
};

const Step kSteps[] = {
    {Step::Add, Box(-7, -4, -9, 6, 5, 3, 1)},
    {Step::Add, Box(-2, 1, -2, 9, 8, 4, 2)},
    {Step::Subtract, Box(-3, -1, -5, 2, 3, 1)},
    {Step::AddPoint, Box(-3, -1, -5, -2, 0, -4, 7)},
    {Step::AddPoint, Box(0, 2, 0, 1, 3, 1, 9)},
    {Step::Subtract, Box(4, 4, 2, 20, 20, 20)},
    {Step::SubtractPoint, Box(-7, -4, -9, -6, -3, -8)},
    {Step::Add, Box(10.5, 0.2, 0, 12, 1, 1.5, 3)},  // rounded outward to whole voxels
};

TYPED_TEST(TiledRegionTest, HoldsWhatAPlainRegionHoldsAfterEveryChange) {
  this->UseTileSize(Point3i(4, 3, 5));
  csg::Region3i plain;
  const Cube3 everywhere = Box(-20, -20, -20, 30, 30, 30);
  for (const Step& step : kSteps) {
    SCOPED_TRACE(::testing::Message() << "step " << (&step - kSteps));
    const csg::Cube3i whole = csg::ToInt(step.cube);
    switch (step.kind) {
      case Step::Add:
        this->tiled_.AddCube(step.cube);
        plain.Add(whole);
        break;
      case Step::Subtract:
        this->tiled_.SubtractCube(step.cube);
        plain.Subtract(whole);
        break;
      case Step::AddPoint:
        this->tiled_.AddPoint(step.cube.min, step.cube.tag);
        plain.Add(whole);
        break;
      case Step::SubtractPoint:
        this->tiled_.SubtractPoint(step.cube.min);
        plain.Subtract(whole);
        break;
    }
    const auto expected = Voxels(plain);
    EXPECT_EQ(Voxels(this->tiled_.IntersectCube(everywhere)), expected);

    // Every tile keeps to its own bounds.
    this->tiled_.ForEachTile([&](const Point3i& index, const csg::Region3i& tile) {
      const Cube3 bounds = this->tiled_.GetTileBounds(index);
      for (const auto& [voxel, tag] : Voxels(tile))
        EXPECT_TRUE(bounds.Contains(csg::ToFloat(voxel)));
    });

    // Point and cube queries agree with the voxels, also across borders
    // and at negative coordinates.
    for (int x = -9; x < 13; ++x) {
      for (int y = -5; y < 9; y += 3) {
        for (int z = -10; z < 6; z += 2) {
          const Point3 p(x, y, z);
          const bool held = expected.count(Point3i(x, y, z)) > 0;
          ASSERT_EQ(this->tiled_.Contains(p), held) << x << " " << y << " " << z;
          const auto one = Voxels(this->tiled_.IntersectPoint(p));
          EXPECT_EQ(one.size(), held ? 1u : 0u);
          EXPECT_EQ(this->tiled_.IntersectsCube(Box(x, y, z, x + 1, y + 1, z + 1)), held);
        }
      }
    }
  }
  // The query result clipped to a region of two boxes.
  Region3 query;
  query.Add(Box(-5, -2, -5, 0, 2, 0));
  query.Add(Box(3, 3, -1, 8, 6, 2));
  csg::Region3i expected = plain;
  expected.Intersect(csg::ToInt(query));
  EXPECT_EQ(Voxels(this->tiled_.IntersectRegion(query)), Voxels(expected));
  EXPECT_EQ(this->tiled_.IntersectsRegion(query), !expected.IsEmpty());
}

TYPED_TEST(TiledRegionTest, ALaterTagWinsOverlappingSpace) {
  this->tiled_.AddCube(Box(0, 0, 0, 3, 3, 3, 3));
  this->tiled_.AddPoint(Point3(1, 1, 1), 7);
  const auto voxels = Voxels(this->tiled_.IntersectCube(Box(0, 0, 0, 3, 3, 3)));
  EXPECT_EQ(voxels.size(), 27u);
  EXPECT_EQ(voxels.at(Point3i(1, 1, 1)), 7);
  EXPECT_EQ(voxels.at(Point3i(0, 0, 0)), 3);
  // A point without a tag adds tag 0.
  this->tiled_.AddPoint(Point3(2, 2, 2));
  EXPECT_EQ(Voxels(this->tiled_.IntersectPoint(Point3(2, 2, 2))).at(Point3i(2, 2, 2)), 0);
}

TYPED_TEST(TiledRegionTest, SubtractingWhereNothingIsCreatesEmptyTiles) {
  ASSERT_TRUE(this->tiled_.IsEmpty());
  this->tiled_.SubtractCube(Box(30, 0, 0, 34, 1, 1));
  EXPECT_FALSE(this->tiled_.IsEmpty());
  EXPECT_EQ(this->tiled_.GetTileCount(), 2);
  EXPECT_EQ(this->tiled_.GetCubeCount(), 0);
  EXPECT_EQ(this->tiled_.GetChangedSet().size(), 2u);
  EXPECT_EQ(this->notified_.size(), 1u);
}

TYPED_TEST(TiledRegionTest, ChangesWithoutVolumeTouchNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  this->tiled_.AddRegion(Region3());
  this->tiled_.AddCube(Box(5, 5, 5, 2, 8, 8));  // inverted on x
  this->tiled_.AddCube(Box(0, 0, 0, 0, 4, 4));  // flat
  this->tiled_.AddPoint(Point3(nan, 0, 0), 1);
  this->tiled_.SubtractCube(Box(5, 5, 5, 2, 8, 8));
  EXPECT_TRUE(this->tiled_.IsEmpty());
  EXPECT_TRUE(this->tiled_.GetChangedSet().empty());
  EXPECT_TRUE(this->notified_.empty());
  EXPECT_TRUE(this->tiled_.IntersectRegion(Region3()).IsEmpty());
  EXPECT_FALSE(this->tiled_.Contains(Point3(nan, nan, nan)));
}

TYPED_TEST(TiledRegionTest, ClearingEmptiesTilesButKeepsTheirEntries) {
  this->tiled_.AddCube(Box(-1, 0, 0, 33, 6, 1, 2));  // tiles x -1..1, y 0..1
  const auto changed = this->tiled_.GetChangedSet();
  const int tiles = this->tiled_.GetTileCount();
  ASSERT_EQ(tiles, 6);
  this->notified_.clear();

  this->tiled_.Clear();
  EXPECT_EQ(this->tiled_.GetTileCount(), tiles);
  EXPECT_EQ(this->tiled_.GetCubeCount(), 0);
  EXPECT_FALSE(this->tiled_.IsEmpty());
  EXPECT_EQ(this->tiled_.GetChangedSet(), changed);
  ASSERT_EQ(this->notified_.size(), 1u);
  // The union of the tile bounds, in index order.
  const Region3& cleared = this->notified_[0];
  EXPECT_EQ(cleared.GetBounds(), Box(-32, 0, 0, 64, 10, 32));
  EXPECT_DOUBLE_EQ(cleared.GetArea(), 6 * 32 * 5 * 32);
  ASSERT_FALSE(cleared.GetContents().empty());
  EXPECT_EQ(cleared.GetContents().front().min, Point3(-32, 0, 0));

  // Clearing one tile: only that tile, and its bounds reported.
  this->tiled_.AddCube(Box(0, 0, 0, 2, 2, 2));
  this->tiled_.AddCube(Box(40, 0, 0, 42, 2, 2));
  this->notified_.clear();
  this->tiled_.ClearTile(Point3i(0, 0, 0));
  EXPECT_FALSE(this->tiled_.Contains(Point3(1, 1, 1)));
  EXPECT_TRUE(this->tiled_.Contains(Point3(41, 1, 1)));
  ASSERT_EQ(this->notified_.size(), 1u);
  EXPECT_EQ(this->notified_[0].GetBounds(), Box(0, 0, 0, 32, 5, 32));

  // A missing tile: nothing at all.
  this->tiled_.ClearTile(Point3i(9, 9, 9));
  EXPECT_EQ(this->notified_.size(), 1u);
  EXPECT_FALSE(this->tiled_.FindTile(Point3i(9, 9, 9)));
}

// Four voxels of a 2 x 2 square, added in an order that leaves three boxes.
template <typename Tiled>
void AddSquareInThreeBoxes(Tiled& tiled, double x) {
  for (const Point3& p :
       {Point3(x, 0, 0), Point3(x + 1, 1, 0), Point3(x + 1, 0, 0), Point3(x, 1, 0)})
    tiled.AddPoint(p, 1);
}

TYPED_TEST(TiledRegionTest, OptimizingMergesOnlyChangedTilesAndKeepsTheSet) {
  const auto boxesAt = [this](const Point3i& index) {
    return TypeParam::RegionOf(this->tiled_.FindTile(index)).GetContents().size();
  };
  AddSquareInThreeBoxes(this->tiled_, 40);
  this->tiled_.ClearChangedSet();
  AddSquareInThreeBoxes(this->tiled_, 0);
  ASSERT_EQ(boxesAt(Point3i(0, 0, 0)), 3u);
  ASSERT_EQ(boxesAt(Point3i(1, 0, 0)), 3u);
  const auto before = Voxels(this->tiled_.IntersectCube(Box(-1, -1, -1, 50, 5, 5)));

  this->tiled_.OptimizeChangedTiles("test");
  EXPECT_EQ(boxesAt(Point3i(0, 0, 0)), 1u);
  EXPECT_EQ(boxesAt(Point3i(1, 0, 0)), 3u);
  EXPECT_EQ(Voxels(this->tiled_.IntersectCube(Box(-1, -1, -1, 50, 5, 5))), before);
  EXPECT_EQ(this->tiled_.GetChangedSet(), (std::set<Point3i>{Point3i(0, 0, 0)}));

  // A changed index whose tile is gone gets an empty one.
  this->tiled_.SubtractPoint(Point3(0, 30, 0));
  this->instance_.Erase(Point3i(0, 6, 0));
  ASSERT_FALSE(this->tiled_.FindTile(Point3i(0, 6, 0)));
  this->tiled_.OptimizeChangedTiles("test");
  EXPECT_TRUE(this->tiled_.FindTile(Point3i(0, 6, 0)));
}

TYPED_TEST(TiledRegionTest, ANullEntryFailsQueriesAndIsSkippedByWalks) {
  this->tiled_.AddCube(Box(0, 0, 0, 40, 1, 1, 5));
  this->instance_.PutNull(Point3i(0, 0, 0));

  EXPECT_EQ(this->tiled_.GetTileCount(), 2);
  try {
    this->tiled_.Contains(Point3(1, 0, 0));
    ADD_FAILURE() << "no exception";
  } catch (const core::Exception& e) {
    EXPECT_STREQ(e.what(), "null tile");
  }
  EXPECT_THROW(this->tiled_.IntersectCube(Box(0, 0, 0, 2, 2, 2)), core::Exception);
  // Queries that do not reach it still answer.
  EXPECT_TRUE(this->tiled_.Contains(Point3(35, 0, 0)));

  EXPECT_EQ(this->tiled_.GetCubeCount(), 1);
  std::vector<Point3i> visited;
  this->tiled_.ForEachTile(
      [&](const Point3i& index, const csg::Region3i&) { visited.push_back(index); });
  EXPECT_EQ(visited, (std::vector<Point3i>{Point3i(1, 0, 0)}));
  this->notified_.clear();
  this->tiled_.Clear();
  ASSERT_EQ(this->notified_.size(), 1u);
  EXPECT_EQ(this->notified_[0].GetBounds(), Box(32, 0, 0, 64, 5, 32));

  // Getting the tile replaces the null entry with an empty tile.
  const auto tile = this->tiled_.GetTile(Point3i(0, 0, 0));
  ASSERT_TRUE(tile);
  EXPECT_TRUE(TypeParam::RegionOf(tile).IsEmpty());
  EXPECT_FALSE(this->tiled_.Contains(Point3(1, 0, 0)));
  EXPECT_EQ(this->tiled_.GetTileCount(), 2);
}

// A query spanning more indices than there are tiles reads the tiles
// themselves; it must answer as the walk over indices does, in its order.
TYPED_TEST(TiledRegionTest, AQueryWiderThanTheTilesAnswersAsTheIndexWalk) {
  this->UseTileSize(Point3i(4, 3, 5));
  int tag = 1;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      for (int z = 0; z < 2; ++z)
        this->tiled_.AddCube(Box(x * 4 + 1, y * 3, z * 5, x * 4 + 3, y * 3 + 2, z * 5 + 4, tag++));
    }
  }
  const Cube3 exact = Box(0, 0, 0, 8, 6, 10);  // the 8 indices the tiles fill
  const Cube3 huge = Box(-1e6, -1e6, -1e6, 1e6, 1e6, 1e6);
  const Region3 walked = this->tiled_.IntersectCube(exact);
  const Region3 read = this->tiled_.IntersectCube(huge);
  ASSERT_EQ(walked.GetContents().size(), 8u);
  EXPECT_EQ(read.GetContents(), walked.GetContents());
  EXPECT_TRUE(this->tiled_.IntersectsCube(Box(-1e6, 4, 6, 1e6, 5, 7)));
  EXPECT_FALSE(this->tiled_.IntersectsCube(Box(-1e6, 2, -1e6, 1e6, 3, 1e6)));

  // Tiles outside a wide query stay out of it.
  this->tiled_.AddCube(Box(400, 0, 0, 401, 1, 1, 9));
  EXPECT_EQ(this->tiled_.IntersectCube(Box(-1e3, -1e3, -1e3, 100, 1e3, 1e3)).GetContents(),
            walked.GetContents());
  this->instance_.PutNull(Point3i(100, 0, 0));
  EXPECT_THROW(this->tiled_.IntersectCube(huge), core::Exception);
}

TYPED_TEST(TiledRegionTest, WalksGoByIndexAndTheTextCountsTiles) {
  for (const Point3i& index : {Point3i(3, 0, 0), Point3i(-2, 1, 0), Point3i(0, 0, -5),
                               Point3i(0, -1, 7), Point3i(-2, 0, 9)})
    this->tiled_.GetTile(index);
  std::vector<Point3i> visited;
  this->tiled_.ForEachTile(
      [&](const Point3i& index, const csg::Region3i&) { visited.push_back(index); });
  EXPECT_EQ(visited, (std::vector<Point3i>{Point3i(-2, 0, 9), Point3i(-2, 1, 0), Point3i(0, -1, 7),
                                           Point3i(0, 0, -5), Point3i(3, 0, 0)}));
  std::ostringstream text;
  text << this->tiled_;
  EXPECT_EQ(text.str(), "5 tiles");
  EXPECT_EQ(this->tiled_.GetTileBounds(Point3i(-2, 1, 0)), Box(-64, 5, 0, -32, 10, 32));
}

// The store's tiles are objects of type 1024, each change one notice per
// tile touched.
class BoxedTiledRegionTest : public TiledRegionTest<BoxedInstance> {};

TEST_F(BoxedTiledRegionTest, TilesAreStoreObjectsAndEachChangeIsOneNoticePerTile) {
  std::map<dm::ObjectId, int> notices;
  const auto trace = instance_.store.TraceStore();
  trace->OnModified([&](dm::ObjectId id) { ++notices[id]; });

  tiled_.AddCube(Box(0, 0, 0, 64, 1, 1));  // two tiles, each with its share
  const auto first = tiled_.FindTile(Point3i(0, 0, 0));
  const auto second = tiled_.FindTile(Point3i(1, 0, 0));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->GetObjectType(), 1024);
  EXPECT_EQ(&first->GetStore(), &instance_.store);
  // Tiles are made in index order, so their ids follow the content.
  EXPECT_LT(first->GetObjectId(), second->GetObjectId());
  EXPECT_EQ(notices[first->GetObjectId()], 1);
  EXPECT_EQ(notices[second->GetObjectId()], 1);
  EXPECT_EQ(notices[instance_.map.GetObjectId()], 2);  // one Add per new tile

  notices.clear();
  tiled_.SubtractCube(Box(0, 0, 0, 1, 1, 1));
  EXPECT_EQ(notices, (std::map<dm::ObjectId, int>{{first->GetObjectId(), 1}}));
  notices.clear();
  tiled_.Clear();
  EXPECT_EQ(notices,
            (std::map<dm::ObjectId, int>{{first->GetObjectId(), 1}, {second->GetObjectId(), 1}}));
}

}  // namespace
}  // namespace veldrin::om
