/*
 * Makes a collision tracker for each component that needs one, files it by entity and component
 * id, and takes it out again when the component, its entity or its collision type goes.
 * TrackComponent picks the tracker and RegisterTracker files it, starts it and sets a trace that
 * undoes this when the component is destroyed. Mobs and region shapes get a second trace that
 * swaps the tracker when their type changes. Terrain tiles are kept apart, by tile key. Since a
 * tracker's destructor takes it out of the grid's tiles, it is moved out of the maps first and
 * destroyed afterwards.
 */
#include "physics/nav_grid_trackers.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/log.h"
#include "dm/boxed_trace.h"
#include "dm/record_trace.h"
#include "om/components/component.h"
#include "om/components/destination.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/movement_modifier_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/terrain.h"
#include "om/components/vertical_pathing_region.h"
#include "om/entity.h"
#include "physics/assert_sites.h"
#include "physics/collision_tracker.h"
#include "physics/mob_tracker.h"
#include "physics/nav_grid.h"
#include "physics/region_tracker.h"
#include "physics/terrain_tracker.h"

namespace veldrin::phys {

namespace {

// A fixed estimate of a hash table: per slot its entry and a control byte.
template <typename Table>
uint64_t TableBytes(const Table& table) {
  // Counts capacity rather than size, since empty slots take memory too. Memory that the entries
  // themselves point to is not included.
  return table.capacity() * (sizeof(typename Table::value_type) + 1);
}

}  // namespace

NavGridTrackers::NavGridTrackers(NavGrid& grid) : grid_(grid) {}

// The trace callbacks capture `this`, so they have to be dropped before the maps they write to are
// destroyed.
NavGridTrackers::~NavGridTrackers() { Clear(); }

void NavGridTrackers::Clear() {
  // The traces before the trackers: a tile that lets go of an entity's last
  // reference destroys its components, whose traces would call back into
  // the maps being cleared.
  collisionTrackerDtors_.clear();
  mobCollisionTypeTraces_.clear();
  regionCollisionTypeTraces_.clear();
  // Then the trackers: their destructors take them out of the tiles. Taken
  // out of the members first, so nothing reached meanwhile finds them.
  EntityTrackerMap trackers = std::move(collisionTrackers_);
  // A moved-from table is valid but not promised to be empty, so it is cleared explicitly.
  collisionTrackers_.clear();
  trackers.clear();
  // Taken only after the terrain trackers are gone, as those could still file new terrain tiles.
  TerrainTileTrackers terrainTiles = std::move(terrainTileTrackers_);
  terrainTileTrackers_.clear();
  terrainTiles.clear();
  terrainTileEntities_.clear();
}

// A component of a type not listed here leaves the tracker null, which RegisterTracker ignores, so
// callers may pass any component.
void NavGridTrackers::TrackComponent(const std::shared_ptr<om::Component>& component) {
  const std::shared_ptr<om::Entity> entity = component->GetEntityPtr();
  std::shared_ptr<CollisionTracker> tracker;
  switch (component->GetObjectType()) {
    case om::Mob::kObjectType: {
      const auto mob = std::static_pointer_cast<om::Mob>(component);
      tracker = CreateMobTracker(mob);
      // Set even when no tracker was made: a mob of type NONE has to be noticed when it later gets
      // a shape.
      TraceMobCollisionType(mob);
      break;
    }
    case om::RegionCollisionShape::kObjectType: {
      const auto shape = std::static_pointer_cast<om::RegionCollisionShape>(component);
      // Written here and by the maker, which a type change calls alone.
      LOG(physics.navgrid, 7) << "creating RegionCollisionShapeTracker for " << entity;
      tracker = CreateRegionCollisionShapeTracker(shape);
      TraceRegionCollisionType(shape);
      break;
    }
    case om::MovementGuardShape::kObjectType:
      tracker = std::make_shared<MovementGuardShapeTracker>(
          grid_, entity, std::static_pointer_cast<om::MovementGuardShape>(component));
      break;
    case om::MovementModifierShape::kObjectType:
      tracker = std::make_shared<MovementModifierShapeTracker>(
          grid_, entity, std::static_pointer_cast<om::MovementModifierShape>(component));
      break;
    case om::Terrain::kObjectType:
      LOG(physics.navgrid, 7) << "creating TerrainTracker for " << entity;
      tracker = std::make_shared<TerrainTracker>(grid_, entity,
                                                 std::static_pointer_cast<om::Terrain>(component));
      break;
    case om::VerticalPathingRegion::kObjectType:
      LOG(physics.navgrid, 7) << "creating VerticalPathingRegionTracker for " << entity;
      tracker = std::make_shared<VerticalPathingRegionTracker>(
          grid_, entity, std::static_pointer_cast<om::VerticalPathingRegion>(component));
      break;
    case om::Destination::kObjectType:
      LOG(physics.navgrid, 7) << "creating DestinationRegionTracker for " << entity;
      tracker = std::make_shared<DestinationTracker>(
          grid_, entity, std::static_pointer_cast<om::Destination>(component));
      break;
    default:
      break;
  }
  RegisterTracker(tracker, component);
}

std::shared_ptr<CollisionTracker> NavGridTrackers::CreateMobTracker(
    const std::shared_ptr<om::Mob>& mob) {
  const std::shared_ptr<om::Entity> entity = mob->GetEntityPtr();
  const om::Mob::MobCollisionTypes type = mob->GetMobCollisionType();
  // Null is an ordinary answer here and means "no tracker"; both callers hand it on to
  // RegisterTracker.
  if (type == om::Mob::NONE) {
    LOG(physics.navgrid, 7) << "mob for " << entity << " has collision type NONE.  ignoring.";
    return nullptr;
  }
  // A peer or a script can store any number here; it has no shape.
  if (type < om::Mob::NONE || type > om::Mob::TITAN) {
    LOG(physics.navgrid, 1) << "mob for " << entity << " has unknown collision type "
                            << static_cast<int>(type) << ".  ignoring.";
    return nullptr;
  }
  LOG(physics.navgrid, 7) << "creating MobTracker for " << entity;
  return std::make_shared<MobTracker>(grid_, entity, mob);
}

void NavGridTrackers::TraceMobCollisionType(const std::shared_ptr<om::Mob>& mob) {
  const int32_t id = mob->GetObjectId();
  LOG(physics.navgrid, 7) << "creating trace for MobCollisionType on component " << id;
  const std::shared_ptr<om::Entity> entity = mob->GetEntityPtr();
  // The callback holds the mob weakly. A strong pointer inside a trace that this class stores
  // would keep the mob alive, and its destruction would never be reported.
  const std::weak_ptr<om::Mob> weak = mob;
  std::shared_ptr<dm::Trace> trace =
      mob->TraceMobCollisionType("nav grid mob collision type tracker", grid_.GetTraceCategory())
          ->OnModified([this, weak] { OnMobCollisionTypeChanged(weak); })
          ->OnDestroyed([this, id] {
            LOG(physics.navgrid, 7) << "removing trace for MobCollisionType on component " << id;
            // The store holds the trace while it calls, so erasing is safe.
            mobCollisionTypeTraces_.erase(id);
          });
  // The entity id is stored beside the trace so that RemoveEntity can find it by entity, even when
  // the component has no tracker. Tracking the same component again replaces the earlier trace.
  mobCollisionTypeTraces_[id] = ComponentTrace{entity ? entity->GetObjectId() : 0, trace};
}

void NavGridTrackers::OnMobCollisionTypeChanged(const std::weak_ptr<om::Mob>& weak) {
  const std::shared_ptr<om::Mob> mob = weak.lock();
  if (!mob) return;
  const std::shared_ptr<om::Entity> entity = mob->GetEntityPtr();
  if (!entity) return;
  LOG(physics.navgrid, 7) << "MobCollisionType changed on " << entity;
  // The old tracker leaves its tiles before the new one is filed.
  UnregisterTracker(entity->GetObjectId(), mob->GetObjectId());
  RegisterTracker(CreateMobTracker(mob), mob);
}

std::shared_ptr<CollisionTracker> NavGridTrackers::CreateRegionCollisionShapeTracker(
    const std::shared_ptr<om::RegionCollisionShape>& shape) {
  const std::shared_ptr<om::Entity> entity = shape->GetEntityPtr();
  LOG(physics.navgrid, 7) << "creating RegionCollisionShapeTracker for " << entity;
  TrackerType type;
  switch (shape->GetRegionCollisionType()) {
    case om::RegionCollisionShape::NONE:
      // Unlike a mob of type NONE, a region shape of type NONE still gets a tracker. It stays
      // listed in the tiles and is found by the entity visits, which leave out only movement
      // guards and modifiers.
      type = NON_COLLISION;
      break;
    case om::RegionCollisionShape::SOLID:
      type = COLLISION;
      break;
    case om::RegionCollisionShape::PLATFORM:
      type = PLATFORM;
      break;
    default:
      // An unknown type gets no tracker, but its type trace remains, so a later change to a known
      // type is still picked up.
      return nullptr;
  }
  return std::make_shared<RegionCollisionShapeTracker>(grid_, type, entity, shape);
}

void NavGridTrackers::TraceRegionCollisionType(
    const std::shared_ptr<om::RegionCollisionShape>& shape) {
  const int32_t id = shape->GetObjectId();
  LOG(physics.navgrid, 7) << "creating trace for RegionCollisionType on component " << id;
  const std::shared_ptr<om::Entity> entity = shape->GetEntityPtr();
  // Weak for the same reason as in the mob's trace: the shape must be free to die while the trace
  // stands.
  const std::weak_ptr<om::RegionCollisionShape> weak = shape;
  std::shared_ptr<dm::Trace> trace =
      shape
          ->TraceRegionCollisionType("nav grid rgn collision type tracker",
                                     grid_.GetTraceCategory())
          ->OnModified([this, weak] { OnRegionCollisionTypeChanged(weak); })
          ->OnDestroyed([this, id] {
            LOG(physics.navgrid, 7) << "removing trace for RegionCollisionType on component " << id;
            regionCollisionTypeTraces_.erase(id);
          });
  regionCollisionTypeTraces_[id] = ComponentTrace{entity ? entity->GetObjectId() : 0, trace};
}

void NavGridTrackers::OnRegionCollisionTypeChanged(
    const std::weak_ptr<om::RegionCollisionShape>& weak) {
  const std::shared_ptr<om::RegionCollisionShape> shape = weak.lock();
  if (!shape) return;
  const std::shared_ptr<om::Entity> entity = shape->GetEntityPtr();
  if (!entity) return;
  LOG(physics.navgrid, 7) << "RegionCollisionType changed on " << entity;
  // Done apart from the registration, so that the old tracker also goes when the new type yields
  // none.
  UnregisterTracker(entity->GetObjectId(), shape->GetObjectId());
  RegisterTracker(CreateRegionCollisionShapeTracker(shape), shape);
}

// Replaces whatever tracker the component had, so there is at most one per component. A null
// tracker changes nothing at all, not even the one already filed.
void NavGridTrackers::RegisterTracker(const std::shared_ptr<CollisionTracker>& tracker,
                                      const std::shared_ptr<om::Component>& component) {
  if (!tracker) return;
  const int32_t componentId = component->GetObjectId();
  const int32_t entityId = tracker->GetEntityId();
  LOG(physics.navgrid, 5) << "allocated " << static_cast<const void*>(tracker.get());
  // The old tracker is destroyed here, before the new one starts, so the two are not listed in the
  // tiles together.
  UnregisterTracker(entityId, componentId);
  // Filed before Initialize, so code reached from there already finds the tracker through the
  // maps.
  collisionTrackers_[entityId][componentId] = tracker;
  tracker->Initialize();
  std::shared_ptr<dm::Trace> dtor =
      component->TraceChanges("nav grid destruction", grid_.GetTraceCategory())
          ->OnDestroyed([this, entityId, componentId] {
            UnregisterTracker(entityId, componentId);
            // Ids are never reused: a kept entry would only grow the
            // map.
            collisionTrackerDtors_.erase(componentId);
          });
  // Overwrites the trace of an earlier tracker of the same component, so repeated type changes do
  // not pile up traces.
  collisionTrackerDtors_[componentId] = std::move(dtor);
}

void NavGridTrackers::UnregisterTracker(int32_t entityId, int32_t componentId) {
  LOG(physics.navgrid, 5) << "tracker " << componentId << " destroyed.  updating grid.";
  const auto entity = collisionTrackers_.find(entityId);
  // Finding nothing is normal. A mob that turned to NONE has lost its tracker but keeps its
  // destruction trace, which still calls this when the mob is destroyed.
  if (entity == collisionTrackers_.end()) return;
  const auto entry = entity->second.find(componentId);
  if (entry == entity->second.end()) return;
  std::shared_ptr<CollisionTracker> keepAlive = std::move(entry->second);
  entity->second.erase(entry);
  // Empty inner tables are removed, so an entity has an entry only while it has a tracker.
  if (entity->second.empty()) collisionTrackers_.erase(entity);
  // Its destructor unlists it from the tiles, which must find the maps
  // already without it.
  ASSERT_SITE(keepAlive.use_count() == 1, kUnregisterSoleOwner);
  keepAlive.reset();
}

// Works in a fixed order: type traces, destruction traces, trackers, terrain tiles. With its
// traces gone first, a component that dies while the trackers are released does not call back into
// the maps. An unknown id passes through without effect.
void NavGridTrackers::RemoveEntity(int32_t entityId) {
  // Traces of components without a tracker (a mob of type NONE) go too, so
  // an entity out of the world never gets a tracker again.
  const auto ofEntity = [entityId](const auto& entry) { return entry.second.entityId == entityId; };
  absl::erase_if(mobCollisionTypeTraces_, ofEntity);
  absl::erase_if(regionCollisionTypeTraces_, ofEntity);
  const auto found = collisionTrackers_.find(entityId);
  if (found != collisionTrackers_.end()) {
    // The whole inner table is moved out and its entry erased before any tracker is destroyed, so
    // a lookup of this entity made meanwhile finds nothing.
    EntityTrackers trackers = std::move(found->second);
    collisionTrackers_.erase(found);
    for (const auto& entry : trackers) {
      // RegisterTracker stores a trace with every tracker it files, so a tracker without one means
      // the two maps have drifted apart.
      if (!collisionTrackerDtors_.erase(entry.first))
        core::FailAssertion("stdutil::contains(collision_tracker_dtors_, entry.first)",
                            kRemoveEntityDtor);
    }
    for (auto& entry : trackers) entry.second.reset();
  }
  // After its terrain tracker, which would file new tiles. The tiles list
  // the entity while its tile trackers stand.
  if (terrainTileEntities_.erase(entityId)) RemoveTerrainTilesOf(entityId);
}

void NavGridTrackers::RemoveTerrainTilesOf(int32_t entityId) {
  std::vector<std::pair<csg::Point3i, std::shared_ptr<TerrainTileTracker>>> dropped;
  for (auto it = terrainTileTrackers_.begin(); it != terrainTileTrackers_.end();) {
    if (it->second->GetEntityId() != entityId) {
      ++it;
      continue;
    }
    // Moved out instead of destroyed on the spot, so no tracker destructor runs while the table is
    // being walked.
    dropped.emplace_back(it->first, std::move(it->second));
    // The iterator steps on before the erase makes its old position invalid; erasing does not
    // rehash, so the new position holds.
    terrainTileTrackers_.erase(it++);
  }
  // In key order, so the tiles hear of it the same way every run.
  std::sort(dropped.begin(), dropped.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& entry : dropped) entry.second.reset();
}

// Removes the children before their parent. An entry is met twice on the stack: first with false,
// when its children are pushed above it, then with true, when they are done and it is removed
// itself. A root with children under ids 5 and 7 pushes 7, then 5, and removes 5, 7 and last the
// root.
void NavGridTrackers::RemoveEntityTree(const std::shared_ptr<om::Entity>& entity) {
  if (!entity) return;
  // Post-order without recursion; `seen` ends rings that bad data can make.
  absl::flat_hash_set<int32_t> seen{entity->GetObjectId()};
  std::vector<std::pair<std::shared_ptr<om::Entity>, bool>> stack{{entity, false}};
  while (!stack.empty()) {
    if (stack.back().second) {
      // The id is copied out before the pop, which may release the last reference to the entity.
      const int32_t id = stack.back().first->GetObjectId();
      stack.pop_back();
      RemoveEntity(id);
      continue;
    }
    // Marked before the children are pushed, because a push may reallocate the stack and this
    // entry is then no longer the last.
    stack.back().second = true;
    const auto container = stack.back().first->GetComponent<om::EntityContainer>();
    if (!container) continue;
    // Holds strong references, so a child stays alive until its turn; children that have already
    // expired are left out.
    std::vector<std::pair<int, std::shared_ptr<om::Entity>>> children;
    for (const auto& [id, weak] : container->GetChildren().GetContainer())
      if (auto child = weak.lock()) children.emplace_back(id, std::move(child));
    // Pushed in descending id, so they leave in ascending id.
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [id, child] : children)
      if (seen.insert(child->GetObjectId()).second) stack.emplace_back(std::move(child), false);
  }
}

void NavGridTrackers::TrackTerrainTile(const std::weak_ptr<om::Entity>& weak,
                                       const csg::Point3i& key, const dm::SharedRegion3iBox& tile) {
  LOG(physics.navgrid, 5) << "tracking terrain tile at " << key;
  const std::shared_ptr<om::Entity> entity = weak.lock();
  // With the entity gone nothing is stored, and a tracker filed earlier under this key stays.
  if (!entity) return;
  auto tracker = std::make_shared<TerrainTileTracker>(grid_, entity, tile);
  // Recorded for RemoveEntity, which scans for terrain tiles only when the entity is in this set.
  terrainTileEntities_.insert(tracker->GetEntityId());
  // The tracker stored before leaves its tiles here, before the new one
  // reports anything.
  terrainTileTrackers_[key] = tracker;
  // Runs after the tracker is stored, in the same order as in RegisterTracker.
  tracker->Initialize();
}

// An unknown key is ignored. The entity stays in the set of terrain owners even when this was its
// last tile.
void NavGridTrackers::RemoveTerrainTile(const csg::Point3i& key) {
  const auto found = terrainTileTrackers_.find(key);
  if (found == terrainTileTrackers_.end()) return;
  LOG(physics.navgrid, 3) << "terrain tile at " << key << " removed.  dropping its tracker.";
  std::shared_ptr<TerrainTileTracker> keepAlive = std::move(found->second);
  terrainTileTrackers_.erase(found);
  keepAlive.reset();
}

// Covers the trackers of components and not those of terrain tiles. The callback runs while the
// entity's table is being walked, so it must not register or unregister trackers. True from the
// callback ends the walk and is passed on.
bool NavGridTrackers::ForEachTrackerOfEntity(int32_t entityId, const TrackerCallback& callback) {
  const auto found = collisionTrackers_.find(entityId);
  if (found == collisionTrackers_.end()) return false;
  for (const auto& [componentId, tracker] : found->second)
    if (tracker && callback(*tracker)) return true;
  return false;
}

// One intersecting tracker of any type is enough, movement guards and modifiers included. An
// entity without trackers is in no cube.
bool NavGridTrackers::IsEntityInCube(int32_t entityId, const csg::Cube3& cube) {
  const auto found = collisionTrackers_.find(entityId);
  if (found == collisionTrackers_.end()) return false;
  for (const auto& [componentId, tracker] : found->second)
    if (tracker && tracker->Intersects(cube)) return true;
  return false;
}

// For the trackers by entity, this counts the outer table alone; the slots of the inner tables are
// not in the sum.
uint64_t NavGridTrackers::GetTableBytes() const {
  return TableBytes(collisionTrackers_) + TableBytes(collisionTrackerDtors_) +
         TableBytes(mobCollisionTypeTraces_) + TableBytes(regionCollisionTypeTraces_) +
         TableBytes(terrainTileTrackers_) + TableBytes(terrainTileEntities_);
}

void NavGridTrackers::ComputeMemoryUsage(dm::MemoryProfile& profile, const NavGrid* grid) const {
  uint64_t mapBytes = 0;
  for (const auto& [entityId, trackers] : collisionTrackers_) {
    // Counts the entries in use, not the capacity, so this figure and GetTableBytes measure
    // different things and should not be compared.
    mapBytes += trackers.size() * sizeof(EntityTrackers::value_type);
    for (const auto& [componentId, tracker] : trackers)
      if (tracker) tracker->ComputeMemoryUsage(profile);
  }
  profile["collision_tracker_maps"][grid] = mapBytes;
  for (const auto& [key, tracker] : terrainTileTrackers_)
    if (tracker) tracker->ComputeMemoryUsage(profile);
}

}  // namespace veldrin::phys
