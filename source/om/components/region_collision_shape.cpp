/*
 * Keeps the region an entity fills and its collision type, which is text in definitions and a
 * number in saves. LoadFromJson takes the region through RefreshFromJson and then the type, while
 * a refresh by itself leaves the type alone. One name table serves both directions: GetDebugJson
 * looks names up in it and LoadFromJson uses its reverse.
 */
#include "om/components/region_collision_shape.h"

#include <map>
#include <string>

#include "core/assert.h"
#include "core/log.h"
#include "csg/json.h"
#include "lib/json/node.h"
#include "om/component_json.h"
#include "om/entity.h"
#include "om/region_from_model.h"

namespace veldrin::om {
namespace {

using Types = RegionCollisionShape::RegionCollisionTypes;

// Made on first use under the run time's guard, then only read.
const std::map<Types, std::string>& RegionCollisonTypesToString() {
  static const std::map<Types, std::string> regionCollisonTypesToString = {
      {RegionCollisionShape::NONE, "none"},
      {RegionCollisionShape::SOLID, "solid"},
      {RegionCollisionShape::PLATFORM, "platform"},
  };
  return regionCollisonTypesToString;
}

// Built from the table above, so a new type needs its name only there. The upper bound in
// OnLoadObject has to grow with it, or a loaded object of the new type would turn into NONE.
const std::map<std::string, Types>& StringToRegionCollisionTypes() {
  static const std::map<std::string, Types> stringToRegionCollisionTypes = [] {
    std::map<std::string, Types> reverse;
    for (const auto& [type, name] : RegionCollisonTypesToString()) reverse.emplace(name, type);
    return reverse;
  }();
  return stringToRegionCollisionTypes;
}

bool HasDefinitionRegion(const json::Node& node) {
  return FindJsonMember(node, "region") || FindJsonMember(node, "region_from_model");
}

}  // namespace

void RegionCollisionShape::RefreshFromJson(const json::Node& node) {
  if (!HasDefinitionRegion(node)) return;
  const std::shared_ptr<Entity> entity = GetEntityPtr();
  // The uri is part of the key, so shapes of entities with the same uri ask for the same shared
  // region. Without an entity the key is the suffix alone.
  const std::string uri = entity ? entity->GetUri() : std::string();
  region_ = GetSharedRegion(uri + "_region_collision_shape", node, GetStore());
}

void RegionCollisionShape::LoadFromJson(const json::Node& node) {
  RefreshFromJson(node);
  // A definition that leaves the type out sets SOLID, even over a type set before; only a name
  // with no row leaves the type as it was.
  const std::string name = GetJsonMember(node, "region_collision_type", std::string("solid"));
  const auto& types = StringToRegionCollisionTypes();
  if (const auto found = types.find(name); found != types.end())
    regionCollisionType_ = found->second;
}

void RegionCollisionShape::GetDebugJson(json::Node& node) const {
  Component::GetDebugJson(node);
  if (const dm::SharedRegion3Box& region = *region_) {
    node.Set<int>("region_id", region->GetObjectId());
    node.Set("region", region->Get());
  }
  const auto& regionCollisonTypesToString = RegionCollisonTypesToString();
  const auto i = regionCollisonTypesToString.find(*regionCollisionType_);
  // Holds for loaded objects because OnLoadObject has replaced numbers without a name; a setter
  // must be given one of the named types.
  ASSERT(i != regionCollisonTypesToString.end());
  node.Set("region_collision_type", i->second);
}

void RegionCollisionShape::OnLoadObject(dm::SerializationType type) {
  Component::OnLoadObject(type);
  const int saved = static_cast<int>(*regionCollisionType_);
  // The range test works because the named types are the consecutive numbers 0 to 2: a saved 7 or
  // -1 becomes NONE.
  if (saved >= NONE && saved <= PLATFORM) return;
  LOG(om.region, 1) << "region collision type " << saved << " of " << GetEntityRef()
                    << " has no name: reading it as none";
  regionCollisionType_ = NONE;
}

std::shared_ptr<DeepRegion3Guard> RegionCollisionShape::TraceRegion(const char* reason,
                                                                    int category) {
  return DeepTraceRegion(region_, reason, category);
}

std::shared_ptr<dm::BoxedTrace<dm::Boxed<RegionCollisionShape::RegionCollisionTypes, 5>>>
RegionCollisionShape::TraceRegionCollisionType(const char* reason, int category) {
  return regionCollisionType_.TraceChanges(reason, category);
}

std::ostream& operator<<(std::ostream& out, const RegionCollisionShape&) {
  return out << "[RegionCollisionShape]";
}

}  // namespace veldrin::om
