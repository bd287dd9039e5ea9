// Navigation grid hot paths over a world of 32 x 8 x 32 tiles of terrain
// columns. Every case runs beside a baseline in the same run: raw reads of
// the same bit sets, bits set straight from the same cubes, the tile data
// rebuild of the same tile, or a scan of every entity.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/components/sensor.h"
#include "om/components/sensor_list.h"
#include "om/entity.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"
#include "physics/nav_grid_mesh_tile.h"
#include "physics/sensor_tracker.h"
#include "resources/resource_manager.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::csg::Cube3;
using veldrin::csg::Cube3i;
using veldrin::csg::Point3;
using veldrin::csg::Point3i;
using veldrin::csg::Region3;
using veldrin::csg::Region3i;
namespace phys = veldrin::phys;

// Tiles are 16 voxels along each edge, so the world spans 512 x 128 x 512 voxels.
constexpr int kTilesX = 32, kTilesY = 8, kTilesZ = 32;
constexpr int kPoints = 1000000;

// A fixed integer shape that reports every change, as region trackers do.
class ShapeTracker : public phys::CollisionTracker {
 public:
  ShapeTracker(phys::NavGrid& grid, phys::TrackerType type,
               const std::shared_ptr<veldrin::om::Entity>& entity)
      : CollisionTracker(grid, type, entity) {}
  // Tells the grid which bounds it last knew for this tracker. The grid must still be alive at
  // this point, which is the reason for the order of destruction in World.
  ~ShapeTracker() override { GetNavGrid().OnTrackerDestroyed(*this, last_); }

  void SetShape(const Region3i& shape) {
    shape_ = shape;
    MarkChanged();
  }
  const Region3i& GetShape() const { return shape_; }

  // Only the cells inside bounds are returned. VisitCells below does no such clipping: it hands
  // over the whole shape whatever bounds it is given, so a visitor may meet cells outside them.
  Region3i GetOverlappingRegion(const Cube3i& bounds) const override { return shape_ & bounds; }
  // The kept shape, as the engine's region trackers hand theirs.
  void VisitCells(const Cube3i&, const CellVisitor& visit) const override { visit(shape_); }
  bool Intersects(const Cube3& box) const override {
    return veldrin::csg::ToFloat(shape_).Intersects(box);
  }
  void ClipRegion(Region3& region) const override {
    region.Subtract(veldrin::csg::ToFloat(shape_));
  }
  // The grid gets the old and the new bounds together, so last_ may be overwritten only after the
  // call; otherwise the tiles the shape has left could not be told from those it still covers. On
  // the first call last_ is still a default-constructed cube.
  void MarkChanged() override {
    const Cube3 bounds = veldrin::csg::ToFloat(shape_.GetBounds());
    GetNavGrid().OnTrackerBoundsChanged(last_, bounds, *this);
    last_ = bounds;
  }

 private:
  Region3i shape_;
  // The bounds most recently reported to the grid, kept for the next change and for the
  // destructor.
  Cube3 last_;
};

// The maximum corner is exclusive: Box(0, 0, 0, 16, 1, 16) is a floor 16 x 16 voxels wide and one
// voxel high.
Cube3i Box(int x0, int y0, int z0, int x1, int y1, int z1) {
  return Cube3i(Point3i(x0, y0, z0), Point3i(x1, y1, z1), 0);
}

// A store, a grid and trackers; trackers go before the grid.
struct World {
  // Object types are registered in the constructor, ahead of the first AllocObject in Add.
  World() : grid(0, 6) { veldrin::om::RegisterObjectTypes(store); }
  // Members are destroyed in reverse order of declaration, so trackers would go before grid
  // anyway; the explicit clear keeps that true if the members are reordered.
  ~World() { trackers.clear(); }

  // Each shape gets an entity of its own, held in entities for as long as the world lives. The
  // tracker sits on the heap behind a unique_ptr, so the returned reference stays valid when the
  // vector grows.
  ShapeTracker& Add(phys::TrackerType type, const Region3i& shape) {
    entities.push_back(store.AllocObject<veldrin::om::Entity>());
    trackers.push_back(std::make_unique<ShapeTracker>(grid, type, entities.back()));
    trackers.back()->SetShape(shape);
    return *trackers.back();
  }

  veldrin::dm::Store store{1, "game"};
  std::vector<std::shared_ptr<veldrin::om::Entity>> entities;
  phys::NavGrid grid;
  std::vector<std::unique_ptr<ShapeTracker>> trackers;
};

// Movers walk this store's mobs; the grid follows them through the
// synchronous tracer, as on the server.
struct MoverWorld {
  // The seed is fixed, so the tracked and the untracked world start with the same mobs in the same
  // places and differ only in whether the grid follows them.
  explicit MoverWorld(bool tracked) : grid(0, 6) {
    veldrin::om::RegisterObjectTypes(store);
    store.AddTracer(std::make_shared<veldrin::dm::TracerSync>("sync"), 0);
    std::mt19937 random(29);
    for (int i = 0; i < kMovers; ++i) {
      entities.push_back(store.AllocObject<veldrin::om::Entity>());
      const auto mob = entities.back()->AddComponent<veldrin::om::Mob>();
      mob->SetMobCollisionType(veldrin::om::Mob::HUMANOID);
      // The mob is placed before the grid starts tracking it, so the grid first meets it at its
      // starting position.
      mob->MoveTo(Point3(random() % (kTilesX * 16), random() % 64, random() % (kTilesZ * 16)));
      if (tracked) grid.GetTrackers().TrackComponent(mob);
    }
  }
  ~MoverWorld() {
    for (const auto& entity : entities) grid.GetTrackers().RemoveEntity(entity->GetObjectId());
  }
  // Everyone one voxel east, then back on the next step.
  void Step() {
    // Even steps add 1 to x and odd steps take it away again, so a mob is at most one voxel from
    // its start however many iterations run.
    const double dx = (step++ % 2 == 0) ? 1.0 : -1.0;
    for (const auto& entity : entities) {
      const auto mob = entity->GetComponent<veldrin::om::Mob>();
      mob->MoveTo(mob->GetLocation() + Point3(dx, 0, 0));
    }
  }

  static constexpr int kMovers = 1000;
  veldrin::dm::Store store{1, "game"};
  std::vector<std::shared_ptr<veldrin::om::Entity>> entities;
  phys::NavGrid grid;
  // Survives between runs of the benchmark function, because the worlds are static; a run that
  // ends after an odd number of steps is followed by one that begins with the step back.
  int step = 0;
};

// One terrain tracker per tile column: 16 x 16 columns 20 to 100 high, and
// a ladder in every column, so support is met too.
World& Terrain() {
  // Built on first use and kept until the process ends. The benchmark library calls a case several
  // times while it settles on an iteration count, and the costly build happens only once.
  static World* world = [] {
    auto* w = new World;
    std::mt19937 random(5);
    for (int tx = 0; tx < kTilesX; ++tx)
      for (int tz = 0; tz < kTilesZ; ++tz) {
        Region3i ground;
        for (int x = 0; x < 16; ++x)
          for (int z = 0; z < 16; ++z) {
            // Heights run from 20 to 99, so the topmost solid voxel of a column lies between y 19
            // and y 98.
            const int h = 20 + static_cast<int>(random() % 80);
            // Local columns are moved to world coordinates: tile 2, column 3 begins at x 35.
            ground.AddUnique(Box(tx * 16 + x, 0, tz * 16 + z, tx * 16 + x + 1, h, tz * 16 + z + 1));
          }
        w->Add(phys::TERRAIN, ground);
        // The ladder reaches y 119 while the ground ends at y 98 at the highest, so at least 21
        // ladder voxels stand clear above the ground of their own column.
        w->Add(phys::LADDER,
               Region3i(Box(tx * 16 + 3, 0, tz * 16 + 3, tx * 16 + 4, 120, tz * 16 + 4)));
      }
    return w;
  }();
  return *world;
}

const std::vector<Point3i>& RandomPoints() {
  // Drawn once from a fixed seed and then shared, so the measured queries and their raw baselines
  // look up the same million points. All of them lie inside the tiles that Raw covers.
  static const std::vector<Point3i> points = [] {
    std::mt19937 random(9);
    std::vector<Point3i> p;
    p.reserve(kPoints);
    for (int i = 0; i < kPoints; ++i)
      p.emplace_back(static_cast<int>(random() % (kTilesX * 16)),
                     static_cast<int>(random() % (kTilesY * 16)),
                     static_cast<int>(random() % (kTilesZ * 16)));
    return p;
  }();
  return points;
}

// The solid and support sets of every tile, by tile coordinates.
struct RawSets {
  // These point at bit sets owned by the grid and are not copies. They rely on the terrain world
  // staying alive and its tiles staying as they are, and no case here changes a shape in that
  // world.
  std::vector<const phys::TileBits*> solid, support;
  // Orders tiles by y, then x, then z. Tile (1, 2, 3) gives (2 * 32 + 1) * 32 + 3 = 2083, and the
  // last tile (31, 7, 31) gives 8191, the end of the 8,192 slots. Coordinates outside the world
  // are not checked.
  static size_t Slot(const Point3i& t) {
    return static_cast<size_t>((t.y * kTilesX + t.x) * kTilesZ + t.z);
  }
};
const RawSets& Raw() {
  static const RawSets raw = [] {
    RawSets r;
    r.solid.resize(kTilesX * kTilesY * kTilesZ);
    r.support.resize(r.solid.size());
    for (int y = 0; y < kTilesY; ++y)
      for (int x = 0; x < kTilesX; ++x)
        for (int z = 0; z < kTilesZ; ++z) {
          const Point3i t(x, y, z);
          Terrain().grid.GetTiles().GetGridTile(t).GetSolidAndSupport(r.solid[RawSets::Slot(t)],
                                                                      r.support[RawSets::Slot(t)]);
        }
    return r;
  }();
  return raw;
}

// The low four bits are the position within the tile and the rest, taken by TileOf, is the tile.
// For x 37 that is 5 in tile 2, and 2 * 16 + 5 is 37 again.
size_t BitOf(const Point3i& p) {
  return static_cast<size_t>(phys::GetTileBitIndex(Point3i(p.x & 15, p.y & 15, p.z & 15)));
}
Point3i TileOf(const Point3i& p) { return Point3i(p.x >> 4, p.y >> 4, p.z >> 4); }

void BM_IsBlocked(benchmark::State& state) {
  phys::NavGrid& grid = Terrain().grid;
  // The result is not used. The call fetches the solid and support sets of every tile ahead of the
  // loop, so that first-access work on them stays out of the timing.
  Raw();
  for (auto _ : state) {
    int hits = 0;
    for (const Point3i& p : RandomPoints()) hits += grid.GetQueries().IsBlocked(p);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_IsBlocked)->Unit(benchmark::kMillisecond);

// Through the entity's query shape: one bit per voxel of the column.
void BM_IsStandableHumanoid(benchmark::State& state) {
  World& world = Terrain();
  // Static, so repeated calls of this function share one entity and do not add another to the
  // terrain store each time. The collision type is set before the first query because the standing
  // test goes by the entity's shape.
  static const std::shared_ptr<veldrin::om::Entity> humanoid = [&world] {
    auto entity = world.store.AllocObject<veldrin::om::Entity>();
    entity->AddComponent<veldrin::om::Mob>()->SetMobCollisionType(veldrin::om::Mob::HUMANOID);
    return entity;
  }();
  Raw();
  for (auto _ : state) {
    int hits = 0;
    for (const Point3i& p : RandomPoints())
      hits += world.grid.GetQueries().IsStandable(humanoid, p);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_IsStandableHumanoid)->Unit(benchmark::kMillisecond);

void BM_IsSupported(benchmark::State& state) {
  phys::NavGrid& grid = Terrain().grid;
  Raw();
  for (auto _ : state) {
    int hits = 0;
    for (const Point3i& p : RandomPoints()) hits += grid.GetQueries().IsSupported(p);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_IsSupported)->Unit(benchmark::kMillisecond);

void BM_BaselineRawSolid(benchmark::State& state) {
  // The sets are fetched once outside the loop, which leaves slot arithmetic and a bit test for
  // each point.
  const RawSets& raw = Raw();
  for (auto _ : state) {
    int hits = 0;
    for (const Point3i& p : RandomPoints())
      hits += raw.solid[RawSets::Slot(TileOf(p))]->Test(BitOf(p));
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_BaselineRawSolid)->Unit(benchmark::kMillisecond);

void BM_BaselineRawSupported(benchmark::State& state) {
  const RawSets& raw = Raw();
  for (auto _ : state) {
    int hits = 0;
    for (const Point3i& p : RandomPoints()) {
      // A voxel is supported by what lies directly beneath it, so the test looks one lower, which
      // for y 16 is already the tile below.
      const Point3i below = p - Point3i(0, 1, 0);
      // At y 0 there is nothing beneath the world. Without this check the tile's y would be -1 and
      // the slot would wrap to a huge index outside the vectors.
      if (below.y < 0) continue;
      const size_t slot = RawSets::Slot(TileOf(below));
      // Either set is enough: solid ground holds a body up, and so does a ladder, which is in the
      // support set.
      hits += raw.solid[slot]->Test(BitOf(below)) || raw.support[slot]->Test(BitOf(below));
    }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_BaselineRawSupported)->Unit(benchmark::kMillisecond);

// One tile under 8 terrain trackers of 10^3 small cubes each.
World& Crowded() {
  static World* world = [] {
    auto* w = new World;
    std::mt19937 random(3);
    for (int t = 0; t < 8; ++t) {
      Region3i cubes;
      for (int i = 0; i < 1000; ++i) {
        // Corners run from 0 to 14 and sizes from 1 to 2, so no cube reaches past 16 and all eight
        // trackers stay within the single tile (0, 0, 0).
        const Point3i min(static_cast<int>(random() % 15), static_cast<int>(random() % 15),
                          static_cast<int>(random() % 15));
        cubes.AddUnique(Cube3i(min, min + Point3i(1 + static_cast<int>(random() % 2), 1,
                                                  1 + static_cast<int>(random() % 2))));
      }
      w->Add(phys::TERRAIN, cubes);
    }
    return w;
  }();
  return *world;
}

void BM_TileDataRebuild(benchmark::State& state) {
  phys::NavGridTile& tile = Crowded().grid.GetTiles().GetGridTile(Point3i(0, 0, 0));
  // Has to come before GetTileData, whose result is dereferenced on the next line.
  tile.EnsureTileData();
  phys::NavGridTileData& data = *tile.GetTileData();
  for (auto _ : state) {
    // The mark and the read belong together: marking invalidates the collision sets, and asking
    // IsSolid for one voxel makes the data recompute them. Without the mark, later passes would
    // time only a bit lookup.
    data.MarkDirty(phys::COLLISION);
    benchmark::DoNotOptimize(data.IsSolid(Point3i(1, 1, 1)));
  }
}
BENCHMARK(BM_TileDataRebuild)->Unit(benchmark::kMicrosecond);

void BM_BaselineBitsFromCubes(benchmark::State& state) {
  World& world = Crowded();
  phys::TileBits bits;
  for (auto _ : state) {
    // The set is reused, so it is emptied in each pass. The loops below set bits with no clipping,
    // which works because Crowded keeps every cube inside the tile.
    bits.ResetAll();
    for (const auto& tracker : world.trackers)
      for (const Cube3i& c : tracker->GetShape().GetContents())
        for (int y = c.min.y; y < c.max.y; ++y)
          for (int x = c.min.x; x < c.max.x; ++x)
            for (int z = c.min.z; z < c.max.z; ++z)
              bits.Set(static_cast<size_t>(phys::GetTileBitIndex(Point3i(x, y, z))));
    benchmark::DoNotOptimize(bits);
  }
}
BENCHMARK(BM_BaselineBitsFromCubes)->Unit(benchmark::kMicrosecond);

// The values are benchmark arguments as well as indices into the three-slot cache in MeshWorld, so
// a new shape also needs a larger array there.
enum MeshShape { kFlat = 0, kPillars = 1, kCheckerboard = 2 };

// A tile on a floor: bare, with pillars every fourth voxel, or with every
// other voxel raised one step.
World& MeshWorld(int shape) {
  static World* worlds[3] = {};
  // A reference to the cache slot, so assigning w below fills the slot itself and the next call
  // finds the finished world.
  World*& w = worlds[shape];
  if (!w) {
    w = new World;
    w->Add(phys::TERRAIN, Region3i(Box(0, 0, 0, 16, 1, 16)));
    // Pillars stand where x and z are both multiples of four, 16 in all, from y 1 to y 3. The
    // checkerboard raises 128 of the 256 floor voxels by one.
    Region3i extra;
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z) {
        if (shape == kPillars && x % 4 == 0 && z % 4 == 0)
          extra.AddUnique(Box(x, 1, z, x + 1, 4, z + 1));
        if (shape == kCheckerboard && (x + z) % 2 == 0)
          extra.AddUnique(Box(x, 1, z, x + 1, 2, z + 1));
      }
    // The flat shape leaves extra empty and so gets one tracker, the floor; the other two shapes
    // get a second.
    if (!extra.IsEmpty()) w->Add(phys::TERRAIN, extra);
  }
  return *w;
}

phys::NavGridTileData& MeshTile(int shape) {
  // The tile belongs to a world that is kept for the whole run, so the returned reference stays
  // valid for all callers.
  phys::NavGridTile& tile = MeshWorld(shape).grid.GetTiles().GetGridTile(Point3i(0, 0, 0));
  tile.EnsureTileData();
  return *tile.GetTileData();
}

void MeshShapes(benchmark::internal::Benchmark* b) {
  for (int shape : {kFlat, kPillars, kCheckerboard}) b->Arg(shape);
}

// One family per shape, each with its own goal; the argument picks the
// baseline of the same tile.
void RebuildMesh(benchmark::State& state) {
  phys::NavGridTileData& data = MeshTile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Called directly, with nothing marked dirty beforehand, so the tile's sets are already in
    // place from earlier work and the mesh is what gets timed.
    data.RebuildMesh();
    benchmark::DoNotOptimize(data.GetLevel(1).size());
  }
}
void BM_RebuildMeshFlat(benchmark::State& state) { RebuildMesh(state); }
void BM_RebuildMeshPillars(benchmark::State& state) { RebuildMesh(state); }
void BM_RebuildMeshCheckerboard(benchmark::State& state) { RebuildMesh(state); }
// The argument does more than choose the world: it becomes part of the case's name, so that it
// lines up with the BM_BaselineTileDataRefresh run for the same shape.
BENCHMARK(BM_RebuildMeshFlat)->Arg(kFlat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RebuildMeshPillars)->Arg(kPillars)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RebuildMeshCheckerboard)->Arg(kCheckerboard)->Unit(benchmark::kMicrosecond);

// The same tiles' meshes cut afresh at every build, as after a change that
// moves a subspace: a guard bit on a level where nobody stands (one without
// a subspace to cut) is flipped between builds, so the keys differ but the
// cut's work is the tile's. Without the tile data's standable fill.
void BM_RebuildMeshFreshCut(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  // Called for its effect alone: it builds the world and makes sure the tile has data before the
  // standable bits are computed.
  MeshTile(shape);
  phys::TileBits standable, guard;
  MeshWorld(shape).grid.GetQueries().ComputeStandableBits(Point3i(0, 0, 0), Point3i(0, 0, 0),
                                                          Point3i(16, 16, 16), standable);
  // A level holds 16 x 16 = 256 bits, so this is bit 3840, the first of level 15. In 64-bit words
  // that is word 60, and words 60 to 63 make up the whole level.
  const size_t emptyLevelBit = 15 * 256;
  const auto& words = standable.GetWords();
  // If someone could stand on level 15, the flipped guard bit would change the cut itself and the
  // figures would mean something else. After SkipWithError the timed loop does not run its body.
  if (words[60] | words[61] | words[62] | words[63])
    state.SkipWithError("level 15 has standable voxels");
  phys::NavGridMeshTile mesh(Point3i(0, 0, 0));
  for (auto _ : state) {
    // The bit is set in one pass and cleared in the next, so two builds in a row do not see the
    // same guard set.
    guard.Set(emptyLevelBit, !guard.Test(emptyLevelBit));
    mesh.Build(standable, nullptr, guard);
    benchmark::DoNotOptimize(mesh.GetLevel(1).size());
  }
}
BENCHMARK(BM_RebuildMeshFreshCut)->Apply(MeshShapes)->Unit(benchmark::kMicrosecond);

void BM_BaselineTileDataRefresh(benchmark::State& state) {
  phys::NavGridTileData& data = MeshTile(static_cast<int>(state.range(0)));
  // Every set of the tile recomputed.
  for (auto _ : state) {
    for (phys::TrackerType type : {phys::TERRAIN, phys::LADDER, phys::PLATFORM,
                                   phys::MOVEMENT_GUARD, phys::MOVEMENT_MODIFIER})
      data.MarkDirty(type);
    // Marking only invalidates; this call makes the data bring its sets up to date, once for all
    // five types together.
    data.RefreshForMesh();
    benchmark::DoNotOptimize(data.IsTerrain(Point3i(0, 0, 0)));
  }
}
BENCHMARK(BM_BaselineTileDataRefresh)->Apply(MeshShapes)->Unit(benchmark::kMicrosecond);

// n mobs (1 x 3 x 1) scattered over the world's tiles.
World& Mobs(int64_t n) {
  // One world per count, found by a linear search over a handful of entries. The pairs hold
  // pointers to heap objects, so references returned earlier survive when the vector grows.
  static std::vector<std::pair<int64_t, World*>> worlds;
  for (auto& [count, world] : worlds)
    if (count == n) return *world;
  auto* w = new World;
  std::mt19937 random(17);
  for (int64_t i = 0; i < n; ++i) {
    // Corners go up to y 31 and the mobs are three voxels high, so everything stays below y 34, in
    // the lowest three layers of tiles.
    const Point3i p(static_cast<int>(random() % (kTilesX * 16)), static_cast<int>(random() % 32),
                    static_cast<int>(random() % (kTilesZ * 16)));
    w->Add(phys::MOB, Region3i(Cube3i(p, p + Point3i(1, 3, 1))));
  }
  worlds.emplace_back(n, w);
  return *w;
}

void EntityCounts(benchmark::internal::Benchmark* b) {
  for (int64_t n : {100, 1000, 10000}) b->Arg(n);
}

std::vector<Cube3> QueryCubes() {
  std::mt19937 random(23);
  std::vector<Cube3> cubes;
  for (int i = 0; i < 256; ++i) {
    // The range stops 16 short of the world's edge, so a cube of side 16 starts at 495 at most and
    // ends at 511, inside the world. The fixed seed gives the grid query and the plain scan the
    // same 256 cubes.
    const Point3 min(random() % (kTilesX * 16 - 16), random() % 16, random() % (kTilesZ * 16 - 16));
    cubes.emplace_back(min, min + Point3(16, 16, 16));
  }
  return cubes;
}

void BM_GetEntitiesInCube(benchmark::State& state) {
  World& world = Mobs(state.range(0));
  const std::vector<Cube3> cubes = QueryCubes();
  size_t next = 0;
  for (auto _ : state) {
    int found = 0;
    // Each pass asks for a single cube and the index wraps after 256, so the time is an average
    // over many places and not that of one lucky spot.
    world.grid.GetTiles().GetEntitiesInCube(cubes[next++ % cubes.size()],
                                            [&](const std::shared_ptr<veldrin::om::Entity>&) {
                                              ++found;
                                              return false;
                                            });
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_GetEntitiesInCube)->Apply(EntityCounts);

void BM_BaselineScanEntities(benchmark::State& state) {
  World& world = Mobs(state.range(0));
  // The boxes are copied into one flat array before the timing starts, so the scan reads neither
  // trackers nor entities.
  std::vector<Cube3> boxes;
  for (const auto& tracker : world.trackers)
    boxes.push_back(veldrin::csg::ToFloat(tracker->GetShape().GetBounds()));
  const std::vector<Cube3> cubes = QueryCubes();
  size_t next = 0;
  for (auto _ : state) {
    const Cube3& cube = cubes[next++ % cubes.size()];
    int found = 0;
    for (const Cube3& box : boxes) found += box.Intersects(cube);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_BaselineScanEntities)->Apply(EntityCounts);

void BM_MoversStep(benchmark::State& state) {
  static MoverWorld* world = new MoverWorld(true);
  // One pass moves all 1,000 mobs. The changes land in the store, which outlives the loop.
  for (auto _ : state) world->Step();
}
BENCHMARK(BM_MoversStep)->Unit(benchmark::kMicrosecond);

void BM_BaselineMoversNoGrid(benchmark::State& state) {
  // The mobs still move through the store and its tracer; what is left out is the grid's own work
  // of following them.
  static MoverWorld* world = new MoverWorld(false);
  for (auto _ : state) world->Step();
}
BENCHMARK(BM_BaselineMoversNoGrid)->Unit(benchmark::kMicrosecond);

// 10^4 humanoids that sensors see (their definition says so, in a mod of
// the bench's own) and 1,000 of them carrying a sensor of radius 16.
struct SensorWorld {
  static constexpr int kEntities = 10000;
  static constexpr int kSensors = 1000;

  SensorWorld() : grid(0, 0) {
    // The process id in the name keeps two runs at the same time from sharing a directory.
    root = std::filesystem::temp_directory_path() /
           ("veldrin_bench_navgrid_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "mods" / "bench");
    // Each stream is a temporary that is closed at the end of its statement, so the files are
    // complete on disk before the configuration and the resource manager look for them.
    std::ofstream(root / "brindlemoor.json") << "{}";
    std::ofstream(root / "mods" / "bench" / "manifest.json") << R"({"info": {"version": 3}})";
    std::ofstream(root / "mods" / "bench" / "walker.json")
        << R"({"entity_data": {"navgrid": {"visible_to_sensors": true}}})";
    // Held in named strings because argv needs writable char pointers that remain valid throughout
    // Load.
    std::string program = "bench_navgrid", rootArg = "root-dir=" + root.string();
    char* argv[] = {program.data(), rootArg.data()};
    // The new root has to be known before the resource manager is reset, since walker.json lies
    // beneath it. Both objects are singletons, so the change holds for the whole process and not
    // just for this world.
    veldrin::core::Config::GetInstance().Load(2, argv);
    veldrin::res::ResourceManager::GetInstance().Reset();

    veldrin::om::RegisterObjectTypes(store);
    store.AddTracer(std::make_shared<veldrin::dm::TracerSync>("sync"), 0);
    grid.SetEntityDataEnabled(true);
    std::mt19937 random(31);
    for (int i = 0; i < kEntities; ++i) {
      const auto entity = store.AllocObject<veldrin::om::Entity>();
      // The URI is set before the grid tracks the mob, because it leads to the definition that
      // makes the entity visible to sensors.
      entity->SetUri("bench/walker.json");
      const auto mob = entity->AddComponent<veldrin::om::Mob>();
      mob->SetMobCollisionType(veldrin::om::Mob::HUMANOID);
      mob->MoveTo(Point3(random() % (kTilesX * 16), random() % 32, random() % (kTilesZ * 16)));
      grid.GetTrackers().TrackComponent(mob);
      // The box is the mob's collision region moved to its place in the world. These entities do
      // not move afterwards, so the baseline can go on using the boxes.
      boxes.push_back(veldrin::csg::ToFloat(
          mob->GetMobCollisionRegion().Translated(mob->GetLocation()).GetBounds()));
      entities.push_back(entity);
      // 10,000 / 1,000 is 10, so entities 0, 10, 20 and so on get a sensor and the others stop
      // here.
      if (i % (kEntities / kSensors) != 0) continue;
      const auto sensor =
          entity->AddComponent<veldrin::om::SensorList>()->AddSensor("sight", 16).lock();
      trackers.push_back(std::make_shared<phys::SensorTracker>(grid, entity, sensor));
      trackers.back()->Initialize();
      // Taken after Initialize, so that the baseline tests the bounds of a tracker that is fully
      // set up.
      cubes.push_back(veldrin::csg::ToFloat(trackers.back()->GetBounds()));
    }
    // A first update inside the constructor fills the sensors, so the timed passes measure a
    // repeated update and not the first one.
    grid.GetSensors().UpdateSensors();
  }
  ~SensorWorld() {
    trackers.clear();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::filesystem::path root;
  veldrin::dm::Store store{1, "game"};
  std::vector<std::shared_ptr<veldrin::om::Entity>> entities;
  // One box per entity and one cube per sensor, used only by the baseline.
  std::vector<Cube3> boxes, cubes;
  phys::NavGrid grid;
  std::vector<std::shared_ptr<phys::SensorTracker>> trackers;
};

SensorWorld& Sensors() {
  static SensorWorld* world = new SensorWorld;
  return *world;
}

// Every sensor updated once, as after a step in which all of them moved.
void BM_UpdateSensors(benchmark::State& state) {
  SensorWorld& world = Sensors();
  for (auto _ : state) {
    // Every tracker has to be marked again in each pass; otherwise the update after the first
    // would find nothing to do.
    for (const auto& tracker : world.trackers) tracker->MarkDirty();
    world.grid.GetSensors().UpdateSensors();
  }
  // What the sensors saw, so an empty world cannot pass for a fast one.
  size_t seen = 0;
  // Counted once after the loop, outside the timing: the contents of every sensor in every sensor
  // list, added up.
  for (const auto& entity : world.entities)
    if (const auto list = entity->GetComponent<veldrin::om::SensorList>())
      for (const auto& entry : list->GetSensors().GetContainer())
        seen += entry.second->GetContents().GetContainer().size();
  state.counters["seen"] = static_cast<double>(seen);
}
BENCHMARK(BM_UpdateSensors)->Unit(benchmark::kMillisecond);

void BM_BaselineEverySensorAgainstEveryEntity(benchmark::State& state) {
  SensorWorld& world = Sensors();
  for (auto _ : state) {
    int found = 0;
    // 1,000 cubes against 10,000 boxes make ten million tests per pass, so found fits in an int
    // even if all of them hit.
    for (const Cube3& cube : world.cubes)
      for (const Cube3& box : world.boxes) found += box.Intersects(cube);
    benchmark::DoNotOptimize(found);
    // Uses the same counter name as BM_UpdateSensors so that the two totals can be compared. This
    // one counts overlapping boxes, including the box of the entity that carries the sensor.
    state.counters["seen"] = found;
  }
}
BENCHMARK(BM_BaselineEverySensorAgainstEveryEntity)->Unit(benchmark::kMillisecond);

// A baseline may be a measured case itself: BM_IsStandableHumanoid is set against BM_IsBlocked,
// which has its own entry above. The three RebuildMesh families share one baseline, and separate
// names are what let each carry its own number.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_IsBlocked", "BM_BaselineRawSolid", 2.0},
    {"BM_IsSupported", "BM_BaselineRawSupported", 2.0},
    {"BM_IsStandableHumanoid", "BM_IsBlocked", 3.0},
    {"BM_TileDataRebuild", "BM_BaselineBitsFromCubes", 2.0},
    {"BM_RebuildMeshFlat", "BM_BaselineTileDataRefresh", 1.0},
    {"BM_RebuildMeshPillars", "BM_BaselineTileDataRefresh", 1.0},
    {"BM_RebuildMeshCheckerboard", "BM_BaselineTileDataRefresh", 3.0},
    {"BM_RebuildMeshFreshCut", "BM_BaselineTileDataRefresh"},
    {"BM_GetEntitiesInCube", "BM_BaselineScanEntities"},
    {"BM_MoversStep", "BM_BaselineMoversNoGrid", 3.0},
    {"BM_UpdateSensors", "BM_BaselineEverySensorAgainstEveryEntity", 0.5},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
