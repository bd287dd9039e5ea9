#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "dm/object.h"
#include "lib/lua/om/startup_modules.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::om {
class Entity;
}  // namespace veldrin::om

namespace veldrin::lua::om {

using EntityMap = absl::flat_hash_map<int32_t, std::shared_ptr<::veldrin::om::Entity>>;
using DataStoreList = std::vector<std::shared_ptr<::veldrin::om::DataStore>>;
using ContainerList = std::vector<std::shared_ptr<::veldrin::dm::Object>>;

// After a load, the Lua half of the game in phases: native components,
// controllers, their data, the containers' data store values, the modules,
// restore, the missing components, activate, post_activate and last
// "veldrin:entity:post_create" for every entity. Per-entity phases walk
// the entities by id.
void RestoreDatastoreControllers(ScriptHost& host, std::shared_ptr<::veldrin::om::ModList> modList,
                                 DataStoreFactory factory, const EntityMap& entities,
                                 const DataStoreList& dataStores, const ContainerList& containers);

// The data store values of a map of Lua values (dm::StringMap,
// dm::Point2Map or dm::Point3Map) become their controllers.
template <typename M>
void RestorePointMap(ScriptHost& host, std::shared_ptr<M> map);

}  // namespace veldrin::lua::om
