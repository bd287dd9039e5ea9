// The grid's tiles, their filing and the upkeep of their data.
#include "physics/nav_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "physics/tests/test_world.h"

namespace veldrin::phys {
namespace {

using testing::Box;
using testing::ShapeTracker;
using testing::TestWorld;

TEST(NavGridTest, AFreshGridFindsNothingButMakesTilesOnRequest) {
  TestWorld world;
  NavGrid& grid = world.grid;
  EXPECT_EQ(grid.GetTiles().GetWorldBounds(), csg::Cube3i());
  EXPECT_EQ(grid.GetTiles().FindGridTile(csg::Point3i(0, 0, 0)), nullptr);
  NavGridTile& tile = grid.GetTiles().GetGridTile(csg::Point3i(0, 0, 0));
  EXPECT_EQ(&grid.GetTiles().GetGridTile(csg::Point3i(0, 0, 0)), &tile);
  EXPECT_EQ(grid.GetTiles().FindGridTile(csg::Point3i(0, 0, 0)),
            nullptr);  // outside the bounds still

  world.Add(MOB, Box(1, 1, 1, 2, 2, 2));
  EXPECT_EQ(grid.GetTiles().GetWorldBounds(), Box(0, 0, 0, 16, 16, 16));
  EXPECT_EQ(grid.GetTiles().FindGridTile(csg::Point3i(0, 0, 0)), &tile);
  // Made earlier, but outside the index bounds: not found.
  grid.GetTiles().GetGridTile(csg::Point3i(5, 0, 0));
  EXPECT_EQ(grid.GetTiles().FindGridTile(csg::Point3i(5, 0, 0)), nullptr);
  EXPECT_EQ(grid.GetTileDataExpireInterval(), 777600);
}

// Tiles are found by place while the bounds grow tile by tile, and still
// once they grow too far for a table of every place.
TEST(NavGridTest, TilesStayFoundAsTheBoundsGrow) {
  TestWorld world;
  NavGrid& grid = world.grid;
  NavGridTile& early = grid.GetTiles().GetGridTile(csg::Point3i(6, 0, 0));
  std::vector<std::pair<csg::Point3i, NavGridTile*>> made;
  const auto expectFound = [&] {
    const csg::Cube3i bounds = grid.GetTiles().GetTileIndexBounds();
    for (const auto& [index, tile] : made)
      EXPECT_EQ(grid.GetTiles().FindGridTile(index), bounds.Contains(index) ? tile : nullptr)
          << index;
    EXPECT_EQ(grid.GetTiles().FindGridTile(csg::Point3i(6, 0, 0)),
              bounds.Contains(csg::Point3i(6, 0, 0)) ? &early : nullptr);
    EXPECT_EQ(grid.GetTiles().FindGridTile(bounds.max), nullptr);
  };
  for (int x = 0; x < 12; ++x) {
    world.Add(COLLISION, Box(x * 16, 0, -x * 16, x * 16 + 1, 1, -x * 16 + 1));
    made.push_back({csg::Point3i(x, 0, -x), &grid.GetTiles().GetGridTile(csg::Point3i(x, 0, -x))});
    expectFound();
  }
  // A tile made inside the bounds after they last grew.
  made.push_back({csg::Point3i(3, 0, -7), &grid.GetTiles().GetGridTile(csg::Point3i(3, 0, -7))});
  expectFound();
  world.Add(COLLISION, Box(4000 * 16, 0, 4000 * 16, 4000 * 16 + 1, 1, 4000 * 16 + 1));
  made.push_back(
      {csg::Point3i(4000, 0, 4000), &grid.GetTiles().GetGridTile(csg::Point3i(4000, 0, 4000))});
  made.push_back(
      {csg::Point3i(900, 0, 20), &grid.GetTiles().GetGridTile(csg::Point3i(900, 0, 20))});
  expectFound();
}

// The point queries read a table of their own beside the tile table. As
// the bounds outgrow the tables both are laid out again, or dropped when
// they would grow too large, and the answers stay those of the tiles.
TEST(NavGridTest, PointQueriesKeepTheirAnswersAsTheTablesAreLaidOutAgain) {
  TestWorld world;
  NavGrid& grid = world.grid;
  NavGridTiles& tiles = grid.GetTiles();
  NavGridQueries& queries = grid.GetQueries();
  world.Add(TERRAIN, Box(-16, 0, -16, 32, 1, 32));
  world.Add(COLLISION, Box(20, 3, 20, 21, 5, 21));
  world.Add(LADDER, Box(-3, 1, 9, -2, 8, 10));
  world.Add(PLATFORM, Box(4, 15, -6, 9, 16, -2));
  ShapeTracker& modifier = world.Add(MOVEMENT_MODIFIER, Box(-10, 1, -10, -4, 3, -4));
  modifier.SetFactors(0.5f, 0.0f);
  modifier.SetShape(csg::Region3i(Box(-10, 1, -10, -4, 3, -4)));
  // A lattice through all nine tiles, and the voxels of each shape.
  std::vector<csg::Point3i> points = {{20, 1, 20}, {20, 3, 20}, {20, 5, 20}, {-3, 4, 9},
                                      {6, 15, -4}, {-7, 1, -7}, {-7, 2, -7}};
  for (int x = -16; x < 32; x += 3)
    for (int y = 0; y < 16; ++y)
      for (int z = -16; z < 32; z += 5) points.emplace_back(x, y, z);
  struct Answers {
    bool blocked, support, standable, column;
    float speed;
    bool operator==(const Answers& o) const {
      return std::tie(blocked, support, standable, column, speed) ==
             std::tie(o.blocked, o.support, o.standable, o.column, o.speed);
    }
  };
  const auto ask = [&](const csg::Point3i& p) {
    return Answers{queries.IsBlocked(p), queries.IsSupport(p), queries.IsStandable(p),
                   queries.IsColumnStandable(p, 3), queries.GetMovementSpeedModifier(p)};
  };
  std::vector<Answers> first;
  for (const csg::Point3i& p : points) {
    NavGridTile* tile = tiles.FindGridTile(NavGridTiles::TileIndexOf(p));
    const csg::Point3i offset = NavGridTiles::TileOffsetOf(p);
    first.push_back(ask(p));
    EXPECT_EQ(first.back().blocked, tile && tile->IsSolid(offset)) << p;
    EXPECT_EQ(first.back().support, tile && tile->IsSolidOrSupport(offset)) << p;
  }
  const auto some = [&](bool (*holds)(const Answers&)) {
    return std::any_of(first.begin(), first.end(), holds);
  };
  EXPECT_TRUE(some([](const Answers& a) { return a.blocked; }));
  EXPECT_TRUE(some([](const Answers& a) { return a.support && !a.blocked; }));
  EXPECT_TRUE(some([](const Answers& a) { return a.standable && a.column; }));
  EXPECT_TRUE(some([](const Answers& a) { return a.standable && !a.column; }));
  EXPECT_TRUE(some([](const Answers& a) { return a.speed != 1.0f; }));
  // Far away on each axis, then out to where no table is kept.
  const csg::Cube3i far[] = {Box(700, 0, 0, 701, 1, 1), Box(0, -900, 0, 1, -899, 1),
                             Box(0, 0, 1200, 1, 1, 1201), Box(-64000, 0, 64000, -63999, 1, 64001)};
  for (const csg::Cube3i& box : far) {
    SCOPED_TRACE(::testing::PrintToString(box.min));
    world.Add(COLLISION, box);
    for (size_t i = 0; i < points.size(); ++i) {
      // The first asks renew the slots; the second read them straight.
      EXPECT_TRUE(ask(points[i]) == first[i]) << points[i];
      EXPECT_TRUE(ask(points[i]) == first[i]) << points[i];
    }
    grid.EvictTileData(0, 1000);
  }
}

TEST(NavGridTest, NegativePointsLieInTheTilesBelow) {
  TestWorld world;
  world.Add(COLLISION, Box(-1, 0, 17, 0, 1, 18));
  // The bounds always hold the origin.
  EXPECT_EQ(world.grid.GetTiles().GetTileIndexBounds(), Box(-1, 0, 0, 0, 1, 2));
  NavGridTile* tile = world.grid.GetTiles().FindGridTile(csg::Point3i(-1, 0, 1));
  ASSERT_NE(tile, nullptr);
  EXPECT_TRUE(tile->IsSolid(csg::Point3i(15, 0, 1)));
  EXPECT_TRUE(world.grid.GetQueries().IsBlocked(csg::Point3i(-1, 0, 17)));
  EXPECT_FALSE(world.grid.GetQueries().IsBlocked(csg::Point3i(0, 0, 17)));
}

// Which tiles list a tracker, by index.
std::vector<csg::Point3i> TilesListing(NavGrid& grid, const CollisionTracker& tracker,
                                       const csg::Cube3i& range) {
  std::vector<csg::Point3i> listing;
  for (int y = range.min.y; y < range.max.y; ++y)
    for (int x = range.min.x; x < range.max.x; ++x)
      for (int z = range.min.z; z < range.max.z; ++z) {
        const csg::Point3i index(x, y, z);
        grid.GetTiles().GetGridTile(index).ForEachTracker(
            [&](CollisionTracker& listed, const std::shared_ptr<om::Entity>&) {
              if (&listed == &tracker) listing.push_back(index);
              return false;
            });
      }
  return listing;
}

TEST(NavGridTest, TrackersAreFiledIntoTheTilesTheirBoundsTouch) {
  TestWorld world;
  std::vector<int32_t> changed;
  core::Guard guard =
      world.grid.GetTiles().OnEntityTilesChanged([&](const int32_t& id) { changed.push_back(id); });
  const csg::Cube3i around = Box(-1, -1, -1, 3, 2, 2);

  ShapeTracker& tracker = world.Add(MOB, Box(0, 0, 0, 16, 16, 16));
  EXPECT_EQ(TilesListing(world.grid, tracker, around), (std::vector<csg::Point3i>{{0, 0, 0}}));
  const int32_t id = tracker.GetEntityId();
  EXPECT_TRUE(changed.empty());  // the zero cube already widened to tile (0, 0, 0)

  tracker.SetShape(csg::Region3i(Box(0, 0, 0, 17, 1, 1)));
  EXPECT_EQ(TilesListing(world.grid, tracker, around),
            (std::vector<csg::Point3i>{{0, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(changed, std::vector<int32_t>{id});

  tracker.SetShape(csg::Region3i(Box(20, 3, 3, 21, 4, 4)));
  EXPECT_EQ(TilesListing(world.grid, tracker, around), (std::vector<csg::Point3i>{{1, 0, 0}}));
  EXPECT_EQ(changed.size(), 2u);
  tracker.SetShape(csg::Region3i(Box(21, 3, 3, 22, 4, 4)));  // inside the same tile
  EXPECT_EQ(changed.size(), 2u);

  // The bounds take in every tile entered and never shrink.
  world.Remove(tracker);
  EXPECT_TRUE(TilesListing(world.grid, tracker, around).empty());
  EXPECT_EQ(world.grid.GetTiles().GetWorldBounds(), Box(0, 0, 0, 32, 16, 16));
  guard.Clear();
}

// The tiles left are those of the last bounds the report names, whatever
// the tracker reported before.
TEST(NavGridTest, AReportLeavesTheTilesOfTheLastBoundsItNames) {
  TestWorld world;
  const csg::Cube3i around = Box(-1, -1, -1, 3, 2, 2);
  ShapeTracker& tracker = world.Add(MOB, Box(0, 0, 0, 17, 1, 1));
  const csg::Cube3 both = csg::ToFloat(Box(0, 0, 0, 17, 1, 1));
  const csg::Cube3 second = csg::ToFloat(Box(16, 0, 0, 17, 1, 1));
  const csg::Cube3 inSecond = csg::ToFloat(Box(20, 0, 0, 21, 1, 1));
  world.grid.OnTrackerBoundsChanged(second, inSecond, tracker);
  EXPECT_EQ(TilesListing(world.grid, tracker, around),
            (std::vector<csg::Point3i>{{0, 0, 0}, {1, 0, 0}}));
  world.grid.OnTrackerBoundsChanged(both, inSecond, tracker);
  EXPECT_EQ(TilesListing(world.grid, tracker, around), (std::vector<csg::Point3i>{{1, 0, 0}}));
  // Reported back as they were, the last bounds leave their own tiles too.
  world.grid.OnTrackerBoundsChanged(inSecond, both, tracker);
  world.grid.OnTrackerBoundsChanged(both, second, tracker);
  EXPECT_EQ(TilesListing(world.grid, tracker, around), (std::vector<csg::Point3i>{{1, 0, 0}}));
}

// Reports real bounds as it is told, and its last ones as the last bounds.
class RealBoundsTracker : public CollisionTracker {
 public:
  using CollisionTracker::CollisionTracker;
  ~RealBoundsTracker() override { GetNavGrid().OnTrackerDestroyed(*this, last_); }
  void MoveTo(const csg::Cube3& bounds) {
    next_ = bounds;
    MarkChanged();
  }
  csg::Region3i GetOverlappingRegion(const csg::Cube3i&) const override { return {}; }
  bool Intersects(const csg::Cube3&) const override { return false; }
  using CollisionTracker::Intersects;
  void ClipRegion(csg::Region3&) const override {}
  void MarkChanged() override {
    GetNavGrid().OnTrackerBoundsChanged(last_, next_, *this);
    last_ = next_;
  }

 private:
  csg::Cube3 last_, next_;
};

// Bounds on and beside tile borders, fractions and zero sizes: each report
// lists the tracker in exactly the tiles its bounds touch, rounded outward
// and widened, and says so when they changed.
TEST(NavGridTest, EveryReportFilesTheTrackerInTheTilesOfItsRoundedBounds) {
  TestWorld world;
  std::vector<int32_t> changed;
  core::Guard guard =
      world.grid.GetTiles().OnEntityTilesChanged([&](const int32_t& id) { changed.push_back(id); });
  const auto tracker = std::make_shared<RealBoundsTracker>(world.grid, MOB, world.NewEntity());
  const auto rangeOf = [](const csg::Cube3& c) {
    csg::Cube3i range;
    for (int i = 0; i < 3; ++i) {
      const auto floor = static_cast<int64_t>(std::floor(c.min.At(i)));
      const auto ceil = static_cast<int64_t>(std::ceil(c.max.At(i)));
      range.min.At(i) = static_cast<int>(floor >> 4);
      range.max.At(i) = std::max(static_cast<int>((ceil + 15) >> 4), range.min.At(i) + 1);
    }
    return range;
  };
  const double offsets[] = {0, 0.25, 1e-9, -1e-9, -0.5, 15.75, 16};
  std::mt19937 random(3);
  const auto coordinate = [&] {
    return 16.0 * static_cast<int>(random() % 5 - 2) + offsets[random() % 7];
  };
  const csg::Cube3i around = Box(-4, -4, -4, 4, 4, 4);
  csg::Cube3i last = Box(0, 0, 0, 1, 1, 1);
  csg::Cube3 bounds;
  for (int step = 0; step < 1000; ++step) {
    for (int i = 0; i < 3; ++i) {
      // Anywhere, onto the nearest border, or a little step aside.
      const double min = bounds.min.At(i);
      const int how = static_cast<int>(random() % 4);
      bounds.min.At(i) = how == 0   ? coordinate()
                         : how == 1 ? 16.0 * std::round(min / 16.0)
                                    : min + (how == 2 ? 0.25 : -0.25);
      // Mostly small movers, some of them of no size.
      const int size = static_cast<int>(random() % 4);
      bounds.max.At(i) = size == 0 ? bounds.min.At(i) : bounds.min.At(i) + size * 0.75;
    }
    SCOPED_TRACE(::testing::Message() << step << ": " << bounds.min << " - " << bounds.max);
    // The same bounds again, every so often.
    const int reports = random() % 4 == 0 ? 2 : 1;
    for (int r = 0; r < reports; ++r) {
      changed.clear();
      tracker->MoveTo(bounds);
      const csg::Cube3i range = rangeOf(bounds);
      std::vector<csg::Point3i> expected;
      for (int y = range.min.y; y < range.max.y; ++y)
        for (int x = range.min.x; x < range.max.x; ++x)
          for (int z = range.min.z; z < range.max.z; ++z) expected.emplace_back(x, y, z);
      ASSERT_EQ(TilesListing(world.grid, *tracker, around), expected);
      ASSERT_EQ(changed.size(), range != last ? 1u : 0u);
      last = range;
    }
  }
  guard.Clear();
}

// Each report tells every tile of its range once, as an addition where
// the last range did not reach and as an update where it did, and tells
// the tiles it left of the removal: within one tile, across borders and
// back, onto several tiles and into one again.
TEST(NavGridTest, EveryReportTellsTheTilesOfBothRanges) {
  TestWorld world;
  const auto tracker = std::make_shared<RealBoundsTracker>(world.grid, MOB, world.NewEntity());
  const csg::Cube3i around = Box(-2, -1, -2, 3, 2, 3);
  std::map<csg::Point3i, std::vector<int32_t>> told;
  std::vector<core::Guard> guards;
  for (int y = around.min.y; y < around.max.y; ++y)
    for (int x = around.min.x; x < around.max.x; ++x)
      for (int z = around.min.z; z < around.max.z; ++z) {
        const csg::Point3i t(x, y, z);
        guards.push_back(world.grid.GetTiles().GetGridTile(t).OnTileChanged(
            [&told, t](const NavGridTile::ChangeNotification& n) { told[t].push_back(n.kind); }));
      }
  const auto real = [](double x0, double y0, double z0, double x1, double y1, double z1) {
    return csg::Cube3(csg::Point3(x0, y0, z0), csg::Point3(x1, y1, z1), 0);
  };
  using Tiles = std::vector<csg::Point3i>;
  struct Step {
    csg::Cube3 bounds;
    Tiles added, updated, removed;
  };
  const std::vector<Step> walk = {
      {real(3, 0, 3, 4, 3, 4), {{0, 0, 0}}, {}, {}},  // from the zero cube's tile
      {real(4, 0, 3, 5, 3, 4), {}, {{0, 0, 0}}, {}},
      {real(17, 0, 3, 18, 3, 4), {{1, 0, 0}}, {}, {{0, 0, 0}}},
      {real(18, 0, 3, 19, 3, 4), {}, {{1, 0, 0}}, {}},
      {real(2, 0, 3, 3, 3, 4), {{0, 0, 0}}, {}, {{1, 0, 0}}},
      {real(15.5, 0, 3, 16.5, 3, 4), {{1, 0, 0}}, {{0, 0, 0}}, {}},
      {real(15.5, 0, 3, 16.5, 3, 4), {}, {{0, 0, 0}, {1, 0, 0}}, {}},
      {real(20, 14, -3, 21, 17, -2), {{1, 0, -1}, {1, 1, -1}}, {}, {{0, 0, 0}, {1, 0, 0}}},
      {real(20, 1, -3, 21, 4, -2), {}, {{1, 0, -1}}, {{1, 1, -1}}},
      {real(21, 1, -3, 22, 4, -2), {}, {{1, 0, -1}}, {}},
      {real(-5, 1, 3, -4, 4, 4), {{-1, 0, 0}}, {}, {{1, 0, -1}}},
      {real(-6, 1, 3, -5, 4, 4), {}, {{-1, 0, 0}}, {}},
  };
  for (size_t i = 0; i < walk.size(); ++i) {
    const Step& step = walk[i];
    SCOPED_TRACE(i);
    told.clear();
    tracker->MoveTo(step.bounds);
    std::map<csg::Point3i, std::vector<int32_t>> expected;
    for (const csg::Point3i& t : step.added) expected[t] = {NavGridTile::TRACKER_ADDED};
    for (const csg::Point3i& t : step.updated) expected[t] = {NavGridTile::TRACKER_UPDATED};
    for (const csg::Point3i& t : step.removed) expected[t] = {NavGridTile::TRACKER_REMOVED};
    EXPECT_EQ(told, expected);
    Tiles listed = step.added;
    listed.insert(listed.end(), step.updated.begin(), step.updated.end());
    std::sort(listed.begin(), listed.end(), [](const csg::Point3i& a, const csg::Point3i& b) {
      return std::tie(a.y, a.x, a.z) < std::tie(b.y, b.x, b.z);
    });
    EXPECT_EQ(TilesListing(world.grid, *tracker, around), listed);
  }
  guards.clear();
}

// A tracker at the top of the int range: its tiles' far corner lies one
// past it, and the world bounds end at the top instead of wrapping.
TEST(NavGridTest, BoundsAtTheTopOfTheIntRangeEndThere) {
  TestWorld world;
  const auto tracker = std::make_shared<RealBoundsTracker>(world.grid, MOB, world.NewEntity());
  tracker->MoveTo(csg::Cube3(csg::Point3(2147483600.0, 0, 0), csg::Point3(2147483647.0, 1, 1)));
  EXPECT_EQ(world.grid.GetTiles().GetWorldBounds(), Box(0, 0, 0, INT_MAX, 16, 16));
  bool listed = false;
  world.grid.GetTiles()
      .GetGridTile(csg::Point3i(134217727, 0, 0))
      .ForEachTracker([&](CollisionTracker& t, const std::shared_ptr<om::Entity>&) {
        listed |= &t == tracker.get();
        return false;
      });
  EXPECT_TRUE(listed);
}

TEST(NavGridTest, AnEmptyShapeFilesItsTrackerAtTheOrigin) {
  TestWorld world;
  ShapeTracker& tracker = world.Add(MOB, Box(20, 0, 0, 21, 1, 1));
  const csg::Cube3i around = Box(-1, -1, -1, 3, 2, 2);
  EXPECT_EQ(TilesListing(world.grid, tracker, around), (std::vector<csg::Point3i>{{1, 0, 0}}));
  // The zero cube touches no tile; widened, it is tile (0, 0, 0).
  tracker.SetShape(csg::Region3i());
  EXPECT_EQ(TilesListing(world.grid, tracker, around), (std::vector<csg::Point3i>{{0, 0, 0}}));
}

TEST(NavGridTest, RegionVisitsPassEachTileAndTrackerOnce) {
  TestWorld world;
  ShapeTracker& wide = world.Add(COLLISION, Box(10, 0, 0, 20, 1, 1));
  world.Add(COLLISION, Box(40, 0, 0, 41, 1, 1));  // in the bounds, not in the region
  csg::Region3 region;
  region.Add(csg::ToFloat(Box(0, 0, 0, 18, 1, 1)));
  region.Add(csg::ToFloat(Box(12, 0, 0, 30, 1, 1)));
  std::vector<csg::Point3i> tiles;
  world.grid.GetTiles().ForEachTileInRegion(region,
                                            [&](const csg::Point3i& index, NavGridTile& tile) {
                                              EXPECT_EQ(tile.GetIndex(), index);
                                              tiles.push_back(index);
                                              return false;
                                            });
  EXPECT_EQ(tiles, (std::vector<csg::Point3i>{{0, 0, 0}, {1, 0, 0}}));
  std::vector<CollisionTracker*> trackers;
  world.grid.GetTiles().ForEachTrackerInRegion(region, [&](CollisionTracker& tracker) {
    trackers.push_back(&tracker);
    return false;
  });
  EXPECT_EQ(trackers, std::vector<CollisionTracker*>{&wide});
}

TEST(NavGridTest, DestroyedTrackersLeaveTheirTilesDirty) {
  TestWorld world;
  ShapeTracker& wall = world.Add(COLLISION, Box(0, 0, 0, 1, 20, 1));
  EXPECT_TRUE(world.grid.GetQueries().IsBlocked(csg::Point3i(0, 18, 0)));
  std::vector<csg::Point3i> dirty;
  core::Guard guard =
      world.grid.GetTiles().OnTileDirty([&](const csg::Point3i& t) { dirty.push_back(t); });
  world.Remove(wall);
  EXPECT_EQ(dirty, (std::vector<csg::Point3i>{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}));
  EXPECT_FALSE(world.grid.GetQueries().IsBlocked(csg::Point3i(0, 18, 0)));
  guard.Clear();
}

class EntityVisitTest : public ::testing::Test {
 protected:
  template <typename Visit>
  std::vector<int32_t> Ids(Visit&& visit) {
    std::vector<int32_t> ids;
    visit([&](const std::shared_ptr<om::Entity>& entity) {
      ids.push_back(entity->GetObjectId());
      return false;
    });
    return ids;
  }

  TestWorld world_;
};

TEST_F(EntityVisitTest, EntitiesArePassedOnceAndGuardsAndModifiersNever) {
  NavGrid& grid = world_.grid;
  const int32_t wide = world_.Add(COLLISION, Box(0, 0, 0, 40, 1, 1)).GetEntityId();  // 3 tiles
  const auto both = world_.NewEntity();
  world_.Add(MOB, Box(2, 0, 2, 3, 3, 3), both);
  world_.Add(NON_COLLISION, Box(2, 0, 5, 3, 1, 6), both);
  world_.Add(MOVEMENT_GUARD, Box(0, 0, 0, 40, 16, 16));
  world_.Add(MOVEMENT_MODIFIER, Box(0, 0, 0, 40, 16, 16));
  const int32_t far = world_.Add(MOB, Box(30, 5, 30, 31, 6, 31)).GetEntityId();
  const int32_t id = both->GetObjectId();

  const csg::Cube3 everything(csg::Point3(-5, -5, -5), csg::Point3(50, 50, 50));
  EXPECT_EQ(Ids([&](auto cb) { return grid.GetTiles().GetEntitiesInCube(everything, cb); }),
            (std::vector<int32_t>{wide, id, far}));
  EXPECT_EQ(
      Ids([&](auto cb) { return grid.GetTiles().GetEntitiesInCube(csg::Region3(everything), cb); }),
      (std::vector<int32_t>{wide, id, far}));
  EXPECT_EQ(
      Ids([&](auto cb) { return grid.GetTiles().GetEntitiesInTile(csg::Point3i(0, 0, 0), cb); }),
      (std::vector<int32_t>{wide, id}));
  // Only trackers that meet the cube count.
  const csg::Cube3 corner(csg::Point3(2, 1, 5), csg::Point3(4, 2, 7));
  EXPECT_TRUE(Ids([&](auto cb) { return grid.GetTiles().GetEntitiesInCube(corner, cb); }).empty());
  const csg::Cube3 column(csg::Point3(2, 2, 2), csg::Point3(3, 3, 3));
  EXPECT_EQ(Ids([&](auto cb) { return grid.GetTiles().GetEntitiesInCube(column, cb); }),
            std::vector<int32_t>{id});
  // A stop ends the visit.
  int calls = 0;
  EXPECT_TRUE(grid.GetTiles().GetEntitiesInCube(
      everything, [&](const std::shared_ptr<om::Entity>&) { return ++calls == 2; }));
  EXPECT_EQ(calls, 2);
}

TEST_F(EntityVisitTest, LargeVisitsStillPassEachEntityOnce) {
  // Every entity spans two tiles, so each is met twice.
  for (int i = 0; i < 700; ++i)
    world_.Add(MOB, Box(15, i % 16, i / 16, 17, i % 16 + 1, i / 16 + 1));
  const csg::Cube3 all(csg::Point3(0, 0, 0), csg::Point3(32, 16, 64));
  const std::vector<int32_t> ids =
      Ids([&](auto cb) { return world_.grid.GetTiles().GetEntitiesInCube(all, cb); });
  EXPECT_EQ(ids.size(), 700u);
  EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), 700u);
}

TEST(NavGridFlagsTest, FailedLookUpsTakeTheDefaultOncePerUri) {
  TestWorld world;
  world.grid.SetEntityDataEnabled(true);
  veldrin::testing::ScopedCategoryLevel level(log::categories.physics.navgrid, 1);
  veldrin::testing::LogFile log;
  const auto first = world.NewEntity();
  const auto second = world.NewEntity();
  first->SetUri("nomod:no_such_entity");
  second->SetUri("nomod:no_such_entity");
  EXPECT_FALSE(world.grid.HasPhysics(first));
  EXPECT_TRUE(world.grid.IsSearchable(first));
  EXPECT_FALSE(world.grid.IsVisibleToSensors(first));
  EXPECT_FALSE(world.grid.HasPhysics(second));
  EXPECT_TRUE(world.grid.IsSearchable(second));
  int lines = 0;
  for (const std::string& message : log.Messages())
    lines += message.find("error looking up entity data for nomod:no_such_entity.  ") !=
             std::string::npos;
  EXPECT_EQ(lines, 3);  // one per flag, none for the second entity
  EXPECT_FALSE(world.grid.IsSearchable(nullptr));
}

TEST(NavGridMemoryTest, TheGridAndEachTileReport) {
  TestWorld world;
  world.Add(MOVEMENT_MODIFIER, Box(0, 0, 0, 20, 1, 1)).SetFactors(0.5f, 0.0f);
  world.grid.GetQueries().GetMovementSpeedModifier(
      csg::Point3i(1, 0, 0));  // tile data of (0, 0, 0) only
  dm::MemoryProfile profile;
  world.grid.ComputeMemoryUsage(profile);
  EXPECT_GE(profile["NavGrid"][&world.grid], sizeof(NavGrid));
  EXPECT_EQ(profile["NavGridTile"].size(), 2u);
  EXPECT_EQ(profile["NavGridTileData"].size(), 1u);
  EXPECT_EQ(profile["NavGridMeshTile"].size(), 1u);
}

class EvictionTest : public ::testing::Test {
 protected:
  // n tiles in a row along x, each with data used at time 0.
  void MakeTiles(int n) {
    for (int x = 0; x < n; ++x)
      world_.grid.GetTiles().GetGridTile(csg::Point3i(x, 0, 0)).EnsureTileData();
  }
  NavGridTile& TileAt(int x) { return world_.grid.GetTiles().GetGridTile(csg::Point3i(x, 0, 0)); }

  TestWorld world_;
};

TEST_F(EvictionTest, TheBudgetSweepsTheTilesInAboutFifteenSeconds) {
  struct Case {
    int tiles;
    int interval;
    int examinedPerStep;
  };
  const Case cases[] = {
      {10, 50, 1},        // 10 / 20 / 15 rounds to 0, raised to 1
      {9000, 50, 30},     // a sweep takes 300 steps
      {9000, 0, 1},       // taken as 1 ms: 1000 steps a second
      {9000, 5000, 600},  // taken as 1000 ms: one step a second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tiles << " tiles, " << c.interval << " ms");
    TestWorld world;
    for (int x = 0; x < c.tiles; ++x)
      world.grid.GetTiles().GetGridTile(csg::Point3i(x, 0, 0)).EnsureTileData();
    const int64_t later = world.grid.GetTileDataExpiryTime() + 1;
    world.grid.EvictTileData(later, c.interval);
    int dropped = 0;
    for (int x = 0; x < c.tiles; ++x)
      dropped += !world.grid.GetTiles().GetGridTile(csg::Point3i(x, 0, 0)).HasTileData();
    EXPECT_EQ(dropped, c.examinedPerStep);
  }
}

TEST_F(EvictionTest, DataLastsUntilItsDeadlineHasPassed) {
  MakeTiles(1);
  world_.grid.EvictTileData(1000, 50);
  TileAt(0).EnsureTileData();
  EXPECT_EQ(TileAt(0).GetExpireTime(), 778600);
  world_.grid.EvictTileData(778600, 50);
  EXPECT_TRUE(TileAt(0).HasTileData());  // equal is not past
  world_.grid.EvictTileData(778601, 50);
  EXPECT_FALSE(TileAt(0).HasTileData());
  // The tile stays and its data comes back on use.
  TileAt(0).EnsureTileData();
  EXPECT_TRUE(TileAt(0).HasTileData());
}

// The point queries read the data through the grid's own table: they renew
// it like any use, and after an eviction they make it again, never reading
// the dropped data.
TEST_F(EvictionTest, PointQueriesRenewTheDataAndMakeItAgainAfterAnEviction) {
  world_.Add(COLLISION, Box(1, 0, 1, 2, 1, 2));
  world_.Add(LADDER, Box(3, 0, 3, 4, 1, 4));
  NavGridTile& tile = TileAt(0);
  const auto expectAnswers = [&] {
    EXPECT_TRUE(world_.grid.GetQueries().IsBlocked(csg::Point3i(1, 0, 1)));
    EXPECT_FALSE(world_.grid.GetQueries().IsBlocked(csg::Point3i(3, 0, 3)));
    EXPECT_TRUE(world_.grid.GetQueries().IsSupported(csg::Point3i(1, 1, 1)));
    EXPECT_TRUE(world_.grid.GetQueries().IsSupported(csg::Point3i(3, 1, 3)));
    EXPECT_FALSE(world_.grid.GetQueries().IsSupported(csg::Point3i(2, 1, 2)));
  };
  expectAnswers();
  world_.grid.EvictTileData(777601, 50);
  EXPECT_FALSE(tile.HasTileData());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    expectAnswers();
    EXPECT_TRUE(tile.HasTileData());
    EXPECT_EQ(tile.GetExpireTime(), 777601 + 777600);
    tile.DropTileData();
  }
  // Renewal alone, on data that is there.
  world_.grid.GetQueries().IsBlocked(csg::Point3i(1, 0, 1));
  world_.grid.EvictTileData(1000000, 50);
  ASSERT_TRUE(tile.HasTileData());
  world_.grid.GetQueries().IsSupported(csg::Point3i(1, 1, 1));
  EXPECT_EQ(tile.GetExpireTime(), 1000000 + 777600);
  world_.grid.EvictTileData(1200000, 50);
  world_.grid.GetQueries().IsBlocked(csg::Point3i(1, 0, 1));
  EXPECT_EQ(tile.GetExpireTime(), 1200000 + 777600);
}

// A query writes the deadline of the latest upkeep, also when the clock
// steps back to a time whose deadline an earlier query already wrote.
TEST_F(EvictionTest, PointQueriesWriteTheDeadlineOfTheLatestUpkeep) {
  world_.Add(COLLISION, Box(1, 0, 1, 2, 1, 2));
  NavGridTile& tile = TileAt(0);
  const int64_t times[] = {1000, 2000, 1000, 1000, 5000};
  for (const int64_t now : times) {
    SCOPED_TRACE(now);
    world_.grid.EvictTileData(now, 50);
    ASSERT_TRUE(world_.grid.GetQueries().IsBlocked(csg::Point3i(1, 0, 1)));
    EXPECT_EQ(tile.GetExpireTime(), now + 777600);
    // Made anew by the other query, then renewed by it.
    tile.DropTileData();
    world_.grid.EvictTileData(now + 1, 50);
    EXPECT_TRUE(world_.grid.GetQueries().IsSupported(csg::Point3i(1, 1, 1)));
    EXPECT_EQ(tile.GetExpireTime(), now + 1 + 777600);
  }
}

// Point queries read the sets straight while they are clean: every change
// that makes a set dirty must reach them before the next query.
TEST(NavGridTest, PointQueriesSeeEveryChangeOfTheSetsTheyRead) {
  struct Case {
    const char* what;
    TrackerType type;
    bool blocks;
    bool supports;
  };
  const Case cases[] = {
      {"collision", COLLISION, true, true}, {"terrain", TERRAIN, true, true},
      {"ladder", LADDER, false, true},      {"platform", PLATFORM, false, true},
      {"mob", MOB, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestWorld world;
    world.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));  // the bounds, and data to read
    NavGrid& grid = world.grid;
    const csg::Point3i at(5, 3, 5), above(5, 4, 5);
    const auto expectAt = [&](bool present) {
      EXPECT_EQ(grid.GetQueries().IsBlocked(at), present && c.blocks);
      EXPECT_EQ(grid.GetQueries().IsSupported(above), present && c.supports);
      EXPECT_EQ(grid.GetQueries().IsStandable(above), present && c.supports);
    };
    expectAt(false);
    ShapeTracker& tracker = world.Add(c.type, Box(0, 0, 0, 1, 1, 1));
    expectAt(false);
    tracker.SetShape(csg::Region3i(Box(5, 3, 5, 6, 4, 6)));
    expectAt(true);
    tracker.SetShape(csg::Region3i(Box(6, 3, 5, 7, 4, 6)));
    expectAt(false);
    tracker.SetShape(csg::Region3i(Box(5, 3, 5, 6, 4, 6)));
    expectAt(true);
    grid.GetTiles().GetGridTile(csg::Point3i(0, 0, 0)).DropTileData();
    expectAt(true);
    world.Remove(tracker);
    expectAt(false);
  }
}

// Humanoid and support queries read a tile's column words and its guard
// flag while they are clean: every change that makes them stale must reach
// the next query, also when the words were read just before.
TEST(NavGridTest, ColumnQueriesSeeEveryChangeOfTheVoxelsAndGuardsTheyRead) {
  struct Case {
    const char* what;
    TrackerType type;
    csg::Cube3i box;  // where it stands when present
    bool onFloor;     // a humanoid standable on the floor under it
    bool onTop;       // and standable, and supported, on top of the box
  };
  const Case cases[] = {
      {"collision", COLLISION, Box(5, 3, 5, 6, 4, 6), false, true},
      {"terrain", TERRAIN, Box(5, 3, 5, 6, 4, 6), false, true},
      {"ladder", LADDER, Box(5, 3, 5, 6, 4, 6), true, true},
      {"platform", PLATFORM, Box(5, 3, 5, 6, 4, 6), true, true},
      {"mob", MOB, Box(5, 3, 5, 6, 4, 6), true, false},
      {"guard", MOVEMENT_GUARD, Box(5, 1, 5, 6, 2, 6), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestWorld world;
    world.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
    NavGrid& grid = world.grid;
    const auto humanoid = world.NewEntity();
    const csg::Point3i floor(5, 1, 5), top(5, 4, 5);
    const auto expectAt = [&](bool present) {
      // Twice: the first may read the sets and make the words, the second
      // reads the words.
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(grid.GetQueries().IsHumanoidStandable(humanoid, floor), !present || c.onFloor);
        EXPECT_EQ(grid.GetQueries().IsHumanoidStandable(humanoid, top), present && c.onTop);
        EXPECT_EQ(grid.GetQueries().IsSupported(top), present && c.onTop);
        EXPECT_TRUE(grid.GetQueries().IsSupported(floor));
      }
    };
    expectAt(false);
    ShapeTracker& tracker = world.Add(c.type, Box(12, 8, 12, 13, 9, 13));
    tracker.Refuse(humanoid->GetObjectId());
    expectAt(false);
    tracker.SetShape(csg::Region3i(c.box));
    expectAt(true);
    tracker.SetShape(csg::Region3i(c.box + csg::Point3i(1, 0, 0)));
    expectAt(false);
    tracker.SetShape(csg::Region3i(c.box));
    expectAt(true);
    grid.GetTiles().GetGridTile(csg::Point3i(0, 0, 0)).DropTileData();
    expectAt(true);
    world.Remove(tracker);
    expectAt(false);
  }
}

// The speed query reads a tile's percentages straight while they are
// clean: every change of a modifier that covers the point, or of the data
// itself, must reach the next query, also when it was read just before. A
// query also renews the data, or makes it when the tile has none.
TEST(NavGridTest, SpeedQueriesSeeEveryChangeOfTheModifiersTheyRead) {
  TestWorld world;
  world.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  NavGrid& grid = world.grid;
  NavGridTile& tile = grid.GetTiles().GetGridTile(csg::Point3i(0, 0, 0));
  const csg::Point3i at(5, 1, 5), beside(9, 1, 9);
  ShapeTracker& first = world.Add(MOVEMENT_MODIFIER, Box(12, 8, 12, 13, 9, 13));
  ShapeTracker& blocker = world.Add(COLLISION, Box(14, 3, 14, 15, 4, 15));
  ShapeTracker* second = nullptr;
  struct Step {
    const char* what;
    std::function<void()> change;
    float expected;  // at `at`; `beside` stays 1
  };
  const csg::Region3i over(Box(5, 1, 5, 6, 2, 6));
  // A factor is read when the tile's data refreshes: a change reports the
  // shape again, as the engine's modifiers do.
  const auto setFactor = [&](ShapeTracker& tracker, float factor, const csg::Region3i& shape) {
    tracker.SetFactors(factor, 0.0f);
    tracker.SetShape(shape);
  };
  const Step steps[] = {
      {"elsewhere in the tile", [] {}, 1.0f},
      {"moved over the point", [&] { setFactor(first, 0.5f, over); }, 1.5f},
      {"its factor changed", [&] { setFactor(first, -0.25f, over); }, 0.75f},
      // -25 % and then +50 %: floor(75 * 150 / 100 - 100 + 0.5) = 13 %.
      {"a second one over it",
       [&] {
         second = &world.Add(MOVEMENT_MODIFIER, over);
         setFactor(*second, 0.5f, over);
       },
       1.13f},
      {"the data dropped", [&] { tile.DropTileData(); }, 1.13f},
      {"the data evicted", [&] { grid.EvictTileData(777601, 50); }, 1.13f},
      {"the first moved off", [&] { first.SetShape(csg::Region3i(Box(9, 2, 9, 10, 3, 10))); },
       1.5f},
      {"the second removed", [&] { world.Remove(*second); }, 1.0f},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Another set turning dirty files the tile again while its percentages
    // are clean; the change must still reach the query.
    blocker.SetShape(blocker.GetShape());
    step.change();
    for (int i = 0; i < 2; ++i) {
      EXPECT_FLOAT_EQ(grid.GetQueries().GetMovementSpeedModifier(at), step.expected);
      EXPECT_FLOAT_EQ(grid.GetQueries().GetMovementSpeedModifier(beside), 1.0f);
    }
    EXPECT_TRUE(grid.GetQueries().IsBlocked(csg::Point3i(14, 3, 14)));  // the solid set clean
    EXPECT_TRUE(tile.HasTileData());
  }
  // A new deadline reaches a tile whose percentages were read straight.
  const int64_t later = grid.GetTileDataExpiryTime();  // equal is not past
  grid.EvictTileData(later, 50);
  ASSERT_TRUE(tile.HasTileData());
  grid.GetQueries().GetMovementSpeedModifier(at);
  EXPECT_EQ(tile.GetExpireTime(), later + 777600);
  // Outside every tile: 1, and no tile is made.
  EXPECT_FLOAT_EQ(grid.GetQueries().GetMovementSpeedModifier(csg::Point3i(100, 1, 100)), 1.0f);
  EXPECT_EQ(grid.GetTiles().FindGridTile(csg::Point3i(6, 0, 6)), nullptr);
}

// The column read straight from one tile's words answers as the point
// queries do, for every height, at tile borders and right after a change.
TEST(NavGridTest, AColumnIsStandableExactlyWhenItsPointQueriesSaySo) {
  TestWorld world;
  std::mt19937 random(21);
  const auto coordinate = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(random);
  };
  std::vector<ShapeTracker*> movable;
  for (int i = 0; i < 600; ++i) {
    const csg::Point3i p(coordinate(0, 15), coordinate(-3, 35), coordinate(0, 15));
    const TrackerType type = i % 4 == 0 ? LADDER : i % 4 == 1 ? PLATFORM : COLLISION;
    ShapeTracker& tracker = world.Add(type, Box(p.x, p.y, p.z, p.x + 1, p.y + 1, p.z + 1));
    if (i % 50 == 0) movable.push_back(&tracker);
  }
  NavGrid& grid = world.grid;
  int standable = 0;
  for (ShapeTracker* moved : movable) {
    const csg::Point3i p(coordinate(0, 15), coordinate(0, 31), coordinate(0, 15));
    moved->SetShape(csg::Region3i(Box(p.x, p.y, p.z, p.x + 1, p.y + 1, p.z + 1)));
    const int height = coordinate(1, 4);
    for (int y = -3; y < 36; ++y)
      for (int x = 0; x < 16; ++x)
        for (int z = 0; z < 16; ++z) {
          const csg::Point3i point(x, y, z);
          if (!grid.GetTiles().GetWorldBounds().Contains(point)) continue;
          const bool answer = grid.GetQueries().IsColumnStandable(point, height);
          bool expected =
              !grid.GetQueries().IsBlocked(point) && grid.GetQueries().IsSupported(point);
          for (int i = 1; i < height; ++i)
            expected = expected && !grid.GetQueries().IsBlocked(point + csg::Point3i(0, i, 0));
          ASSERT_EQ(answer, expected) << point << " height " << height;
          standable += expected;
        }
  }
  EXPECT_GT(standable, 500);
}

TEST_F(EvictionTest, DeadlinesBeyondThirtyTwoBitsStillWork) {
  MakeTiles(1);
  const int64_t late = int64_t(3) << 31;  // far past 24.8 days of game time
  world_.grid.EvictTileData(late, 50);
  TileAt(0).EnsureTileData();
  EXPECT_EQ(TileAt(0).GetExpireTime(), late + 777600);
  world_.grid.EvictTileData(late + 10, 50);
  EXPECT_TRUE(TileAt(0).HasTileData());
  world_.grid.EvictTileData(late + 777601, 50);
  EXPECT_FALSE(TileAt(0).HasTileData());
}

TEST_F(EvictionTest, ANewTileRestartsTheSweep) {
  MakeTiles(3);
  const int64_t later = world_.grid.GetTileDataExpiryTime() + 1;
  world_.grid.EvictTileData(later, 50);  // examines tile 0
  EXPECT_FALSE(TileAt(0).HasTileData());
  TileAt(0).EnsureTileData();
  TileAt(3);  // a new tile: the cursor goes back to the start
  world_.grid.EvictTileData(later + 900000, 50);
  EXPECT_FALSE(TileAt(0).HasTileData());
  EXPECT_TRUE(TileAt(1).HasTileData());
}

}  // namespace
}  // namespace veldrin::phys
