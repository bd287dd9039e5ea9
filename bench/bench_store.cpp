// The store's hot paths over 10^5 and 10^6 boxed objects. Each case has its
// baseline beside it: the ratio is what the store costs on top.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "dm/boxed.h"
#include "dm/store.h"
#include "protocols/store.pb.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::dm::Boxed;
using veldrin::dm::ObjectId;
using veldrin::dm::Store;
using Box = Boxed<int, 5>;

// Boxes are record fields and have no creator of their own; the benchmark
// gives them one so the store allocates them, in its caching allocator.
void RegisterBoxes(Store& store) { store.RegisterAllocator<Box>(); }

// The caller must have registered the box type with the store first. The returned vector holds a
// reference to each box, so the boxes live as long as it does.
std::vector<std::shared_ptr<Box>> Fill(Store& store, int64_t count) {
  std::vector<std::shared_ptr<Box>> boxes;
  boxes.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) boxes.push_back(store.AllocObject<Box>());
  return boxes;
}

// The range relies on a fresh store numbering its boxes from 1 to count. The seed is fixed, so
// each run, and the hash map baseline too, looks up the same ids in the same order.
std::vector<ObjectId> RandomIds(int64_t count) {
  std::mt19937 random(7);
  std::uniform_int_distribution<ObjectId> pick(1, static_cast<ObjectId>(count));
  // The size is a power of two so that callers can wrap their index with a mask instead of a
  // division.
  std::vector<ObjectId> ids(4096);
  for (ObjectId& id : ids) id = pick(random);
  return ids;
}

void BM_AllocateAndRegister(benchmark::State& state) {
  for (auto _ : state) {
    // A new store each time, so every iteration registers into empty tables rather than ones grown
    // by the iteration before.
    Store store(1, "game");
    RegisterBoxes(store);
    auto boxes = Fill(store, state.range(0));
    benchmark::DoNotOptimize(boxes.data());
    // The boxes are released with the clock stopped, so that freeing them is not counted as
    // allocation. It also lets them go before their store does.
    state.PauseTiming();
    boxes.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AllocateAndRegister)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Baseline: the same boxes made without a store.
void BM_BaselineMakeBoxes(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::shared_ptr<Box>> boxes;
    boxes.reserve(static_cast<size_t>(state.range(0)));
    for (int64_t i = 0; i < state.range(0); ++i) boxes.push_back(std::make_shared<Box>());
    benchmark::DoNotOptimize(boxes.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineMakeBoxes)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One fetch of a random registered id per iteration, by `fetch`.
template <typename Fetch>
void FetchRandomIds(benchmark::State& state, Fetch fetch) {
  // Filling the store and drawing the ids come before the loop, so only fetches are timed.
  Store store(1, "game");
  RegisterBoxes(store);
  // Not read again, but it keeps each box referenced while the ids are fetched.
  auto boxes = Fill(store, state.range(0));
  const auto ids = RandomIds(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index at the end of ids: 4095 gives 4095, 4096 gives 0 and 4097 gives 1.
    benchmark::DoNotOptimize(fetch(store, ids[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FetchById(benchmark::State& state) {
  // What the fetch returns lives until the end of the timed statement, so letting it go is part of
  // the measured cost.
  FetchRandomIds(state, [](Store& store, ObjectId id) { return store.FetchObject<Box>(id); });
}
BENCHMARK(BM_FetchById)->Arg(100000)->Arg(1000000);

// The same object without a reference of the caller's own.
void BM_FetchPtrById(benchmark::State& state) {
  FetchRandomIds(state, [](Store& store, ObjectId id) { return store.FetchObjectPtr<Box>(id); });
}
BENCHMARK(BM_FetchPtrById)->Arg(100000)->Arg(1000000);

void BM_FetchStaticById(benchmark::State& state) {
  // This fetch takes no type argument, unlike the two above.
  FetchRandomIds(state, [](Store& store, ObjectId id) { return store.FetchStaticObject(id); });
}
BENCHMARK(BM_FetchStaticById)->Arg(100000)->Arg(1000000);

// Baseline: one probe of a plain hash map of the same size.
void BM_BaselineHashLookup(benchmark::State& state) {
  absl::flat_hash_map<ObjectId, int*> table;
  int dummy = 0;
  // The keys are 1 to the range, just what RandomIds draws from, so find never returns end() and
  // its result can be dereferenced unchecked.
  for (ObjectId id = 1; id <= state.range(0); ++id) table[id] = &dummy;
  const auto ids = RandomIds(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.find(ids[i++ & 4095])->second);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineHashLookup)->Arg(100000)->Arg(1000000);

void BM_BoxedSet(benchmark::State& state) {
  Store store(1, "game");
  RegisterBoxes(store);
  auto boxes = Fill(store, state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    // The boxes are written in turn, each pass with new values: with 100000 boxes, box 0 gets 0,
    // then 100000, then 200000. Setting one fixed value would repeat what the box already holds.
    boxes[i % boxes.size()]->Set(static_cast<int>(i));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoxedSet)->Arg(100000)->Arg(1000000);

// Baseline: a plain store into the same spread of heap objects.
void BM_BaselinePlainSet(benchmark::State& state) {
  std::vector<std::unique_ptr<int>> values;
  for (int64_t i = 0; i < state.range(0); ++i) values.push_back(std::make_unique<int>());
  size_t i = 0;
  for (auto _ : state) {
    *values[i % values.size()] = static_cast<int>(i);
    // Makes the compiler treat memory as read here. Without it the stores could be delayed, merged
    // or removed, as nothing else reads the values.
    benchmark::ClobberMemory();
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselinePlainSet)->Arg(100000)->Arg(1000000);

// One envelope serves all boxes, because Clear keeps its memory for the next. The messages are
// appended with nothing between them, so the result shows size and cost but cannot be split into
// objects again; BM_LoadAllCells keeps separate strings for that reason.
std::string SaveAll(const std::vector<std::shared_ptr<Box>>& boxes) {
  Protocol::Object envelope;
  std::string bytes;
  for (const auto& box : boxes) {
    envelope.Clear();
    box->SaveObject(veldrin::dm::Persistence, &envelope);
    envelope.AppendToString(&bytes);
  }
  return bytes;
}

void BM_SaveAllCells(benchmark::State& state) {
  Store store(1, "game");
  RegisterBoxes(store);
  auto boxes = Fill(store, state.range(0));
  for (auto& box : boxes) box->Set(static_cast<int>(box->GetObjectId()) * 7919);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string saved = SaveAll(boxes);
    // The boxes do not change during the loop, so every pass saves the same number of bytes and
    // the last size stands for all of them.
    bytes = saved.size();
    benchmark::DoNotOptimize(saved.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SaveAllCells)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_LoadAllCells(benchmark::State& state) {
  Store store(1, "game");
  RegisterBoxes(store);
  auto boxes = Fill(store, state.range(0));
  for (auto& box : boxes) box->Set(static_cast<int>(box->GetObjectId()) * 7919);
  // One envelope per object, each kept as its own message to parse.
  std::vector<std::string> saved;
  saved.reserve(boxes.size());
  size_t bytes = 0;
  Protocol::Object envelope;
  // The messages are prepared before the loop, so the timed part is parsing and loading only.
  for (const auto& box : boxes) {
    envelope.Clear();
    box->SaveObject(veldrin::dm::Persistence, &envelope);
    saved.push_back(envelope.SerializeAsString());
    bytes += saved.back().size();
  }
  for (auto _ : state) {
    for (size_t i = 0; i < saved.size(); ++i) {
      // Parsing clears the envelope first, so nothing of the previous box is carried into this
      // one.
      envelope.ParseFromString(saved[i]);
      // saved was filled in the order of boxes, so each message goes back into the box it came
      // from.
      boxes[i]->LoadObject(veldrin::dm::Persistence, envelope);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_LoadAllCells)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The save and load cases have no entry, as no baseline here does the same work. The three fetches
// share one baseline.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_AllocateAndRegister", "BM_BaselineMakeBoxes", 4.0},
    {"BM_FetchById", "BM_BaselineHashLookup", 3.0},
    {"BM_FetchPtrById", "BM_BaselineHashLookup", 3.0},
    {"BM_FetchStaticById", "BM_BaselineHashLookup"},
    {"BM_BoxedSet", "BM_BaselinePlainSet", 4.0},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
