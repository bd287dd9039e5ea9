// The grid's trackers of components: which component gets one, their
// replacement and removal, and the entity queries over them.
#include "physics/nav_grid.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "om/components/destination.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/unit_info.h"
#include "om/components/vertical_pathing_region.h"
#include "om/entity.h"
#include "physics/mob_tracker.h"
#include "physics/tests/test_world.h"
#include "physics/tests/tracker_world.h"

namespace veldrin::phys {
namespace {

using csg::Cube3;
using csg::Point3;
using csg::Point3i;
using testing::Box;
using testing::ShapeTracker;

// Log lines name an entity through its stream operator, so expected texts are built the same way
// instead of spelling out that format here.
std::string Printed(const std::shared_ptr<om::Entity>& entity) {
  std::ostringstream text;
  text << entity;
  return text.str();
}

Cube3 RealBox(double x0, double y0, double z0, double x1, double y1, double z1) {
  return Cube3(Point3(x0, y0, z0), Point3(x1, y1, z1), 0);
}

// Gives the tests two ways to put a fixed shape into the grid. Shape() registers a tracker under a
// component id, so the grid's per-entity counts and removals include it, while Loose() leaves
// ownership with shapes_, so the tracker acts on the tiles but stays unknown to those calls.
class BookkeepingTest : public testing::TrackerWorldTest {
 protected:
  void TearDown() override {
    // The loose trackers were built on *grid_, so they are let go before the base class tears its
    // part down.
    shapes_.clear();
    TrackerWorldTest::TearDown();
  }

  // A tracker of a fixed shape, registered for a component of `entity`
  // that has none of its own, as a region shape's would be.
  ShapeTracker& Shape(TrackerType type, const csg::Cube3i& box,
                      const std::shared_ptr<om::Entity>& entity) {
    auto tracker = std::make_shared<ShapeTracker>(*grid_, type, entity);
    // A UnitInfo gets no tracker of its own, so its id is free to serve as the key. The maps are
    // keyed by entity id and component id, the pair UnregisterTracker takes.
    shapeOwners_.push_back(entity->AddComponent<om::UnitInfo>());
    grid_->GetTrackers().RegisterTracker(tracker, shapeOwners_.back());
    tracker->SetShape(csg::Region3i(box));
    // The local pointer ends here and the grid's registration keeps the tracker alive, so the
    // reference is good until the entity or the component is unregistered.
    return *tracker;
  }
  // A tracker the test owns, outside the grid's maps.
  ShapeTracker& Loose(TrackerType type, const csg::Cube3i& box,
                      const std::shared_ptr<om::Entity>& entity) {
    shapes_.push_back(std::make_shared<ShapeTracker>(*grid_, type, entity));
    shapes_.back()->SetShape(csg::Region3i(box));
    // The vector holds pointers, so later calls may grow it without moving the tracker this
    // reference names. Clearing shapes_ ends it.
    return *shapes_.back();
  }
  std::shared_ptr<om::Entity> Plain() { return store_.AllocObject<om::Entity>(); }

  // Runs a query that reports entities through a callback and returns their ids in the order
  // passed. A duplicate would show up twice, which lets tests check that an entity is passed once.
  // The query's own bool result is dropped.
  std::vector<int32_t> Ids(const std::function<bool(const NavGridTiles::EntityCallback&)>& visit) {
    std::vector<int32_t> ids;
    visit([&](const std::shared_ptr<om::Entity>& entity) {
      ids.push_back(entity->GetObjectId());
      // Returning false asks for the next entity; true would end the visit after the first.
      return false;
    });
    return ids;
  }

  std::vector<std::shared_ptr<om::Component>> shapeOwners_;
  // Sole owners of the loose trackers on the test's side. Clearing the vector is how a test takes
  // the shapes out of the grid between cases.
  std::vector<std::shared_ptr<ShapeTracker>> shapes_;
};

// Walks one mob through none, humanoid, tiny and none again. The tracker count is 1 for both
// humanoid and tiny, so the count alone cannot show a replacement; the occupancy probes do.
TEST_F(BookkeepingTest, TheCollisionTypeDecidesAndReplacesTheMobTracker) {
  const auto entity = TrackedMob(R"({"mob_collision_type": "none"})", Point3(3, 0, 3));
  const auto mob = entity->GetComponent<om::Mob>();
  EXPECT_EQ(TrackerCount(entity), 0);
  EXPECT_FALSE(grid_->GetQueries().IsOccupied(Point3i(3, 0, 3)));

  mob->SetMobCollisionType(om::Mob::HUMANOID);
  EXPECT_EQ(TrackerCount(entity), 1);
  // The probe is two above the mob's base at y = 0: a humanoid reaches it and a tiny does not, so
  // the same point tells which of the two trackers is in place.
  EXPECT_TRUE(grid_->GetQueries().IsOccupied(Point3i(3, 2, 3)));
  mob->SetMobCollisionType(om::Mob::TINY);
  EXPECT_EQ(TrackerCount(entity), 1);
  EXPECT_FALSE(grid_->GetQueries().IsOccupied(Point3i(3, 2, 3)));

  int dirty = 0;
  // Hooked up after the earlier type changes, so what it counts comes from the switch to none
  // alone.
  core::Guard guard = grid_->GetTiles().OnTileDirty([&](const Point3i&) { ++dirty; });
  mob->SetMobCollisionType(om::Mob::NONE);
  EXPECT_EQ(TrackerCount(entity), 0);
  EXPECT_GT(dirty, 0);  // the old tracker left its tile
  EXPECT_FALSE(grid_->GetQueries().IsOccupied(Point3i(3, 0, 3)));
  guard.Clear();
}

TEST_F(BookkeepingTest, HandingAComponentOverTwiceKeepsOneTrackerAndOneTypeTrace) {
  const auto entity = TrackedMob(R"({"mob_collision_type": "tiny"})");
  const auto mob = entity->GetComponent<om::Mob>();
  // TrackedMob has already handed the mob over, so this is the second time for the same component.
  grid_->GetTrackers().TrackComponent(mob);
  EXPECT_EQ(TrackerCount(entity), 1);
  // Two type traces would register twice; the count would still be one, but
  // the first tracker would be replaced while the second trace runs.
  int changes = 0;
  // Attached after the second hand-over, so tile changes caused by that call are not counted and a
  // single type change has to account for the whole number.
  core::Guard guard = grid_->GetTiles().OnEntityTilesChanged([&](const int32_t&) { ++changes; });
  mob->SetMobCollisionType(om::Mob::TITAN);
  EXPECT_EQ(TrackerCount(entity), 1);
  EXPECT_EQ(changes, 1);
  guard.Clear();
}

// The lines of the trackers made for each kind of component, in order: a
// region shape's is written by the hand-over and again by its maker.
TEST_F(BookkeepingTest, EachTrackerMadeIsLoggedByKind) {
  veldrin::testing::ScopedCategoryLevel level(log::categories.physics.navgrid, 7);
  const auto entity = Plain();
  // Taken once, before any component is added. All the cases share this entity, so its printed
  // form has to stay the same as components pile up on it.
  const std::string named = " for " + Printed(entity);
  // Each row adds one component and lists the "creating" lines its hand-over must write, in order.
  // An empty list, as for the movement guard shape, means that no such line is expected.
  const struct {
    const char* kind;
    std::function<std::shared_ptr<om::Component>()> add;
    std::vector<std::string> lines;
  } kCases[] = {
      {"mob",
       [&] {
         const auto mob = entity->AddComponent<om::Mob>();
         // The type is set before the hand-over, so TrackComponent has a tracker to make at once
         // and its line comes ahead of the one for the type trace.
         mob->SetMobCollisionType(om::Mob::TINY);
         return mob;
       },
       {"creating MobTracker" + named, "creating trace for MobCollisionType on component "}},
      {"region collision shape",
       [&] { return entity->AddComponent<om::RegionCollisionShape>(); },
       {"creating RegionCollisionShapeTracker" + named,
        "creating RegionCollisionShapeTracker" + named,
        "creating trace for RegionCollisionType on component "}},
      {"vertical pathing region",
       [&] { return entity->AddComponent<om::VerticalPathingRegion>(); },
       {"creating VerticalPathingRegionTracker" + named}},
      {"destination",
       [&] { return entity->AddComponent<om::Destination>(); },
       {"creating DestinationRegionTracker" + named}},
      {"movement guard shape", [&] { return entity->AddComponent<om::MovementGuardShape>(); }, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    const std::shared_ptr<om::Component> component = c.add();
    // One log per case, opened after the component was added, so that the entries belong to this
    // hand-over.
    veldrin::testing::LogFile log;
    grid_->GetTrackers().TrackComponent(component);
    std::vector<std::string> lines;
    for (const auto& entry : log.Entries()) {
      if (entry.category != "physics.navgrid" ||
          entry.message.find("creating") == std::string::npos)
        continue;
      // A component is named by its id, which the table cannot know.
      const std::string& text = entry.message;
      // " component " is 11 characters long, so the cut keeps the trailing space and drops the id:
      // "creating trace for MobCollisionType on component 42" becomes "creating trace for
      // MobCollisionType on component ". Lines without the word are compared whole.
      const size_t end = text.find(" component ");
      lines.push_back(end == std::string::npos ? text : text.substr(0, end + 11));
    }
    EXPECT_EQ(lines, c.lines);
  }
}

// Shape() depends on this too: it registers its trackers under a UnitInfo, whose id would
// otherwise be taken already.
TEST_F(BookkeepingTest, OtherComponentsGetNoTracker) {
  const auto entity = Plain();
  grid_->GetTrackers().TrackComponent(entity->AddComponent<om::UnitInfo>());
  EXPECT_EQ(TrackerCount(entity), 0);
}

TEST_F(BookkeepingTest, ADestroyedComponentTakesItsTrackerAlong) {
  const auto entity = TrackedMob(R"({"mob_collision_type": "humanoid"})", Point3(1, 0, 1));
  ASSERT_TRUE(grid_->GetQueries().IsOccupied(Point3i(1, 0, 1)));
  // The test keeps no pointer to the mob, so removing the component also destroys it, and that
  // alone has to unregister the tracker; nothing calls RemoveEntity or UnregisterTracker.
  entity->RemoveComponent("mob");
  EXPECT_EQ(TrackerCount(entity), 0);
  EXPECT_FALSE(grid_->GetQueries().IsOccupied(Point3i(1, 0, 1)));
  // Handing over a new mob of the same entity starts afresh.
  const auto mob = entity->AddComponent<om::Mob>();
  mob->SetMobCollisionType(om::Mob::TINY);
  grid_->GetTrackers().TrackComponent(mob);
  EXPECT_EQ(TrackerCount(entity), 1);
}

// Ids are never reused, so whatever a destroyed component leaves in the
// tables stays for the rest of the game.
TEST_F(BookkeepingTest, ComponentsComingAndGoingLeaveTheTablesAsTheyWere) {
  // Each run makes a new entity and mob, so every cycle brings ids the tables have not seen. An
  // ASSERT in here leaves the lambda, not the test.
  const auto cycle = [&] {
    const auto entity = TrackedMob(R"({"mob_collision_type": "humanoid"})", Point3(1, 0, 1));
    ASSERT_EQ(TrackerCount(entity), 1);
    entity->RemoveComponent("mob");
    ASSERT_EQ(TrackerCount(entity), 0);
  };
  cycle();
  // Measured after one full cycle, so that whatever the tables allocate on first use is already
  // counted. The 200 further cycles must then add nothing, as a single entry left behind per cycle
  // would add up.
  const uint64_t settled = grid_->GetTrackers().GetTableBytes();
  for (int i = 0; i < 200; ++i) cycle();
  EXPECT_EQ(grid_->GetTrackers().GetTableBytes(), settled);
}

// The entity has two trackers, a mob's and a solid shape's; the sleeper has none, just a trace on
// its type; the other one must come through untouched. Removal has to cover traces as well as
// trackers, or a later type change would bring the entity back.
TEST_F(BookkeepingTest, RemovingAnEntityDropsItsTrackersAndItsTypeTraces) {
  const auto entity = TrackedMob(R"({"mob_collision_type": "humanoid"})", Point3(1, 0, 1));
  Shape(COLLISION, Box(5, 0, 5, 6, 1, 6), entity);
  const auto other = TrackedMob(R"({"mob_collision_type": "tiny"})", Point3(8, 0, 8));
  const auto sleeper = TrackedMob(R"({"mob_collision_type": "none"})", Point3(9, 0, 9));
  EXPECT_EQ(TrackerCount(entity), 2);

  grid_->GetTrackers().RemoveEntity(entity->GetObjectId());
  // With type none there is no tracker to find for this id, yet the call must still drop the type
  // trace; the sleeper's later change to tiny checks that.
  grid_->GetTrackers().RemoveEntity(sleeper->GetObjectId());
  EXPECT_EQ(TrackerCount(entity), 0);
  EXPECT_FALSE(grid_->GetQueries().IsOccupied(Point3i(1, 0, 1)));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(5, 0, 5)));
  EXPECT_EQ(TrackerCount(other), 1);
  // Out of the world for good: a later type change registers nothing.
  entity->GetComponent<om::Mob>()->SetMobCollisionType(om::Mob::TINY);
  sleeper->GetComponent<om::Mob>()->SetMobCollisionType(om::Mob::TINY);
  EXPECT_EQ(TrackerCount(entity), 0);
  EXPECT_EQ(TrackerCount(sleeper), 0);
  // Unknown ids do nothing.
  grid_->GetTrackers().RemoveEntity(99999);
  // Neither the entity nor the component is known here; the pair must be ignored without
  // disturbing the trackers that remain.
  grid_->GetTrackers().UnregisterTracker(99999, 1);
  EXPECT_EQ(TrackerCount(other), 1);
}

// Builds parent over child and sibling, child over grandchild, and grandchild back over parent.
// The walk has to go depth first, report children ahead of their parents and stop at an entity it
// has already met.
TEST_F(BookkeepingTest, RemovingATreeRemovesEachChildBeforeItsParent) {
  const auto parent = TrackedMob(R"({"mob_collision_type": "tiny"})", Point3(1, 0, 1));
  const auto child = TrackedMob(R"({"mob_collision_type": "tiny"})", Point3(2, 0, 2));
  const auto grandchild = TrackedMob(R"({"mob_collision_type": "tiny"})", Point3(3, 0, 3));
  const auto sibling = TrackedMob(R"({"mob_collision_type": "none"})", Point3(4, 0, 4));
  parent->AddComponent<om::EntityContainer>()->AddChild(child);
  parent->GetComponent<om::EntityContainer>()->AddChild(sibling);
  child->AddComponent<om::EntityContainer>()->AddChild(grandchild);
  // A ring through bad data ends the walk rather than looping.
  grandchild->AddComponent<om::EntityContainer>()->AddChild(parent);
  const auto bystander = TrackedMob(R"({"mob_collision_type": "tiny"})", Point3(5, 0, 5));

  std::vector<int32_t> removed;
  // All the mobs stand at x and z from 1 to 5, inside the one tile that holds the origin, so
  // listening to that tile is enough to see each removal in order.
  core::Guard guard = grid_->GetTiles()
                          .GetGridTile(Point3i(0, 0, 0))
                          .OnTileChanged([&](const NavGridTile::ChangeNotification& n) {
                            if (n.kind == NavGridTile::TRACKER_REMOVED)
                              removed.push_back(n.entityId);
                          });
  grid_->GetTrackers().RemoveEntityTree(parent);
  // Each id appears once in spite of the ring. The sibling is missing because it had no tracker
  // whose removal could be told.
  EXPECT_EQ(removed, (std::vector<int32_t>{grandchild->GetObjectId(), child->GetObjectId(),
                                           parent->GetObjectId()}));
  EXPECT_EQ(TrackerCount(bystander), 1);
  // The sibling had no tracker, but its type trace went too.
  sibling->GetComponent<om::Mob>()->SetMobCollisionType(om::Mob::TINY);
  EXPECT_EQ(TrackerCount(sibling), 0);
  guard.Clear();
}

// Unregistering expects the grid to hold the last reference to a tracker. Another owner would keep
// it alive after the grid has let it go, so the check on the use count must fail and say so.
TEST_F(BookkeepingTest, ATrackerStillOwnedElsewhereFailsItsUnregistering) {
  const auto entity = TrackedMob(R"({"mob_collision_type": "tiny"})");
  std::shared_ptr<CollisionTracker> extra;
  grid_->GetTrackers().ForEachTrackerOfEntity(entity->GetObjectId(),
                                              [&](CollisionTracker& tracker) {
                                                // Takes a second strong reference to the registered
                                                // tracker. Returning true then ends the visit, as
                                                // one tracker is all the test needs.
                                                extra = tracker.shared_from_this();
                                                return true;
                                              });
  veldrin::testing::FailedChecks checks;
  grid_->GetTrackers().UnregisterTracker(entity->GetObjectId(),
                                         entity->GetComponent<om::Mob>()->GetObjectId());
  // An ASSERT, because the next line reads the first text and must not run on an empty list.
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_NE(checks.texts[0].find("keepAlive.use_count() == 1"), std::string::npos);
  // Let go while the grid still stands, since the tracker was made for it.
  extra.reset();
}

// The two trackers lie far apart, the mob at the origin and the shape at x = 40. A cube around
// either one finds the entity, but a cube at x = 20, between them, does not: each tracker is
// tested by itself, not one box around them all.
TEST_F(BookkeepingTest, AnEntityInCubeNeedsOneOfItsTrackers) {
  const auto entity = TrackedMob(R"({"mob_collision_type": "tiny"})", Point3(0, 0, 0));
  Shape(NON_COLLISION, Box(40, 0, 0, 41, 1, 1), entity);
  std::vector<TrackerType> order;
  grid_->GetTrackers().ForEachTrackerOfEntity(entity->GetObjectId(),
                                              [&](CollisionTracker& tracker) {
                                                order.push_back(tracker.GetType());
                                                return false;
                                              });
  // The mob is the older component, so its id is lower.
  EXPECT_EQ(order, (std::vector<TrackerType>{MOB, NON_COLLISION}));
  EXPECT_TRUE(grid_->IsEntityInCube(entity, RealBox(0, 0, 0, 1, 1, 1)));
  EXPECT_TRUE(grid_->IsEntityInCube(entity, RealBox(40, 0, 0, 41, 1, 1)));
  EXPECT_FALSE(grid_->IsEntityInCube(entity, RealBox(20, 0, 0, 21, 1, 1)));
  // A null entity is in no cube, even where a mob stands.
  EXPECT_FALSE(grid_->IsEntityInCube(nullptr, RealBox(0, 0, 0, 1, 1, 1)));
}

// The query takes the mover's own shape to the given point and looks for trackers of others there.
// The mover is left out of the result, so standing where it already is does not count as occupied.
TEST_F(BookkeepingTest, OccupiedMeansAnotherEntitysTrackerOfAnyKind) {
  const auto mover = TrackedMob(R"({"mob_collision_type": "humanoid"})", Point3(2, 0, 2));
  EXPECT_FALSE(grid_->GetQueries().IsOccupied(mover, Point3i(2, 0, 2)));  // only itself
  const auto guard = Plain();
  Loose(MOVEMENT_GUARD, Box(2, 2, 2, 3, 3, 3), guard);
  EXPECT_TRUE(grid_->GetQueries().IsOccupied(mover, Point3i(2, 0, 2)));  // its head meets the guard
  // The guard fills y from 2 to 3. Tested from y = 0 the humanoid reaches into it, but from y = 3
  // it starts at the guard's top and misses it.
  EXPECT_FALSE(grid_->GetQueries().IsOccupied(mover, Point3i(2, 3, 2)));
  // Without a mover the answer is false, even in the guard's own cell.
  EXPECT_FALSE(grid_->GetQueries().IsOccupied(nullptr, Point3i(2, 2, 2)));
}

// One row of the blocking table: a mover, another entity with one loose shape in the mover's way,
// and whether the query must pass that entity.
struct BlockingCase {
  const char* name;
  const char* mover;
  // The other entity: its mob (none when empty) and the kind of its shape.
  const char* otherMob;
  TrackerType shape;
  // Gives the shape to the root entity instead of a new one. This matters for a titan, which
  // passes a solid shape of a small entity but not one of the root.
  bool rootShape;
  bool blocks;
};

// Solid shapes and terrain block; ladders, guards and mobs do not. A titan is the exception: a
// solid shape whose owner has a tiny mob lets it through, while the same shape with a humanoid
// owner stops it. The last row shows that a humanoid is stopped by what the titan passes.
const BlockingCase kBlockingCases[] = {
    {"solid shape blocks", R"({"mob_collision_type": "humanoid"})", "", COLLISION, false, true},
    {"terrain blocks", R"({"mob_collision_type": "humanoid"})", "", TERRAIN, false, true},
    {"a ladder does not", R"({"mob_collision_type": "humanoid"})", "", LADDER, false, false},
    {"a guard does not", R"({"mob_collision_type": "humanoid"})", "", MOVEMENT_GUARD, false, false},
    {"another mob does not", R"({"mob_collision_type": "humanoid"})",
     R"({"mob_collision_type": "tiny"})", MOB, false, false},
    {"a titan passes a small solid entity", R"({"mob_collision_type": "titan"})",
     R"({"mob_collision_type": "tiny"})", COLLISION, false, false},
    {"a titan meets a tall solid entity", R"({"mob_collision_type": "titan"})",
     R"({"mob_collision_type": "humanoid"})", COLLISION, false, true},
    {"a titan meets terrain", R"({"mob_collision_type": "titan"})", "", TERRAIN, false, true},
    {"a titan meets the root's solid shape", R"({"mob_collision_type": "titan"})", "", COLLISION,
     true, true},
    {"others meet a small solid entity", R"({"mob_collision_type": "humanoid"})",
     R"({"mob_collision_type": "tiny"})", COLLISION, false, true},
};

TEST_F(BookkeepingTest, BlockingEntitiesFollowTheKindOfTheirTracker) {
  for (const BlockingCase& c : kBlockingCases) {
    SCOPED_TRACE(c.name);
    // The mover's own tracker is far from the origin where the query is made. The query goes by
    // the point it is given, not by where the mover stands.
    const auto mover = TrackedMob(c.mover, Point3(100, 0, 100));
    std::shared_ptr<om::Entity> other = c.rootShape ? root_entity_ : Plain();
    // MakeMob does not hand the mob over to the grid, so this mob has no tracker and serves just
    // to describe the owner's size. Whatever blocks must be the loose shape added below.
    if (*c.otherMob) other = MakeMob(c.otherMob, Point3(-50, 0, -50));
    if (c.rootShape) {
      ASSERT_TRUE(om::IsRootEntity(other));
    }
    // The box fills y from 1 to 2 while the query is made at y = 0, so it is met through the
    // mover's height and not at the cell it stands on.
    Loose(c.shape, Box(0, 1, 0, 1, 2, 1), other);
    const std::vector<int32_t> blocking = Ids([&](const NavGridTiles::EntityCallback& cb) {
      return grid_->GetQueries().ForEachBlockingEntity(mover, Point3i(0, 0, 0), cb);
    });
    EXPECT_EQ(blocking,
              c.blocks ? std::vector<int32_t>{other->GetObjectId()} : std::vector<int32_t>{});
    // Its own trackers never block it, wherever it is tested.
    EXPECT_TRUE(Ids([&](const NavGridTiles::EntityCallback& cb) {
                  return grid_->GetQueries().ForEachBlockingEntity(mover, Point3i(100, 0, 100), cb);
                }).empty());
    // The next case puts a new mover in the same place and a new shape at the origin, so both of
    // this round's must be gone first or they would show up in its result.
    grid_->GetTrackers().RemoveEntity(mover->GetObjectId());
    shapes_.clear();
  }
  EXPECT_FALSE(grid_->GetQueries().ForEachBlockingEntity(
      nullptr, Point3i(0, 1, 0), [](const std::shared_ptr<om::Entity>&) { return true; }));
}

TEST_F(BookkeepingTest, PhysicsEntitiesComeFromTheirDefinitionAndAreInTheCube) {
  WriteModFile("heavy.json", R"({"entity_data": {"navgrid": {"has_physics": true}}})");
  WriteModFile("light.json", R"({"entity_data": {"navgrid": {"has_physics": false}}})");
  // Comes after the files are written and before any entity names them, so the definitions are
  // looked up with the new files in place.
  res::ResourceManager::GetInstance().Reset();
  grid_->SetEntityDataEnabled(true);
  const auto heavy = MakeMob(R"({"mob_collision_type": "humanoid"})", Point3(2, 0, 2));
  // The uri is set before the hand-over, because the tracker's first add is when the definition is
  // asked for has_physics. This is why the mob comes from MakeMob and not already tracked.
  heavy->SetUri("physics_test/heavy.json");
  grid_->GetTrackers().TrackComponent(heavy->GetComponent<om::Mob>());
  const auto light = MakeMob(R"({"mob_collision_type": "humanoid"})", Point3(3, 0, 3));
  light->SetUri("physics_test/light.json");
  grid_->GetTrackers().TrackComponent(light->GetComponent<om::Mob>());
  // Spanning two tiles, it is still passed once.
  const auto wide = Plain();
  wide->SetUri("physics_test/heavy.json");
  // Tiles are 16 wide, so x from 10 to 20 crosses the edge at 16 and the entity is listed in both
  // tiles.
  Shape(NON_COLLISION, Box(10, 0, 0, 20, 1, 1), wide);

  const auto all = [&](const Cube3& cube) {
    return Ids([&](const NavGridTiles::EntityCallback& cb) {
      return grid_->GetTiles().GetPhysicsEntitiesInCube(cube, cb);
    });
  };
  // The cube covers both tiles. The light mob is tracked as well but its definition says no
  // physics, so it is missing, and the wide one appears once although two tiles list it.
  EXPECT_EQ(all(RealBox(0, 0, 0, 32, 4, 16)),
            (std::vector<int32_t>{heavy->GetObjectId(), wide->GetObjectId()}));
  // In the tile, but not in the cube.
  EXPECT_EQ(all(RealBox(0, 0, 0, 2, 4, 2)), std::vector<int32_t>{});
  // At y from 2 to 3 the cube meets the upper part of the humanoid based at y = 0, so the
  // tracker's whole shape counts and not just its position.
  EXPECT_EQ(all(RealBox(2, 2, 2, 3, 3, 3)), std::vector<int32_t>{heavy->GetObjectId()});
}

// A tracker's re-add asks again for every set its entity is not in, and
// hears what the entity's present definition says: after each move within
// the tile, the sets hold what the current uri's definition says, and each
// entry is told once.
TEST_F(BookkeepingTest, EveryReAddAsksWhatTheEntitysCurrentDefinitionSays) {
  WriteModFile("plain.json", R"({"entity_data": {"navgrid": {"is_searchable": false}}})");
  WriteModFile("seen.json", R"({"entity_data": {"navgrid": {"visible_to_sensors": true}}})");
  WriteModFile("heavy.json",
               R"({"entity_data": {"navgrid": {"has_physics": true, "is_searchable": false}}})");
  res::ResourceManager::GetInstance().Reset();
  grid_->SetEntityDataEnabled(true);
  const auto mover = MakeMob(R"({"mob_collision_type": "humanoid"})", Point3(2, 0, 2));
  mover->SetUri("physics_test/plain.json");
  // Another entity of the same definitions, asked in between.
  const auto other = MakeMob(R"({"mob_collision_type": "tiny"})", Point3(8, 0, 8));
  other->SetUri("physics_test/heavy.json");
  grid_->GetTrackers().TrackComponent(mover->GetComponent<om::Mob>());
  grid_->GetTrackers().TrackComponent(other->GetComponent<om::Mob>());
  NavGridTile& tile = grid_->GetTiles().GetGridTile(Point3i(0, 0, 0));
  std::vector<int32_t> told;
  core::Guard guard = tile.OnTileChanged([&](const NavGridTile::ChangeNotification& n) {
    // Relies on the order of the notification kinds: those for entering a set start at
    // SENSOR_VISIBLE_ADDED, and the plain tracker kinds come before it. The other mob's entries in
    // the same tile are filtered out by id.
    if (n.entityId == mover->GetObjectId() && n.kind >= NavGridTile::SENSOR_VISIBLE_ADDED)
      told.push_back(n.kind);
  });
  const auto holds = [&](const NavGridTile::EntityMap& set) {
    return set.count(mover->GetObjectId()) == 1;
  };
  // What must hold after the move that follows the change of uri: membership in the three sets,
  // and the notifications told during this step alone.
  struct Step {
    const char* uri;
    bool seen, physics, searchable;
    std::vector<int32_t> told;
  };
  // Membership builds up, since a re-add asks just about the sets the entity is not in yet. Heavy
  // puts the mover into the physics set; going back to plain asks nothing about that set, so it
  // stays and nothing is told. Seen then adds the sensor set, and the searchable set too, as that
  // definition does not turn is_searchable off.
  const Step steps[] = {
      {"physics_test/plain.json", false, false, false, {}},
      {"physics_test/heavy.json", false, true, false, {NavGridTile::PHYSICS_ADDED}},
      {"physics_test/plain.json", false, true, false, {}},
      {"physics_test/seen.json",
       true,
       true,
       true,
       {NavGridTile::SENSOR_VISIBLE_ADDED, NavGridTile::SEARCHABLE_ADDED}},
  };
  const auto mob = mover->GetComponent<om::Mob>();
  double x = 2;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.uri);
    told.clear();
    mover->SetUri(step.uri);
    // The other mob, whose uri is heavy, is re-added between the mover's change of uri and the
    // mover's own re-add, so an answer kept from one entity would show up in the other. It is sent
    // to x = 8, 9, 10 and 11 while the mover goes to 3, 4, 5 and 6, all within the one tile.
    other->GetComponent<om::Mob>()->MoveTo(Point3(x + 6, 0, 8));
    mob->MoveTo(Point3(++x, 0, 2));
    EXPECT_EQ(holds(tile.GetVisibleToSensorsEntities()), step.seen);
    EXPECT_EQ(holds(tile.GetPhysicsEntities()), step.physics);
    EXPECT_EQ(holds(tile.GetSearchableEntities()), step.searchable);
    EXPECT_EQ(told, step.told);
  }
  guard.Clear();
}

// An entity in all three sets of the tiles it crosses: a mob, and a solid
// region shape that at (12, 0, 12) crosses the four tiles of x and z 0 and 1.
class ListedEntityTest : public BookkeepingTest {
 protected:
  void SetUp() override {
    BookkeepingTest::SetUp();
    WriteModFile("listed.json", R"({"entity_data": {"navgrid": {"visible_to_sensors": true,
                                    "has_physics": true, "is_searchable": true}}})");
    res::ResourceManager::GetInstance().Reset();
    grid_->SetEntityDataEnabled(true);
  }
  std::shared_ptr<om::Entity> Listed(const Point3& position) {
    const auto entity = MakeMob(R"({"mob_collision_type": "humanoid"})", position);
    // Set before either component is handed over, so both trackers find the definition on their
    // first add.
    entity->SetUri("physics_test/listed.json");
    grid_->GetTrackers().TrackComponent(entity->GetComponent<om::Mob>());
    const auto shape = entity->AddComponent<om::RegionCollisionShape>();
    // The region is given relative to the entity: placed at (12, 0, 12) it spans 12 to 20 in x and
    // z, across the tile edges at 16.
    shape->SetRegion(NewBox(csg::Region3(RealBox(0, 0, 0, 8, 1, 8))));
    grid_->GetTrackers().TrackComponent(shape);
    return entity;
  }
  // The tiles whose sets hold the id, each set counted.
  int Listings(int32_t id) {
    int listings = 0;
    grid_->GetTiles().ForEachExistingTile([&](const NavGridTile& tile) {
      listings += static_cast<int>(tile.GetVisibleToSensorsEntities().count(id) +
                                   tile.GetPhysicsEntities().count(id) +
                                   tile.GetSearchableEntities().count(id));
    });
    return listings;
  }
};

TEST_F(ListedEntityTest, AnEntityOutOfTheWorldIsInNoTileAndLivesOnlyThroughItsOwners) {
  auto entity = Listed(Point3(12, 0, 12));
  const int32_t id = entity->GetObjectId();
  // Four tiles crossed, times three sets, makes 12. An ASSERT, as a later count of 0 would prove
  // nothing if the entity had never been listed.
  ASSERT_EQ(Listings(id), 12);
  grid_->GetTrackers().RemoveEntity(id);
  EXPECT_EQ(Listings(id), 0);
  const std::weak_ptr<om::Entity> weak = entity;
  entity.reset();
  // The test held the last strong pointer, so an entity still alive here would mean that the grid
  // kept one after RemoveEntity.
  EXPECT_TRUE(weak.expired());
}

// The tiles do not own their entities; the grid and the entities may go in
// any order, also with the owners letting them go while the grid still
// tracks them, whose components then take them out of the tiles.
TEST_F(ListedEntityTest, TheGridAndItsEntitiesGoInAnyOrder) {
  enum Order { kGridFirst, kEntitiesLeaveTheWorldFirst, kLetGoWhileTracked };
  for (const Order order : {kGridFirst, kEntitiesLeaveTheWorldFirst, kLetGoWhileTracked}) {
    SCOPED_TRACE(order);
    // Each round ends with the grid gone, so from the second on a new one is set up the way the
    // fixture did it, with the root entity and entity data switched on.
    if (!grid_) {
      grid_ = std::make_unique<NavGrid>(0, 6);
      grid_->SetRootEntity(root_entity_);
      grid_->SetEntityDataEnabled(true);
    }
    // The first entity's shape crosses four tiles; the second's spans x 20 to 28 and z 3 to 11 and
    // stays inside one, so both kinds of listing are taken down.
    std::vector<std::shared_ptr<om::Entity>> held{Listed(Point3(12, 0, 12)),
                                                  Listed(Point3(20, 0, 3))};
    std::vector<std::weak_ptr<om::Entity>> weak(held.begin(), held.end());
    switch (order) {
      case kGridFirst:
        // The grid goes with both entities still tracked. The move and the removal that follow run
        // on a tracked mob and shape, and would reach into the destroyed grid if a trace were
        // left.
        grid_.reset();
        // The components' traces went with the grid.
        held[0]->GetComponent<om::Mob>()->MoveTo(Point3(1, 0, 1));
        held[0]->RemoveComponent("region_collision_shape");
        held.clear();
        break;
      case kEntitiesLeaveTheWorldFirst:
        // The entities leave the tables while held still owns them; clearing it must then destroy
        // them at once, with the grid still standing.
        for (const auto& entity : held) grid_->GetTrackers().RemoveEntity(entity->GetObjectId());
        held.clear();
        for (const auto& entity : weak) EXPECT_TRUE(entity.expired());
        grid_.reset();
        break;
      case kLetGoWhileTracked: {
        // The ids are read first, because after the clear there is no entity left to ask and the
        // tiles can be searched by id alone.
        const int32_t first = held[0]->GetObjectId(), second = held[1]->GetObjectId();
        // Nothing was removed from the grid beforehand. Dropping the last pointers destroys the
        // components, and their end has to unregister the trackers and empty the tiles' sets.
        held.clear();
        for (const auto& entity : weak) EXPECT_TRUE(entity.expired());
        EXPECT_EQ(Listings(first) + Listings(second), 0);
        grid_.reset();
        break;
      }
    }
    for (const auto& entity : weak) EXPECT_TRUE(entity.expired());
  }
}

// The grid is destroyed while it holds a mob's tracker and a registered shape. Afterwards the mob
// changes type, moves and is removed, the three events a tracker's traces would react to, and none
// may reach the grid.
TEST_F(BookkeepingTest, TearingDownTheGridReleasesLiveTrackers) {
  const auto entity = TrackedMob(R"({"mob_collision_type": "humanoid"})", Point3(1, 0, 1));
  Shape(COLLISION, Box(5, 0, 5, 6, 1, 6), entity);
  grid_.reset();
  // The component outlives the grid: its traces must be gone with it.
  entity->GetComponent<om::Mob>()->SetMobCollisionType(om::Mob::TINY);
  entity->GetComponent<om::Mob>()->MoveTo(Point3(4, 0, 4));
  entity->RemoveComponent("mob");
}

}  // namespace
}  // namespace veldrin::phys
