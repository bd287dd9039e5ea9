// Region optimisation, meshing of voxel tiles and rotations, each beside a
// baseline that the measured case cannot beat.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "csg/color.h"
#include "csg/matrix4.h"
#include "csg/mesh.h"
#include "csg/quaternion.h"
#include "csg/region.h"
#include "csg/region_tools.h"
#include "csg/transform.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::csg::Cube;
using veldrin::csg::Point;
using Region3i = veldrin::csg::Region<int, 3>;
using Box = Cube<int, 3>;
using I3 = Point<int, 3>;

// Unit cells of a slab n cells wide and deep, one cell high per 100 x 100
// layer, in a scattered order so that adding them merges little.
Region3i ScatteredCells(int count) {
  // The stride 7919 is prime, so as long as count is not a multiple of it, i * 7919 % count visits
  // every j from 0 to count - 1 exactly once. That keeps the cells handed to AddUnique from
  // overlapping. With count 1000, i = 1 gives j = 919, which lands at x 19, y 0, z 9.
  Region3i region;
  const int side = 100;
  for (int i = 0; i < count; ++i) {
    // The product is taken in 64 bits because it passes the range of a 32-bit int once i goes
    // above about 271,000.
    const int j = static_cast<int>((static_cast<int64_t>(i) * 7919) % count);
    // Every third j gets the value 2 and the others 1, so along x the cells of a row run 2, 1, 1,
    // 2 and at most two neighbours are equal.
    region.AddUnique(
        Region3i(Box(I3(j % side, j / (side * side), (j / side) % side), 1 + (j % 3 == 0))));
  }
  return region;
}

void Report(benchmark::State& state, const Region3i& before, const Region3i& after) {
  // Counters are set once after the timed loop, so counting costs no measured time. They hold
  // doubles, hence the casts.
  state.counters["boxes_before"] = static_cast<double>(before.GetContents().size());
  state.counters["boxes_after"] = static_cast<double>(after.GetContents().size());
}

static void BM_OptimizeByMerge(benchmark::State& state) {
  const Region3i cells = ScatteredCells(static_cast<int>(state.range(0)));
  // Declared outside the loop so that the last pass's result is still there for Report.
  Region3i region;
  for (auto _ : state) {
    // Each pass has to start from the unmerged cells; without this copy the second pass would
    // optimise a region that is already optimised. The copy is timed too, which is why the paired
    // baseline is a copy alone.
    region = cells;
    region.ForceOptimizeByMerge("benchmark");
    benchmark::DoNotOptimize(region);
  }
  Report(state, cells, region);
}
BENCHMARK(BM_OptimizeByMerge)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_ForceOptimizeByDefragmentation(benchmark::State& state) {
  const Region3i cells = ScatteredCells(static_cast<int>(state.range(0)));
  Region3i region;
  for (auto _ : state) {
    region = cells;
    region.ForceOptimizeByDefragmentation("benchmark");
    benchmark::DoNotOptimize(region);
  }
  Report(state, cells, region);
}
BENCHMARK(BM_ForceOptimizeByDefragmentation)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline: the copy every optimisation above starts with.
static void BM_BaselineCopyRegion(benchmark::State& state) {
  const Region3i cells = ScatteredCells(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Region3i region = cells;
    benchmark::DoNotOptimize(region);
  }
}
BENCHMARK(BM_BaselineCopyRegion)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A 16 x 16 x 16 tile: ground rising in steps, two materials by depth.
Region3i TerrainTile() {
  Region3i tile;
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) {
      // x / 4 and z / 5 both run from 0 to 3, so the sum reaches 6 and wraps to 0 there. Heights
      // lie between 4 and 9: x 15, z 14 gives 4 + 5 = 9, while the corner x 15, z 15 falls back to
      // 4.
      const int height = 4 + (x / 4 + z / 5) % 6;
      // Each column is two stacked boxes that meet at height - 1 without overlapping: the body
      // below and a single voxel of the other material on top.
      tile.AddUnique(Box(I3(x, 0, z), I3(x + 1, height - 1, z + 1), 0x00408000));
      tile.AddUnique(Box(I3(x, height - 1, z), I3(x + 1, height, z + 1), 0x0020C020));
    }
  // The 512 column boxes are merged here, while the tile is being built, so the meshing case does
  // not time it.
  tile.ForceOptimizeByMerge("benchmark");
  return tile;
}

// Every other cell filled: no two cells share a face, nothing merges.
Region3i CheckerboardTile() {
  Region3i tile;
  // Half of the 4,096 cells are filled. The 2,048 cells have 12,288 faces and none is covered by a
  // neighbour, which makes this the densest surface a tile of this size can have.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z)
        if ((x + y + z) % 2 == 0) tile.AddUnique(Region3i(Box(I3(x, y, z), 0x00FFFFFF)));
  return tile;
}

void MeshTile(benchmark::State& state, const Region3i& tile) {
  veldrin::csg::Mesh mesh;
  for (auto _ : state) {
    // Without clearing, each pass would append to the last one's geometry, and the triangle
    // counter would grow with the number of iterations.
    mesh.Clear();
    veldrin::csg::RegionToMesh(tile, mesh, Point<double, 3>(0, 0, 0), true, 0);
    benchmark::DoNotOptimize(mesh.GetGeometry());
  }
  state.counters["triangles"] = static_cast<double>(mesh.GetIndices().size() / 3);
  state.counters["boxes"] = static_cast<double>(tile.GetContents().size());
}

// The tile is an argument, so it is built before MeshTile enters its timed loop.
static void BM_MeshTerrainTile(benchmark::State& state) { MeshTile(state, TerrainTile()); }
BENCHMARK(BM_MeshTerrainTile)->Unit(benchmark::kMicrosecond);

static void BM_MeshCheckerboardTile(benchmark::State& state) {
  MeshTile(state, CheckerboardTile());
}
BENCHMARK(BM_MeshCheckerboardTile)->Unit(benchmark::kMicrosecond);

// One rectangle of a merged plane, as RegionToMesh hands it to the mesh.
struct PlaneRect {
  // The rectangle's x and y are axes of the plane, not of the world; the plane info beside it says
  // which world axes they stand for.
  veldrin::csg::Cube<int, 2> rect;
  veldrin::csg::PlaneInfo<int, 3> plane;
};

std::vector<PlaneRect> MergedPlaneRects(const Region3i& tile) {
  std::vector<PlaneRect> rects;
  veldrin::csg::RegionTools<int, 3>().ForEachPlane(
      tile,
      [&](const veldrin::csg::Region<int, 2>& plane, const veldrin::csg::PlaneInfo<int, 3>& info) {
        // The callback receives a const region, so merging works on a copy of it.
        veldrin::csg::Region<int, 2> merged = plane;
        merged.ForceOptimizeByMerge("benchmark");
        for (const auto& rect : merged.GetContents()) rects.push_back({rect, info});
      });
  return rects;
}

// Baseline: the checkerboard's quads, sliced and merged beforehand, written
// as four vertices and six indices each into plain arrays, with no shared
// corners. Meshing cannot write less.
static void BM_BaselineCheckerboardQuads(benchmark::State& state) {
  using veldrin::csg::CsgVoxelVertex;
  const std::vector<PlaneRect> rects = MergedPlaneRects(CheckerboardTile());
  std::vector<CsgVoxelVertex> vertices;
  std::vector<uint32_t> indices;
  for (auto _ : state) {
    vertices.clear();
    indices.clear();
    for (const PlaneRect& r : rects) {
      Point<double, 3> normal;
      normal[r.plane.normal_coord] = r.plane.normal_dir;
      const veldrin::csg::Color4 c(static_cast<uint32_t>(r.rect.tag));
      const Point<double, 4> color(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
      // The mesh's corner order: min, (max, min), max, (min, max), the
      // diagonal swapped for faces that look the other way.
      int us[4] = {r.rect.min.x, r.rect.max.x, r.rect.max.x, r.rect.min.x};
      int vs[4] = {r.rect.min.y, r.rect.min.y, r.rect.max.y, r.rect.max.y};
      // Swapping corners 0 and 2 turns the order 0, 1, 2, 3 into 2, 1, 0, 3 and so reverses the
      // winding. It happens for a negative direction on axis 2 and for a non-negative one on axes
      // 0 and 1.
      if ((r.plane.normal_coord == 2) == (r.plane.normal_dir < 0)) {
        std::swap(us[0], us[2]);
        std::swap(vs[0], vs[2]);
      }
      // Read before the four corners are appended, so it is the index of this quad's first vertex.
      const uint32_t first = static_cast<uint32_t>(vertices.size());
      for (int k = 0; k < 4; ++k) {
        Point<double, 3> p;
        // The plane's fixed coordinate goes on the normal's axis and the two rectangle coordinates
        // on the remaining axes, which turns the flat corner back into a point in space.
        p[r.plane.normal_coord] = r.plane.reduced_coord;
        p[r.plane.x] = us[k];
        p[r.plane.y] = vs[k];
        vertices.emplace_back(p, 0.0f, normal, color);
      }
      // Two triangles share the diagonal from corner 0 to corner 2. The second quad starts at
      // vertex 4 and writes 4, 5, 6, 4, 6, 7.
      for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(first + k);
    }
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
    // Makes the compiler treat the writes into both arrays as observed, so it cannot drop them.
    benchmark::ClobberMemory();
  }
  state.counters["triangles"] = static_cast<double>(indices.size() / 3);
}
BENCHMARK(BM_BaselineCheckerboardQuads)->Unit(benchmark::kMicrosecond);

// Baseline: slicing the terrain tile into planes without meshing them.
static void BM_BaselineTerrainPlanes(benchmark::State& state) {
  const Region3i tile = TerrainTile();
  for (auto _ : state) {
    size_t boxes = 0;
    veldrin::csg::RegionTools<int, 3>().ForEachPlane(
        tile, [&](const veldrin::csg::Region<int, 2>& plane,
                  const veldrin::csg::PlaneInfo<int, 3>&) { boxes += plane.GetContents().size(); });
    benchmark::DoNotOptimize(boxes);
  }
}
BENCHMARK(BM_BaselineTerrainPlanes)->Unit(benchmark::kMicrosecond);

static void BM_QuaternionRotate(benchmark::State& state) {
  const veldrin::csg::Quaternion q(Point<double, 3>(1, 2, 3), 0.7);
  Point<double, 3> v(1, 0.5, -2);
  for (auto _ : state) {
    // The result is the next pass's input, so the rotations form a chain that can be neither
    // hoisted out of the loop nor overlapped. The matrix baseline chains in the same way.
    v = q.rotate(v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_QuaternionRotate);

// Baseline: the same rotation as a matrix product.
static void BM_BaselineMatrixRotate(benchmark::State& state) {
  // The quaternion is converted once, ahead of the loop, leaving only the vector product to be
  // timed.
  const veldrin::csg::Matrix4 m(veldrin::csg::Quaternion(Point<double, 3>(1, 2, 3), 0.7));
  Point<double, 3> v(1, 0.5, -2);
  for (auto _ : state) {
    v = m.TransformVector(v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_BaselineMatrixRotate);

static void BM_TransformCompose(benchmark::State& state) {
  veldrin::csg::Transform a, b;
  a.position = Point<double, 3>(1, 2, 3);
  b.orientation = veldrin::csg::Quaternion(Point<double, 3>(0, 1, 0), 1.2);
  b.scale = Point<double, 3>(2, 2, 2);
  veldrin::csg::Matrix4 ma, mb;
  for (auto _ : state) {
    // Both matrices are asked for again in each pass, so the cost of GetMatrix is measured
    // together with the product.
    const veldrin::csg::Matrix4 composed = a.GetMatrix(ma) * b.GetMatrix(mb);
    benchmark::DoNotOptimize(composed);
  }
}
BENCHMARK(BM_TransformCompose);

// Baseline: the matrix product alone.
static void BM_BaselineMatrixProduct(benchmark::State& state) {
  const veldrin::csg::Matrix4 a = veldrin::csg::Matrix4::MakeRotationY(1.2f);
  const veldrin::csg::Matrix4 b = veldrin::csg::Matrix4::MakeTranslation(Point<double, 3>(1, 2, 3));
  for (auto _ : state) {
    const veldrin::csg::Matrix4 composed = a * b;
    benchmark::DoNotOptimize(composed);
  }
}
BENCHMARK(BM_BaselineMatrixProduct);

// The names are plain strings that have to match the functions registered with BENCHMARK; renaming
// a function without its entry here still compiles. Cases with arguments use the same arguments as
// their baseline, so each size has its counterpart.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_OptimizeByMerge", "BM_BaselineCopyRegion"},
    {"BM_ForceOptimizeByDefragmentation", "BM_BaselineCopyRegion"},
    {"BM_MeshTerrainTile", "BM_BaselineTerrainPlanes"},
    {"BM_MeshCheckerboardTile", "BM_BaselineCheckerboardQuads", 3.0},
    {"BM_QuaternionRotate", "BM_BaselineMatrixRotate"},
    {"BM_TransformCompose", "BM_BaselineMatrixProduct"},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
