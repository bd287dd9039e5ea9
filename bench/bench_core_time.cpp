// Clock reads, pooled allocation, random draws and noise, each beside its
// baseline in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "core/caching_allocator.h"
#include "core/clock.h"
#include "core/random_number_generator.h"
#include "core/simplex_noise.h"
#include "support/run_benchmarks.h"

namespace {

using namespace veldrin;

// Sets the project's clock, pooled allocator and random number generator against the system call,
// malloc and the standard library. BENCHMARK registers the cases before main starts, and main
// hands RunBenchmarks a table that pairs cases with baselines by name. The allocation cases share
// one loop and differ in the callables they pass; the paired random cases use the same seed number
// and bounds. The noise case has no entry in the table.
static void BM_GetCurrentCounterValue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(perfmon::GetCurrentCounterValue());
}
BENCHMARK(BM_GetCurrentCounterValue);

static void BM_GetCurrentTime(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(perfmon::GetCurrentTime());
}
BENCHMARK(BM_GetCurrentTime);

// Baseline: the system call beneath it.
static void BM_BaselineClockGettime(benchmark::State& state) {
  timespec now;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_BaselineClockGettime);

// Sizes 16..512 in a fixed mixed order, 64 blocks live at a time, as hash
// containers churn nodes.
std::vector<size_t> BlockSizes() {
  std::vector<size_t> sizes;
  std::mt19937 pick(1);
  // The remainder runs from 0 to 496, so 16 and 512 can both come up: a draw of 1000 leaves 6 and
  // gives 22 bytes. The standard fixes this engine's output for a seed, so both allocators get the
  // same sequence.
  for (int i = 0; i < 4096; ++i) sizes.push_back(16 + pick() % (512 - 16 + 1));
  return sizes;
}

template <typename Allocate, typename Free>
void AllocateAndFree(benchmark::State& state, Allocate allocate, Free free) {
  const std::vector<size_t> sizes = BlockSizes();
  void* live[64] = {};
  // Freeing takes the size the block was allocated with, so it is kept beside the pointer until
  // the slot is reused.
  size_t liveSize[64] = {};
  size_t next = 0;
  for (auto _ : state) {
    // The mask wraps because 64 is a power of two: step 70 lands on slot 6 and first frees the
    // block made at step 6. On the first lap the slots are still null.
    const size_t slot = next & 63;
    if (live[slot]) free(live[slot], liveSize[slot]);
    liveSize[slot] = sizes[next % sizes.size()];
    live[slot] = allocate(liveSize[slot]);
    benchmark::DoNotOptimize(live[slot]);
    ++next;
  }
  // Returns the last blocks outside the timed loop, while the caller's allocator is still alive.
  for (size_t i = 0; i < 64; ++i)
    if (live[i]) free(live[i], liveSize[i]);
  state.SetItemsProcessed(state.iterations());
}

static void BM_CachingAllocator(benchmark::State& state) {
  core::CachingAllocator allocator("bench");
  AllocateAndFree(
      state, [&allocator](size_t n) { return allocator.Allocate(n); },
      [&allocator](void* p, size_t n) { allocator.Free(p, n); });
}
BENCHMARK(BM_CachingAllocator);

static void BM_BaselineMalloc(benchmark::State& state) {
  AllocateAndFree(
      state, [](size_t n) { return std::malloc(n); }, [](void* p, size_t) { std::free(p); });
}
BENCHMARK(BM_BaselineMalloc);

static void BM_RngGetInt(benchmark::State& state) {
  math::RandomNumberGenerator rng(5489u);
  for (auto _ : state) benchmark::DoNotOptimize(rng.GetInt(0, 999));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RngGetInt);

static void BM_BaselineStdMt19937Int(benchmark::State& state) {
  std::mt19937 engine(5489u);
  std::uniform_int_distribution<int> draw(0, 999);
  for (auto _ : state) benchmark::DoNotOptimize(draw(engine));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineStdMt19937Int);

static void BM_RngGetRealDouble(benchmark::State& state) {
  math::RandomNumberGenerator rng(5489u);
  for (auto _ : state) benchmark::DoNotOptimize(rng.GetReal<double>(0.0, 1.0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RngGetRealDouble);

static void BM_BaselineStdMt19937Real(benchmark::State& state) {
  std::mt19937 engine(5489u);
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(draw(engine));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineStdMt19937Real);

static void BM_SimplexNoise2D4Octaves(benchmark::State& state) {
  float x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        math::SimplexNoise::LuaNoise2D(4, 0.5f, 8.0f, 0.0f, 1.0f, 2.0f, 1234, x, x * 0.7f));
    // Moving x keeps successive calls off one point, and the reset after about 11,000 steps keeps
    // x small enough for a float to register the increment.
    x += 0.37f;
    if (x > 4096) x = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimplexNoise2D4Octaves);

// The names must match the registered function names; the first pattern fits both clock cases.
const std::vector<bench::Pairing> kPairings = {
    {"BM_GetCurrent*", "BM_BaselineClockGettime"},
    {"BM_CachingAllocator", "BM_BaselineMalloc"},
    {"BM_RngGetInt", "BM_BaselineStdMt19937Int"},
    {"BM_RngGetRealDouble", "BM_BaselineStdMt19937Real"},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
