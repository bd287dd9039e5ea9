/*
 * Answers movement questions over the navigation grid: whether a point, box, region or entity
 * shape is blocked, supported or standable, and how fast or how gladly a point is crossed. The
 * point tests for blocking, support and speed first read a flat table that holds, per tile,
 * pointers into its data and flags for the parts that are clean; a slot that cannot answer hands
 * over to the tile data or the tile itself. The table must be laid out before slots are filled and
 * before the tile bounds are set. StartRenewalRound makes the slots stale, and the first read of a
 * slot in a round renews its tile data's expiry. Queries for solid entities walk collision
 * trackers instead, so that the mover's own shape can be left out.
 */
#include "physics/nav_grid_queries.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "csg/chunks.h"
#include "csg/util.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/assert_sites.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"

namespace veldrin::phys {

namespace {

const csg::Point3i kUp(0, 1, 0);

// Holds a reference, not a copy, so build it only inside the statement that prints it; a temporary
// cube lives just until that full expression ends.
struct BoundsText {
  const csg::Cube3i& cube;
};
std::ostream& operator<<(std::ostream& out, const BoundsText& b) {
  return out << "(" << b.cube.min << " - " << b.cube.max << ")";
}

using Words = TileBits::Words;
using LayerWords = std::array<TileBits::Word, 4>;

// Copies the four words of one level, y in 0 ... 15, out of the tile's 64. Level 3, for example,
// is words 12 ... 15.
LayerWords Layer(const Words& words, int y) {
  const size_t first = static_cast<size_t>(y) * 4;
  return {words[first], words[first + 1], words[first + 2], words[first + 3]};
}

bool AnyWord(const LayerWords& layer) { return (layer[0] | layer[1] | layer[2] | layer[3]) != 0; }

// A null entity or one without a Mob component is no titan.
bool IsTitan(const std::shared_ptr<om::Entity>& entity) {
  const std::shared_ptr<om::Mob> mob = entity ? entity->GetComponent<om::Mob>() : nullptr;
  return mob && mob->GetMobCollisionType() == om::Mob::TITAN;
}

// Small enough for a titan to walk through: at most 4 x 2 x 4. The root
// entity never is.
bool IsSmallEntity(const std::shared_ptr<om::Entity>& entity) {
  if (!entity || om::IsRootEntity(entity)) return false;
  // The region is taken at the origin because only its size matters here, not where the entity
  // stands.
  const csg::Cube3 bounds = GetEntityCollisionRegion(entity, csg::Point3i()).GetBounds();
  return bounds.max.x - bounds.min.x <= 4 && bounds.max.y - bounds.min.y <= 2 &&
         bounds.max.z - bounds.min.z <= 4;
}

}  // namespace

// Replaces every slot, so nothing an earlier FillSlot stored survives a new layout.
void NavGridQueries::LayOutTable(size_t volume) { querySets_.assign(volume, QuerySets()); }

// Swapping with an empty vector gives the memory back, which clear() would not do. The box goes
// with it, so that no index is mapped to a slot that is gone.
void NavGridQueries::DropTable() {
  std::vector<QuerySets>().swap(querySets_);
  queryBox_ = UnsignedBox();
}

// Copies pointers and flags out of the tile data as they are now, so the slot must be filled again
// when any of them changes. With null data the flags stay 0 and the pointers null, which sends
// readers on to the slower paths.
void NavGridQueries::FillSlot(size_t slot, NavGridTileData* data) {
  QuerySets& sets = querySets_[slot];
  sets.data = data;
  sets.columns = data ? data->GetCleanColumns() : nullptr;
  sets.clean = 0;
  sets.speed = nullptr;
  if (!data) return;
  if (data->GetCleanSolid()) sets.clean |= kSolidClean;
  if (data->GetCleanSupport()) sets.clean |= kSupportClean;
  if (data->IsGuardFree()) sets.clean |= kGuardFree;
  if (data->IsSpeedClean()) {
    sets.clean |= kSpeedClean;
    sets.speed = data->GetSpeedPercentages();
  }
}

// The box is emptied first, so each early return leaves the table unused. The bounds count as
// empty when their own minimum does not lie inside them.
void NavGridQueries::SetTileBounds(const csg::Cube3i& tileBounds, const csg::Cube3i& tableRange,
                                   size_t base) {
  queryBox_ = UnsignedBox();
  // A table, once laid out, holds the tile bounds.
  if (querySets_.empty() || !NavGridTiles::InCube(tileBounds, tileBounds.min)) return;
  queryBox_.Set(tileBounds);
  // Slots run along z first, then y, then x. A table range of 4 x 2 x 8 tiles gives a y stride of
  // 8 and an x stride of 2 * 8 = 16.
  queryStrideY_ = static_cast<size_t>(tableRange.max.z - tableRange.min.z);
  queryStrideX_ = static_cast<size_t>(tableRange.max.y - tableRange.min.y) * queryStrideY_;
  queryBase_ = base;
}

// Counts capacity rather than size, so room kept from an earlier, larger layout is included.
uint64_t NavGridQueries::GetTableBytes() const { return querySets_.capacity() * sizeof(QuerySets); }

// Finds the slot of a tile and renews its data at most once per round; later reads in the same
// round cost one comparison. Null means the index has no slot. A slot without data is still
// returned, so callers must test the clean flags before they follow its data pointer.
NavGridQueries::QuerySets* NavGridQueries::RenewSets(const csg::Point3i& index) {
  size_t slot;
  if (!QuerySlot(index, slot)) return nullptr;
  QuerySets& sets = querySets_[slot];
  if (sets.renewed != renewalRound_ && sets.data) {
    sets.renewed = renewalRound_;
    tiles_.GetTableTile(slot)->RenewTileData(grid_.GetTileDataExpiryTime());
  }
  return &sets;
}

// Gives a tile's column words only if the slot was already renewed in this round, and never renews
// it itself. Null means "not ready", not "empty tile": callers must then take a path that goes
// through the tile, which does the renewing.
const NavGridTileData::Columns* NavGridQueries::ReadyColumns(const csg::Point3i& index) {
  size_t slot;
  if (!QuerySlot(index, slot)) return nullptr;
  const QuerySets& sets = querySets_[slot];
  if (sets.renewed != renewalRound_) return nullptr;
  // From clean sets, so what the data answers stays the same.
  const uint32_t both = kSolidClean | kSupportClean;
  // Columns combine solid and support, so both sets must be clean before they are prepared. `sets`
  // refers to the slot itself, so the return below sees a pointer stored there during this call;
  // it may still be null.
  if (!sets.columns && (sets.clean & both) == both)
    tiles_.GetTableTileData(slot)->PrepareForQueries();
  return sets.columns;
}

// Raising the counter makes all slots stale at once without touching them. Only when it wraps to 0
// must the marks be cleared, and counting goes on from 1 so that a cleared mark of 0 never equals
// the current round.
void NavGridQueries::StartRenewalRound() {
  if (++renewalRound_ != 0) return;
  // Wrapped: no slot may look renewed in the new round.
  for (QuerySets& sets : querySets_) sets.renewed = 0;
  renewalRound_ = 1;
}

// Tries the slot's solid words, then the tile data, then the grid's tile, and stops at the first
// that is available. Where no tile exists nothing blocks. TestVoxel takes the world point, while
// the tile calls take the offset within the tile.
[[gnu::noinline]] bool NavGridQueries::IsBlockedThroughTile(const csg::Point3i& point) {
  const csg::Point3i index = NavGridTiles::TileIndexOf(point);
  bool blocked;
  const QuerySets* sets = RenewSets(index);
  // Without the clean flag the words may not be read directly; IsSolid on the data or tile has to
  // answer.
  if (sets && (sets->clean & kSolidClean)) {
    blocked = TestVoxel(sets->data->GetSolidWords(), point);
  } else if (NavGridTileData* data =
                 tiles_.FindTableTileData(index, grid_.GetTileDataExpiryTime())) {
    blocked = data->IsSolid(NavGridTiles::TileOffsetOf(point));
  } else {
    NavGridTile* tile = tiles_.FindGridTile(index);
    blocked = tile && tile->IsSolid(NavGridTiles::TileOffsetOf(point));
  }
  LOG(physics.navgrid, 7) << "checking if " << point
                          << " is blocked (result:" << (blocked ? "true" : "false") << ")";
  return blocked;
}

// Splits the cube at tile borders and asks each tile about its own part: x from 10 to 20 becomes
// six voxels in tile 0 and four in tile 1. A part without volume or without a tile blocks nothing.
bool NavGridQueries::IsBlocked(const csg::Cube3i& cube) {
  return csg::PartitionCubeIntoChunks<16>(
      cube, [this](const csg::Point3i& index, const csg::Cube3i& part) {
        if (!csg::detail::HasVolume(part)) return false;
        NavGridTile* tile = tiles_.FindGridTile(index);
        return tile && tile->IsSolid(part);
      });
}

bool NavGridQueries::IsBlocked(const csg::Region3i& region) {
  LOG(physics.navgrid, 7) << "::IsBlocked checking world region " << BoundsText{region.GetBounds()};
  for (const csg::Cube3i& cube : region.GetContents())
    if (IsBlocked(cube)) return true;
  return false;
}

// Asks about the voxel at `point` itself, not the one above it: it can carry a mover if it is
// solid or support. Both sets must be clean to use the words; one dirty set sends the whole
// question to the tile data.
[[gnu::noinline]] bool NavGridQueries::IsSupportThroughTile(const csg::Point3i& point) {
  const csg::Point3i index = NavGridTiles::TileIndexOf(point);
  const QuerySets* sets = RenewSets(index);
  if (sets && (sets->clean & kSolidClean) && (sets->clean & kSupportClean))
    return TestVoxel(sets->data->GetSolidWords(), point) ||
           TestVoxel(sets->data->GetSupportWords(), point);
  if (NavGridTileData* data = tiles_.FindTableTileData(index, grid_.GetTileDataExpiryTime()))
    return data->IsSolid(NavGridTiles::TileOffsetOf(point)) ||
           data->IsSupport(NavGridTiles::TileOffsetOf(point));
  NavGridTile* tile = tiles_.FindGridTile(index);
  return tile && tile->IsSolidOrSupport(NavGridTiles::TileOffsetOf(point));
}

bool NavGridQueries::IsTerrain(const csg::Point3i& point) {
  NavGridTile* tile = tiles_.FindGridTile(NavGridTiles::TileIndexOf(point));
  const bool terrain = tile && tile->IsTerrain(NavGridTiles::TileOffsetOf(point));
  LOG(physics.navgrid, 7) << "checking if " << point
                          << " is terrain (result:" << (terrain ? "true" : "false") << ")";
  return terrain;
}

bool NavGridQueries::IsOccupied(const csg::Point3i& point) {
  const csg::Cube3i world = tiles_.GetWorldBounds();
  if (!world.Contains(point)) return false;
  NavGridTile* tile = tiles_.FindGridTile(NavGridTiles::TileIndexOf(point));
  if (!tile) return false;
  // A tracker of any type counts here, unlike in BlocksMover, where only collision and terrain do.
  return tile->ForEachTracker([&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>&) {
    return tracker.Intersects(point);
  });
}

bool NavGridQueries::IsOccupied(const std::shared_ptr<om::Entity>& entity,
                                const csg::Point3i& point) {
  // With a null entity the id is 0, so no tracker with a nonzero id is left out.
  const int32_t id = entity ? entity->GetObjectId() : 0;
  return tiles_.ForEachTrackerInRegion(
      GetEntityCollisionRegion(entity, point),
      [id](CollisionTracker& tracker) { return tracker.GetEntityId() != id; });
}

// Decides for one tracker whether it stops the mover, which must not be null. The mover's own
// trackers never do, and types other than COLLISION and TERRAIN are passed through.
bool NavGridQueries::BlocksMover(const std::shared_ptr<om::Entity>& mover, bool moverIsTitan,
                                 CollisionTracker& tracker) {
  if (tracker.GetEntityId() == mover->GetObjectId()) return false;
  switch (tracker.GetType()) {
    case COLLISION: {
      const std::shared_ptr<om::Entity> other = tracker.GetEntity();
      // A titan walks through small entities. A tracker whose entity is null does not count as
      // small, so it still blocks.
      if (moverIsTitan && IsSmallEntity(other)) return false;
      LOG(physics.navgrid, 7) << mover << " intersected collision box of " << other;
      return true;
    }
    case TERRAIN:
      LOG(physics.navgrid, 7) << mover << " intersected terrain";
      return true;
    default:
      return false;
  }
}

// Hands the callback each entity that blocks the mover at `location`; the callback returns true to
// end the walk, and that is also the result. A null entity gives false without a walk.
bool NavGridQueries::ForEachBlockingEntity(const std::shared_ptr<om::Entity>& entity,
                                           const csg::Point3i& location,
                                           const EntityCallback& callback) {
  LOG(physics.navgrid, 7) << "Entering ::ForEachBlockingEntity() for " << entity;
  bool stopped = false;
  if (entity) {
    const bool titan = IsTitan(entity);
    stopped = tiles_.ForEachTrackerInRegion(
        GetEntityCollisionRegion(entity, location), [&](CollisionTracker& tracker) {
          if (!BlocksMover(entity, titan, tracker)) return false;
          const std::shared_ptr<om::Entity> other = tracker.GetEntity();
          // A blocking tracker without an entity has nothing to hand over, so it is skipped and
          // the walk goes on.
          return other && callback(other);
        });
  }
  LOG(physics.navgrid, 7) << "Exiting ::ForEachBlockingEntity() for " << entity;
  return stopped;
}

bool NavGridQueries::IsStandable(const csg::Point3i& point) {
  const csg::Cube3i world = tiles_.GetWorldBounds();
  return world.Contains(point) && !IsBlocked(point) && IsSupported(point);
}

bool NavGridQueries::IsColumnStandable(const csg::Point3i& point, int height) {
  // The fast path takes at most 16 levels, so the body spans two tiles at most, and needs the
  // voxel below inside the bounds. It is left out while queries are logged, because it writes none
  // of the per-voxel log lines.
  if (height >= 1 && height <= TILE_SIZE && InBounds(point - kUp) && !LogsQueries()) {
    const NavGridTileData::Columns* here = ReadyColumns(NavGridTiles::TileIndexOf(point));
    const int standable = here ? ReadColumnStandable(*here, point, height) : -1;
    if (standable >= 0) return standable != 0;
  }
  // Voxel by voxel, with the same answer: floor below, then every level of the body free. A height
  // below 1 is treated as 1.
  if (IsBlocked(point) || !IsSupported(point)) return false;
  for (int i = 1; i < height; ++i)
    if (IsBlocked(point + csg::Point3i(0, i, 0))) return false;
  return true;
}

// Returns 1 or 0 for standable or not, and -1 if a neighbouring tile it needs is not ready; the
// caller must not take -1 for true. A column word holds the solid voxels of y = 0 ... 15 in its
// low half and the voxels that can be stood on in its high half. `height` must be 1 ... 16.
inline int NavGridQueries::ReadColumnStandable(const NavGridTileData::Columns& here,
                                               const csg::Point3i& point, int height) {
  const csg::Point3i index = NavGridTiles::TileIndexOf(point);
  const size_t column = ColumnOf(point);
  // The mask also gives the right level below zero: y = -1 is level 15 of the tile beneath.
  const int y = point.y & 15;
  uint32_t floor;
  if (y > 0) {
    // Bit 16 + y - 1 is the floor under the point; for y = 14 that is bit 29. At y = 0 the floor
    // is the top level of the tile below, its bit 31.
    floor = here[column] >> (16 + y - 1);
  } else {
    // The point below lies in the bounds, so its tile in the tile bounds.
    const NavGridTileData::Columns* below = ReadyColumns(index - kUp);
    if (!below) return -1;
    floor = (*below)[column] >> 31;
  }
  uint64_t solid = here[column] & 0xffffu;
  size_t slot;
  // Past the tile bounds no tile is found: nothing there blocks.
  if (y + height > TILE_SIZE && QuerySlot(index + kUp, slot)) {
    const NavGridTileData::Columns* above = ReadyColumns(index + kUp);
    // A tile that has a slot but no ready columns must not pass for air, so the question goes back
    // to the caller.
    if (!above) return -1;
    solid |= uint64_t{(*above)[column] & 0xffffu} << TILE_SIZE;
  }
  // One bit per level of the body. For y = 14 and height 3 these are bits 14, 15 and 16, the last
  // being level 0 of the tile above, which was shifted up by 16.
  const uint64_t body = ((uint64_t{1} << height) - 1) << y;
  return (floor & 1u) && !(solid & body);
}

// The whole region must be free, but a single supporting voxel under its lowest level is enough.
bool NavGridQueries::IsStandable(const csg::Region3i& region) {
  LOG(physics.navgrid, 7) << "::IsStandable checking world region "
                          << BoundsText{region.GetBounds()};
  if (IsBlocked(region)) {
    LOG(physics.navgrid, 7) << "region is blocked.  Definitely not standable!";
    return false;
  }
  return IsRegionSupported(region);
}

// Searches straight up if the given point is blocked, otherwise straight down, starting from the
// nearest point in the world. If nothing is found the result is the first point outside the world,
// for example y = world.min.y - 1, so callers must check for that.
csg::Point3i NavGridQueries::GetStandablePoint(const csg::Point3i& point) {
  const csg::Cube3i world = tiles_.GetWorldBounds();
  csg::Point3i current = world.GetClosestPoint(point);
  const int step = IsBlocked(point) ? 1 : -1;
  while (world.Contains(current)) {
    if (!IsBlocked(current) && IsSupported(current)) return current;
    current.y += step;
  }
  return current;
}

// Walks trackers rather than tile voxels, since voxels do not tell whose shape fills them: the
// mover's own must be ignored, and a titan ignores small entities. A null entity is never blocked.
bool NavGridQueries::IsBlocked(const std::shared_ptr<om::Entity>& entity,
                               const csg::Region3& region) {
  LOG(physics.navgrid, 7) << "Entering ::IsBlocked() for " << entity;
  bool blocked = false;
  if (entity) {
    const bool titan = IsTitan(entity);
    blocked = tiles_.ForEachTrackerInRegion(
        region, [&](CollisionTracker& tracker) { return BlocksMover(entity, titan, tracker); });
  }
  LOG(physics.navgrid, 7) << "Exiting ::IsBlocked() for " << entity << "(blocked? "
                          << (blocked ? "true" : "false") << ")";
  return blocked;
}

bool NavGridQueries::IsBlocked(const std::shared_ptr<om::Entity>& entity,
                               const csg::Point3i& point) {
  const csg::Region3 region = GetEntityCollisionRegion(entity, point);
  // An entity that is not solid is tested against the tile voxels, with its region rounded to
  // whole voxels.
  if (!IsSolidEntity(entity)) return IsBlocked(csg::ToInt(region));
  return IsBlocked(entity, region);
}

bool NavGridQueries::IsSupported(const std::shared_ptr<om::Entity>& entity,
                                 const csg::Point3i& point) {
  return EntityQueryShape(grid_, entity).IsSupported(point);
}

// `region` must already be the entity's shape at `point`; the blocked and support tests both work
// from the region alone.
bool NavGridQueries::IsStandable(const std::shared_ptr<om::Entity>& entity,
                                 const csg::Point3i& point, const csg::Region3& region) {
  if (IsBlocked(entity, region)) {
    LOG(physics.navgrid, 7) << "::IsStandable for " << entity
                            << " returning false.  Shape is blocked!";
    return false;
  }
  return IsRegionSupported(entity, point, csg::ToInt(region));
}

bool NavGridQueries::IsStandable(const std::shared_ptr<om::Entity>& entity,
                                 const csg::Point3i& point) {
  // The humanoid, the common mover, needs no shape, and the query then
  // takes no reference to the entity.
  const EntityQueryShape::Kind kind = queryKinds_.KindOf(entity);
  if (kind == EntityQueryShape::HUMANOID) return IsHumanoidStandable(entity, point);
  return IsStandableThroughShape(entity, point, kind);
}

[[gnu::noinline]] bool NavGridQueries::IsStandableThroughShape(
    const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point,
    EntityQueryShape::Kind kind) {
  return EntityQueryShape(grid_, entity, kind).IsStandable(point);
}

[[gnu::noinline]] bool NavGridQueries::IsHumanoidStandableThroughTiles(
    const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point) {
  // At the top and bottom of a ready tile without guards, its neighbour's
  // column word too.
  const QuerySets* sets = ReadySets(NavGridTiles::TileIndexOf(point));
  // In a guard-free tile the guard test can be dropped, so the columns alone decide for the
  // humanoid's three levels. A result of -1 falls through to the full test.
  if (sets && sets->columns && (sets->clean & kGuardFree) && InBounds(point - kUp) &&
      !LogsQueries()) {
    const int standable = ReadColumnStandable(*sets->columns, point, 3);
    if (standable >= 0) return standable != 0;
  }
  // The cheap and most often failing reads first; the guard, which may
  // create the point's tile, last.
  return IsColumnStandable(point, 3) && IsGuardPassable(entity, point);
}

csg::Point3i NavGridQueries::GetStandablePoint(const std::shared_ptr<om::Entity>& entity,
                                               const csg::Point3i& point) {
  const csg::Cube3i world = tiles_.GetWorldBounds();
  csg::Point3i current = world.GetClosestPoint(point);
  EntityQueryShape shape(grid_, entity);
  const csg::Point3i step = shape.IsBlocked(point) ? kUp : -kUp;
  LOG(physics.navgrid, 7) << "collision region for " << entity << " at " << current
                          << " in ::GetStandablePoint.";
  LOG(physics.navgrid, 7) << "::GetStandablePoint search direction is " << step;
  // A humanoid that is not blocked first tries its own level and the two above, so it prefers a
  // low step up to dropping down. From y = 10 it tries 10, 11 and 12, and only then searches
  // downwards from 10.
  if (GetMobCollisionType(entity) == om::Mob::HUMANOID && step.y < 0) {
    for (int up = 0; up < 3; ++up) {
      const csg::Point3i bump = current + kUp * up;
      LOG(physics.navgrid, 7) << "::GetStandablePoint checking bump up location " << bump;
      if (shape.IsStandable(bump)) {
        LOG(physics.navgrid, 7) << "Found it!  Breaking";
        return bump;
      }
    }
  }
  while (world.Contains(current)) {
    LOG(physics.navgrid, 7) << "::GetStandablePoint checking location " << current;
    if (shape.IsStandable(current)) {
      LOG(physics.navgrid, 7) << "Found it!  Breaking";
      return current;
    }
    LOG(physics.navgrid, 7) << "Still not standable.  Searching...";
    current = current + step;
  }
  // Nothing was found: the point now lies just outside the world, which is how a caller can tell.
  return current;
}

csg::Region3 NavGridQueries::GetStandableRegionAdjacentToEntity(
    const std::shared_ptr<om::Entity>& mover, const std::shared_ptr<om::Entity>& target) {
  // Without a source the region is empty, which callers read as a target that cannot be reached.
  if (!adjacentRegionSource_) {
    LOG(physics.navgrid, 1) << "no adjacent region source: nothing reaches " << target;
    return {};
  }
  csg::Region3 region = adjacentRegionSource_->GetRegionAdjacentToEntity(
      static_cast<int>(log::categories.physics.navgrid.level), mover, target);
  RemoveNonStandable(mover, region);
  return region;
}

// Sets in `bits` which voxels of a box within one tile are standable: solid or support directly
// below, and the voxel and the two above it not solid. Working on whole words handles 64 voxels at
// a time. Levels 1 ... 13 need only this tile, level 0 also the one below, and levels 14 and 15
// the one above.
void NavGridQueries::ComputeStandableBits(const csg::Point3i& index,
                                          const csg::Point3i& queryOffset,
                                          const csg::Point3i& queryExtents, TileBits& bits) {
  ASSERT_SITE(queryExtents.x > 0 && queryExtents.x + queryOffset.x <= TILE_SIZE,
              kStandableExtentsX);
  ASSERT_SITE(queryExtents.y > 0 && queryExtents.y + queryOffset.y <= TILE_SIZE,
              kStandableExtentsY);
  ASSERT_SITE(queryExtents.z > 0 && queryExtents.z + queryOffset.z <= TILE_SIZE,
              kStandableExtentsZ);
  // Repeats the limits and adds that no offset is negative. On a bad box `bits` is left as it was.
  for (int i = 0; i < 3; ++i) {
    if (!(queryExtents[i] > 0 && queryOffset[i] >= 0 && queryExtents[i] + queryOffset[i] <= 16))
      return;  // a failed check reads nothing
  }
  const int top = queryOffset.y + queryExtents.y;

  const TileBits* solidSet = nullptr;
  const TileBits* supportSet = nullptr;
  tiles_.GetGridTile(index).GetSolidAndSupport(solidSet, supportSet);
  const Words& solid = solidSet->GetWords();
  const Words& support = supportSet->GetWords();

  // The tiles below and above matter only where a layer scan says so.
  const Words* belowSolid = nullptr;
  const Words* belowSupport = nullptr;
  if (queryOffset.y == 0) {
    const LayerWords s = Layer(solid, 0), p = Layer(support, 0);
    // If level 0 is solid throughout and has no support, nobody can stand in it and the tile below
    // need not be fetched; `belowSolid` then stays null.
    if (AnyWord({~s[0] | p[0], ~s[1] | p[1], ~s[2] | p[2], ~s[3] | p[3]})) {
      const TileBits* bs = nullptr;
      const TileBits* bp = nullptr;
      tiles_.GetGridTile(index - kUp).GetSolidAndSupport(bs, bp);
      belowSolid = &bs->GetWords();
      belowSupport = &bp->GetWords();
    }
  }
  const Words* aboveSolid = nullptr;
  // Levels 14 and 15 stand on levels 13 and 14, and both need room in level 15. With no floor in
  // those two, or with level 15 completely solid, nothing there can be standable and the tile
  // above is not fetched.
  if (top > 13) {
    bool anyFloor = false;
    for (int y = 13; y <= 14; ++y) {
      const LayerWords s = Layer(solid, y), p = Layer(support, y);
      anyFloor = anyFloor || AnyWord({s[0] | p[0], s[1] | p[1], s[2] | p[2], s[3] | p[3]});
    }
    const LayerWords s = Layer(solid, 15), p = Layer(support, 15);
    if (anyFloor && AnyWord({~s[0] | p[0], ~s[1] | p[1], ~s[2] | p[2], ~s[3] | p[3]})) {
      const TileBits* as = nullptr;
      const TileBits* ap = nullptr;
      tiles_.GetGridTile(index + kUp).GetSolidAndSupport(as, ap);
      aboveSolid = &as->GetWords();
    }
  }

  // Per word of a layer, the voxels of the box: word k holds x = 4k ... 4k+3,
  // each a 16-bit row of z.
  LayerWords mask{};
  // One bit per z of the box: extent 4 at offset 2 gives binary 111100. For x = 5 the row goes
  // into word 1, shifted by 16.
  const TileBits::Word zRow = ((TileBits::Word(1) << queryExtents.z) - 1) << queryOffset.z;
  for (int x = queryOffset.x; x < queryOffset.x + queryExtents.x; ++x)
    mask[static_cast<size_t>(x / 4)] |= zRow << ((x % 4) * 16);

  Words& out = bits.GetWords();
  // Joins floor and headroom for one level, 64 voxels per word, and replaces only the voxels under
  // the mask.
  const auto setRow = [&](int y, const LayerWords& belowS, const LayerWords& belowP,
                          const LayerWords& self, const LayerWords& above1,
                          const LayerWords& above2) {
    for (size_t k = 0; k < 4; ++k) {
      const TileBits::Word standable = (belowS[k] | belowP[k]) & ~self[k] & ~above1[k] & ~above2[k];
      TileBits::Word& word = out[static_cast<size_t>(y) * 4 + k];
      word = (word & ~mask[k]) | (standable & mask[k]);
    }
  };
  const auto clearLayer = [&](int y) {
    for (size_t k = 0; k < 4; ++k) out[static_cast<size_t>(y) * 4 + k] = 0;
  };

  for (int y = std::max(queryOffset.y, 1); y < std::min(top, 14); ++y) {
    setRow(y, Layer(solid, y - 1), Layer(support, y - 1), Layer(solid, y), Layer(solid, y + 1),
           Layer(solid, y + 2));
  }
  // A null pointer with a box that starts at level 0 means the scan ruled the level out, so it is
  // cleared; leaving it would keep old bits. The same holds for levels 14 and 15 below.
  if (belowSolid) {
    setRow(0, Layer(*belowSolid, 15), Layer(*belowSupport, 15), Layer(solid, 0), Layer(solid, 1),
           Layer(solid, 2));
  } else if (queryOffset.y == 0) {
    clearLayer(0);
  }
  if (aboveSolid) {
    setRow(14, Layer(solid, 13), Layer(support, 13), Layer(solid, 14), Layer(solid, 15),
           Layer(*aboveSolid, 0));
    setRow(15, Layer(solid, 14), Layer(support, 14), Layer(solid, 15), Layer(*aboveSolid, 0),
           Layer(*aboveSolid, 1));
  } else if (top >= 14) {
    clearLayer(14);
    clearLayer(15);
  }
}

bool NavGridQueries::IsGuardPassableThroughTile(const std::shared_ptr<om::Entity>& entity,
                                                const csg::Point3i& point) {
  return tiles_.GetGridTile(NavGridTiles::TileIndexOf(point))
      .IsGuardPassable(entity, NavGridTiles::TileOffsetOf(point));
}

// True as soon as one voxel directly under the region's lowest level is solid or support; for a
// bottom of y = 5 the voxels at y = 4 are read. Cubes that start higher are skipped, and so are
// voxels outside the world.
bool NavGridQueries::IsRegionSupported(const csg::Region3i& region) {
  const csg::Cube3i world = tiles_.GetWorldBounds();
  const csg::Cube3i bounds = region.GetBounds();
  LOG(physics.navgrid, 7) << "checking is region supported for " << BoundsText{bounds};
  const int bottom = bounds.min.y;
  for (const csg::Cube3i& cube : region.GetContents()) {
    if (cube.min.y != bottom) continue;
    for (int x = cube.min.x; x < cube.max.x; ++x) {
      for (int z = cube.min.z; z < cube.max.z; ++z) {
        const csg::Point3i p(x, bottom - 1, z);
        if (!world.Contains(p)) continue;
        NavGridTile* tile = tiles_.FindGridTile(NavGridTiles::TileIndexOf(p));
        if (tile && tile->IsSolidOrSupport(NavGridTiles::TileOffsetOf(p))) {
          LOG(physics.navgrid, 7) << p << "is support!  returnin true";
          return true;
        }
      }
    }
  }
  LOG(physics.navgrid, 7) << "is region supported for " << BoundsText{bounds} << " returning false";
  return false;
}

// A titan is carried by terrain only, never by entities or support voxels. Here the underside of
// every cube counts, not just that of the lowest ones.
bool NavGridQueries::IsRegionSupported(const std::shared_ptr<om::Entity>& entity,
                                       const csg::Point3i&, const csg::Region3i& region) {
  if (GetMobCollisionType(entity) != om::Mob::TITAN) return IsRegionSupported(region);
  for (const csg::Cube3i& cube : region.GetContents()) {
    for (int x = cube.min.x; x < cube.max.x; ++x) {
      for (int z = cube.min.z; z < cube.max.z; ++z) {
        const csg::Point3i p(x, cube.min.y - 1, z);
        if (IsTerrain(p)) {
          LOG(physics.navgrid, 7) << p << "is support!  returnin true. (titan)";
          return true;
        }
      }
    }
  }
  LOG(physics.navgrid, 7) << "is region supported for " << BoundsText{region.GetBounds()}
                          << " returning false. (titan)";
  return false;
}

// Stretches each column of the region down to just above the first voxel that `mode` hits. With
// CLIP_SOLID, ground up to y = 2 and a box of y = 5 ... 8, the walk passes 5, 4 and 3, stops at 2,
// and the column becomes 3 ... 8.
csg::Region3 NavGridQueries::ProjectRegion(const csg::Region3& region, ClippingMode mode) {
  const csg::Cube3i world = tiles_.GetWorldBounds();
  csg::Region3i result;
  for (const csg::Cube3& real : region.GetContents()) {
    const csg::Cube3i c = csg::ToInt(real);
    // A column beyond the world's x and z meets nothing and ends where the
    // walk down gives up, so those parts are added as whole boxes: a box
    // far wider than the world costs no more than the world.
    const int top = std::min(world.max.y - 1, c.min.y);
    // A column that meets nothing reaches the world's floor, or keeps its
    // own bottom when that lies lower: a projection never loses a cell.
    const int missed = std::min(c.min.y, world.min.y);
    csg::Cube3i inside = c;
    for (int i : {0, 2}) {
      inside.min.At(i) = std::max(c.min.At(i), world.min.At(i));
      // Keeps the maximum from falling below the minimum. A box at x = 20 ... 24 beside a world
      // that ends at 16 gets 20 ... 20, so the loops do not run and the whole box is added as
      // outside.
      inside.max.At(i) = std::max(std::min(c.max.At(i), world.max.At(i)), inside.min.At(i));
    }
    csg::Region3i outside(csg::Cube3i(csg::Point3i(c.min.x, missed, c.min.z), c.max, c.tag));
    outside.Subtract(csg::Cube3i(csg::Point3i(inside.min.x, missed, inside.min.z),
                                 csg::Point3i(inside.max.x, c.max.y, inside.max.z)));
    if (missed < c.max.y) result.Add(outside);
    for (int z = inside.min.z; z < inside.max.z; ++z) {
      for (int x = inside.min.x; x < inside.max.x; ++x) {
        int y = top;
        while (y >= world.min.y) {
          const csg::Point3i p(x, y, z);
          bool hit = false;
          switch (mode) {
            case CLIP_SOLID:
              hit = IsBlocked(p);
              break;
            case CLIP_TERRAIN:
              hit = IsTerrain(p);
              break;
            case CLIP_STANDABLE:
              hit = IsStandable(p);
              break;
          }
          if (hit) break;
          --y;
        }
        const int bottom = y >= world.min.y ? y + 1 : missed;
        result.Add(
            csg::Cube3i(csg::Point3i(x, bottom, z), csg::Point3i(x + 1, c.max.y, z + 1), c.tag));
      }
    }
  }
  return csg::ToFloat(result);
}

// Tests each voxel alone with the point form of IsStandable; the entity has no part in the result.
// The failing voxels are gathered and subtracted at the end, because changing the region would
// disturb the walk over its cubes.
void NavGridQueries::RemoveNonStandable(const std::shared_ptr<om::Entity>&, csg::Region3& region) {
  csg::Region3 removed;
  for (const csg::Cube3& real : region.GetContents()) {
    const csg::Cube3i c = csg::ToInt(real);
    NavGridTiles::ForEachIndex(c, [&](const csg::Point3i& p) {
      if (!IsStandable(p)) removed.AddUnique(csg::ToFloat(csg::Cube3i(p)));
    });
  }
  region.Subtract(removed);
}

// Cuts the region to the world and then lets each matching tracker clip the result. Solid mode
// uses collision and terrain trackers, terrain mode only terrain; with any other mode just the cut
// to the world remains.
csg::Region3 NavGridQueries::ClipRegion(const csg::Region3& region, ClippingMode mode) {
  const csg::Cube3i world = tiles_.GetWorldBounds();
  csg::Region3 result = region & csg::ToFloat(world);
  tiles_.ForEachTrackerInRegion(region, [&](CollisionTracker& tracker) {
    const TrackerType type = tracker.GetType();
    if ((mode == CLIP_SOLID && (type == COLLISION || type == TERRAIN)) ||
        (mode == CLIP_TERRAIN && type == TERRAIN)) {
      tracker.ClipRegion(result);
    }
    // False keeps the walk going, as every tracker in the region must have its turn.
    return false;
  });
  return result;
}

// The result is a factor around 1, with the tile's bonus added; where there is no tile it is
// exactly 1.
[[gnu::noinline]] float NavGridQueries::GetMovementSpeedModifierThroughTile(
    const csg::Point3i& point) {
  const csg::Point3i index = NavGridTiles::TileIndexOf(point);
  // Renewed here, its clean percentages are read as the tile would read them.
  const QuerySets* sets = RenewSets(index);
  if (sets && (sets->clean & kSpeedClean)) return 1.0f + ReadSpeedBonus(*sets, point);
  NavGridTile* tile = tiles_.FindGridTile(index);
  return 1.0f + (tile ? tile->GetMovementSpeedBonus(NavGridTiles::TileOffsetOf(point)) : 0.0f);
}

// Cubing strengthens a preference in both directions: 0.5 gives 1.5 cubed = 3.375, and -0.5 gives
// 0.125. Without a tile the factor is 1.
float NavGridQueries::GetNavPreferenceFactor(const csg::Point3i& point) {
  NavGridTile* tile = tiles_.FindGridTile(NavGridTiles::TileIndexOf(point));
  const float f = 1.0f + (tile ? tile->GetNavPreference(NavGridTiles::TileOffsetOf(point)) : 0.0f);
  // The cube keeps the sign; the preference never reaches -1, so f > 0.
  return f * f * f;
}

}  // namespace veldrin::phys
