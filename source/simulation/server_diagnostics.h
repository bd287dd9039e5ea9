#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/countdown_timer.h"
#include "core/guard.h"
#include "core/timeline.h"
#include "csg/point.h"
#include "dm/memory_table.h"
#include "lib/json/node.h"

namespace veldrin::core {
class Config;
}
namespace veldrin::om {
class Entity;
}
namespace veldrin::protocol {
class shapelist;
}
namespace veldrin::res {
class ResourceManager;
}
namespace veldrin::rpc {
class ReactorDeferred;
}

namespace veldrin::simulation {

class Simulation;

using dm::MemoryTable;
using dm::MemoryTableToRows;

// Milliseconds per counter of a finished frame, largest first, with its
// share of the frame; a frame whose counters total 0 ms shows 0 %.
void LogJobPerformanceCounters(const perfmon::Frame& frame);

// What the server's debug views show; changed only by the routes.
struct DebugView {
  bool showNodes = false;
  // Below 0: the shapes of every job.
  int32_t jobId = -1;
  std::string navGridMode;
  csg::Point3i navGridLocation{0, 0, 0};
  std::weak_ptr<om::Entity> navGridPawn;
};

// The simulation's instruments: the three report streams the routes open,
// the job log, the long-tick CPU profile of the server's Lua, the memory
// table and the debug shapes of each client update. Main thread only.
class ServerDiagnostics {
 public:
  using DeferredPtr = std::shared_ptr<rpc::ReactorDeferred>;

  // The server's Lua CPU profiler: method 1 takes the configured profiler,
  // sampling -1 the configured interval; the duration means until stopped.
  static constexpr int32_t kProfilerMethod = 1;
  static constexpr int32_t kProfilerSampling = -1;
  static constexpr int32_t kProfilerForever = 999999999;

  static constexpr int32_t kTaskManagerPeriodMs = 200;
  static constexpr int32_t kPerfCountersPeriodMs = 500;
  static constexpr int32_t kJobMetricsPeriodMs = 100;
  static constexpr int32_t kJobLogPeriodMs = 2000;
  static constexpr int32_t kLuaAllocReportPeriodMs = 60000;

  // Reads "enable_job_logging" once; logging cannot be switched later. The
  // resources join the memory report.
  ServerDiagnostics(Simulation& simulation, const core::Config& config,
                    res::ResourceManager& resources);
  ~ServerDiagnostics();
  ServerDiagnostics(const ServerDiagnostics&) = delete;
  ServerDiagnostics& operator=(const ServerDiagnostics&) = delete;

  // The game step's share, in the step's order: before its messages, after
  // the Lua update of a step that advanced game time, after its game work.
  void BeginStep();
  void AfterLuaUpdate();
  void EndStep();
  // A game's teardown ends the task-manager and performance-counter
  // streams; the job metrics last for the process.
  void EndGameStreams();

  // Each opens its stream on the first call and returns the same deferred
  // afterwards.
  DeferredPtr OpenTaskManager();
  DeferredPtr OpenPerfCounters();
  DeferredPtr OpenJobMetrics();

  void UpdateTaskManager();
  void UpdatePerfCounters();
  void UpdateJobMetrics();

  json::Node DumpMemoryStats() const;
  void AddDebugShapes(protocol::shapelist& shapes) const;

  DebugView& GetDebugView() { return debug_; }
  bool IsProfilingLongTicks() const { return profile_long_ticks_; }
  void SetProfilingLongTicks(bool on) { profile_long_ticks_ = on; }
  bool IsJobLoggingEnabled() const { return enable_job_logging_; }

 private:
  Simulation& simulation_;
  const core::Config& config_;
  res::ResourceManager& resources_;
  DebugView debug_;
  bool profile_long_ticks_ = false;
  bool enable_job_logging_ = false;
  perfmon::Timeline timeline_;
  // After the timeline, which must outlive its subscriptions.
  core::Guard job_logging_guard_;
  DeferredPtr task_manager_deferred_;
  DeferredPtr perf_counters_deferred_;
  DeferredPtr job_metrics_deferred_;
  platform::CountdownTimer job_log_timer_{0};
  platform::CountdownTimer lua_alloc_report_timer_{0};
  platform::CountdownTimer perf_counters_timer_{0};
  platform::CountdownTimer task_manager_timer_{0};
  platform::CountdownTimer job_metrics_timer_{0};
};

}  // namespace veldrin::simulation
