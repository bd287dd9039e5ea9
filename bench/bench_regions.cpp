// Region hot paths over 10^2, 10^3 and 10^4 boxes, in two shapes: a
// terrain-like field of columns and a cloud of scattered boxes. Every
// scan-bound case has its baseline beside it, a plain loop over the same
// box array in the same run; the goal is at least 2/3 of its speed.
// "allocs/op" counts heap allocations per operation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "csg/region.h"
#include "support/run_benchmarks.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Counting replacements of the global allocation functions; g++ cannot see
// that the malloc and free beneath them pair up.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using veldrin::csg::Cube3i;
using veldrin::csg::Point3i;
using veldrin::csg::Region3i;

enum Shape { kColumns = 0, kCloud = 1 };

// Columns one cell wide on a square grid, heights 1 to 16: no two touch
// with a whole face of the same height and tag, so none merge.
Region3i MakeColumns(int64_t count) {
  Region3i region;
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  std::mt19937 random(11);
  for (int64_t i = 0; i < count; ++i) {
    const int x = static_cast<int>(i % side);
    const int z = static_cast<int>(i / side);
    const int height = 1 + static_cast<int>(random() % 16);
    region.AddUnique(
        Cube3i(Point3i(x, 0, z), Point3i(x + 1, height, z + 1), static_cast<int>(i % 7)));
  }
  return region;
}

// Boxes of 1 to 6 cells per axis, one in each cell of an 8-grid, so they
// never overlap.
Region3i MakeCloud(int64_t count) {
  Region3i region;
  const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(count))));
  std::mt19937 random(13);
  for (int64_t i = 0; i < count; ++i) {
    const Point3i cell(static_cast<int>(i % side), static_cast<int>((i / side) % side),
                       static_cast<int>(i / (side * side)));
    const Point3i min(cell.x * 8 + static_cast<int>(random() % 2), cell.y * 8, cell.z * 8 + 1);
    const Point3i size(1 + static_cast<int>(random() % 6), 1 + static_cast<int>(random() % 6),
                       1 + static_cast<int>(random() % 6));
    region.AddUnique(Cube3i(min, min + size, static_cast<int>(i % 5)));
  }
  return region;
}

Region3i Make(const benchmark::State& state) {
  return state.range(1) == kColumns ? MakeColumns(state.range(0)) : MakeCloud(state.range(0));
}

// A box that cuts into the middle of the region, and one far outside it.
Cube3i CutInside(const Region3i& region, int size) {
  const Cube3i bounds = region.GetBounds();
  const Point3i middle((bounds.min.x + bounds.max.x) / 2, 0, (bounds.min.z + bounds.max.z) / 2);
  return Cube3i(middle, middle + Point3i(size, size, size), 99);
}
Cube3i CutOutside(int size) {
  const Point3i far(-100000, -100000, -100000);
  return Cube3i(far, far + Point3i(size, size, size), 99);
}

// The overlap test written out, over the raw array.
int64_t PlainScan(const Region3i& region, const Cube3i& cut) {
  int64_t hits = 0;
  for (const Cube3i& c : region.GetContents()) {
    hits += c.min.x < cut.max.x && cut.min.x < c.max.x && c.min.y < cut.max.y &&
            cut.min.y < c.max.y && c.min.z < cut.max.z && cut.min.z < c.max.z;
  }
  return hits;
}

void Report(benchmark::State& state, int64_t boxesPerOp, uint64_t allocationsBefore) {
  state.SetItemsProcessed(state.iterations() * boxesPerOp);
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(allocations.load() - allocationsBefore) /
                         static_cast<double>(state.iterations()));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int shape : {kColumns, kCloud})
    for (int64_t n : {100, 1000, 10000}) b->Args({n, shape});
}

void CubeSizes(benchmark::internal::Benchmark* b) {
  for (int shape : {kColumns, kCloud})
    for (int64_t n : {100, 1000, 10000})
      for (int size : {1, 4}) b->Args({n, shape, size});
}

// Baseline of every scan: the overlap test over the array.
void BM_BaselineScan(benchmark::State& state) {
  const Region3i region = Make(state);
  const Cube3i cut = CutOutside(4);
  const uint64_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(PlainScan(region, cut));
  Report(state, state.range(0), before);
}
BENCHMARK(BM_BaselineScan)->Apply(Sizes);

// Add in empty space then take it away again: two full scans, one append,
// and the region is back as it was.
void BM_AddThenSubtractOutside(benchmark::State& state) {
  Region3i region = Make(state);
  const Cube3i cut = CutOutside(static_cast<int>(state.range(2)));
  region.Add(cut);
  region.Subtract(cut);
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    region.Add(cut);
    region.Subtract(cut);
  }
  benchmark::DoNotOptimize(region);
  Report(state, 2 * state.range(0), before);
}
BENCHMARK(BM_AddThenSubtractOutside)->Apply(CubeSizes);

// Baseline of the cases that start from a fresh copy: the copy into kept
// storage plus the scan.
void BM_BaselineCopyScan(benchmark::State& state) {
  const Region3i grid = Make(state);
  Region3i work = grid;
  const Cube3i cut = CutInside(grid, 4);
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    work = grid;
    benchmark::DoNotOptimize(PlainScan(work, cut));
  }
  Report(state, state.range(0), before);
}
BENCHMARK(BM_BaselineCopyScan)->Apply(Sizes);

void BM_AddInside(benchmark::State& state) {
  const Region3i grid = Make(state);
  Region3i work = grid;
  const Cube3i cut = CutInside(grid, static_cast<int>(state.range(2)));
  work.Add(cut);
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    work = grid;
    work.Add(cut);
  }
  benchmark::DoNotOptimize(work);
  Report(state, state.range(0), before);
}
BENCHMARK(BM_AddInside)->Apply(CubeSizes);

void BM_SubtractInside(benchmark::State& state) {
  const Region3i grid = Make(state);
  Region3i work = grid;
  const Cube3i cut = CutInside(grid, static_cast<int>(state.range(2)));
  work.Subtract(cut);
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    work = grid;
    work.Subtract(cut);
  }
  benchmark::DoNotOptimize(work);
  Report(state, state.range(0), before);
}
BENCHMARK(BM_SubtractInside)->Apply(CubeSizes);

void BM_ClipToBox(benchmark::State& state) {
  const Region3i grid = Make(state);
  Region3i work = grid;
  const Cube3i bounds = grid.GetBounds();
  const Cube3i box(bounds.min, bounds.min + (bounds.max - bounds.min) / 2);
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    work = grid;
    work.Intersect(box);
  }
  benchmark::DoNotOptimize(work);
  Report(state, state.range(0), before);
}
BENCHMARK(BM_ClipToBox)->Apply(Sizes);

// Intersection with a 64-box region: one clip test per pair.
Region3i Probe(const Region3i& grid) {
  Region3i probe;
  const Cube3i bounds = grid.GetBounds();
  const Point3i step = (bounds.max - bounds.min) / 4;
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y)
      for (int z = 0; z < 4; ++z) {
        const Point3i min = bounds.min + Point3i(x * step.x, y * step.y, z * step.z);
        probe.AddUnique(Cube3i(min, min + step / 2 + Point3i(1, 1, 1)));
      }
  return probe;
}

void BM_BaselinePairScan(benchmark::State& state) {
  const Region3i grid = Make(state);
  const Region3i probe = Probe(grid);
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    int64_t hits = 0;
    for (const Cube3i& p : probe.GetContents()) hits += PlainScan(grid, p);
    benchmark::DoNotOptimize(hits);
  }
  Report(state, state.range(0) * static_cast<int64_t>(probe.GetContents().size()), before);
}
BENCHMARK(BM_BaselinePairScan)->Apply(Sizes);

void BM_IntersectRegions(benchmark::State& state) {
  const Region3i grid = Make(state);
  const Region3i probe = Probe(grid);
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    Region3i work = probe;
    work.Intersect(grid);
    benchmark::DoNotOptimize(work);
  }
  Report(state, state.range(0) * static_cast<int64_t>(probe.GetContents().size()), before);
}
BENCHMARK(BM_IntersectRegions)->Apply(Sizes);

// At least 2/3 of the baseline's speed in boxes per second; adding and
// subtracting outside is two scans.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_AddThenSubtractOutside", "BM_BaselineScan", 3.0},
    {"BM_AddInside", "BM_BaselineCopyScan", 1.5},
    {"BM_SubtractInside", "BM_BaselineCopyScan", 1.5},
    {"BM_ClipToBox", "BM_BaselineCopyScan", 1.5},
    {"BM_IntersectRegions", "BM_BaselinePairScan", 1.5},
};

}  // namespace

std::vector<veldrin::bench::Pairing> EdgeListPairings();  // bench_regions_edges.cpp

int main(int argc, char** argv) {
  std::vector<veldrin::bench::Pairing> pairings = kPairings;
  for (auto& pairing : EdgeListPairings()) pairings.push_back(pairing);
  return veldrin::bench::RunBenchmarks(argc, argv, pairings);
}
