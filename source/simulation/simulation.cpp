#include "simulation/simulation.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <luabind/luabind.hpp>

#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "core/path_names.h"
#include "core/system_info.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/store_trace.h"
#include "dm/streamer.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "include/protocol.h"
#include "lib/lua/ai/lua_ai.h"
#include "lib/lua/dm/lua_dm.h"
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
#include "lib/rpc/protobuf_reactor.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"
#include "lib/rpc/trace_object_router.h"
#include "om/components/clock.h"
#include "om/components/data_store.h"
#include "om/components/mod_list.h"
#include "om/components/register_object_types.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"
#include "om/error_browser_record.h"
#include "om/script_error_record.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"
#include "protocols/loopback_peer.h"
#include "protocols/recv_queue.h"
#include "protocols/send_queue.h"
#include "protocols/updates.h"
#include "resources/resource_manager.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/bfs_path_finder.h"
#include "simulation/jobs/entity_job_scheduler.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/item_path_finder.h"
#include "simulation/jobs/lua_job.h"
#include "simulation/jobs/movement_helpers.h"
#include "simulation/jobs/spatial_cache_query.h"
#include "simulation/jobs/topology.h"
#include "simulation/lua/lua_sim.h"
#include "simulation/remote_client.h"
#include "simulation/server_diagnostics.h"
#include "simulation/server_routes.h"
#include "simulation/spatial_cache.h"
#include "simulation/water_tight_region_builder.h"
#include "type_registry/register_all_types.h"

namespace veldrin::simulation {
namespace {

namespace proto = tesseract::protocol;

constexpr int kStreamerTraceCategory = 1000;
constexpr int32_t kSlowPhaseMs = 100;
constexpr int32_t kMessageTimeLimitMs = 100000;
constexpr const char* kServerStateFile = "server_state.bin";
constexpr const char* kFallbackMod = "brindlemoor";

// Read by the Lua collector's hook, which gets no context of its own.
FastTimeline* gcHookTimeline = nullptr;

int GcHook(lua_State*, int running) {
  if (gcHookTimeline) {
    gcHookTimeline->Exchange(running ? FastTimeline::kLuaGc : FastTimeline::kLua);
  }
  return 0;
}

int64_t ClockMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Milliseconds since it was made, rounded up.
class Stopwatch {
 public:
  int64_t ElapsedMs() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return (std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() + 999) / 1000;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

google::protobuf::ArenaOptions ReplyArenaOptions() {
  google::protobuf::ArenaOptions options;
  options.start_block_size = 256;
  options.max_block_size = 8192;
  return options;
}

// Resource shortages end an accept with these; the listening socket stays
// good and the next accept may succeed.
bool IsResourceError(const boost::system::error_code& error) {
  return error == boost::asio::error::no_descriptors ||
         error == boost::asio::error::no_buffer_space || error == boost::asio::error::no_memory;
}

}  // namespace

// "simulation.core (time left: N) " before the lines of the loop.
class Simulation::LogPrefix {
 public:
  explicit LogPrefix(const Simulation& simulation)
      : remaining_(simulation.game_loop_timer_.Remaining()) {}
  friend std::ostream& operator<<(std::ostream& out, const LogPrefix& prefix) {
    return out << "simulation.core (time left: " << prefix.remaining_ << ") ";
  }

 private:
  int32_t remaining_;
};

Simulation& Simulation::GetInstance() {
  static Simulation* instance = new Simulation();
  return *instance;
}

Simulation::Simulation() : reply_arena_(ReplyArenaOptions()) {
  // A server made without the process start-up (tools, tests) registers
  // the value types itself, before any value crosses between Lua and a cell.
  type_registry::RegisterAllTypes();
  Initialize();
  SetSimulationServices(this);
}

Simulation::~Simulation() {
  if (GetSimulationServices() == this) SetSimulationServices(nullptr);
  // Streamers leave the store, so the clients go first.
  for (const std::shared_ptr<RemoteClient>& client : remote_clients_) client->Close();
  remote_clients_.clear();
  departed_clients_.clear();
  if (script_host_) ShutdownGame();
  if (gcHookTimeline == &fast_timeline_) gcHookTimeline = nullptr;
}

void Simulation::Initialize() {
  const core::Config& config = core::Config::GetInstance();
  game_tick_interval_ = config.Get<int32_t>("simulation.game_tick_interval", 50);
  net_send_interval_ = config.Get<int32_t>("simulation.net_send_interval", 50);
  if (net_send_interval_ < game_tick_interval_) net_send_interval_ = game_tick_interval_;
  const float walkSpeed = config.Get<float>("simulation.base_walk_speed", 7.5f);
  walk_distance_per_tick_ = float(game_tick_interval_) * walkSpeed / 1000;
  force_full_gc_ = config.Get<bool>("lua.force_full_gc", false);
  datastore_factory_ = [this] { return CreateDatastore(); };

  session_ = std::make_shared<rpc::Session>(rpc::Session{"player_1"});
  core_reactor_ = std::make_shared<rpc::CoreReactor>();
  protobuf_reactor_ = std::make_shared<rpc::ProtobufReactor>(
      *core_reactor_, [this](const proto::Update& reply) { return BufferReply(reply); });
  diagnostics_ = std::make_unique<ServerDiagnostics>(*this);
  InstallServerRoutes(*this);
}

void Simulation::Run(Acceptor& acceptor, IoContext& io) {
  Start(acceptor, io);
  for (;;) RunPass();
}

void Simulation::Start(Acceptor& acceptor, IoContext& io) {
  acceptor_ = &acceptor;
  io_ = &io;
  no_idle_ = core::Config::GetInstance().Get<bool>("game.noidle", false);

  acceptor_->listen(boost::asio::socket_base::max_listen_connections);
  StartAccept();
  allocator_.LogStats();
  CreateStore();
  InitializeLuaAndPhysics();
  CreateGame(core::Config::GetInstance().Get<std::string>("game.main_mod", kFallbackMod));
  net_send_timer_.Set(0);
  game_loop_timer_.Set(game_tick_interval_);
}

void Simulation::RunPass() {
  Iterate();
  loop_count_ += 1;
}

// ---------------------------------------------------------------------------
// The world

void Simulation::CreateStore() {
  store_.reset();
  store_ = std::make_unique<dm::Store>(1, "game");
  om::RegisterObjectTypes(*store_);
  dm::RegisterLuaMapAllocators(*store_);  // the maps scripts allocate
}

void Simulation::InitializeLuaAndPhysics() {
  octtree_.reset();
  octtree_ = std::make_unique<phys::OctTree>(0, 6);
  octtree_->EnableSensorTracking(true);
  phys::NavGrid& grid = octtree_->GetNavGrid();
  grid.SetTimeCategorySampler(&fast_timeline_);
  grid.SetAdjacentRegionSource(std::make_shared<MovementHelperAdjacentRegions>());
  // The service finds the grid through the simulation, so it comes after it.
  topology_service_ = std::make_unique<TopologyService>(job_list_);
  water_tight_builder_ = std::make_unique<WaterTightRegionBuilder>(grid);

  script_host_.reset();
  script_host_ = std::make_unique<lua::ScriptHost>("server");
  script_host_->EnableGC(false);
  lua_State* L = script_host_->GetInterpreter();
  gcHookTimeline = &fast_timeline_;
  lua_setGChook(L, GcHook);
  store_->SetInterpreter(script_host_->GetCallbackThread());

  lua::csg::Open(L);
  lua::math::Open(L);
  lua::ai::Open(L);
  lua::om::Open(L);
  lua::dm::Open(L);
  lua::sim::Open(L, this);
  lua::physics::Open(L, *octtree_);
  lua::res::Open(L);
  lua::voxel::Open(L);
  lua::rpc::Open(L, core_reactor_);
  lua::dm::InstallJsonToLua(L, *store_);

  // Calls try Lua modules, then Lua objects, then traces.
  lua_module_router_ = std::make_shared<rpc::LuaModuleRouter>(script_host_.get(), "server");
  lua_object_router_ = std::make_shared<rpc::LuaObjectRouter>(
      script_host_.get(), store_.get(),
      [](const om::DataStore& dataStore) { return dataStore.GetController(); });
  trace_object_router_ = std::make_shared<rpc::TraceObjectRouter>(*store_);
  core_reactor_->AddRouter(lua_module_router_);
  core_reactor_->AddRouter(lua_object_router_);
  core_reactor_->AddRouter(trace_object_router_);
}

void Simulation::CreateTracers() {
  object_tracer_ = std::make_shared<dm::TracerSync>("sim objects");
  pathfinder_tracer_ = std::make_shared<dm::TracerBuffered>("sim pathfinder", *store_);
  lua_tracer_ = std::make_shared<dm::TracerBuffered>("sim lua", *store_);
  sensor_tracer_ = std::make_shared<dm::TracerBuffered>("sim sensors", *store_);
  store_->AddTracer(sensor_tracer_, 6);
  store_->AddTracer(lua_tracer_, 5);
  store_->AddTracer(object_tracer_, 4);
  store_->AddTracer(object_tracer_, 0);
  store_->AddTracer(pathfinder_tracer_, 1);

  store_trace_ = store_->TraceStore();
  store_trace_
      ->OnAlloced([this](const std::shared_ptr<dm::Object>& object) {
        if (object->GetObjectType() != om::Entity::GetObjectTypeStatic()) return;
        entity_map_[object->GetObjectId()] = std::static_pointer_cast<om::Entity>(object);
      })
      ->PushStoreState();
}

std::shared_ptr<om::DataStore> Simulation::CreateDatastore() {
  std::shared_ptr<om::DataStore> store = store_->AllocObject<om::DataStore>();
  ASSERT(store->GetObjectId() > 0);
  return store;
}

std::shared_ptr<om::Entity> Simulation::FindEntity(dm::ObjectId id) const {
  const auto found = entity_map_.find(id);
  return found == entity_map_.end() ? nullptr : found->second;
}

void Simulation::DestroyEntity(lua_State* L, dm::ObjectId id) {
  const auto found = entity_map_.find(id);
  if (found == entity_map_.end()) return;
  std::shared_ptr<om::Entity> entity = std::move(found->second);
  entity_map_.erase(found);
  if (octtree_) octtree_->GetNavGrid().RemoveEntity(int32_t(id));
  om::DestroyEntity(L, entity);
  ASSERT(!entity);
}

void Simulation::DestroyAllEntities() {
  EntityMap entities;
  entities.swap(entity_map_);
  lua_State* L = script_host_->GetCallbackThread();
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
  for (auto& [id, entity] : entities) {
    if (octtree_) octtree_->GetNavGrid().RemoveEntity(int32_t(id));
    om::DestroyEntity(L, entity);
  }
  if (root) {
    root_entity_.reset();
    if (octtree_) octtree_->GetNavGrid().RemoveEntity(int32_t(root->GetObjectId()));
    om::DestroyEntity(L, root);
  }
  entities.clear();
  LOG(simulation.core, 1) << "All entities have been destroyed.";
}

std::shared_ptr<SpatialCache> Simulation::CreateSpatialCache(
    const std::string& name, const std::string& key, const SpatialCacheFiller::FilterFn& filter) {
  std::shared_ptr<SpatialCache>& slot = spatial_caches_[key];
  // The filler holds its cache; without the release the old pair would
  // keep each other alive.
  if (slot) slot->ReleaseFiller();
  slot = std::make_shared<SpatialCache>(
      csg::Cube3i(csg::Point3i(-1024, 0, -1024), csg::Point3i(1024, 0, 1024)), key);
  slot->StartFiller(job_list_, filter, name, *store_, *octtree_);
  return slot;
}

void Simulation::ReconsiderEntities(const std::vector<int32_t>& ids) {
  for (const auto& [key, cache] : spatial_caches_) {
    const std::shared_ptr<SpatialCacheFiller> filler = cache->GetFiller();
    if (!filler) continue;
    for (int32_t id : ids) filler->Reconsider(id);
  }
}

void Simulation::ReappraiseEntities(const std::vector<int32_t>& ids) {
  for (const auto& [key, cache] : spatial_caches_) {
    for (const auto& query : cache->GetQueries())
      for (int32_t id : ids) query->OnEntityChanged(id);
  }
}

EntityJobScheduler& Simulation::GetEntityJobScheduler(const std::shared_ptr<om::Entity>& entity) {
  ASSERT(entity);
  std::shared_ptr<EntityJobScheduler>& slot = entity_job_schedulers_[entity->GetObjectId()];
  if (!slot) slot = std::make_shared<EntityJobScheduler>(job_list_, entity);
  return *slot;
}

void Simulation::RemoveEntityTask(dm::ObjectId entityId, Tasklet* task) {
  const auto found = entity_job_schedulers_.find(entityId);
  if (found != entity_job_schedulers_.end()) found->second->RemoveTask(task);
}

void Simulation::SetEntityJobSchedulerPriority(int32_t entityId, float priority) {
  SetEntityJobPriority(static_cast<dm::ObjectId>(entityId), priority);
}

void Simulation::SetEntityJobPriority(dm::ObjectId entityId, float priority) {
  const auto found = entity_job_schedulers_.find(entityId);
  if (found != entity_job_schedulers_.end()) found->second->SetPriority(priority);
}

std::shared_ptr<LuaJob> Simulation::CreateJob(const std::string& name, const luabind::object& fn) {
  lua_State* thread = script_host_->GetCallbackThread();
  fn.push(thread);
  luabind::object onThread(luabind::from_stack(thread, -1));
  lua_pop(thread, 1);
  return std::make_shared<LuaJob>(job_list_, name, std::move(onThread));
}

void Simulation::NotifyTopologyChanged() {
  topology_changed_.Fire(true);
  // A copy: a finder may leave the registry meanwhile.
  for (const auto& finder : ItemPathFinder::GetLiveFinders()) finder->OnTopologyChanged();
}

std::shared_ptr<SpatialCache> Simulation::FindSpatialCache(const std::string& key) const {
  const auto found = spatial_caches_.find(key);
  return found == spatial_caches_.end() ? nullptr : found->second;
}

std::shared_ptr<SpatialCache> Simulation::GetSpatialCache(const std::string& key) const {
  const auto scp = spatial_caches_.find(key);
  if (scp == spatial_caches_.end()) {
    core::FailAssertion("scp != _spatialCaches.end()", __FILE__, __LINE__);
    return nullptr;
  }
  return scp->second;
}

bool Simulation::SetGameSpeed(float speed) {
  if (!std::isfinite(speed)) {
    LOG(simulation.core, 1) << "refusing game speed " << speed << ": not a finite number";
    return false;
  }
  game_speed_ = std::clamp(speed, 0.0f, 100.0f);
  return true;
}

// ---------------------------------------------------------------------------
// Teardown

void Simulation::ShutdownGame() {
  script_host_->Shutdown();
  DestroyAllEntities();
  store_->DisableAndClearTraces();
  server_module_ = luabind::object();
  ShutdownTraces();
  ShutdownGameObjects();
  ShutdownDataObjects();
  res::ResourceManager::GetInstance().Reset();
  allocator_.LogStats();
  allocator_.Shutdown();
}

void Simulation::ShutdownTraces() {
  LOG(simulation.core, 1) << "Shutting down traces.";
  object_tracer_.reset();
  pathfinder_tracer_.reset();
  sensor_tracer_.reset();
  lua_tracer_.reset();
  store_trace_.reset();
  buffered_replies_.clear();
  reply_arena_.Reset();
}

void Simulation::ShutdownGameObjects() {
  LOG(simulation.core, 1) << "Shutting down game objects.";
  LOG(simulation.core, 1) << "All entities and datastores have been destroyed.";
  quick_pathfinder_.reset();
  clock_.reset();
  root_entity_.reset();
  mod_list_.reset();
  // No finder outlives its world in a registry, and none holds a query of
  // the old caches.
  for (const auto& finder : ItemPathFinder::GetLiveFinders()) finder->Destroy();
  ItemPathFinder::ClearRegistry();
  BfsPathFinder::ClearRegistry();
  for (const auto& [key, cache] : spatial_caches_) cache->ReleaseFiller();
  spatial_caches_.clear();
  diagnostics_->EndGameStreams();
  if (lua_module_router_) core_reactor_->RemoveRouter(lua_module_router_);
  if (lua_object_router_) core_reactor_->RemoveRouter(lua_object_router_);
  if (trace_object_router_) core_reactor_->RemoveRouter(trace_object_router_);
  lua_module_router_.reset();
  lua_object_router_.reset();
  trace_object_router_.reset();
  script_host_->SetNotifyErrorCb(nullptr);
  error_browser_.reset();
  if (gcHookTimeline == &fast_timeline_) gcHookTimeline = nullptr;
  script_host_.reset();
  // After the script host: the jobs Lua held have left them.
  entity_job_schedulers_.clear();
  water_tight_builder_.reset();
  topology_service_.reset();
  octtree_.reset();
}

void Simulation::ShutdownDataObjects() {
  LOG(simulation.core, 1) << "Shutting down data objects.";
  store_.reset();
}

// ---------------------------------------------------------------------------
// Game creation, save and load

void Simulation::CreateErrorBrowser() {
  error_browser_ = store_->AllocObject<om::ErrorBrowser>();
  std::weak_ptr<om::ErrorBrowser> browser = error_browser_;
  script_host_->SetNotifyErrorCb([browser](const lua::ErrorRecord& error) {
    if (std::shared_ptr<om::ErrorBrowser> held = browser.lock()) {
      held->AddEntry(om::MakeErrorBrowserRecord(error).GetNode());
    }
  });
}

void Simulation::BindWaterTightRegion() {
  if (!water_tight_builder_) return;
  const auto terrain = root_entity_->GetComponent<om::Terrain>();
  water_tight_builder_->SetTerrain(terrain->GetWaterTightRegion(),
                                   &terrain->GetWaterTightRegionDelta());
}

void Simulation::RequireServerModule() {
  lua_State* L = script_host_->GetInterpreter();
  try {
    server_module_ = script_host_->Require("veldrin.server");
  } catch (const std::exception& e) {
    script_host_->ReportCStackException(L, e);
  }
}

void Simulation::CreateGame(const std::string& mainMod) {
  SetGameSpeed(core::Config::GetInstance().Get<float>("simulation.game_speed", 1.0f));
  root_entity_ = store_->AllocObject<om::Entity>();
  ASSERT(root_entity_->GetObjectId() == 1);
  clock_ = root_entity_->AddComponent<om::Clock>();
  now_ = clock_->GetTime();
  mod_list_ = root_entity_->AddComponent<om::ModList>();
  root_entity_->AddComponent<om::Terrain>();
  BindWaterTightRegion();
  CreateErrorBrowser();
  CreateTracers();
  octtree_->SetRootEntity(root_entity_);
  RequireServerModule();
  lua_State* L = script_host_->GetInterpreter();
  try {
    lua::om::CreateGame(*script_host_, mod_list_, datastore_factory_, mainMod);
  } catch (const std::exception& e) {
    script_host_->ReportCStackException(L, e);
  }
  script_host_->SetGameCreated();
  LOG(simulation.core, 5) << "created game of " << mainMod;
}

bool Simulation::GetSaveFile(const std::string& saveId, std::string& path, std::string& error) {
  if (saveId.size() > kMaxSaveIdLength || !core::IsPathComponent(saveId)) {
    error = "invalid save id \"" + saveId.substr(0, kMaxSaveIdLength) +
            "\": a save id is one plain name of at most 128 bytes";
    return false;
  }
  namespace fs = std::filesystem;
  const fs::path base = fs::weakly_canonical(core::Config::GetInstance().GetSaveDirectory());
  const fs::path folder = fs::weakly_canonical(base / saveId);
  if (folder.parent_path() != base) {
    error = "invalid save id \"" + saveId + "\": it leads out of the save directory";
    return false;
  }
  path = (folder / kServerStateFile).string();
  return true;
}

bool Simulation::Save(const std::string& saveId, std::string& error) {
  ASSERT(store_);
  LOG(simulation.core, 0) << "Starting save.";
  std::string path;
  if (!GetSaveFile(saveId, path, error)) {
    LOG(simulation.core, 0) << "Failed to save: " << error;
    return false;
  }
  TriggerLua("veldrin:save");
  script_host_->FullGC();
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  if (!store_->Save(path, error)) {
    LOG(simulation.core, 0) << "Failed to save: " << error;
    return false;
  }
  LOG(simulation.core, 0) << "Saved.";
  return true;
}

Simulation::DeferredPtr Simulation::RequestLoad(const std::string& saveId, bool returnToMainMenu) {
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

void Simulation::Load(const std::string& saveId, bool returnToMainMenu) {
  LOG(simulation.core, 0) << "Restarting game.";
  for (const std::shared_ptr<RemoteClient>& client : remote_clients_) client->SetStreamer(nullptr);

  ShutdownGame();
  allocator_.LogStats();
  CreateStore();
  InitializeLuaAndPhysics();

  dm::Store::ObjectMap loaded;
  bool failed = false;
  std::string error;
  if (!saveId.empty()) {
    LOG(simulation.core, 0) << "Loading save";
    std::string path;
    const DeferredPtr deferred = restart_deferred_;
    const auto progress = [this, deferred](int percent) {
      if (deferred) {
        json::Node node(json::JSON_NODE);
        node.Set("progress", percent);
        deferred->Notify(node);
      }
      SendClientUpdates(false);
    };
    failed = !GetSaveFile(saveId, path, error) || !store_->Load(path, error, loaded, progress);
    if (!failed) {
      ResetStreamers();
      failed = !OnGameLoaded(loaded, error);
    }
    if (failed) {
      for (const std::shared_ptr<RemoteClient>& client : remote_clients_) {
        client->SetStreamer(nullptr);
      }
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
  SendClientUpdates(false);

  if (failed) {
    loaded.clear();
    ShutdownGame();
    allocator_.LogStats();
    CreateStore();
    InitializeLuaAndPhysics();
    ResetStreamers();
    CreateGame(kFallbackMod);
    SendClientUpdates(false);
  } else if (saveId.empty()) {
    ResetStreamers();
    CreateGame(returnToMainMenu
                   ? std::string(kFallbackMod)
                   : core::Config::GetInstance().Get<std::string>("game.main_mod", kFallbackMod));
    SendClientUpdates(false);
  }
  platform::LogMemoryStats("Finished Loading Simulation", 0);
}

bool Simulation::OnGameLoaded(dm::Store::ObjectMap& loaded, std::string& error) {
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
    root_entity_.reset();
    clock_.reset();
    mod_list_.reset();
    return false;
  }
  RequireServerModule();
  now_ = clock_->GetTime();
  CreateTracers();
  store_->OnLoaded();
  octtree_->SetRootEntity(root_entity_);
  if (water_tight_builder_) {
    BindWaterTightRegion();
    water_tight_builder_->Update();
  }
  CreateErrorBrowser();
  script_host_->SetGameCreated();
  lua::om::DataStoreList dataStores;
  lua::om::ContainerList maps;
  CollectObjectsToRestore(dataStores, maps);
  for (const auto& [id, entity] : entity_map_) loaded.erase(id);
  const lua::om::EntityMap entities(entity_map_.begin(), entity_map_.end());
  lua::om::RestoreDatastoreControllers(*script_host_, mod_list_, datastore_factory_, entities,
                                       dataStores, maps);
  dataStores.clear();
  DestroyObsoleteEntities();

  LOG(simulation.core, 5) << "triggering veldrin:game_loaded";
  TriggerLua("veldrin:game_loaded");
  LOG(simulation.core, 5) << "finished triggering veldrin:game_loaded";
  SendClientUpdates(false);
  LOG(simulation.core, 1) << "finished loading game";
  return true;
}

void Simulation::CollectObjectsToRestore(lua::om::DataStoreList& dataStores,
                                         lua::om::ContainerList& maps) {
  const bool restoreDestroyed =
      om::DataStore::IsLifetimeTrackingEnabled(script_host_->GetInterpreter());
  const std::shared_ptr<dm::StoreTrace> trace = store_->TraceStore();
  trace
      ->OnAlloced([&](const std::shared_ptr<dm::Object>& object) {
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

void Simulation::DestroyObsoleteEntities() {
  std::vector<dm::ObjectId> obsolete;
  for (const auto& [id, entity] : entity_map_) {
    if (entity->IsObsoletePostLoad()) obsolete.push_back(id);
  }
  lua_State* L = script_host_->GetCallbackThread();
  for (const dm::ObjectId id : obsolete) DestroyEntity(L, id);
}

// ---------------------------------------------------------------------------
// The loop

void Simulation::Iterate() {
  LOG(simulation.core, 7) << LogPrefix(*this) << "starting next gameloop";
  SendClientUpdates(true);
  net_send_timer_.Set(net_send_interval_);
  Step();
  Idle();
}

void Simulation::Step() {
  diagnostics_->BeginStep();
  ProcessMessages();
  if (load_pending_) {
    waiting_for_client_ = true;
    load_pending_ = false;
    Load(load_save_id_, load_return_to_main_menu_);
    load_save_id_.clear();
  }

  const int64_t clock = ClockMs();
  const int64_t sinceLastStep =
      last_step_clock_ < 0 ? 0 : std::max<int64_t>(0, clock - last_step_clock_);
  last_step_clock_ = clock;

  if (!waiting_for_client_) {
    if (game_speed_ > 0) {
      now_ = int32_t(uint32_t(now_) + protocol::GetTickInterval(game_tick_interval_, game_speed_));
      clock_->SetTime(now_);
      TriggerLua("veldrin:gameloop:start");
      UpdateLua(now_);
      diagnostics_->AfterLuaUpdate();
      if (game_loop_timer_.Expired()) {
        LOG(simulation.core, 1) << LogPrefix(*this)
                                << "game loop exhausted before any jobs processed!";
      }
      // Timers count running play only: the pass that led up to this step.
      running_time_ += sinceLastStep;
      time_tracker_.Advance(running_time_);
      ProcessJobList();
      UpdateSensors();
      FireLuaTraces();
      octtree_->GetNavGrid().EvictTileData(now_, game_tick_interval_);
      if (water_tight_builder_) water_tight_builder_->Update();
      TriggerLua("veldrin:gameloop:end");
    } else {
      StartLuaGC();
      ProcessJobList();
      FireLuaTraces();
    }
  }
  diagnostics_->EndStep();
  if (force_full_gc_) script_host_->FullGC();
}

void Simulation::Idle() {
  if (!no_idle_) {
    FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kIdle);
    LOG(simulation.core, 7) << LogPrefix(*this) << "idling";
    while (!game_loop_timer_.Expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else if (!game_loop_timer_.Expired()) {
    FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kIdle);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  game_loop_timer_.Set(game_tick_interval_);
}

void Simulation::ProcessJobList() {
  FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kJobkeeping);
  const Stopwatch stopwatch;
  if (pathfinder_tracer_) pathfinder_tracer_->Flush();
  LOG(simulation.core, 7) << LogPrefix(*this) << "processing job list";
  while (!job_list_.IsIdle() && !game_loop_timer_.Expired()) {
    job_list_.RunOnce(int(loop_count_), false);
  }
  LOG(simulation.core, 7) << LogPrefix(*this) << "done processing job list";
  const int64_t elapsed = stopwatch.ElapsedMs();
  if (elapsed > kSlowPhaseMs) {
    LOG(simulation.core, 0) << LogPrefix(*this) << "took " << elapsed << " ms to process job list";
  }
}

void Simulation::UpdateSensors() {
  FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kUpdateSensors);
  if (sensor_tracer_) sensor_tracer_->Flush();
  if (octtree_) octtree_->GetNavGrid().UpdateSensors();
}

std::shared_ptr<AStarPathFinder> Simulation::GetQuickPathfinder() {
  // Between games there is no root to search for.
  if (!quick_pathfinder_ && root_entity_)
    quick_pathfinder_ =
        AStarPathFinder::Create(quick_pathfinder_scheduler_, "quick pathfinder", root_entity_);
  return quick_pathfinder_;
}

phys::NavGrid* Simulation::GetNavGrid() { return octtree_ ? &octtree_->GetNavGrid() : nullptr; }

void Simulation::FireLuaTraces() {
  FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kLua);
  LOG(simulation.core, 7) << LogPrefix(*this) << "firing lua traces";
  if (lua_tracer_) lua_tracer_->Flush();
}

void Simulation::UpdateLua(int32_t now) {
  FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kLua);
  const Stopwatch stopwatch;
  LOG(simulation.core, 7) << LogPrefix(*this) << "calling lua update";
  script_host_->EnableGC(true);
  if (server_module_.is_valid() && luabind::type(server_module_) == LUA_TTABLE) {
    luabind::object update = server_module_["update"];
    if (luabind::type(update) == LUA_TFUNCTION) {
      try {
        luabind::call_function<void>(update, now);
      } catch (const std::exception& e) {
        script_host_->ReportCStackException(script_host_->GetInterpreter(), e);
      }
    }
  }
  script_host_->EnableGC(false);
  const int64_t elapsed = stopwatch.ElapsedMs();
  if (elapsed > kSlowPhaseMs) {
    LOG(simulation.core, 0) << LogPrefix(*this) << "took " << elapsed << " ms to update game state";
  }
}

void Simulation::StartLuaGC() {
  const int32_t budget = std::clamp(game_loop_timer_.Remaining(), 0, 5);
  FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kLuaGc);
  LOG(simulation.core, 7) << LogPrefix(*this) << "starting lua gc";
  script_host_->StepGC(platform::CountdownTimer(budget));
}

void Simulation::TriggerLua(const char* event) {
  try {
    script_host_->Trigger(event, luabind::object());
  } catch (const std::exception& e) {
    script_host_->ReportCStackException(script_host_->GetInterpreter(), e);
  }
}

// ---------------------------------------------------------------------------
// Clients

void Simulation::StartAccept() {
  if (!acceptor_ || !acceptor_->is_open()) return;
  auto socket = std::make_shared<Socket>(*io_);
  acceptor_->async_accept(
      *socket, [this, socket](const boost::system::error_code& error) { OnAccept(socket, error); });
}

void Simulation::OnAccept(const std::shared_ptr<Socket>& socket,
                          const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted ||
      error == boost::asio::error::bad_descriptor || !acceptor_->is_open()) {
    return;  // the acceptor is gone: nothing more to accept
  }
  if (IsResourceError(error)) {
    // Accepting again at once would complete again within the same poll.
    if (!accept_error_logged_) {
      LOG(simulation.core, 1) << "accept failed (" << error.message()
                              << "); trying again next pass";
      accept_error_logged_ = true;
    }
    accept_deferred_ = true;
    return;
  }
  if (error) {
    StartAccept();  // that connection is gone; the next one may come
    return;
  }
  accept_error_logged_ = false;
  boost::system::error_code peerError;
  const boost::asio::ip::tcp::endpoint peer = socket->remote_endpoint(peerError);
  if (peerError || !protocol::IsOwnClientEndpoint(peer)) {
    LOG(simulation.core, 1) << "refusing connection from " << peer
                            << ": not the engine's own client";
    boost::system::error_code ignored;
    socket->close(ignored);
  } else {
    MakeRemoteClient(socket);
  }
  StartAccept();
}

void Simulation::MakeRemoteClient(const std::shared_ptr<Socket>& socket) {
  // A batch is many small frames flushed once per pass: Nagle's wait for
  // the client's delayed acknowledgement would hold the next pass's batch.
  boost::system::error_code ignored;
  socket->set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  auto sendQueue = protocol::SendQueue::Create(*socket, "server");
  auto recvQueue = std::make_shared<protocol::RecvQueue>(*socket, "server");
  std::shared_ptr<dm::Streamer> streamer;
  if (store_) {
    streamer = std::make_shared<dm::Streamer>(*store_, kStreamerTraceCategory, sendQueue.get());
  }
  auto client = std::make_shared<RemoteClient>(socket, sendQueue, recvQueue, std::move(streamer));
  std::weak_ptr<RemoteClient> weak = client;
  const auto markFailed = [weak] {
    if (std::shared_ptr<RemoteClient> held = weak.lock()) held->MarkFailed();
  };
  sendQueue->SetFailureHandler(markFailed);
  recvQueue->SetFailureHandler(markFailed);
  remote_clients_.push_back(std::move(client));
}

void Simulation::RemoveFailedClients() {
  for (auto it = remote_clients_.begin(); it != remote_clients_.end();) {
    if (!(*it)->HasFailed()) {
      ++it;
      continue;
    }
    LOG(simulation.remote_client, 1) << "removing client whose connection ended";
    (*it)->Close();
    departed_clients_.push_back(std::move(*it));
    it = remote_clients_.erase(it);
  }
  departed_clients_.erase(
      std::remove_if(departed_clients_.begin(), departed_clients_.end(),
                     [](const std::shared_ptr<RemoteClient>& client) { return client->IsIdle(); }),
      departed_clients_.end());
}

void Simulation::ResetStreamers() {
  for (const std::shared_ptr<RemoteClient>& client : remote_clients_) {
    client->SetStreamer(std::make_shared<dm::Streamer>(*store_, kStreamerTraceCategory,
                                                       client->GetSendQueue().get()));
  }
}

void Simulation::ProcessMessages() {
  FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kNetworkRecv);
  LOG(simulation.core, 7) << LogPrefix(*this) << "processing messages";
  if (accept_deferred_) {
    accept_deferred_ = false;
    StartAccept();
  }
  if (io_) {
    try {
      io_->poll();
    } catch (const boost::system::system_error& e) {
      LOG(simulation.core, 1) << "network poll failed: " << e.what();
    }
    io_->restart();
  }
  platform::CountdownTimer deadline(kMessageTimeLimitMs);
  google::protobuf::Arena arena;
  // A handler may reach the clients list (a load replaces streamers), so
  // walk a copy.
  const std::vector<std::shared_ptr<RemoteClient>> clients = remote_clients_;
  for (const std::shared_ptr<RemoteClient>& client : clients) {
    if (client->HasFailed()) continue;
    auto* request = google::protobuf::Arena::CreateMessage<proto::Request>(&arena);
    client->GetRecvQueue()->Process<proto::Request>(
        *request,
        [this, client](const proto::Request& message) { return ProcessRequest(client, message); },
        deadline);
  }
  RemoveFailedClients();
}

bool Simulation::ProcessRequest(const std::shared_ptr<RemoteClient>&,
                                const proto::Request& request) {
  class Handler : public protocol::RequestHandler {
   public:
    explicit Handler(Simulation& simulation) : simulation_(simulation) {}
    void OnPostCommandRequest(const proto::PostCommandRequest& request) override {
      simulation_.ProcessPostCommandRequest(request);
    }
    void OnFinishedUpdate(const proto::FinishedUpdate& finished) override {
      simulation_.ProcessFinishedUpdate(finished);
    }

   private:
    Simulation& simulation_;
  } handler(*this);
  protocol::DispatchRequest(request, handler);
  return true;
}

void Simulation::ProcessPostCommandRequest(const proto::PostCommandRequest& request) {
  protobuf_reactor_->Dispatch(session_, request);
}

void Simulation::ProcessFinishedUpdate(const proto::FinishedUpdate& finished) {
  waiting_for_client_ = false;
  for (const std::shared_ptr<RemoteClient>& client : remote_clients_) {
    client->SetAck(finished.sequence_number());
  }
}

// ---------------------------------------------------------------------------
// Update batches

void Simulation::SendClientUpdates(bool flowControl) {
  FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kNetworkSend);
  LOG(simulation.core, 7) << LogPrefix(*this) << "sending client updates (time left on net timer: "
                          << net_send_timer_.Remaining() << ")";
  for (const std::shared_ptr<RemoteClient>& client : remote_clients_) {
    if (!client->HasFailed()) SendClientUpdate(*client, flowControl);
  }
}

void Simulation::SendClientUpdate(RemoteClient& client, bool flowControl) {
  if (flowControl && !client.CanSendUpdates()) return;
  if (client.GetStreamer()) {
    SendBeginUpdate(client);
    SendServerTick(client);
    FlushStreamer(client, flowControl);
    SendDebugShapes(client);
    SendEndUpdate(client);
  }
  SendBufferedReplies(client);
  client.FlushSendQueue();
}

void Simulation::SendBeginUpdate(RemoteClient& client) {
  protocol::BuildBeginUpdate(scratch_update_, loop_count_);
  client.SetSequenceNumber(loop_count_);
  client.GetSendQueue()->Push(scratch_update_);
}

void Simulation::SendServerTick(RemoteClient& client) {
  protocol::BuildSetServerTick(scratch_update_, uint32_t(now_),
                               protocol::GetTickInterval(game_tick_interval_, game_speed_),
                               uint32_t(net_send_interval_));
  LOG(simulation.core, 7) << LogPrefix(*this) << "sending server tick " << now_;
  client.GetSendQueue()->Push(scratch_update_);
}

void Simulation::FlushStreamer(RemoteClient& client, bool flowControl) {
  const Stopwatch stopwatch;
  client.GetStreamer()->Flush(flowControl);
  const int64_t elapsed = stopwatch.ElapsedMs();
  if (elapsed > kSlowPhaseMs) {
    LOG(simulation.core, 0) << LogPrefix(*this) << "took " << elapsed << " ms to flush streamer";
  }
}

void Simulation::SendDebugShapes(RemoteClient& client) {
  diagnostics_->AddDebugShapes(protocol::BuildUpdateDebugShapes(scratch_update_));
  client.GetSendQueue()->Push(scratch_update_);
}

void Simulation::SendEndUpdate(RemoteClient& client) {
  protocol::BuildEndUpdate(scratch_update_);
  client.GetSendQueue()->Push(scratch_update_);
}

bool Simulation::BufferReply(const proto::Update& reply) {
  auto* update = google::protobuf::Arena::CreateMessage<proto::Update>(&reply_arena_);
  update->CopyFrom(reply);
  LOG(simulation.core, 5) << "adding buffered reply.............";
  buffered_replies_.push_back(update);
  return true;
}

void Simulation::SendBufferedReplies(RemoteClient& client) {
  if (buffered_replies_.empty()) return;
  for (const proto::Update* reply : buffered_replies_) client.GetSendQueue()->Push(*reply);
  buffered_replies_.clear();
  reply_arena_.Reset();
}

}  // namespace veldrin::simulation
