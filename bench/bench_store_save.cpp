// Save and load of a 10^5-object store through a file: numbers, regions of
// a few boxes and small JSON documents. Reported as file bytes per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "dm/store.h"
#include "lib/json/node.h"

namespace {

namespace dm = veldrin::dm;
namespace csg = veldrin::csg;
namespace json = veldrin::json;
using IntBox = dm::Boxed<int, 5>;
using JsonBox = dm::Boxed<json::Node, 1027>;

constexpr int kObjects = 100000;

// The numbers must agree with those in the box types, such as 5 in IntBox and 1027 in JsonBox.
// Both the saving and the loading store call this before they hold any object.
void AllowTypes(dm::Store& store) {
  store.RegisterAllocator(5, [] { return std::make_shared<IntBox>(); });
  store.RegisterAllocator(1024, [] { return std::make_shared<dm::Region3iBox>(); });
  store.RegisterAllocator(1027, [] { return std::make_shared<JsonBox>(); });
}

// The process id keeps two runs at once from writing the same file. Within one process both cases
// use the same name, and each removes the file when it is done.
std::string SaveFileName() {
  return (std::filesystem::temp_directory_path() /
          ("bench_store_save_" + std::to_string(::getpid()) + ".bin"))
      .string();
}

// Half numbers, a quarter regions of four boxes, a quarter documents.
struct SavedStore {
  // Members are initialised before this body runs, so the store is ready although it is declared
  // below.
  SavedStore() {
    AllowTypes(store);
    for (int i = 0; i < kObjects; ++i) {
      // By i % 4, 0 and 2 give a number, 1 a region and 3 a document: 50000, 25000 and 25000
      // objects.
      if (i % 2 == 0) {
        auto box = store.AllocObject<IntBox>();
        box->Set(i);
        objects.push_back(box);
      } else if (i % 4 == 1) {
        auto box = store.AllocObject<dm::Region3iBox>();
        box->Modify([i](csg::Region3i& region) {
          for (int k = 0; k < 4; ++k) {
            // For i = 65 the cubes start at x = 0, 4, 8 and 12, each 2 wide, with y from 1 to 4.
            // The gaps and the different tags k leave nothing to merge, so the region keeps its
            // four boxes.
            region.Add(csg::Cube3i(csg::Point3i(k * 4, i % 64, 0), csg::Point3i(k * 4 + 2, i % 64 + 3, 5), k));
          }
        });
        objects.push_back(box);
      } else {
        auto box = store.AllocObject<JsonBox>();
        json::Node document;
        document.Set<std::string>("uri", "brindlemoor:entity:" + std::to_string(i));
        document.Set<int>("position.x", i);
        document.Set<int>("position.y", -i);
        box->Set(document);
        objects.push_back(box);
      }
    }
  }
  // Declared before objects, so it is destroyed after them.
  dm::Store store{1, "game"};
  std::vector<std::shared_ptr<dm::Object>> objects;
};

void BM_StoreSave(benchmark::State& state) {
  SavedStore saved;
  const std::string file = SaveFileName();
  std::string error;
  for (auto _ : state) {
    if (!saved.store.Save(file, error)) state.SkipWithError(error.c_str());
  }
  // The size is read once, after the loop, since every pass saves the same unchanged store.
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(file));
  state.counters["file_MB"] = std::filesystem::file_size(file) / 1e6;
  std::filesystem::remove(file);
}
// Wall time, because waiting for the file system does not show up as CPU time.
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreLoad(benchmark::State& state) {
  const std::string file = SaveFileName();
  {
    // The inner scope frees the source store and its objects before loading starts, leaving just
    // the file.
    SavedStore saved;
    std::string error;
    if (!saved.store.Save(file, error)) state.SkipWithError(error.c_str());
  }
  for (auto _ : state) {
    // Each pass loads into an empty store, as a start from disk would.
    dm::Store store{1, "game"};
    AllowTypes(store);
    dm::Store::ObjectMap objects;
    std::string error;
    if (!store.Load(file, error, objects, nullptr)) state.SkipWithError(error.c_str());
    // Releasing the loaded objects is not part of loading, so the clock stops for it.
    state.PauseTiming();
    objects.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(file));
  std::filesystem::remove(file);
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
