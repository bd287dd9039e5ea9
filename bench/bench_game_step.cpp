// A server game step of the test game (game/mods) with 10, 100 and 1,000
// walkers, each beside the same world without walkers, timed in the same
// run. "BM_GameStepSeen" has 1,000 and 10,000 walkers as the game runs
// them: each carries the test game's AI and is visible to the others'
// sight sensors, so every move reaches the sensors around it; for 10,000
// the field grows to hold them. "per_walker" on a walker case is its step time divided by its
// walkers; the ratio table reads each case against the world without
// walkers, whose difference per walker is the walkers' own cost. Each timed
// step follows an untimed full pass, in which the job list (the path
// searches) has its tick; the timed step runs past the pass's deadline, so
// it is the step's own work: game time, the Lua update with the AI and the
// path following, timers, sensors and traces. At 10,000 walkers the Lua
// update takes the whole tick, so the job list would get no time in the
// passes and few walkers would get a path; each pass therefore ends with the
// job list run until it is idle (at most a tick), as it is at 1,000 walkers
// within their tick. "moved_per_step" counts the walkers that a timed step
// moved or turned. A server pass (client
// updates and step) with 1,000 walkers and the developer server's replica
// client attached over loopback is read against the same pass with no
// client; "apply_ms" is the client's time per update. Each step case
// shows the engine's split of its step time ("lua_ms", "update_sensors_ms"
// and so on, from the server's timeline).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/core/replica_client.h"
#include "core/config.h"
#include "core/countdown_timer.h"
#include "core/log.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "protocols/tesseract.pb.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/fast_timeline.h"
#include "simulation/job_runner.h"
#include "simulation/simulation.h"
#include "support/run_benchmarks.h"
#include "walker_field.h"

namespace {

using namespace veldrin;
using boost::asio::ip::tcp;
using veldrin::bench::PlaceWalkers;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kSettlingPasses = 60;
// Beside the test game's walker definition.
constexpr char kSeenWalkerFile[] = "brindlemoor/entities/test/seen_walker.json";
// Each timed step waits for a tick of 50 ms, so they are counted.
constexpr int kTimedSteps = 100;

// A game folder with the test game's configuration and mods, made once for
// the program; only the log's level differs, so that the loop's lines stay
// out of the timings.
void PrepareOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  const fs::path root =
      fs::temp_directory_path() / ("bench_game_step_" + std::to_string(::getpid()));
  const fs::path game = fs::path(VELDRIN_GAME_MODS).parent_path();
  fs::remove_all(root);
  fs::create_directories(root);
  fs::copy_file(game / "brindlemoor.json", root / "brindlemoor.json");
  fs::copy(game / "mods", root / "mods", fs::copy_options::recursive);
  // The test game's walker, visible to sensors.
  std::ofstream(root / "mods" / kSeenWalkerFile)
      << R"json({"mixins": "file(walker.json)",)json"
      << R"json( "entity_data": {"navgrid": {"visible_to_sensors": true}}})json";
  std::vector<std::string> args = {"bench_game_step", "root-dir=" + root.string(),
                                   "game.noidle=true", "logging.log_level=0"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  core::Config::GetInstance().Load(static_cast<int>(argv.size()), argv.data());
  lua::testing::LoadRuntimeOnce();
  res::ResourceManager::GetInstance().Reset();
  // The server's thread name picks the manifests' server sections (the
  // walkers' Lua components among them).
  log::SetCurrentThreadName("server");
}

// The server after its new game, running (a client has acknowledged), with
// `walkers` walkers on the field in place of the game's own; `seen` ones
// are visible to sensors.
class Game {
 public:
  Game(int walkers, bool seen)
      : walker_uri_(seen ? "/" + std::string(kSeenWalkerFile) : "brindlemoor:test:walker"),
        acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    PrepareOnce();
    sim_ = std::make_unique<simulation::Simulation>(core::Config::GetInstance(),
                                                    res::ResourceManager::GetInstance());
    sim_->GetClients().Listen(acceptor_, io_);
    sim_->Start();
    PlaceWalkers(*sim_, walkers, walker_uri_);
    tesseract::protocol::FinishedUpdate finished;
    sim_->GetClients().ProcessFinishedUpdate(finished);
    // The first passes after the walkers arrive fill the sensors and the
    // navigation grid; the walkers, made before they were placed, idle
    // first and then choose where to go.
    for (int i = 0; i < kSettlingPasses; ++i) Pass();
  }

  // Whole passes, the second with the tick its predecessor armed (a pass
  // re-arms the deadline as it ends), the job list's own time, then a wait
  // for the deadline: a step after it gives the job list no time.
  void Pass() {
    sim_->RunPass();
    sim_->RunPass();
    sim_->GetJobs().RunJobList(platform::CountdownTimer(sim_->GetGameTickInterval()),
                               sim_->GetLoopCount() - 1);
    while (sim_->GetGameLoopTimeRemaining() > 0) std::this_thread::sleep_for(1ms);
  }

  simulation::Simulation& Get() { return *sim_; }

  // The walkers' transforms, in the order of their ids.
  std::vector<csg::Transform> GetWalkerTransforms() const {
    std::vector<csg::Transform> transforms;
    for (const auto& entry : sim_->GetEntityMap()) {
      const om::Entity& entity = *entry.second;
      if (entity.GetUri() != walker_uri_) continue;
      if (const std::shared_ptr<om::Mob> mob = entity.GetComponent<om::Mob>()) {
        transforms.push_back(mob->GetTransform());
      }
    }
    return transforms;
  }

  uint16_t GetPort() const { return acceptor_.local_endpoint().port(); }

 private:
  std::string walker_uri_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<simulation::Simulation> sim_;
};

// Null, with the benchmark skipped, when the world could not be made.
std::unique_ptr<Game> MakeGame(benchmark::State& state, int walkers, bool seen = false) {
  try {
    return std::make_unique<Game>(walkers, seen);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

// The walkers whose transform differs; no walker comes or goes in a step.
int64_t CountMoved(const std::vector<csg::Transform>& from, const std::vector<csg::Transform>& to) {
  int64_t moved = 0;
  for (size_t i = 0; i < std::min(from.size(), to.size()); ++i) {
    if (!(from[i].position == to[i].position) || !(from[i].orientation == to[i].orientation)) {
      ++moved;
    }
  }
  return moved;
}

// The timed steps, with the engine's own split of their time: the server
// timeline's samples (one a millisecond) taken during the steps, per step,
// as the counters "<category>_ms".
void TimeSteps(benchmark::State& state, Game& game) {
  simulation::FastTimeline& timeline = game.Get().GetFastTimeline();
  simulation::FastTimeline::Counters spent{};
  int64_t moved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    game.Pass();
    const std::vector<csg::Transform> from = game.GetWalkerTransforms();
    const simulation::FastTimeline::Counters before = timeline.GetCounters();
    state.ResumeTiming();
    game.Get().Step();
    state.PauseTiming();
    const simulation::FastTimeline::Counters after = timeline.GetCounters();
    moved += CountMoved(from, game.GetWalkerTransforms());
    for (int i = 0; i < simulation::FastTimeline::kCategoryCount; ++i) {
      spent[i] += after[i] - before[i];
    }
    state.ResumeTiming();
  }
  for (int i = 0; i < simulation::FastTimeline::kCategoryCount; ++i) {
    if (spent[i] == 0) continue;
    std::string name = simulation::FastTimeline::GetCategoryName(i);
    std::replace(name.begin(), name.end(), ' ', '_');
    state.counters[name + "_ms"] = double(spent[i]) / double(state.iterations());
  }
  state.counters["moved_per_step"] = double(moved) / double(state.iterations());
}

void TimeWalkerSteps(benchmark::State& state, bool seen) {
  const int walkers = static_cast<int>(state.range(0));
  const std::unique_ptr<Game> game = MakeGame(state, walkers, seen);
  if (!game) return;
  TimeSteps(state, *game);
  state.counters["per_walker"] =
      benchmark::Counter(double(state.iterations()) * walkers,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GameStep(benchmark::State& state) { TimeWalkerSteps(state, false); }
BENCHMARK(BM_GameStep)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(kTimedSteps)
    ->Unit(benchmark::kMicrosecond);

void BM_GameStepSeen(benchmark::State& state) { TimeWalkerSteps(state, true); }
BENCHMARK(BM_GameStepSeen)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(kTimedSteps)
    ->Unit(benchmark::kMicrosecond);

void BM_BaselineGameStepWithoutWalkers(benchmark::State& state) {
  const std::unique_ptr<Game> game = MakeGame(state, 0);
  if (!game) return;
  TimeSteps(state, *game);
}
BENCHMARK(BM_BaselineGameStepWithoutWalkers)
    ->Iterations(kTimedSteps)
    ->Unit(benchmark::kMicrosecond);

// The developer server's replica client on a thread of its own, as the
// engine's client runs: it applies and acknowledges every update and times
// each from its BeginUpdate to its end.
class Receiver {
 public:
  explicit Receiver(uint16_t port) : thread_([this, port] { Main(port); }) {}
  ~Receiver() {
    stop_ = true;
    thread_.join();
  }

  int GetApplied() {
    std::lock_guard<std::mutex> hold(mutex_);
    return applied_;
  }
  // False when the client failed or `count` updates did not come in time.
  bool WaitForApplied(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, 10s, [&] { return failed_ || applied_ >= count; }) && !failed_;
  }
  // The times of the updates applied since the last reset.
  void ResetTimes() {
    std::lock_guard<std::mutex> hold(mutex_);
    timed_ = 0;
    total_ms_ = max_ms_ = 0;
  }
  double GetMeanMs() {
    std::lock_guard<std::mutex> hold(mutex_);
    return timed_ > 0 ? total_ms_ / timed_ : 0;
  }
  double GetMaxMs() {
    std::lock_guard<std::mutex> hold(mutex_);
    return max_ms_;
  }

 private:
  void Main(uint16_t port) {
    client::ReplicaClient client;
    boost::system::error_code error;
    std::chrono::steady_clock::time_point begun;
    client.OnMessage([&begun](const dm::UpdateFrame& frame) {
      if (client::ReplicaClient::GetType(frame) == tesseract::protocol::Update::BeginUpdate) {
        begun = std::chrono::steady_clock::now();
      }
    });
    client.OnUpdateApplied([this, &begun] {
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - begun;
      std::lock_guard<std::mutex> hold(mutex_);
      total_ms_ += took.count();
      max_ms_ = std::max(max_ms_, took.count());
      ++timed_;
      ++applied_;
      changed_.notify_all();
    });
    bool ok = client.Connect(port, error);
    while (ok && !stop_) {
      ok = client.Pump();
      client.Wait(1ms);
    }
    std::lock_guard<std::mutex> hold(mutex_);
    failed_ = !ok;
    changed_.notify_all();
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool failed_ = false;
  int applied_ = 0;
  int timed_ = 0;
  double total_ms_ = 0;
  double max_ms_ = 0;
  std::thread thread_;  // last: it uses everything above
};

constexpr int kReceiverWalkers = 1000;

// One server pass as the loop runs it, less its idling: the client updates,
// then the step. With a receiver each pass waits, untimed, until its update
// is applied, so the client is never held back and every timed pass sends
// one step's changes.
void RunPasses(benchmark::State& state, simulation::Simulation& sim, Receiver* receiver) {
  for (auto _ : state) {
    const int applied = receiver ? receiver->GetApplied() : 0;
    sim.GetClients().SendClientUpdates(true);
    sim.Step();
    state.PauseTiming();
    if (receiver && !receiver->WaitForApplied(applied + 1)) {
      state.SkipWithError("the receiver stopped applying updates");
      break;
    }
    state.ResumeTiming();
  }
}

void BM_ServerPassWithReceiver(benchmark::State& state) {
  const std::unique_ptr<Game> game = MakeGame(state, kReceiverWalkers);
  if (!game) return;
  simulation::Simulation& sim = game->Get();
  Receiver receiver(game->GetPort());
  // The first updates announce the whole world; the timed ones carry a
  // step's changes.
  for (int pass = 0; pass < 100 && receiver.GetApplied() < 3; ++pass) {
    sim.GetClients().SendClientUpdates(true);
    sim.Step();
    std::this_thread::sleep_for(10ms);
  }
  if (!receiver.WaitForApplied(3)) {
    state.SkipWithError("the receiver did not apply the first updates");
    return;
  }
  receiver.ResetTimes();
  RunPasses(state, sim, &receiver);
  // Goal: under 5 ms, a tenth of the 50 ms tick.
  state.counters["apply_ms"] = receiver.GetMeanMs();
  state.counters["apply_max_ms"] = receiver.GetMaxMs();
}
BENCHMARK(BM_ServerPassWithReceiver)->Unit(benchmark::kMicrosecond);

void BM_BaselineServerPassWithoutClient(benchmark::State& state) {
  const std::unique_ptr<Game> game = MakeGame(state, kReceiverWalkers);
  if (!game) return;
  RunPasses(state, game->Get(), nullptr);
}
BENCHMARK(BM_BaselineServerPassWithoutClient)->Unit(benchmark::kMicrosecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    // At most 10 ms a step for up to 1,000 walkers.
    {"BM_GameStep", "BM_BaselineGameStepWithoutWalkers", std::nullopt, 10e-3},
    {"BM_GameStepSeen/1000", "BM_BaselineGameStepWithoutWalkers", std::nullopt, 10e-3},
    // One tick.
    {"BM_GameStepSeen/10000", "BM_BaselineGameStepWithoutWalkers", std::nullopt, 50e-3},
    {"BM_ServerPassWithReceiver", "BM_BaselineServerPassWithoutClient", 1.2},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
