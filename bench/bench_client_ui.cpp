// The client's UI calls: a frame's worth of page calls through the HTTP
// reactor beside the same calls to the core reactor; listing 500 saves
// beside reading their metadata files raw; writing the client state of an
// authoring store of 10^4 objects beside serialising it to memory.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_manager.h"
#include "client/ui/bug_reporter.h"
#include "client/ui/game_loader.h"
#include "client/ui/profile_log.h"
#include "client/ui/save_games.h"
#include "client/ui/selection.h"
#include "client/ui/ui_calls.h"
#include "client/ui/ui_screens.h"
#include "core/config.h"
#include "core/log.h"
#include "dm/store.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/http_reactor.h"
#include "om/components/mod_list.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "resources/read_stream.h"
#include "resources/resource_manager.h"
#include "support/run_benchmarks.h"

namespace {

namespace client = veldrin::client;
namespace fs = std::filesystem;
namespace json = veldrin::json;
namespace rpc = veldrin::rpc;
namespace dm = veldrin::dm;

// Both call benchmarks make this many calls per iteration and multiply it into their item count,
// so a reported time covers the whole batch: 800 microseconds an iteration means 800 nanoseconds a
// call.
constexpr int kCallsPerFrame = 1000;
constexpr int kSaves = 500;
// Entities and components counted together: AuthoringStore makes 10000 / 2 = 5000 entities and
// adds one ModList to each.
constexpr int kStoreObjects = 10000;

// A root folder of the program's own, loaded as the configuration's.
const fs::path& Root() {
  // The lambda runs on the first call only, and loading the configuration is its side effect. Code
  // that reads Config has to call Root() first, even when it has no use for the path.
  static const fs::path root = [] {
    // The process id keeps two runs at the same time in separate folders.
    const fs::path folder =
        fs::temp_directory_path() / ("veldrin_bench_client_ui_" + std::to_string(::getpid()));
    // Creates the root along with its subfolder. It has to come before the JSON file is written,
    // since an ofstream does not create missing directories.
    fs::create_directories(folder / "mods");
    std::ofstream(folder / "brindlemoor.json") << "{}";
    // Named strings, because argv needs writable char pointers that stay valid until Load returns.
    std::string program = "bench", rootArg = "root-dir=" + folder.string();
    char* argv[] = {program.data(), rootArg.data()};
    veldrin::core::Config::GetInstance().Load(2, argv);
    return folder;
  }();
  return root;
}

// Services that do nothing the measurement would see.
class QuietClient : public client::SaveGameServices,
                    public client::GameLoadServices,
                    public client::UiCallServices,
                    public client::UiScreenServices,
                    public client::ProfileLogServices {
 public:
  // The object types are registered here so that GetAuthoringStore hands out a store that is ready
  // for allocations.
  QuietClient() : store_(3, "tmp") { veldrin::om::RegisterObjectTypes(store_); }

  // The deferred is resolved before it is returned, so no caller waits on a server and no network
  // time enters the measurement.
  rpc::ReactorDeferredPtr CallServer(const std::string& route, const json::Node&) override {
    auto deferred = std::make_shared<rpc::ReactorDeferred>(route);
    deferred->ResolveWithMsg("done");
    return deferred;
  }
  void WriteScreenshot(const fs::path&, int) override {}
  dm::Store& GetAuthoringStore() override { return store_; }
  void PrepareForLoad(const std::string&) override {}
  void SetCurrentUiScreen(client::UiScreen, bool) override {}
  void RecreateStores() override {}
  void InitializeGame(const std::string&) override {}
  void RestoreClientState(client::ClientStateObjects&) override {}
  void OnServerLoadProgress(const json::Node&) override {}
  // Returns a reference, so the default configuration has to be a member that lives as long as the
  // client.
  const veldrin::game_engine::RendererConfig& GetRendererConfig() override { return config_; }
  void UpdateRendererConfig(const veldrin::game_engine::RendererConfig&, int) override {}
  veldrin::game_engine::SystemStats GetRendererStats() override { return {}; }
  std::string GetErrorBrowserAddress() override { return ""; }
  void ShowNavGrid(const std::string&) override {}
  void ShowDebugShapesForEntity(const std::string&) override {}
  json::Node GetBindingsJson() override { return json::Node(); }
  rpc::ReactorDeferredPtr GetPerfCountersDeferred() override { return nullptr; }
  json::Node GetTraceStats() override { return json::Node(json::JSON_ARRAY); }
  json::Node GetMemoryStats() override { return json::Node(json::JSON_ARRAY); }
  void DumpLuaHeaps() override {}
  void SetShowGame(bool) override {}
  void RaiseScreenChanged() override {}
  void DropJobsAndNavigate(const std::string&) override {}
  void ReplacePerfHud() override {}
  void DestroyPerfHud() override {}
  // The callback is dropped without being run, so nothing a caller puts in it happens here.
  void GetRenderStats(const std::function<void(const std::string&)>&) override {}
  std::string GetPerfHudText() override { return ""; }

 private:
  dm::Store store_;
  veldrin::game_engine::RendererConfig config_;
};

// The client's calls registered on a core reactor of their own.
struct CallsFixture {
  // The body runs after every member below is built, so the registration receives only live
  // objects. The function it registers on core can then be reached directly or through http, which
  // wraps the same core; the two call benchmarks differ in just that.
  CallsFixture() {
    screens.SetCurrentUIScreen(client::kGameScreen, false);
    client::RegisterUiCalls({core, http, veldrin::core::Config::GetInstance(),
                             veldrin::res::ResourceManager::GetInstance(), audio, saves, loader,
                             bugs, screens, profileLog, selection, quiet, [] { return 0; },
                             nullptr});
  }
  // Members are built in the order they are declared, so this one must stay first: http, saves and
  // loader take the singletons that depend on it.
  const fs::path& root = Root();  // the configuration, before the resource manager
  // Declared ahead of saves, loader, screens and profileLog, which are built on it. Destruction
  // runs in reverse, so it also outlives them.
  QuietClient quiet;
  dm::Store game{2, "game"};
  // Must precede http, which in turn must precede selection.
  rpc::CoreReactor core;
  rpc::HttpReactor http{core, veldrin::res::ResourceManager::GetInstance(), game};
  veldrin::audio::AudioManager audio;
  client::SaveGames saves{quiet, veldrin::core::Config::GetInstance()};
  client::GameLoader loader{quiet, veldrin::core::Config::GetInstance()};
  client::BugReporter bugs{client::TrackerEndpoint{}, [](const fs::path&) {}, "", Root()};
  client::UiScreens screens{quiet, "", ""};
  client::ProfileLog profileLog{quiet};
  client::Selection selection{http, nullptr};
};

void BM_UiCallsThroughHttpReactor(benchmark::State& state) {
  CallsFixture fixture;
  // The query is built once, outside the timed loop, so only the call itself is measured and not
  // the making of its JSON.
  json::Node query;
  query.Set<std::string>("fn", "veldrin:get_current_ui_screen");
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerFrame; ++i) {
      benchmark::DoNotOptimize(fixture.http.Call(query, "[]"));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerFrame);
}
BENCHMARK(BM_UiCallsThroughHttpReactor)->Unit(benchmark::kMicrosecond);

// The same calls handed to the core reactor as built functions.
void BM_BaselineCoreReactorCalls(benchmark::State& state) {
  CallsFixture fixture;
  // One function object without arguments serves all calls, matching the empty argument list of
  // the HTTP variant.
  rpc::Function fn;
  fn.route = "veldrin:get_current_ui_screen";
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerFrame; ++i) benchmark::DoNotOptimize(fixture.core.Call(fn));
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerFrame);
}
BENCHMARK(BM_BaselineCoreReactorCalls)->Unit(benchmark::kMicrosecond);

// Five hundred finished saves, made once.
const fs::path& SaveFolder() {
  static const fs::path saves = [] {
    // Called for its side effect: the save directory on the next line comes from the configuration
    // that Root() loads.
    Root();
    const fs::path folder = veldrin::core::Config::GetInstance().GetSaveDirectory();
    for (int i = 0; i < kSaves; ++i) {
      const fs::path save = folder / ("save_" + std::to_string(i));
      fs::create_directories(save);
      // For i = 2 this writes the name "Save 2" and day 6. The temporary stream closes at the end
      // of the statement, so each file is complete before the next one is begun.
      std::ofstream(save / "metadata.json")
          << R"({"name": "Save )" << i << R"(", "version": "0.22.0.735", "save_version": 12,)"
          << R"( "town": "Brindle", "day": )" << i * 3 << R"(, "citizens": [1, 2, 3]})";
    }
    return folder;
  }();
  return saves;
}

void BM_GetSaveGames(benchmark::State& state) {
  // The result is not needed, as SaveGames finds the folder through Config. Calling it here makes
  // the 500 saves before timing starts.
  SaveFolder();
  QuietClient quiet;
  client::SaveGames saves(quiet, veldrin::core::Config::GetInstance());
  for (auto _ : state) benchmark::DoNotOptimize(saves.GetSaveGames());
  state.SetItemsProcessed(state.iterations() * kSaves);
}
BENCHMARK(BM_GetSaveGames)->Unit(benchmark::kMillisecond);

// Opening and reading the same metadata files, nothing parsed.
void BM_BaselineReadMetadataRaw(benchmark::State& state) {
  const fs::path& folder = SaveFolder();
  for (auto _ : state) {
    size_t bytes = 0;
    // The directory is walked again in every iteration, so the baseline pays for the listing as
    // well as for the reads. The item count assumes kSaves entries, so nothing else may be put in
    // this folder.
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::ifstream in(entry.path() / "metadata.json", std::ios::binary);
      bytes += veldrin::res::ReadStreamContents(in).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kSaves);
}
BENCHMARK(BM_BaselineReadMetadataRaw)->Unit(benchmark::kMillisecond);

// An authoring store of 10^4 entities, each with a component.
struct AuthoringStore {
  AuthoringStore() {
    veldrin::om::RegisterObjectTypes(store);
    for (int i = 0; i < kStoreObjects / 2; ++i) {
      // The shared pointers in keep hold the entities alive until they are saved.
      keep.push_back(store.AllocObject<veldrin::om::Entity>());
      keep.back()->AddComponent<veldrin::om::ModList>();
    }
  }
  // Declared before keep, so that on destruction the entities are released while their store still
  // exists.
  dm::Store store{3, "tmp"};
  std::vector<std::shared_ptr<veldrin::om::Entity>> keep;
};

void BM_WriteClientState(benchmark::State& state) {
  AuthoringStore authoring;
  // Lies inside the root folder, so the clean-up at the end of main removes it too.
  const std::string file = (Root() / "client_state.bin").string();
  std::string error;
  int64_t bytes = 0;
  for (auto _ : state) {
    if (!authoring.store.Save(file, error)) state.SkipWithError(error.c_str());
    // Summed over all iterations, because SetBytesProcessed expects the total and not the size of
    // one save: ten saves of 3 MB count as 30 MB.
    bytes += int64_t(fs::file_size(file));
  }
  state.SetBytesProcessed(bytes);
}
// Wall-clock time, since time spent waiting for the disk would not show up as CPU time.
BENCHMARK(BM_WriteClientState)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every object's state serialised into memory, no file: the save's work
// without its file.
void BM_BaselineSerialiseToMemory(benchmark::State& state) {
  AuthoringStore authoring;
  // Every registered object, as the save writes them.
  const std::vector<dm::ObjectId> ids = authoring.store.GetModifiedObjects(0);
  std::string error;
  int64_t bytes = 0;
  for (auto _ : state) {
    // Starts empty in every iteration, so the cost of growing the buffer is part of the baseline.
    std::string all;
    for (const dm::ObjectId id : ids) all += authoring.store.SaveObject(id, error);
    bytes += int64_t(all.size());
    benchmark::DoNotOptimize(all.data());
  }
  state.SetBytesProcessed(bytes);
}
// Uses real time like BM_WriteClientState, so that the two are compared on the same clock.
BENCHMARK(BM_BaselineSerialiseToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each entry names a benchmark, its baseline and the goal for their ratio: at 2.0, a baseline of 5
// ms allows 10 ms.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_UiCallsThroughHttpReactor", "BM_BaselineCoreReactorCalls", 2.0},
    {"BM_GetSaveGames", "BM_BaselineReadMetadataRaw", 2.0},
    {"BM_WriteClientState", "BM_BaselineSerialiseToMemory", 2.0},
};

}  // namespace

int main(int argc, char** argv) {
  // Has to happen before a fixture builds its AudioManager. The final 0 keeps a value already
  // present in the environment.
  setenv("ALSOFT_DRIVERS", "null", 0);  // no sound device needed
  // Keeps log statements above level 0 in this category from adding to the timings.
  veldrin::log::categories.client.core.level = 0;
  const int status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  std::error_code ignored;
  // The error_code overload does not throw, so a failed removal cannot replace the benchmark
  // status. If a filter ran nothing that needed the folder, Root() creates it here and it is
  // removed at once.
  fs::remove_all(Root(), ignored);
  return status;
}
