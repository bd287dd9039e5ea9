/*
 * Runs the server's game loop and owns the parts it drives. The constructor builds the parts, then
 * Start makes the world and the game, and from then on each pass sends the clients their updates,
 * runs one Step and idles away what is left of the tick. Step takes in client messages and a
 * pending load, then runs the game, a reduced paused set of work, or neither while a client is
 * awaited. One countdown timer, set again at the end of each pass, is the time budget that the
 * jobs, the Lua collector and the idling share.
 */
#include "simulation/simulation.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/config.h"
#include "core/log.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/core_reactor.h"
#include "physics/nav_grid.h"
#include "protocols/updates.h"
#include "simulation/client_links.h"
#include "simulation/detail/loop_log.h"
#include "simulation/game_session.h"
#include "simulation/job_runner.h"
#include "simulation/server_diagnostics.h"
#include "simulation/server_routes.h"
#include "simulation/water_tight_region_builder.h"
#include "type_registry/register_all_types.h"

namespace veldrin::simulation {
namespace {

using detail::LoopLogPrefix;

constexpr const char* kFallbackMod = "brindlemoor";

// The monotonic clock doesn't jump when the system time is set, so differences between two
// readings are real elapsed time. The value is only good for such differences.
int64_t ClockMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

Simulation::Simulation(const core::Config& config, res::ResourceManager& resources)
    : config_(config) {
  // A server made without the process start-up (tools, tests) registers
  // the value types itself, before any value crosses between Lua and a cell.
  if (!type_registry::AllTypesRegistered()) type_registry::RegisterAllTypes();

  game_tick_interval_ = config.Get<int32_t>("simulation.game_tick_interval", 50);
  int32_t netSendInterval = config.Get<int32_t>("simulation.net_send_interval", 50);
  // Updates are sent at most once per pass, so an interval shorter than a tick is raised to it: a
  // setting of 20 with a tick of 50 becomes 50.
  if (netSendInterval < game_tick_interval_) netSendInterval = game_tick_interval_;
  const float walkSpeed = config.Get<float>("simulation.base_walk_speed", 7.5f);
  force_full_gc_ = config.Get<bool>("lua.force_full_gc", false);

  core_reactor_ = std::make_shared<rpc::CoreReactor>();
  // The parts in the order they need each other.
  jobs_ = std::make_unique<JobRunner>();
  // The walk speed is handed over per tick, not per second: with the defaults, 50 * 7.5 / 1000 =
  // 0.375.
  world_ = std::make_unique<GameWorld>(jobs_->GetJobList(), fast_timeline_,
                                       float(game_tick_interval_) * walkSpeed / 1000,
                                       game_tick_interval_);
  clients_ = std::make_unique<ClientLinks>(*this, netSendInterval);
  session_ = std::make_unique<GameSession>(*this, config, resources);
  diagnostics_ = std::make_unique<ServerDiagnostics>(*this, config, resources);
  InstallServerRoutes(*this);
  // Published last, when every part exists, because the services forward to the world and the jobs
  // without a null check.
  SetSimulationServices(this);
}

Simulation::~Simulation() {
  // Cleared only if still this object, so that destroying one simulation doesn't unhook another
  // that was installed after it.
  if (GetSimulationServices() == this) SetSimulationServices(nullptr);
  // Streamers leave the store, so the clients go first.
  clients_->CloseAll();
  // Without a script host there is no game to shut down, as when the simulation is destroyed
  // before Start.
  if (session_->GetScriptHost()) session_->ShutdownGame();
}

// ---------------------------------------------------------------------------
// Forwards to the parts

EntityJobScheduler& Simulation::GetEntityJobScheduler(const std::shared_ptr<om::Entity>& entity) {
  return jobs_->GetEntityJobScheduler(entity);
}

void Simulation::RemoveEntityTask(dm::ObjectId entityId, Tasklet* task) {
  jobs_->RemoveEntityTask(entityId, task);
}

void Simulation::SetEntityJobPriority(dm::ObjectId entityId, float priority) {
  jobs_->SetEntityJobPriority(entityId, priority);
}

void Simulation::SetEntityJobSchedulerPriority(int32_t entityId, float priority) {
  jobs_->SetEntityJobPriority(static_cast<dm::ObjectId>(entityId), priority);
}

// The script host is used unchecked, so this may be called only once the session has its Lua.
std::shared_ptr<LuaJob> Simulation::CreateJob(const std::string& name, const luabind::object& fn) {
  return jobs_->CreateJob(GetScriptHost()->GetCallbackThread(), name, fn);
}

std::shared_ptr<AStarPathFinder> Simulation::GetQuickPathfinder() {
  return jobs_->GetQuickPathfinder(world_->GetRootEntity());
}

bool Simulation::IsSingleStepPathfinding() const { return jobs_->IsSingleStepPathfinding(); }

core::CachingAllocator* Simulation::GetCachingAllocator() { return &jobs_->GetCachingAllocator(); }

lua::ScriptHost* Simulation::GetScriptHost() const { return session_->GetScriptHost(); }

// ---------------------------------------------------------------------------
// The loop

void Simulation::Run() {
  Start();
  for (;;) RunPass();
}

// The order matters: the store comes before Lua and physics, and both before the game. The loop
// timer is set last, so the time spent creating the game isn't taken from the first pass.
void Simulation::Start() {
  no_idle_ = config_.Get<bool>("game.noidle", false);
  jobs_->GetCachingAllocator().LogStats();
  world_->CreateStore();
  session_->InitializeLuaAndPhysics();
  session_->CreateGame(config_.Get<std::string>("game.main_mod", kFallbackMod));
  clients_->ExpireNetSendTimer();
  game_loop_timer_.Set(game_tick_interval_);
}

// The count starts at 1 and rises after the work, so the first pass runs its jobs as number 1 and
// leaves 2 behind.
void Simulation::RunPass() {
  Iterate();
  loop_count_ += 1;
}

// Clients are sent the state the previous step left, since the updates go out before Step changes
// it.
void Simulation::Iterate() {
  LOG(simulation.core, 7) << LoopLogPrefix{GetGameLoopTimeRemaining()} << "starting next gameloop";
  clients_->SendClientUpdates(true);
  clients_->RestartNetSendTimer();
  Step();
  Idle();
}

void Simulation::Step() {
  diagnostics_->BeginStep();
  clients_->ProcessMessages();
  session_->RunPendingLoad();

  // Read on every step, paused or waiting ones too, so that their time is dropped instead of
  // landing on the next running step. With steps at 1000, 1050 and 1100 ms and the second paused,
  // the third adds only 50. The first step adds 0.
  const int64_t clock = ClockMs();
  const int64_t sinceLastStep =
      last_step_clock_ < 0 ? 0 : std::max<int64_t>(0, clock - last_step_clock_);
  last_step_clock_ = clock;

  // While a client is awaited the clock, Lua and the jobs all stand still, but messages are still
  // processed, so the wait can end.
  if (!clients_->IsWaitingForClient()) {
    if (world_->GetGameSpeed() > 0) {
      world_->AdvanceClock(protocol::GetTickInterval(game_tick_interval_, world_->GetGameSpeed()));
      session_->TriggerGameLoopStart();
      session_->UpdateLua(world_->GetNow());
      diagnostics_->AfterLuaUpdate();
      // The level first: it spares the clock read on a quiet log.
      if (!log::detail::Skips(log::categories.simulation.core.level, 1) &&
          game_loop_timer_.Expired()) {
        LOG(simulation.core, 1) << LoopLogPrefix{GetGameLoopTimeRemaining()}
                                << "game loop exhausted before any jobs processed!";
      }
      // Timers count running play only: the pass that led up to this step.
      running_time_ += sinceLastStep;
      // Moved on before the job list, so the jobs of this step see the new time.
      time_tracker_.Advance(running_time_);
      ProcessJobList();
      UpdateSensors();
      FireLuaTraces();
      world_->GetNavGrid()->EvictTileData(world_->GetNow(), game_tick_interval_);
      if (WaterTightRegionBuilder* builder = world_->GetWaterTightRegionBuilder()) {
        builder->Update();
      }
      session_->TriggerGameLoopEnd();
    } else {
      // At speed 0 the clock and the running time stay put and Lua gets no update, but jobs and
      // traces go on. The collector is stepped explicitly here, before the jobs use up the budget.
      StartLuaGC();
      ProcessJobList();
      FireLuaTraces();
    }
  }
  diagnostics_->EndStep();
  if (force_full_gc_) GetScriptHost()->FullGC();
}

// Normally sleeps in 1 ms slices until the tick is used up. With game.noidle it sleeps at most
// once, for 2 ms, so passes follow each other faster than the tick. An overrun isn't made up: the
// next pass gets a full interval again.
void Simulation::Idle() {
  if (!no_idle_) {
    FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kIdle);
    LOG(simulation.core, 7) << LoopLogPrefix{GetGameLoopTimeRemaining()} << "idling";
    while (!game_loop_timer_.Expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else if (!game_loop_timer_.Expired()) {
    FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kIdle);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  game_loop_timer_.Set(game_tick_interval_);
}

void Simulation::ProcessJobList() {
  FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kJobkeeping);
  const detail::Stopwatch stopwatch;
  world_->FlushPathfinderTraces();
  LOG(simulation.core, 7) << LoopLogPrefix{GetGameLoopTimeRemaining()} << "processing job list";
  // The jobs get the loop timer itself, not a copy of its remaining time, and the pass number that
  // RunPass raises afterwards.
  jobs_->RunJobList(game_loop_timer_, loop_count_);
  LOG(simulation.core, 7) << LoopLogPrefix{GetGameLoopTimeRemaining()}
                          << "done processing job list";
  // The measured time includes the flush of the path-finder traces above.
  const int64_t elapsed = stopwatch.ElapsedMs();
  if (elapsed > detail::kSlowPhaseMs) {
    LOG(simulation.core, 0) << LoopLogPrefix{GetGameLoopTimeRemaining()} << "took " << elapsed
                            << " ms to process job list";
  }
}

void Simulation::UpdateSensors() {
  FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kUpdateSensors);
  world_->UpdateSensors();
}

void Simulation::FireLuaTraces() {
  FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kLua);
  LOG(simulation.core, 7) << LoopLogPrefix{GetGameLoopTimeRemaining()} << "firing lua traces";
  world_->FlushLuaTraces();
}

void Simulation::StartLuaGC() {
  // The collector gets at most 5 ms and never a negative budget: 30 ms left gives 5, 3 gives 3,
  // and an overrun of 8 gives 0.
  const int32_t budget = std::clamp(game_loop_timer_.Remaining(), 0, 5);
  FastTimeline::CategoryGuard guard(fast_timeline_, FastTimeline::kLuaGc);
  LOG(simulation.core, 7) << LoopLogPrefix{GetGameLoopTimeRemaining()} << "starting lua gc";
  GetScriptHost()->StepGC(platform::CountdownTimer(budget));
}

}  // namespace veldrin::simulation
