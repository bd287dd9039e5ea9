// The simulation's instruments: the job log's lines, the memory rows, and
// the three report streams as a client receives them, period by period,
// until a new game ends two of them.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/frame.h"
#include "core/log.h"
#include "core/tests/log_file.h"
#include "lib/json/node.h"
#include "lib/lua/ai/unit_counters.h"
#include "simulation/fast_timeline.h"
#include "simulation/server_diagnostics.h"
#include "simulation/tests/server_routes_fixture.h"

namespace veldrin::simulation::testing {
namespace {

namespace proto = tesseract::protocol;

std::vector<std::string> CounterLines(const veldrin::testing::LogFile& log) {
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries()) {
    if (entry.message.find(" ms) : ") != std::string::npos) lines.push_back(entry.message);
  }
  return lines;
}

TEST(JobPerformanceLog, CountersByTimeLargestFirstWithTheirShare) {
  const uint32_t level = log::categories.simulation.core.level;
  log::categories.simulation.core.level = 1;
  static const char kNinety[] = "ninety";
  static const char kOneTen[] = "one ten";
  static const char kAlsoNinety[] = "also ninety";
  static const char kIdle[] = "idle";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, uint32_t>> counters;  // name, ms
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"two counters",
       {{kNinety, 90}, {kOneTen, 110}},
       {" 55% ( 110 ms) : one ten", " 45% (  90 ms) : ninety"}},
      // Equal times keep the frame's order.
      {"a tie",
       {{kNinety, 90}, {kAlsoNinety, 90}, {kOneTen, 20}},
       {" 45% (  90 ms) : ninety", " 45% (  90 ms) : also ninety", " 10% (  20 ms) : one ten"}},
      {"nothing timed", {{kIdle, 0}}, {"  0% (   0 ms) : idle"}},
      {"no counters", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veldrin::testing::LogFile log;
    perfmon::Frame frame;
    for (const auto& [name, ms] : c.counters) {
      frame.GetCounter(name)->Add(uint64_t(perfmon::MillisecondsToCounter(ms)));
    }
    LogJobPerformanceCounters(frame);
    EXPECT_EQ(CounterLines(log), c.lines);
    EXPECT_EQ(log.Entries().front().message, "--- job performance counters --------------------");
  }
  // A part of a millisecond counts as a whole one.
  if (!perfmon::IsLowResolution()) {
    veldrin::testing::LogFile log;
    perfmon::Frame frame;
    frame.GetCounter(kNinety)->Add(uint64_t(perfmon::MillisecondsToCounter(90)) + 1);
    LogJobPerformanceCounters(frame);
    EXPECT_EQ(CounterLines(log), std::vector<std::string>{"100% (  91 ms) : ninety"});
  }
  log::categories.simulation.core.level = level;
}

TEST(MemoryRows, AscendingByBytesWithTheTotalLast) {
  const MemoryTable table = {{"b", {4, 6}}, {"a", {10}}, {"c", {}}, {"d", {1, 1, 1}}};
  EXPECT_EQ(MemoryTableToRows(table).Write(),
            R"([["c",0,0],["d",3,3],["a",10,1],["b",10,2],["total",23,6]])");
  EXPECT_EQ(MemoryTableToRows({}).Write(), R"([["total",0,0]])");
  // Nothing but one entry: the total ties with it and still comes last.
  EXPECT_EQ(MemoryTableToRows({{"only", {5}}}).Write(), R"([["only",5,1],["total",5,1]])");
}

class ServerStreamsTest : public ServerRoutesTest {
 protected:
  // Passes for at least `ms` of wall time; the milliseconds it took.
  double PassFor(int ms) {
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < ms) {
      Pass(client_.get());
      elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
    }
    return elapsed;
  }
  size_t ProgressCount(int32_t callId) {
    size_t count = 0;
    for (const Reply& reply : replies_[callId])
      count += reply.type == proto::PostCommandReply::PROGRESS;
    return count;
  }
  void NewGame() {
    const int32_t id = Send("veldrin:server:restart", "{}");
    ASSERT_TRUE(PassUntil([&] { return Settled(id); }, client_.get()));
    ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client_.get()));
  }
};

TEST_F(ServerStreamsTest, TaskManagerSendsTheTimeCategoriesUntilANewGame) {
  const int32_t first = Send("veldrin:game:start_task_manager");
  const int32_t second = Send("veldrin:game:start_task_manager");
  EXPECT_TRUE(replies_[first].empty());
  const double elapsed = PassFor(650);
  const size_t reports = ProgressCount(first);
  ASSERT_GE(reports, 2u);
  EXPECT_LE(reports, size_t(elapsed / ServerDiagnostics::kTaskManagerPeriodMs) + 1);
  // The second call got the same stream.
  EXPECT_EQ(ProgressCount(second), reports);

  const std::vector<std::string> names = {"unaccounted",
                                          "lua",
                                          "update sensors",
                                          "native tasks",
                                          "jobkeeping",
                                          "lua jobs",
                                          "lua_gc",
                                          "idle",
                                          "network send",
                                          "network recv",
                                          "astar",
                                          "topology",
                                          "ipf",
                                          "filter cache cb"};
  // Each report after the first holds only its own period.
  double sampled = 0;
  bool firstReport = true;
  for (const Reply& reply : replies_[first]) {
    const json::Node& counters = *reply.node.FindMember("counters");
    ASSERT_EQ(counters.GetSize(), names.size());
    double sum = 0;
    size_t i = 0;
    for (const json::Node& counter : counters) {
      EXPECT_EQ(counter.Get<std::string>("name", ""), names[i++]);
      sum += counter.Get<double>("time", -1);
    }
    EXPECT_EQ(reply.node.Get<double>("total_time", -1), sum);
    if (!firstReport) sampled += sum;
    firstReport = false;
  }
  EXPECT_GT(sampled, 0);
  EXPECT_LE(sampled, elapsed + 50);

  NewGame();
  ASSERT_FALSE(replies_[first].empty());
  EXPECT_EQ(replies_[first].back().type, proto::PostCommandReply::FAIL);
  const size_t settled = replies_[first].size();
  PassFor(250);
  EXPECT_EQ(replies_[first].size(), settled);
  // A new call opens a new stream.
  const int32_t third = Send("veldrin:game:start_task_manager");
  PassFor(250);
  EXPECT_GE(ProgressCount(third), 1u);
}

TEST_F(ServerStreamsTest, WithoutATaskManagerTheTimeCategoriesAreLeftAlone) {
  FastTimeline& timeline = sim_->GetFastTimeline();
  FastTimeline::Counters before = timeline.GetCounters();
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(450)) {
    Pass(client_.get());
    const FastTimeline::Counters now = timeline.GetCounters();
    for (int i = 0; i < FastTimeline::kCategoryCount; ++i) ASSERT_GE(now[i], before[i]) << i;
    before = now;
  }
}

// Slow phases of a step warn above 100 ms, whatever the logging levels.
TEST_F(ServerStreamsTest, ASlowLuaUpdateWarns) {
  ASSERT_EQ(RunLua("_host:require('veldrin.server').update = function()\n"
                   "  local start = os.clock()\n"
                   "  while os.clock() - start < 0.12 do end\n"
                   "end"),
            "");
  Pass(client_.get());
  const std::vector<std::string> lines = LogTextsWith(" ms to update game state");
  ASSERT_EQ(lines.size(), 1u);
  const size_t took = lines[0].find("took ");
  ASSERT_NE(took, std::string::npos);
  EXPECT_GT(std::stoi(lines[0].substr(took + 5)), 100) << lines[0];
  ASSERT_EQ(RunLua("_host:require('veldrin.server').update = function() end"), "");
  Pass(client_.get());
  EXPECT_EQ(LogTextsWith(" ms to update game state").size(), 1u);
}

// The server module is the mods': a hook on it that raises is one more
// script error, and the passes go on.
TEST_F(ServerStreamsTest, AServerModuleWhoseHookRaisesIsReportedAndThePassesGoOn) {
  ASSERT_EQ(RunLua("local server = _host:require('veldrin.server')\n"
                   "server.update = nil\n"
                   "setmetatable(server, { __index = function(_, key)\n"
                   "  error('the module has no ' .. key)\n"
                   "end })"),
            "");
  Pass(client_.get());
  Pass(client_.get());
  EXPECT_FALSE(LogTextsWith("the module has no update").empty());
  ASSERT_EQ(RunLua("local server = _host:require('veldrin.server')\n"
                   "setmetatable(server, nil)\n"
                   "server.update = function() updated = true end"),
            "");
  Pass(client_.get());
  EXPECT_EQ(RunLua("assert(updated)"), "");
}

// Job logging, switched on by the configuration: a frame every two seconds.
class JobLoggingTest : public ServerStreamsTest {
 protected:
  std::vector<std::string> Settings() const override { return {"enable_job_logging=true"}; }
};

TEST_F(JobLoggingTest, EachFrameIsLogged) {
  EXPECT_TRUE(sim_->GetDiagnostics().IsJobLoggingEnabled());
  EXPECT_EQ(LogTextsWith("job logging enabled").size(), 1u);
  PassFor(ServerDiagnostics::kJobLogPeriodMs + 100);
  EXPECT_EQ(LogTextsWith("--- job performance counters --------------------").size(), 1u);
  EXPECT_EQ(LogTextsWith("% (").size(), 1u);
}

TEST_F(ServerStreamsTest, PerformanceCountersComeFromEveryCollectorInOrder) {
  ASSERT_EQ(RunLua("_host:set_performance_counter('routes:probe', 5, 'gauge')"), "");
  // The units' counts go out once and start again from 0.
  lua::ai::GetUnitCounters() = {3, 2, 1};
  const int32_t id = Send("veldrin:game:get_perf_counters");
  EXPECT_TRUE(replies_[id].empty());
  Pass(client_.get());
  ASSERT_EQ(ProgressCount(id), 1u);
  // Asking again neither makes a stream nor hurries the next report; the
  // second caller joins the stream with its last report.
  const int32_t again = Send("veldrin:game:get_perf_counters");
  Pass(client_.get());
  EXPECT_EQ(ProgressCount(id), 1u);
  ASSERT_EQ(ProgressCount(again), 1u);
  EXPECT_EQ(replies_[again][0].text, replies_[id][0].text);

  const Reply& report = replies_[id][0];
  ASSERT_EQ(report.node.GetType(), json::JSON_ARRAY);
  std::vector<std::string> names;
  for (const json::Node& entry : report.node) {
    names.push_back(entry.Get<std::string>("name", ""));
    const std::string type = entry.Get<std::string>("type", "");
    if (names.back() == "lua:routes:probe") {
      EXPECT_EQ(type, "gauge");
      EXPECT_EQ(entry.Get<double>("value", -1), 5);
    } else if (names.back().rfind("ai:", 0) == 0) {
      EXPECT_EQ(type, "counter");
      EXPECT_EQ(entry.Get<double>("value", -1), names.back() == "ai:ExecutionUnit:num_thinks" ? 3
                                                : names.back() == "ai:ExecutionUnit:num_runs" ? 2
                                                                                              : 1);
    } else if (names.back().rfind("lua:", 0) == 0) {
      EXPECT_EQ(type, "memory");
      EXPECT_GT(entry.Get<double>("value", -1), 0);
    } else {
      EXPECT_EQ(type, "counter") << names.back();
    }
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "pathfinders:a_star:total_count", "pathfinders:a_star:active_count",
                "pathfinders:a_star:running_count", "pathfinders:a_star:open_node_count",
                "pathfinders:a_star:closed_node_count", "bfs:numTilesAdded",
                "bfs:total_pathfinders", "topology:coloring_tasks", "topology:mutation_tasks",
                "topology:active_families", "topology:map_colors", "lua:alloced_bytes",
                "lua:total_alloced_bytes", "lua:routes:probe", "ai:ExecutionUnit:num_thinks",
                "ai:ExecutionUnit:num_runs", "ai:ExecutionUnit:num_aborts"}));
  EXPECT_EQ(lua::ai::GetUnitCounters().thinks + lua::ai::GetUnitCounters().runs +
                lua::ai::GetUnitCounters().aborts,
            0u);

  const double elapsed = PassFor(1100);
  const size_t reports = ProgressCount(id);
  EXPECT_GE(reports, 2u);
  EXPECT_LE(reports, size_t(elapsed / ServerDiagnostics::kPerfCountersPeriodMs) + 2);
  EXPECT_EQ(ProgressCount(again), reports);

  NewGame();
  EXPECT_EQ(replies_[id].back().type, proto::PostCommandReply::FAIL);
  const size_t settled = replies_[id].size();
  PassFor(600);
  EXPECT_EQ(replies_[id].size(), settled);
}

TEST_F(ServerStreamsTest, JobMetricsLastAcrossGames) {
  const int32_t id = Send("veldrin:game:get_job_metrics");
  Pass(client_.get());
  ASSERT_EQ(ProgressCount(id), 1u);
  const Reply& first = replies_[id][0];
  EXPECT_EQ(
      first.text.rfind(
          "{\"now\":" + std::to_string(sim_->GetLoopCount() - 1) + ",\"metrics\":{\"status\":", 0),
      0u)
      << first.text;
  const json::Node& metrics = *first.node.FindMember("metrics");
  EXPECT_TRUE(metrics.FindMember("last_ticked"));
  EXPECT_TRUE(metrics.FindMember("tasks"));

  const double elapsed = PassFor(350);
  const size_t reports = ProgressCount(id);
  EXPECT_GE(reports, 2u);
  EXPECT_LE(reports, size_t(elapsed / ServerDiagnostics::kJobMetricsPeriodMs) + 2);

  NewGame();
  PassFor(250);
  EXPECT_GT(ProgressCount(id), reports);
  EXPECT_EQ(replies_[id].back().type, proto::PostCommandReply::PROGRESS);
}

}  // namespace
}  // namespace veldrin::simulation::testing
