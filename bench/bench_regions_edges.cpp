// Edge lists of floors of 1,024 to 16,384 boxes, 2-D and 3-D: a tiled
// floor whose unit sides all merge into one rectangle, and a checkerboard
// whose boxes touch at corners only, so that every side stays and shares
// its ends. Each beside its baseline, the walk over the same outline edges
// that the list is built from. The goal is a ratio that does not grow with
// the size: within 2x of the walk for the tiled floor, 12x for the
// checkerboard, at every size (a list that grows with the square of its
// edges was past 150x at 1,024 boxes and 3,800x at 16,384).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "csg/region_tools.h"
#include "csg/tests/edge_shapes.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::csg::EdgeInfo;
using veldrin::csg::Region;
using veldrin::csg::RegionTools;
namespace shapes = veldrin::csg::testing;

enum Shape { kTiled = 0, kCheckerboard = 1 };

// A floor of `boxes` cells, square or twice as deep as wide.
template <int D>
Region<int, D> MakeFloor(const benchmark::State& state) {
  const int64_t boxes = state.range(1);
  const int64_t cells = state.range(0) == kTiled ? boxes : 2 * boxes;
  int rows = 1;
  while (static_cast<int64_t>(rows) * rows * 2 <= cells) rows *= 2;
  const int cols = static_cast<int>(cells / rows);
  return state.range(0) == kTiled ? shapes::TiledFloor<D>(cols, rows)
                                  : shapes::Checkerboard<D>(cols, rows);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int shape : {kTiled, kCheckerboard})
    for (int64_t n : {1024, 2048, 4096, 8192, 16384}) b->Args({shape, n});
  b->Unit(benchmark::kMillisecond);
}

template <int D>
void BM_BaselineEdgeWalk(benchmark::State& state) {
  const Region<int, D> floor = MakeFloor<D>(state);
  const RegionTools<int, D> tools;
  for (auto _ : state) {
    int64_t edges = 0;
    tools.ForEachEdge(floor, [&](const EdgeInfo<int, D>&) { ++edges; });
    benchmark::DoNotOptimize(edges);
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK_TEMPLATE(BM_BaselineEdgeWalk, 2)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_BaselineEdgeWalk, 3)->Apply(Sizes);

template <int D>
void BM_EdgeList(benchmark::State& state) {
  const Region<int, D> floor = MakeFloor<D>(state);
  const RegionTools<int, D> tools;
  for (auto _ : state) benchmark::DoNotOptimize(tools.GetEdgeList(floor));
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK_TEMPLATE(BM_EdgeList, 2)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_EdgeList, 3)->Apply(Sizes);

}  // namespace

std::vector<veldrin::bench::Pairing> EdgeListPairings() {
  return {{"BM_EdgeList<2>/0", "BM_BaselineEdgeWalk<2>", 2.0},
          {"BM_EdgeList<2>/1", "BM_BaselineEdgeWalk<2>", 12.0},
          {"BM_EdgeList<3>/0", "BM_BaselineEdgeWalk<3>", 2.0},
          {"BM_EdgeList<3>/1", "BM_BaselineEdgeWalk<3>", 12.0}};
}
