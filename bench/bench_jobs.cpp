// The job list's RunOnce over 10^4 active tasklets beside calling the same
// Work through a plain vector, and the timer tracker's tick (10^3 arms and
// cancels among 10^4 armed timers) beside a binary heap of the same timers.
// "allocs/op" counts heap allocations per operation, "records" the timer
// records held at the end.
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

#include "core/guard.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/tasklet.h"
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

const std::vector<bench::Pairing> kPairings = {
    {"BM_FairSchedulerRunOnce", "BM_BaselineVectorWork", 3.0},
    {"BM_TimeTrackerTick", "BM_BaselineHeapTick", 2.0},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
