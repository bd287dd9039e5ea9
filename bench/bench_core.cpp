// The log, the JSON tree and dotted paths, each beside its baseline.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "lib/json/node.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::json::Node;
namespace log = veldrin::log;

// A statement its category skips: one load and one compare. Memory is
// clobbered between statements so the load cannot be hoisted.
void BM_LogSkipped(benchmark::State& state) {
  // Below the 5 of the statement in the loop, so that statement is not admitted.
  log::categories.test.level = 0;
  // Incremented inside the streamed expression, so it stays 0 only if the macro leaves its
  // operands unevaluated. The check after the loop depends on this.
  int evaluated = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      LOG(test, 5) << "never " << ++evaluated;
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
  // kIsRate divides the count by the elapsed seconds and kInvert turns that into seconds per
  // statement. With 10^6 iterations there are 10^8 statements; if they take 0.1 s, the counter is
  // 10^-9 s, or one nanosecond.
  state.counters["ns/statement"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 100),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (evaluated != 0) state.SkipWithError("a skipped statement was evaluated");
}
BENCHMARK(BM_LogSkipped);

// Baseline: the same loop without the statement.
void BM_BaselineLogSkipped(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_BaselineLogSkipped);

const std::filesystem::path& BenchLogPath() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("bench_core_" + std::to_string(getpid()) + ".log");
  return path;
}

// An admitted line to the file sink (flushed per line), on one and two
// threads.
void BM_LogAdmitted(benchmark::State& state) {
  // Only one thread sets up the log. The library holds all threads at the start of the timed loop
  // until each has arrived, so none logs before Init is done.
  if (state.thread_index() == 0) {
    log::Init(BenchLogPath());
    log::categories.test.level = 9;
  }
  // Local to each thread, so the threads number their lines independently and share no counter.
  int64_t i = 0;
  for (auto _ : state) LOG(test, 5) << "line " << ++i << " of the benchmark";
  state.SetItemsProcessed(state.iterations());
  // The threads also meet at the end of the loop, so the file is removed after the last line was
  // logged.
  if (state.thread_index() == 0) std::filesystem::remove(BenchLogPath());
}
// Wall-clock time shows what two threads achieve together, including any waiting for each other at
// the sink.
BENCHMARK(BM_LogAdmitted)->Threads(1)->Threads(2)->UseRealTime();

// About 10 MB of indented entity descriptions.
const std::string& EntityDocument() {
  // Built once and shared by the parse benchmarks, so all of them read identical text.
  static const std::string text = [] {
    Node entities(veldrin::json::JSON_ARRAY);
    for (int i = 0; i < 22000; ++i) {
      Node entity;
      entity.Set("uri", std::string("stonehearth:entities:tree_") + std::to_string(i));
      entity.Set("id", i);
      // Dotted names create nested objects. For i = 4, mob holds a position of x 2.0, y 12 and z
      // -1.0, and moving is true.
      entity.Set("mob.position.x", i * 0.5);
      entity.Set("mob.position.y", 12);
      entity.Set("mob.position.z", -i * 0.25);
      entity.Set("mob.moving", i % 2 == 0);
      entity.Set("components.render_info.scale", 0.1);
      entity.Set("components.render_info.material", std::string("materials/tree.material.json"));
      entity.Set("components.destination.region", std::string("[[0,0,0],[3,9,3]]"));
      Node tags(veldrin::json::JSON_ARRAY);
      for (const char* tag : {"wood", "plant", "harvestable", "tall"}) tags.Add(std::string(tag));
      entity.Set("tags", tags);
      entity.Set("description", std::string("A tall tree that can be felled for wood; ") +
                                    "grows back slowly in temperate forests.");
      entities.Add(entity);
    }
    return entities.WriteFormatted();
  }();
  return text;
}

void BM_JsonNodeParse(benchmark::State& state) {
  const std::string& text = EntityDocument();
  for (auto _ : state) {
    // Declared inside the loop, so freeing the tree is timed along with building it. The RapidJSON
    // baseline does the same with its document.
    Node node;
    std::string error;
    // The message is cut to 200 characters to keep the report readable.
    if (!Node::Parse(text, node, error)) state.SkipWithError(error.substr(0, 200).c_str());
    benchmark::DoNotOptimize(node);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonNodeParse)->Unit(benchmark::kMillisecond);

// Baseline: RapidJSON's own DOM on the same text, with its default flags
// and with the flags the tree parses with. The tree's goal is at least 0.8
// of the speed with the same flags.
template <unsigned Flags>
void BM_BaselineRapidJsonDomParse(benchmark::State& state) {
  const std::string& text = EntityDocument();
  for (auto _ : state) {
    rapidjson::Document document;
    // This overload leaves its input unchanged, which the repeated parsing of one shared string
    // relies on.
    document.Parse<Flags>(text.c_str(), text.size());
    if (document.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK_TEMPLATE(BM_BaselineRapidJsonDomParse, rapidjson::kParseDefaultFlags)
    ->Name("BM_BaselineRapidJsonDomParse/DefaultFlags")
    ->Unit(benchmark::kMillisecond);
// The explicit name is the one kPairings refers to, so the two must be changed together. The
// DefaultFlags variant is in no pairing.
BENCHMARK_TEMPLATE(BM_BaselineRapidJsonDomParse, rapidjson::kParseIterativeFlag |
                                                     rapidjson::kParseFullPrecisionFlag |
                                                     rapidjson::kParseCommentsFlag)
    ->Name("BM_BaselineRapidJsonDomParse/TreeFlags")
    ->Unit(benchmark::kMillisecond);

// Gives the root and "renderer" six members each, so that a look-up has siblings to tell apart.
// The target lies four names deep: renderer, shadows, quality, level.
Node FourLevels() {
  Node root;
  for (const char* name : {"alpha", "beta", "gamma", "delta", "epsilon"}) {
    root.Set(std::string(name) + ".value", 1);
    root.Set(std::string("renderer.") + name, true);
  }
  root.Set("renderer.shadows.quality.level", 3);
  return root;
}

void BM_DottedPathRead(benchmark::State& state) {
  const Node root = FourLevels();
  for (auto _ : state) benchmark::DoNotOptimize(root.Get<int>("renderer.shadows.quality.level", 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DottedPathRead);

// Baseline: the same four member look-ups by hand, without the path.
void BM_BaselineDottedPath(benchmark::State& state) {
  const Node root = FourLevels();
  for (auto _ : state) {
    // The results are used without null checks, which holds as long as FourLevels creates all four
    // names. Unlike the dotted read, this stops at the node and does not convert it to an int.
    const Node* node = root.FindMember("renderer");
    node = node->FindMember("shadows");
    node = node->FindMember("quality");
    node = node->FindMember("level");
    benchmark::DoNotOptimize(node);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineDottedPath);

// The 1.25 is the speed goal of 0.8 expressed as time: 1 / 0.8 = 1.25, so a 40 ms baseline allows
// 50 ms. The other two pairs give no ratio and take the default of Pairing.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_LogSkipped", "BM_BaselineLogSkipped"},
    {"BM_JsonNodeParse", "BM_BaselineRapidJsonDomParse/TreeFlags", 1.25},
    {"BM_DottedPathRead", "BM_BaselineDottedPath"},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
