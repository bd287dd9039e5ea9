#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "csg/point.h"
#include "dm/memory_profile.h"
#include "physics/bit_set.h"
#include "physics/subspace.h"

namespace veldrin::protocol {
class shapelist;
}

namespace veldrin::phys {

// A tile's walkability graph: every level cut into rectangles of standable
// voxels with equal navigation preference and guard coverage, linked to
// the rectangles they touch on the same and the neighbouring levels.
class NavGridMeshTile {
 public:
  using Level = std::vector<std::shared_ptr<Subspace>>;
  using Bits = BitSet<4096>;

  explicit NavGridMeshTile(const csg::Point3i& index);
  ~NavGridMeshTile();
  NavGridMeshTile(const NavGridMeshTile&) = delete;
  NavGridMeshTile& operator=(const NavGridMeshTile&) = delete;

  // `navPreference` is a 4096-entry array or null.
  void Build(const Bits& standable, const int8_t* navPreference, const Bits& movementGuard);
  // y in 0 ... 15; std::out_of_range for any other.
  const Level& GetLevel(int y) const { return levels_.at(static_cast<size_t>(y)); }
  // The places in level y of the subspaces that reach one side of the
  // tile, in level order: side 0 is x = 0, 1 is x = 16, 2 is z = 0 and 3
  // is z = 16.
  struct SideList {
    const uint16_t* first;
    const uint16_t* last;
    const uint16_t* begin() const { return first; }
    const uint16_t* end() const { return last; }
  };
  SideList GetSide(int y, int side) const {
    const auto& range = sideRanges_.at(static_cast<size_t>(y) * 4 + static_cast<size_t>(side));
    return {sideEntries_.data() + range.first, sideEntries_.data() + range.second};
  }
  bool HasColoredSubspaces() const;
  // Mode 1: greys per level, whole-level subspaces left out; mode 2: the
  // topology colours; other modes draw nothing.
  void DrawSubspaces(protocol::shapelist& shapes, int mode) const;
  const csg::Point3i& GetIndex() const { return index_; }

  void ComputeMemoryUsage(dm::MemoryProfile& profile) const;

 private:
  struct Cuts;
  struct CutInputs;
  void ReleaseLevels();
  // A build whose inputs cut as the last one's did: new subspaces in the
  // old ones' places, with their links and side lists.
  void RemakeSubspaces();
  // Makes the subspaces of the cut levels and gives them their links.
  void MakeSubspaces(Cuts& cuts);
  void ListSides(const Cuts& cuts);

  csg::Point3i index_;
  std::array<Level, 16> levels_;
  // The links of all subspaces, grouped by subspace in level order; each
  // subspace's neighbour list is its part. Each entry points at a slot of
  // `levels_`. Kept across rebuilds.
  std::vector<Subspace::Neighbors::Slot> links_;
  // All levels' side lists in one array, kept across rebuilds; each
  // (level, side) names its part by start and end.
  std::vector<uint16_t> sideEntries_;
  std::array<std::pair<uint32_t, uint32_t>, 64> sideRanges_{};
  // What the last cut read; null before the first build.
  std::unique_ptr<CutInputs> lastCut_;
};

}  // namespace veldrin::phys
