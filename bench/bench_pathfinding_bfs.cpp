// The breadth-first finder walking a 256 x 256 floor that holds 10^4
// entities, out to ranges 64 and 256, beside a plain flood of the same
// cells; and a filter-cache hit beside a bare hash look-up. "items" are
// cells walked, or considerations.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "csg/cube.h"
#include "csg/point.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "simulation/jobs/bfs_path_finder.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/filter_result_cache.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/tests/box_tracker.h"
#include "simulation/tests/test_services.h"
#include "support/run_benchmarks.h"

namespace {

using namespace veldrin;
using simulation::testing::BoxTracker;
using simulation::testing::TestServices;

constexpr int kFloor = 256;
constexpr int kEntities = 10000;

// A floor with entities standing on it, 10 % of them searchable.
struct EntityFloor {
  EntityFloor() {
    om::RegisterObjectTypes(store);
    store.AddTracer(std::make_shared<dm::TracerSync>("sync"), 0);
    store.AddTracer(std::make_shared<dm::TracerSync>("sim pathfinder"), 1);
    store.AddTracer(std::make_shared<dm::TracerSync>("sim objects"), 4);
    root = store.AllocObject<om::Entity>();
    root->AddComponent<om::Mob>();
    grid.SetRootEntity(root);
    grid.SetEntityDataEnabled(true);
    services.grid = &grid;
    services.root = root;
    services.store = &store;
    simulation::SetSimulationServices(&services);
    floor = std::make_shared<BoxTracker>(
        grid, phys::TERRAIN, store.AllocObject<om::Entity>(),
        csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(kFloor, 1, kFloor), 0));
    floor->MarkChanged();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> cell(0, kFloor - 1);
    for (int i = 0; i < kEntities; ++i) {
      const auto entity = store.AllocObject<om::Entity>();
      // Only uris without a definition are searchable.
      if (i % 10 != 0) entity->SetUri("bench:not_searchable");
      const auto mob = entity->AddComponent<om::Mob>();
      mob->SetParent(root);
      mob->MoveTo(csg::Point3(cell(random), 1, cell(random)));
      mob->SetMobCollisionType(om::Mob::TINY);
      grid.GetTrackers().TrackComponent(mob);
      entities.push_back(entity);
    }
    walker = entities[0];
    walker->GetComponent<om::Mob>()->MoveTo(csg::Point3(kFloor / 2, 1, kFloor / 2));
  }
  ~EntityFloor() { simulation::SetSimulationServices(nullptr); }

  dm::Store store{1, "game"};
  phys::NavGrid grid{0, 6};
  TestServices services;
  std::shared_ptr<om::Entity> root, walker;
  std::shared_ptr<BoxTracker> floor;
  std::vector<std::shared_ptr<om::Entity>> entities;
  simulation::FairTaskScheduler jobs;
};

EntityFloor& World() {
  static EntityFloor world;
  return world;
}

// The tiles of one search: a filter that passes nothing lets the walk run
// out to its range. Cells walked are the tiles' floor cells.
void BM_BfsWalk(benchmark::State& state) {
  EntityFloor& world = World();
  const auto finder =
      simulation::BfsPathFinder::Create(world.jobs, world.walker, "bench", int(state.range(0)));
  const auto cache = std::make_shared<simulation::FilterResultCache>(0);
  cache->SetFilterFn("none", [](const std::shared_ptr<om::Entity>&) { return false; });
  const auto search = finder->AddSearch("none", cache);
  finder->SetSource(csg::Point3(kFloor / 2, 1, kFloor / 2));
  int64_t tiles = 0;
  for (auto _ : state) {
    finder->Start();
    for (int now = 0; finder->GetStatus() == simulation::Tasklet::ACTIVE; ++now)
      finder->Work(now, false);
    simulation::BfsPathFinder::ReportCounters([&](const char* name, double value, const char*) {
      if (std::string(name) == "bfs:numTilesAdded") tiles += int64_t(value);
    });
  }
  state.SetItemsProcessed(tiles * 16 * 16);
}
BENCHMARK(BM_BfsWalk)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// Baseline: a four-way flood over the floor cells of the same tiles, with a
// visited array and a queue, looking at nothing on them.
void BM_BaselineFlood(benchmark::State& state) {
  // The shells the finder walks: radius r reaches r - 1 tiles out, out to
  // the range plus a tile.
  const int reach = int(state.range(0) + 16) / 16 - 1;
  const int lo = std::max(0, kFloor / 32 - reach) * 16;
  const int hi = std::min(kFloor / 16, kFloor / 32 + reach + 1) * 16;
  const int side = hi - lo;
  std::vector<uint8_t> visited(size_t(side) * size_t(side));
  std::deque<std::pair<int, int>> open;
  int64_t cells = 0;
  for (auto _ : state) {
    std::fill(visited.begin(), visited.end(), 0);
    open.emplace_back(kFloor / 2 - lo, kFloor / 2 - lo);
    visited[size_t(open.back().first) * side + open.back().second] = 1;
    while (!open.empty()) {
      const auto [x, z] = open.front();
      open.pop_front();
      ++cells;
      const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (const auto& step : steps) {
        const int nx = x + step[0], nz = z + step[1];
        if (nx < 0 || nz < 0 || nx >= side || nz >= side) continue;
        uint8_t& seen = visited[size_t(nx) * side + nz];
        if (seen) continue;
        seen = 1;
        open.emplace_back(nx, nz);
      }
    }
    benchmark::DoNotOptimize(cells);
  }
  state.SetItemsProcessed(cells);
}
BENCHMARK(BM_BaselineFlood)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// One consideration of an unchanged entity whose answer is cached.
void BM_FilterCacheHit(benchmark::State& state) {
  EntityFloor& world = World();
  const auto cache = std::make_shared<simulation::FilterResultCache>(
      simulation::FilterResultCache::INVALIDATE_ON_MOVE);
  cache->SetFilterFn("odd", [](const std::shared_ptr<om::Entity>& entity) {
    return entity->GetObjectId() % 2 == 1;
  });
  for (const auto& entity : world.entities) cache->ConsiderEntity(entity);
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache->ConsiderEntity(world.entities[next]));
    if (++next == world.entities.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterCacheHit);

// Baseline: the answer from a plain hash map by the entity's id.
void BM_BaselineHashLookup(benchmark::State& state) {
  EntityFloor& world = World();
  absl::flat_hash_map<int32_t, bool> answers;
  for (const auto& entity : world.entities)
    answers[entity->GetObjectId()] = entity->GetObjectId() % 2 == 1;
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(answers.find(world.entities[next]->GetObjectId())->second);
    if (++next == world.entities.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineHashLookup);

}  // namespace

// Joined into the program's ratio table by the main in bench_pathfinding.cpp.
std::vector<veldrin::bench::Pairing> BreadthFirstPairings() {
  return {
      // Per cell the finder should take a third of the flood's time.
      {"BM_BfsWalk", "BM_BaselineFlood", 1.0 / 3.0},
      {"BM_FilterCacheHit", "BM_BaselineHashLookup", 2.0},
  };
}
