/*
 * Builds, runs, saves, loads and tears down one game: its Lua interpreter, the bindings and
 * routers, and the world objects tied to them. InitializeLuaAndPhysics prepares an empty world,
 * which CreateGame fills with a new game or OnGameLoaded with a saved one. A load is only noted by
 * RequestLoad and carried out by RunPendingLoad, whose call to Load tears the old game down and
 * rebuilds it. Teardown order matters throughout, because Lua references must go before the
 * interpreter closes, and the world's objects before their store.
 */
#include "simulation/game_session.h"

#include <exception>
#include <filesystem>

#include <luabind/luabind.hpp>

#include "core/assert.h"
#include "core/caching_allocator.h"
#include "core/config.h"
#include "core/log.h"
#include "core/path_names.h"
#include "core/system_info.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/sending_hold.h"
#include "dm/store_trace.h"
#include "lib/analytics/lua/lua_analytics.h"
#include "lib/lua/ai/lua_ai.h"
#include "lib/lua/call_out.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/lua_reads.h"
#include "lib/lua/om/datastore_restore.h"
#include "lib/lua/om/json_to_lua.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/om/startup_modules.h"
#include "lib/lua/physics/lua_physics.h"
#include "lib/lua/res/lua_res.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/voxel/lua_voxel.h"
#include "lib/marshall/lua_maps.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/lua/lua_module_router.h"
#include "lib/rpc/lua/lua_object_router.h"
#include "lib/rpc/lua/lua_rpc.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/trace_object_router.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "om/error_browser_record.h"
#include "om/loaded_containers.h"
#include "om/script_error_record.h"
#include "physics/oct_tree.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/detail/loop_log.h"
#include "simulation/fast_timeline.h"
#include "simulation/game_world.h"
#include "simulation/job_runner.h"
#include "simulation/jobs/bfs_path_finder.h"
#include "simulation/jobs/item_path_finder.h"
#include "simulation/lua/lua_sim.h"
#include "simulation/server_diagnostics.h"
#include "simulation/simulation.h"
#include "simulation/water_tight_region_builder.h"

namespace veldrin::simulation {
namespace {

constexpr const char* kServerStateFile = "server_state.bin";
constexpr const char* kFallbackMod = "brindlemoor";

// Read by the Lua collector's hook, which gets no context of its own.
FastTimeline* gcHookTimeline = nullptr;

// Has no memory of the category before the collection: its end puts kLua in force.
int GcHook(lua_State*, int running) {
  if (gcHookTimeline) {
    gcHookTimeline->Exchange(running ? FastTimeline::kLuaGc : FastTimeline::kLua);
  }
  return 0;
}

}  // namespace

GameSession::GameSession(Simulation& simulation, const core::Config& config,
                         res::ResourceManager& resources)
    : simulation_(simulation),
      config_(config),
      resources_(resources),
      datastore_factory_([&simulation] { return simulation.CreateDatastore(); }) {}

GameSession::~GameSession() {
  // Cleared only if it still points at this session's timeline, as another session may have set
  // its own since.
  if (gcHookTimeline == &simulation_.GetFastTimeline()) gcHookTimeline = nullptr;
}

void GameSession::InitializeLuaAndPhysics() {
  GameWorld& world = simulation_.GetWorld();
  world.CreatePhysics();
  dm::Store& store = *world.GetStore();
  rpc::CoreReactor& reactor = *simulation_.GetCoreReactor();

  // These objects are references into the old interpreter and must be let go before it closes. On
  // the first call they are empty.
  ReleaseStepNames();
  script_host_.reset();
  script_host_ = std::make_unique<lua::ScriptHost>("server");
  // Collection stays off outside UpdateLua, which switches it on for the length of its own call.
  script_host_->EnableGC(false);
  lua_State* L = script_host_->GetInterpreter();
  InternStepNames();
  gcHookTimeline = &simulation_.GetFastTimeline();
  lua_setGChook(L, GcHook);
  store.SetInterpreter(script_host_->GetCallbackThread());

  lua::csg::Open(L);
  lua::math::Open(L);
  lua::om::Open(L);
  lua::dm::Open(L);
  lua::sim::Open(L, &simulation_);
  lua::ai::Open(L);
  lua::physics::Open(L, *world.GetOctTree());
  lua::res::Open(L);
  lua::voxel::Open(L);
  lua::rpc::Open(L, simulation_.GetCoreReactor());
  lua::dm::InstallJsonToLua(L, store);
  lua::analytics::Open(L);

  // Calls try Lua modules, then Lua objects, then traces.
  lua_module_router_ = std::make_shared<rpc::LuaModuleRouter>(script_host_.get(), "server");
  lua_object_router_ = std::make_shared<rpc::LuaObjectRouter>(
      script_host_.get(), &store,
      [](const om::DataStore& dataStore) { return dataStore.GetController(); });
  trace_object_router_ = std::make_shared<rpc::TraceObjectRouter>(store);
  // The order of these calls is the order in which routers are tried.
  reactor.AddRouter(lua_module_router_);
  reactor.AddRouter(lua_object_router_);
  reactor.AddRouter(trace_object_router_);
}

// ---------------------------------------------------------------------------
// Lua of the running game

void GameSession::UpdateLua(int32_t now) {
  FastTimeline::CategoryGuard guard(simulation_.GetFastTimeline(), FastTimeline::kLua);
  const detail::Stopwatch stopwatch;
  LOG(simulation.core, 7) << detail::LoopLogPrefix{simulation_.GetGameLoopTimeRemaining()}
                          << "calling lua update";
  script_host_->EnableGC(true);
  // The module is invalid when RequireServerModule failed or the game was shut down; the step then
  // runs no Lua update.
  if (server_module_.is_valid() && luabind::type(server_module_) == LUA_TTABLE) {
    // Straight on the stack: no registry reference or handler closure made
    // each step.
    lua_State* L = script_host_->GetInterpreter();
    // Everything pushed below lies above this mark, so restoring it cleans up on each way out.
    const int top = lua_gettop(L);
    server_module_.push(L);
    update_name_.push(L);
    try {
      // The module is the mod's: its metatable's hooks may raise.
      lua::IndexedRead(L, top + 1);
      if (lua_type(L, -1) == LUA_TFUNCTION) {
        // The stack holds the module and the function at this point. Removing the module leaves
        // the function, then its argument, as the protected call expects.
        lua_remove(L, -2);
        lua_pushnumber(L, now);
        lua::CallOutSite site("server update");
        script_host_->ProtectedCall(L, 1, 0);
      }
    } catch (const std::exception& e) {
      // An exception may leave half-finished values behind; they go before the report uses the
      // stack.
      lua_settop(L, top);
      script_host_->ReportCStackException(L, e);
    }
    // Also drops the module and the value read when `update` is not a function.
    lua_settop(L, top);
  }
  script_host_->EnableGC(false);
  const int64_t elapsed = stopwatch.ElapsedMs();
  if (elapsed > detail::kSlowPhaseMs) {
    LOG(simulation.core, 0) << detail::LoopLogPrefix{simulation_.GetGameLoopTimeRemaining()}
                            << "took " << elapsed << " ms to update game state";
  }
}

// A C++ exception from a handler is reported and goes no further, so a failing mod does not abort
// the save or load that fired the event.
void GameSession::TriggerLua(const char* event) {
  try {
    script_host_->Trigger(event, luabind::object());
  } catch (const std::exception& e) {
    script_host_->ReportCStackException(script_host_->GetInterpreter(), e);
  }
}

// For event names already held as Lua values, such as those InternStepNames keeps, so that no
// string is pushed again on each step.
void GameSession::TriggerLua(const luabind::object& event) {
  try {
    script_host_->Trigger(event, luabind::object());
  } catch (const std::exception& e) {
    script_host_->ReportCStackException(script_host_->GetInterpreter(), e);
  }
}

void GameSession::InternStepNames() {
  lua_State* L = script_host_->GetInterpreter();
  update_name_ = luabind::object(L, "update");
  game_loop_start_ = luabind::object(L, "veldrin:gameloop:start");
  game_loop_end_ = luabind::object(L, "veldrin:gameloop:end");
}

void GameSession::ReleaseStepNames() {
  update_name_ = luabind::object();
  game_loop_start_ = luabind::object();
  game_loop_end_ = luabind::object();
}

void GameSession::RequireServerModule() {
  lua_State* L = script_host_->GetInterpreter();
  try {
    // On a throw the module keeps its former value, which is empty after a shutdown.
    server_module_ = script_host_->Require("veldrin.server");
  } catch (const std::exception& e) {
    script_host_->ReportCStackException(L, e);
  }
}

void GameSession::CreateErrorBrowser() {
  error_browser_ = simulation_.GetStore()->AllocObject<om::ErrorBrowser>();
  // The callback outlives this function inside the script host. A weak pointer keeps it from
  // holding the browser, an object of the store, past the game's teardown.
  std::weak_ptr<om::ErrorBrowser> browser = error_browser_;
  script_host_->SetNotifyErrorCb([browser](const lua::ErrorRecord& error) {
    // A report from inside a client's update (a hook that a save runs) gets
    // its entry once the update is sent.
    dm::RunWhenNotSending([browser, report = om::MakeErrorBrowserRecord(error).GetNode()] {
      if (std::shared_ptr<om::ErrorBrowser> held = browser.lock()) held->AddEntry(report);
    });
  });
}

// ---------------------------------------------------------------------------
// Teardown

void GameSession::ShutdownGame() {
  GameWorld& world = simulation_.GetWorld();
  // The clients' streamers are the store's; they go before it.
  simulation_.GetClients().DropStreamers();
  script_host_->Shutdown();
  world.DestroyAllEntities(script_host_->GetCallbackThread());
  world.GetStore()->DisableAndClearTraces();
  // A reference into the interpreter, which ShutdownGameObjects closes further down.
  server_module_ = luabind::object();
  ReleaseStepNames();
  ShutdownTraces();
  ShutdownGameObjects();
  ShutdownDataObjects();
  resources_.Reset();
  core::CachingAllocator& allocator = simulation_.GetJobs().GetCachingAllocator();
  allocator.LogStats();
  allocator.Shutdown();
}

void GameSession::ShutdownTraces() {
  LOG(simulation.core, 1) << "Shutting down traces.";
  simulation_.GetWorld().ReleaseTracers();
  // Answers of the old game are thrown away. Load settles its own deferred after Rebuild, so that
  // answer is not among them.
  simulation_.GetClients().ClearBufferedReplies();
}

void GameSession::ShutdownGameObjects() {
  LOG(simulation.core, 1) << "Shutting down game objects.";
  LOG(simulation.core, 1) << "All entities and datastores have been destroyed.";
  GameWorld& world = simulation_.GetWorld();
  simulation_.GetJobs().ReleaseQuickPathfinder();
  world.ReleaseRoot();
  // No finder outlives its world in a registry, and none holds a query of
  // the old caches.
  for (const auto& finder : ItemPathFinder::GetLiveFinders()) finder->Destroy();
  // Follows the Destroy calls above, which find the live finders through this registry.
  ItemPathFinder::ClearRegistry();
  BfsPathFinder::ClearRegistry();
  world.ReleaseSpatialCaches();
  simulation_.GetDiagnostics().EndGameStreams();
  rpc::CoreReactor& reactor = *simulation_.GetCoreReactor();
  // The reactor belongs to the simulation and stays in use, so it must not keep routers that point
  // at the old script host and store. The pointers are null if the game was not initialized.
  if (lua_module_router_) reactor.RemoveRouter(lua_module_router_);
  if (lua_object_router_) reactor.RemoveRouter(lua_object_router_);
  if (trace_object_router_) reactor.RemoveRouter(trace_object_router_);
  lua_module_router_.reset();
  lua_object_router_.reset();
  trace_object_router_.reset();
  // Disconnected before the browser goes, so errors raised during the rest of the teardown do not
  // reach it.
  script_host_->SetNotifyErrorCb(nullptr);
  error_browser_.reset();
  // With the pointer null, a hook call while the interpreter closes changes nothing.
  if (gcHookTimeline == &simulation_.GetFastTimeline()) gcHookTimeline = nullptr;
  // Already empty when ShutdownGame leads here, and releasing empty objects does no harm.
  ReleaseStepNames();
  // What C++ still holds of the game (an entity kept by a caller, with its
  // Lua components) must not free references into the closed state later.
  if (dm::Store* store = world.GetStore()) om::DataStore::ReleaseLuaReferencesOf(*store);
  script_host_.reset();
  // After the script host: the jobs Lua held have left them.
  simulation_.GetJobs().ReleaseEntitySchedulers();
  // Comes after the interpreter, whose physics bindings were opened on this world's tree.
  world.DestroyPhysics();
}

void GameSession::ShutdownDataObjects() {
  LOG(simulation.core, 1) << "Shutting down data objects.";
  simulation_.GetWorld().DestroyStore();
}

// Leaves a fresh store, interpreter and physics but no root entity; CreateGame or OnGameLoaded has
// to follow.
void GameSession::Rebuild() {
  ShutdownGame();
  simulation_.GetJobs().GetCachingAllocator().LogStats();
  simulation_.GetWorld().CreateStore();
  InitializeLuaAndPhysics();
}

// ---------------------------------------------------------------------------
// Game creation, save and load

void GameSession::CreateGame(const std::string& mainMod) {
  GameWorld& world = simulation_.GetWorld();
  world.SetGameSpeed(config_.Get<float>("simulation.game_speed", 1.0f));
  // The root comes first because the tree is given it below, and the error browser comes before
  // the mod's code so that its errors can be recorded.
  world.CreateRoot();
  CreateErrorBrowser();
  world.CreateTracers();
  world.GetOctTree()->SetRootEntity(world.GetRootEntity());
  RequireServerModule();
  lua_State* L = script_host_->GetInterpreter();
  try {
    lua::om::CreateGame(*script_host_, world.GetModList(), datastore_factory_, mainMod);
  } catch (const std::exception& e) {
    script_host_->ReportCStackException(L, e);
  }
  // Reached even if the mod threw: the error is reported and the game counts as created.
  script_host_->SetGameCreated();
  LOG(simulation.core, 5) << "created game of " << mainMod;
}

bool GameSession::GetSaveFile(const std::string& saveId, std::string& path,
                              std::string& error) const {
  // The length is tested first, and the message repeats at most that many bytes of a name that may
  // be far longer.
  if (saveId.size() > kMaxSaveIdLength || !core::IsPathComponent(saveId)) {
    error = "invalid save id \"" + saveId.substr(0, kMaxSaveIdLength) +
            "\": a save id is one plain name of at most 128 bytes";
    return false;
  }
  namespace fs = std::filesystem;
  // Both paths are resolved the same way; a link within the save directory's own path would
  // otherwise make the comparison below fail.
  const fs::path base = fs::weakly_canonical(config_.GetSaveDirectory());
  const fs::path folder = fs::weakly_canonical(base / saveId);
  // Catches a save folder that is a link. With base /saves, the id "a" gives /saves/a and passes,
  // but if that is a link to /data/x the parent is /data and the id is refused.
  if (folder.parent_path() != base) {
    error = "invalid save id \"" + saveId + "\": it leads out of the save directory";
    return false;
  }
  path = (folder / kServerStateFile).string();
  return true;
}

bool GameSession::Save(const std::string& saveId, std::string& error) {
  dm::Store* store = simulation_.GetStore();
  ASSERT(store);
  LOG(simulation.core, 0) << "Starting save.";
  std::string path;
  if (!GetSaveFile(saveId, path, error)) {
    LOG(simulation.core, 0) << "Failed to save: " << error;
    return false;
  }
  // Fired before the store is written, so what the handlers change is part of the save.
  TriggerLua("veldrin:save");
  // Lets go of objects that only Lua garbage still held, ahead of the write.
  script_host_->FullGC();
  std::error_code ignored;
  // The error is ignored here; the store's save below decides whether the save succeeded.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  if (!store->Save(path, error)) {
    LOG(simulation.core, 0) << "Failed to save: " << error;
    return false;
  }
  LOG(simulation.core, 0) << "Saved.";
  return true;
}

// Checks the id and notes the request; the load itself waits for RunPendingLoad, since it tears
// down the interpreter the caller may be running in. An empty id asks for a new game. A refused id
// leaves an earlier request untouched, and an accepted one replaces it.
GameSession::DeferredPtr GameSession::RequestLoad(const std::string& saveId,
                                                  bool returnToMainMenu) {
  auto deferred = std::make_shared<rpc::ReactorDeferred>("restart progress");
  std::string path;
  std::string error;
  if (!saveId.empty() && !GetSaveFile(saveId, path, error)) {
    LOG(simulation.core, 0) << "Failed to load: " << error;
    deferred->RejectWithMsg(error);
    return deferred;
  }
  load_save_id_ = saveId;
  load_return_to_main_menu_ = returnToMainMenu;
  load_pending_ = true;
  restart_deferred_ = deferred;
  return deferred;
}

void GameSession::RunPendingLoad() {
  if (!load_pending_) return;
  // Set before the load, so that the new world does no game work until a client has acknowledged
  // an update.
  simulation_.GetClients().WaitForClient();
  load_pending_ = false;
  Load(load_save_id_, load_return_to_main_menu_);
  load_save_id_.clear();
}

// The old game is gone once Rebuild returns, so a failed load cannot go back to it and starts the
// fallback mod instead. The answer is settled and sent while there are no streamers, and the world
// starts to stream afterwards.
void GameSession::Load(const std::string& saveId, bool returnToMainMenu) {
  ClientLinks& clients = simulation_.GetClients();
  LOG(simulation.core, 0) << "Restarting game.";
  clients.DropStreamers();
  Rebuild();

  dm::Store::ObjectMap loaded;
  bool failed = false;
  std::string error;
  if (!saveId.empty()) {
    LOG(simulation.core, 0) << "Loading save";
    std::string path;
    const DeferredPtr deferred = restart_deferred_;
    const auto progress = [&clients, deferred](int percent) {
      if (deferred) {
        json::Node node(json::JSON_NODE);
        node.Set("progress", percent);
        deferred->Notify(node);
      }
      // With the streamers dropped this sends only buffered replies. Flow control is off, so a
      // client that lags still hears of the progress.
      clients.SendClientUpdates(false);
    };
    // Short-circuits: the store is not asked to load unless the id gives a path, and `error` then
    // tells which of the two failed.
    failed = !GetSaveFile(saveId, path, error) ||
             !simulation_.GetStore()->Load(path, error, loaded, progress);
    if (!failed) failed = !OnGameLoaded(loaded, error);
    if (failed) {
      LOG(simulation.core, 0) << "Failed to load: " << error;
      if (restart_deferred_) restart_deferred_->RejectWithMsg(error);
    }
  }
  if (!failed && restart_deferred_) {
    json::Node node(json::JSON_NODE);
    node.Set("progress", 100);
    restart_deferred_->Resolve(node);
  }
  restart_deferred_.reset();
  // Without streamers: the restart's answer reaches the clients before any
  // of the new world, which they take only once they have rebuilt theirs.
  clients.SendClientUpdates(false);

  if (failed) {
    // The map refers to objects of the store that Rebuild is about to destroy, so it is emptied
    // first.
    loaded.clear();
    Rebuild();
    // The streamers must be made for the store of the second Rebuild, before the game's first
    // batch is sent.
    clients.ResetStreamers();
    CreateGame(kFallbackMod);
    clients.SendClientUpdates(false);
  } else if (saveId.empty()) {
    clients.ResetStreamers();
    // With an empty id the flag chooses: true starts the fallback mod, false the configured main
    // mod, or the fallback if none is configured.
    CreateGame(returnToMainMenu ? std::string(kFallbackMod)
                                : config_.Get<std::string>("game.main_mod", kFallbackMod));
    clients.SendClientUpdates(false);
  } else {
    // The loaded world streams from here, whole.
    clients.ResetStreamers();
  }
  platform::LogMemoryStats("Finished Loading Simulation", 0);
}

// Returning false leaves the world half built; Load then rebuilds it from nothing. The checks that
// can refuse a save come before any script code runs.
bool GameSession::OnGameLoaded(dm::Store::ObjectMap& loaded, std::string& error) {
  // Before anything takes the world: one entity in two places, inside
  // itself or in a ring of holders or parents is no world to play on.
  error = om::FindDamagedContainer(loaded);
  if (error.empty()) error = om::FindParentRing(loaded);
  if (!error.empty()) return false;
  GameWorld& world = simulation_.GetWorld();
  if (!world.AdoptLoadedRoot(error)) return false;
  RequireServerModule();
  world.ReadClock();
  world.CreateTracers();
  dm::Store& store = *world.GetStore();
  store.OnLoaded();
  world.GetOctTree()->SetRootEntity(world.GetRootEntity());
  if (WaterTightRegionBuilder* builder = world.GetWaterTightRegionBuilder()) {
    // The builder writes into the region, so it is bound to the loaded one before the update.
    world.BindWaterTightRegion();
    builder->Update();
  }
  // In place before the controllers are restored, so that errors from their code get their
  // entries.
  CreateErrorBrowser();
  script_host_->SetGameCreated();
  lua::om::DataStoreList dataStores;
  lua::om::ContainerList maps;
  CollectObjectsToRestore(dataStores, maps);
  const GameWorld::EntityMap& entityMap = world.GetEntityMap();
  // Entities the world has mapped leave `loaded`; the rest stays there until Load is done.
  for (const auto& [id, entity] : entityMap) loaded.erase(id);
  const lua::om::EntityMap entities(entityMap.begin(), entityMap.end());
  lua::om::RestoreDatastoreControllers(*script_host_, world.GetModList(), datastore_factory_,
                                       entities, dataStores, maps);
  // The list holds shared pointers. Emptying it first means it keeps no data store alive while
  // obsolete entities are destroyed.
  dataStores.clear();
  world.DestroyObsoleteEntities(script_host_->GetCallbackThread());

  LOG(simulation.core, 5) << "triggering veldrin:game_loaded";
  // Comes after the controllers are restored, so handlers find the data stores ready for use.
  TriggerLua("veldrin:game_loaded");
  LOG(simulation.core, 5) << "finished triggering veldrin:game_loaded";
  simulation_.GetClients().SendClientUpdates(false);
  LOG(simulation.core, 1) << "finished loading game";
  return true;
}

void GameSession::CollectObjectsToRestore(lua::om::DataStoreList& dataStores,
                                          lua::om::ContainerList& maps) {
  // Destroyed data stores are collected only when lifetime tracking is on; otherwise they are
  // logged and skipped.
  const bool restoreDestroyed =
      om::DataStore::IsLifetimeTrackingEnabled(script_host_->GetInterpreter());
  // The callback refers to locals of this function, so the trace is held in a local pointer and
  // not passed on.
  const std::shared_ptr<dm::StoreTrace> trace = simulation_.GetStore()->TraceStore();
  trace
      ->OnAlloced([&](const std::shared_ptr<dm::Object>& object) {
        // The type number is compared first, which makes the static cast below valid without a
        // dynamic one.
        if (object->GetObjectType() == om::DataStore::GetObjectTypeStatic()) {
          auto dataStore = std::static_pointer_cast<om::DataStore>(object);
          if (dataStore->IsDestroyed() && !restoreDestroyed) {
            LOG(simulation.core, 3)
                << "not restoring destroyed datastore " << dataStore->GetObjectId();
            return;
          }
          dataStores.push_back(std::move(dataStore));
        } else if (dynamic_cast<const dm::Point3Map*>(object.get())) {
          // Its data store values get their controllers too.
          maps.push_back(object);
        }
      })
      ->PushStoreState();
}

}  // namespace veldrin::simulation
