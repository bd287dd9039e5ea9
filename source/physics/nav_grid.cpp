#include "physics/nav_grid.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "core/config.h"
#include "core/log.h"
#include "csg/util.h"
#include "lib/json/node.h"
#include "om/entity.h"
#include "physics/collision_tracker.h"
#include "resources/resource_manager.h"

namespace veldrin::phys {

namespace {

// Game time per game hour.
constexpr float kUnitsPerHour = 32400.0f;

// At least one tile on every axis. In place: a fresh cube passed by value
// is read back before its stores land, which stalls the filing of movers.
void Widen(csg::Cube3i& c) {
  for (int i = 0; i < 3; ++i) c.max.At(i) = std::max(c.max.At(i), c.min.At(i) + 1);
}

// `range` holds a tile on every axis and is the tile range of `bounds`:
// TileRangeOf(ToInt(bounds)) == range, without the rounding. A corner
// beyond these limits, or not a number, answers false.
bool IsFullRangeOf(const csg::Cube3i& range, const csg::Cube3& bounds) {
  bool same = true;
  for (int i = 0; i < 3; ++i) {
    const double low = 16.0 * range.min.At(i), high = 16.0 * range.max.At(i);
    same &= range.min.At(i) < range.max.At(i);
    // The floor of the minimum and the ceiling of the maximum fall in the
    // first and the last tile.
    same &= low <= bounds.min.At(i) && bounds.min.At(i) < low + 16.0;
    same &= high - 16.0 < bounds.max.At(i) && bounds.max.At(i) <= high;
  }
  return same;
}

// Every index of `inner`, a non-empty range, lies in `outer`.
bool Encloses(const csg::Cube3i& outer, const csg::Cube3i& inner) {
  for (int i = 0; i < 3; ++i)
    if (inner.min.At(i) < outer.min.At(i) || outer.max.At(i) < inner.max.At(i)) return false;
  return true;
}

// The configured hours as game time. Values that are not a number or lie
// below zero would make every deadline meaningless: they count as zero.
int64_t ExpireTimeOf(float hours) {
  const float units = hours * kUnitsPerHour;
  if (!(units > 0.0f)) return 0;
  if (units >= 9.2e18f) return INT64_MAX / 2;
  return static_cast<int64_t>(units);
}

}  // namespace

NavGrid::NavGrid(int traceCategory, int sensorTraceCategory)
    : traceCategory_(traceCategory), sensorTraceCategory_(sensorTraceCategory) {
  const core::Config& config = core::Config::GetInstance();
  enableSubspacePathfinder_ = config.Get<bool>("simulation.enable_subspace_pathfinder", true);
  LOG(physics.navgrid, 0) << "subspace pathfinder is "
                          << (enableSubspacePathfinder_ ? "enabled" : "disabled");
  const float hours = config.Get<float>("navgrid.tile_data_expire_time", 24.0f);
  if (hours != 24.0f) LOG(physics.navgrid, 1) << "working set size is " << hours << " game hours.";
  tileDataExpireTime_ = ExpireTimeOf(hours);
  tileDataExpiryTime_ = now_ + tileDataExpireTime_;
}

NavGrid::~NavGrid() {
  // The parts first, while the tiles they reach stand.
  sensors_.Clear();
  trackers_.Clear();
  tiles_.Clear();
}

bool NavGrid::IsVisibleToSensors(const std::shared_ptr<om::Entity>& entity, EntityDataNote* note) {
  return GetEntityDataFlag(entity, "entity_data.navgrid.visible_to_sensors", 1, 2, false, note);
}

bool NavGrid::HasPhysics(const std::shared_ptr<om::Entity>& entity, EntityDataNote* note) {
  return GetEntityDataFlag(entity, "entity_data.navgrid.has_physics", 4, 8, false, note);
}

bool NavGrid::IsSearchable(const std::shared_ptr<om::Entity>& entity, EntityDataNote* note) {
  return GetEntityDataFlag(entity, "entity_data.navgrid.is_searchable", 16, 32, true, note);
}

bool NavGrid::GetEntityDataFlag(const std::shared_ptr<om::Entity>& entity, const char* key,
                                uint32_t yesBit, uint32_t noBit, bool defaultValue,
                                EntityDataNote* note) {
  if (!entity || !entityDataEnabled_) return false;
  const std::string& uri = entity->GetUri();
  // The cache's bits of a uri are only ever added to, so a note's copy of
  // them answers as the cache would.
  if (note && (note->bits & (yesBit | noBit)) && note->uri == uri)
    return (note->bits & yesBit) != 0;
  const auto learn = [note, &uri](uint32_t bits) {
    if (!note) return;
    if (note->uri != uri) note->uri = uri;
    note->bits = bits;
  };
  const auto cached = entityDataCache_.find(uri);
  if (cached != entityDataCache_.end() && (cached->second & (yesBit | noBit))) {
    learn(cached->second);
    return (cached->second & yesBit) != 0;
  }
  // A failed look-up takes the default and is cached like an answer, so a
  // uri without a resource is not looked up (and logged) at every tile.
  bool value = defaultValue;
  try {
    res::ResourceManager::GetInstance().LookupJson(
        uri, [&](const json::Node& node) { value = node.Get<bool>(key, defaultValue); });
  } catch (const std::exception& error) {
    if (!uri.empty()) {
      LOG(physics.navgrid, 1) << "error looking up entity data for " << uri << ".  "
                              << error.what();
    }
  }
  uint32_t& bits = entityDataCache_[uri];
  bits |= value ? yesBit : noBit;
  learn(bits);
  return value;
}

void NavGrid::OnTrackerBoundsChanged(const csg::Cube3& lastBounds, const csg::Cube3& bounds,
                                     CollisionTracker& tracker) {
  LOG(physics.navgrid, 5) << "collision tracker bounds "
                          << "(" << bounds.min << " - " << bounds.max << ")"
                          << " changed (last_bounds: "
                          << "(" << lastBounds.min << " - " << lastBounds.max << ")"
                          << ")";
  // A tracker reports its last bounds back as they were: their range is
  // the one noted at that report. Anything else is rounded afresh.
  CollisionTracker::Filing& filing = tracker.GetFiling();
  const bool noted = filing.noted && filing.bounds == lastBounds;
  if (noted && IsFullRangeOf(filing.range, bounds)) {
    // The same tiles again: the world bounds hold them already, nothing is
    // left and the entity's tiles stay the same.
    filing.bounds = bounds;
    if (NavGridTile* tile = filing.tile) {
      // Tiles live as long as the grid: no look-up for a tracker in one.
      LOG(physics.navgrid, 5) << "adding tracker for grid tile at " << filing.range.min << " for "
                              << tracker.GetEntity();
      tile->AddCollisionTracker(tracker);
      return;
    }
    NavGridTiles::ForEachIndex(filing.range, [&](const csg::Point3i& t) {
      LOG(physics.navgrid, 5) << "adding tracker for grid tile at " << t << " for "
                              << tracker.GetEntity();
      tiles_.GetGridTile(t).AddCollisionTracker(tracker);
    });
    return;
  }
  const csg::Cube3i now = NavGridTiles::TileRangeOf(csg::ToInt(bounds));
  csg::Cube3i before = noted ? filing.range : NavGridTiles::TileRangeOf(csg::ToInt(lastBounds));
  filing = {bounds, now, true, nullptr};
  Widen(before);
  tiles_.Cover(now);
  // A tracker that stays in its tiles leaves none of them.
  if (!Encloses(now, before)) {
    NavGridTiles::ForEachIndex(before, [&](const csg::Point3i& t) {
      if (NavGridTiles::InCube(now, t)) return;
      LOG(physics.navgrid, 5) << "removing tracker from grid tile at " << t;
      tiles_.GetGridTile(t).RemoveCollisionTracker(tracker);
    });
  }
  csg::Cube3i after = now;
  Widen(after);
  const bool single = after == now && now.max == now.min + csg::Point3i(1, 1, 1);
  NavGridTiles::ForEachIndex(after, [&](const csg::Point3i& t) {
    LOG(physics.navgrid, 5) << "adding tracker for grid tile at " << t << " for "
                            << tracker.GetEntity();
    NavGridTile& tile = tiles_.GetGridTile(t);
    // Noted only while the filing is this report's: a callback of the
    // tiles may have filed the tracker anew.
    if (single && filing.range == now) filing.tile = &tile;
    tile.AddCollisionTracker(tracker);
  });
  if (after != before) tiles_.SignalEntityTilesChanged(tracker.GetEntityId());
}

void NavGrid::OnTrackerDestroyed(CollisionTracker& tracker, const csg::Cube3& lastBounds) {
  LOG(physics.navgrid, 5) << "collision tracker " << static_cast<const void*>(&tracker)
                          << " destroyed";
  csg::Cube3i range = NavGridTiles::TileRangeOf(csg::ToInt(lastBounds));
  Widen(range);
  NavGridTiles::ForEachIndex(
      range, [&](const csg::Point3i& t) { tiles_.GetGridTile(t).RemoveCollisionTracker(tracker); });
  // The tile just above the tracker's last place, whose standability the
  // tracker may have decided.
  tiles_.SignalTileDirty(csg::Point3i(range.min.x, range.max.y, range.min.z));
}

void NavGrid::EvictTileData(int64_t now, int tickInterval) {
  now_ = now;
  tileDataExpiryTime_ = now_ + tileDataExpireTime_;
  queries_.StartRenewalRound();
  const size_t n = tiles_.GetTileCount();
  if (n == 0) return;
  const unsigned interval = static_cast<unsigned>(std::clamp(tickInterval, 1, 1000));
  const size_t stepsPerSecond = 1000u / interval;
  size_t budget = n / stepsPerSecond / 15u;
  if (budget <= 1) budget = 1;
  tiles_.DropExpiredTileData(now_, budget);
}

void NavGrid::ComputeMemoryUsage(dm::MemoryProfile& profile) const {
  uint64_t bytes = sizeof(NavGrid) + tiles_.GetTableBytes() + queries_.GetTableBytes() +
                   trackers_.GetTableBytes() + sensors_.GetTableBytes();
  bytes += entityDataCache_.capacity() * (sizeof(std::string) + sizeof(uint32_t) + 1);
  for (const auto& [uri, bits] : entityDataCache_) bytes += uri.capacity();
  profile["NavGrid"][this] = bytes;
  trackers_.ComputeMemoryUsage(profile, this);
  tiles_.ForEachExistingTile([&](const NavGridTile& tile) { tile.ComputeMemoryUsage(profile); });
}

bool NavGrid::IsEntityInCube(const std::shared_ptr<om::Entity>& entity, const csg::Cube3& cube) {
  return entity && trackers_.IsEntityInCube(entity->GetObjectId(), cube);
}

std::shared_ptr<Subspace> NavGrid::FindSubspace(const csg::Point3i& point) {
  const csg::Point3i offset = NavGridTiles::TileOffsetOf(point);
  const NavGridMeshTile::Level& level =
      tiles_.GetGridTile(NavGridTiles::TileIndexOf(point)).GetSubspaces(offset.y, false);
  for (const std::shared_ptr<Subspace>& subspace : level)
    if (subspace->Contains(offset.x, offset.z)) return subspace;
  return nullptr;
}

std::shared_ptr<Subspace> NavGrid::FindSubspaceNear(const csg::Point3i& point,
                                                    csg::Point3i* found) {
  // As it always was: -2 twice, so +2 is never tried.
  static constexpr int kOffsets[] = {0, -1, 1, -2, -2};
  const auto attempt = [&](const csg::Point3i& p) {
    std::shared_ptr<Subspace> subspace = FindSubspace(p);
    if (subspace && found) *found = p;
    return subspace;
  };
  for (int dy : kOffsets)
    if (auto subspace = attempt(point + csg::Point3i(0, dy, 0))) return subspace;
  for (int dy : kOffsets)
    for (int dx : kOffsets)
      for (int dz : kOffsets)
        if (auto subspace = attempt(point + csg::Point3i(dx, dy, dz))) return subspace;
  return nullptr;
}

void NavGrid::ForEachSubspaceNeighbor(const std::shared_ptr<Subspace>& subspace,
                                      const SubspaceCallback& callback) {
  VisitSubspaceNeighbors(*subspace, callback);
}

}  // namespace veldrin::phys
