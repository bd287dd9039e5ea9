#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <luabind/object.hpp>

#include "lib/json/node.h"
#include "om/error_browser_record.h"

namespace veldrin::dm {
class Object;
}
namespace veldrin::om {
class DataStore;
class Entity;
class ErrorBrowser;
class ModList;
}  // namespace veldrin::om
namespace veldrin::phys {
class OctTree;
}
namespace veldrin::rpc {
class CoreReactor;
class LuaModuleRouter;
class LuaObjectRouter;
class TraceObjectRouter;
}  // namespace veldrin::rpc

namespace veldrin::client {

class Clock;
class GameStores;

// What a client game runs on besides its stores: the spatial index, the
// clock, the Lua routers on the core reactor, the local root entity with the mod list, the error
// browser and the client's Lua game. Rebuilt for every game.
class GameServices {
 public:
  // `stores` must outlive the services.
  explicit GameServices(GameStores& stores);
  ~GameServices();
  GameServices(const GameServices&) = delete;
  GameServices& operator=(const GameServices&) = delete;

  // The octree, the four routers (asked in the order trace routers of the
  // replica and of the authoring store, Lua modules, Lua objects) and the
  // clock. Needs the stores; the Lua libraries are opened by the owner.
  void Create(const std::shared_ptr<rpc::CoreReactor>& reactor);
  // Where other reports come from besides the script host (the 3-D
  // engine's): called with the error browser's sink while a game has one,
  // and with an empty sink when it goes. Empty for none.
  using ErrorSink = std::function<void(const om::ErrorBrowser::Record&)>;
  using ErrorSource = std::function<void(ErrorSink)>;
  void SetErrorSource(ErrorSource source) { error_source_ = std::move(source); }
  // The local root entity (object 1 of the authoring store) with its mod
  // list, the error browser, the tracers, then the "veldrin.client" module
  // and the mods' game of `mainMod`.
  void InitializeGame(const std::string& mainMod);
  // A loaded client state's game: `root` (object 1 of the authoring store)
  // with its mod list, then the error browser, the tracers and the
  // "veldrin.client" module. Throws when the root has no mod list.
  void RestoreGame(std::shared_ptr<om::Entity> root);
  // The Lua half of the loaded client state after RestoreGame: the
  // controllers of its data stores and their data, the data store values
  // of its containers, the mods' modules and the entities' Lua components.
  using LoadedEntities = absl::flat_hash_map<int32_t, std::shared_ptr<om::Entity>>;
  void RestoreScripts(const LoadedEntities& entities,
                      const std::vector<std::shared_ptr<om::DataStore>>& dataStores,
                      const std::vector<std::shared_ptr<dm::Object>>& containers);
  // The error browser in the authoring store, fed by the script host.
  void CreateErrorBrowser();
  // A new data store in the authoring store.
  std::shared_ptr<om::DataStore> CreateDatastore() const;
  // Adds a report (the game engine's errors) to the error browser.
  void AddError(const json::Node& report);

  // Teardown step 4: the mod list and the local root entity.
  void ReleaseLocalRoot();
  // Teardown step 5: the clock, the error callback, the routers (removed
  // from the reactor), the error browser and the octree.
  void Destroy();
  // Empties the client module (before the script host goes).
  void ReleaseClientModule() { client_module_ = luabind::object(); }

  // Null outside a game.
  phys::OctTree* GetOctTree() const { return octtree_.get(); }
  Clock* GetClock() const { return clock_.get(); }
  // The clock's game time without its interpolation; 0 outside a game.
  int32_t GetGameTime() const;
  rpc::TraceObjectRouter* GetTraceRouter() const { return trace_router_.get(); }
  const std::shared_ptr<om::Entity>& GetLocalRootEntity() const { return local_root_entity_; }
  const std::shared_ptr<om::ErrorBrowser>& GetErrorBrowser() const { return error_browser_; }
  const luabind::object& GetClientModule() const { return client_module_; }

 private:
  GameStores& stores_;
  ErrorSource error_source_;
  std::shared_ptr<rpc::CoreReactor> reactor_;
  std::unique_ptr<phys::OctTree> octtree_;
  std::unique_ptr<Clock> clock_;
  std::shared_ptr<rpc::TraceObjectRouter> trace_router_;
  std::shared_ptr<rpc::TraceObjectRouter> authoring_trace_router_;
  std::shared_ptr<rpc::LuaModuleRouter> lua_module_router_;
  std::shared_ptr<rpc::LuaObjectRouter> lua_object_router_;
  std::shared_ptr<om::Entity> local_root_entity_;
  std::shared_ptr<om::ModList> mod_list_;
  std::shared_ptr<om::ErrorBrowser> error_browser_;
  luabind::object client_module_;
};

}  // namespace veldrin::client
