/*
 * Builds, runs and tears down the world of one game: object store, tracers, physics, root entity,
 * entity map and spatial caches. The store has to exist first, because the tracers, the root and
 * the caches are made from it, and the caches need the physics as well. A trace on the store's
 * allocations fills the entity map, and lookups and destruction then go through that map. The root
 * is either created in a new store or adopted from a loaded one, and both paths rely on it having
 * id 1.
 */
#include "simulation/game_world.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/assert.h"
#include "core/log.h"
#include "csg/cube.h"
#include "dm/sending_hold.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/clock.h"
#include "om/components/data_store.h"
#include "om/components/mod_list.h"
#include "om/components/register_object_types.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"
#include "simulation/fast_timeline.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/item_path_finder.h"
#include "simulation/jobs/movement_helpers.h"
#include "simulation/jobs/spatial_cache_query.h"
#include "simulation/jobs/topology.h"
#include "simulation/spatial_cache.h"
#include "simulation/water_tight_region_builder.h"

namespace veldrin::simulation {

GameWorld::GameWorld(FairTaskScheduler& jobList, FastTimeline& timeline, float walkDistancePerTick,
                     int32_t tickIntervalMs)
    : job_list_(jobList),
      timeline_(timeline),
      walk_distance_per_tick_(walkDistancePerTick),
      tick_interval_ms_(tickIntervalMs) {}

GameWorld::~GameWorld() = default;

// ---------------------------------------------------------------------------
// The store

void GameWorld::CreateStore() {
  // The old store is destroyed before the new one is built. Assigning over it directly would have
  // both alive at once.
  store_.reset();
  store_ = std::make_unique<dm::Store>(1, "game");
  om::RegisterObjectTypes(*store_);
  dm::RegisterLuaMapAllocators(*store_);  // the maps scripts allocate
}

void GameWorld::DestroyStore() { store_.reset(); }

std::shared_ptr<om::DataStore> GameWorld::CreateDatastore() {
  std::shared_ptr<om::DataStore> store = store_->AllocObject<om::DataStore>();
  ASSERT(store->GetObjectId() > 0);
  return store;
}

void GameWorld::CreateTracers() {
  object_tracer_ = std::make_shared<dm::TracerSync>("sim objects");
  pathfinder_tracer_ = std::make_shared<dm::TracerBuffered>("sim pathfinder", *store_);
  lua_tracer_ = std::make_shared<dm::TracerBuffered>("sim lua", *store_);
  sensor_tracer_ = std::make_shared<dm::TracerBuffered>("sim sensors", *store_);
  store_->AddTracer(sensor_tracer_, 6);
  store_->AddTracer(lua_tracer_, 5);
  // One tracer is registered under two categories, 4 and 0, so it serves both. The buffered ones
  // hold their traces until one of the flush methods here runs.
  store_->AddTracer(object_tracer_, 4);
  store_->AddTracer(object_tracer_, 0);
  store_->AddTracer(pathfinder_tracer_, 1);

  store_trace_ = store_->TraceStore();
  store_trace_
      ->OnAlloced([this](const std::shared_ptr<dm::Object>& object) {
        // The type check is what makes the static cast below valid. The map holds a strong
        // reference, so an entity stays alive at least until it is taken out of the map.
        if (object->GetObjectType() != om::Entity::GetObjectTypeStatic()) return;
        entity_map_[object->GetObjectId()] = std::static_pointer_cast<om::Entity>(object);
      })
      ->PushStoreState();
}

// Afterwards the flush methods do nothing, as they test their tracer for null. The entity map
// keeps its entries, which are given up only through the destroy methods.
void GameWorld::ReleaseTracers() {
  object_tracer_.reset();
  pathfinder_tracer_.reset();
  sensor_tracer_.reset();
  lua_tracer_.reset();
  store_trace_.reset();
}

void GameWorld::FlushPathfinderTraces() {
  if (pathfinder_tracer_) pathfinder_tracer_->Flush();
}

void GameWorld::FlushLuaTraces() {
  if (lua_tracer_) lua_tracer_->Flush();
}

// Buffered sensor traces are delivered before the sensors themselves are updated. Either half is
// skipped when its tracer or the physics is absent.
void GameWorld::UpdateSensors() {
  if (sensor_tracer_) sensor_tracer_->Flush();
  if (octtree_) octtree_->GetNavGrid().GetSensors().UpdateSensors();
}

// ---------------------------------------------------------------------------
// Physics

void GameWorld::CreatePhysics() {
  octtree_.reset();
  octtree_ = std::make_unique<phys::OctTree>(0, 6);
  octtree_->EnableSensorTracking(true);
  phys::NavGrid& grid = octtree_->GetNavGrid();
  grid.SetTimeCategorySampler(&timeline_);
  grid.GetQueries().SetAdjacentRegionSource(std::make_shared<MovementHelperAdjacentRegions>());
  // The service finds the grid through the simulation, so it comes after it.
  topology_service_ = std::make_unique<TopologyService>(job_list_);
  water_tight_builder_ = std::make_unique<WaterTightRegionBuilder>(grid);
}

// Reverse order of creation: the builder was constructed on the grid that the octree hands out, so
// the octree has to go last.
void GameWorld::DestroyPhysics() {
  water_tight_builder_.reset();
  topology_service_.reset();
  octtree_.reset();
}

// A borrowed pointer, valid only while the current octree lives; null when there are no physics.
phys::NavGrid* GameWorld::GetNavGrid() const {
  return octtree_ ? &octtree_->GetNavGrid() : nullptr;
}

void GameWorld::NotifyTopologyChanged() {
  topology_changed_.Fire(true);
  // A copy: a finder may leave the registry meanwhile.
  for (const auto& finder : ItemPathFinder::GetLiveFinders()) finder->OnTopologyChanged();
}

// ---------------------------------------------------------------------------
// The root and its clock

void GameWorld::CreateRoot() {
  // This must be the first object allocated in a new store, or it would not get id 1, under which
  // a later load looks for the root.
  root_entity_ = store_->AllocObject<om::Entity>();
  ASSERT(root_entity_->GetObjectId() == 1);
  clock_ = root_entity_->AddComponent<om::Clock>();
  ReadClock();
  mod_list_ = root_entity_->AddComponent<om::ModList>();
  root_entity_->AddComponent<om::Terrain>();
  // Comes after the terrain is added, since the binding reads the region from that component.
  BindWaterTightRegion();
}

// Adopts the root but neither reads its clock nor binds its terrain. Until ReadClock and
// BindWaterTightRegion are called, the cached time and the builder still reflect what was there
// before.
bool GameWorld::AdoptLoadedRoot(std::string& error) {
  // A damaged save is outside input: refused here, never asserted.
  root_entity_ = store_->FetchObject<om::Entity>(1);
  if (!root_entity_) {
    error = "the save holds no root entity";
    return false;
  }
  clock_ = root_entity_->GetComponent<om::Clock>();
  mod_list_ = root_entity_->GetComponent<om::ModList>();
  if (!clock_ || !mod_list_ || !root_entity_->GetComponent<om::Terrain>()) {
    error = "the save's root entity lacks its clock, mod list or terrain";
    // Drops the parts already fetched, so a refused save leaves no half-adopted root behind.
    ReleaseRoot();
    return false;
  }
  return true;
}

void GameWorld::ReadClock() { now_ = clock_->GetTime(); }

void GameWorld::ReleaseRoot() {
  clock_.reset();
  root_entity_.reset();
  mod_list_.reset();
}

// Does nothing without physics; otherwise the root and its terrain must already exist, as neither
// is checked.
void GameWorld::BindWaterTightRegion() {
  if (!water_tight_builder_) return;
  const auto terrain = root_entity_->GetComponent<om::Terrain>();
  water_tight_builder_->SetTerrain(terrain->GetWaterTightRegion(),
                                   &terrain->GetWaterTightRegionDelta());
}

// The sum is made unsigned because signed overflow is undefined behaviour. With a time of 1000 and
// a tick of 50, both the cached time and the clock component become 1050.
void GameWorld::AdvanceClock(uint32_t tickMs) {
  now_ = int32_t(uint32_t(now_) + tickMs);
  clock_->SetTime(now_);
}

// A refused speed leaves the previous one in force. With a 50 ms interval, speed 2 gives 100 ms a
// step and is accepted, while speed 50,000,000 gives 2,500,000,000 ms and is refused. The product
// is taken in double so that it cannot overflow before it is compared.
bool GameWorld::SetGameSpeed(float speed) {
  // Has to come before the range test: a comparison with NaN is false, so NaN would pass that
  // test.
  if (!std::isfinite(speed)) {
    LOG(simulation.core, 1) << "refusing game speed " << speed << ": not a finite number";
    return false;
  }
  // The clock is 32 bits of milliseconds: one step past 2^31 would wrap it.
  // A speed of zero or below pauses the game.
  if (double(speed) * tick_interval_ms_ >= 2147483648.0) {
    LOG(simulation.core, 1) << "refusing game speed " << speed
                            << ": one step of it would overflow the game clock";
    return false;
  }
  game_speed_ = speed;
  return true;
}

// ---------------------------------------------------------------------------
// Entities

std::shared_ptr<om::Entity> GameWorld::FindEntity(dm::ObjectId id) const {
  const auto found = entity_map_.find(id);
  return found == entity_map_.end() ? nullptr : found->second;
}

void GameWorld::RemoveFromGrid(dm::ObjectId id) {
  if (octtree_) octtree_->GetNavGrid().GetTrackers().RemoveEntity(int32_t(id));
}

void GameWorld::DestroyEntity(lua_State* L, dm::ObjectId id) {
  // Refused before the entity leaves the world, not halfway through its end.
  dm::CheckNotSending();
  const auto found = entity_map_.find(id);
  if (found == entity_map_.end()) return;
  // The reference is moved out and the id erased before the entity's end runs, so anything that
  // looks the id up meanwhile gets null. An id that is not in the map was already ignored above.
  std::shared_ptr<om::Entity> entity = std::move(found->second);
  entity_map_.erase(found);
  RemoveFromGrid(id);
  om::DestroyEntity(L, entity);
  // The call takes the pointer by reference and is expected to have cleared it.
  ASSERT(!entity);
}

void GameWorld::DestroyAllEntities(lua_State* L) {
  EntityMap entities;
  // With the map emptied into a local one, lookups during the teardown find none of these
  // entities, and a nested DestroyEntity cannot invalidate the loop below.
  entities.swap(entity_map_);
  // The root goes last: the others are destroyed inside it. Our own
  // reference goes first, or its destroy would find the root still held.
  std::shared_ptr<om::Entity> root;
  if (root_entity_) {
    const auto found = entities.find(root_entity_->GetObjectId());
    if (found != entities.end() && found->second == root_entity_) {
      root = std::move(found->second);
      entities.erase(found);
    }
  }
  // The world ends with the game, and nobody is left to hand a failure to
  // (its scripts' errors were reported where they were raised): each
  // entity's end runs whatever the one before it raised.
  const auto destroy = [L](std::shared_ptr<om::Entity>& entity) {
    try {
      om::DestroyEntity(L, entity);
    } catch (const std::exception& error) {
      LOG(simulation.core, 0) << "An entity's end raised while the world ended: " << error.what();
    }
  };
  for (auto& [id, entity] : entities) {
    RemoveFromGrid(id);
    destroy(entity);
  }
  if (root) {
    root_entity_.reset();
    RemoveFromGrid(root->GetObjectId());
    destroy(root);
  }
  entities.clear();
  LOG(simulation.core, 1) << "All entities have been destroyed.";
}

// Ids are collected first because DestroyEntity erases from the map being walked. If ending one
// entity also removes another on the list, the later call finds no such id and returns.
void GameWorld::DestroyObsoleteEntities(lua_State* L) {
  std::vector<dm::ObjectId> obsolete;
  for (const auto& [id, entity] : entity_map_) {
    if (entity->IsObsoletePostLoad()) obsolete.push_back(id);
  }
  for (const dm::ObjectId id : obsolete) DestroyEntity(L, id);
}

// ---------------------------------------------------------------------------
// Spatial caches

std::shared_ptr<SpatialCache> GameWorld::CreateSpatialCache(
    const std::string& name, const std::string& key, const SpatialCacheFiller::FilterFn& filter) {
  // Indexing creates an empty slot for a new key; for a known key the cache is replaced. Holders
  // of the old cache keep it, but without its filler. The store and the octree are dereferenced
  // below, so both must exist.
  std::shared_ptr<SpatialCache>& slot = spatial_caches_[key];
  // The filler holds its cache; without the release the old pair would
  // keep each other alive.
  if (slot) slot->ReleaseFiller();
  slot = std::make_shared<SpatialCache>(
      csg::Cube3i(csg::Point3i(-1024, 0, -1024), csg::Point3i(1024, 0, 1024)), key);
  slot->StartFiller(job_list_, filter, name, *store_, *octtree_);
  return slot;
}

// For keys the caller knows to exist: a missing one fails an assertion, whereas FindSpatialCache
// treats it as an ordinary null result.
std::shared_ptr<SpatialCache> GameWorld::GetSpatialCache(const std::string& key) const {
  const auto scp = spatial_caches_.find(key);
  if (scp == spatial_caches_.end()) {
    core::FailAssertion("scp != _spatialCaches.end()", __FILE__, __LINE__);
    return nullptr;
  }
  return scp->second;
}

std::shared_ptr<SpatialCache> GameWorld::FindSpatialCache(const std::string& key) const {
  const auto found = spatial_caches_.find(key);
  return found == spatial_caches_.end() ? nullptr : found->second;
}

void GameWorld::ReconsiderEntities(const std::vector<int32_t>& ids) {
  for (const auto& [key, cache] : spatial_caches_) {
    // The local shared pointer keeps the filler alive through the loop even if the cache releases
    // it meanwhile.
    const std::shared_ptr<SpatialCacheFiller> filler = cache->GetFiller();
    if (!filler) continue;
    for (int32_t id : ids) filler->Reconsider(id);
  }
}

// Tells the caches' queries about the changed entities, where ReconsiderEntities goes to the
// fillers. Every id reaches every query, so the cost grows with the product of the two.
void GameWorld::ReappraiseEntities(const std::vector<int32_t>& ids) {
  for (const auto& [key, cache] : spatial_caches_) {
    for (const auto& query : cache->GetQueries())
      for (int32_t id : ids) query->OnEntityChanged(id);
  }
}

void GameWorld::ReleaseSpatialCaches() {
  // Clearing the map alone would not free the caches, since each is also held by its filler.
  for (const auto& [key, cache] : spatial_caches_) cache->ReleaseFiller();
  spatial_caches_.clear();
}

}  // namespace veldrin::simulation
