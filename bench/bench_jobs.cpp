// The job list's RunOnce over 10^4 active tasklets beside calling the same
// Work through a plain vector, and the timer tracker's tick (10^3 arms and
// cancels among 10^4 armed timers) beside a binary heap of the same timers.
// The topology service colouring a 512 x 512 floor beside a plain flood of
// its subspaces, and 10^4 two-point questions beside as many pairs of hash
// look-ups; a point-and-region question over the air above the floor
// beside a hash look-up per tile and level of it; the spatial cache moving 10^4 of 10^5 entities
// beside the same moves in a plain hash index. "allocs/op" counts heap allocations per operation,
// "records" the timer records held at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include "core/guard.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/util.h"
#include "dm/store.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"
#include "physics/subspace.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/jobs/tasklet.h"
#include "simulation/jobs/topology.h"
#include "simulation/spatial_cache.h"
#include "simulation/tests/box_tracker.h"
#include "simulation/tests/test_services.h"
#include "simulation/time_tracker.h"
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

using namespace veldrin;
using simulation::FairTaskScheduler;
using simulation::Tasklet;
using simulation::TimeTracker;

void ReportAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

class TrivialTasklet : public Tasklet {
 public:
  TrivialTasklet(FairTaskScheduler& scheduler, int index)
      : Tasklet(scheduler, "bench " + std::to_string(index)) {
    SetStatus(ACTIVE);
  }
  std::string GetProgress() const override { return ""; }
  void Work(int now, bool flag) override { Tasklet::Work(now, flag); }
};

// Owned through shared pointers, as the server owns its jobs.
std::vector<std::shared_ptr<TrivialTasklet>> MakeTasklets(FairTaskScheduler& scheduler, int n) {
  std::vector<std::shared_ptr<TrivialTasklet>> tasks;
  for (int i = 0; i < n; ++i) tasks.push_back(std::make_shared<TrivialTasklet>(scheduler, i));
  return tasks;
}

static void BM_FairSchedulerRunOnce(benchmark::State& state) {
  FairTaskScheduler scheduler;
  const auto tasks = MakeTasklets(scheduler, static_cast<int>(state.range(0)));
  int tick = 0;
  for (size_t i = 0; i < 2 * tasks.size(); ++i) scheduler.RunOnce(tick++, false);  // warm
  const uint64_t before = allocations.load();
  for (auto _ : state) scheduler.RunOnce(tick++, false);
  ReportAllocations(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FairSchedulerRunOnce)->Arg(10000);

// Baseline: the same tasklets' Work, called in turn through a vector. A job
// list cannot beat it; the ratio is what choosing and requeuing cost.
static void BM_BaselineVectorWork(benchmark::State& state) {
  FairTaskScheduler scheduler;
  const auto tasks = MakeTasklets(scheduler, static_cast<int>(state.range(0)));
  std::vector<Tasklet*> plain;
  for (const auto& task : tasks) plain.push_back(task.get());
  size_t next = 0;
  int tick = 0;
  for (auto _ : state) {
    plain[next]->Work(tick++, false);
    if (++next == plain.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineVectorWork)->Arg(10000);

constexpr int64_t kTickMs = 50;
constexpr size_t kChurnPerTick = 1000;

// Durations of 5 to 30 ticks: most timers are cancelled before they fall
// due, some fire.
std::vector<uint32_t> Durations() {
  std::mt19937 pick(3);
  std::vector<uint32_t> durations(1 << 14);
  for (uint32_t& ms : durations) ms = 250 + pick() % 1250;
  return durations;
}

// Each tick replaces kChurnPerTick of `armed` guards (cancelling those that
// have not fired) with new timers, then advances one tick.
template <typename Tracker>
void RunTimerTicks(benchmark::State& state, Tracker& tracker) {
  const std::vector<uint32_t> durations = Durations();
  uint64_t fired = 0;
  std::vector<core::Guard> armed;
  size_t nextDuration = 0;
  const auto arm = [&] {
    const uint32_t ms = durations[nextDuration++ & (durations.size() - 1)];
    return tracker.SetTimer(ms, [&fired] { ++fired; });
  };
  for (int64_t i = 0; i < state.range(0); ++i) armed.push_back(arm());
  int64_t now = 0;
  size_t replace = 0;
  const auto tick = [&] {
    for (size_t i = 0; i < kChurnPerTick; ++i) {
      armed[replace] = arm();
      if (++replace == armed.size()) replace = 0;
    }
    now += kTickMs;
    tracker.Advance(now);
  };
  for (int i = 0; i < 100; ++i) tick();  // reach the steady state
  const uint64_t before = allocations.load();
  for (auto _ : state) tick();
  ReportAllocations(state, before);
  state.counters["records"] = static_cast<double>(tracker.GetRecordCount());
  state.counters["fired/tick"] =
      benchmark::Counter(static_cast<double>(fired), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

static void BM_TimeTrackerTick(benchmark::State& state) {
  TimeTracker tracker;
  RunTimerTicks(state, tracker);
}
BENCHMARK(BM_TimeTrackerTick)->Arg(10000);

// Baseline: the same records, guards and callbacks, queued in a binary heap
// instead of the sorted array.
class HeapTimers {
 public:
  core::Guard SetTimer(uint32_t ms, std::function<void()> callback) {
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      slot = static_cast<uint32_t>(records_.size());
      records_.emplace_back();
    }
    const uint64_t id = nextId_++;
    records_[slot] = Record{std::move(callback), id, true};
    heap_.push_back(Entry{now_ + ms, id, slot});
    std::push_heap(heap_.begin(), heap_.end(), Later);
    return core::Guard([this, slot, id] {
      Record& record = records_[slot];
      if (record.id != id || !record.active) return;
      record.active = false;
      record.callback = nullptr;
    });
  }

  void Advance(int64_t now) {
    now_ = now;
    while (!heap_.empty() && heap_.front().expire <= now) {
      const Entry entry = heap_.front();
      std::pop_heap(heap_.begin(), heap_.end(), Later);
      heap_.pop_back();
      Record& record = records_[entry.slot];
      if (record.id != entry.id) continue;
      const bool active = record.active;
      record.active = false;
      std::function<void()> callback = std::move(record.callback);
      free_.push_back(entry.slot);
      if (active) callback();
    }
  }

  size_t GetRecordCount() const { return records_.size(); }

 private:
  struct Record {
    std::function<void()> callback;
    uint64_t id = 0;
    bool active = false;
  };
  struct Entry {
    int64_t expire;
    uint64_t id;
    uint32_t slot;
  };
  static bool Later(const Entry& l, const Entry& r) {
    return l.expire != r.expire ? l.expire > r.expire : l.id > r.id;
  }

  int64_t now_ = 0;
  uint64_t nextId_ = 1;
  std::vector<Record> records_;
  std::vector<uint32_t> free_;
  std::vector<Entry> heap_;
};

static void BM_BaselineHeapTick(benchmark::State& state) {
  HeapTimers timers;
  RunTimerTicks(state, timers);
}
BENCHMARK(BM_BaselineHeapTick)->Arg(10000);

// ---- topology ----

using simulation::testing::BoxTracker;
using simulation::testing::TestServices;

constexpr int kFloorSize = 512;

// A floor standable at y = 1 over 32 x 32 tiles, one subspace each, with
// every mesh built.
struct FloorWorld {
  FloorWorld() {
    om::RegisterObjectTypes(store);
    root = store.AllocObject<om::Entity>();
    root->AddComponent<om::Mob>();
    grid.SetRootEntity(root);
    owner = store.AllocObject<om::Entity>();
    floor = std::make_shared<BoxTracker>(
        grid, phys::TERRAIN, owner,
        csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(kFloorSize, 1, kFloorSize), 0));
    floor->MarkChanged();
    services.grid = &grid;
    simulation::SetSimulationServices(&services);
    for (int x = 0; x < kFloorSize; x += 16)
      for (int z = 0; z < kFloorSize; z += 16)
        subspaces.push_back(grid.FindSubspace(csg::Point3i(x, 1, z)));
  }
  ~FloorWorld() { simulation::SetSimulationServices(nullptr); }

  dm::Store store{1, "game"};
  phys::NavGrid grid{0, 6};
  std::shared_ptr<om::Entity> root, owner;
  std::shared_ptr<BoxTracker> floor;
  TestServices services;
  FairTaskScheduler jobs;
  std::vector<std::shared_ptr<phys::Subspace>> subspaces;
};

// From one corner until no task is left; Stop takes the colours off again.
static void BM_TopologyColorFloor(benchmark::State& state) {
  FloorWorld world;
  simulation::TopologyService topology(world.jobs);
  const auto colour = [&] {
    topology.AreConnected(csg::Point3i(1, 1, 1), csg::Point3i(1, 1, 1));
    while (!topology.GetColoringTasks().empty()) topology.Work(0, false);
  };
  colour();  // every neighbour tile's mesh built
  for (auto _ : state) {
    state.PauseTiming();
    topology.Stop();
    topology.Start();
    state.ResumeTiming();
    colour();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(world.subspaces.size()));
}
BENCHMARK(BM_TopologyColorFloor)->Unit(benchmark::kMillisecond);

// Baseline: one breadth-first walk over the same subspace graph, with a
// hash set of the visited. Colouring cannot beat it; the ratio is what the
// budgets, the task table and the merges cost.
static void BM_BaselineFloodFloor(benchmark::State& state) {
  FloorWorld world;
  absl::flat_hash_set<const phys::Subspace*> visited;
  std::vector<std::shared_ptr<phys::Subspace>> queue;
  for (auto _ : state) {
    visited.clear();
    queue.assign(1, world.grid.FindSubspace(csg::Point3i(1, 1, 1)));
    visited.insert(queue[0].get());
    for (size_t next = 0; next < queue.size(); ++next) {
      const auto visit = [&](const std::shared_ptr<phys::Subspace>& n) {
        if (visited.insert(n.get()).second) queue.push_back(n);
      };
      const std::shared_ptr<phys::Subspace> s = queue[next];
      world.grid.ForEachSubspaceNeighbor(s, visit);
      for (const auto& n : s->GetNeighbors()) visit(n);
    }
    benchmark::DoNotOptimize(queue.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(world.subspaces.size()));
}
BENCHMARK(BM_BaselineFloodFloor)->Unit(benchmark::kMillisecond);

constexpr size_t kQuestions = 10000;

std::vector<std::pair<csg::Point3i, csg::Point3i>> QuestionPoints() {
  std::mt19937 pick(11);
  std::vector<std::pair<csg::Point3i, csg::Point3i>> points(kQuestions);
  for (auto& [a, b] : points) {
    a = csg::Point3i(static_cast<int>(pick() % kFloorSize), 1,
                     static_cast<int>(pick() % kFloorSize));
    b = csg::Point3i(static_cast<int>(pick() % kFloorSize), 1,
                     static_cast<int>(pick() % kFloorSize));
  }
  return points;
}

// 10^4 questions over the coloured floor: one tick's worth.
static void BM_TopologyTwoPointQueries(benchmark::State& state) {
  FloorWorld world;
  simulation::TopologyService topology(world.jobs);
  topology.AreConnected(csg::Point3i(1, 1, 1), csg::Point3i(1, 1, 1));
  while (!topology.GetColoringTasks().empty()) topology.Work(0, false);
  const auto points = QuestionPoints();
  for (auto _ : state) {
    size_t connected = 0;
    for (const auto& [a, b] : points) connected += topology.AreConnected(a, b);
    benchmark::DoNotOptimize(connected);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kQuestions));
}
BENCHMARK(BM_TopologyTwoPointQueries)->Unit(benchmark::kMicrosecond);

struct PointHash {
  size_t operator()(const csg::Point3i& p) const {
    return absl::Hash<size_t>{}(csg::Point3i::Hash{}(p));
  }
};
using ColourByPoint = absl::flat_hash_map<csg::Point3i, int32_t, PointHash>;

// Baseline: each question as two look-ups of a colour by point in a hash
// map, then a comparison.
static void BM_BaselineHashLookups(benchmark::State& state) {
  ColourByPoint colours;
  for (int x = 0; x < kFloorSize; ++x)
    for (int z = 0; z < kFloorSize; ++z) colours[csg::Point3i(x, 1, z)] = 1;
  const auto points = QuestionPoints();
  for (auto _ : state) {
    size_t connected = 0;
    for (const auto& [a, b] : points) {
      const auto ca = colours.find(a), cb = colours.find(b);
      connected += ca != colours.end() && cb != colours.end() && ca->second == cb->second;
    }
    benchmark::DoNotOptimize(connected);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kQuestions));
}
BENCHMARK(BM_BaselineHashLookups)->Unit(benchmark::kMicrosecond);

// A point and a region of the air above the whole floor: nothing there, so
// every level of the region is looked at before the answer, false.
static void BM_TopologyPointAndRegion(benchmark::State& state) {
  FloorWorld world;
  simulation::TopologyService topology(world.jobs);
  topology.AreConnected(csg::Point3i(1, 1, 1), csg::Point3i(1, 1, 1));
  while (!topology.GetColoringTasks().empty()) topology.Work(0, false);
  const csg::Region3i air(
      csg::Cube3i(csg::Point3i(0, 2, 0), csg::Point3i(kFloorSize, 6, kFloorSize), 0));
  for (auto _ : state) benchmark::DoNotOptimize(topology.AreConnected(csg::Point3i(1, 1, 1), air));
  state.SetItemsProcessed(state.iterations() * 4 * kFloorSize * kFloorSize);
}
BENCHMARK(BM_TopologyPointAndRegion)->Unit(benchmark::kMicrosecond);

// Baseline: one hash look-up of a colour per tile and level of the same
// region, the least a walk by the grid's levels does.
static void BM_BaselineTileLevelLookups(benchmark::State& state) {
  ColourByPoint colours;
  for (int x = 0; x < kFloorSize / 16; ++x)
    for (int z = 0; z < kFloorSize / 16; ++z) colours[csg::Point3i(x, 1, z)] = 1;
  for (auto _ : state) {
    size_t found = 0;
    for (int y = 2; y < 6; ++y)
      for (int x = 0; x < kFloorSize / 16; ++x)
        for (int z = 0; z < kFloorSize / 16; ++z) found += colours.count(csg::Point3i(x, y, z));
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 4 * kFloorSize * kFloorSize);
}
BENCHMARK(BM_BaselineTileLevelLookups)->Unit(benchmark::kMicrosecond);

// ---- spatial cache ----

constexpr int32_t kCachedEntities = 100000;
constexpr size_t kMovesPerTick = 10000;

csg::Cube3i FootprintAt(int x, int z) {
  return csg::Cube3i(csg::Point3i(x, 0, z), csg::Point3i(x + 1, 2, z + 1), 0);
}

// Random places in +-1024, and the moves of the ticks: (entity, place).
struct Moves {
  Moves() {
    std::mt19937 pick(5);
    const auto place = [&] {
      return FootprintAt(static_cast<int>(pick() % 2048) - 1024,
                         static_cast<int>(pick() % 2048) - 1024);
    };
    for (int32_t i = 0; i < kCachedEntities; ++i) start.push_back(place());
    for (size_t i = 0; i < (1u << 17); ++i)
      moves.emplace_back(static_cast<int32_t>(pick() % kCachedEntities), place());
  }
  std::vector<csg::Cube3i> start;
  std::vector<std::pair<int32_t, csg::Cube3i>> moves;
};

// A move is what the filler does when an entity's tiles change: remove,
// then add at the new footprint.
static void BM_SpatialCacheMoves(benchmark::State& state) {
  const Moves moves;
  simulation::SpatialCache cache(
      csg::Cube3i(csg::Point3i(-1024, 0, -1024), csg::Point3i(1024, 1, 1024), 0), "bench");
  for (int32_t i = 0; i < kCachedEntities; ++i) cache.AddEntity(i, moves.start[i]);
  size_t next = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kMovesPerTick; ++i) {
      const auto& [id, footprint] = moves.moves[next++ & (moves.moves.size() - 1)];
      cache.RemoveEntity(id);
      cache.AddEntity(id, footprint);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kMovesPerTick));
}
BENCHMARK(BM_SpatialCacheMoves)->Unit(benchmark::kMicrosecond);

// Baseline: the same moves in a hash map from id to footprint.
static void BM_BaselineHashIndexMoves(benchmark::State& state) {
  const Moves moves;
  absl::flat_hash_map<int32_t, csg::Cube2i> index;
  const auto rect = [](const csg::Cube3i& c) {
    return csg::Cube2i(csg::Point2i(c.min.x, c.min.z), csg::Point2i(c.max.x, c.max.z), 0);
  };
  for (int32_t i = 0; i < kCachedEntities; ++i) index[i] = rect(moves.start[i]);
  size_t next = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kMovesPerTick; ++i) {
      const auto& [id, footprint] = moves.moves[next++ & (moves.moves.size() - 1)];
      index.erase(id);
      index.emplace(id, rect(footprint));
    }
    benchmark::DoNotOptimize(index.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kMovesPerTick));
}
BENCHMARK(BM_BaselineHashIndexMoves)->Unit(benchmark::kMicrosecond);

const std::vector<bench::Pairing> kPairings = {
    {"BM_FairSchedulerRunOnce", "BM_BaselineVectorWork", 3.0},
    {"BM_TimeTrackerTick", "BM_BaselineHeapTick", 2.0},
    {"BM_TopologyColorFloor", "BM_BaselineFloodFloor", 3.0},
    {"BM_TopologyTwoPointQueries", "BM_BaselineHashLookups", 3.0},
    {"BM_TopologyPointAndRegion", "BM_BaselineTileLevelLookups", 6.0},
    {"BM_SpatialCacheMoves", "BM_BaselineHashIndexMoves", 3.0},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
