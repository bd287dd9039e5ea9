#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <luabind/object.hpp>

#include "dm/store.h"

namespace veldrin::core {
class Config;
}
namespace veldrin::dm {
class Object;
}
namespace veldrin::lua {
class ScriptHost;
}
namespace veldrin::om {
class DataStore;
class ErrorBrowser;
}  // namespace veldrin::om
namespace veldrin::res {
class ResourceManager;
}
namespace veldrin::rpc {
class LuaModuleRouter;
class LuaObjectRouter;
class ReactorDeferred;
class TraceObjectRouter;
}  // namespace veldrin::rpc

namespace veldrin::simulation {

class Simulation;

// One game of the simulation from its creation to its teardown: the
// server's Lua and the routes into it, the game made from a mod or
// restored from a save, the save itself and the load that replaces the
// game between two steps. It builds and tears down the simulation's world,
// jobs and client streamers in their fixed order. Server thread only.
class GameSession {
 public:
  using DeferredPtr = std::shared_ptr<rpc::ReactorDeferred>;

  // Save ids from outside are one path component of at most this many bytes.
  static constexpr size_t kMaxSaveIdLength = 128;

  // The settings give the game's speed, main mod and save directory; the
  // resources are reset with each teardown.
  GameSession(Simulation& simulation, const core::Config& config, res::ResourceManager& resources);
  ~GameSession();
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // The world's physics, a new server script host with the engine's Lua
  // tables, and the routers that try Lua modules, Lua objects and traces.
  void InitializeLuaAndPhysics();
  lua::ScriptHost* GetScriptHost() const { return script_host_.get(); }
  const std::shared_ptr<om::ErrorBrowser>& GetErrorBrowser() const { return error_browser_; }

  void CreateGame(const std::string& mainMod);
  // False with `error` when the id is refused or the store cannot write;
  // the file on disk is then untouched.
  bool Save(const std::string& saveId, std::string& error);
  // The load runs in the next step. An id that is refused rejects the
  // deferred at once and loads nothing.
  DeferredPtr RequestLoad(const std::string& saveId, bool returnToMainMenu);
  // A requested load, if any: the clients are waited for again.
  void RunPendingLoad();
  // Where a save id's file lives; false with `error` for an id from outside
  // that is not one plain path component under the save directory.
  bool GetSaveFile(const std::string& saveId, std::string& path, std::string& error) const;

  // The server module's update with game time `now`, the collector running
  // only meanwhile.
  void UpdateLua(int32_t now);
  // Raises `event`; a failure is reported, not thrown.
  void TriggerLua(const char* event);
  // "veldrin:gameloop:start" and "veldrin:gameloop:end", the same way.
  void TriggerGameLoopStart() { TriggerLua(game_loop_start_); }
  void TriggerGameLoopEnd() { TriggerLua(game_loop_end_); }

  // Teardown, in this order.
  void ShutdownGame();
  void ShutdownTraces();
  void ShutdownGameObjects();
  void ShutdownDataObjects();

 private:
  void Load(const std::string& saveId, bool returnToMainMenu);
  // The world and Lua again, after a teardown.
  void Rebuild();
  // False with `error` when the loaded store holds no usable game.
  bool OnGameLoaded(dm::Store::ObjectMap& loaded, std::string& error);
  // The data stores (destroyed ones only while lifetimes are tracked) and
  // the point maps whose controllers a load rebuilds.
  void CollectObjectsToRestore(std::vector<std::shared_ptr<om::DataStore>>& dataStores,
                               std::vector<std::shared_ptr<dm::Object>>& maps);
  void CreateErrorBrowser();
  void RequireServerModule();
  void TriggerLua(const luabind::object& event);
  // The names each step reads, interned once per script host.
  void InternStepNames();
  void ReleaseStepNames();

  Simulation& simulation_;
  const core::Config& config_;
  res::ResourceManager& resources_;
  std::unique_ptr<lua::ScriptHost> script_host_;
  luabind::object server_module_;
  luabind::object update_name_;
  luabind::object game_loop_start_;
  luabind::object game_loop_end_;
  DeferredPtr restart_deferred_;
  std::shared_ptr<rpc::LuaModuleRouter> lua_module_router_;
  std::shared_ptr<rpc::LuaObjectRouter> lua_object_router_;
  std::shared_ptr<rpc::TraceObjectRouter> trace_object_router_;
  std::shared_ptr<om::ErrorBrowser> error_browser_;
  bool load_pending_ = false;
  std::string load_save_id_;
  bool load_return_to_main_menu_ = false;
  std::function<std::shared_ptr<om::DataStore>()> datastore_factory_;
};

}  // namespace veldrin::simulation
