// The simulation's world services: the topology service on the job list,
// the water-tight region of the root terrain, and the spatial caches.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "csg/point.h"
#include "csg/region.h"
#include "lib/lua/lua_headers.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/topology.h"
#include "simulation/spatial_cache.h"
#include "simulation/tests/grid_world.h"
#include "simulation/tests/simulation_fixture.h"
#include "simulation/water_tight_region_builder.h"

namespace veldrin::simulation::testing {
namespace {

using csg::Point3i;

// Fixture for tests that change the world and then look at what its services made of it. Much of
// that work is done while the game passes, not in the call that causes it, so a test makes its
// change, passes until a condition holds, and only then checks the result. The client is handed to
// the passes so that the game does not stall waiting for it, and the trackers put plain boxes of
// terrain or solids into the navigation grid without building real entities for them.
class SimulationWorldTest : public SimulationTest {
 protected:
  // A running game with a client that acknowledges.
  void StartRunning(std::vector<std::string> settings = {}) {
    StartSimulation(std::move(settings));
    client_ = Connect();
    ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client_.get()));
  }
  // Puts a box of the given kind into the grid for as long as the fixture keeps its tracker. The
  // vector holds pointers, so the returned reference survives later calls that make the vector
  // grow, but not a clear of the trackers.
  BoxTracker& Fill(phys::TrackerType type, const csg::Cube3i& box) {
    trackers_.push_back(std::make_unique<BoxTracker>(
        *sim_->GetWorld().GetNavGrid(), type, sim_->GetStore()->AllocObject<om::Entity>(), box));
    trackers_.back()->MarkChanged();
    return *trackers_.back();
  }
  // A fresh game in place of this one, once the old root is gone and the
  // client has caught up.
  void LoadAFreshGame() {
    trackers_.clear();  // they belong to the grid the load replaces
    // Held weakly, since a strong pointer here would keep the old root alive and the wait below
    // could never end.
    const std::weak_ptr<om::Entity> oldRoot = sim_->GetRootEntity();
    const auto deferred = sim_->GetSession().RequestLoad("", false);
    ASSERT_TRUE(
        PassUntil([&] { return oldRoot.expired() && !sim_->GetClients().IsWaitingForClient(); },
                  client_.get()));
  }
  // A mob on a terrain tile of the root, both listed by the grid's tile.
  std::weak_ptr<om::Entity> AddMobOnTerrain() {
    // This strong pointer and the one to the mob are gone once the function returns, so callers
    // can expect both entities to expire.
    const std::shared_ptr<om::Entity> root = sim_->GetRootEntity();
    // The slab fills y from 0 to 1, so the mob placed at (2, 1, 2) stands right on top of it, and
    // both fall into the grid tile with index (0, 0, 0).
    root->GetComponent<om::Terrain>()->AddTile(
        csg::Region3(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(32, 1, 16))));
    const auto entity = sim_->GetStore()->AllocObject<om::Entity>();
    const auto component = entity->AddComponent<om::Mob>();
    component->SetMobCollisionType(om::Mob::HUMANOID);
    component->MoveTo(csg::Point3(2, 1, 2));
    root->AddComponent<om::EntityContainer>()->AddChild(entity);
    Pass(client_.get());
    const auto& searchable = sim_->GetWorld()
                                 .GetNavGrid()
                                 ->GetTiles()
                                 .GetGridTile(Point3i(0, 0, 0))
                                 .GetSearchableEntities();
    EXPECT_EQ(searchable.count(root->GetObjectId()), 1u);
    EXPECT_EQ(searchable.count(entity->GetObjectId()), 1u);
    return entity;
  }
  // Checks the three entity lists of each tile the grid walk hands over. The trace adds the tile's
  // index to a failure, which would otherwise not tell which tile still holds something.
  void ExpectNoTileHoldsAnEntity() {
    sim_->GetWorld().GetNavGrid()->GetTiles().ForEachExistingTile(
        [](const phys::NavGridTile& tile) {
          SCOPED_TRACE(::testing::Message() << tile.GetIndex());
          EXPECT_TRUE(tile.GetSearchableEntities().empty());
          EXPECT_TRUE(tile.GetVisibleToSensorsEntities().empty());
          EXPECT_TRUE(tile.GetPhysicsEntities().empty());
        });
  }
  void TearDown() override {
    // The trackers were built on the grid of the running simulation, so they have to go before the
    // base class takes the simulation down.
    trackers_.clear();
    client_.reset();
    SimulationTest::TearDown();
  }

  std::unique_ptr<LoopbackClient> client_;
  std::vector<std::unique_ptr<BoxTracker>> trackers_;
};

// A filter that accepts any entity, for tests where only the cache object matters and not its
// content.
bool Everything(const std::shared_ptr<om::Entity>&) { return true; }

TEST_F(SimulationWorldTest, TheTopologyServiceColoursTheGridOnTheJobList) {
  StartRunning();
  TopologyService* topology = sim_->GetTopologyService();
  ASSERT_NE(topology, nullptr);
  EXPECT_TRUE(topology->IsEnabled());
  int changes = 0;
  // The guard is declared after the counter it writes to, so it is destroyed first and no signal
  // can reach a dead variable.
  const core::Guard guard = sim_->GetWorld().OnTopologyChanged([&](const bool&) { ++changes; });

  // Two slabs with their tops at y = 1 and a gap from x = 16 to x = 32 between them, which makes
  // two islands that cannot be walked between.
  Fill(phys::TERRAIN, Box(0, 0, 0, 16, 1, 16));
  Fill(phys::TERRAIN, Box(32, 0, 0, 48, 1, 16));
  const Point3i left(2, 1, 2), right(40, 1, 2);
  // Uncoloured places answer true and start the colouring.
  EXPECT_TRUE(topology->AreConnected(left, right));
  // The query itself queued the work, so the tasks are there before any pass has run.
  EXPECT_FALSE(topology->GetColoringTasks().empty());
  ASSERT_TRUE(PassUntil([&] { return topology->GetColoringTasks().empty(); }, client_.get()));
  EXPECT_FALSE(topology->AreConnected(left, right));
  // Box ends are exclusive, so (15, 1, 15) is the far corner cell on top of the left slab.
  EXPECT_TRUE(topology->AreConnected(left, Point3i(15, 1, 15)));
  // Only a lower bound, as the test does not fix how many signals one colouring sends.
  EXPECT_GE(changes, 1);
}

TEST_F(SimulationWorldTest, RegionsReachTheTopologyOnlyWhereTheWorldIs) {
  StartRunning();
  TopologyService* topology = sim_->GetTopologyService();
  phys::NavGrid& grid = *sim_->GetWorld().GetNavGrid();
  Fill(phys::TERRAIN, Box(0, 0, 0, 16, 1, 16));
  Fill(phys::TERRAIN, Box(32, 0, 0, 48, 1, 16));
  const Point3i left(2, 1, 2);
  // The answer is ignored: the call is made only to start the colouring, so that the queries below
  // are answered from coloured ground.
  topology->AreConnected(left, Point3i(40, 1, 2));
  ASSERT_TRUE(PassUntil([&] { return topology->GetColoringTasks().empty(); }, client_.get()));
  // Counts the grid's tiles before and after a query. A lookup that created tiles for far-off
  // cells would show up as a higher count.
  const auto tileCount = [&] {
    size_t n = 0;
    grid.GetTiles().ForEachExistingTile([&](const phys::NavGridTile&) { ++n; });
    return n;
  };
  const auto region = [](std::vector<csg::Cube3i> boxes) {
    csg::Region3i r;
    // AddUnique expects boxes that do not overlap. The cases keep to this: the far box ends at x =
    // -4000, and the boxes paired with it start at x = 14 or x = 32.
    for (const csg::Cube3i& box : boxes) r.AddUnique(box);
    return r;
  };

  // Far from the world no cell answers, and none is looked up.
  const size_t tiles = tileCount();
  EXPECT_FALSE(topology->AreConnected(left, region({Box(4000, 0, 4000, 4064, 64, 4064)})));
  ASSERT_EQ(tileCount(), tiles);

  // Each coordinate fits an int, but an edge from -huge to huge is 2^31 long, which does not. Such
  // a region cannot be walked cell by cell in any reasonable time, so the query has to confine
  // itself to where the world is.
  const int huge = 1 << 30;
  const csg::Cube3i far = Box(-huge, -huge, -huge, -4000, huge, huge);
  struct Case {
    const char* what;
    std::vector<csg::Cube3i> boxes;
    bool connected;
  };
  // The cells one can stand on are at y = 1. The own island's box covers x and z from 14 to 16 and
  // so touches the left slab's corner, while the box above the world starts at y = 2 and misses
  // both islands although it spans them in x and z.
  for (const Case& c : std::vector<Case>{
           {"the other island", {far, Box(32, 1, 0, 48, 2, 16)}, false},
           {"the own island", {far, Box(14, 1, 14, 16, 2, 16)}, true},
           {"everything", {Box(-huge, -huge, -huge, huge, huge, huge)}, true},
           {"above the world", {Box(-huge, 2, -huge, huge, huge, huge)}, false},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(topology->AreConnected(left, region(c.boxes)), c.connected);
  }
}

TEST_F(SimulationWorldTest, TheTopologyServiceCanBeSwitchedOff) {
  StartSimulation({"simulation.use_topology_service=false"});
  // Switching the service off leaves the object in place, so callers get a disabled service and
  // not a null pointer.
  ASSERT_NE(sim_->GetTopologyService(), nullptr);
  EXPECT_FALSE(sim_->GetTopologyService()->IsEnabled());
}

TEST_F(SimulationWorldTest, TheWaterTightRegionFollowsSolidsInRunningSteps) {
  StartRunning();
  WaterTightRegionBuilder* builder = sim_->GetWorld().GetWaterTightRegionBuilder();
  ASSERT_NE(builder, nullptr);
  const auto terrain = sim_->GetRootEntity()->GetComponent<om::Terrain>();
  Fill(phys::COLLISION, Box(3, 3, 3, 5, 5, 5));
  // Marking the tracker changed only makes the tile dirty. The region itself stays as it was until
  // the next pass.
  EXPECT_FALSE(builder->GetDirtyTiles().empty());
  EXPECT_FALSE(terrain->GetWaterTightRegion()->FindTile(Point3i(0, 0, 0)));
  Pass(client_.get());
  EXPECT_TRUE(builder->GetDirtyTiles().empty());
  const auto tile = terrain->GetWaterTightRegion()->FindTile(Point3i(0, 0, 0));
  ASSERT_TRUE(tile);
  // The solid runs from 3 to 5 on each axis, so it has 2 * 2 * 2 = 8 cells. The delta below has
  // the same area, as nothing was in the region there before.
  EXPECT_EQ(tile->GetArea(), 8);
  EXPECT_EQ(csg::ToInt(terrain->GetWaterTightRegionDelta().Get()).GetArea(), 8);
}

TEST_F(SimulationWorldTest, APausedGameLeavesTheWaterTightRegion) {
  StartRunning({"simulation.game_speed=0"});
  Fill(phys::COLLISION, Box(3, 3, 3, 5, 5, 5));
  // One pass is enough for a running game to clear the dirty tiles. Here two go by and the tiles
  // stay dirty, waiting for the game to run.
  Pass(client_.get());
  Pass(client_.get());
  EXPECT_FALSE(sim_->GetWorld().GetWaterTightRegionBuilder()->GetDirtyTiles().empty());
}

TEST_F(SimulationWorldTest, SpatialCachesByKey) {
  StartSimulation();
  const auto first = sim_->CreateSpatialCache("stockpile filter", "stockpiles", Everything);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetName(), "stockpiles");
  EXPECT_EQ(first->GetDescription(), "stockpile filter");
  EXPECT_EQ(sim_->GetSpatialCache("stockpiles"), first);
  EXPECT_TRUE(first->GetFiller());
  const auto other = sim_->CreateSpatialCache("bed filter", "beds", Everything);
  // Kept to show below that replacing one cache leaves the filler of another alone.
  const auto filler = other->GetFiller();

  // The same key: a new cache, and the old one lets go of its filler.
  const auto second = sim_->CreateSpatialCache("stockpile filter", "stockpiles", Everything);
  // The test still holds the first cache, so the second cannot have been given its address and the
  // comparison is sound.
  EXPECT_NE(second, first);
  EXPECT_EQ(sim_->GetSpatialCache("stockpiles"), second);
  EXPECT_FALSE(first->GetFiller());
  EXPECT_EQ(other->GetFiller(), filler);
  EXPECT_EQ(sim_->GetWorld().GetSpatialCaches().size(), 2u);
  // Every cache covers x and z from -1024 to 1024.
  const auto& bounds = second->GetQuadTree()->GetRoot()->GetBounds();
  EXPECT_EQ(bounds.min, csg::Point2i(-1024, -1024));
  EXPECT_EQ(bounds.max, csg::Point2i(1024, 1024));
}

TEST_F(SimulationWorldTest, ACacheIsFilledOnTheJobListFromTheWorldAndKeptCurrent) {
  StartRunning();
  // Puts an entity with the given uri into the world under the root, creating the root's container
  // on first use. The mob is moved before the entity is added, so it enters the world at its final
  // place.
  const auto place = [&](const csg::Point3& at, const std::string& uri) {
    const auto entity = sim_->GetStore()->AllocObject<om::Entity>();
    entity->SetUri(uri);
    entity->AddComponent<om::Mob>()->MoveTo(at);
    auto container = sim_->GetRootEntity()->GetComponent<om::EntityContainer>();
    if (!container) container = sim_->GetRootEntity()->AddComponent<om::EntityContainer>();
    container->AddChild(entity);
    return entity;
  };
  const auto log = place(csg::Point3(5, 1, 5), "log");
  const auto rock = place(csg::Point3(8, 1, 8), "rock");
  // Both entities are in the world before the cache exists, so it has to find the log by going
  // through the world and not by hearing of its arrival.
  const auto cache = sim_->CreateSpatialCache(
      "logs", "logs", [](const auto& entity) { return entity->GetUri() == "log"; });
  EXPECT_FALSE(cache->IsReady());
  ASSERT_TRUE(PassUntil([&] { return cache->IsReady(); }, client_.get()));
  EXPECT_TRUE(cache->ContainsEntity(log->GetObjectId()));
  EXPECT_FALSE(cache->ContainsEntity(rock->GetObjectId()));

  const auto late = place(csg::Point3(-40, 1, 3), "log");
  ASSERT_TRUE(PassUntil([&] { return cache->ContainsEntity(late->GetObjectId()); }, client_.get()));
  // The test keeps its own pointer to the log, so the cache must drop it for leaving the root's
  // container and not because the entity was destroyed.
  sim_->GetRootEntity()->GetComponent<om::EntityContainer>()->RemoveChild(log->GetObjectId());
  ASSERT_TRUE(PassUntil([&] { return !cache->ContainsEntity(log->GetObjectId()); }, client_.get()));
}

TEST_F(SimulationWorldTest, ReconsideringEntitiesReachesEveryCachesFiller) {
  StartRunning();
  const auto entity = sim_->GetStore()->AllocObject<om::Entity>();
  entity->AddComponent<om::Mob>()->MoveTo(csg::Point3(5, 1, 5));
  auto container = sim_->GetRootEntity()->GetComponent<om::EntityContainer>();
  if (!container) container = sim_->GetRootEntity()->AddComponent<om::EntityContainer>();
  container->AddChild(entity);
  const int32_t id = entity->GetObjectId();
  std::set<int32_t> wanted;
  // The filter reads the set by reference, so its answer can change without anything in the world
  // changing. The caches learn of that only when told to reconsider.
  const auto filter = [&wanted](const auto& candidate) {
    return wanted.count(candidate->GetObjectId()) > 0;
  };
  const auto first = sim_->CreateSpatialCache("first", "first", filter);
  const auto second = sim_->CreateSpatialCache("second", "second", filter);
  ASSERT_TRUE(PassUntil([&] { return first->IsReady() && second->IsReady(); }, client_.get()));
  EXPECT_FALSE(first->ContainsEntity(id));
  wanted.insert(id);
  // An empty list must be accepted and must not get in the way of the real request that follows.
  sim_->ReconsiderEntities({});
  sim_->ReconsiderEntities({id});
  ASSERT_TRUE(PassUntil([&] { return first->ContainsEntity(id) && second->ContainsEntity(id); },
                        client_.get()));
}

TEST_F(SimulationWorldTest, AnUnknownSpatialCacheKeyFailsItsAssertion) {
  StartSimulation();
  std::string seen;
  // The hook catches the assertion's text for as long as it is in scope, and the lookup then
  // returns an empty result.
  core::ScopedAssertionHook hook([&seen](const std::string& text) { seen = text; });
  EXPECT_FALSE(sim_->GetSpatialCache("never made"));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the message open.
  EXPECT_EQ(seen.rfind("Assertion Failed: scp != _spatialCaches.end()(", 0), 0u) << seen;
}

TEST_F(SimulationWorldTest, ARestartDropsCachesAndRebuildsTheServices) {
  StartRunning();
  // Held across the load, so that the cache can still be asked for its filler after the world has
  // dropped it.
  const auto cache = sim_->CreateSpatialCache("stockpile filter", "stockpiles", Everything);
  const std::weak_ptr<om::Entity> oldRoot = sim_->GetRootEntity();
  const auto deferred = sim_->GetSession().RequestLoad("", false);
  ASSERT_TRUE(
      PassUntil([&] { return oldRoot.expired() && !sim_->GetClients().IsWaitingForClient(); },
                client_.get()));
  EXPECT_EQ(sim_->GetWorld().GetSpatialCaches().size(), 0u);
  EXPECT_FALSE(cache->GetFiller());
  ASSERT_NE(sim_->GetTopologyService(), nullptr);
  EXPECT_TRUE(sim_->GetTopologyService()->IsEnabled());
  // The new builder is bound to the new terrain.
  Fill(phys::COLLISION, Box(3, 3, 3, 5, 5, 5));
  Pass(client_.get());
  EXPECT_TRUE(sim_->GetRootEntity()->GetComponent<om::Terrain>()->GetWaterTightRegion()->FindTile(
      Point3i(0, 0, 0)));
}

// The grid's tiles hold the entities they list: the root through its
// terrain tiles, a mob through its own tracker. Destroying everything lets
// go of both, with the grid still standing.
TEST_F(SimulationWorldTest, DestroyingAllEntitiesLeavesNoneHeldByATile) {
  StartRunning();
  std::weak_ptr<om::Entity> root = sim_->GetRootEntity();
  std::weak_ptr<om::Entity> mob = AddMobOnTerrain();

  sim_->GetWorld().DestroyAllEntities(sim_->GetScriptHost()->GetCallbackThread());
  ExpectNoTileHoldsAnEntity();
  EXPECT_TRUE(mob.expired());
  EXPECT_TRUE(root.expired());
  // Adds the log's view to the weak pointers: no entity was reported as still referenced.
  EXPECT_TRUE(LogTextsWith("Reference still exists").empty());
}

// With native exceptions not filtered, every end event of every entity
// raises (the engine mod's events are gone): each entity still ends, and
// the world's end raises nothing, as it runs from the game's teardown.
TEST_F(SimulationWorldTest, EntitiesWhoseEndEventsRaiseAllEndWithTheWorld) {
  StartRunning({"lua.filter_exceptions=false"});
  std::weak_ptr<om::Entity> root = sim_->GetRootEntity();
  std::weak_ptr<om::Entity> mob = AddMobOnTerrain();
  lua_State* L = sim_->GetScriptHost()->GetInterpreter();
  // Lua evaluates the right side first, so the real table is kept under another name before an
  // empty one takes its place. It is put back after the destruction, so that later scripts find it
  // again.
  ASSERT_EQ(luaL_dostring(L, "kept_veldrin, veldrin = veldrin, {}"), 0) << lua_tostring(L, -1);

  EXPECT_NO_THROW(sim_->GetWorld().DestroyAllEntities(sim_->GetScriptHost()->GetCallbackThread()));
  ASSERT_EQ(luaL_dostring(L, "veldrin = kept_veldrin"), 0) << lua_tostring(L, -1);
  ExpectNoTileHoldsAnEntity();
  EXPECT_TRUE(mob.expired());
  EXPECT_TRUE(root.expired());
  // Shows that the end events really did raise. Without this the test would also pass if no event
  // had been sent.
  EXPECT_FALSE(LogTextsWith("veldrin.events.trigger is not a function").empty());
}

// One entity's end whose events raise: each of its steps still raises its
// event (the engine mod's events table counts the reads of its trigger),
// and the raise reaches the caller once the entity has ended.
TEST_F(SimulationWorldTest, AnEntityWhoseEndEventsRaiseEndsBeforeTheRaiseGoesOn) {
  StartRunning({"lua.filter_exceptions=false"});
  std::weak_ptr<om::Entity> mob = AddMobOnTerrain();
  const dm::ObjectId id = mob.lock()->GetObjectId();
  lua_State* L = sim_->GetScriptHost()->GetInterpreter();
  // The events table stays empty, so each read of trigger goes through __index, which counts it
  // and returns nothing. The nil result is what then makes the event raise.
  ASSERT_EQ(luaL_dostring(L, R"(
kept_veldrin, reads = veldrin, 0
veldrin = { events = setmetatable({}, { __index = function() reads = reads + 1 end }) }
)"),
            0)
      << lua_tostring(L, -1);

  EXPECT_THROW(sim_->DestroyEntity(sim_->GetScriptHost()->GetCallbackThread(), id), std::exception);
  // The chunk restores the real table and leaves the count on top of the stack, where it is read
  // and then popped.
  ASSERT_EQ(luaL_dostring(L, "veldrin = kept_veldrin return reads"), 0) << lua_tostring(L, -1);
  // Stop, pre-destroy, destroy and post-destroy.
  EXPECT_EQ(lua_tointeger(L, -1), 4);
  lua_pop(L, 1);
  EXPECT_TRUE(mob.expired());
  EXPECT_FALSE(sim_->GetWorld().FindEntity(id));
}

TEST_F(SimulationWorldTest, TheQuickPathfinderSearchesInPlaceAndGoesWithTheGame) {
  StartRunning();
  Fill(phys::TERRAIN, Box(0, 0, 0, 16, 1, 16));
  auto quick = sim_->GetQuickPathfinder();
  ASSERT_TRUE(quick);
  EXPECT_EQ(sim_->GetQuickPathfinder(), quick);
  quick->Reset()->SetSource(csg::Point3(2, 1, 2));
  quick->AddDestination(csg::Region3(csg::Cube3(csg::Point3(10, 1, 2), csg::Point3(11, 2, 3))));
  // The target lies 8 cells from the source along x, well within the limit of 16, so the search
  // can finish in this one call.
  const PathPtr path = quick->Start()->SearchUntilTravelled(16);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->GetFinishPoint(), csg::Point3(10, 1, 2));
  quick->Stop();

  const std::weak_ptr<AStarPathFinder> old = quick;
  // Drops the test's own reference, so that the pointer expires only if the game has let go of the
  // path finder too.
  quick.reset();
  ASSERT_NO_FATAL_FAILURE(LoadAFreshGame());
  EXPECT_TRUE(old.expired());
  const auto fresh = sim_->GetQuickPathfinder();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->GetEntity().lock(), sim_->GetRootEntity());
}

// A caller that keeps the quick path finder across a load holds one of the
// old game: it finds nothing in the new one and goes without touching the
// old store.
TEST_F(SimulationWorldTest, AQuickPathfinderKeptAcrossALoadFindsNothingOfTheNewGame) {
  StartRunning();
  Fill(phys::TERRAIN, Box(0, 0, 0, 16, 1, 16));
  auto kept = sim_->GetQuickPathfinder();
  ASSERT_TRUE(kept);
  auto target = sim_->GetStore()->AllocObject<om::Entity>();
  target->AddComponent<om::Mob>()->MoveTo(csg::Point3(10, 1, 2));
  kept->Reset()->SetSource(csg::Point3(2, 1, 2));
  kept->AddDestination(target);
  kept->Start();
  // Without this the test itself would hold an entity of the old store across the load.
  target.reset();
  ASSERT_NO_FATAL_FAILURE(LoadAFreshGame());
  EXPECT_NE(sim_->GetQuickPathfinder(), kept);
  // The same slab, source and goal with which a current path finder does find a path, so a failure
  // here comes from the finder's age and not from missing ground.
  Fill(phys::TERRAIN, Box(0, 0, 0, 16, 1, 16));
  kept->Reset()->SetSource(csg::Point3(2, 1, 2));
  kept->AddDestination(csg::Region3(csg::Cube3(csg::Point3(10, 1, 2), csg::Point3(11, 2, 3))));
  EXPECT_FALSE(kept->Start()->SearchUntilTravelled(16));
  kept->Stop();
  kept.reset();
}

}  // namespace
}  // namespace veldrin::simulation::testing
