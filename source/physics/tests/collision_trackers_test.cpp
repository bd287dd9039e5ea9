// Mob and terrain trackers in a grid of the server's side, from entities
// whose components load from JSON.
#include "physics/mob_tracker.h"
#include "physics/terrain_tracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "csg/util.h"
#include "om/components/mob.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/tests/tracker_world.h"

namespace veldrin::phys {
namespace {

using csg::Cube3;
using csg::Cube3i;
using csg::Point3;
using csg::Point3i;

Cube3 RealBox(double x0, double y0, double z0, double x1, double y1, double z1) {
  return Cube3(Point3(x0, y0, z0), Point3(x1, y1, z1), 0);
}

using TrackerTest = testing::TrackerWorldTest;

MobTracker* MobTrackerOf(NavGrid& grid, const std::shared_ptr<om::Entity>& entity) {
  MobTracker* found = nullptr;
  grid.GetTrackers().ForEachTrackerOfEntity(entity->GetObjectId(), [&](CollisionTracker& tracker) {
    found = dynamic_cast<MobTracker*>(&tracker);
    return found != nullptr;
  });
  return found;
}

struct MobCase {
  const char* name;
  const char* json;
  Point3 position;
  Cube3 bounds;
};

const MobCase kMobCases[] = {
    {"humanoid rounds to the nearest point", R"({"mob_collision_type": "humanoid"})",
     Point3(10.4, 5.0, -3.6), RealBox(10, 5, -4, 11, 8, -3)},
    {"titan spans two cubes", R"({"mob_collision_type": "titan"})", Point3(),
     RealBox(-3, 0, -3, 4, 8, 4)},
    {"tiny", R"({"mob_collision_type": "tiny"})", Point3(2, 0, 2), RealBox(2, 0, 2, 3, 1, 3)},
    {"clutter is a unit cube too", R"({"mob_collision_type": "clutter"})", Point3(-0.5, 0, 7.49),
     RealBox(0, 0, 7, 1, 1, 8)},
};

TEST_F(TrackerTest, AMobReportsItsCollisionBoxAtItsRoundedWorldLocation) {
  for (const MobCase& c : kMobCases) {
    SCOPED_TRACE(c.name);
    const auto entity = TrackedMob(c.json, c.position);
    MobTracker* tracker = MobTrackerOf(*grid_, entity);
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->GetBounds(), c.bounds);
    // Filed where the box is: found by cube there, not beside it. Every
    // box holds the voxel at the mob's grid location.
    const Point3 at = csg::ToFloat(csg::ToClosestInt(c.position));
    const Cube3 inside(at, at + Point3(0.5, 0.5, 0.5), 0);
    const Cube3 beside(c.bounds.max, c.bounds.max + Point3(1, 1, 1), 0);
    EXPECT_TRUE(grid_->IsEntityInCube(entity, inside));
    EXPECT_FALSE(grid_->IsEntityInCube(entity, beside));
    std::vector<int32_t> found;
    grid_->GetTiles().GetEntitiesInCube(inside, [&](const std::shared_ptr<om::Entity>& e) {
      found.push_back(e->GetObjectId());
      return false;
    });
    EXPECT_EQ(found, std::vector<int32_t>{entity->GetObjectId()});
    // A mob takes no voxels of the tile data.
    EXPECT_FALSE(grid_->GetQueries().IsBlocked(csg::ToClosestInt(c.position)));
  }
}

// The quick rejection by the bounds answers as the region's own boxes do:
// probes touching the bounds' faces, crossing them, and in the titan's
// notches, which lie inside the bounds but outside both boxes.
TEST_F(TrackerTest, AMobTrackerMeetsExactlyTheBoxesItsRegionMeets) {
  for (const MobCase& c : kMobCases) {
    SCOPED_TRACE(c.name);
    const auto entity = TrackedMob(c.json, c.position);
    MobTracker* tracker = MobTrackerOf(*grid_, entity);
    ASSERT_NE(tracker, nullptr);
    const auto mob = entity->GetComponent<om::Mob>();
    const csg::Region3 region = mob->GetMobCollisionRegion().Translated(
        csg::ToFloat(csg::ToClosestInt(mob->GetLocation())));
    int hits = 0;
    for (double x = c.bounds.min.x - 1.5; x <= c.bounds.max.x + 1; x += 0.5)
      for (double y = c.bounds.min.y - 1.5; y <= c.bounds.max.y + 1; y += 0.5)
        for (double z = c.bounds.min.z - 1.5; z <= c.bounds.max.z + 1; z += 0.5) {
          const Cube3 probe = RealBox(x, y, z, x + 0.5, y + 0.5, z + 0.5);
          const bool expected = region.Intersects(probe);
          hits += expected;
          ASSERT_EQ(tracker->Intersects(probe), expected) << probe.min;
        }
    EXPECT_GT(hits, 0);
  }
}

// Each move rewrites the world boxes: after any walk they are the
// collision region at the last grid location, box for box.
TEST_F(TrackerTest, AMovedMobKeepsOnlyTheBoxesOfItsLastPlace) {
  const std::vector<Point3> walk = {Point3(3.2, 1, -7.6), Point3(-20, 4, 9), Point3(-20.4, 4, 9),
                                    Point3(100.5, -3, 0.25)};
  const csg::Cube3i everywhere(Point3i(-200, -200, -200), Point3i(200, 200, 200), 0);
  for (const MobCase& c : kMobCases) {
    SCOPED_TRACE(c.name);
    const auto entity = TrackedMob(c.json, c.position);
    MobTracker* tracker = MobTrackerOf(*grid_, entity);
    ASSERT_NE(tracker, nullptr);
    const auto mob = entity->GetComponent<om::Mob>();
    for (const Point3& to : walk) {
      SCOPED_TRACE(to);
      mob->MoveTo(to);
      const csg::Region3 expected =
          mob->GetMobCollisionRegion().Translated(csg::ToFloat(csg::ToClosestInt(to)));
      EXPECT_EQ(tracker->GetOverlappingRegion(everywhere).GetContents(),
                csg::ToInt(expected).GetContents());
      EXPECT_EQ(tracker->GetBounds(), expected.GetBounds());
    }
  }
}

// The boxes are kept between questions: whichever question comes first
// after a move, or none, both answer for the newest place, also once the
// mob is gone before anything was asked.
TEST_F(TrackerTest, EveryQuestionAnswersForTheLastPlaceWhateverCameBefore) {
  enum Ask { NOTHING, REGION, INTERSECTS, BOTH };
  struct Step {
    Point3 to;
    Ask ask;
  };
  const std::vector<Step> walk = {
      {Point3(3.2, 1, -7.6), REGION},   {Point3(3.4, 1.2, -7.5), REGION},  // same place
      {Point3(9, 1, -7.6), INTERSECTS}, {Point3(9, 2, -7.6), NOTHING},
      {Point3(9, 3, -7.6), BOTH},       {Point3(-20, 4, 9), NOTHING},
      {Point3(-21, 4, 9), REGION},      {Point3(-21, 4, 10), INTERSECTS},
      {Point3(-21, 5, 10), NOTHING},    {Point3(-22, 5, 10), BOTH},
      {Point3(-22, 5, 11), NOTHING},
  };
  const csg::Cube3i everywhere(Point3i(-200, -200, -200), Point3i(200, 200, 200), 0);
  for (const MobCase& c : kMobCases) {
    SCOPED_TRACE(c.name);
    auto entity = MakeMob(c.json, c.position);
    auto mob = entity->GetComponent<om::Mob>();
    // Outside the grid's maps, so the mob can go while the tracker stays.
    auto tracker = std::make_shared<MobTracker>(*grid_, entity, mob);
    tracker->Initialize();
    const auto at = [&](const Point3& p) {
      return mob->GetMobCollisionRegion().Translated(csg::ToFloat(csg::ToClosestInt(p)));
    };
    const auto check = [&](const csg::Region3& expected, Ask ask) {
      // Both: the real boxes first, then the integer ones.
      if (ask == INTERSECTS || ask == BOTH) {
        for (const Cube3& box : expected.GetContents()) {
          EXPECT_TRUE(tracker->Intersects(box)) << box.min;
          EXPECT_FALSE(tracker->Intersects(box.Translated(Point3(0, 20, 0)))) << box.min;
        }
      }
      if (ask == REGION || ask == BOTH) {
        EXPECT_EQ(tracker->GetOverlappingRegion(everywhere).GetContents(),
                  csg::ToInt(expected).GetContents());
      }
    };
    for (const Step& step : walk) {
      SCOPED_TRACE(step.to);
      mob->MoveTo(step.to);
      check(at(step.to), step.ask);
      EXPECT_EQ(tracker->GetBounds(), at(step.to).GetBounds());
    }
    // Nothing was asked at the last place before the mob went.
    const csg::Region3 last = at(walk.back().to);
    entity->RemoveComponent("mob");
    mob.reset();
    EXPECT_EQ(tracker->GetOverlappingRegion(everywhere).GetContents(),
              csg::ToInt(last).GetContents());
    EXPECT_FALSE(tracker->Intersects(last.GetBounds()));
    tracker.reset();
  }
}

TEST_F(TrackerTest, TheFirstReportStartsFromTheZeroCube) {
  veldrin::testing::ScopedCategoryLevel level(log::categories.physics.navgrid, 9);
  veldrin::testing::LogFile log;
  const auto entity = TrackedMob(R"({"mob_collision_type": "tiny"})", Point3(40, 0, 0));
  std::ostringstream zero;
  zero << "(" << Point3() << " - " << Point3() << ")";
  int first = 0;
  for (const std::string& message : log.Messages()) {
    if (message.find("| MobTracker for ") == std::string::npos) continue;
    EXPECT_NE(message.find(" changed (bounds:"), std::string::npos) << message;
    EXPECT_NE(message.find(" last bounds:" + zero.str() + ")"), std::string::npos) << message;
    ++first;
  }
  EXPECT_EQ(first, 1);
}

TEST_F(TrackerTest, MovesInsideOneGridLocationDoNoTileWork) {
  const auto entity = TrackedMob(R"({"mob_collision_type": "humanoid"})", Point3(3, 0, 3));
  const auto mob = entity->GetComponent<om::Mob>();
  int tileChanges = 0;
  core::Guard tileGuard =
      grid_->GetTiles()
          .GetGridTile(Point3i(0, 0, 0))
          .OnTileChanged([&](const NavGridTile::ChangeNotification&) { ++tileChanges; });
  std::vector<int32_t> moved;
  core::Guard movedGuard =
      grid_->GetTiles().OnEntityTilesChanged([&](const int32_t& id) { moved.push_back(id); });

  mob->MoveTo(Point3(3.3, 0.2, 2.7));
  EXPECT_EQ(tileChanges, 0);
  mob->MoveTo(Point3(4, 0, 3));  // same tile, new place: the tile is told again
  EXPECT_EQ(tileChanges, 1);
  EXPECT_TRUE(moved.empty());
  mob->MoveTo(Point3(20, 0, 3));
  EXPECT_EQ(moved, std::vector<int32_t>{entity->GetObjectId()});
  EXPECT_FALSE(grid_->IsEntityInCube(entity, RealBox(4, 0, 3, 5, 1, 4)));
  EXPECT_TRUE(grid_->IsEntityInCube(entity, RealBox(20, 2, 3, 21, 3, 4)));
  tileGuard.Clear();
  movedGuard.Clear();
}

TEST_F(TrackerTest, IntersectionIsStrictAndAGoneMobIntersectsNothing) {
  const auto entity = MakeMob(R"({"mob_collision_type": "tiny"})", Point3(2, 0, 2));
  auto mob = entity->GetComponent<om::Mob>();
  // Outside the grid's maps, so the mob can go while the tracker stays.
  auto tracker = std::make_shared<MobTracker>(*grid_, entity, mob);
  tracker->Initialize();
  EXPECT_TRUE(tracker->Intersects(Point3i(2, 0, 2)));
  EXPECT_FALSE(tracker->Intersects(Point3i(3, 0, 2)));
  EXPECT_FALSE(tracker->Intersects(RealBox(3, 0, 2, 4, 1, 3)));  // touching only
  csg::Region3 around;
  around.Add(RealBox(0, 0, 0, 2, 1, 5));
  around.Add(RealBox(3, 0, 0, 5, 1, 5));
  EXPECT_FALSE(tracker->Intersects(around));  // its bounds hold the mob, its cubes do not
  around.Add(RealBox(2, 0, 2, 2.5, 1, 2.5));
  EXPECT_TRUE(tracker->Intersects(around));

  entity->RemoveComponent("mob");
  mob.reset();
  EXPECT_FALSE(tracker->Intersects(Point3i(2, 0, 2)));
  // The cached region still answers for the tile data.
  EXPECT_EQ(tracker->GetOverlappingRegion(csg::Cube3i(Point3i(0, 0, 0), Point3i(16, 16, 16))),
            csg::Region3i(csg::Cube3i(Point3i(2, 0, 2), Point3i(3, 1, 3))));
  tracker.reset();
  EXPECT_FALSE(grid_->GetQueries().IsOccupied(Point3i(2, 0, 2)));
}

class TerrainTrackerTest : public testing::TrackerWorldTest {
 protected:
  void SetUp() override {
    TrackerWorldTest::SetUp();
    terrain_ = root_entity_->AddComponent<om::Terrain>();
  }
  void TearDown() override {
    terrain_.reset();
    TrackerWorldTest::TearDown();
  }
  om::Terrain::TileMap& Tiles() {
    for (const dm::Record::Field& field : terrain_->GetFields()) {
      if (field.name == core::StaticString("tiles"))
        return *dynamic_cast<om::Terrain::TileMap*>(store_.FetchStaticObject(field.id));
    }
    throw std::logic_error("no tiles");
  }
  // The terrain entity as found in the cube, or not.
  bool Found(const Cube3& cube) {
    return grid_->GetTiles().GetEntitiesInCube(
        cube, [&](const std::shared_ptr<om::Entity>& entity) { return entity == root_entity_; });
  }

  std::shared_ptr<om::Terrain> terrain_;
};

TEST_F(TerrainTrackerTest, EveryTileGetsATrackerAndLaterEditsReachTheTileData) {
  // Three terrain tiles (32 wide in x) before the grid follows the terrain.
  terrain_->AddTile(csg::Region3(RealBox(0, 0, 0, 70, 2, 4)));
  ASSERT_EQ(Tiles().GetSize(), 3);
  grid_->GetTrackers().TrackComponent(terrain_);
  for (int x : {0, 31, 32, 69}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(grid_->GetQueries().IsTerrain(Point3i(x, 1, 0)));
    EXPECT_TRUE(grid_->GetQueries().IsStandable(Point3i(x, 2, 0)));
  }
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(70, 1, 0)));
  // The terrain tracker itself stands in no tile.
  int own = 0;
  grid_->GetTrackers().ForEachTrackerOfEntity(
      root_entity_->GetObjectId(), [&](CollisionTracker& tracker) {
        EXPECT_EQ(tracker.GetType(), TERRAIN);
        EXPECT_FALSE(tracker.Intersects(RealBox(0, 0, 0, 1, 1, 1)));
        ++own;
        return false;
      });
  EXPECT_EQ(own, 1);

  // A new tile, and a change inside an existing tile's bounds.
  terrain_->AddTile(csg::Region3(RealBox(100, 0, 0, 101, 1, 1)));
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(100, 0, 0)));
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(5, 1, 2)));
  terrain_->GetTiles()->SubtractRegion(csg::Region3(RealBox(5, 1, 2, 6, 2, 3)));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(5, 1, 2)));
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(5, 1, 1)));
}

// The terrain's tile trackers stay with the grid, not the component: the
// root's leaving the world must take them, or every tile they cross keeps
// the root alive.
TEST_F(TerrainTrackerTest, TheRootLeavingTheWorldTakesItsTerrainTilesAlong) {
  grid_->SetEntityDataEnabled(true);
  terrain_->AddTile(csg::Region3(RealBox(0, 0, 0, 70, 2, 4)));
  grid_->GetTrackers().TrackComponent(terrain_);
  const int32_t rootId = root_entity_->GetObjectId();
  ASSERT_EQ(grid_->GetTiles().GetGridTile(Point3i(4, 0, 0)).GetSearchableEntities().count(rootId),
            1u);

  grid_->GetTrackers().RemoveEntity(rootId);
  EXPECT_FALSE(grid_->GetQueries().IsTerrain(Point3i(1, 1, 1)));
  EXPECT_FALSE(Found(RealBox(0, 0, 0, 70, 2, 4)));
  grid_->GetTiles().ForEachExistingTile([&](const NavGridTile& tile) {
    SCOPED_TRACE(::testing::Message() << tile.GetIndex());
    EXPECT_EQ(tile.GetSearchableEntities().count(rootId), 0u);
    EXPECT_EQ(tile.GetVisibleToSensorsEntities().count(rootId), 0u);
    EXPECT_EQ(tile.GetPhysicsEntities().count(rootId), 0u);
  });
  const std::weak_ptr<om::Entity> root = root_entity_;
  terrain_.reset();
  root_entity_.reset();
  EXPECT_TRUE(root.expired());
}

// The report follows the trackers: a leak of them shows there.
TEST_F(TerrainTrackerTest, TheMemoryReportHoldsEveryTrackerAndFallsWhenTheyGo) {
  const NavGrid* const grid = grid_.get();
  const auto report = [&] {
    dm::MemoryProfile profile;
    grid_->ComputeMemoryUsage(profile);
    return profile;
  };
  dm::MemoryProfile before = report();
  EXPECT_TRUE(before["CollisionTracker"].empty());
  EXPECT_EQ(before["collision_tracker_maps"][grid], 0u);

  terrain_->AddTile(csg::Region3(RealBox(0, 0, 0, 70, 2, 4)));  // three terrain tiles
  grid_->GetTrackers().TrackComponent(terrain_);
  const auto walker = TrackedMob(R"({"mob_collision_type": "humanoid"})", Point3(3, 2, 3));
  const auto other = TrackedMob(R"({"mob_collision_type": "tiny"})", Point3(8, 2, 8));
  dm::MemoryProfile full = report();
  // The terrain's own, one per terrain tile and the two mobs'.
  EXPECT_EQ(full["CollisionTracker"].size(), 6u);
  for (const auto& [tracker, bytes] : full["CollisionTracker"])
    EXPECT_EQ(bytes, sizeof(CollisionTracker));
  // One map entry for each of the three entities' single tracker.
  const uint64_t entry = full["collision_tracker_maps"][grid] / 3;
  EXPECT_GT(entry, 0u);
  EXPECT_EQ(full["collision_tracker_maps"][grid], 3 * entry);
  EXPECT_GT(full["NavGrid"][grid], before["NavGrid"][grid]);

  grid_->GetTrackers().RemoveEntity(walker->GetObjectId());
  dm::MemoryProfile fewer = report();
  EXPECT_EQ(fewer["CollisionTracker"].size(), 5u);
  EXPECT_EQ(fewer["collision_tracker_maps"][grid], 2 * entry);
  grid_->GetTrackers().RemoveEntity(root_entity_->GetObjectId());
  dm::MemoryProfile last = report();
  ASSERT_EQ(last["CollisionTracker"].size(), 1u);
  EXPECT_EQ(last["collision_tracker_maps"][grid], entry);
  EXPECT_EQ(TrackerCount(other), 1);
}

TEST_F(TerrainTrackerTest, ATileHandsTheCellsOfItsOverlapWithoutACopy) {
  // Terrain tiles are 32 wide in x: this one spans grid tiles -1 ... 1.
  terrain_->AddTile(csg::Region3(RealBox(-20, 0, 0, 30, 3, 40)));
  terrain_->AddTile(csg::Region3(RealBox(3, 5, 3, 4, 20, 4)));
  grid_->GetTrackers().TrackComponent(terrain_);
  int checked = 0;
  for (int x = -2; x <= 2; ++x)
    for (int y = 0; y <= 1; ++y)
      for (int z = 0; z <= 2; ++z) {
        const Cube3i bounds(Point3i(x * 16, y * 16, z * 16),
                            Point3i(x * 16 + 16, y * 16 + 16, z * 16 + 16), 0);
        grid_->GetTiles()
            .GetGridTile(Point3i(x, y, z))
            .ForEachTracker([&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>&) {
              ++checked;
              testing::ExpectHandedCellsAreTheOverlap(tracker, bounds);
              testing::ExpectHandedCellsAreTheOverlap(
                  tracker, Cube3i(Point3i(-7, 1, 2), Point3i(5, 19, 9), 0));
              return false;
            });
      }
  EXPECT_GE(checked, 6);
}

TEST_F(TerrainTrackerTest, ATileRoundsBoxesOutwardToWholeVoxels) {
  terrain_->AddTile(csg::Region3(RealBox(0, 0, 0, 16, 4, 16)));
  grid_->GetTrackers().TrackComponent(terrain_);
  EXPECT_TRUE(Found(RealBox(15.5, 3.2, 0, 15.7, 3.4, 1)));
  EXPECT_FALSE(Found(RealBox(0, 4.5, 0, 1, 5, 1)));
  csg::Region3 clipped = grid_->GetQueries().ClipRegion(csg::Region3(RealBox(0, 0, 0, 2, 6, 1)),
                                                        NavGridQueries::CLIP_TERRAIN);
  EXPECT_EQ(clipped, csg::Region3(RealBox(0, 4, 0, 2, 6, 1)));
}

TEST_F(TerrainTrackerTest, AReplacedOrRemovedTileTakesItsVoxelsAlong) {
  terrain_->AddTile(csg::Region3(RealBox(0, 0, 0, 4, 1, 4)));
  grid_->GetTrackers().TrackComponent(terrain_);
  ASSERT_TRUE(grid_->GetQueries().IsBlocked(Point3i(1, 0, 1)));

  const auto replacement = store_.AllocObject<dm::Region3iBox>();
  replacement->Set(csg::Region3i(csg::Cube3i(Point3i(8, 0, 8), Point3i(9, 1, 9))));
  Tiles().Add(Point3i(0, 0, 0), replacement);
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(1, 0, 1)));
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(8, 0, 8)));

  veldrin::testing::ScopedCategoryLevel level(log::categories.physics.navgrid, 3);
  veldrin::testing::LogFile log;
  EXPECT_NO_THROW(Tiles().Remove(Point3i(0, 0, 0)));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(8, 0, 8)));
  int lines = 0;
  for (const std::string& message : log.Messages())
    lines += message.find(" removed.  dropping its tracker.") != std::string::npos;
  EXPECT_EQ(lines, 1);
  // The box lives on in the test; it no longer reaches the grid.
  replacement->Set(csg::Region3i(csg::Cube3i(Point3i(1, 0, 1), Point3i(2, 1, 2))));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(1, 0, 1)));
}

TEST_F(TerrainTrackerTest, MovingTheTerrainMobReportsTheTilesAgain) {
  // The tile box holds world coordinates: a move re-reports, places nothing.
  const auto mob = root_entity_->AddComponent<om::Mob>();
  terrain_->AddTile(csg::Region3(RealBox(0, 0, 0, 2, 1, 2)));
  grid_->GetTrackers().TrackComponent(terrain_);
  int dirty = 0;
  core::Guard guard = grid_->GetTiles().OnTileDirty([&](const csg::Point3i&) { ++dirty; });
  mob->MoveTo(Point3(50, 0, 0));
  EXPECT_GT(dirty, 0);
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(0, 0, 0)));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(50, 0, 0)));
  guard.Clear();
}

}  // namespace
}  // namespace veldrin::phys
