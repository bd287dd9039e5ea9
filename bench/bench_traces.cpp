// A change of 10^5 boxes, each with one trace, delivered to its callback:
// immediately, and through one buffered tracer's flush. Reported per change.
// The same for sets: one value added to and one taken from each of 10^5
// sets between two flushes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dm/boxed.h"
#include "dm/boxed_trace_kind.h"
#include "dm/set.h"
#include "dm/set_trace_kind.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::dm::Boxed;
using veldrin::dm::BoxedTrace;
using veldrin::dm::Set;
using veldrin::dm::SetTrace;
using veldrin::dm::Store;
using veldrin::dm::TracerBuffered;
using veldrin::dm::TracerSync;
using Box = Boxed<int, 5>;

constexpr int64_t kBoxes = 100000;

struct Scene {
  explicit Scene(bool buffered) {
    store.RegisterAllocator<Box>();
    if (buffered) {
      tracer = std::make_shared<TracerBuffered>("bench", store);
      store.AddTracer(tracer, 1);
    } else {
      store.AddTracer(std::make_shared<TracerSync>("bench"), 1);
    }
    for (int64_t i = 0; i < kBoxes; ++i) {
      boxes.push_back(store.AllocObject<Box>());
      traces.push_back(
          store.TraceObject("bench", *boxes.back(), 1)->OnChanged([this](const int& v) {
            sum += v;
          }));
    }
  }
  Store store{1, "game"};
  std::shared_ptr<TracerBuffered> tracer;
  std::vector<std::shared_ptr<Box>> boxes;
  std::vector<std::shared_ptr<BoxedTrace<Box>>> traces;
  int64_t sum = 0;
};

// Baseline: the same changes told at once. A buffered change and its share
// of the flush should cost no more.
void BM_BaselineImmediateTraceChange(benchmark::State& state) {
  Scene scene(false);
  int value = 0;
  for (auto _ : state) {
    ++value;
    for (auto& box : scene.boxes) box->Set(value);
  }
  benchmark::DoNotOptimize(scene.sum);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_BaselineImmediateTraceChange)->Unit(benchmark::kMillisecond);

// The changes and their flush, or one half of it with the other untimed.
enum class Timed { kBoth, kChanges, kFlush };

void BM_BufferedTrace(benchmark::State& state, Timed timed) {
  Scene scene(true);
  int value = 0;
  for (auto _ : state) {
    if (timed == Timed::kFlush) state.PauseTiming();
    ++value;
    for (auto& box : scene.boxes) box->Set(value);
    if (timed == Timed::kFlush) state.ResumeTiming();
    if (timed == Timed::kChanges) state.PauseTiming();
    scene.tracer->Flush();
    if (timed == Timed::kChanges) state.ResumeTiming();
  }
  benchmark::DoNotOptimize(scene.sum);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK_CAPTURE(BM_BufferedTrace, ChangeAndFlush, Timed::kBoth)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BufferedTrace, ChangeOnly, Timed::kChanges)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BufferedTrace, FlushOnly, Timed::kFlush)->Unit(benchmark::kMillisecond);

using Numbers = Set<int>;

struct SetScene {
  explicit SetScene(bool buffered) {
    if (buffered) {
      tracer = std::make_shared<TracerBuffered>("bench", store);
      store.AddTracer(tracer, 1);
    } else {
      store.AddTracer(std::make_shared<TracerSync>("bench"), 1);
    }
    for (int64_t i = 0; i < kBoxes; ++i) {
      // Sets are fields of records; here each stands alone in the store.
      auto set = std::make_shared<Numbers>();
      set->SetObjectMetadata(store.GetNextObjectId(), store);
      store.RegisterObject(*set);
      set->Insert(0);
      traces.push_back(set->TraceChanges("bench", 1));
      traces.back()->OnAdded([this](const int& v) { sum += v; })->OnRemoved([this](const int& v) {
        sum -= v;
      });
      sets.push_back(std::move(set));
    }
  }
  Store store{1, "game"};
  std::shared_ptr<TracerBuffered> tracer;
  std::vector<std::shared_ptr<Numbers>> sets;
  std::vector<std::shared_ptr<SetTrace<Numbers>>> traces;
  int64_t sum = 0;
};

// Each set holds one value; a change replaces it: two notices.
void ReplaceValues(SetScene& scene, int value) {
  for (auto& set : scene.sets) {
    set->Insert(value);
    set->Remove(value - 1);
  }
}

// Baseline: the same set changes told at once.
void BM_BaselineImmediateSetTraceChange(benchmark::State& state) {
  SetScene scene(false);
  int value = 0;
  for (auto _ : state) ReplaceValues(scene, ++value);
  benchmark::DoNotOptimize(scene.sum);
  state.SetItemsProcessed(state.iterations() * kBoxes * 2);
}
BENCHMARK(BM_BaselineImmediateSetTraceChange)->Unit(benchmark::kMillisecond);

void BM_BufferedSetTraceChangeAndFlush(benchmark::State& state) {
  SetScene scene(true);
  int value = 0;
  for (auto _ : state) {
    ReplaceValues(scene, ++value);
    scene.tracer->Flush();
  }
  benchmark::DoNotOptimize(scene.sum);
  state.SetItemsProcessed(state.iterations() * kBoxes * 2);
}
BENCHMARK(BM_BufferedSetTraceChangeAndFlush)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_BufferedTrace/ChangeAndFlush", "BM_BaselineImmediateTraceChange", 1.0},
    {"BM_BufferedTrace/ChangeOnly", "BM_BaselineImmediateTraceChange"},
    {"BM_BufferedTrace/FlushOnly", "BM_BaselineImmediateTraceChange"},
    {"BM_BufferedSetTraceChangeAndFlush", "BM_BaselineImmediateSetTraceChange"},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
