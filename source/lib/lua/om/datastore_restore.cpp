/*
 * Brings the Lua side of a loaded game back to work. RestoreDatastoreControllers takes all data
 * stores through one phase before the next begins, so a script called in a later phase finds the
 * other stores past the earlier ones. Each phase that calls a controller's method fetches the
 * controller again through TableController and passes over stores that have none. RestorePointMap
 * replaces the data stores found in containers by their controllers, which works only once those
 * controllers exist. Controllers made midway for missing components are kept in a list of their
 * own and join the last phases.
 */
#include "lib/lua/om/datastore_restore.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "core/log.h"
#include "dm/map_iterator.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/component.h"
#include "om/components/data_store.h"
#include "om/components/destroyed_face.h"
#include "om/components/mod_list.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"
#include "om/lua_calls.h"

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::DataStore;
using ::veldrin::om::Entity;

// The controller when it is a table; an empty object otherwise.
luabind::object TableController(const DataStore& dataStore) {
  luabind::object controller = dataStore.GetController();
  // The validity test has to come first, since luabind::type needs an object that refers to a Lua
  // value. Callers then only have to ask is_valid: a controller that is not a table looks the same
  // as none.
  if (!controller.is_valid() || luabind::type(controller) != LUA_TTABLE) return luabind::object();
  return controller;
}

// Two decimals, so 1.5 becomes "1.50". snprintf cuts off what does not fit in the buffer, so a
// huge value is shortened in the log.
std::string PointText(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f", value);
  return text;
}
// One overload for each key type lets RestorePointMap log its key without knowing which map it
// has. A Point2 key of 1 and 2.5 reads "(1.00, 2.50)".
std::string KeyText(const std::string& key) { return key; }
std::string KeyText(const csg::Point2& key) {
  return "(" + PointText(key.x) + ", " + PointText(key.y) + ")";
}
std::string KeyText(const csg::Point3& key) {
  return "(" + PointText(key.x) + ", " + PointText(key.y) + ", " + PointText(key.z) + ")";
}

// Takes a data store in either form that scripts hold, the shared pointer or the weak wrapper.
// Everything else gives null, and so does a wrapper whose store is gone.
std::shared_ptr<DataStore> DataStoreOf(const luabind::object& value) {
  if (!value.is_valid() || luabind::type(value) != LUA_TUSERDATA) return nullptr;
  if (auto store = luabind::object_cast_nothrow<std::shared_ptr<DataStore>>(value)) return *store;
  if (auto wrapper = luabind::object_cast_nothrow<::veldrin::om::DataStoreRefWrapper>(value)) {
    return wrapper->dataStore.lock();
  }
  return nullptr;
}

// Ends in an open stream, so the message follows with <<. The dataStore argument is evaluated
// twice; pass a plain expression without side effects.
#define DATASTORE_LOG(dataStore, lvl)                                      \
  LOG(om.data_store, lvl) << "[datastore id:" << (dataStore).GetObjectId() \
                          << " ctrl:" << (dataStore).GetControllerName() << "] "

}  // namespace

template <typename M>
void RestorePointMap(ScriptHost&, std::shared_ptr<M> map) {
  using Key = std::decay_t<decltype((*map->begin()).first)>;
  // Collected first and written after the walk, because adding to the map while it is being
  // iterated could disturb the iteration. Keys are copies and do not point into the map. With a
  // store that has a controller under "a", the number 3 under "b" and a store without one under
  // "c", only "a" is written.
  std::vector<std::pair<Key, luabind::object>> found;
  for (const auto& [key, value] : *map) {
    const std::shared_ptr<DataStore> dataStore = DataStoreOf(value);
    if (!dataStore) continue;
    luabind::object controller = ::veldrin::om::ControllerForReference(dataStore);
    if (::veldrin::om::IsTruthy(controller)) {
      LOG(script_host, 7) << "restoring pointmap'" << KeyText(key) << "' datastore with '"
                          << dataStore->GetControllerName() << "' id:" << dataStore->GetObjectId();
      found.emplace_back(key, controller);
    } else {
      LOG(script_host, 7) << "pointmap key '" << KeyText(key) << "' datastore "
                          << dataStore->GetObjectId() << " has no controller.  ignoring";
    }
  }
  for (const auto& [key, controller] : found) map->Add(key, controller);
}

// The header only declares the template, so each map type needs its instantiation here or its
// callers fail to link. A new key type needs a KeyText overload too.
template void RestorePointMap<::veldrin::dm::StringMap>(ScriptHost&,
                                                        std::shared_ptr<::veldrin::dm::StringMap>);
template void RestorePointMap<::veldrin::dm::Point2Map>(ScriptHost&,
                                                        std::shared_ptr<::veldrin::dm::Point2Map>);
template void RestorePointMap<::veldrin::dm::Point3Map>(ScriptHost&,
                                                        std::shared_ptr<::veldrin::dm::Point3Map>);

void RestoreDatastoreControllers(ScriptHost& host, std::shared_ptr<::veldrin::om::ModList> modList,
                                 DataStoreFactory factory, const EntityMap& entityMap,
                                 const DataStoreList& dataStores, const ContainerList& containers) {
  lua_State* L = host.GetInterpreter();
  // The hash map's order differs from run to run; scripts see entities by id.
  std::vector<std::shared_ptr<Entity>> entities;
  for (const auto& entry : entityMap) entities.push_back(entry.second);
  std::sort(entities.begin(), entities.end(),
            [](const auto& a, const auto& b) { return a->GetObjectId() < b->GetObjectId(); });

  // Finds the entity for a data store's id. Entities are walked by rising id and a later entry
  // overwrites an earlier one: if entities 3 and 8 both list store 20, it belongs to 8.
  absl::flat_hash_map<::veldrin::dm::ObjectId, std::shared_ptr<Entity>> owners;
  for (const auto& entity : entities) {
    for (const auto& [name, dataStore] : entity->GetLuaComponents()) {
      if (dataStore) owners[dataStore->GetObjectId()] = entity;
    }
  }

  LOG(script_host, 5) << "restoring c++ components";
  // Native components are finished before the first controller is initialized, since a script may
  // ask for them from then on.
  for (const auto& entity : entities) {
    for (const auto& [name, component] : entity->GetComponents()) {
      if (component) component->FinishLoadFromJson();
    }
  }
  LOG(script_host, 5) << "finished restoring c++ components";

  LOG(script_host, 5) << "initializing datastores controllers";
  for (const auto& dataStore : dataStores) {
    dataStore->InitializeController(dataStore, 0);
    ::veldrin::om::ReportingFailures(L, [&] {
      luabind::object controller = TableController(*dataStore);
      // Leaves only the lambda, so the loop goes on with the next store.
      if (!controller.is_valid()) return;
      // Set before initialize is called, so that initialize can already use "_entity". A store
      // that no entity lists gets none.
      if (dataStore->GetControllerType() == "components") {
        const auto owner = owners.find(dataStore->GetObjectId());
        if (owner != owners.end()) controller["_entity"] = host.CastObjectToLua(owner->second);
      }
      luabind::object initialize = controller["initialize"];
      if (luabind::type(initialize) == LUA_TFUNCTION) {
        luabind::call_function<luabind::object>(initialize, controller);
      }
      // Comes after initialize, so the lock function sees a controller that has been set up. If
      // initialize throws, the lock is skipped for this store.
      luabind::object persistence = host.RequireScript("/veldrin/lib/persistence.lua");
      if (::veldrin::om::IsTruthy(persistence)) {
        luabind::object lock = persistence["lock_data_store"];
        if (::veldrin::om::IsTruthy(lock))
          luabind::call_function<luabind::object>(lock, controller);
      }
    });
  }
  LOG(script_host, 5) << "finished initializing datastores controllers";

  LOG(script_host, 5) << "restoring datastores controllers";
  for (const auto& dataStore : dataStores) dataStore->RestoreController(dataStore, 0, true);
  LOG(script_host, 5) << "finished restoring datastores controllers";

  LOG(script_host, 5) << "restoring datastores controller data";
  // A walk of its own, after every store has been through RestoreController: data may refer to
  // other stores, whose controllers have to be in place by then.
  for (const auto& dataStore : dataStores) dataStore->RestoreControllerData();
  LOG(script_host, 5) << "restoring datastore pointers in containers";
  for (const auto& container : containers) {
    // static_pointer_cast checks nothing, so each number must stay paired with the map type cast
    // to below it; a wrong pair is undefined behaviour. Other types are logged and left as they
    // are.
    switch (container->GetObjectType()) {
      case 7:
        RestorePointMap(host, std::static_pointer_cast<::veldrin::dm::StringMap>(container));
        break;
      case 8:
        RestorePointMap(host, std::static_pointer_cast<::veldrin::dm::Point2Map>(container));
        break;
      case 9:
        RestorePointMap(host, std::static_pointer_cast<::veldrin::dm::Point3Map>(container));
        break;
      default:
        LOG(script_host, 1) << "unhandled container type: " << container->GetObjectType();
    }
  }
  LOG(script_host, 5) << "finished restoring datastores controller data";

  LOG(script_host, 5) << "removing keep alive references to datastores";
  // Only after the containers have been given their controllers. The collection that follows frees
  // what nothing else in Lua refers to before the modules start.
  for (const auto& dataStore : dataStores) dataStore->ClearKeepAlive();
  host.FullGC();
  LOG(script_host, 5) << "finished removing keep alive references to datastores";

  LOG(script_host, 5) << "Creating modules -- this will start up services";
  // Before the restore calls, so that those can use the services started here. The factory is
  // moved from and must not be used further down.
  CreateModules(host, modList, std::move(factory));
  LOG(script_host, 5) << "finished creating modules";

  LOG(script_host, 5) << "calling restore on datastores";
  for (const auto& dataStore : dataStores) {
    ::veldrin::om::ReportingFailures(L, [&] {
      luabind::object controller = TableController(*dataStore);
      if (!controller.is_valid()) {
        DATASTORE_LOG(*dataStore, 8) << "controller is not callable.  skipping restore.";
        return;
      }
      luabind::object restore = controller["restore"];
      if (luabind::type(restore) != LUA_TFUNCTION) {
        DATASTORE_LOG(*dataStore, 8) << "\"restore\" is not a LUA_TFUNCTION.  skipping restore.";
        return;
      }
      DATASTORE_LOG(*dataStore, 8) << "restoring...";
      luabind::call_function<luabind::object>(restore, controller);
    });
  }
  LOG(script_host, 5) << "finished restore on datastores";

  ::veldrin::om::ControllerList added;
  for (const auto& entity : entities) {
    // Obsolete entities get no new components, but they stay in the list and still take part in
    // post_create at the end.
    if (entity->IsObsoletePostLoad()) continue;
    for (luabind::object& controller : ::veldrin::om::LoadEntityComponents(L, entity, true)) {
      // The list of data stores is fixed by the caller and does not grow, so these new controllers
      // would miss activate and post_activate if they were not kept here.
      added.push_back(std::move(controller));
    }
  }
  LOG(script_host, 5) << "finished calling create and initialize for missing components on "
                         "entities";

  LOG(script_host, 5) << "calling activate on datastores";
  for (const auto& dataStore : dataStores) {
    ::veldrin::om::ReportingFailures(L, [&] {
      // Fetched again, because a script called in an earlier phase may have replaced or removed
      // the controller.
      luabind::object controller = TableController(*dataStore);
      if (!controller.is_valid()) return;
      luabind::object activate = controller["activate"];
      if (luabind::type(activate) == LUA_TFUNCTION) {
        luabind::call_function<luabind::object>(activate, controller, true);
      }
    });
  }
  LOG(script_host, 5) << "finished calling activate on datastores";
  // New components are activated after all loaded ones, so they can build on them.
  for (const luabind::object& controller : added)
    ::veldrin::om::ActivateLuaComponent(L, controller);
  LOG(script_host, 5) << "finished calling activate on missing lua components";

  LOG(script_host, 5) << "calling post_activate on datastores";
  // Starts only when every activate call is over, those of the new components included, so
  // post_activate may rely on other controllers being active.
  for (const auto& dataStore : dataStores) {
    ::veldrin::om::ReportingFailures(L, [&] {
      luabind::object controller = TableController(*dataStore);
      if (!controller.is_valid()) return;
      luabind::object postActivate = controller["post_activate"];
      if (luabind::type(postActivate) == LUA_TFUNCTION) {
        luabind::call_function<luabind::object>(postActivate, controller);
      }
    });
  }
  LOG(script_host, 5) << "finished calling post_activate on datastores";
  for (const luabind::object& controller : added) {
    ::veldrin::om::PostActivateLuaComponent(L, controller);
  }
  LOG(script_host, 5) << "finished calling post_activate on missing lua components";

  LOG(script_host, 5) << "triggering post_create on all entities";
  // The vector holds shared pointers, so an entity that a script gave up in an earlier phase is
  // still valid memory here.
  for (const auto& entity : entities) ::veldrin::om::TriggerPostCreate(entity, L);
  LOG(script_host, 5) << "finished triggering post_create on all entities";
}

}  // namespace veldrin::lua::om
