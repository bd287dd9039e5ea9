/*
 * Splits one large region into integer regions per tile and sends edits and queries to the tiles
 * they cover. Adds and subtracts end in ChangeRegion, which checks the size, cuts the region into
 * one part per tile, applies the parts through ModifyTile, records each index in the changed set
 * and then runs the changed callback once. Region queries end in VisitTilesUnder, which creates no
 * tiles. The overloads at the top hide the difference between store tiles and plain ones. A notice
 * from a changed tile may release the map, so loops that change tiles test HasTileMap before each
 * one.
 */
#include "om/tiled_region.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/assert.h"
#include "core/exception.h"
#include "csg/chunks.h"
#include "csg/iterators.h"
#include "dm/store.h"

namespace veldrin::om {

namespace {

// Tiles one add or subtract may touch: a field of 2048 by 320 by 2048 voxels
// at the terrain's tile size.
constexpr int kMaxTilesPerChange = 1 << 18;

// What differs between the two kinds of tile map.
const BoxedTileMap::Container& Entries(const BoxedTileMap& tiles) { return tiles.GetContainer(); }
const LocalTileMap& Entries(const LocalTileMap& tiles) { return tiles; }

// How many tile indices a box of them holds, without overflow.
uint64_t IndexCount(const csg::Cube3i& indices) {
  uint64_t count = 1;
  for (int i = 0; i < 3; ++i) {
    // Widened before subtracting, since a box from the lowest to the highest int has an extent
    // that no 32-bit int holds.
    const int64_t extent = int64_t(indices.max.At(i)) - int64_t(indices.min.At(i));
    if (extent <= 0) return 0;
    // Saturates instead of wrapping: a wrapped, small count would make VisitTilesUnder walk an
    // enormous index box.
    if (count > UINT64_MAX / uint64_t(extent)) return UINT64_MAX;
    count *= uint64_t(extent);
  }
  return count;
}

dm::SharedRegion3iBox CreateTile(BoxedTileMap& tiles, const csg::Point3i& index) {
  const auto tile = tiles.GetStore().AllocObject<dm::Region3iBox>();
  tiles.Add(index, tile);
  return tile;
}
// Assigning through operator[] both inserts a missing entry and replaces a null one.
std::shared_ptr<csg::Region3i> CreateTile(LocalTileMap& tiles, const csg::Point3i& index) {
  auto tile = std::make_shared<csg::Region3i>();
  tiles[index] = tile;
  return tile;
}

const csg::Region3i& RegionOf(const dm::SharedRegion3iBox& tile) { return tile->Get(); }
const csg::Region3i& RegionOf(const std::shared_ptr<csg::Region3i>& tile) { return *tile; }

// Goes through the box's Modify, so the change is announced and traces may run before this
// returns.
void ChangeTile(const dm::SharedRegion3iBox& tile,
                const std::function<void(csg::Region3i&)>& change) {
  tile->Modify(change);
}
// Plain tiles have nobody to tell, so the change runs directly on the region.
void ChangeTile(const std::shared_ptr<csg::Region3i>& tile,
                const std::function<void(csg::Region3i&)>& change) {
  change(*tile);
}

// The entries' keys in ascending order: the hash maps' own order changes
// from run to run, and what is built from a walk (a clear's union, memory
// reports) is saved or shown.
template <typename Container>
std::vector<csg::Point3i> SortedKeys(const Container& entries) {
  std::vector<csg::Point3i> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Nothing for a box without volume (inverted, or with a NaN corner).
csg::Region3 RegionOfCube(const csg::Cube3& cube) {
  // An empty region is harmless further on: adds and subtracts find no parts and raise no
  // callback, and queries return nothing or false.
  return csg::detail::HasVolume(cube) ? csg::Region3(cube) : csg::Region3();
}

csg::Cube3 UnitCube(const csg::Point3& point, int tag) {
  return csg::Cube3(point, point + csg::Point3::one, tag);
}

}  // namespace

template <typename TileMap, typename TilePtr>
TiledRegion<TileMap, TilePtr>::TiledRegion(const csg::Point3i& tileSize, TileMap* tiles)
    : tileSize_(tileSize), tiles_(tiles) {
  // Tile edges are divisors in CheckChangeSize, so a zero edge would divide by zero there.
  ASSERT(tileSize.x > 0 && tileSize.y > 0 && tileSize.z > 0);
  ASSERT(tiles != nullptr);
}

template <typename TileMap, typename TilePtr>
bool TiledRegion<TileMap, TilePtr>::IsEmpty() const {
  // Looks at entries, not content: after Clear on a map with tiles this still returns false.
  return Entries(*tiles_).empty();
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::Clear() {
  csg::Region3 cleared;
  std::vector<csg::Point3i> indices;
  // Collects the indices first and changes nothing during the walk. The bounds are whole tiles, so
  // the callback's region also covers tiles that were already empty. With no tiles it stays empty
  // and no callback runs.
  ForEachTile([&](const csg::Point3i& index, const csg::Region3i&) {
    cleared.AddUnique(GetTileBounds(index));
    indices.push_back(index);
  });
  // A synchronous trace of one tile may change the map: each is looked up
  // again.
  for (const csg::Point3i& index : indices) {
    if (!HasTileMap()) return;
    // Uses FindTile rather than GetTile, so a tile removed by an earlier notice isn't created
    // again.
    if (const TilePtr tile = FindTile(index)) ChangeTile(tile, [](csg::Region3i& t) { t.Clear(); });
  }
  NotifyChanged(cleared);
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::AddPoint(const csg::Point3& point, int tag) {
  AddRegion(RegionOfCube(UnitCube(point, tag)));
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::AddCube(const csg::Cube3& cube) {
  AddRegion(RegionOfCube(cube));
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::AddRegion(const csg::Region3& region) {
  ChangeRegion(region, true);
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::SubtractPoint(const csg::Point3& point) {
  SubtractRegion(RegionOfCube(UnitCube(point, 0)));
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::SubtractCube(const csg::Cube3& cube) {
  SubtractRegion(RegionOfCube(cube));
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::SubtractRegion(const csg::Region3& region) {
  ChangeRegion(region, false);
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::CheckChangeSize(const csg::Region3& region) const {
  const csg::Region3i cells = csg::ToInt(region);
  // A double, because three axes that each span the whole integer range give a product far beyond
  // 64 bits.
  double tileCount = 0;
  // Counts cube by cube, so a tile under two cubes counts twice. The total is an upper bound on
  // the tiles touched, reached by arithmetic alone without listing any tile.
  for (const csg::Cube3i& cube : cells.GetContents()) {
    double cubeTiles = 1;
    for (int axis = 0; axis < 3; ++axis) {
      const int64_t size = tileSize_.At(axis);
      // Rounds towards minus infinity, where plain division rounds towards zero. With size 16, -1
      // and -16 give -1 and -17 gives -2; plain division would put -1 in tile 0.
      const auto floorDiv = [size](int64_t a) {
        return a >= 0 ? a / size : -((-a + size - 1) / size);
      };
      const int64_t low = cube.min.At(axis);
      const int64_t high = cube.max.At(axis);
      // The maximum is exclusive, hence high - 1. With size 16, a span from -1 to 17 covers tiles
      // -1 to 1, so 1 - (-1) + 1 = 3, while 0 to 16 covers just one.
      cubeTiles *= high > low ? static_cast<double>(floorDiv(high - 1) - floorDiv(low) + 1) : 0;
    }
    tileCount += cubeTiles;
  }
  if (tileCount > kMaxTilesPerChange) {
    throw core::Exception("a change of " + std::to_string(static_cast<int64_t>(tileCount)) +
                          " tiles is more than the " + std::to_string(kMaxTilesPerChange) +
                          " one change may touch");
  }
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::ChangeRegion(const csg::Region3& region, bool add) {
  // Must come before the partition, which would otherwise build a part for every tile of an
  // oversized region.
  CheckChangeSize(region);
  const csg::Region3i cells = csg::ToInt(region);
  // Gathered by index first: each tile is changed once, and new tiles are
  // created (and get their store ids) in an order given by the content.
  std::map<csg::Point3i, csg::Region3i> parts;
  csg::PartitionRegionIntoChunks(cells, tileSize_,
                                 [&](const csg::Point3i& index, const csg::Region3i& part) {
                                   parts.emplace(index, part);
                                   return false;
                                 });
  for (const auto& entry : parts) {
    // A tile's notice may have ended the owner, and with it the map.
    if (!HasTileMap()) return;
    const csg::Region3i& part = entry.second;
    // ModifyTile creates a missing tile, so a subtract over unused space also leaves empty tiles
    // behind, and they count in GetTileCount.
    ModifyTile(entry.first, [&part, add](csg::Region3i& tile) {
      if (add) {
        tile.Add(part);
      } else {
        tile.Subtract(part);
      }
    });
    changed_.insert(entry.first);
  }
  // Passes the caller's region, not the integer cells. If the last tile's notice released the map,
  // the callback is already null and this does nothing.
  NotifyChanged(region);
}

template <typename TileMap, typename TilePtr>
csg::Region3 TiledRegion<TileMap, TilePtr>::IntersectPoint(const csg::Point3& point) const {
  return IntersectRegion(RegionOfCube(UnitCube(point, 0)));
}

template <typename TileMap, typename TilePtr>
csg::Region3 TiledRegion<TileMap, TilePtr>::IntersectCube(const csg::Cube3& cube) const {
  return IntersectRegion(RegionOfCube(cube));
}

template <typename TileMap, typename TilePtr>
csg::Region3 TiledRegion<TileMap, TilePtr>::IntersectRegion(const csg::Region3& region) const {
  const csg::Region3i query = csg::ToInt(region);
  csg::Region3 result;
  // Returning false keeps the walk going, so every tile under the query's bounds adds its share.
  VisitTilesUnder(query, [&](const csg::Region3i& tile) {
    result.AddUnique(csg::ToFloat(tile & query));
    return false;
  });
  return result;
}

template <typename TileMap, typename TilePtr>
bool TiledRegion<TileMap, TilePtr>::Contains(const csg::Point3& point) const {
  // Tests the unit cube that starts at the point, so a point at (2, 0, 5) asks about the space up
  // to (3, 1, 6).
  return IntersectsRegion(RegionOfCube(UnitCube(point, 0)));
}

template <typename TileMap, typename TilePtr>
bool TiledRegion<TileMap, TilePtr>::IntersectsCube(const csg::Cube3& cube) const {
  return IntersectsRegion(RegionOfCube(cube));
}

template <typename TileMap, typename TilePtr>
bool TiledRegion<TileMap, TilePtr>::IntersectsRegion(const csg::Region3& region) const {
  const csg::Region3i query = csg::ToInt(region);
  // Stops at the first tile that overlaps; later tiles aren't looked at.
  return VisitTilesUnder(query, [&](const csg::Region3i& tile) { return tile.Intersects(query); });
}

// Selects tiles by the query's bounding box, so a tile lying in a gap between the query's cubes is
// visited too. Visitors must intersect with the query themselves.
template <typename TileMap, typename TilePtr>
bool TiledRegion<TileMap, TilePtr>::VisitTilesUnder(
    const csg::Region3i& query, const std::function<bool(const csg::Region3i&)>& visit) const {
  if (query.IsEmpty()) return false;
  const csg::Cube3i indices = csg::GetChunkIndex(query.GetBounds(), tileSize_);
  const auto& entries = Entries(*tiles_);
  // A save or a script can leave a null entry: refused, not dereferenced.
  const auto visitTile = [&visit](const TilePtr& tile) {
    if (!tile) throw core::Exception("null tile");
    return visit(RegionOf(tile));
  };
  // Takes the cheaper walk: a query over 8 indices in a map of 500 tiles does 8 lookups, while one
  // over 1000 indices in a map of 10 tiles scans the 10 entries.
  if (IndexCount(indices) <= entries.size()) {
    for (csg::Cube3PointIterator it(indices), end; it != end; ++it) {
      const auto found = entries.find(*it);
      if (found != entries.end() && visitTile(found->second)) return true;
    }
    return false;
  }
  // A large query over few tiles looks at the tiles, not at every index it
  // spans, in the order of the index walk above (y, then x, then z).
  std::vector<std::pair<csg::Point3i, const TilePtr*>> under;
  for (const auto& [index, tile] : entries) {
    if (indices.Contains(index)) under.emplace_back(index, &tile);
  }
  // Sorting gives both branches one visiting order, so the order of a result's parts doesn't
  // depend on how many tiles the map holds.
  std::sort(under.begin(), under.end(), [](const auto& a, const auto& b) {
    return std::make_tuple(a.first.y, a.first.x, a.first.z) <
           std::make_tuple(b.first.y, b.first.x, b.first.z);
  });
  for (const auto& entry : under) {
    if (visitTile(*entry.second)) return true;
  }
  return false;
}

template <typename TileMap, typename TilePtr>
TilePtr TiledRegion<TileMap, TilePtr>::GetTile(const csg::Point3i& index) {
  // FindTile gives null for a missing entry and for a null one, so both lead to a new tile.
  // Creating it neither marks the index as changed nor runs the changed callback.
  if (TilePtr tile = FindTile(index)) return tile;
  return CreateTile(*tiles_, index);
}

template <typename TileMap, typename TilePtr>
TilePtr TiledRegion<TileMap, TilePtr>::FindTile(const csg::Point3i& index) const {
  const auto& entries = Entries(*tiles_);
  const auto found = entries.find(index);
  return found == entries.end() ? TilePtr() : found->second;
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::ClearTile(const csg::Point3i& index) {
  // Clearing a missing tile creates nothing and raises no callback. An existing one is reported by
  // its full bounds, but its index isn't added to the changed set.
  const TilePtr tile = FindTile(index);
  if (!tile) return;
  ChangeTile(tile, [](csg::Region3i& t) { t.Clear(); });
  NotifyChanged(csg::Region3(GetTileBounds(index)));
}

template <typename TileMap, typename TilePtr>
int TiledRegion<TileMap, TilePtr>::GetTileCount() const {
  // Counts null entries as well, which GetCubeCount skips.
  return static_cast<int>(Entries(*tiles_).size());
}

template <typename TileMap, typename TilePtr>
int TiledRegion<TileMap, TilePtr>::GetCubeCount() const {
  int count = 0;
  ForEachTile([&](const csg::Point3i&, const csg::Region3i& tile) {
    count += static_cast<int>(tile.GetContents().size());
  });
  return count;
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::OptimizeChangedTiles(const char* reason) {
  // A copy: a tile's notice may clear the set or change the region again.
  const ChangedSet indices = changed_;
  for (const csg::Point3i& index : indices) {
    if (!HasTileMap()) return;
    // Merging goes through ModifyTile, so store tiles announce it, but the changed callback isn't
    // called.
    ModifyTile(index, [reason](csg::Region3i& tile) { tile.OptimizeByMerge(reason); });
  }
}

template <typename TileMap, typename TilePtr>
csg::Cube3 TiledRegion<TileMap, TilePtr>::GetTileBounds(const csg::Point3i& index) const {
  csg::Cube3 bounds;
  for (int i = 0; i < 3; ++i) {
    const double size = tileSize_[i];
    // Computed in double, so the upper edge of the highest index can't overflow. With size 16,
    // index -1 spans -16 to 0 and index 0 spans 0 to 16.
    bounds.min[i] = index[i] * size;
    bounds.max[i] = (index[i] + 1.0) * size;
  }
  return bounds;
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::ForEachTile(const TileVisitor& visit) const {
  const auto& entries = Entries(*tiles_);
  // Walks a snapshot of the keys and looks each one up again: an entry added during the walk isn't
  // visited, and one removed before its turn is skipped. The map itself must outlive the walk.
  for (const csg::Point3i& index : SortedKeys(entries)) {
    const auto found = entries.find(index);
    // A null entry holds nothing: nothing to visit, count or clear.
    if (found != entries.end() && found->second) visit(index, RegionOf(found->second));
  }
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::ModifyTile(const csg::Point3i& index,
                                               const TileChange& change) {
  // Leaves the changed set and the changed callback alone; ChangeRegion handles both itself.
  ChangeTile(GetTile(index), change);
}

template <typename TileMap, typename TilePtr>
void TiledRegion<TileMap, TilePtr>::NotifyChanged(const csg::Region3& region) const {
  if (!changedCallback_ || region.IsEmpty()) return;
  // Held: the owner's end, from a notice the callback raises, takes it.
  const ChangedCallback callback = changedCallback_;
  callback(region);
}

template <typename TileMap, typename TilePtr>
std::ostream& operator<<(std::ostream& out, const TiledRegion<TileMap, TilePtr>& region) {
  return out << region.GetTileCount() << " tiles";
}

// The member definitions live in this file, so other files can link only against the kinds
// instantiated here. Another kind of tile map needs its own Entries, CreateTile, RegionOf and
// ChangeTile overloads as well as a line here.
template class TiledRegion<BoxedTileMap, dm::SharedRegion3iBox>;
template class TiledRegion<LocalTileMap, std::shared_ptr<csg::Region3i>>;
template std::ostream& operator<<(std::ostream&, const Region3BoxedTiled&);
template std::ostream& operator<<(std::ostream&, const Region3Tiled&);

}  // namespace veldrin::om
