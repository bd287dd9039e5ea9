/*
 * Follows the entity tree from the root down, keeps the navigation grid and the sensor trackers in
 * step with it, and answers step questions against that grid. SetRootEntity starts the walk:
 * TrackEntity traces an entity's components, and OnComponentAdded goes on into container children
 * and hands components to the grid. Later additions reach the same two methods through trace
 * callbacks, while removals end in RemoveOneEntity. The state they share is entities_, whose
 * entries own the traces, so erasing an entry also ends that entity's callbacks.
 */
#include "physics/oct_tree.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/log.h"
#include "dm/map_trace.h"
#include "dm/record_trace.h"
#include "om/components/component.h"
#include "om/components/entity_container.h"
#include "om/components/sensor.h"
#include "om/components/sensor_list.h"
#include "om/entity.h"
#include "physics/entity_query_shape.h"
#include "physics/sensor_tracker.h"

namespace veldrin::phys {

namespace {

const csg::Point3i kUp(0, 1, 0);

// A replica's entity is allocated before its state loads; a server that
// never sends the state leaves it without fields to trace.
bool HasState(const om::Entity& entity) {
  if (entity.GetComponents().IsValid()) return true;
  LOG(physics.collision, 1) << "not tracking entity " << entity.GetObjectId()
                            << ": its state never arrived";
  return false;
}

}  // namespace

OctTree::OctTree(int traceCategory, int sensorTraceCategory)
    : navgrid_(traceCategory, sensorTraceCategory), traceCategory_(traceCategory) {}

OctTree::~OctTree() {
  // No trace may call back once teardown starts; the grid goes last.
  entities_.clear();
  // The trackers were built with a reference to navgrid_, which is declared after this map and
  // would be destroyed before it. Clearing the map here lets them go while the grid still exists.
  sensorTrackers_.clear();
}

void OctTree::EnableSensorTracking(bool enable) {
  enableSensorTracking_ = enable;
  navgrid_.SetEntityDataEnabled(enable);
}

void OctTree::SetRootEntity(const std::shared_ptr<om::Entity>& root) {
  if (!root || !HasState(*root)) return;
  // An expired root_ locks to null and so counts as another root. Passing the same root again
  // releases nothing, and TrackEntity then returns early because the id is already followed.
  if (rootId_ != 0 && root_.lock() != root) ReleaseRootEntity();
  root_ = root;
  rootId_ = root->GetObjectId();
  navgrid_.SetRootEntity(root);
  TrackEntity(root);
}

void OctTree::ReleaseRootEntity() {
  if (rootId_ == 0) return;
  // rootId_ is zero before the first removal signal fires, so a listener that calls
  // ReleaseRootEntity again returns at once.
  RemoveEntity(std::exchange(rootId_, 0));
  // Everything is followed from the root: what a gone root's walk missed
  // goes too, children (higher ids) first.
  std::vector<int32_t> left;
  // The ids are copied first because RemoveOneEntity erases from entities_, which would break a
  // loop over the map itself.
  for (const auto& entry : entities_) left.push_back(entry.first);
  std::sort(left.begin(), left.end(), std::greater<int32_t>());
  for (const int32_t id : left) RemoveOneEntity(id);
  root_.reset();
  navgrid_.SetRootEntity(nullptr);
}

core::Guard OctTree::OnEntityAdded(std::function<void(const int&)> callback) {
  return entityAddedSlot_.Register(std::move(callback));
}

core::Guard OctTree::OnEntityRemoved(std::function<void(const int&)> callback) {
  return entityRemovedSlot_.Register(std::move(callback));
}

void OctTree::TrackEntity(const std::shared_ptr<om::Entity>& entity) {
  if (!entity || !HasState(*entity)) return;
  const int32_t id = entity->GetObjectId();
  if (entities_.count(id)) return;
  // The entry exists before any child is followed, so a ring of containers ends at the check above
  // instead of recursing forever.
  entities_[id].entity = entity;
  auto trace = entity->GetComponentsField().TraceChanges("octtree", traceCategory_);
  trace
      ->OnAdded([this, id](const core::StaticString&, const std::shared_ptr<om::Component>& c) {
        OnComponentAdded(id, c);
      })
      ->OnDestroyed([this, id] { entities_.erase(id); });
  // The components there now, by object id rather than the hash map's
  // order, so every run follows (and signals) the same way. Following a
  // container's children may move this entry.
  std::vector<std::shared_ptr<om::Component>> present;
  for (const auto& entry : entity->GetComponents().GetContainer()) present.push_back(entry.second);
  std::sort(present.begin(), present.end(),
            [](const auto& a, const auto& b) { return a->GetObjectId() < b->GetObjectId(); });
  const auto found = entities_.find(id);
  if (found != entities_.end()) found->second.componentsTrace = trace;
  for (const auto& component : present) OnComponentAdded(id, component);
  // Fires after the components are followed, so children found in this walk are signalled before
  // their parent.
  entityAddedSlot_.Fire(id);
}

// Serves both the components found by TrackEntity and those a trace reports later. An id no longer
// followed, or an entity already gone, is ignored.
void OctTree::OnComponentAdded(int32_t entityId, const std::shared_ptr<om::Component>& component) {
  const auto found = entities_.find(entityId);
  if (found == entities_.end() || !component) return;
  const std::shared_ptr<om::Entity> entity = found->second.entity.lock();
  if (!entity) return;
  const int type = component->GetObjectType();
  if (type == om::EntityContainer::kObjectType) {
    const auto container = std::static_pointer_cast<om::EntityContainer>(component);
    auto trace = container->TraceChildren("octtree", traceCategory_);
    trace
        ->OnAdded([this](const int&, const std::weak_ptr<om::Entity>& child) {
          TrackEntity(child.lock());
        })
        ->OnRemoved([this](const int& childId) { RemoveEntity(childId); });
    // The entry is looked up again, and the trace stored, before the children are followed: each
    // new child inserts into entities_, and a rehash would leave an earlier iterator dangling.
    const auto again = entities_.find(entityId);
    if (again != entities_.end()) again->second.childrenTrace = trace;
    // Children there now in ascending id, as the subtree is removed.
    std::vector<std::pair<int, std::weak_ptr<om::Entity>>> children(
        container->GetChildren().GetContainer().begin(),
        container->GetChildren().GetContainer().end());
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // A child that the trace has reported as well is harmless here, since TrackEntity ignores an
    // id it already follows.
    for (const auto& child : children) TrackEntity(child.second.lock());
  } else if (type == om::SensorList::kObjectType && enableSensorTracking_) {
    const auto list = std::static_pointer_cast<om::SensorList>(component);
    // The callback holds the entity weakly, so a stored trace does not keep it alive.
    const std::weak_ptr<om::Entity> weak = entity;
    auto trace = list->GetSensors().TraceChanges("oct tree", traceCategory_);
    trace
        ->OnAdded([this, entityId, weak](const std::string& name,
                                         const std::shared_ptr<om::Sensor>& sensor) {
          CreateSensorTracker(entityId, weak, name, sensor);
        })
        ->OnRemoved([this, entityId](const std::string& name) { RemoveSensor(entityId, name); });
    trace->PushObjectState();
    const auto again = entities_.find(entityId);
    if (again != entities_.end()) again->second.sensorsTrace = trace;
  }
  // Containers and sensor lists reach the grid too; the branches above only add to what is done
  // for them.
  navgrid_.GetTrackers().TrackComponent(component);
}

void OctTree::CreateSensorTracker(int32_t entityId, const std::weak_ptr<om::Entity>& entity,
                                  const std::string& name,
                                  const std::shared_ptr<om::Sensor>& sensor) {
  if (!sensor) return;
  // A sensor put under a name replaces the one there before.
  RemoveSensor(entityId, name);
  // The key uses the sensor's object id, while the list reports removals by name, so the entry
  // stores the name as well.
  const SensorKey key(entityId, sensor->GetObjectId());
  std::shared_ptr<dm::Trace> trace =
      sensor->TraceChanges("octtree dtor", traceCategory_)->OnDestroyed([this, key] {
        sensorTrackers_.erase(key);
      });
  auto tracker = std::make_shared<SensorTracker>(navgrid_, entity.lock(), sensor);
  tracker->Initialize();
  // One sensor has one entry per entity. If sensor 12 is listed as "a" and then as "b", the second
  // call overwrites the entry, and a later removal of "a" no longer matches it.
  sensorTrackers_[key] = SensorTrackerEntry{std::move(tracker), std::move(trace), name};
}

void OctTree::RemoveSensor(int32_t entityId, const std::string& name) {
  // Keys sort by entity id first, so the scan starts at the entity's lowest possible key and stops
  // at the next entity. Erasing invalidates btree iterators, hence the loop goes on from the one
  // erase returns.
  for (auto it = sensorTrackers_.lower_bound(SensorKey(entityId, INT32_MIN));
       it != sensorTrackers_.end() && it->first.first == entityId;) {
    if (it->second.name == name)
      it = sensorTrackers_.erase(it);
    else
      ++it;
  }
}

void OctTree::RemoveSensors(int32_t entityId) {
  sensorTrackers_.erase(sensorTrackers_.lower_bound(SensorKey(entityId, INT32_MIN)),
                        sensorTrackers_.upper_bound(SensorKey(entityId, INT32_MAX)));
}

// Each id is visited twice on an explicit stack: first to push its children, then to be appended
// to the order. If 1 holds 2 and 5, and 2 holds 9, the order is 9, 2, 5, 1.
void OctTree::RemoveEntity(int32_t entityId) {
  // The followed subtree, children first in ascending id; `seen` ends the
  // rings that bad data can make.
  std::vector<int32_t> order;
  absl::flat_hash_set<int32_t> seen{entityId};
  std::vector<std::pair<int32_t, bool>> stack{{entityId, false}};
  while (!stack.empty()) {
    auto [id, expanded] = stack.back();
    if (expanded) {
      stack.pop_back();
      order.push_back(id);
      continue;
    }
    stack.back().second = true;
    const auto found = entities_.find(id);
    // An id that is not followed, or whose entity has expired, counts as a leaf. It still enters
    // the order, so its trackers are dropped and its removal is signalled.
    const std::shared_ptr<om::Entity> entity =
        found == entities_.end() ? nullptr : found->second.entity.lock();
    const auto container = entity ? entity->GetComponent<om::EntityContainer>() : nullptr;
    if (!container) continue;
    std::vector<int32_t> children;
    for (const auto& [childId, weak] : container->GetChildren().GetContainer()) {
      const std::shared_ptr<om::Entity> child = weak.lock();
      if (child && entities_.count(child->GetObjectId())) children.push_back(child->GetObjectId());
    }
    // Descending, because the stack hands back the last one pushed first.
    std::sort(children.begin(), children.end(), std::greater<int32_t>());
    for (const int32_t child : children)
      if (seen.insert(child).second) stack.emplace_back(child, false);
  }
  // Removal waits until the whole order is known, since the walk reads the entries that removal
  // erases.
  for (const int32_t id : order) RemoveOneEntity(id);
}

// The entry goes first and takes its traces with it; the signal comes last, when the entity's
// sensor and grid trackers have been dropped.
void OctTree::RemoveOneEntity(int32_t entityId) {
  entities_.erase(entityId);
  RemoveSensors(entityId);
  navgrid_.GetTrackers().RemoveEntity(entityId);
  entityRemovedSlot_.Fire(entityId);
}

// The pointer is borrowed from the entry and must not be kept past the sensor's or the entity's
// removal.
SensorTracker* OctTree::FindSensorTracker(int32_t entityId, int32_t sensorId) const {
  const auto found = sensorTrackers_.find(SensorKey(entityId, sensorId));
  return found == sensorTrackers_.end() ? nullptr : found->second.tracker.get();
}

bool OctTree::IsValidMove(const std::shared_ptr<om::Entity>& entity, bool reversible,
                          const csg::Point3i& from, const csg::Point3i& to) {
  EntityQueryShape shape(navgrid_, entity);
  return IsValidMove(shape, reversible, from, to);
}

bool OctTree::IsValidMove(EntityQueryShape& shape, bool reversible, const csg::Point3i& from,
                          const csg::Point3i& to) {
  const int dx = to.x - from.x;
  const int dy = to.y - from.y;
  const int dz = to.z - from.z;
  if (std::abs(dx) > 1 || std::abs(dz) > 1) return false;
  if (dy != 0) {
    if (dy > 1) return false;
    // A climb is at most one level, so a drop of two cannot be walked back. From (0,0,0), the step
    // to (1,-2,0) passes this test only when `reversible` is false, and (0,-2,0) never does.
    const int lowest = (dx != 0 || dz != 0) && !reversible ? -2 : -1;
    if (dy < lowest) return false;
  }
  if (!shape.IsStandable(to)) return false;
  if (dx != 0 && dz != 0) return CanMoveDiagonally(shape, from, to);
  return true;
}

// Both cells beside the diagonal must be standable, at the start level and, if the height changes
// either way, at the target level too. From (0,0,0) to (1,1,1) these are (1,0,0), (1,1,0), (0,0,1)
// and (0,1,1). The caller has already tested `to`.
bool OctTree::CanMoveDiagonally(EntityQueryShape& shape, const csg::Point3i& from,
                                const csg::Point3i& to) {
  const bool climbs = to.y != from.y;
  if (!shape.IsStandable(csg::Point3i(to.x, from.y, from.z))) return false;
  if (climbs && !shape.IsStandable(csg::Point3i(to.x, to.y, from.z))) return false;
  if (!shape.IsStandable(csg::Point3i(from.x, from.y, to.z))) return false;
  if (climbs && !shape.IsStandable(csg::Point3i(from.x, to.y, to.z))) return false;
  return true;
}

void OctTree::ForEachNeighbor(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& from,
                              const NeighborCallback& callback) {
  EntityQueryShape shape(navgrid_, entity);
  const int kLevels[] = {1, 0, -1, -2};
  // The cardinal directions found, one bit each, per level (index by 1 - dy).
  int found[4] = {0, 0, 0, 0};
  const struct {
    csg::Point3i direction;
    int bits;
  } kCardinals[] = {{csg::Point3i(1, 0, 0), 1},
                    {csg::Point3i(-1, 0, 0), 2},
                    {csg::Point3i(0, 0, 1), 4},
                    {csg::Point3i(0, 0, -1), 8}},
    kDiagonals[] = {{csg::Point3i(1, 0, 1), 5},
                    {csg::Point3i(-1, 0, -1), 10},
                    {csg::Point3i(-1, 0, 1), 6},
                    {csg::Point3i(1, 0, -1), 9}};
  for (const auto& c : kCardinals) {
    for (const int dy : kLevels) {
      const csg::Point3i q = from + c.direction + kUp * dy;
      if (!shape.IsStandable(q)) continue;
      callback(q, GetMovementCost(from, q));
      // Levels 1, 0, -1 and -2 map to indices 0 to 3. Only the highest standable level of a
      // direction is recorded, because the loop stops there.
      found[1 - dy] |= c.bits;
      break;
    }
  }
  for (const auto& d : kDiagonals) {
    // A diagonal needs both its cardinals found at the start's own level. With +x and +z both at
    // level 0, found[1] holds 1 + 4 = 5 and (1,0,1) is tried; with +z one level up, found[1] holds
    // only 1 and it is skipped.
    if ((found[1] & d.bits) != d.bits) continue;
    for (const int dy : kLevels) {
      if ((found[1 - dy] & d.bits) != d.bits) continue;
      const csg::Point3i q = from + d.direction + kUp * dy;
      if (!shape.IsStandable(q)) continue;
      callback(q, GetMovementCost(from, q));
      break;
    }
  }
  for (const int dy : {1, -1}) {
    const csg::Point3i q = from + kUp * dy;
    const bool standable = shape.IsStandable(q);
    LOG(physics.collision, 9) << "(" << q.x << ", " << q.y << ", " << q.z << ")"
                              << (standable ? " is standable.  adding to list"
                                            : " is not standable.  not adding to list");
    if (standable) callback(q, GetMovementCost(from, q));
  }
}

// The factor divides the squared distance, so GetMovementCost shrinks with its square root:
// distance 1 and factor 4 give 0.25 here and a cost of 0.5. It is read at `from` only, so a step
// and its reverse may cost differently.
float OctTree::GetMovementCostSquared(const csg::Point3i& from, const csg::Point3i& to) {
  return DistanceSquared(from, to) / navgrid_.GetQueries().GetNavPreferenceFactor(from);
}

float OctTree::GetMovementCost(const csg::Point3i& from, const csg::Point3i& to) {
  return std::sqrt(GetMovementCostSquared(from, to));
}

float OctTree::GetDistance(const csg::Point3i& from, const csg::Point3i& to) {
  return std::sqrt(DistanceSquared(from, to));
}

// A shallow estimate: the traces and trackers behind the entries' pointers are not counted. The
// total is assigned, so a repeated call replaces the figure rather than adding to it.
void OctTree::ComputeMemoryUsage(MemoryTotals& totals) const {
  constexpr size_t kLink = sizeof(void*);
  uint64_t bytes = sizeof(*this);
  bytes +=
      entities_.size() * (sizeof(EntityMap::value_type) + kLink) + entities_.bucket_count() * kLink;
  bytes += sensorTrackers_.size() * (sizeof(SensorKey) + sizeof(SensorTrackerEntry) + kLink);
  totals["OctTree"] = bytes;
}

}  // namespace veldrin::phys
