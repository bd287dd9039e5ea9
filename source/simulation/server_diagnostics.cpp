/*
 * Collects the server's measurements and hands them to whoever opened a stream, to the log or to a
 * client's debug shapes. The game step drives it: BeginStep sends the timed reports and starts the
 * long-tick profile, AfterLuaUpdate judges that profile, and EndStep sends the job metrics. A
 * stream costs little until a route opens its deferred, because the update methods return early
 * without one. The memory table and debug shapes are built on request from the simulation's
 * current state.
 */
#include "simulation/server_diagnostics.h"

#include <algorithm>
#include <iomanip>
#include <numeric>
#include <sstream>
#include <utility>

#include "core/clock.h"
#include "core/config.h"
#include "core/frame.h"
#include "core/log.h"
#include "core/static_string.h"
#include "csg/chunks.h"
#include "dm/memory_profile.h"
#include "dm/store.h"
#include "lib/json/map_serializer.h"
#include "lib/lua/ai/unit_counters.h"
#include "lib/lua/lua_caching_allocator.h"
#include "lib/lua/luabind_memory_pools.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/reactor_deferred.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"
#include "protocols/veldrin.pb.h"
#include "resources/memory_report.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/detail/loop_log.h"
#include "simulation/fast_timeline.h"
#include "simulation/job_runner.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/bfs_path_finder.h"
#include "simulation/jobs/tasklet.h"
#include "simulation/jobs/topology.h"
#include "simulation/remote_client.h"
#include "simulation/simulation.h"
#include "simulation/water_tight_region_builder.h"

namespace veldrin::simulation {
namespace {

// The navigation grid's own debug views by the route's mode name.
int32_t NavGridViewMode(const std::string& mode) {
  // A result of 0 means no navigation-grid view. "water_tight" also ends there, and AddDebugShapes
  // handles it by name.
  if (mode == "subspaces") return 1;
  if (mode == "topology") return 2;
  if (mode == "navgrid") return 3;
  if (mode == "topology_all") return 4;
  return 0;
}

// The exact value rounded up; the low-resolution clock counts in ms already.
uint64_t CeilMilliseconds(uint64_t count) {
  if (perfmon::IsLowResolution()) return count;
  const uint64_t frequency = uint64_t(perfmon::kCounterFrequency);
  // Adding frequency - 1 makes the integer division round up. At 1000000 counts per second, 1500
  // counts give 2499999 / 1000000 = 2 ms, and 0 stays 0.
  return (count * 1000 + frequency - 1) / frequency;
}

}  // namespace

void LogJobPerformanceCounters(const perfmon::Frame& frame) {
  LOG(simulation.core, 1) << "--- job performance counters --------------------";
  std::vector<std::pair<uint64_t, const char*>> lines;
  uint64_t total = 0;
  for (const perfmon::Counter& counter : frame.GetCounters()) {
    // Each counter is rounded up before it is summed, so the total belongs to the printed figures
    // and can exceed the real length of the frame.
    const uint64_t ms = CeilMilliseconds(counter.GetValue());
    lines.emplace_back(ms, counter.GetName());
    total += ms;
  }
  // Equal times keep the frame's order.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [ms, name] : lines) {
    // Shares are cut to whole percents, so they need not add up to 100: three counters of 1 ms
    // each show 33 %. The test for 0 avoids a division by zero.
    const uint64_t percent = total == 0 ? 0 : ms * 100 / total;
    LOG(simulation.core, 1) << std::setw(3) << percent << "% (" << std::setw(4) << ms
                            << " ms) : " << name;
  }
}

ServerDiagnostics::ServerDiagnostics(Simulation& simulation, const core::Config& config,
                                     res::ResourceManager& resources)
    : simulation_(simulation), config_(config), resources_(resources) {
  enable_job_logging_ = config_.Get<bool>("enable_job_logging", false);
  // Without job logging the guard stays empty and the timeline has no subscriber; BeginStep checks
  // the same flag before it starts a frame.
  if (!enable_job_logging_) return;
  LOG(simulation.core, 0) << "job logging enabled";
  job_logging_guard_ = timeline_.AddFrameEndCallback(
      [](perfmon::Frame* frame) { LogJobPerformanceCounters(*frame); });
}

ServerDiagnostics::~ServerDiagnostics() = default;

void ServerDiagnostics::BeginStep() {
  UpdateTaskManager();
  // One reading serves the checks until a report has run and taken time.
  int64_t now = perfmon::GetCurrentCounterValue();
  // This timer is set again even when no stream is open, since UpdatePerfCounters then returns at
  // once. OpenPerfCounters has to reset it for that reason.
  if (perf_counters_timer_.ExpiredAt(now)) {
    UpdatePerfCounters();
    perf_counters_timer_.Set(kPerfCountersPeriodMs);
    now = perfmon::GetCurrentCounterValue();
  }
  if (lua_alloc_report_timer_.ExpiredAt(now)) {
    lua::LuaCachingAllocator::GetInstance().ReportAllocations(false);
    lua_alloc_report_timer_.Set(kLuaAllocReportPeriodMs);
    now = perfmon::GetCurrentCounterValue();
  }
  // The last of the timed checks, so the clock need not be read again after it.
  if (enable_job_logging_ && job_log_timer_.ExpiredAt(now)) {
    timeline_.BeginFrame();
    job_log_timer_.Set(kJobLogPeriodMs);
  }
  lua::ScriptHost* host = simulation_.GetScriptHost();
  // Requested in each step while the flag is on, before the Lua update, so that AfterLuaUpdate has
  // this tick's samples to judge.
  if (profile_long_ticks_ && host) {
    host->StartCpuProfiling(kProfilerMethod, kProfilerSampling, kProfilerForever);
  }
}

void ServerDiagnostics::AfterLuaUpdate() {
  lua::ScriptHost* host = simulation_.GetScriptHost();
  if (!profile_long_ticks_ || !host) return;
  const int32_t threshold = config_.Get<int32_t>("simulation.long_profile_tick_threshold", 0);
  const int32_t remaining = simulation_.GetGameLoopTimeRemaining();
  // The remaining time goes negative on an overrun. With a threshold of 50, -60 counts as long and
  // -40 does not; with the default of 0, any expired timer with nothing left counts.
  const bool isLong = simulation_.IsGameLoopTimerExpired() && remaining <= -threshold;
  if (isLong) {
    LOG(simulation.core, 0) << detail::LoopLogPrefix{remaining} << "frame too long by " << remaining
                            << ".";
  }
  // Called for short ticks too, so the samples of one tick do not run into the next.
  host->ClearCpuProfile(isLong);
}

void ServerDiagnostics::EndStep() {
  // The timer is left alone while no stream is open.
  if (!job_metrics_deferred_ || !job_metrics_timer_.Expired()) return;
  UpdateJobMetrics();
  job_metrics_timer_.Set(kJobMetricsPeriodMs);
}

// Only this object's references are dropped. The next call to open either stream creates a new
// deferred, which later reports go to.
void ServerDiagnostics::EndGameStreams() {
  task_manager_deferred_.reset();
  perf_counters_deferred_.reset();
}

ServerDiagnostics::DeferredPtr ServerDiagnostics::OpenTaskManager() {
  if (!task_manager_deferred_) {
    task_manager_deferred_ = std::make_shared<rpc::ReactorDeferred>("game task_manager");
  }
  return task_manager_deferred_;
}

ServerDiagnostics::DeferredPtr ServerDiagnostics::OpenPerfCounters() {
  if (!perf_counters_deferred_) {
    perf_counters_deferred_ = std::make_shared<rpc::ReactorDeferred>("game perf counters");
    // Makes the first report due at the next step. BeginStep keeps the timer running without a
    // stream, so up to 500 ms could otherwise still be left on it.
    perf_counters_timer_.Set(0);
  }
  return perf_counters_deferred_;
}

ServerDiagnostics::DeferredPtr ServerDiagnostics::OpenJobMetrics() {
  if (!job_metrics_deferred_) {
    job_metrics_timer_.Set(0);
    job_metrics_deferred_ = std::make_shared<rpc::ReactorDeferred>("job metrics");
  }
  return job_metrics_deferred_;
}

void ServerDiagnostics::UpdateTaskManager() {
  if (!task_manager_deferred_ || !task_manager_timer_.Expired()) return;
  task_manager_timer_.Set(kTaskManagerPeriodMs);
  FastTimeline& timeline = simulation_.GetFastTimeline();
  // The counts are taken before the reset, so a report covers the time since the counters were
  // last cleared, not a running total.
  const FastTimeline::Counters counts = timeline.GetCounters();
  timeline.ResetCounters();
  json::Node report;
  json::Node counters(json::JSON_ARRAY);
  double total = 0;
  for (int32_t category = 0; category < FastTimeline::kCategoryCount; ++category) {
    json::Node entry;
    entry.Set("name", std::string(FastTimeline::GetCategoryName(category)));
    entry.Set("time", counts[category]);
    counters.AppendChild(std::move(entry));
    total += counts[category];
  }
  // The name becomes the array's key in the report object.
  counters.SetName("counters");
  report.AppendChild(std::move(counters));
  report.Set("total_time", total);
  task_manager_deferred_->Notify(report);
}

void ServerDiagnostics::UpdatePerfCounters() {
  if (!perf_counters_deferred_) return;
  json::Node entries(json::JSON_ARRAY);
  const auto add = [&entries](const std::string& name, double value, const std::string& type) {
    json::Node entry;
    entry.Set("name", name);
    entry.Set("value", value);
    entry.Set("type", type);
    entries.AppendChild(std::move(entry));
  };
  // Adapts add to the reporters that pass C strings; the script host passes std::string and uses
  // add directly.
  const auto addText = [&add](const char* name, double value, const char* type) {
    add(name, value, type);
  };
  AStarPathFinder::ReportCounters(addText);
  BfsPathFinder::ReportCounters(addText);
  // The topology service and the script host may be absent, in which case their counters are left
  // out of the report.
  if (TopologyService* topology = simulation_.GetTopologyService()) {
    topology->ReportPerformanceCounters(addText);
  }
  if (lua::ScriptHost* host = simulation_.GetScriptHost()) host->ReportPerformanceCounters(add);
  lua::ai::ReportUnitCounters(addText);
  perf_counters_deferred_->Notify(entries);
}

void ServerDiagnostics::UpdateJobMetrics() {
  if (!job_metrics_deferred_) return;
  std::ostringstream text;
  {
    // The inner scope destroys the serializer before the text is read, so whatever it writes on
    // closing is included.
    json::MapSerializer out(text);
    out.Add("now", simulation_.GetLoopCount());
    out.Add("metrics", [this](json::MapSerializer& metrics) {
      simulation_.GetJobs().GetJobList().ToJson(metrics);
    });
  }
  job_metrics_deferred_->Notify(text.str());
}

// Each source fills a profile or totals of its own, which is then merged into one table under
// category names; the allocators add a single figure each. The store, the octtree and the script
// host are skipped when absent.
json::Node ServerDiagnostics::DumpMemoryStats() const {
  MemoryTable table;
  dm::MemoryProfile profile;
  if (const dm::Store* store = simulation_.GetStore()) store->ReportMemoryProfile(profile);
  dm::AddOwnerSizes(profile, table);
  if (phys::OctTree* octtree = simulation_.GetOctTree()) {
    phys::OctTree::MemoryTotals totals;
    octtree->ComputeMemoryUsage(totals);
    dm::AddTotals(totals, table);
    dm::MemoryProfile grid;
    octtree->GetNavGrid().ComputeMemoryUsage(grid);
    dm::AddOwnerSizes(grid, table);
  }
  for (const std::shared_ptr<RemoteClient>& client : simulation_.GetClients().GetRemoteClients()) {
    // A fresh profile for each client; a shared one would add the earlier clients' sizes again on
    // every pass.
    dm::MemoryProfile queues;
    client->ReportMemoryUsage(queues);
    dm::AddOwnerSizes(queues, table);
  }
  std::map<std::string, size_t> strings;
  core::StaticString::ComputeMemoryUsage(strings);
  dm::AddTotals(strings, table);
  res::MemoryReport report;
  // The resources and the script host write into the same report, so it is merged once, after
  // both.
  resources_.ComputeMemoryUsage(report);
  if (const lua::ScriptHost* host = simulation_.GetScriptHost()) host->ComputeMemoryUsage(report);
  dm::AddOwnerSizes(report, table);
  table["sim_caching_allocator"].push_back(
      simulation_.GetJobs().GetCachingAllocator().GetTotalSize());
  // Read as unsigned 32-bit before widening, so a count with the top bit set is not sign-extended
  // into a huge 64-bit one.
  table["lua_caching_allocator"].push_back(
      uint64_t(uint32_t(lua::LuaCachingAllocator::GetInstance().GetTotalAllocatedBytes())));
  table["luabind"].push_back(lua::LuabindMemoryPools::GetInstance().GetHeldBytes());
  return dm::MemoryTableToRows(table);
}

void ServerDiagnostics::AddDebugShapes(protocol::shapelist& shapes) const {
  if (debug_.showNodes) {
    // A negative id draws every job. Otherwise only the chosen job is drawn, and nothing once no
    // job with that id is found.
    if (debug_.jobId < 0) {
      simulation_.GetJobs().GetJobList().EncodeDebugShapes(&shapes);
    } else if (Tasklet* job = FindTasklet(debug_.jobId)) {
      job->EncodeDebugShapes(&shapes);
    }
  }
  // Location and pawn are those stored by the last navigation-grid request, so the view is redrawn
  // in each update until the mode changes.
  if (const int32_t mode = NavGridViewMode(debug_.navGridMode)) {
    if (phys::NavGrid* grid = simulation_.GetWorld().GetNavGrid()) {
      grid->GetDebugView().ShowDebugShapes(mode, debug_.navGridLocation, debug_.navGridPawn,
                                           shapes);
    }
  } else if (debug_.navGridMode == "water_tight") {
    if (WaterTightRegionBuilder* builder = simulation_.GetWorld().GetWaterTightRegionBuilder()) {
      // The builder draws whole tiles, so the location is first turned into the index of its
      // 16-wide chunk.
      builder->DrawTile(csg::GetChunkIndex<16>(debug_.navGridLocation), &shapes);
    }
  }
}

}  // namespace veldrin::simulation
