// A model brush painted through stencils: a sparse one, 64 small boxes
// spread over 65,536 x 65,536 cells, and a dense one, one box of 16,384
// tiles, each beside the translations and cuts of the same tiles done by
// hand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "lib/voxel/qubicle_brush.h"
#include "lib/voxel/qubicle_file.h"
#include "support/run_benchmarks.h"

namespace veldrin {
namespace {

constexpr int kModelSize = 4;

// 4 x 4 x 4 in two colours, by layer.
voxel::QubicleMatrix Model() {
  voxel::QubicleMatrix matrix(csg::Point3i(kModelSize, kModelSize, kModelSize),
                              csg::Point3i(0, 0, 0), "model");
  for (int x = 0; x < kModelSize; ++x)
    for (int y = 0; y < kModelSize; ++y)
      for (int z = 0; z < kModelSize; ++z)
        matrix.Set(x, y, z, 0xff000000u | (y % 2 ? 0x0000ffu : 0xff0000u));
  return matrix;
}

csg::Region3i SparseStencil() {
  std::mt19937 pick(3);
  csg::Region3i stencil;
  for (int i = 0; i < 64; ++i) {
    const csg::Point3i at(static_cast<int>(pick() % 1024) * 64, 0,
                          static_cast<int>(pick() % 1024) * 64);
    stencil.Add(csg::Cube3i(at, at + csg::Point3i(3, 3, 3), 0));
  }
  return stencil;
}

csg::Region3i DenseStencil() {
  return csg::Region3i(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(512, 16, 512), 0));
}

void Paint(benchmark::State& state, const csg::Region3i& stencil) {
  const voxel::QubicleMatrix model = Model();
  const voxel::QubicleBrush brush(&model);
  for (auto _ : state) benchmark::DoNotOptimize(brush.PaintThroughStencil(stencil));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stencil.GetContents().size()));
}

// Baseline: the model painted once, then per box of the stencil each tile
// it meets translated and cut to that box. Painting cannot beat it; the
// ratio is what finding and ordering the tiles costs.
void TileByHand(benchmark::State& state, const csg::Region3i& stencil) {
  const voxel::QubicleMatrix model = Model();
  const voxel::QubicleBrush brush(&model);
  for (auto _ : state) {
    const csg::Region3i painted = brush.PaintOnce();
    csg::Region3i result;
    for (const csg::Cube3i& box : stencil.GetContents()) {
      const csg::Region3i cut(box);
      for (int y = box.min.y / kModelSize; y * kModelSize < box.max.y; ++y)
        for (int x = box.min.x / kModelSize; x * kModelSize < box.max.x; ++x)
          for (int z = box.min.z / kModelSize; z * kModelSize < box.max.z; ++z) {
            csg::Region3i piece = painted.Translated(csg::Point3i(x, y, z) * kModelSize);
            piece.Intersect(cut);
            result.AddUnique(piece);
          }
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stencil.GetContents().size()));
}

void BM_PaintSparseStencil(benchmark::State& state) { Paint(state, SparseStencil()); }
BENCHMARK(BM_PaintSparseStencil)->Unit(benchmark::kMicrosecond);
void BM_BaselineSparseTiles(benchmark::State& state) { TileByHand(state, SparseStencil()); }
BENCHMARK(BM_BaselineSparseTiles)->Unit(benchmark::kMicrosecond);

void BM_PaintDenseStencil(benchmark::State& state) { Paint(state, DenseStencil()); }
BENCHMARK(BM_PaintDenseStencil)->Unit(benchmark::kMillisecond);
void BM_BaselineDenseTiles(benchmark::State& state) { TileByHand(state, DenseStencil()); }
BENCHMARK(BM_BaselineDenseTiles)->Unit(benchmark::kMillisecond);

const std::vector<bench::Pairing> kPairings = {
    {"BM_PaintSparseStencil", "BM_BaselineSparseTiles", 3.0},
    {"BM_PaintDenseStencil", "BM_BaselineDenseTiles", 2.0},
};

}  // namespace
}  // namespace veldrin

int main(int argc, char** argv) {
  return veldrin::bench::RunBenchmarks(argc, argv, veldrin::kPairings);
}
