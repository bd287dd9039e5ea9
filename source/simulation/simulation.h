#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <google/protobuf/arena.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <luabind/object.hpp>

#include "core/caching_allocator.h"
#include "core/countdown_timer.h"
#include "core/guard.h"
#include "core/slot.h"
#include "dm/object.h"
#include "dm/store.h"
#include "protocols/requests.h"
#include "protocols/tesseract.pb.h"
#include "simulation/fast_timeline.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/jobs/spatial_cache_filler.h"
#include "simulation/time_tracker.h"

struct lua_State;

namespace veldrin::dm {
class StoreTrace;
class Tracer;
class TracerBuffered;
}  // namespace veldrin::dm
namespace veldrin::lua {
class ScriptHost;
}
namespace veldrin::om {
class Clock;
class DataStore;
class Entity;
class ErrorBrowser;
class ModList;
}  // namespace veldrin::om
namespace veldrin::phys {
class NavGrid;
class OctTree;
}  // namespace veldrin::phys
namespace veldrin::rpc {
class CoreReactor;
class LuaModuleRouter;
class LuaObjectRouter;
class ProtobufReactor;
class ReactorDeferred;
class TraceObjectRouter;
struct Session;
}  // namespace veldrin::rpc

namespace veldrin::simulation {

class AStarPathFinder;
class EntityJobScheduler;
class LuaJob;
class RemoteClient;
class ServerDiagnostics;
class SpatialCache;
class TopologyService;
class WaterTightRegionBuilder;

// The server's root object: the authoritative store, the physics world, the
// server's Lua, the job list, the timers and the connected clients. Its
// loop runs on the main thread; everything here belongs to that thread
// except the time sampler's own thread.
class Simulation : public SimulationServices {
 public:
  using Acceptor = boost::asio::ip::tcp::acceptor;
  using IoContext = boost::asio::io_context;
  using Socket = boost::asio::ip::tcp::socket;
  using EntityMap = std::map<dm::ObjectId, std::shared_ptr<om::Entity>>;
  using DeferredPtr = std::shared_ptr<rpc::ReactorDeferred>;

  // Save ids from outside are one path component of at most this many bytes.
  static constexpr size_t kMaxSaveIdLength = 128;

  // The process's one simulation, made on first use.
  static Simulation& GetInstance();

  // Installs itself as the jobs' simulation services.
  Simulation();
  ~Simulation() override;
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Serves `acceptor` (listening on 127.0.0.1) on `io`; never returns.
  [[noreturn]] void Run(Acceptor& acceptor, IoContext& io);
  // What Run does before its loop: remember the network, listen, accept,
  // build the world and create the game. Tests call it and then RunPass.
  void Start(Acceptor& acceptor, IoContext& io);
  // One loop pass, then the next pass number.
  void RunPass();
  void Iterate();
  void Step();

  void CreateStore();
  void InitializeLuaAndPhysics();
  void CreateTracers();

  // Game creation, save and load.
  void CreateGame(const std::string& mainMod);
  // False with `error` when the id is refused or the store cannot write;
  // the file on disk is then untouched.
  bool Save(const std::string& saveId, std::string& error);
  // The load runs in the next step. An id that is refused rejects the
  // deferred at once and loads nothing.
  DeferredPtr RequestLoad(const std::string& saveId, bool returnToMainMenu);
  // Where a save id's file lives; false with `error` for an id from outside
  // that is not one plain path component under the save directory.
  static bool GetSaveFile(const std::string& saveId, std::string& path, std::string& error);

  // Game speed: a value that is not finite is refused (false), others are
  // clamped to 0..100. 0 pauses the game.
  bool SetGameSpeed(float speed);
  float GetGameSpeed() const { return game_speed_; }

  // Entities and data stores.
  std::shared_ptr<om::DataStore> CreateDatastore();
  std::shared_ptr<om::Entity> FindEntity(dm::ObjectId id) const;
  // Raises the entity's end events on `L`; an id the map lacks is ignored.
  void DestroyEntity(lua_State* L, dm::ObjectId id);
  void DestroyAllEntities();
  const EntityMap& GetEntityMap() const { return entity_map_; }

  // Spatial caches by key, each named by its key, over x and z from -1024
  // to 1024, filled on the job list by `filter` (`name` describes it). A new
  // cache under a used key replaces the old one, whose filler is released
  // first.
  std::shared_ptr<SpatialCache> CreateSpatialCache(const std::string& name, const std::string& key,
                                                   const SpatialCacheFiller::FilterFn& filter);
  // The key must have been created.
  std::shared_ptr<SpatialCache> GetSpatialCache(const std::string& key) const;
  size_t GetSpatialCacheCount() const { return spatial_caches_.size(); }
  const std::map<std::string, std::shared_ptr<SpatialCache>>& GetSpatialCaches() const {
    return spatial_caches_;
  }
  // Every cache's filler asks its filter about the entities again.
  void ReconsiderEntities(const std::vector<int32_t>& ids);
  // Every query of every cache hands the entities it delivered to its
  // finder again.
  void ReappraiseEntities(const std::vector<int32_t>& ids);

  // Jobs. An entity's jobs (its path finders) run on its own scheduler,
  // made on the job list on first use and kept until the game is torn
  // down; `entity` must be live.
  EntityJobScheduler& GetEntityJobScheduler(const std::shared_ptr<om::Entity>& entity);
  // By id, so it works once the entity is gone; nothing when the entity
  // has no scheduler.
  void RemoveEntityTask(dm::ObjectId entityId, Tasklet* task);
  void SetEntityJobPriority(dm::ObjectId entityId, float priority);
  size_t GetEntityJobSchedulerCount() const { return entity_job_schedulers_.size(); }
  // A job on the job list calling `fn`, which is taken over to the script
  // host's callback thread.
  std::shared_ptr<LuaJob> CreateJob(const std::string& name, const luabind::object& fn);

  // Teardown.
  void ShutdownGame();
  void ShutdownTraces();
  void ShutdownGameObjects();
  void ShutdownDataObjects();

  // Clients.
  void StartAccept();
  void OnAccept(const std::shared_ptr<Socket>& socket, const boost::system::error_code& error);
  void ProcessMessages();
  bool ProcessRequest(const std::shared_ptr<RemoteClient>& client,
                      const tesseract::protocol::Request& request);
  void ProcessPostCommandRequest(const tesseract::protocol::PostCommandRequest& request);
  void ProcessFinishedUpdate(const tesseract::protocol::FinishedUpdate& finished);
  void SendClientUpdates(bool flowControl);
  void SendClientUpdate(RemoteClient& client, bool flowControl);
  // Keeps a reply (an update carrying it) for the next client served.
  bool BufferReply(const tesseract::protocol::Update& reply);
  void ResetStreamers();
  const std::vector<std::shared_ptr<RemoteClient>>& GetRemoteClients() const {
    return remote_clients_;
  }

  // SimulationServices.
  bool IsSingleStepPathfinding() const override { return single_step_paths_; }
  void SetSingleStepPathfinding(bool on) { single_step_paths_ = on; }
  phys::NavGrid* GetNavGrid() override;
  TimeTracker* GetTimeTracker() override { return &time_tracker_; }
  // Wakes whoever waits on walkable connectivity (the item path finders).
  void NotifyTopologyChanged() override;
  core::Guard OnTopologyChanged(core::Slot<bool>::Callback callback) {
    return topology_changed_.Register(std::move(callback));
  }

  dm::Store* GetStore() const override { return store_.get(); }
  phys::OctTree* GetOctTree() const { return octtree_.get(); }
  TopologyService* GetTopologyService() const override { return topology_service_.get(); }
  core::CachingAllocator* GetCachingAllocator() override { return &allocator_; }
  std::shared_ptr<SpatialCache> FindSpatialCache(const std::string& key) const override;
  void SetEntityJobSchedulerPriority(int32_t entityId, float priority) override;
  WaterTightRegionBuilder* GetWaterTightRegionBuilder() const { return water_tight_builder_.get(); }
  lua::ScriptHost* GetScriptHost() const { return script_host_.get(); }
  rpc::CoreReactor& GetCoreReactor() const { return *core_reactor_; }
  FastTimeline& GetFastTimeline() { return fast_timeline_; }
  FairTaskScheduler& GetJobList() { return job_list_; }
  // Made on first use for the root entity; path following searches it in
  // place, the loop never runs it. Gone with the game.
  std::shared_ptr<AStarPathFinder> GetQuickPathfinder();
  std::shared_ptr<om::Entity> GetRootEntity() const override { return root_entity_; }
  int32_t GetGameTickInterval() const { return game_tick_interval_; }
  int32_t GetNetSendInterval() const { return net_send_interval_; }
  int32_t GetGameLoopTimeRemaining() const { return game_loop_timer_.Remaining(); }
  bool IsGameLoopTimerExpired() const { return game_loop_timer_.Expired(); }
  const std::shared_ptr<om::ErrorBrowser>& GetErrorBrowser() const { return error_browser_; }
  // The report streams, debug views and profiling that the routes switch.
  ServerDiagnostics& GetDiagnostics() const { return *diagnostics_; }
  float GetBaseWalkSpeed() const { return game_speed_ * walk_distance_per_tick_; }
  int32_t GetNow() const { return now_; }
  uint32_t GetLoopCount() const { return loop_count_; }
  bool IsWaitingForClient() const { return waiting_for_client_; }
  size_t GetBufferedReplyCount() const { return buffered_replies_.size(); }

 private:
  class LogPrefix;

  void Initialize();
  void Idle();
  void ProcessJobList();
  void UpdateSensors();
  void FireLuaTraces();
  void UpdateLua(int32_t now);
  void StartLuaGC();
  void AdvanceTimers();
  void TriggerLua(const char* event);
  void RequireServerModule();

  void Load(const std::string& saveId, bool returnToMainMenu);
  // False with `error` when the loaded store holds no usable game.
  bool OnGameLoaded(dm::Store::ObjectMap& loaded, std::string& error);
  // The data stores (destroyed ones only while lifetimes are tracked) and
  // the point maps whose controllers a load rebuilds.
  void CollectObjectsToRestore(std::vector<std::shared_ptr<om::DataStore>>& dataStores,
                               std::vector<std::shared_ptr<dm::Object>>& maps);
  void DestroyObsoleteEntities();
  void CreateErrorBrowser();
  // Binds the water-tight builder to the root terrain's region.
  void BindWaterTightRegion();

  void MakeRemoteClient(const std::shared_ptr<Socket>& socket);
  void RemoveFailedClients();
  void SendBeginUpdate(RemoteClient& client);
  void SendServerTick(RemoteClient& client);
  void FlushStreamer(RemoteClient& client, bool flowControl);
  void SendDebugShapes(RemoteClient& client);
  void SendEndUpdate(RemoteClient& client);
  void SendBufferedReplies(RemoteClient& client);

  // Declaration order is construction order.
  std::unique_ptr<dm::Store> store_;
  std::unique_ptr<phys::OctTree> octtree_;
  std::unique_ptr<WaterTightRegionBuilder> water_tight_builder_;
  std::unique_ptr<lua::ScriptHost> script_host_;
  // By key, so that the fan-outs over them run in the same order each run.
  std::map<std::string, std::shared_ptr<SpatialCache>> spatial_caches_;
  core::CachingAllocator allocator_{"simulation"};
  int32_t now_ = 0;
  bool single_step_paths_ = false;
  luabind::object server_module_;
  // Ordered by id, so teardown destroys entities in the same order each run.
  EntityMap entity_map_;
  std::shared_ptr<rpc::Session> session_;
  std::shared_ptr<rpc::CoreReactor> core_reactor_;
  std::shared_ptr<rpc::ProtobufReactor> protobuf_reactor_;
  std::vector<tesseract::protocol::Update*> buffered_replies_;
  std::shared_ptr<dm::Tracer> object_tracer_;
  std::shared_ptr<dm::TracerBuffered> pathfinder_tracer_;
  std::shared_ptr<dm::TracerBuffered> sensor_tracer_;
  std::shared_ptr<dm::TracerBuffered> lua_tracer_;
  std::shared_ptr<dm::StoreTrace> store_trace_;
  bool waiting_for_client_ = true;
  bool no_idle_ = false;
  IoContext* io_ = nullptr;
  Acceptor* acceptor_ = nullptr;
  std::vector<std::shared_ptr<RemoteClient>> remote_clients_;
  // Closed, kept until the completions still posted on them have run.
  std::vector<std::shared_ptr<RemoteClient>> departed_clients_;
  // After a resource error the accept waits for the next pass.
  bool accept_deferred_ = false;
  bool accept_error_logged_ = false;
  platform::CountdownTimer game_loop_timer_{0};
  platform::CountdownTimer net_send_timer_{0};
  int32_t game_tick_interval_ = 50;
  int32_t net_send_interval_ = 50;
  float walk_distance_per_tick_ = 0;
  DeferredPtr restart_deferred_;
  std::shared_ptr<rpc::LuaModuleRouter> lua_module_router_;
  std::shared_ptr<rpc::LuaObjectRouter> lua_object_router_;
  std::shared_ptr<rpc::TraceObjectRouter> trace_object_router_;
  FastTimeline fast_timeline_;
  std::shared_ptr<om::ErrorBrowser> error_browser_;
  std::shared_ptr<om::Entity> root_entity_;
  std::shared_ptr<om::ModList> mod_list_;
  std::shared_ptr<om::Clock> clock_;
  float game_speed_ = 1;
  bool load_pending_ = false;
  std::string load_save_id_;
  bool load_return_to_main_menu_ = false;
  uint32_t loop_count_ = 1;
  std::function<std::shared_ptr<om::DataStore>()> datastore_factory_;
  TimeTracker time_tracker_;
  std::unique_ptr<TopologyService> topology_service_;
  core::Slot<bool> topology_changed_{"topology changed"};
  // Milliseconds of running play, which the timers count in, and the clock
  // reading of the previous step.
  int64_t running_time_ = 0;
  int64_t last_step_clock_ = -1;
  google::protobuf::Arena reply_arena_;
  bool force_full_gc_ = false;
  tesseract::protocol::Update scratch_update_;
  FairTaskScheduler quick_pathfinder_scheduler_;
  std::shared_ptr<AStarPathFinder> quick_pathfinder_;
  // Before the job list, and after everything its streams' last replies
  // pass through.
  std::unique_ptr<ServerDiagnostics> diagnostics_;
  // Last, so that it goes first: no job outlives the list that runs it.
  FairTaskScheduler job_list_;
  // Tasklets of the job list themselves, so they go before it.
  std::map<dm::ObjectId, std::shared_ptr<EntityJobScheduler>> entity_job_schedulers_;
};

}  // namespace veldrin::simulation
