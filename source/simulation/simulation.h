#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <luabind/object.hpp>

#include "core/countdown_timer.h"
#include "simulation/fast_timeline.h"
#include "simulation/game_world.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/time_tracker.h"

namespace veldrin::core {
class Config;
}
namespace veldrin::lua {
class ScriptHost;
}
namespace veldrin::res {
class ResourceManager;
}
namespace veldrin::rpc {
class CoreReactor;
}

namespace veldrin::simulation {

class AStarPathFinder;
class ClientLinks;
class EntityJobScheduler;
class GameSession;
class JobRunner;
class LuaJob;
class ServerDiagnostics;
class Tasklet;

// The server's root object. Its parts: the world of the running game, the
// game session that makes, saves, loads and tears it down, the jobs, the
// links to the clients and the diagnostics. What it keeps itself is the
// loop that drives them, on the main thread; everything here belongs to
// that thread except the time sampler's own thread.
class Simulation : public SimulationServices {
 public:
  // Installs itself as the jobs' simulation services. The settings are read
  // here and by Start; both objects must outlive the simulation.
  Simulation(const core::Config& config, res::ResourceManager& resources);
  ~Simulation() override;
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // The loop, serving the network its client links listen on
  // (ClientLinks::Listen); Run never returns. Start is what Run does before
  // its loop: build the world and create the game. Tests call it and then
  // RunPass, one loop pass that ends with the next pass number.
  [[noreturn]] void Run();
  void Start();
  void RunPass();
  void Step();

  // The parts.
  GameWorld& GetWorld() const { return *world_; }
  GameSession& GetSession() const { return *session_; }
  JobRunner& GetJobs() const { return *jobs_; }
  ClientLinks& GetClients() const { return *clients_; }
  // The report streams, debug views and profiling that the routes switch.
  ServerDiagnostics& GetDiagnostics() const { return *diagnostics_; }

  // The world.
  dm::Store* GetStore() const override { return world_->GetStore(); }
  phys::OctTree* GetOctTree() const { return world_->GetOctTree(); }
  TopologyService* GetTopologyService() const override { return world_->GetTopologyService(); }
  std::shared_ptr<om::Entity> GetRootEntity() const override { return world_->GetRootEntity(); }
  const GameWorld::EntityMap& GetEntityMap() const { return world_->GetEntityMap(); }
  std::shared_ptr<om::Entity> FindEntity(dm::ObjectId id) const { return world_->FindEntity(id); }
  void DestroyEntity(lua_State* L, dm::ObjectId id) { world_->DestroyEntity(L, id); }
  std::shared_ptr<om::DataStore> CreateDatastore() { return world_->CreateDatastore(); }
  std::shared_ptr<SpatialCache> CreateSpatialCache(const std::string& name, const std::string& key,
                                                   const SpatialCacheFiller::FilterFn& filter) {
    return world_->CreateSpatialCache(name, key, filter);
  }
  std::shared_ptr<SpatialCache> GetSpatialCache(const std::string& key) const {
    return world_->GetSpatialCache(key);
  }
  void ReconsiderEntities(const std::vector<int32_t>& ids) { world_->ReconsiderEntities(ids); }
  void ReappraiseEntities(const std::vector<int32_t>& ids) { world_->ReappraiseEntities(ids); }
  int32_t GetNow() const { return world_->GetNow(); }
  float GetBaseWalkSpeed() const { return world_->GetBaseWalkSpeed(); }

  // The jobs; the ones that need Lua take the server's callback thread.
  EntityJobScheduler& GetEntityJobScheduler(const std::shared_ptr<om::Entity>& entity);
  void RemoveEntityTask(dm::ObjectId entityId, Tasklet* task);
  void SetEntityJobPriority(dm::ObjectId entityId, float priority);
  std::shared_ptr<LuaJob> CreateJob(const std::string& name, const luabind::object& fn);
  std::shared_ptr<AStarPathFinder> GetQuickPathfinder();
  bool IsSingleStepPathfinding() const override;

  // The game session's Lua and the calls routed into it.
  lua::ScriptHost* GetScriptHost() const;
  const std::shared_ptr<rpc::CoreReactor>& GetCoreReactor() const { return core_reactor_; }

  // The loop's timing.
  int32_t GetGameTickInterval() const { return game_tick_interval_; }
  int32_t GetGameLoopTimeRemaining() const { return game_loop_timer_.Remaining(); }
  bool IsGameLoopTimerExpired() const { return game_loop_timer_.Expired(); }
  uint32_t GetLoopCount() const { return loop_count_; }
  FastTimeline& GetFastTimeline() { return fast_timeline_; }

 private:
  // SimulationServices, for the jobs.
  phys::NavGrid* GetNavGrid() override { return world_->GetNavGrid(); }
  TimeTracker* GetTimeTracker() override { return &time_tracker_; }
  void NotifyTopologyChanged() override { world_->NotifyTopologyChanged(); }
  core::CachingAllocator* GetCachingAllocator() override;
  std::shared_ptr<SpatialCache> FindSpatialCache(const std::string& key) const override {
    return world_->FindSpatialCache(key);
  }
  void SetEntityJobSchedulerPriority(int32_t entityId, float priority) override;

  void Iterate();
  void Idle();
  void ProcessJobList();
  void UpdateSensors();
  void FireLuaTraces();
  void StartLuaGC();

  const core::Config& config_;
  FastTimeline fast_timeline_;
  TimeTracker time_tracker_;
  std::shared_ptr<rpc::CoreReactor> core_reactor_;
  int32_t game_tick_interval_ = 50;
  bool no_idle_ = false;
  bool force_full_gc_ = false;
  platform::CountdownTimer game_loop_timer_{0};
  uint32_t loop_count_ = 1;
  // Milliseconds of running play, which the timers count in, and the clock
  // reading of the previous step.
  int64_t running_time_ = 0;
  int64_t last_step_clock_ = -1;
  // Destroyed from the last up: no job outlives the list that runs it, the
  // diagnostics' last replies and the session's pass through the client
  // links, and the world goes after the session that tears it down.
  std::unique_ptr<GameWorld> world_;
  std::unique_ptr<ClientLinks> clients_;
  std::unique_ptr<GameSession> session_;
  std::unique_ptr<ServerDiagnostics> diagnostics_;
  std::unique_ptr<JobRunner> jobs_;
};

}  // namespace veldrin::simulation
