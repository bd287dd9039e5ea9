#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/slot.h"
#include "dm/object.h"
#include "simulation/jobs/spatial_cache_filler.h"

struct lua_State;

namespace veldrin::dm {
class Store;
class StoreTrace;
class Tracer;
class TracerBuffered;
}  // namespace veldrin::dm
namespace veldrin::om {
class Clock;
class DataStore;
class Entity;
class ModList;
}  // namespace veldrin::om
namespace veldrin::phys {
class NavGrid;
class OctTree;
}  // namespace veldrin::phys

namespace veldrin::simulation {

class FairTaskScheduler;
class FastTimeline;
class SpatialCache;
class TopologyService;
class WaterTightRegionBuilder;

// The authoritative world of one game: the store and its tracers, the
// physics world with its topology service and water-tight builder, the
// entities by id, the root entity with its clock and mod list, and the
// spatial caches. Each piece is made and released by the game session;
// between games they are null and the tables empty. Server thread only.
class GameWorld {
 public:
  using EntityMap = std::map<dm::ObjectId, std::shared_ptr<om::Entity>>;
  using SpatialCaches = std::map<std::string, std::shared_ptr<SpatialCache>>;

  // The topology service and the caches' fillers run on `jobList`; the
  // navigation grid samples its time categories on `timeline`.
  // `walkDistancePerTick` is the walk speed at game speed 1, and
  // `tickIntervalMs` the game time of a step at that speed.
  GameWorld(FairTaskScheduler& jobList, FastTimeline& timeline, float walkDistancePerTick,
            int32_t tickIntervalMs);
  ~GameWorld();
  GameWorld(const GameWorld&) = delete;
  GameWorld& operator=(const GameWorld&) = delete;

  // Store 1 "game" with the object model's types and the maps scripts
  // allocate; an old store goes first.
  void CreateStore();
  void DestroyStore();
  dm::Store* GetStore() const { return store_.get(); }
  std::shared_ptr<om::DataStore> CreateDatastore();

  // The store's tracers by category, and the whole-store trace that enters
  // every entity in the entity map (the ones already there too).
  void CreateTracers();
  void ReleaseTracers();
  // The buffered tracers, flushed at their points of the step.
  void FlushPathfinderTraces();
  void FlushLuaTraces();
  // The sensor traces, then the grid's sensors.
  void UpdateSensors();

  // The oct tree (with sensor tracking), the topology service and the
  // water-tight builder on its grid; old ones go first.
  void CreatePhysics();
  // In the opposite order.
  void DestroyPhysics();
  phys::OctTree* GetOctTree() const { return octtree_.get(); }
  phys::NavGrid* GetNavGrid() const;
  TopologyService* GetTopologyService() const { return topology_service_.get(); }
  WaterTightRegionBuilder* GetWaterTightRegionBuilder() const { return water_tight_builder_.get(); }
  // Wakes whoever waits on walkable connectivity (the item path finders).
  void NotifyTopologyChanged();
  core::Guard OnTopologyChanged(core::Slot<bool>::Callback callback) {
    return topology_changed_.Register(std::move(callback));
  }

  // A new root entity (object id 1) with its clock, mod list and terrain;
  // game time starts at the clock's.
  void CreateRoot();
  // The root a load brought; false with `error` when the store holds no
  // usable one, and then no root is kept. Game time stays until ReadClock.
  bool AdoptLoadedRoot(std::string& error);
  void ReleaseRoot();
  // Binds the water-tight builder to the root terrain's region.
  void BindWaterTightRegion();
  const std::shared_ptr<om::Entity>& GetRootEntity() const { return root_entity_; }
  const std::shared_ptr<om::ModList>& GetModList() const { return mod_list_; }

  // Game time in milliseconds; advancing it sets the root's clock.
  int32_t GetNow() const { return now_; }
  // Game time becomes the root clock's.
  void ReadClock();
  void AdvanceClock(uint32_t tickMs);
  // A value that is not finite is refused (false), others are clamped to
  // 0..100. 0 pauses the game.
  bool SetGameSpeed(float speed);
  float GetGameSpeed() const { return game_speed_; }
  float GetBaseWalkSpeed() const { return game_speed_ * walk_distance_per_tick_; }

  // Entities by id, ordered so that teardown destroys them in the same
  // order each run.
  const EntityMap& GetEntityMap() const { return entity_map_; }
  std::shared_ptr<om::Entity> FindEntity(dm::ObjectId id) const;
  // Raises the entity's end events on `L`; an id the map lacks is ignored.
  void DestroyEntity(lua_State* L, dm::ObjectId id);
  // Every entity on `L`, the root last.
  void DestroyAllEntities(lua_State* L);
  // The ones a load found obsolete.
  void DestroyObsoleteEntities(lua_State* L);

  // Spatial caches by key, each named by its key, over x and z from -1024
  // to 1024, filled on the job list by `filter` (`name` describes it). A new
  // cache under a used key replaces the old one, whose filler is released
  // first.
  std::shared_ptr<SpatialCache> CreateSpatialCache(const std::string& name, const std::string& key,
                                                   const SpatialCacheFiller::FilterFn& filter);
  // The key must have been created.
  std::shared_ptr<SpatialCache> GetSpatialCache(const std::string& key) const;
  // Null when no cache has the key.
  std::shared_ptr<SpatialCache> FindSpatialCache(const std::string& key) const;
  const SpatialCaches& GetSpatialCaches() const { return spatial_caches_; }
  // Every cache's filler asks its filter about the entities again.
  void ReconsiderEntities(const std::vector<int32_t>& ids);
  // Every query of every cache hands the entities it delivered to its
  // finder again.
  void ReappraiseEntities(const std::vector<int32_t>& ids);
  // Each cache lets go of its filler, then the table empties.
  void ReleaseSpatialCaches();

 private:
  void RemoveFromGrid(dm::ObjectId id);

  FairTaskScheduler& job_list_;
  FastTimeline& timeline_;
  // Declaration order is construction order.
  std::unique_ptr<dm::Store> store_;
  std::unique_ptr<phys::OctTree> octtree_;
  std::unique_ptr<WaterTightRegionBuilder> water_tight_builder_;
  // By key, so that the fan-outs over them run in the same order each run.
  SpatialCaches spatial_caches_;
  int32_t now_ = 0;
  float game_speed_ = 1;
  float walk_distance_per_tick_;
  int32_t tick_interval_ms_;
  EntityMap entity_map_;
  std::shared_ptr<dm::Tracer> object_tracer_;
  std::shared_ptr<dm::TracerBuffered> pathfinder_tracer_;
  std::shared_ptr<dm::TracerBuffered> sensor_tracer_;
  std::shared_ptr<dm::TracerBuffered> lua_tracer_;
  std::shared_ptr<dm::StoreTrace> store_trace_;
  std::shared_ptr<om::Entity> root_entity_;
  std::shared_ptr<om::ModList> mod_list_;
  std::shared_ptr<om::Clock> clock_;
  std::unique_ptr<TopologyService> topology_service_;
  core::Slot<bool> topology_changed_{"topology changed"};
};

}  // namespace veldrin::simulation
