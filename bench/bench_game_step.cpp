// A server game step of the test game (game/mods) with 10, 100 and 1,000
// walkers, each beside the same world without walkers, timed in the same
// run. "per_walker" on a walker case is its step time divided by its
// walkers; the ratio table reads each case against the world without
// walkers, whose difference per walker is the walkers' own cost. The steps
// run past the pass's deadline, so the job list (the path finders' searches,
// bench_pathfinding's concern) gets no time in them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/config.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "protocols/tesseract.pb.h"
#include "resources/resource_manager.h"
#include "simulation/simulation.h"
#include "support/run_benchmarks.h"

namespace {

using namespace veldrin;
using boost::asio::ip::tcp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kSettlingSteps = 10;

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
  std::vector<std::string> args = {"bench_game_step", "root-dir=" + root.string(),
                                   "game.noidle=true", "logging.log_level=0"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  core::Config::GetInstance().Load(static_cast<int>(argv.size()), argv.data());
  lua::testing::LoadRuntimeOnce();
  res::ResourceManager::GetInstance().Reset();
}

// The server after its new game, running (a client has acknowledged), with
// `walkers` walkers on the field in place of the game's own.
class Game {
 public:
  explicit Game(int walkers)
      : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    PrepareOnce();
    sim_ = std::make_unique<simulation::Simulation>();
    sim_->Start(acceptor_, io_);
    Run(R"(
      for _, entity in pairs(_veldrin.sim.get_all_entities()) do
        if entity:get_uri() == brindlemoor.new_game.WALKER_URI then
          _veldrin.sim.destroy_entity(entity)
        end
      end
    )");
    // Two voxels apart, row by row, from one corner of the field.
    Run("local n = " + std::to_string(walkers) + R"(
      local half = brindlemoor.new_game.SIZE / 2
      local per_row = half
      for i = 0, n - 1 do
        brindlemoor.new_game.place_walker(-half + 1 + 2 * (i % per_row),
                                          -half + 1 + 2 * math.floor(i / per_row))
      end
      local placed = 0
      for _, entity in pairs(_veldrin.sim.get_all_entities()) do
        if entity:get_uri() == brindlemoor.new_game.WALKER_URI then placed = placed + 1 end
      end
      assert(placed == n, 'placed ' .. placed .. ' walkers of ' .. n)
    )");
    tesseract::protocol::FinishedUpdate finished;
    sim_->ProcessFinishedUpdate(finished);
    // Steps after the pass's deadline give the job list no time, so that
    // every timed step does the same work whatever its place in the tick.
    while (sim_->GetGameLoopTimeRemaining() > 0) std::this_thread::sleep_for(1ms);
    // The first steps after the walkers arrive fill the sensors and the
    // navigation grid; the timed ones are those of the settled world.
    for (int i = 0; i < kSettlingSteps; ++i) sim_->Step();
  }

  simulation::Simulation& Get() { return *sim_; }

 private:
  void Run(const std::string& code) {
    lua_State* L = sim_->GetScriptHost()->GetInterpreter();
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
      const std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      throw std::runtime_error(error);
    }
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<simulation::Simulation> sim_;
};

// Null, with the benchmark skipped, when the world could not be made.
std::unique_ptr<Game> MakeGame(benchmark::State& state, int walkers) {
  try {
    return std::make_unique<Game>(walkers);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

void BM_GameStep(benchmark::State& state) {
  const int walkers = static_cast<int>(state.range(0));
  const std::unique_ptr<Game> game = MakeGame(state, walkers);
  if (!game) return;
  for (auto _ : state) game->Get().Step();
  state.counters["per_walker"] =
      benchmark::Counter(double(state.iterations()) * walkers,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GameStep)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_BaselineGameStepWithoutWalkers(benchmark::State& state) {
  const std::unique_ptr<Game> game = MakeGame(state, 0);
  if (!game) return;
  for (auto _ : state) game->Get().Step();
}
BENCHMARK(BM_BaselineGameStepWithoutWalkers)->Unit(benchmark::kMicrosecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_GameStep", "BM_BaselineGameStepWithoutWalkers"},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
