// The terrain's edits and the ring tesselator, each beside the plain csg
// work it is built on. Their pairings are listed with bench_components' main.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "csg/region.h"
#include "csg/region_tools.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "om/components/register_object_types.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "om/terrain_ring_tesselator.h"
#include "om/tiled_region.h"

namespace {

using namespace veldrin;
using csg::Point3i;

// `count` disjoint 2 x 1 x 2 boxes on a 100 x 100 grid, at scattered
// heights, so that they spread over many terrain tiles.
csg::Region3 ScatteredBoxes(int count) {
  csg::Region3 region;
  for (int i = 0; i < count; ++i) {
    const double x = (i % 100) * 4.0;
    const double z = (i / 100 % 100) * 4.0;
    const double y = (i * 7) % 16;
    region.AddUnique(csg::Cube3(csg::Point3(x, y, z), csg::Point3(x + 2, y + 1, z + 2), 1));
  }
  return region;
}

// Baseline: the same boxes added to one plain region.
static void BM_BaselineRegionAdd(benchmark::State& state) {
  const csg::Region3i boxes = csg::ToInt(ScatteredBoxes(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    csg::Region3i region;
    region.Add(boxes);
    benchmark::DoNotOptimize(region);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineRegionAdd)->Arg(10000)->Unit(benchmark::kMillisecond);

// Each iteration adds to a terrain that has no tiles yet; making it is not
// timed.
static void BM_TerrainAddTile(benchmark::State& state) {
  const csg::Region3 boxes = ScatteredBoxes(static_cast<int>(state.range(0)));
  dm::Store store(1, "game");
  om::RegisterObjectTypes(store);
  for (auto _ : state) {
    state.PauseTiming();
    auto entity = store.AllocObject<om::Entity>();
    auto terrain = entity->AddComponent<om::Terrain>();
    state.ResumeTiming();
    terrain->AddTile(boxes);
    state.PauseTiming();
    terrain.reset();
    entity.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TerrainAddTile)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_TiledAddRegion(benchmark::State& state) {
  const csg::Region3 boxes = ScatteredBoxes(static_cast<int>(state.range(0)));
  dm::Store store(1, "game");
  om::RegisterObjectTypes(store);
  for (auto _ : state) {
    state.PauseTiming();
    auto tiles = std::make_unique<om::BoxedTileMap>();
    tiles->SetObjectMetadata(store.GetNextObjectId(), store);
    store.RegisterObject(*tiles);
    om::Region3BoxedTiled tiled(om::Terrain::kTileSize, tiles.get());
    state.ResumeTiming();
    tiled.AddRegion(boxes);
    state.PauseTiming();
    tiles.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TiledAddRegion)->Arg(10000)->Unit(benchmark::kMillisecond);

constexpr int kLayers = 64;

// Columns one voxel wide along z, of uneven lengths, side by side: one
// jagged outline per layer, `count` cubes in all over kLayers layers.
csg::Region3i LayeredTerrain(int count) {
  csg::Region3i terrain;
  const int columns = (count + kLayers - 1) / kLayers;
  for (int y = 0; y < kLayers; ++y) {
    for (int x = 0; x < columns; ++x) {
      const int length = 10 + (x * 37 + y * 11) % 31;
      terrain.AddUnique(csg::Cube3i(Point3i(x, y, 0), Point3i(x + 1, y + 1, length), 1));
    }
  }
  return terrain;
}

json::Node Parsed(const char* text) {
  json::Node node;
  std::string error;
  json::Node::Parse(text, node, error);
  return node;
}

static void BM_Tesselate(benchmark::State& state) {
  const csg::Region3i terrain = LayeredTerrain(static_cast<int>(state.range(0)));
  om::TerrainRingTesselator tesselator;
  tesselator.Configure(
      Parsed(R"({"grass": {"tag": 1}, "dirt": {"tag": 2}, "stone": {"tag": 3}})"),
      Parsed(R"({"grass": [{"width": 1, "name": "dirt"}, {"width": 1, "name": "stone"},
                           {"width": 2, "name": "dirt"}]})"));
  for (auto _ : state) {
    const csg::Region3i painted = tesselator.Tesselate(terrain, nullptr);
    benchmark::DoNotOptimize(painted);
  }
  state.counters["cubes"] = static_cast<double>(terrain.GetContents().size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Tesselate)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline: the outline of every layer, the first step of its rings.
static void BM_BaselineEdgeMaps(benchmark::State& state) {
  std::map<int, csg::Region2i> layers;
  const csg::Region3i terrain = LayeredTerrain(static_cast<int>(state.range(0)));
  for (const csg::Cube3i& cube : terrain.GetContents()) {
    layers[cube.min.y].AddUnique(
        csg::Cube2i(csg::Point2i(cube.min.x, cube.min.z), csg::Point2i(cube.max.x, cube.max.z), 0));
  }
  const csg::RegionTools<int, 2> tools;
  for (auto _ : state) {
    for (const auto& entry : layers) {
      csg::EdgeMap<int, 2> edges = tools.GetEdgeList(entry.second);
      benchmark::DoNotOptimize(edges);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineEdgeMaps)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
