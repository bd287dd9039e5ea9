// A hand-run check for changes to the A* finder's speed: runs 4,000 fixed
// searches on walled floors with stairs, with and without preferred
// ground, in work passes of both sizes, and prints one hash of everything
// a search gives out (the estimate and the open and closed counts before
// each pass, the solved flag, every path point, the point of interest and
// the step count). Run it before and after a change: the two lines must
// be the same.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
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
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/tests/box_tracker.h"
#include "simulation/tests/test_services.h"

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

constexpr int kSize = 96;
constexpr int kSearchesPerWorld = 1000;

// Folds bytes into one running 64-bit hash in the order they are given, so the order of the calls
// counts as much as the values.
class Digest {
 public:
  void Add(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash_ = (hash_ ^ bytes[i]) * 0x100000001b3ull;
  }
  // Hashes the object's raw bytes, so a type passed here must have no padding. Its width counts
  // too: a counter that turns from int to size_t changes the digest though its value stays the
  // same.
  template <typename T>
  void Add(const T& value) {
    Add(&value, sizeof(value));
  }
  void AddPoint(const Point3& p) {
    Add(p.x);
    Add(p.y);
    Add(p.z);
  }
  uint64_t Get() const { return hash_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

// A floor with scattered pillars, a few walls with gaps, and stairs that
// climb through the next tile layer.
struct World {
  World(unsigned seed, bool preferences) {
    veldrin::om::RegisterObjectTypes(store);
    store.AddTracer(std::make_shared<veldrin::dm::TracerBuffered>("sim pathfinder", store), 1);
    store.AddTracer(std::make_shared<veldrin::dm::TracerSync>("sim objects"), 4);
    root = store.AllocObject<veldrin::om::Entity>();
    root->AddComponent<veldrin::om::Mob>();
    grid.SetRootEntity(root);
    // This points into the same World, so the object must stay where it was built; main constructs
    // it in place.
    services.grid = &grid;
    sim::SetSimulationServices(&services);

    Add(Region3i(Cube3i(Point3i(0, 0, 0), Point3i(kSize, 1, kSize))));
    // The standard fixes this engine's sequence but not how the distributions map it, so compare
    // digests only between builds with the same standard library.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Region3i pillars;
    for (int x = 0; x < kSize; ++x)
      for (int z = 0; z < kSize; ++z)
        if (unit(random) < 0.2)
          pillars.AddUnique(Cube3i(Point3i(x, 1, z), Point3i(x + 1, 4, z + 1)));
    for (int w = 0; w < 4; ++w) {
      // The walls stand at z 8, 30, 52 and 74. A gap of 10 leaves x 10 to 12 open.
      const int z = 8 + 22 * w;
      const int gap = static_cast<int>(unit(random) * (kSize - 4));
      // The row is cleared first, so that no scattered pillar overlaps the new wall or blocks its
      // gap.
      pillars.Subtract(Cube3i(Point3i(0, 1, z), Point3i(kSize, 4, z + 1)));
      pillars.AddUnique(Cube3i(Point3i(0, 1, z), Point3i(gap, 4, z + 1)));
      pillars.AddUnique(Cube3i(Point3i(gap + 3, 1, z), Point3i(kSize, 4, z + 1)));
    }
    // Stairs up to a landing at y 20, across the tile layers' border.
    pillars.Subtract(Cube3i(Point3i(30, 1, 40), Point3i(66, 24, 48)));
    // Each step is one higher than the last: step 5 fills x 35 from y 1 to 6, so its top is at y
    // 7.
    for (int step = 0; step < 20; ++step)
      pillars.AddUnique(Cube3i(Point3i(30 + step, 1, 40), Point3i(31 + step, 2 + step, 48)));
    pillars.AddUnique(Cube3i(Point3i(50, 1, 40), Point3i(66, 20, 48)));
    Add(pillars);
    if (preferences) {
      // Eight strips, 12 wide, cover layer y 1 only and take the three values in turn: strip 4
      // spans x 48 to 59 and gets -0.5.
      for (int s = 0; s < kSize / 12; ++s) {
        trackers.push_back(std::make_shared<PreferenceTracker>(
            grid, NewEntity(), Cube3i(Point3i(s * 12, 1, 0), Point3i(s * 12 + 12, 2, kSize)),
            s % 3 == 0   ? 0.5f
            : s % 3 == 1 ? -0.5f
                         : 0.25f));
        trackers.back()->MarkChanged();
      }
    }
    mover = NewEntity();
    mover->AddComponent<veldrin::om::Mob>()->SetParent(root);
    finder = sim::AStarPathFinder::Create(jobs, "digest", mover);
  }

  std::shared_ptr<veldrin::om::Entity> NewEntity() {
    entities.push_back(store.AllocObject<veldrin::om::Entity>());
    return entities.back();
  }
  void Add(const Region3i& shape) {
    trackers.push_back(std::make_shared<sim::testing::BoxTracker>(grid, phys::TERRAIN, NewEntity(),
                                                                  shape.GetBounds()));
    trackers.back()->SetShape(shape);
  }
  // Draws a column and returns its lowest standable cell from y 1 to 23, drawing again if there is
  // none; a grid without such a cell would keep it looping. The number of draws depends on the
  // grid's answers, so a change in what is standable also shifts the searches that follow.
  Point3i RandomStandable(std::mt19937& random) {
    std::uniform_int_distribution<int> coord(0, kSize - 1);
    for (;;) {
      const Point3i p(coord(random), 1, coord(random));
      for (int y = 1; y < 24; ++y)
        if (grid.GetQueries().IsStandable(Point3i(p.x, y, p.z))) return Point3i(p.x, y, p.z);
    }
  }

  // Members are destroyed in reverse order, so the finder and the trackers go before the jobs,
  // grid and store declared above them. Keep that order when adding one.
  veldrin::dm::Store store{1, "game"};
  phys::NavGrid grid{0, 6};
  sim::testing::TestServices services;
  sim::FairTaskScheduler jobs;
  std::shared_ptr<veldrin::om::Entity> root;
  std::shared_ptr<veldrin::om::Entity> mover;
  std::vector<std::shared_ptr<veldrin::om::Entity>> entities;
  std::vector<std::shared_ptr<sim::testing::BoxTracker>> trackers;
  sim::AStarPathFinder::Ptr finder;
};

bool Search(World& world, std::mt19937& random, int index, Digest& digest) {
  sim::AStarPathFinder& finder = *world.finder;
  const Point3i from = world.RandomStandable(random);
  const Point3i to = world.RandomStandable(random);
  // One finder serves all searches of a world, so it is reset before the new source and
  // destinations go in.
  finder.Reset();
  finder.SetSource(Point3(from.x, from.y, from.z));
  // Some searches get two destinations, one of them a larger box.
  finder.AddDestination(
      Region3(Cube3(Point3(to.x, to.y, to.z), Point3(to.x + 1, to.y + 1, to.z + 1))));
  if (index % 4 == 1) {
    const Point3i other = world.RandomStandable(random);
    finder.AddDestination(Region3(Cube3(Point3(other.x - 1, other.y, other.z),
                                        Point3(other.x + 2, other.y + 1, other.z + 1))));
  }
  finder.Start();
  // The cap bounds a search that does not go idle. Reading the counts before each pass makes the
  // digest cover how a search advances, not just its result.
  for (int pass = 0; pass < 4000 && !finder.IsIdle(); ++pass) {
    digest.Add(finder.GetEta());
    digest.Add(finder.GetOpenCount());
    digest.Add(finder.GetClosedCount());
    // The flag is true in every third pass, shifted by the index: for index 1, in passes 2, 5, 8
    // and so on.
    finder.Work(0, (pass + index) % 3 == 0);
  }
  // The loop reads before it works, so the closed count after the last pass is taken here.
  digest.Add(finder.GetClosedCount());
  const sim::PathPtr path = finder.GetSolution();
  digest.Add(path != nullptr);
  if (path) {
    for (const Point3& p : path->GetPoints()) digest.AddPoint(p);
    digest.AddPoint(path->GetDestinationPointOfInterest());
  }
  finder.Stop();
  return path != nullptr;
}

}  // namespace

int main() {
  Digest digest;
  uint64_t solved = 0;
  for (unsigned seed = 1; seed <= 2; ++seed) {
    for (bool preferences : {false, true}) {
      World world(seed, preferences);
      // The seeds are 7, 8, 14 and 15, so no two worlds share a search sequence, while both worlds
      // of one seed have the same terrain.
      std::mt19937 random(seed * 7 + (preferences ? 1 : 0));
      for (int i = 0; i < kSearchesPerWorld; ++i) {
        solved += Search(world, random, i, digest);
      }
    }
  }
  // The 4 is two seeds times two preference settings and must follow the loops above.
  std::printf("searches %d solved %" PRIu64 " digest %016" PRIx64 "\n", 4 * kSearchesPerWorld,
              solved, digest.Get());
  return 0;
}
