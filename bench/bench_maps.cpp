// A data-model map of 10^5 entries: insertion, lookup and removal, each
// beside a bare absl::flat_hash_map doing the same in the same run, and a
// buffered map trace flushed after 10^4 changes. Integer keys, and tile
// keys (integer points on a 16-block grid, whose hash has equal low bits).
// "per_op" is the time per entry or per change.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "csg/point.h"
#include "dm/map.h"
#include "dm/map_trace_kind.h"
#include "dm/region_boxes.h"
#include "dm/store.h"
#include "dm/tracer_buffered.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::csg::Point3i;
using veldrin::dm::Map;
using veldrin::dm::MapTrace;
using veldrin::dm::Store;
using veldrin::dm::TracerBuffered;
using NumberMap = Map<int, int>;
using TileMap = Map<Point3i, veldrin::dm::SharedRegion3iBox, Point3i::Hash>;

constexpr int kEntries = 100000;
constexpr int kChanges = 10000;

template <typename K>
std::vector<K> Keys();
template <>
std::vector<int> Keys<int>() {
  std::vector<int> keys;
  for (int i = 0; i < kEntries; ++i) keys.push_back(i * 7919);
  return keys;
}
template <>
std::vector<Point3i> Keys<Point3i>() {
  std::vector<Point3i> keys;
  for (int i = 0; i < kEntries; ++i)
    keys.push_back(Point3i((i % 64) * 16, (i / 4096) * 16, ((i / 64) % 64) * 16));
  return keys;
}

void PerOp(benchmark::State& state, int64_t ops) {
  state.counters["per_op"] =
      benchmark::Counter(static_cast<double>(ops), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// A map attached to a store of its own, as every map is.
template <typename M>
struct Attached {
  Attached() {
    map.SetObjectMetadata(store.GetNextObjectId(), store);
    store.RegisterObject(map);
  }
  Store store{1, "game"};
  M map;
};

// The bare tables use the maps' own hasher, so only the map's work differs.
template <typename M>
using Bare = absl::flat_hash_map<typename M::Key, typename M::Value, typename M::Container::hasher>;

template <typename M>
void BM_MapInsert(benchmark::State& state) {
  const auto keys = Keys<typename M::Key>();
  for (auto _ : state) {
    Attached<M> a;
    for (const auto& key : keys) a.map.Add(key, typename M::Value{});
    benchmark::DoNotOptimize(a.map.GetSize());
    state.PauseTiming();
    a.map.Clear();
    state.ResumeTiming();
  }
  PerOp(state, kEntries);
}

template <typename M>
void BM_BaselineBareInsert(benchmark::State& state) {
  const auto keys = Keys<typename M::Key>();
  for (auto _ : state) {
    Bare<M> bare;
    for (const auto& key : keys) bare.emplace(key, typename M::Value{});
    benchmark::DoNotOptimize(bare.size());
  }
  PerOp(state, kEntries);
}

template <typename M>
void BM_MapLookup(benchmark::State& state) {
  const auto keys = Keys<typename M::Key>();
  Attached<M> a;
  for (const auto& key : keys) a.map.Add(key, typename M::Value{});
  for (auto _ : state) {
    int found = 0;
    for (const auto& key : keys) found += a.map.Contains(key);
    benchmark::DoNotOptimize(found);
  }
  PerOp(state, kEntries);
}

template <typename M>
void BM_BaselineBareLookup(benchmark::State& state) {
  const auto keys = Keys<typename M::Key>();
  Bare<M> bare;
  for (const auto& key : keys) bare.emplace(key, typename M::Value{});
  for (auto _ : state) {
    int found = 0;
    for (const auto& key : keys) found += bare.contains(key);
    benchmark::DoNotOptimize(found);
  }
  PerOp(state, kEntries);
}

template <typename M>
void BM_MapErase(benchmark::State& state) {
  const auto keys = Keys<typename M::Key>();
  Attached<M> a;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& key : keys) a.map.Add(key, typename M::Value{});
    state.ResumeTiming();
    for (const auto& key : keys) a.map.Remove(key);
  }
  PerOp(state, kEntries);
}

template <typename M>
void BM_BaselineBareErase(benchmark::State& state) {
  const auto keys = Keys<typename M::Key>();
  Bare<M> bare;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& key : keys) bare.emplace(key, typename M::Value{});
    state.ResumeTiming();
    for (const auto& key : keys) bare.erase(key);
  }
  PerOp(state, kEntries);
}

// Clearing goes on behind each removed entry instead of rescanning the
// emptied front of the table.
void BM_MapClear(benchmark::State& state) {
  const auto keys = Keys<int>();
  Attached<NumberMap> a;
  for (auto _ : state) {
    state.PauseTiming();
    for (int key : keys) a.map.Add(key, 0);
    state.ResumeTiming();
    a.map.Clear();
  }
  PerOp(state, kEntries);
}

// 10^4 changes (new values, and removals of every tenth key put back in
// the next round) to a traced map of 10^5 entries, then the flush that
// hands them to an added and a removed callback.
void BM_BufferedTraceFlush(benchmark::State& state) {
  const auto keys = Keys<int>();
  Attached<NumberMap> a;
  auto tracer = std::make_shared<TracerBuffered>("bench", a.store);
  a.store.AddTracer(tracer, 1);
  for (int key : keys) a.map.Add(key, 0);
  int64_t sum = 0;
  auto trace = a.map.TraceChanges("bench", 1);
  trace->OnAdded([&sum](const int&, const int& v) { sum += v; })->OnRemoved([&sum](const int& k) {
    sum -= k;
  });
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < kChanges; ++i) {
      const int key = keys[(round * kChanges + i) % kEntries];
      if (i % 10 == 0 && a.map.Contains(key)) {
        a.map.Remove(key);
      } else {
        a.map.Add(key, round);
      }
    }
    tracer->Flush();
  }
  benchmark::DoNotOptimize(sum);
  PerOp(state, kChanges);
}

BENCHMARK_TEMPLATE(BM_MapInsert, NumberMap)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BaselineBareInsert, NumberMap)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MapLookup, NumberMap)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BaselineBareLookup, NumberMap)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MapErase, NumberMap)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BaselineBareErase, NumberMap)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MapInsert, TileMap)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BaselineBareInsert, TileMap)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MapLookup, TileMap)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BaselineBareLookup, TileMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapClear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferedTraceFlush)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_MapInsert<NumberMap>", "BM_BaselineBareInsert<NumberMap>"},
    {"BM_MapLookup<NumberMap>", "BM_BaselineBareLookup<NumberMap>"},
    {"BM_MapErase<NumberMap>", "BM_BaselineBareErase<NumberMap>"},
    {"BM_MapInsert<TileMap>", "BM_BaselineBareInsert<TileMap>"},
    {"BM_MapLookup<TileMap>", "BM_BaselineBareLookup<TileMap>"},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
