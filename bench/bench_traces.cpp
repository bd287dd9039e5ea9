// A change of 10^5 boxes, each with one trace, delivered to its callback:
// immediately, and through one buffered tracer's flush. Reported per change.
// The same for sets: one value added to and one taken from each of 10^5
// sets between two flushes. And what the store's caching allocator keeps
// over 10^4 passes of new objects traced as the streamer traces them.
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

// Passes of a busy game as a client's streamer sees them: 20 objects made,
// traced through the streamer's tracer, changed, flushed, the traces
// dropped and the objects destroyed. Ids go on from 5.4 million, as in a
// game played on from its save. Counted: the bytes of the store's caching
// allocator after the first 100 passes and after the last; what lies
// between is kept by the passes.
constexpr int kPasses = 10000;
constexpr int kObjectsPerPass = 20;
constexpr int kIdsBefore = 5400000;
constexpr int kStreamerCategory = 1000;

void RunPassesOfNewIds(benchmark::State& state, bool traced) {
  uint64_t settled = 0;
  uint64_t last = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>(1, "game");
    store->RegisterAllocator<Box>();
    auto tracer = std::make_shared<TracerBuffered>("streamer", *store);
    store->AddTracer(tracer, kStreamerCategory);
    for (int i = 0; i < kIdsBefore; ++i) store->GetNextObjectId();
    std::vector<std::shared_ptr<Box>> boxes;
    std::vector<std::shared_ptr<BoxedTrace<Box>>> traces;
    state.ResumeTiming();
    for (int pass = 0; pass < kPasses; ++pass) {
      for (int i = 0; i < kObjectsPerPass; ++i) {
        boxes.push_back(store->AllocObject<Box>());
        if (traced) {
          traces.push_back(store->TraceObject("streamer", *boxes.back(), kStreamerCategory));
        }
        boxes.back()->Set(pass);
      }
      tracer->Flush();
      if (traced) tracer->ClearTraces();
      traces.clear();
      boxes.clear();
      if (pass == 99) settled = store->GetCachingAllocator().GetTotalSize();
    }
    last = store->GetCachingAllocator().GetTotalSize();
    state.PauseTiming();
    tracer.reset();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["allocator_bytes"] = static_cast<double>(last);
  state.counters["kept_bytes"] = static_cast<double>(last) - static_cast<double>(settled);
  state.SetItemsProcessed(state.iterations() * kPasses * kObjectsPerPass);
}

void BM_TracedPassesOfNewIds(benchmark::State& state) { RunPassesOfNewIds(state, true); }
BENCHMARK(BM_TracedPassesOfNewIds)->Unit(benchmark::kMillisecond);

// Baseline: the same passes with nothing traced. The objects alone keep
// nothing; the traced passes should keep nothing more.
void BM_BaselineUntracedPassesOfNewIds(benchmark::State& state) { RunPassesOfNewIds(state, false); }
BENCHMARK(BM_BaselineUntracedPassesOfNewIds)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_BufferedTrace/ChangeAndFlush", "BM_BaselineImmediateTraceChange", 1.0},
    {"BM_BufferedTrace/ChangeOnly", "BM_BaselineImmediateTraceChange"},
    {"BM_BufferedTrace/FlushOnly", "BM_BaselineImmediateTraceChange"},
    {"BM_BufferedSetTraceChangeAndFlush", "BM_BaselineImmediateSetTraceChange"},
    {"BM_TracedPassesOfNewIds", "BM_BaselineUntracedPassesOfNewIds"},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
