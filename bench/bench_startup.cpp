// Start-up: the breadth-first search order, the engine library's load,
// queueing analytics posts, and the load-time matchers beside std::regex.
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/log.h"
#include "dm/object_address.h"
#include "lib/analytics/analytics_logger.h"
#include "lib/rpc/lua/module_route.h"
#include "resources/resource_path.h"
#include "simulation/jobs/bfs_tile_order.h"
#include "support/run_benchmarks.h"

namespace {

using namespace veldrin;

// --- The search order: today's comparison sort beside the counting sort.

void BM_BaselineSearchOrderSort(benchmark::State& state) {
  // The result goes to DoNotOptimize so the compiler cannot drop a build whose order nothing
  // reads.
  for (auto _ : state) benchmark::DoNotOptimize(simulation::detail::BuildSearchOrderBySorting());
  // Items are entries of the order, not passes. Both sorts report the same count per pass, so
  // their item rates can be set side by side.
  state.SetItemsProcessed(state.iterations() * simulation::kBfsSearchOrderSize);
}
BENCHMARK(BM_BaselineSearchOrderSort)->Unit(benchmark::kMillisecond);

void BM_SearchOrderCountingSort(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(simulation::detail::BuildSearchOrder());
  state.SetItemsProcessed(state.iterations() * simulation::kBfsSearchOrderSize);
}
BENCHMARK(BM_SearchOrderCountingSort)->Unit(benchmark::kMillisecond);

// --- The engine library's load, in a fresh helper process each time: a
// library once loaded stays (its unique symbols pin it), and this program
// already registers protocol schemas the library registers again. The
// helper times its own dlopen and prints it.

double LoadInChild(const char* path) {
  // popen runs the command through a shell, so the quotes keep a path with spaces in it a single
  // argument.
  const std::string command = std::string(VELDRIN_LOAD_HELPER) + " '" + path + "'";
  FILE* helper = popen(command.c_str(), "r");
  if (!helper) return -1;
  // A negative time stands for failure throughout, which a measured time cannot be; LoadLibrary
  // tests for it.
  double seconds = -1;
  // fscanf returns the number of values it read. A helper that printed nothing, or something other
  // than a number, gives 0 or EOF here.
  if (std::fscanf(helper, "%lf", &seconds) != 1) seconds = -1;
  // pclose waits for the helper and yields its exit status. A non-zero status throws away even a
  // time that was read, as the helper did not end well.
  if (pclose(helper) != 0) seconds = -1;
  return seconds;
}

// The time reported is the one the helper measured, so starting the shell and the process is left
// out. That holds only for cases registered with UseManualTime; without it SetIterationTime would
// not decide the result.
void LoadLibrary(benchmark::State& state, const char* path) {
  for (auto _ : state) {
    const double seconds = LoadInChild(path);
    // One failed load ends the case: an average over the remaining loads would hide it.
    if (seconds < 0) {
      state.SkipWithError((std::string("cannot load ") + path).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
}

// Baseline: a small system library, the loader's own cost.
void BM_BaselineLoadSystemLibrary(benchmark::State& state) { LoadLibrary(state, "libz.so.1"); }
// The count is fixed because the library would otherwise pick it from the manual time. A load of a
// fraction of a millisecond would then ask for thousands of process starts, each far longer than
// the time it reports.
BENCHMARK(BM_BaselineLoadSystemLibrary)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

void BM_LoadEngineLibrary(benchmark::State& state) { LoadLibrary(state, VELDRIN_ENGINE_LIBRARY); }
BENCHMARK(BM_LoadEngineLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// --- QueuePost from two threads beside a bare mutex-guarded deque push.

analytics::Post MakePost() {
  json::Node message;
  message.Set<std::string>("event", "placed_item");
  message.Set<int>("count", 3);
  // No such scheme is sent: the worker drains without the network.
  return analytics::Post{message, "none://127.0.0.1/messages", ""};
}

// The logger is made on the first call. Initialisation of a function's static is thread-safe, so
// when both threads of BM_QueuePost arrive together one builds it and the other waits. It is held
// by a plain pointer and not deleted, so no destructor runs for it at exit.
analytics::AnalyticsLogger& ConsentingLogger() {
  static analytics::AnalyticsLogger* logger = [] {
    const auto root = std::filesystem::temp_directory_path() /
                      ("veldrin_bench_startup_" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before Load runs.
    std::ofstream(root / "brindlemoor.json") << R"({"enable_analytics": true})";
    // argv points into this string, so it has to be a named variable that lives until Load
    // returns.
    std::string rootArg = "root-dir=" + root.string();
    char program[] = "bench_startup";
    char* argv[] = {program, rootArg.data()};
    core::Config::GetInstance().Load(2, argv);
    log::categories.analytics.level = 0;  // a full queue's line stays off the output
    return new analytics::AnalyticsLogger();
  }();
  return *logger;
}

// Each thread builds its own post before the loop, so the logger is all that the two threads
// contend for.
void BM_QueuePost(benchmark::State& state) {
  analytics::AnalyticsLogger& logger = ConsentingLogger();
  const analytics::Post post = MakePost();
  for (auto _ : state) logger.QueuePost(post.message, post.url, post.authorization);
  state.SetItemsProcessed(state.iterations());
}
// Wall time includes the time a thread spends blocked on the other one, which CPU time would leave
// out.
BENCHMARK(BM_QueuePost)->Threads(2)->UseRealTime();

void BM_BaselineDequePush(benchmark::State& state) {
  // Static, so both threads use the same mutex and queue; as locals they would never contend.
  static std::mutex mutex;
  static std::deque<analytics::Post> queue;
  const analytics::Post post = MakePost();
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(mutex);
    // At the limit the oldest post goes before the new one is added, so the queue stays bounded
    // however many iterations run.
    if (queue.size() >= analytics::PostQueue::kMaxWaitingPosts) queue.pop_front();
    queue.push_back(post);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineDequePush)->Threads(2)->UseRealTime();

// --- The load-time matchers beside std::regex, 10^6 texts a pass, about
// half of them matching.

constexpr int kTexts = 1000000;

std::vector<std::string> MakeTexts(const std::vector<std::string>& forms) {
  std::vector<std::string> texts;
  texts.reserve(kTexts);
  for (int i = 0; i < kTexts; ++i) {
    std::string text = forms[i % forms.size()];
    text.replace(text.find('#'), 1, std::to_string(i));
    texts.push_back(std::move(text));
  }
  return texts;
}

// Built once, before the timed loop of whichever case asks first. By kAddressPattern the first and
// third forms match, the latter because (.*) may take "a/b". The second ends in a letter and the
// fourth has the wrong scheme.
const std::vector<std::string>& AddressTexts() {
  static const auto texts =
      MakeTexts({"object://game/#", "object://game/#x", "object://a/b/#", "objects://game/#"});
  return texts;
}
// The first and third forms match kFilePattern. In the third, (.*) runs to the last parenthesis
// and takes "a(2).json" for i = 2.
const std::vector<std::string>& FileTexts() {
  static const auto texts = MakeTexts({"file(models/tree_#.json)", "models/tree_#.json",
                                       "file(a(#).json)", "brindlemoor/entities/#.json"});
  return texts;
}
// The first and fourth forms match kAliasPattern: the part after the first colon may hold more
// colons but no slash, so "brindlemoor:a:3" passes and "brindlemoor:entities/1" does not.
const std::vector<std::string>& AliasTexts() {
  static const auto texts =
      MakeTexts({"brindlemoor:oak_tree_#", "brindlemoor:entities/#", "a/b:c#", "brindlemoor:a:#"});
  return texts;
}
// Again the first and fourth match; the second has a slash and the third no colon.
const std::vector<std::string>& RouteTexts() {
  static const auto texts =
      MakeTexts({"brindlemoor:get_events_#", "veldrin:ui/#", "nocolon#", "mod:call:#"});
  return texts;
}

// Match is a template parameter, so the call can be inlined with no std::function in between. The
// regex baselines run through this same loop, which leaves the matcher as the difference.
template <typename Match>
void RunMatcher(benchmark::State& state, const std::vector<std::string>& texts, Match match) {
  for (auto _ : state) {
    int matched = 0;
    for (const std::string& text : texts) matched += match(text) ? 1 : 0;
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

void RunRegex(benchmark::State& state, const std::vector<std::string>& texts, const char* pattern) {
  // Compiled once, outside the loop, so the baseline pays for matching alone.
  const std::regex compiled(pattern);
  RunMatcher(state, texts, [&](const std::string& text) {
    // Passing a match object makes the regex record its groups as well as answer yes or no.
    std::smatch match;
    return std::regex_search(text, match, compiled);
  });
}

// The patterns carry their own ^ and $ because regex_search would otherwise accept a match
// anywhere in the text.
constexpr char kAddressPattern[] = R"(^object://(.*)/(\d+)$)";
constexpr char kFilePattern[] = R"(^file\((.*)\)$)";
constexpr char kAliasPattern[] = "^([^:\\\\/]+):([^\\\\/]+)$";  // also the route pattern

void BM_BaselineRegexAddress(benchmark::State& state) {
  RunRegex(state, AddressTexts(), kAddressPattern);
}
void BM_MatchObjectAddress(benchmark::State& state) {
  RunMatcher(state, AddressTexts(),
             [](const std::string& text) { return dm::MatchObjectAddress(text).has_value(); });
}
void BM_BaselineRegexFile(benchmark::State& state) { RunRegex(state, FileTexts(), kFilePattern); }
void BM_MatchFileForm(benchmark::State& state) {
  RunMatcher(state, FileTexts(),
             [](const std::string& text) { return res::MatchRelativeForm(text).has_value(); });
}
void BM_BaselineRegexAlias(benchmark::State& state) {
  RunRegex(state, AliasTexts(), kAliasPattern);
}
void BM_MatchAliasForm(benchmark::State& state) {
  RunMatcher(state, AliasTexts(),
             [](const std::string& text) { return res::MatchAliasForm(text).has_value(); });
}
void BM_BaselineRegexRoute(benchmark::State& state) {
  RunRegex(state, RouteTexts(), kAliasPattern);
}
void BM_MatchModuleRoute(benchmark::State& state) {
  RunMatcher(state, RouteTexts(),
             [](const std::string& text) { return rpc::MatchModuleRoute(text).has_value(); });
}
BENCHMARK(BM_BaselineRegexAddress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchObjectAddress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineRegexFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchFileForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineRegexAlias)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchAliasForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineRegexRoute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchModuleRoute)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_SearchOrderCountingSort", "BM_BaselineSearchOrderSort", 0.2},
    {"BM_LoadEngineLibrary", "BM_BaselineLoadSystemLibrary"},
    {"BM_QueuePost*", "BM_BaselineDequePush", 2.0},
    {"BM_MatchObjectAddress", "BM_BaselineRegexAddress", 0.2},
    {"BM_MatchFileForm", "BM_BaselineRegexFile", 0.2},
    {"BM_MatchAliasForm", "BM_BaselineRegexAlias", 0.2},
    {"BM_MatchModuleRoute", "BM_BaselineRegexRoute", 0.2},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
