// A* path finding over a 256 x 32 x 256 world (16 x 2 x 16 tiles) whose
// floor has a quarter of its cells walled, beside a plain voxel A* on the
// same cells and queries; restarts beside fresh searches of the same
// size; path extraction of chains of 10 to 1,000 nodes beside ten-node
// extractions repeated to the same length.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <queue>
#include <random>
#include <vector>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/subspace.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/path_extraction.h"
#include "simulation/jobs/path_node.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/tests/box_tracker.h"
#include "simulation/tests/test_services.h"
#include "support/run_benchmarks.h"

namespace {

namespace phys = veldrin::phys;
namespace sim = veldrin::simulation;
using sim::testing::PreferenceTracker;
using veldrin::csg::Cube3;
using veldrin::csg::Cube3i;
using veldrin::csg::Point3;
using veldrin::csg::Point3i;
using veldrin::csg::Region3;
using veldrin::csg::Region3i;

// Cells are indexed x * kSize + z throughout, and the world is built in tiles of 16, so the size
// has to stay a multiple of 16 and large enough to hold the raised slab around 128, 128.
constexpr int kSize = 256;
constexpr int kQueries = 8;
constexpr double kWalled = 0.25;

struct Query {
  Point3i from;
  Point3i to;
};

struct World {
  explicit World(bool preferences) {
    veldrin::om::RegisterObjectTypes(store);
    // The server's path-finder tracers, which the finders' traces need.
    store.AddTracer(std::make_shared<veldrin::dm::TracerBuffered>("sim pathfinder", store), 1);
    store.AddTracer(std::make_shared<veldrin::dm::TracerSync>("sim objects"), 4);
    root = store.AllocObject<veldrin::om::Entity>();
    root->AddComponent<veldrin::om::Mob>();
    grid.SetRootEntity(root);
    services.grid = &grid;
    // The pointer to this member goes into the global services, so a World has to stay at one
    // address while they are in use. GetWorld allocates it on the heap and keeps it.
    sim::SetSimulationServices(&services);

    Add(phys::TERRAIN, Cube3i(Point3i(0, 0, 0), Point3i(kSize, 1, kSize)));
    // Out of reach: the restart cases search towards it without end.
    Add(phys::TERRAIN, Cube3i(Point3i(126, 9, 126), Point3i(131, 10, 131)));
    // The fixed seed gives both worlds the same walls: the preference stripes draw no random
    // numbers, so queries found in one world fit the other.
    std::mt19937 random(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    walls.assign(kSize * kSize, false);
    for (int tx = 0; tx < kSize / 16; ++tx) {
      for (int tz = 0; tz < kSize / 16; ++tz) {
        Region3i shape;
        for (int x = tx * 16; x < tx * 16 + 16; ++x) {
          for (int z = tz * 16; z < tz * 16 + 16; ++z) {
            // One number is drawn for each cell, walled or not. Each walled cell becomes a column
            // from y 1 up to 4, standing on the floor whose top is at y 1.
            if (unit(random) >= kWalled) continue;
            walls[x * kSize + z] = true;
            shape.AddUnique(Cube3i(Point3i(x, 1, z), Point3i(x + 1, 4, z + 1)));
          }
        }
        // One tracker holds all the walls of a tile. It starts as their bounding box and is then
        // given the exact shape.
        auto& tracker = Add(phys::TERRAIN, shape.GetBounds());
        tracker.SetShape(shape);
      }
    }
    if (preferences) {
      // Stripes of preferred and avoided ground, 16 cells wide.
      for (int s = 0; s < kSize / 16; ++s) {
        // Even stripes get -0.5 and odd ones 0.5: x 0 to 15 has -0.5, x 16 to 31 has 0.5, and so
        // on. Each lies over the standing layer, y 1 to 2, for the full depth in z.
        trackers.push_back(std::make_shared<PreferenceTracker>(
            grid, NewEntity(), Cube3i(Point3i(s * 16, 1, 0), Point3i(s * 16 + 16, 2, kSize)),
            s % 2 ? 0.5f : -0.5f));
        trackers.back()->MarkChanged();
      }
    }
    for (int x = 0; x < kSize; ++x)
      for (int z = 0; z < kSize; ++z) {
        // The grid itself is asked, after the terrain is in place, so the plain search works from
        // the grid's own idea of a standable cell. With x outside and z inside, the push order
        // yields the index x * kSize + z that IsOpen uses.
        standable.push_back(grid.GetQueries().IsStandable(Point3i(x, 1, z)));
      }
    mover = NewEntity();
    mover->AddComponent<veldrin::om::Mob>()->SetParent(root);
    finder = sim::AStarPathFinder::Create(jobs, "bench", mover);
  }

  std::shared_ptr<veldrin::om::Entity> NewEntity() {
    entities.push_back(store.AllocObject<veldrin::om::Entity>());
    return entities.back();
  }
  // The reference stays valid as more trackers are added, because growing the vector moves the
  // shared pointers and not the trackers they own.
  sim::testing::BoxTracker& Add(phys::TrackerType type, const Cube3i& box) {
    trackers.push_back(std::make_shared<sim::testing::BoxTracker>(grid, type, NewEntity(), box));
    trackers.back()->MarkChanged();
    return *trackers.back();
  }
  bool IsOpen(int x, int z) const {
    // The bounds are tested before the look-up, so callers may pass neighbours beyond the edge,
    // such as x = -1, and get false.
    return x >= 0 && z >= 0 && x < kSize && z < kSize && standable[x * kSize + z];
  }

  veldrin::dm::Store store{1, "game"};
  phys::NavGrid grid{0, 6};
  sim::testing::TestServices services;
  sim::FairTaskScheduler jobs;
  std::shared_ptr<veldrin::om::Entity> root;
  std::shared_ptr<veldrin::om::Entity> mover;
  std::vector<std::shared_ptr<veldrin::om::Entity>> entities;
  std::vector<std::shared_ptr<sim::testing::BoxTracker>> trackers;
  std::vector<bool> walls;
  std::vector<bool> standable;
  // Shared by the path and restart cases, which therefore reset it before setting a source and
  // stop it when they are done.
  sim::AStarPathFinder::Ptr finder;
};

// Builds each of the two worlds on first use and keeps it for the rest of the run. The services
// are set again on every call, since they are global and the last world asked for is the one in
// effect.
World& GetWorld(bool preferences) {
  static World* worlds[2] = {nullptr, nullptr};
  World*& world = worlds[preferences ? 1 : 0];
  if (!world) world = new World(preferences);
  sim::SetSimulationServices(&world->services);
  return *world;
}

// The plain voxel A*: four neighbours, Manhattan estimate, a binary heap
// and stamp arrays instead of clearing per search.
class VoxelAStar {
 public:
  // Stamps start at 0 and the first search uses 1, so no cell counts as seen or closed beforehand.
  // A value in g_ means something only where seen_ holds the current stamp.
  VoxelAStar() : g_(kSize * kSize, 0), seen_(kSize * kSize, 0), closed_(kSize * kSize, 0) {}

  // Path length in steps, or -1; `expansions` counts the cells closed.
  int Search(const World& world, const Point3i& from, const Point3i& to, int64_t& expansions) {
    ++stamp_;
    using Entry = std::pair<int, int>;  // f, cell
    // std::greater puts the smallest f on top. Equal f values are ordered by the lower cell index,
    // which makes the expansion order repeatable.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    const int start = from.x * kSize + from.z;
    const int goal = to.x * kSize + to.z;
    g_[start] = 0;
    seen_[start] = stamp_;
    open.push({Manhattan(start, goal), start});
    const int dx[] = {1, -1, 0, 0};
    const int dz[] = {0, 0, 1, -1};
    while (!open.empty()) {
      const int cell = open.top().second;
      open.pop();
      // A cell is pushed again when a shorter way to it turns up, and the older entry stays in the
      // heap. It is dropped here, so the expansion count takes in each cell once per search.
      if (closed_[cell] == stamp_) continue;
      closed_[cell] = stamp_;
      ++expansions;
      // The search ends when the goal is popped, not when it is first pushed. Steps cost 1 and the
      // Manhattan estimate never exceeds the steps left, so g is then the shortest length.
      if (cell == goal) return g_[cell];
      const int x = cell / kSize, z = cell % kSize;
      for (int k = 0; k < 4; ++k) {
        if (!world.IsOpen(x + dx[k], z + dz[k])) continue;
        const int next = (x + dx[k]) * kSize + z + dz[k];
        const int g = g_[cell] + 1;
        if (seen_[next] == stamp_ && g >= g_[next]) continue;
        seen_[next] = stamp_;
        g_[next] = g;
        open.push({g + Manhattan(next, goal), next});
      }
    }
    return -1;
  }

 private:
  static int Manhattan(int a, int b) {
    // Unpacks both indices first: 517 is cell (2, 5) and 1025 is cell (4, 1), which gives 2 + 4 =
    // 6.
    return std::abs(a / kSize - b / kSize) + std::abs(a % kSize - b % kSize);
  }

  std::vector<int> g_;
  std::vector<uint32_t> seen_;
  std::vector<uint32_t> closed_;
  uint32_t stamp_ = 0;
};

// Reachable pairs `length` apart along x, the same for every run.
const std::vector<Query>& GetQueries(int length) {
  static std::vector<Query> cache[3];
  // Every length other than 20 and 50 shares the last slot, so a further length needs a slot of
  // its own or it would be handed the queries cached for 200.
  const int slot = length == 20 ? 0 : length == 50 ? 1 : 2;
  if (!cache[slot].empty()) return cache[slot];
  const World& world = GetWorld(false);
  VoxelAStar search;
  std::mt19937 random(length);
  // The upper bound keeps the far end inside the world: for length 200 the start is at most 55, so
  // the end is at most 255. The same bound applies to z.
  std::uniform_int_distribution<int> coord(0, kSize - 1 - length);
  while (static_cast<int>(cache[slot].size()) < kQueries) {
    const Point3i from(coord(random), 1, coord(random));
    const Point3i to(from.x + length, 1, from.z);
    if (!world.IsOpen(from.x, from.z) || !world.IsOpen(to.x, to.z)) continue;
    int64_t unused = 0;
    const int steps = search.Search(world, from, to, unused);
    // Drops pairs with no way between them and those whose detour is over twice the straight
    // distance; for length 20, results of 20 to 40 steps are kept.
    if (steps < 0 || steps > 2 * length) continue;
    cache[slot].push_back({from, to});
  }
  return cache[slot];
}

Region3 CellRegion(const Point3i& p) {
  return Region3(Cube3(Point3(p.x, p.y, p.z), Point3(p.x + 1, p.y + 1, p.z + 1)));
}

void BM_AStarPath(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  World& world = GetWorld(state.range(1) != 0);
  const std::vector<Query>& queries = GetQueries(length);
  sim::AStarPathFinder& finder = *world.finder;
  int64_t expansions = 0;
  size_t next = 0;
  int solved = 0;
  for (auto _ : state) {
    const Query& q = queries[next++ % queries.size()];
    finder.Reset();
    finder.SetSource(Point3(q.from.x, q.from.y, q.from.z));
    finder.AddDestination(CellRegion(q.to));
    finder.Start();
    // FLT_MAX sets no practical limit on the distance travelled. The closed count is read before
    // Stop, while the finder still holds this search.
    const sim::PathPtr path = finder.SearchUntilTravelled(FLT_MAX);
    solved += path != nullptr;
    expansions += static_cast<int64_t>(finder.GetClosedCount());
    finder.Stop();
  }
  state.counters["expansions"] =
      benchmark::Counter(static_cast<double>(expansions), benchmark::Counter::kIsRate);
  // Averaged over iterations, so 1 means that every search returned a path.
  state.counters["solved"] =
      benchmark::Counter(static_cast<double>(solved), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AStarPath)->ArgsProduct({{20, 50, 200}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_BaselineVoxelAStar(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  const World& world = GetWorld(false);
  const std::vector<Query>& queries = GetQueries(length);
  VoxelAStar search;
  int64_t expansions = 0;
  size_t next = 0;
  for (auto _ : state) {
    const Query& q = queries[next++ % queries.size()];
    benchmark::DoNotOptimize(search.Search(world, q.from, q.to, expansions));
  }
  state.counters["expansions"] =
      benchmark::Counter(static_cast<double>(expansions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaselineVoxelAStar)->Arg(20)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// Work passes of 32 expansions that reach about `nodes` closed nodes.
void SearchTo(sim::AStarPathFinder& finder, int64_t nodes) {
  // The division rounds down: 1,000 nodes make 31 passes, or 992 expansions, and 10,000 make 312,
  // or 9,984.
  for (int64_t i = 0; i < nodes / 32; ++i) finder.Work(0, false);
}

void StartUnreachable(sim::AStarPathFinder& finder) {
  finder.Reset();
  finder.SetSource(Point3(5, 1, 5));
  // The goal is the cell on top of the middle of the raised slab, whose upper face is at y 10.
  finder.AddDestination(CellRegion(Point3i(128, 10, 128)));
  finder.Start();
}

void BM_RestartSearch(benchmark::State& state) {
  World& world = GetWorld(false);
  sim::AStarPathFinder& finder = *world.finder;
  // A first search runs untimed, so that even the first restart has a search of full size to throw
  // away.
  StartUnreachable(finder);
  SearchTo(finder, state.range(0));
  for (auto _ : state) {
    finder.RequestRestart("bench");
    SearchTo(finder, state.range(0));
  }
  state.counters["closed"] = static_cast<double>(finder.GetClosedCount());
  finder.Stop();
}
BENCHMARK(BM_RestartSearch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BaselineFreshSearch(benchmark::State& state) {
  World& world = GetWorld(false);
  size_t closed = 0;
  for (auto _ : state) {
    // Creating and destroying the finder is part of the timed work here, which is what a restart
    // is measured against. The closed count has to be read before the finder goes out of scope.
    const auto finder = sim::AStarPathFinder::Create(world.jobs, "fresh", world.mover);
    StartUnreachable(*finder);
    SearchTo(*finder, state.range(0));
    closed = finder->GetClosedCount();
  }
  state.counters["closed"] = static_cast<double>(closed);
}
BENCHMARK(BM_BaselineFreshSearch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A staircase of 4 x 4 rectangles alternating +x and +z steps, so that
// every other rectangle bends the path.
struct Chain {
  // Needs a count of at least 2, because the final step points at the node before the last.
  explicit Chain(int count) {
    int x = 0, z = 0;
    for (int i = 0; i < count; ++i) {
      // The corners run (0, 0), (4, 0), (4, 4), (8, 4) and so on. They are multiples of 4, so no
      // rectangle crosses a tile edge: the eighth, at (16, 12), becomes local (0, 12) in tile (1,
      // 0, 0).
      const Point3i tile(x / 16, 0, z / 16);
      subspaces.push_back(std::make_shared<phys::Subspace>(
          veldrin::csg::Cube2i(veldrin::csg::Point2i(x % 16, z % 16),
                               veldrin::csg::Point2i(x % 16 + 4, z % 16 + 4)),
          1, tile));
      (i % 2 ? z : x) += 4;
    }
    // Sized once, before any address is taken, since the prev pointers lead into this vector and
    // growing it would leave them dangling. For the same reason a Chain must not be copied and the
    // copy used after the source is gone.
    nodes.resize(count);
    nodes[0].subspace = subspaces[0];
    nodes[0].point = Point3i(1, 1, 1);
    for (int i = 1; i < count; ++i) {
      nodes[i].prev = &nodes[i - 1];
      nodes[i].subspace = subspaces[i];
      // Each entry point is worked out from the point before it, so the nodes have to be filled in
      // order.
      nodes[i].point = sim::GetEntryPoint(*subspaces[i - 1], *subspaces[i], nodes[i - 1].point);
    }
    // As the search makes it: the last rectangle's node stands in for
    // its own entry, so the step leads back to the one before.
    finalStep.prev = &nodes[count - 2];
    finalStep.subspace = subspaces.back();
    finalStep.point = nodes.back().point;
  }

  std::vector<std::shared_ptr<phys::Subspace>> subspaces;
  std::vector<sim::PathNode> nodes;
  sim::PathNode finalStep;
};

void BM_ExtractPath(benchmark::State& state) {
  const Chain chain(static_cast<int>(state.range(0)));
  size_t points = 0;
  for (auto _ : state) {
    const auto path = sim::ExtractPath(chain.finalStep);
    points = path.size();
    benchmark::DoNotOptimize(path.data());
  }
  state.counters["points"] = static_cast<double>(points);
  // Items are chain nodes, so the time per item stays level as the chain grows if extraction is
  // linear.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExtractPath)->Arg(10)->Arg(100)->Arg(1000);

// Linear by construction: the ten-node chain, once per ten nodes.
void BM_BaselineExtractPathLinear(benchmark::State& state) {
  const Chain chain(10);
  for (auto _ : state) {
    // For 1,000 nodes the short chain is extracted 100 times, so both cases report the same number
    // of items.
    for (int64_t i = 0; i < state.range(0) / 10; ++i) {
      const auto path = sim::ExtractPath(chain.finalStep);
      benchmark::DoNotOptimize(path.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineExtractPathLinear)->Arg(10)->Arg(100)->Arg(1000);

// The number is the goal for the case's time relative to its baseline: 0.5 asks for half the time,
// 1.2 allows a fifth more.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_AStarPath", "BM_BaselineVoxelAStar", 0.5},
    {"BM_RestartSearch", "BM_BaselineFreshSearch", 1.2},
    {"BM_ExtractPath", "BM_BaselineExtractPathLinear", 1.5},
};

}  // namespace

// Declared outside the unnamed namespace so that it has external linkage and can link to its
// definition in the other source file.
std::vector<veldrin::bench::Pairing> BreadthFirstPairings();  // bench_pathfinding_bfs.cpp

int main(int argc, char** argv) {
  std::vector<veldrin::bench::Pairing> pairings = kPairings;
  for (auto& pairing : BreadthFirstPairings()) pairings.push_back(pairing);
  return veldrin::bench::RunBenchmarks(argc, argv, pairings);
}
