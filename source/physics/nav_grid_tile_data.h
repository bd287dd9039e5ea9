#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "csg/point.h"
#include "dm/memory_profile.h"
#include "physics/assert_sites.h"
#include "physics/bit_set.h"
#include "physics/nav_grid_mesh_tile.h"
#include "physics/tracker_type.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::phys {

class NavGridTile;

constexpr int TILE_SIZE = 16;
constexpr int kTileVoxels = TILE_SIZE * TILE_SIZE * TILE_SIZE;

// One bit per voxel of a tile, index x * 16 + y * 256 + z: a layer y is the
// four words 4y to 4y + 3, a row of z one 16-bit field of a word.
using TileBits = BitSet<kTileVoxels>;

inline int GetTileBitIndex(const csg::Point3i& local) {
  return local.x * TILE_SIZE + local.y * TILE_SIZE * TILE_SIZE + local.z;
}

// The derived voxel picture of one tile, computed from the trackers the
// tile lists. Each set is recomputed on its first read after a tracker of a
// type that feeds it changed. Owned by its tile; used on its grid's thread.
class NavGridTileData {
 public:
  explicit NavGridTileData(NavGridTile& tile);
  ~NavGridTileData();
  NavGridTileData(const NavGridTileData&) = delete;
  NavGridTileData& operator=(const NavGridTileData&) = delete;

  // Points are local to the tile. Inline: grid queries and searches read
  // little else, and a clean set is one bit test.
  bool IsSolid(const csg::Point3i& local) {
    if (dirtyBits_ & kSolidDirty) RefreshSolid();
    return solid_.Test(CheckedIndex(local));
  }
  bool IsTerrain(const csg::Point3i& local) {
    if (dirtyBits_ & kTerrainDirty) RefreshTerrain();
    return terrain_.Test(CheckedIndex(local));
  }
  bool IsSupport(const csg::Point3i& local) {
    if (dirtyBits_ & kSupportDirty) RefreshSupport();
    return support_.Test(CheckedIndex(local));
  }
  // The sets while no refresh is due, else null; the grid is told whenever
  // that changes, and of the column words, the guards and the speed
  // percentages below too.
  const TileBits* GetCleanSolid() const { return (dirtyBits_ & kSolidDirty) ? nullptr : &solid_; }
  const TileBits* GetCleanSupport() const {
    return (dirtyBits_ & kSupportDirty) ? nullptr : &support_;
  }
  // The sets as they stand, for a reader that knows them clean.
  const TileBits::Words& GetSolidWords() const { return solid_.GetWords(); }
  const TileBits::Words& GetSupportWords() const { return support_.GetWords(); }
  // One word per column of voxels, index x * 16 + z: bit y says layer y is
  // solid, bit 16 + y that it is solid or support. A column query reads
  // one word instead of a word per layer. Made on request, from the sets.
  using Columns = std::array<uint32_t, TILE_SIZE * TILE_SIZE>;
  // Null unless made since the sets last changed.
  const Columns* GetCleanColumns() const {
    return (dirtyBits_ & (kSolidDirty | kSupportDirty | kColumnsDirty)) ? nullptr : columns_.get();
  }
  // What the grid's point queries read straight, made ready: the solid and
  // support sets, their column words, and the guards.
  void PrepareForQueries();
  // No movement guard in the tile, and none to be found by a refresh.
  bool IsGuardFree() const { return !(dirtyBits_ & kGuardDirty) && !movementGuardPresent_; }
  // Both refreshed, solid first.
  void GetSolidAndSupport(const TileBits*& solid, const TileBits*& support);
  // Fractions: a stored percentage over 100.
  float GetMovementSpeedBonus(const csg::Point3i& local);
  // The speed percentages while no refresh is due (null: none stored).
  bool IsSpeedClean() const { return !(dirtyBits_ & kSpeedDirty); }
  const int8_t* GetSpeedPercentages() const { return movementSpeed_.get(); }
  static float SpeedBonusOf(int8_t percent) { return static_cast<float>(percent) / 100.0f; }
  // Never below -0.99.
  float GetNavPreference(const csg::Point3i& local);
  float GetMaxNavPreference();
  bool IsGuardPassable(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& local);

  void MarkDirty(TrackerType type);
  // What the mesh reads: solid, support, speed data and guards (not terrain).
  void RefreshForMesh();
  bool NeedsSolidOrSupportRefresh() const { return (dirtyBits_ & 0x5u) != 0; }
  int32_t GetVersion() const { return version_; }
  bool IsMeshDirty() const { return meshDirty_; }
  bool HasColoredSubspaces() const { return mesh_.HasColoredSubspaces(); }
  const NavGridMeshTile::Level& GetLevel(int y) const { return mesh_.GetLevel(y); }
  NavGridMeshTile::SideList GetSide(int y, int side) const { return mesh_.GetSide(y, side); }
  const NavGridMeshTile& GetMesh() const { return mesh_; }
  void RebuildMesh();

  void ComputeMemoryUsage(dm::MemoryProfile& profile) const;

  // Process-wide, over both sides' grids.
  static int32_t GetTotalCount() { return sTotalCount_.load(); }
  static int32_t GetMovementSpeedTrackerPresentCount() { return sSpeedTrackerCount_.load(); }

 private:
  using Percentages = std::unique_ptr<int8_t[]>;
  // The dirty bits of the sets, by the bit RefreshBits is given.
  static constexpr uint32_t kSolidDirty = 1u << 0;
  static constexpr uint32_t kTerrainDirty = 1u << 1;
  static constexpr uint32_t kSupportDirty = 1u << 2;
  static constexpr uint32_t kGuardDirty = 1u << MOVEMENT_GUARD;
  static constexpr uint32_t kSpeedDirty = 1u << MOVEMENT_MODIFIER;
  static constexpr uint32_t kColumnsDirty = 1u << 16;  // past every tracker type
  // What the mesh is cut from.
  static constexpr uint32_t kMeshBits = kSolidDirty | kSupportDirty | kGuardDirty | kSpeedDirty;
  // What the grid's point queries read.
  static constexpr uint32_t kQueryDirty =
      kSolidDirty | kSupportDirty | kGuardDirty | kSpeedDirty | kColumnsDirty;

  // Asserts the index, then the bit set refuses what is still outside.
  static size_t CheckedIndex(const csg::Point3i& local) {
    const int bitIndex = GetTileBitIndex(local);
    ASSERT_SITE(bitIndex >= 0 && bitIndex < TILE_SIZE * TILE_SIZE * TILE_SIZE, kTileDataBitIndex);
    // A negative index turns huge and the bit set refuses it too.
    return static_cast<size_t>(bitIndex);
  }
  void StampVersion();
  void TellGridIfQueryStateChanged(uint32_t dirtyBefore);
  // Clears `set` and marks the trackers of the given types into it.
  void RefreshBits(TileBits& set, uint32_t bit, TrackerType first, TrackerType second);
  void RefreshSolid() { RefreshBits(solid_, 0, COLLISION, TERRAIN); }
  void RefreshTerrain() { RefreshBits(terrain_, 1, TERRAIN, TERRAIN); }
  void RefreshSupport() { RefreshBits(support_, 2, LADDER, PLATFORM); }
  void RefreshGuard();
  void RefreshSpeed();

  NavGridTile& tile_;
  uint32_t dirtyBits_ = ~0u;
  int32_t version_ = 0;
  bool meshDirty_ = true;
  TileBits solid_;
  TileBits terrain_;
  TileBits support_;
  Percentages movementSpeed_;
  Percentages navPreference_;
  float maxNavPreference_ = 0.0f;
  TileBits movementGuard_;
  bool movementGuardPresent_ = false;
  std::unique_ptr<Columns> columns_;
  NavGridMeshTile mesh_;

  static std::atomic<int32_t> sVersion_;
  static std::atomic<int32_t> sTotalCount_;
  static std::atomic<int32_t> sReportThreshold_;
  static std::atomic<int32_t> sSpeedTrackerCount_;
};

}  // namespace veldrin::phys
