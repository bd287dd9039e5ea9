// The facade's geometry utilities: building a geometry-cache key.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game_engine/legacy_game_engine/geometry_key.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::game_engine::Fnv1a64;
using veldrin::game_engine::GeometryKey;

// The members of a large model's key: one matrix identity per member, as
// render info adds them.
constexpr uint64_t kFirstMatrix = 0x7f3a5c001000ull;

void AddMember(GeometryKey& key, int64_t i) {
  key.Add("matrix", kFirstMatrix + static_cast<uint64_t>(i) * 64);
}

uint64_t IncrementalHash(int64_t members) {
  GeometryKey key;
  for (int64_t i = 0; i < members; ++i) AddMember(key, i);
  return key.GetHash();
}

// The same text, hashed whole after every member.
uint64_t RehashedHash(int64_t members) {
  std::string text;
  uint64_t hash = 0;
  for (int64_t i = 0; i < members; ++i) {
    text += "matrix=";
    text += std::to_string(kFirstMatrix + static_cast<uint64_t>(i) * 64);
    text += ',';
    hash = Fnv1a64(text);
  }
  return hash;
}

void BM_GeometryKeyIncremental(benchmark::State& state) {
  if (IncrementalHash(state.range(0)) != RehashedHash(state.range(0))) {
    state.SkipWithError("the incremental hash differs from the whole text's");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(IncrementalHash(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GeometryKeyIncremental)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Baseline: the key rehashed over its whole text at every member.
void BM_BaselineGeometryKeyRehash(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RehashedHash(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineGeometryKeyRehash)->Arg(1000)->Unit(benchmark::kMicrosecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_GeometryKeyIncremental", "BM_BaselineGeometryKeyRehash", 0.1},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
