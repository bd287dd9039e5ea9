// A tile's tracker lists, entity sets and notifications.
#include "physics/nav_grid_tile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "core/tests/failed_checks.h"
#include "physics/tests/test_world.h"

namespace veldrin::phys {
namespace {

using testing::Box;
using testing::ShapeTracker;
using testing::TestWorld;

// A notification reduced to plain values, so it can be compared after the callback has returned.
// The tracker pointer is kept only as present or absent: in the expectations below, added and
// updated kinds carry a tracker and removed kinds carry none.
struct Seen {
  int32_t entityId;
  int32_t kind;
  bool withTracker;
  bool operator==(const Seen& o) const {
    return entityId == o.entityId && kind == o.kind && withTracker == o.withTracker;
  }
};
// Lets a failed EXPECT_EQ print the entries readably; `kind` appears as its number.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << s.entityId << ", " << s.kind << ", " << s.withTracker << "}";
}

class TileTest : public ::testing::Test {
 protected:
  // Entity data is switched before the first Tile() call and both callbacks are registered before
  // any tracker exists, so a test sees every notification of this tile from the start. The dirty
  // callback ignores the tile's index and counts every tile of the grid.
  explicit TileTest(bool entityData = true) {
    world_.grid.SetEntityDataEnabled(entityData);
    guard_ = Tile().OnTileChanged([this](const NavGridTile::ChangeNotification& n) {
      seen_.push_back({n.entityId, n.kind, n.tracker != nullptr});
    });
    dirtyGuard_ =
        world_.grid.GetTiles().OnTileDirty([this](const csg::Point3i&) { ++dirtyTiles_; });
  }
  // The callbacks capture `this` and write to seen_ and dirtyTiles_, which are declared last and
  // so destroyed first. Clearing the guards here ends the callbacks while those members still
  // exist.
  ~TileTest() override {
    guard_.Clear();
    dirtyGuard_.Clear();
  }

  NavGridTile& Tile() { return world_.grid.GetTiles().GetGridTile(csg::Point3i(0, 0, 0)); }
  // A tracker made outside the tile, handed to it by hand.
  ShapeTracker& Make(TrackerType type, std::shared_ptr<om::Entity> entity = nullptr) {
    // The box lies outside tile (0, 0, 0): with 16 voxels a side, 40 falls into tile 2 on each
    // axis. The world's own registration therefore stays out of seen_, and Tile() lists the
    // tracker only once a test hands it over.
    return world_.Add(type, Box(40, 40, 40, 41, 41, 41), std::move(entity));
  }

  TestWorld world_;
  core::Guard guard_;
  core::Guard dirtyGuard_;
  std::vector<Seen> seen_;
  int dirtyTiles_ = 0;
};

TEST_F(TileTest, AddingTwiceListsOnceAndReportsAnUpdate) {
  ShapeTracker& tracker = Make(COLLISION);
  const int32_t id = tracker.GetEntityId();
  // Making the tracker can dirty the tile its box lies in, which the counter would include, so
  // counting starts here.
  dirtyTiles_ = 0;
  Tile().AddCollisionTracker(tracker);
  Tile().AddCollisionTracker(tracker);
  // Without resources, only "is_searchable" holds by its default.
  EXPECT_EQ(seen_, (std::vector<Seen>{{id, NavGridTile::TRACKER_ADDED, true},
                                      {id, NavGridTile::SEARCHABLE_ADDED, true},
                                      {id, NavGridTile::TRACKER_UPDATED, true}}));
  // The repeated add is only an update of the list, yet it marks the tile dirty again.
  EXPECT_EQ(dirtyTiles_, 2);
  int visits = 0;
  Tile().ForEachTracker([&](CollisionTracker&, const std::shared_ptr<om::Entity>&) {
    ++visits;
    // False lets the visit go on; true would end it.
    return false;
  });
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(Tile().GetSearchableEntities().size(), 1u);
  EXPECT_TRUE(Tile().GetVisibleToSensorsEntities().empty());
}

TEST_F(TileTest, AnEntityLeavesTheSetsWithItsLastTracker) {
  ShapeTracker& first = Make(COLLISION);
  const auto entity = first.GetEntity();
  ShapeTracker& second = Make(MOB, entity);
  const int32_t id = entity->GetObjectId();
  Tile().AddCollisionTracker(first);
  Tile().AddCollisionTracker(second);
  seen_.clear();

  Tile().RemoveCollisionTracker(first);
  // The second tracker still stands for the entity, so only the tracker's own removal is reported
  // and the set keeps the id.
  EXPECT_EQ(seen_, (std::vector<Seen>{{id, NavGridTile::TRACKER_REMOVED, false}}));
  EXPECT_EQ(Tile().GetSearchableEntities().count(id), 1u);

  seen_.clear();
  Tile().RemoveCollisionTracker(second);
  // On the way out the set's notification comes before the tracker's, the reverse of the order on
  // adding.
  EXPECT_EQ(seen_, (std::vector<Seen>{{id, NavGridTile::SEARCHABLE_REMOVED, false},
                                      {id, NavGridTile::TRACKER_REMOVED, false}}));
  EXPECT_TRUE(Tile().GetSearchableEntities().empty());

  // A tracker the tile does not list changes nothing.
  seen_.clear();
  Tile().RemoveCollisionTracker(second);
  EXPECT_TRUE(seen_.empty());
}

// Random adds and removes of several trackers of several entities, against
// a plain model: an entity's trackers in the order they came, entities by
// ascending id.
TEST_F(TileTest, ListsFollowEveryAddAndRemoveInEntityThenArrivalOrder) {
  std::vector<std::shared_ptr<om::Entity>> entities;
  for (int i = 0; i < 5; ++i) entities.push_back(world_.NewEntity());
  std::vector<ShapeTracker*> trackers;
  // The fixed seed repeats the same sequence on every run. Twelve trackers over five entities put
  // at least three on one of them, so order within an entity is exercised.
  std::mt19937 random(7);
  for (int i = 0; i < 12; ++i) trackers.push_back(&Make(MOB, entities[random() % 5]));
  std::map<int32_t, std::vector<CollisionTracker*>> model;
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    ShapeTracker& tracker = *trackers[random() % trackers.size()];
    const int32_t id = tracker.GetEntityId();
    // Looking up the id creates an empty list if there is none, and emptied lists stay in the
    // model. The map's key order gives the ascending entity ids.
    std::vector<CollisionTracker*>& listed = model[id];
    const auto at = std::find(listed.begin(), listed.end(), &tracker);
    std::vector<Seen> expected;
    seen_.clear();
    if (random() % 2 == 0) {
      Tile().AddCollisionTracker(tracker);
      // `at` was found before the tile call and must be tested before push_back, which may
      // invalidate it. A tracker already listed keeps its place.
      if (at != listed.end()) {
        expected.push_back({id, NavGridTile::TRACKER_UPDATED, true});
      } else {
        expected.push_back({id, NavGridTile::TRACKER_ADDED, true});
        if (listed.empty()) expected.push_back({id, NavGridTile::SEARCHABLE_ADDED, true});
        listed.push_back(&tracker);
      }
    } else {
      Tile().RemoveCollisionTracker(tracker);
      // For an unlisted tracker `expected` stays empty: the tile must report nothing.
      if (at != listed.end()) {
        listed.erase(at);
        if (listed.empty()) expected.push_back({id, NavGridTile::SEARCHABLE_REMOVED, false});
        expected.push_back({id, NavGridTile::TRACKER_REMOVED, false});
      }
    }
    ASSERT_EQ(seen_, expected);
    std::vector<CollisionTracker*> order;
    size_t entitiesListed = 0;
    for (const auto& [entityId, list] : model) {
      order.insert(order.end(), list.begin(), list.end());
      // Adds 1 for an entity with trackers left and 0 for an emptied list.
      entitiesListed += !list.empty();
    }
    std::vector<CollisionTracker*> visited;
    Tile().ForEachTracker([&](CollisionTracker& t, const std::shared_ptr<om::Entity>&) {
      visited.push_back(&t);
      return false;
    });
    ASSERT_EQ(visited, order);
    ASSERT_EQ(Tile().GetSearchableEntities().size(), entitiesListed);
  }
}

TEST_F(TileTest, OnlyBlockingAndSupportingTypesMarkTheTileDirty) {
  const TrackerType types[] = {COLLISION,      TERRAIN,           LADDER,       PLATFORM, MOB,
                               MOVEMENT_GUARD, MOVEMENT_MODIFIER, NON_COLLISION};
  for (TrackerType type : types) {
    SCOPED_TRACE(static_cast<int>(type));
    ShapeTracker& tracker = Make(type);
    dirtyTiles_ = 0;
    Tile().AddCollisionTracker(tracker);
    // The comparison relies on the enum's order: the types that dirty a tile have values up to
    // PLATFORM. A new type's position decides what is expected of it here.
    EXPECT_EQ(dirtyTiles_, type <= PLATFORM ? 1 : 0);
  }
}

// The sets hold their entities: one whose owners all let go lives on while
// the tile lists it, and goes with its last tracker there.
// The sets do not own their entity: it goes with its last owner while its
// trackers are still listed, which then visit nothing until they leave.
TEST_F(TileTest, ASetDoesNotKeepItsEntity) {
  const ShapeTracker& first = world_.Add(MOB, Box(1, 1, 1, 2, 2, 2));
  // Held weakly so that the test itself does not keep the entity alive.
  const std::weak_ptr<om::Entity> entity = first.GetEntity();
  const int32_t id = first.GetEntityId();
  const ShapeTracker& second = world_.Add(COLLISION, Box(3, 1, 1, 4, 2, 2), entity.lock());
  world_.Remove(first);
  int visits = 0;
  Tile().ForEachTracker([&](CollisionTracker&, const std::shared_ptr<om::Entity>& listed) {
    EXPECT_EQ(listed, entity.lock());
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 1);
  // Lets go of the last owner while `second` is still listed in the tile.
  world_.entities.clear();
  EXPECT_TRUE(entity.expired());
  visits = 0;
  Tile().ForEachTracker([&](CollisionTracker&, const std::shared_ptr<om::Entity>&) {
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 0);
  seen_.clear();
  world_.Remove(second);
  // The removal is still reported in full under the id, although the entity is gone.
  EXPECT_EQ(seen_, (std::vector<Seen>{{id, NavGridTile::SEARCHABLE_REMOVED, false},
                                      {id, NavGridTile::TRACKER_REMOVED, false}}));
}

TEST_F(TileTest, ChangingTheListsDuringAVisitIsRefused) {
  ShapeTracker& listed = Make(MOB);
  ShapeTracker& other = Make(MOB);
  Tile().AddCollisionTracker(listed);
  veldrin::testing::FailedChecks checks;
  Tile().ForEachTracker([&](CollisionTracker&, const std::shared_ptr<om::Entity>&) {
    Tile().AddCollisionTracker(other);
    Tile().RemoveCollisionTracker(listed);
    return false;
  });
  // One failed check for the add and one for the remove. The visit below shows that neither took
  // effect: `listed` is still there and `other` is not.
  ASSERT_EQ(checks.texts.size(), 2u);
  EXPECT_NE(checks.texts[0].find("_iteratingThroughTrackerCount == 0(physics/nav_grid_tile:"),
            std::string::npos);
  int visits = 0;
  Tile().ForEachTracker([&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>&) {
    EXPECT_EQ(&tracker, &listed);
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 1);
}

TEST_F(TileTest, CubeQueriesTakeTheTileBoundaryAsMaximum) {
  world_.Add(COLLISION, Box(15, 15, 15, 16, 16, 16));
  // The maximum is exclusive, so 16 is allowed and takes in voxel 15, where the solid box is. With
  // a maximum x of 15 the query ends at voxel 14 and misses it.
  EXPECT_TRUE(Tile().IsSolid(Box(0, 0, 0, 16, 16, 16)));
  EXPECT_FALSE(Tile().IsSolid(Box(0, 0, 0, 15, 16, 16)));
  veldrin::testing::FailedChecks checks;
  // A minimum must be a voxel of the tile, 0 to 15, so 16 fails the check and the answer is false.
  EXPECT_FALSE(Tile().IsSolid(Box(0, 16, 0, 1, 16, 1)));  // a minimum of 16
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_NE(checks.texts[0].find("csg::Cube3::one.Scaled(TILE_SIZE).Contains(cube.min)"),
            std::string::npos);
}

TEST_F(TileTest, DataIsMadeOnQueryAndFreshAfterEviction) {
  ShapeTracker& solid = world_.Add(COLLISION, Box(1, 1, 1, 2, 2, 2));
  EXPECT_FALSE(Tile().HasTileData());
  EXPECT_TRUE(Tile().IsSolid(csg::Point3i(1, 1, 1)));
  EXPECT_TRUE(Tile().HasTileData());
  EXPECT_EQ(Tile().GetExpireTime(), world_.grid.GetTileDataExpiryTime());
  // The next query must rebuild the data from the listed tracker, whose shape has changed by then:
  // voxel 1 is open and voxel 2 solid.
  Tile().DropTileData();
  solid.SetShape(csg::Region3i(Box(2, 1, 1, 3, 2, 2)));
  EXPECT_FALSE(Tile().IsSolid(csg::Point3i(1, 1, 1)));
  EXPECT_TRUE(Tile().IsSolid(csg::Point3i(2, 1, 1)));
}

class ClientTileTest : public TileTest {
 protected:
  // TEST_F needs a default constructor, so the flag is passed on here.
  ClientTileTest() : TileTest(false) {}
};

TEST_F(ClientTileTest, WithoutEntityDataNoSetIsKept) {
  ShapeTracker& tracker = Make(COLLISION);
  Tile().AddCollisionTracker(tracker);
  Tile().RemoveCollisionTracker(tracker);
  EXPECT_EQ(seen_,
            (std::vector<Seen>{{tracker.GetEntityId(), NavGridTile::TRACKER_ADDED, true},
                               {tracker.GetEntityId(), NavGridTile::TRACKER_REMOVED, false}}));
  EXPECT_TRUE(Tile().GetSearchableEntities().empty());
  // The grid's own question also answers no, although the entity would count as searchable by
  // default with entity data on.
  EXPECT_FALSE(world_.grid.IsSearchable(tracker.GetEntity()));
}

// Without the sets nothing holds an entity, so a visit may meet a gone one.
TEST_F(ClientTileTest, VisitsFollowEntityIdsAndSkipGoneEntities) {
  std::vector<ShapeTracker*> made;
  for (int i = 0; i < 4; ++i) made.push_back(&Make(MOB));
  // Handed over in reverse; visited by entity id.
  for (auto it = made.rbegin(); it != made.rend(); ++it) Tile().AddCollisionTracker(**it);
  // Drops the world's hold on the second entity made, so its tracker stays listed but is passed
  // over: made[1] is absent from the expected ids.
  world_.entities.erase(world_.entities.begin() + 1);

  std::vector<int32_t> visited;
  Tile().ForEachTracker([&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>& entity) {
    EXPECT_EQ(entity->GetObjectId(), tracker.GetEntityId());
    visited.push_back(tracker.GetEntityId());
    return false;
  });
  EXPECT_EQ(visited, (std::vector<int32_t>{made[0]->GetEntityId(), made[2]->GetEntityId(),
                                           made[3]->GetEntityId()}));
  EXPECT_TRUE(Tile().GetSearchableEntities().empty());

  // A stopping callback stops the visit.
  int calls = 0;
  // Three entities remain; true on the second call ends the visit before the third, and
  // ForEachTracker passes that true on.
  EXPECT_TRUE(Tile().ForEachTracker(
      [&](CollisionTracker&, const std::shared_ptr<om::Entity>&) { return ++calls == 2; }));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace veldrin::phys
