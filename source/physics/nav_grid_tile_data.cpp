/*
 * Derives one tile's voxel data from the trackers the tile lists: bit sets for solid, terrain,
 * support and guarded voxels, and per-voxel percentages for speed and navigation preference.
 * Tracker changes only set bits in dirtyBits_; the work waits for a read, whose refresh visits the
 * trackers again and clears its bit. Column words are a second stage, made from the solid and
 * support sets and stale once either is recomputed. The mesh has a flag of its own, which voxel
 * reads leave set until RebuildMesh runs. Changes in the bits that point queries depend on are
 * passed to the grid, so that it can follow which data is clean.
 */
#include "physics/nav_grid_tile_data.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/log.h"
#include "physics/assert_sites.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"
#include "physics/nav_grid_tile.h"

namespace veldrin::phys {

// Shared by the data of every grid in the process, and each grid may run on its own thread, hence
// the atomics.
std::atomic<int32_t> NavGridTileData::sVersion_{0};
std::atomic<int32_t> NavGridTileData::sTotalCount_{0};
std::atomic<int32_t> NavGridTileData::sReportThreshold_{100};
std::atomic<int32_t> NavGridTileData::sSpeedTrackerCount_{0};

namespace {

// A factor times 100 as a whole percentage. Saved and scripted factors can
// be NaN or huge, whose plain conversion is undefined: NaN counts as no
// modifier, the rest saturates.
int32_t ToPercent(float factor) {
  const float scaled = factor * 100.0f;
  if (std::isnan(scaled)) return 0;
  // This limit is the largest float below 2 to the 31st, so what passes both tests fits an
  // int32_t. The cast then cuts toward zero: 0.255 gives 25, and -0.255 gives -25.
  if (scaled >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (scaled <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

// Percentages combine multiplicatively: 50 and then -20 give 20.
void ApplyPercent(std::unique_ptr<int8_t[]>& values, size_t index, int32_t percent) {
  // A zero percentage allocates nothing, so a null array keeps meaning that no voxel of the tile
  // has a modifier.
  if (percent == 0) return;
  if (!values) {
    values.reset(new int8_t[kTileVoxels]);
    std::memset(values.get(), 0, kTileVoxels);
  }
  // Adding 0.5 before the floor rounds to the nearest whole percentage. For 50 and then -20: 150 *
  // 80 / 100 - 100 + 0.5 is 20.5, stored as 20.
  const float combined = std::floor((static_cast<float>(values[index]) + 100.0f) *
                                        (static_cast<float>(percent) + 100.0f) / 100.0f -
                                    100.0f + 0.5f);
  // Clamped before the cast, as an int8_t holds no more: 100 and then 50 combine to 200 and are
  // stored as 127. A later percentage works on the clamped value.
  values[index] = static_cast<int8_t>(combined > 127.0f    ? 127.0f
                                      : combined < -128.0f ? -128.0f
                                                           : combined);
}

// Bit c of row r moves to bit r of row c: the off-diagonal blocks of each
// size swap, from halves down to single bits.
void TransposeBits(std::array<uint16_t, 16>& rows) {
  static constexpr uint16_t kLowHalves[] = {0x00ff, 0x0f0f, 0x3333, 0x5555};
  size_t step = 0;
  for (unsigned j = 8; j != 0; j >>= 1, ++step) {
    const uint16_t mask = kLowHalves[step];
    for (size_t k = 0; k < 16; ++k) {
      if (k & j) continue;
      // t holds the bits in which the high block of row k and the low block of row k + j differ;
      // flipping them in both rows swaps the blocks without a spare copy. With j = 8, bit 8 of row
      // 0 lands in bit 0 of row 8.
      const uint16_t t = static_cast<uint16_t>(((rows[k] >> j) ^ rows[k + j]) & mask);
      rows[k + j] = static_cast<uint16_t>(rows[k + j] ^ t);
      rows[k] = static_cast<uint16_t>(rows[k] ^ (t << j));
    }
  }
}

// A tracker's boxes inside the tile with world bounds `tile`, made local:
// visit(min, max) per box, [min, max) within 0 ... 16 on every axis. Cells
// a tracker reports outside the tile are ignored. Each box is clipped
// before the offset, so no coordinate leaves the int range.
template <typename F>
void ForEachLocalBox(const CollisionTracker& tracker, const csg::Cube3i& tile, F&& visit) {
  tracker.VisitCells(tile, [&](const csg::Region3i& cells) {
    for (const csg::Cube3i& c : cells.GetContents()) {
      const csg::Point3i lo(std::max(c.min.x, tile.min.x), std::max(c.min.y, tile.min.y),
                            std::max(c.min.z, tile.min.z));
      const csg::Point3i hi(std::min(c.max.x, tile.max.x), std::min(c.max.y, tile.max.y),
                            std::min(c.max.z, tile.max.z));
      // A box that misses the tile comes out of the clipping empty or inverted and is dropped
      // here. On an axis where the tile spans 16 to 32, a box from 10 to 20 is clipped to 16 to 20
      // and visited as 0 to 4.
      if (lo.x >= hi.x || lo.y >= hi.y || lo.z >= hi.z) continue;
      visit(csg::Point3i(lo.x - tile.min.x, lo.y - tile.min.y, lo.z - tile.min.z),
            csg::Point3i(hi.x - tile.min.x, hi.y - tile.min.y, hi.z - tile.min.z));
    }
  });
}

// The voxels of a tracker inside the tile, by bit index (y outermost, then
// x, then z).
template <typename F>
void ForEachVoxel(const CollisionTracker& tracker, const csg::Cube3i& tile, F&& visit) {
  ForEachLocalBox(tracker, tile, [&](const csg::Point3i& lo, const csg::Point3i& hi) {
    for (int y = lo.y; y < hi.y; ++y)
      for (int x = lo.x; x < hi.x; ++x)
        for (int z = lo.z; z < hi.z; ++z) visit(x * 16 + y * 256 + z);
  });
}

// Sets the tracker's voxels inside the tile with world bounds `tileBounds`.
void MarkTracker(TileBits& set, const CollisionTracker& tracker, const csg::Cube3i& tileBounds) {
  TileBits::Words& words = set.GetWords();
  ForEachLocalBox(tracker, tileBounds, [&](const csg::Point3i& lo, const csg::Point3i& hi) {
    // A box's z range is one run of bits in each of its rows.
    const uint64_t row = ((uint64_t(1) << (hi.z - lo.z)) - 1) << lo.z;
    // Each word holds four x rows of 16 bits. For x = 5, y = 1 and z from 2 up to 5, row is 0x1c
    // and goes into word 5 shifted by 16, so its lowest bit is index 338, the same as 5 * 16 + 256
    // + 2.
    for (int y = lo.y; y < hi.y; ++y)
      for (int x = lo.x; x < hi.x; ++x)
        words[static_cast<size_t>(y * 4 + x / 4)] |= row << ((x % 4) * 16);
  });
}

}  // namespace

NavGridTileData::NavGridTileData(NavGridTile& tile) : tile_(tile), mesh_(tile.GetIndex()) {
  StampVersion();
  const int32_t count = ++sTotalCount_;
  int32_t threshold = sReportThreshold_.load();
  while (count > threshold) {
    // Only the thread that raises the threshold logs the crossing. A failed exchange reloads the
    // threshold, and the loop tests the count against it again.
    if (sReportThreshold_.compare_exchange_weak(threshold, threshold + 100)) {
      LOG(physics.navgrid, 9) << "physics.navgridtile "
                              << " sTotalNavGridTileDataCount: " << count
                              << " size per tile data:" << sizeof(NavGridTileData);
      break;
    }
  }
}

NavGridTileData::~NavGridTileData() { --sTotalCount_; }

// The counter is process-wide, so data made anew for a tile does not start again from the stamps
// of the data before it.
void NavGridTileData::StampVersion() { version_ = ++sVersion_; }

void NavGridTileData::GetSolidAndSupport(const TileBits*& solid, const TileBits*& support) {
  RefreshSolid();
  RefreshSupport();
  solid = &solid_;
  support = &support_;
}

float NavGridTileData::GetMovementSpeedBonus(const csg::Point3i& local) {
  RefreshSpeed();
  const size_t index = CheckedIndex(local);
  if (!movementSpeed_) return 0.0f;
  return SpeedBonusOf(movementSpeed_[index]);
}

float NavGridTileData::GetNavPreference(const csg::Point3i& local) {
  RefreshSpeed();
  const size_t index = CheckedIndex(local);
  if (!navPreference_) return 0.0f;
  // A stored -100 or less reads as -0.99, so one plus the preference stays above zero.
  const int value = navPreference_[index] < -99 ? -99 : navPreference_[index];
  return static_cast<float>(value) / 100.0f;
}

float NavGridTileData::GetMaxNavPreference() {
  RefreshSpeed();
  return maxNavPreference_;
}

bool NavGridTileData::IsGuardPassable(const std::shared_ptr<om::Entity>& entity,
                                      const csg::Point3i& local) {
  RefreshGuard();
  // The two cheap tests settle most voxels without visiting trackers. The guard bits are a union
  // that does not say whose voxel it is, so past them each guard in the tile is asked about the
  // world point, until one refuses.
  if (!movementGuardPresent_) return true;
  if (!movementGuard_.Test(CheckedIndex(local))) return true;
  const csg::Point3i world = tile_.GetWorldBounds().min + local;
  bool refused = false;
  tile_.ForEachTracker([&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>&) {
    if (tracker.GetType() != MOVEMENT_GUARD) return false;
    const auto* guard = dynamic_cast<const MovementGuardSource*>(&tracker);
    refused = guard && !guard->CanPassThrough(entity, world);
    return refused;
  });
  return !refused;
}

void NavGridTileData::TellGridIfQueryStateChanged(uint32_t dirtyBefore) {
  // Only the tile's current data is in the grid's table.
  if (((dirtyBefore ^ dirtyBits_) & kQueryDirty) && tile_.GetTileData() == this)
    tile_.GetNavGrid().GetTiles().OnTileDataChanged(tile_);
}

void NavGridTileData::MarkDirty(TrackerType type) {
  const uint32_t before = dirtyBits_;
  if (type >= 0 && type < 32) dirtyBits_ |= 1u << type;
  // Terrain feeds two sets, its own and the solid one, so the bit of its type alone would leave
  // the solid set stale.
  if (type == TERRAIN) dirtyBits_ |= kSolidDirty;
  if (type == PLATFORM) dirtyBits_ |= kSupportDirty;
  TellGridIfQueryStateChanged(before);
  // Tests all pending bits, not just those of this type. meshDirty_ is kept apart because a voxel
  // read may clear the bits long before the mesh is rebuilt.
  if (dirtyBits_ & kMeshBits) {
    meshDirty_ = true;
    tile_.GetNavGrid().GetTiles().SignalMeshDirty(tile_.GetIndex(), HasColoredSubspaces());
  }
}

void NavGridTileData::RefreshForMesh() {
  RefreshSolid();
  RefreshSupport();
  RefreshSpeed();
  RefreshGuard();
}

void NavGridTileData::RebuildMesh() {
  // Build below takes the preference array and the guard set as they stand, so they have to be
  // current first.
  RefreshForMesh();
  TileBits standable;
  NavGrid& grid = tile_.GetNavGrid();
  grid.GetQueries().ComputeStandableBits(tile_.GetIndex(), csg::Point3i(0, 0, 0),
                                         csg::Point3i(16, 16, 16), standable);
  // New subspaces have no colour: a mesh that had some must be coloured
  // again, whatever made it rebuild (a neighbour's data made anew, say).
  const bool colored = HasColoredSubspaces();
  mesh_.Build(standable, navPreference_.get(), movementGuard_);
  meshDirty_ = false;
  if (colored) grid.GetTiles().SignalMeshDirty(tile_.GetIndex(), true);
}

void NavGridTileData::RefreshBits(TileBits& set, uint32_t bit, TrackerType first,
                                  TrackerType second) {
  const uint32_t mask = 1u << bit;
  if (!(dirtyBits_ & mask)) return;
  set.ResetAll();
  const csg::Cube3i bounds = tile_.GetWorldBounds();
  tile_.ForEachTracker([&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>&) {
    const TrackerType type = tracker.GetType();
    if (type != first && type != second) return false;
    MarkTracker(set, tracker, bounds);
    return false;
  });
  StampVersion();
  const uint32_t before = dirtyBits_;
  dirtyBits_ &= ~mask;
  // The columns combine solid and support, so recomputing either makes them stale; terrain has no
  // part in them.
  if (&set != &terrain_) dirtyBits_ |= kColumnsDirty;
  TellGridIfQueryStateChanged(before);
}

void NavGridTileData::RefreshGuard() {
  if (!(dirtyBits_ & kGuardDirty)) return;
  const uint32_t before = dirtyBits_;
  dirtyBits_ &= ~kGuardDirty;
  movementGuard_.ResetAll();
  movementGuardPresent_ = false;
  const csg::Cube3i bounds = tile_.GetWorldBounds();
  tile_.ForEachTracker([&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>&) {
    if (tracker.GetType() != MOVEMENT_GUARD) return false;
    // Set for a guard even if it marks no voxel inside the tile.
    movementGuardPresent_ = true;
    MarkTracker(movementGuard_, tracker, bounds);
    return false;
  });
  StampVersion();
  TellGridIfQueryStateChanged(before);
}

void NavGridTileData::PrepareForQueries() {
  RefreshSolid();
  RefreshSupport();
  RefreshGuard();
  // Tested after the refreshes, because recomputing the solid or support set raises this bit.
  if (!(dirtyBits_ & kColumnsDirty)) return;
  if (!columns_) columns_ = std::make_unique<Columns>();
  const TileBits::Words& solid = solid_.GetWords();
  const TileBits::Words& support = support_.GetWords();
  for (size_t x = 0; x < 16; ++x) {
    // The rows of z over y, turned into columns of y over z.
    std::array<uint16_t, 16> solidRows, floorRows;
    const size_t shift = (x % 4) * 16;
    for (size_t y = 0; y < 16; ++y) {
      const size_t word = y * 4 + x / 4;
      solidRows[y] = static_cast<uint16_t>(solid[word] >> shift);
      floorRows[y] = static_cast<uint16_t>((solid[word] | support[word]) >> shift);
    }
    TransposeBits(solidRows);
    TransposeBits(floorRows);
    // A column solid at layer 3 with support at layer 7 has bits 3, 19 and 23 set.
    for (size_t z = 0; z < 16; ++z)
      (*columns_)[x * 16 + z] = uint32_t{solidRows[z]} | uint32_t{floorRows[z]} << 16;
  }
  const uint32_t before = dirtyBits_;
  dirtyBits_ &= ~kColumnsDirty;
  TellGridIfQueryStateChanged(before);
}

void NavGridTileData::RefreshSpeed() {
  if (!(dirtyBits_ & kSpeedDirty)) return;
  const uint32_t before = dirtyBits_;
  dirtyBits_ &= ~kSpeedDirty;
  maxNavPreference_ = 0.0f;
  // ApplyPercent compounds onto what is stored, so the arrays must go first, or each refresh would
  // apply the same modifiers again.
  movementSpeed_.reset();
  navPreference_.reset();
  const csg::Cube3i bounds = tile_.GetWorldBounds();
  tile_.ForEachTracker([&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>&) {
    if (tracker.GetType() != MOVEMENT_MODIFIER) return false;
    const int32_t count = ++sSpeedTrackerCount_;
    LOG(physics.navgrid, 9) << " _movementSpeedTrackerPresent Count: " << count
                            << " size of speed data: " << kTileVoxels;
    const auto* source = dynamic_cast<const MovementModifierSource*>(&tracker);
    const float m = source ? source->GetModifier() : 0.0f;
    const float n = source ? source->GetNavPreferenceModifier() : 0.0f;
    // Keeps the factor of greatest magnitude with its sign: -0.5 wins over 0.3. It is taken per
    // tracker, before any combining or clamping, and a NaN fails the comparison.
    if (std::fabs(n) > std::fabs(maxNavPreference_)) maxNavPreference_ = n;
    const int32_t speed = ToPercent(m);
    const int32_t preference = ToPercent(n);
    ForEachVoxel(tracker, bounds, [&](int bit) {
      ApplyPercent(movementSpeed_, static_cast<size_t>(bit), speed);
      ApplyPercent(navPreference_, static_cast<size_t>(bit), preference);
    });
    return false;
  });
  StampVersion();
  TellGridIfQueryStateChanged(before);
}

void NavGridTileData::ComputeMemoryUsage(dm::MemoryProfile& profile) const {
  // The bit sets lie inside the object and are covered by its size; only the separately allocated
  // arrays are added, and only while they exist.
  uint64_t bytes = sizeof(NavGridTileData);
  if (movementSpeed_) bytes += kTileVoxels;
  if (navPreference_) bytes += kTileVoxels;
  if (columns_) bytes += sizeof(Columns);
  profile["NavGridTileData"][this] = bytes;
  mesh_.ComputeMemoryUsage(profile);
}

}  // namespace veldrin::phys
