// A change of 10^5 boxes, each with one trace, delivered to its callback:
// immediately, and through one buffered tracer's flush. Reported per change.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dm/boxed.h"
#include "dm/boxed_trace_kind.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"

namespace {

using veldrin::dm::BoxedTrace;
using veldrin::dm::Boxed;
using veldrin::dm::Store;
using veldrin::dm::TracerBuffered;
using veldrin::dm::TracerSync;
using Box = Boxed<int, 5>;

constexpr int64_t kBoxes = 100000;

struct Scene {
  explicit Scene(bool buffered) {
    store.RegisterAllocator(Box::GetObjectTypeStatic(), [] { return std::make_shared<Box>(); });
    if (buffered) {
      tracer = std::make_shared<TracerBuffered>("bench", store);
      store.AddTracer(tracer, 1);
    } else {
      store.AddTracer(std::make_shared<TracerSync>("bench"), 1);
    }
    for (int64_t i = 0; i < kBoxes; ++i) {
      boxes.push_back(store.AllocObject<Box>());
      traces.push_back(store.TraceObject("bench", *boxes.back(), 1)->OnChanged([this](const int& v) {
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

void BM_ImmediateTraceChange(benchmark::State& state) {
  Scene scene(false);
  int value = 0;
  for (auto _ : state) {
    ++value;
    for (auto& box : scene.boxes) box->Set(value);
  }
  benchmark::DoNotOptimize(scene.sum);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_ImmediateTraceChange)->Unit(benchmark::kMillisecond);

void BM_BufferedTraceChangeAndFlush(benchmark::State& state) {
  Scene scene(true);
  int value = 0;
  for (auto _ : state) {
    ++value;
    for (auto& box : scene.boxes) box->Set(value);
    scene.tracer->Flush();
  }
  benchmark::DoNotOptimize(scene.sum);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_BufferedTraceChangeAndFlush)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
