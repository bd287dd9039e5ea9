// Moving 10^4 mobs that hang below the root, each move followed by the
// mob's world transform, with one immediate trace on every transform;
// beside setting the same boxed transforms with the same traces and
// nothing else (goal: within 2x).
//
// The ratios go to standard error after the library's output.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "csg/transform.h"
#include "dm/boxed.h"
#include "dm/boxed_trace.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "om/om_containers.h"
#include "support/run_benchmarks.h"

namespace {

using namespace veldrin;
using TransformBox = dm::Boxed<csg::Transform, 5>;

constexpr int kMobs = 10000;

// The four vectors run in parallel: index i gives an entity, its mob, that mob's transform box and
// the trace on the box. The boxes are raw pointers into the mobs, which the other vectors keep
// alive.
struct Herd {
  dm::Store store{1, "game"};
  std::shared_ptr<om::Entity> root;
  std::vector<std::shared_ptr<om::Entity>> entities;
  std::vector<std::shared_ptr<om::Mob>> mobs;
  std::vector<TransformBox*> boxes;
  std::vector<std::shared_ptr<dm::Trace>> traces;
  int64_t changes = 0;

  Herd() {
    om::RegisterObjectTypes(store);
    // Installs the tracer under category 0, the category that TraceChanges names below, so it has
    // to come first.
    store.AddTracer(std::make_shared<dm::TracerSync>("sim objects"), 0);
    root = store.AllocObject<om::Entity>();
    root->AddComponent<om::Mob>();
    for (int i = 0; i < kMobs; ++i) {
      entities.push_back(store.AllocObject<om::Entity>());
      const std::shared_ptr<om::Mob> mob = entities.back()->AddComponent<om::Mob>();
      mob->SetParent(root);
      mobs.push_back(mob);
      // The result is dereferenced on the next line, so Mob must have a field called "transform"
      // of exactly the TransformBox type.
      boxes.push_back(TransformField(*mob));
      auto trace = boxes.back()->TraceChanges("bench", 0);
      // Captures this, so a Herd must stay at one address; TheHerd keeps it as a static.
      trace->OnModified([this] { ++changes; });
      traces.push_back(trace);
    }
  }

  // Finds the field's id by name, then asks the store for the object. The cast yields null if the
  // box has another value type or another number than 5.
  static TransformBox* TransformField(const om::Mob& mob) {
    for (const dm::Record::Field& field : mob.GetFields()) {
      if (field.name == core::StaticString("transform"))
        return dynamic_cast<TransformBox*>(mob.GetStore().FetchStaticObject(field.id));
    }
    return nullptr;
  }
};

// Built on the first call, ahead of the timed loop, and shared by both benchmarks.
Herd& TheHerd() {
  static Herd herd;
  return herd;
}

void BM_MoveMobs(benchmark::State& state) {
  Herd& herd = TheHerd();
  double step = 0;
  for (auto _ : state) {
    // Changes z on every pass, so that each move sets a new value: mob 7 goes to (7, 0, 1), then
    // to (7, 0, 2).
    step += 1;
    for (int i = 0; i < kMobs; ++i) {
      om::Mob& mob = *herd.mobs[i];
      mob.MoveTo(csg::Point3(i, 0, step));
      std::weak_ptr<om::Entity> root;
      benchmark::DoNotOptimize(mob.GetWorldTransform(root));
    }
  }
  state.SetItemsProcessed(state.iterations() * kMobs);
}
BENCHMARK(BM_MoveMobs)->Unit(benchmark::kMicrosecond);

void BM_BaselineSetTransforms(benchmark::State& state) {
  Herd& herd = TheHerd();
  double step = 0;
  csg::Transform transform;
  for (auto _ : state) {
    step += 1;
    for (int i = 0; i < kMobs; ++i) {
      transform.position = csg::Point3(i, 0, step);
      // The same positions as in BM_MoveMobs, written straight to the box, so its trace fires but
      // no mob code runs.
      herd.boxes[i]->Set(transform);
      benchmark::DoNotOptimize(herd.boxes[i]->Get());
    }
  }
  state.SetItemsProcessed(state.iterations() * kMobs);
}
BENCHMARK(BM_BaselineSetTransforms)->Unit(benchmark::kMicrosecond);

// The last three pairs name benchmarks defined in bench_components_terrain.cpp, which register
// themselves in this same program.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_MoveMobs", "BM_BaselineSetTransforms", 2.0},
    {"BM_TerrainAddTile", "BM_BaselineRegionAdd", 1.5},
    {"BM_TiledAddRegion", "BM_BaselineRegionAdd", 1.5},
    {"BM_Tesselate", "BM_BaselineEdgeMaps", 3.0},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
