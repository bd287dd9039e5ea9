/*
 * Keeps an entity's region, the part of it that is reserved, and the adjacent region derived from
 * the two, and picks a point in the unreserved part. Loading fills the fields from JSON, then
 * UpdateDerivedValues decides whether trace guards watch the region and the reservation or the
 * result is computed at once. Guards, setters and loads lead to UpdateAdjacent, which blocks
 * re-entry and hands the work to ComputeIntoAdjacent. Adjacent boxes can be shared through the
 * store's cache under a name made from the entity's uri, so a box found there is replaced and
 * never written to.
 */
#include "om/components/destination.h"

#include <map>
#include <stdexcept>
#include <string>

#include "core/assert.h"
#include "core/log.h"
#include "csg/adjacency.h"
#include "csg/json.h"
#include "csg/region.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "om/component_json.h"
#include "om/entity.h"
#include "om/region_from_model.h"

namespace veldrin::om {
namespace {

constexpr const char* kAutoUpdateReason = "auto_update_adjacent";

const std::map<std::string, int>& AdjacencyFlagNames() {
  static const std::map<std::string, int> names = {
      {"front", csg::FRONT},
      {"left", csg::LEFT},
      {"back", csg::BACK},
      {"right", csg::RIGHT},
      {"front_left", csg::FRONT_LEFT},
      {"front_right", csg::FRONT_RIGHT},
      {"back_left", csg::BACK_LEFT},
      {"back_right", csg::BACK_RIGHT},
      {"all_edges", csg::ALL_EDGES},
      {"all_corners", csg::ALL_CORNERS},
      {"center", csg::CENTER},
      {"all", csg::ALL},
  };
  return names;
}

// Combines the named flags with bitwise or, so ["front", "left"] gives FRONT | LEFT. Elements that
// are not strings and unknown names are skipped; a value that is not an array gives 0.
int ReadAdjacencyFlags(const json::Node& list) {
  int flags = 0;
  if (list.GetType() != json::JSON_ARRAY) return flags;
  const auto& names = AdjacencyFlagNames();
  for (const json::Node& element : list) {
    if (element.GetType() != json::JSON_STRING) continue;
    if (const auto found = names.find(element.As<std::string>()); found != names.end())
      flags |= found->second;
  }
  return flags;
}

// A missing box counts as empty, so callers need no null check before asking whether anything is
// reserved.
bool IsEmpty(const dm::SharedRegion3Box& box) { return !box || box->Get().IsEmpty(); }

}  // namespace

std::string Destination::SharedName(const char* suffix) const {
  const std::shared_ptr<Entity> entity = GetEntityPtr();
  return (entity ? entity->GetUri() : std::string()) + suffix;
}

dm::SharedRegion3Box Destination::FetchSharedAdjacent() {
  return GetStore().FetchCachedObject<dm::Region3Box>(SharedName("_adjacent_region"));
}

// Absent keys leave their fields as they were, which lets RefreshFromJson run this over a
// destination that already has values.
void Destination::LoadRegionsFromJson(const json::Node& node) {
  if (FindJsonMember(node, "region") || FindJsonMember(node, "region_from_model"))
    region_ = GetSharedRegion(SharedName("_destination_region"), node, GetStore());
  // An explicit adjacent region is parsed only when the cache has none under this uri's name;
  // otherwise the cached box is used as it is. The return below means "adjacency_flags" is not
  // read when "adjacent" is present.
  if (const json::Node* adjacent = FindJsonMember(node, "adjacent")) {
    const std::string name = SharedName("_adjacent_region");
    dm::SharedRegion3Box shared = GetStore().FetchCachedObject<dm::Region3Box>(name);
    if (!shared) {
      shared = LoadRegionBox(*adjacent, GetStore());
      GetStore().CacheObject(shared, name);
    }
    adjacent_ = shared;
    return;
  }
  if (const json::Node* flags = FindJsonMember(node, "adjacency_flags"))
    adjacencyFlags_ = ReadAdjacencyFlags(*flags);
}

void Destination::LoadFromJson(const json::Node& node) {
  LoadRegionsFromJson(node);
  // Auto update defaults to on only when there is a region and no adjacent one: "region" alone
  // gives true, "region" with "adjacent" gives false. An explicit "auto_update_adjacent" overrides
  // it.
  const bool byDefault = *region_ && !*adjacent_;
  autoUpdateAdjacent_ = GetJsonMember(node, "auto_update_adjacent", byDefault);
  UpdateDerivedValues();
}

void Destination::FinishLoadFromJson() { UpdateDerivedValues(); }

void Destination::RefreshFromJson(const json::Node& node) {
  // Copied before the load, which may overwrite the field, so that the comparison at the end sees
  // the old value.
  const int flags = *adjacencyFlags_;
  LoadRegionsFromJson(node);
  // The shared definition region derives its adjacent region again below;
  // with auto update off nothing would, so the restored one stays.
  if (!FindJsonMember(node, "adjacent") && *region_ && (*region_)->Get().IsReadOnly() &&
      *autoUpdateAdjacent_)
    adjacent_ = nullptr;
  autoUpdateAdjacent_ = *autoUpdateAdjacent_;
  UpdateDerivedValues();
  // UpdateDerivedValues returns early when guards already exist or auto update is off, so new
  // flags would not reach the adjacent region without this call.
  if (*adjacencyFlags_ != flags) {
    LOG(om.destination, 5) << "ajacency flags changed on restore. Updating derived values";
    UpdateAdjacent();
  }
}

// Brings the guards in line with the auto update setting. Turning it off drops both guards and
// leaves the last adjacent region in place.
void Destination::UpdateDerivedValues() {
  if (!*autoUpdateAdjacent_) {
    regionGuard_.reset();
    reservedGuard_.reset();
    return;
  }
  // Existing guards already call UpdateAdjacent on changes, so repeated calls neither register
  // them twice nor compute again.
  if (regionGuard_) return;
  if (!*region_ || !(*region_)->Get().IsReadOnly()) {
    // The guards belong to this component and die with it.
    regionGuard_ =
        DeepTraceRegion(region_, kAutoUpdateReason, 0)->OnChanged([this] { UpdateAdjacent(); });
    reservedGuard_ =
        DeepTraceRegion(reserved_, kAutoUpdateReason, 0)->OnChanged([this] { UpdateAdjacent(); });
  }
  // Guards report later changes only, so the first result is computed here. A read-only region
  // gets no guards and relies on this call.
  UpdateAdjacent();
}

void Destination::UpdateAdjacent() {
  // A write below that reaches this destination again (through another
  // destination whose region is this one's adjacent) is not followed: the
  // rounds would never settle.
  if (updating_) return;
  // A synchronous trace of the write may remove this destination or destroy
  // its entity; the guards call in here with nothing else holding it.
  const std::shared_ptr<Destination> self = GetStore().FetchObject<Destination>(GetObjectId());
  updating_ = true;
  try {
    ComputeIntoAdjacent();
  } catch (...) {
    // Left set after an exception, the flag would make every later update return at once.
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void Destination::ComputeIntoAdjacent() {
  if (*autoUpdateAdjacent_ && *adjacent_ && (*adjacent_ == *region_ || *adjacent_ == *reserved_)) {
    // Computed into a box the guards watch, it would wake them again; into
    // a shared definition region, it would change every entity of the uri.
    adjacent_ = GetStore().AllocObject<dm::Region3Box>();
  }
  if (*autoUpdateAdjacent_ && !*adjacent_) {
    if (*region_ && (*region_)->Get().IsReadOnly()) {
      // The entities of one uri share it, unless this one's reservation or
      // flags give another region: the copy below keeps that to itself.
      if (dm::SharedRegion3Box shared = FetchSharedAdjacent()) {
        adjacent_ = shared;
      } else {
        const auto box = GetStore().AllocObject<dm::Region3Box>();
        adjacent_ = box;
        // The shared box is computed from the whole region, without the reservation, since other
        // entities of the uri may pick it up from the cache.
        box->Set(ComputeAdjacent((*region_)->Get()));
        GetStore().CacheObject(box, SharedName("_adjacent_region"));
      }
    } else {
      adjacent_ = GetStore().AllocObject<dm::Region3Box>();
    }
  }
  // From here on auto update is not consulted: a caller such as SetAdjacencyFlags recomputes an
  // existing adjacent region even when it is off.
  if (!*region_ || !*adjacent_) return;
  const csg::Region3 computed = IsEmpty(*reserved_)
                                    ? ComputeAdjacent((*region_)->Get())
                                    : ComputeAdjacent((*region_)->Get() - (*reserved_)->Get());
  // Held: a trace of the write may point the field at another box.
  const dm::SharedRegion3Box adjacent = *adjacent_;
  // Copy on write for the cached box. While the result matches, sharing goes on; once a
  // reservation or other flags make it differ, this destination moves to its own box and the other
  // holders keep theirs. The new box is filled before the field points at it.
  if (adjacent == FetchSharedAdjacent()) {
    if (adjacent->Get() == computed) return;
    const auto own = GetStore().AllocObject<dm::Region3Box>();
    own->Set(computed);
    adjacent_ = own;
    return;
  }
  // An unchanged region wakes nobody.
  if (adjacent->Get() == computed) return;
  adjacent->Set(computed);
}

csg::Region3 Destination::ComputeAdjacent(const csg::Region3& source) const {
  csg::Region3 adjacent = csg::GetAdjacent(source, *adjacencyFlags_);
  adjacent.MarkReadOnly();
  return adjacent;
}

// Recomputes directly because the guards watch the region and the reservation, not the flags.
Destination& Destination::SetAdjacencyFlags(int flags) {
  adjacencyFlags_ = flags;
  UpdateAdjacent();
  return *this;
}

// Switches auto update off, which drops the guards, so later region changes do not overwrite the
// given box.
Destination& Destination::SetAdjacent(const dm::SharedRegion3Box& adjacent) {
  adjacent_ = adjacent;
  autoUpdateAdjacent_ = false;
  UpdateDerivedValues();
  return *this;
}

Destination& Destination::SetAutoUpdateAdjacent(bool autoUpdate) {
  autoUpdateAdjacent_ = autoUpdate;
  UpdateDerivedValues();
  return *this;
}

// Finds the unreserved point closest to the query. Throws without a region; returns false, leaving
// the result untouched, when the region is empty or wholly reserved.
bool Destination::GetPointOfInterest(const csg::Point3& query, csg::Point3& result) const {
  const dm::SharedRegion3Box& region = *region_;
  if (!region) throw std::logic_error("destination has no region in GetPointOfInterest");
  csg::Region3 candidates;
  if (IsEmpty(*reserved_)) {
    if (region->Get().IsEmpty()) {
      LOG(om.destination, 1) << "region is empty in get point of interest!";
      return false;
    }
    candidates = region->Get();
  } else {
    candidates = region->Get() - (*reserved_)->Get();
    if (candidates.IsEmpty()) {
      LOG(om.destination, 5) << "region - reserved is empty in get point of interest!";
      return false;
    }
  }
  result = candidates.GetClosestPoint(query);
  // When the query is itself a candidate, a neighbour is preferred, tried in the order -x, +x, -z,
  // +z. For query (5,0,5) with (6,0,5) free and (4,0,5) not, the result is (6,0,5).
  if (result != query) return true;
  for (const csg::Point3& step :
       {csg::Point3(-1, 0, 0), csg::Point3(1, 0, 0), csg::Point3(0, 0, -1), csg::Point3(0, 0, 1)}) {
    if (candidates.Contains(query + step)) {
      result = query + step;
      return true;
    }
  }
  // No neighbour is free, so the result stays the query point itself.
  return true;
}

// Boxes that are not set leave their keys out, so a reader must not expect "region", "adjacent" or
// "reserved" to be there.
void Destination::GetDebugJson(json::Node& node) const {
  Component::GetDebugJson(node);
  if (const dm::SharedRegion3Box& region = *region_) {
    node.Set<int>("region_id", region->GetObjectId());
    node.Set("region", region->Get());
  }
  if (const dm::SharedRegion3Box& adjacent = *adjacent_) {
    node.Set<int>("adjacent_id", adjacent->GetObjectId());
    node.Set("adjacent", adjacent->Get());
  }
  if (const dm::SharedRegion3Box& reserved = *reserved_) node.Set("reserved", reserved->Get());
  node.Set<bool>("auto_update_adjacent", *autoUpdateAdjacent_);
  node.Set<int>("adjacency_flags", *adjacencyFlags_);
}

std::shared_ptr<DeepRegion3Guard> Destination::TraceRegion(const char* reason, int category) {
  return DeepTraceRegion(region_, reason, category);
}

std::shared_ptr<DeepRegion3Guard> Destination::TraceReserved(const char* reason, int category) {
  return DeepTraceRegion(reserved_, reason, category);
}

std::shared_ptr<DeepRegion3Guard> Destination::TraceAdjacent(const char* reason, int category) {
  return DeepTraceRegion(adjacent_, reason, category);
}

std::shared_ptr<dm::BoxedTrace<dm::Boxed<int, 5>>> Destination::TraceAdjacencyFlags(
    const char* reason, int category) {
  return adjacencyFlags_.TraceChanges(reason, category);
}

std::shared_ptr<dm::BoxedTrace<dm::Boxed<bool, 5>>> Destination::TraceAutoUpdateAdjacent(
    const char* reason, int category) {
  return autoUpdateAdjacent_.TraceChanges(reason, category);
}

std::ostream& operator<<(std::ostream& out, const Destination&) { return out << "[Destination]"; }

}  // namespace veldrin::om
