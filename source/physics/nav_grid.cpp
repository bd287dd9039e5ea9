#include "physics/nav_grid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <tuple>

#include <absl/container/flat_hash_set.h>
#include <boost/container/small_vector.hpp>

#include "core/config.h"
#include "core/log.h"
#include "csg/chunks.h"
#include "csg/color.h"
#include "csg/util.h"
#include "dm/boxed_trace.h"
#include "dm/record_trace.h"
#include "lib/json/node.h"
#include "om/components/component.h"
#include "om/components/destination.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/movement_modifier_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/terrain.h"
#include "om/components/vertical_pathing_region.h"
#include "om/entity.h"
#include "physics/assert_sites.h"
#include "physics/collision_tracker.h"
#include "physics/entity_query_shape.h"
#include "physics/mob_tracker.h"
#include "physics/region_tracker.h"
#include "physics/sensor_tracker.h"
#include "physics/terrain_tracker.h"
#include "physics/time_category.h"
#include "protocols/veldrin.pb.h"
#include "resources/resource_manager.h"

namespace veldrin::phys {

namespace {

const csg::Point3i kUp(0, 1, 0);

void SetColor(protocol::color* out, const csg::Color4& c) {
  out->set_r(c.r);
  out->set_g(c.g);
  out->set_b(c.b);
  out->set_a(c.a);
}

void SetPoint(protocol::point3f* out, const csg::Point3& p) {
  out->set_x(p.x);
  out->set_y(p.y);
  out->set_z(p.z);
}

// Game time per game hour.
constexpr float kUnitsPerHour = 32400.0f;

csg::Point3i TileOffsetOf(const csg::Point3i& p) {
  return csg::Point3i(p.x & 15, p.y & 15, p.z & 15);
}

// The tile indices an integer world cube touches, half-open.
csg::Cube3i TileRangeOf(const csg::Cube3i& c) {
  const auto up = [](int v) { return static_cast<int>((static_cast<int64_t>(v) + 15) >> 4); };
  return csg::Cube3i(NavGrid::TileIndexOf(c.min),
                     csg::Point3i(up(c.max.x), up(c.max.y), up(c.max.z)), 0);
}

// The world coordinate of a tile index's corner. The index past a cube
// that reaches the top of the int range has its corner just beyond it, so
// that corner is taken as the range's top.
int TileCorner(int index) {
  return static_cast<int>(std::min<int64_t>(int64_t{index} * 16, INT_MAX));
}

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

// y outermost, then x, then z.
template <typename F>
void ForEachIndex(const csg::Cube3i& c, F&& visit) {
  for (int y = c.min.y; y < c.max.y; ++y)
    for (int x = c.min.x; x < c.max.x; ++x)
      for (int z = c.min.z; z < c.max.z; ++z) visit(csg::Point3i(x, y, z));
}

struct BoundsText {
  const csg::Cube3i& cube;
};
std::ostream& operator<<(std::ostream& out, const BoundsText& b) {
  return out << "(" << b.cube.min << " - " << b.cube.max << ")";
}

// The configured hours as game time. Values that are not a number or lie
// below zero would make every deadline meaningless: they count as zero.
int64_t ExpireTimeOf(float hours) {
  const float units = hours * kUnitsPerHour;
  if (!(units > 0.0f)) return 0;
  if (units >= 9.2e18f) return INT64_MAX / 2;
  return static_cast<int64_t>(units);
}

using Words = TileBits::Words;
using LayerWords = std::array<TileBits::Word, 4>;

LayerWords Layer(const Words& words, int y) {
  const size_t first = static_cast<size_t>(y) * 4;
  return {words[first], words[first + 1], words[first + 2], words[first + 3]};
}

bool AnyWord(const LayerWords& layer) { return (layer[0] | layer[1] | layer[2] | layer[3]) != 0; }

// The entities a visit has passed: a short list searched from its newest
// entry, and past 512 a hash set, so that large visits stay linear.
class VisitedEntities {
 public:
  // True when the id had not been passed yet; it is recorded.
  bool Insert(int32_t id) {
    if (!many_.empty()) return many_.insert(id).second;
    if (std::find(few_.rbegin(), few_.rend(), id) != few_.rend()) return false;
    if (few_.size() < kFew) {
      few_.push_back(id);
      return true;
    }
    many_.insert(few_.begin(), few_.end());
    few_.clear();
    return many_.insert(id).second;
  }

 private:
  static constexpr size_t kFew = 512;
  boost::container::small_vector<int32_t, kFew> few_;
  absl::flat_hash_set<int32_t> many_;
};

bool IsTitan(const std::shared_ptr<om::Entity>& entity) {
  const std::shared_ptr<om::Mob> mob = entity ? entity->GetComponent<om::Mob>() : nullptr;
  return mob && mob->GetMobCollisionType() == om::Mob::TITAN;
}

// Small enough for a titan to walk through: at most 4 x 2 x 4. The root
// entity never is.
bool IsSmallEntity(const std::shared_ptr<om::Entity>& entity) {
  if (!entity || om::IsRootEntity(entity)) return false;
  const csg::Cube3 bounds = GetEntityCollisionRegion(entity, csg::Point3i()).GetBounds();
  return bounds.max.x - bounds.min.x <= 4 && bounds.max.y - bounds.min.y <= 2 &&
         bounds.max.z - bounds.min.z <= 4;
}

bool IsEntityVisitType(TrackerType type) {
  return type != MOVEMENT_GUARD && type != MOVEMENT_MODIFIER;
}

}  // namespace

NavGrid::NavGrid(int traceCategory, int sensorTraceCategory)
    : traceCategory_(traceCategory), sensorTraceCategory_(sensorTraceCategory) {
  SetTileBounds(TileRangeOf(bounds_));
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
  // Sensor trackers hold guards on the tiles.
  dirtySensorTrackers_.clear();
  // The trackers first: their destructors take them out of the tiles.
  collisionTrackers_.clear();
  collisionTrackerDtors_.clear();
  mobCollisionTypeTraces_.clear();
  regionCollisionTypeTraces_.clear();
  terrainTileTrackers_.clear();
  tileCache_.fill(CachedTile());
  tileTable_.clear();
  querySets_.clear();
  tableRange_ = csg::Cube3i::zero;
  queryBox_ = UnsignedBox();
  tileOrder_.clear();
  tiles_.clear();
}

void NavGrid::LayOutTileTable() {
  // Half the bounds' size again on every side, so that a world loaded tile
  // by tile lays the table out a few times, not once per tile.
  const csg::Cube3i bounds = GetTileIndexBounds();
  csg::Cube3i range = bounds;
  int64_t volume = 1;
  for (int i = 0; i < 3; ++i) {
    const int64_t extent = std::max(0, bounds.max.At(i) - bounds.min.At(i));
    const int64_t slack = extent / 2 + 1;
    range.min.At(i) = static_cast<int>(std::max<int64_t>(INT_MIN, bounds.min.At(i) - slack));
    range.max.At(i) = static_cast<int>(std::min<int64_t>(INT_MAX, bounds.max.At(i) + slack));
    // Capped first, so that the product cannot overflow.
    volume *= std::min<int64_t>(int64_t{range.max.At(i)} - range.min.At(i), kMaxTableTiles + 1);
    volume = std::min(volume, kMaxTableTiles + 1);
  }
  if (volume > kMaxTableTiles) {
    tableRange_ = csg::Cube3i::zero;
    std::vector<TableEntry>().swap(tileTable_);
    std::vector<QuerySets>().swap(querySets_);
    return;
  }
  tableRange_ = range;
  tileTable_.assign(static_cast<size_t>(volume), TableEntry());
  querySets_.assign(static_cast<size_t>(volume), QuerySets());
  for (const auto& [index, tile] : tiles_)
    if (tableRange_.Contains(index)) FillTableSlot(TableSlot(index), *tile);
}

void NavGrid::FillTableSlot(size_t slot, NavGridTile& tile) {
  NavGridTileData* data = tile.GetTileData();
  tileTable_[slot] = {&tile, data};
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

void NavGrid::SetTileBounds(const csg::Cube3i& tileBounds) {
  // The bounds hold whole tiles: the same tile bounds, the same bounds.
  if (tileBounds == tileBounds_) return;
  tileBounds_ = tileBounds;
  boundsBox_.Set(bounds_);
  if (!tableRange_.Contains(tileBounds_.min) ||
      !tableRange_.Contains(tileBounds_.max - csg::Point3i(1, 1, 1)))
    LayOutTileTable();
  queryBox_ = UnsignedBox();
  // A table, once laid out, holds the tile bounds.
  if (querySets_.empty() || !InCube(tileBounds_, tileBounds_.min)) return;
  queryBox_.Set(tileBounds_);
  queryStrideY_ = static_cast<size_t>(tableRange_.max.z - tableRange_.min.z);
  queryStrideX_ = static_cast<size_t>(tableRange_.max.y - tableRange_.min.y) * queryStrideY_;
  queryBase_ = TableSlot(tileBounds_.min);
}

NavGrid::QuerySets* NavGrid::RenewSets(const csg::Point3i& index) {
  size_t slot;
  if (!QuerySlot(index, slot)) return nullptr;
  QuerySets& sets = querySets_[slot];
  if (sets.renewed != renewalRound_ && sets.data) {
    sets.renewed = renewalRound_;
    tileTable_[slot].tile->RenewTileData(tileDataExpiryTime_);
  }
  return &sets;
}

const NavGridTileData::Columns* NavGrid::ReadyColumns(const csg::Point3i& index) {
  size_t slot;
  if (!QuerySlot(index, slot)) return nullptr;
  const QuerySets& sets = querySets_[slot];
  if (sets.renewed != renewalRound_) return nullptr;
  // From clean sets, so what the data answers stays the same.
  const uint32_t both = kSolidClean | kSupportClean;
  if (!sets.columns && (sets.clean & both) == both) tileTable_[slot].data->PrepareForQueries();
  return sets.columns;
}

void NavGrid::StartRenewalRound() {
  if (++renewalRound_ != 0) return;
  // Wrapped: no slot may look renewed in the new round.
  for (QuerySets& sets : querySets_) sets.renewed = 0;
  renewalRound_ = 1;
}

void NavGrid::OnTileDataChanged(NavGridTile& tile) {
  if (tableRange_.Contains(tile.GetIndex())) FillTableSlot(TableSlot(tile.GetIndex()), tile);
}

NavGridTile* NavGrid::FindGridTileInMap(const csg::Point3i& index) {
  CachedTile& cached = tileCache_[TileCacheSlot(index)];
  if (cached.tile && cached.index == index) return cached.tile;
  const auto found = tiles_.find(index);
  if (found == tiles_.end()) return nullptr;
  cached = {index, found->second.get()};
  return cached.tile;
}

NavGridTile& NavGrid::GetGridTileOutsideTable(const csg::Point3i& index) {
  const bool inTable = InCube(tableRange_, index);
  CachedTile& cached = tileCache_[TileCacheSlot(index)];
  if (cached.tile && cached.index == index) return *cached.tile;
  auto found = tiles_.find(index);
  if (found == tiles_.end()) {
    LOG(physics.navgrid, 5) << "constructing new grid tile at " << index;
    found = tiles_.emplace(index, std::make_unique<NavGridTile>(*this, index)).first;
    tileOrder_.push_back(found->second.get());
    if (inTable) tileTable_[TableSlot(index)].tile = found->second.get();
    // The sweep starts over, as it does when the table rehashes.
    evictCursor_ = tileOrder_.size();
  }
  cached = {index, found->second.get()};
  return *cached.tile;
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

void NavGrid::TrackComponent(const std::shared_ptr<om::Component>& component) {
  const std::shared_ptr<om::Entity> entity = component->GetEntityPtr();
  std::shared_ptr<CollisionTracker> tracker;
  switch (component->GetObjectType()) {
    case om::Mob::kObjectType: {
      const auto mob = std::static_pointer_cast<om::Mob>(component);
      tracker = CreateMobTracker(mob);
      TraceMobCollisionType(mob);
      break;
    }
    case om::RegionCollisionShape::kObjectType: {
      const auto shape = std::static_pointer_cast<om::RegionCollisionShape>(component);
      tracker = CreateRegionCollisionShapeTracker(shape);
      TraceRegionCollisionType(shape);
      break;
    }
    case om::MovementGuardShape::kObjectType:
      tracker = std::make_shared<MovementGuardShapeTracker>(
          *this, entity, std::static_pointer_cast<om::MovementGuardShape>(component));
      break;
    case om::MovementModifierShape::kObjectType:
      tracker = std::make_shared<MovementModifierShapeTracker>(
          *this, entity, std::static_pointer_cast<om::MovementModifierShape>(component));
      break;
    case om::Terrain::kObjectType:
      LOG(physics.navgrid, 7) << "creating TerrainTracker for " << entity;
      tracker = std::make_shared<TerrainTracker>(*this, entity,
                                                 std::static_pointer_cast<om::Terrain>(component));
      break;
    case om::VerticalPathingRegion::kObjectType:
      LOG(physics.navgrid, 7) << "creating VerticalPathingRegionTracker for " << entity;
      tracker = std::make_shared<VerticalPathingRegionTracker>(
          *this, entity, std::static_pointer_cast<om::VerticalPathingRegion>(component));
      break;
    case om::Destination::kObjectType:
      LOG(physics.navgrid, 7) << "creating DestinationRegionTracker for " << entity;
      tracker = std::make_shared<DestinationTracker>(
          *this, entity, std::static_pointer_cast<om::Destination>(component));
      break;
    default:
      break;
  }
  RegisterTracker(tracker, component);
}

std::shared_ptr<CollisionTracker> NavGrid::CreateMobTracker(const std::shared_ptr<om::Mob>& mob) {
  const std::shared_ptr<om::Entity> entity = mob->GetEntityPtr();
  const om::Mob::MobCollisionTypes type = mob->GetMobCollisionType();
  if (type == om::Mob::NONE) {
    LOG(physics.navgrid, 7) << "mob for " << entity << " has collision type NONE.  ignoring.";
    return nullptr;
  }
  // A peer or a script can store any number here; it has no shape.
  if (type < om::Mob::NONE || type > om::Mob::TITAN) {
    LOG(physics.navgrid, 1) << "mob for " << entity << " has unknown collision type "
                            << static_cast<int>(type) << ".  ignoring.";
    return nullptr;
  }
  LOG(physics.navgrid, 7) << "creating MobTracker for " << entity;
  return std::make_shared<MobTracker>(*this, entity, mob);
}

void NavGrid::TraceMobCollisionType(const std::shared_ptr<om::Mob>& mob) {
  const int32_t id = mob->GetObjectId();
  LOG(physics.navgrid, 7) << "creating trace for MobCollisionType on component " << id;
  const std::shared_ptr<om::Entity> entity = mob->GetEntityPtr();
  const std::weak_ptr<om::Mob> weak = mob;
  std::shared_ptr<dm::Trace> trace =
      mob->TraceMobCollisionType("nav grid mob collision type tracker", traceCategory_)
          ->OnModified([this, weak] { OnMobCollisionTypeChanged(weak); })
          ->OnDestroyed([this, id] {
            LOG(physics.navgrid, 7) << "removing trace for MobCollisionType on component " << id;
            // The store holds the trace while it calls, so erasing is safe.
            mobCollisionTypeTraces_.erase(id);
          });
  mobCollisionTypeTraces_[id] = ComponentTrace{entity ? entity->GetObjectId() : 0, trace};
}

void NavGrid::OnMobCollisionTypeChanged(const std::weak_ptr<om::Mob>& weak) {
  const std::shared_ptr<om::Mob> mob = weak.lock();
  if (!mob) return;
  const std::shared_ptr<om::Entity> entity = mob->GetEntityPtr();
  if (!entity) return;
  LOG(physics.navgrid, 7) << "MobCollisionType changed on " << entity;
  // The old tracker leaves its tiles before the new one is filed.
  UnregisterTracker(entity->GetObjectId(), mob->GetObjectId());
  RegisterTracker(CreateMobTracker(mob), mob);
}

std::shared_ptr<CollisionTracker> NavGrid::CreateRegionCollisionShapeTracker(
    const std::shared_ptr<om::RegionCollisionShape>& shape) {
  const std::shared_ptr<om::Entity> entity = shape->GetEntityPtr();
  LOG(physics.navgrid, 7) << "creating RegionCollisionShapeTracker for " << entity;
  TrackerType type;
  switch (shape->GetRegionCollisionType()) {
    case om::RegionCollisionShape::NONE:
      type = NON_COLLISION;
      break;
    case om::RegionCollisionShape::SOLID:
      type = COLLISION;
      break;
    case om::RegionCollisionShape::PLATFORM:
      type = PLATFORM;
      break;
    default:
      return nullptr;
  }
  return std::make_shared<RegionCollisionShapeTracker>(*this, type, entity, shape);
}

void NavGrid::TraceRegionCollisionType(const std::shared_ptr<om::RegionCollisionShape>& shape) {
  const int32_t id = shape->GetObjectId();
  LOG(physics.navgrid, 7) << "creating trace for RegionCollisionType on component " << id;
  const std::shared_ptr<om::Entity> entity = shape->GetEntityPtr();
  const std::weak_ptr<om::RegionCollisionShape> weak = shape;
  std::shared_ptr<dm::Trace> trace =
      shape->TraceRegionCollisionType("nav grid rgn collision type tracker", traceCategory_)
          ->OnModified([this, weak] { OnRegionCollisionTypeChanged(weak); })
          ->OnDestroyed([this, id] {
            LOG(physics.navgrid, 7) << "removing trace for RegionCollisionType on component " << id;
            regionCollisionTypeTraces_.erase(id);
          });
  regionCollisionTypeTraces_[id] = ComponentTrace{entity ? entity->GetObjectId() : 0, trace};
}

void NavGrid::OnRegionCollisionTypeChanged(const std::weak_ptr<om::RegionCollisionShape>& weak) {
  const std::shared_ptr<om::RegionCollisionShape> shape = weak.lock();
  if (!shape) return;
  const std::shared_ptr<om::Entity> entity = shape->GetEntityPtr();
  if (!entity) return;
  LOG(physics.navgrid, 7) << "RegionCollisionType changed on " << entity;
  UnregisterTracker(entity->GetObjectId(), shape->GetObjectId());
  RegisterTracker(CreateRegionCollisionShapeTracker(shape), shape);
}

void NavGrid::RegisterTracker(const std::shared_ptr<CollisionTracker>& tracker,
                              const std::shared_ptr<om::Component>& component) {
  if (!tracker) return;
  const int32_t componentId = component->GetObjectId();
  const int32_t entityId = tracker->GetEntityId();
  LOG(physics.navgrid, 5) << "allocated " << static_cast<const void*>(tracker.get());
  UnregisterTracker(entityId, componentId);
  collisionTrackers_[entityId][componentId] = tracker;
  tracker->Initialize();
  std::shared_ptr<dm::Trace> dtor = component->TraceChanges("nav grid destruction", traceCategory_)
                                        ->OnDestroyed([this, entityId, componentId] {
                                          UnregisterTracker(entityId, componentId);
                                          // Ids are never reused: a kept entry would only grow the
                                          // map.
                                          collisionTrackerDtors_.erase(componentId);
                                        });
  collisionTrackerDtors_[componentId] = std::move(dtor);
}

void NavGrid::UnregisterTracker(int32_t entityId, int32_t componentId) {
  LOG(physics.navgrid, 5) << "tracker " << componentId << " destroyed.  updating grid.";
  const auto entity = collisionTrackers_.find(entityId);
  if (entity == collisionTrackers_.end()) return;
  const auto entry = entity->second.find(componentId);
  if (entry == entity->second.end()) return;
  std::shared_ptr<CollisionTracker> keepAlive = std::move(entry->second);
  entity->second.erase(entry);
  if (entity->second.empty()) collisionTrackers_.erase(entity);
  // Its destructor unlists it from the tiles, which must find the maps
  // already without it.
  ASSERT_SITE(keepAlive.use_count() == 1, kUnregisterSoleOwner);
  keepAlive.reset();
}

void NavGrid::RemoveEntity(int32_t entityId) {
  // Traces of components without a tracker (a mob of type NONE) go too, so
  // an entity out of the world never gets a tracker again.
  const auto ofEntity = [entityId](const auto& entry) { return entry.second.entityId == entityId; };
  absl::erase_if(mobCollisionTypeTraces_, ofEntity);
  absl::erase_if(regionCollisionTypeTraces_, ofEntity);
  const auto found = collisionTrackers_.find(entityId);
  if (found == collisionTrackers_.end()) return;
  EntityTrackers trackers = std::move(found->second);
  collisionTrackers_.erase(found);
  for (const auto& entry : trackers) {
    if (!collisionTrackerDtors_.erase(entry.first))
      core::FailAssertion("stdutil::contains(collision_tracker_dtors_, entry.first)",
                          kRemoveEntityDtor);
  }
  for (auto& entry : trackers) entry.second.reset();
}

void NavGrid::RemoveEntityTree(const std::shared_ptr<om::Entity>& entity) {
  if (!entity) return;
  // Post-order without recursion; `seen` ends rings that bad data can make.
  absl::flat_hash_set<int32_t> seen{entity->GetObjectId()};
  std::vector<std::pair<std::shared_ptr<om::Entity>, bool>> stack{{entity, false}};
  while (!stack.empty()) {
    if (stack.back().second) {
      const int32_t id = stack.back().first->GetObjectId();
      stack.pop_back();
      RemoveEntity(id);
      continue;
    }
    stack.back().second = true;
    const auto container = stack.back().first->GetComponent<om::EntityContainer>();
    if (!container) continue;
    std::vector<std::pair<int, std::shared_ptr<om::Entity>>> children;
    for (const auto& [id, weak] : container->GetChildren().GetContainer())
      if (auto child = weak.lock()) children.emplace_back(id, std::move(child));
    // Pushed in descending id, so they leave in ascending id.
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [id, child] : children)
      if (seen.insert(child->GetObjectId()).second) stack.emplace_back(std::move(child), false);
  }
}

void NavGrid::TrackTerrainTile(const std::weak_ptr<om::Entity>& weak, const csg::Point3i& key,
                               const dm::SharedRegion3iBox& tile) {
  LOG(physics.navgrid, 5) << "tracking terrain tile at " << key;
  const std::shared_ptr<om::Entity> entity = weak.lock();
  if (!entity) return;
  auto tracker = std::make_shared<TerrainTileTracker>(*this, entity, tile);
  // The tracker stored before leaves its tiles here, before the new one
  // reports anything.
  terrainTileTrackers_[key] = tracker;
  tracker->Initialize();
}

void NavGrid::RemoveTerrainTile(const csg::Point3i& key) {
  const auto found = terrainTileTrackers_.find(key);
  if (found == terrainTileTrackers_.end()) return;
  LOG(physics.navgrid, 3) << "terrain tile at " << key << " removed.  dropping its tracker.";
  std::shared_ptr<TerrainTileTracker> keepAlive = std::move(found->second);
  terrainTileTrackers_.erase(found);
  keepAlive.reset();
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
    ForEachIndex(filing.range, [&](const csg::Point3i& t) {
      LOG(physics.navgrid, 5) << "adding tracker for grid tile at " << t << " for "
                              << tracker.GetEntity();
      GetGridTile(t).AddCollisionTracker(tracker);
    });
    return;
  }
  const csg::Cube3i now = TileRangeOf(csg::ToInt(bounds));
  csg::Cube3i before = noted ? filing.range : TileRangeOf(csg::ToInt(lastBounds));
  filing = {bounds, now, true, nullptr};
  Widen(before);
  for (int i = 0; i < 3; ++i) {
    const int low = TileCorner(now.min.At(i)), high = TileCorner(now.max.At(i));
    bounds_.min.At(i) = std::min({bounds_.min.At(i), low, high});
    bounds_.max.At(i) = std::max({bounds_.max.At(i), low, high});
  }
  SetTileBounds(TileRangeOf(bounds_));
  // A tracker that stays in its tiles leaves none of them.
  if (!Encloses(now, before)) {
    ForEachIndex(before, [&](const csg::Point3i& t) {
      if (InCube(now, t)) return;
      LOG(physics.navgrid, 5) << "removing tracker from grid tile at " << t;
      GetGridTile(t).RemoveCollisionTracker(tracker);
    });
  }
  csg::Cube3i after = now;
  Widen(after);
  const bool single = after == now && now.max == now.min + csg::Point3i(1, 1, 1);
  ForEachIndex(after, [&](const csg::Point3i& t) {
    LOG(physics.navgrid, 5) << "adding tracker for grid tile at " << t << " for "
                            << tracker.GetEntity();
    NavGridTile& tile = GetGridTile(t);
    // Noted only while the filing is this report's: a callback of the
    // tiles may have filed the tracker anew.
    if (single && filing.range == now) filing.tile = &tile;
    tile.AddCollisionTracker(tracker);
  });
  if (after != before) entityTilesChangedSlot_.Fire(tracker.GetEntityId());
}

void NavGrid::OnTrackerDestroyed(CollisionTracker& tracker, const csg::Cube3& lastBounds) {
  LOG(physics.navgrid, 5) << "collision tracker " << static_cast<const void*>(&tracker)
                          << " destroyed";
  csg::Cube3i range = TileRangeOf(csg::ToInt(lastBounds));
  Widen(range);
  ForEachIndex(range,
               [&](const csg::Point3i& t) { GetGridTile(t).RemoveCollisionTracker(tracker); });
  // The tile just above the tracker's last place, whose standability the
  // tracker may have decided.
  SignalTileDirty(csg::Point3i(range.min.x, range.max.y, range.min.z));
}

void NavGrid::EvictTileData(int64_t now, int tickInterval) {
  now_ = now;
  tileDataExpiryTime_ = now_ + tileDataExpireTime_;
  StartRenewalRound();
  const size_t n = tileOrder_.size();
  if (n == 0) return;
  const unsigned interval = static_cast<unsigned>(std::clamp(tickInterval, 1, 1000));
  const size_t stepsPerSecond = 1000u / interval;
  size_t budget = n / stepsPerSecond / 15u;
  if (budget <= 1) budget = 1;
  for (size_t i = 0; i < budget; ++i) {
    if (evictCursor_ >= tileOrder_.size()) evictCursor_ = 0;
    NavGridTile& tile = *tileOrder_[evictCursor_];
    if (tile.GetExpireTime() < now_) {
      LOG(physics.navgrid, 5) << "evicting tile " << tile.GetIndex() << ".";
      tile.DropTileData();
    }
    ++evictCursor_;
  }
}

core::Guard NavGrid::OnTileDirty(std::function<void(const csg::Point3i&)> callback) {
  return dirtyTilesSlot_.Register(std::move(callback));
}

core::Guard NavGrid::OnMeshDirty(
    std::function<void(const std::pair<csg::Point3i, bool>&)> callback) {
  return dirtyMeshesSlot_.Register(std::move(callback));
}

core::Guard NavGrid::OnEntityTilesChanged(std::function<void(const int32_t&)> callback) {
  return entityTilesChangedSlot_.Register(std::move(callback));
}

void NavGrid::AddSensorTracker(std::shared_ptr<SensorTracker> tracker) {
  if (tracker->GetQueueRound() == sensorQueueRound_) return;
  tracker->SetQueueRound(sensorQueueRound_);
  const int32_t entityId = tracker->GetEntityId();
  const int32_t sensorId = tracker->GetSensorId();
  dirtySensorTrackers_.push_back({entityId, sensorId, std::move(tracker)});
}

void NavGrid::UpdateSensors() {
  const TimeCategoryScope scope(timeCategorySampler_, TimeCategorySampler::kUpdateSensors);
  // Taken out first: updates may queue trackers again for the next step.
  std::vector<QueuedSensor> trackers;
  trackers.swap(dirtySensorTrackers_);
  dirtySensorTrackers_.swap(spareSensorQueue_);
  ++sensorQueueRound_;
  // Sorted as plain keys; `trackers` keeps them alive meanwhile.
  struct Order {
    uint64_t key;  // entity id, then sensor id
    SensorTracker* tracker;
  };
  std::vector<Order> order;
  order.reserve(trackers.size());
  for (const QueuedSensor& queued : trackers) {
    const uint64_t key = uint64_t{static_cast<uint32_t>(queued.entityId) ^ 0x80000000u} << 32 |
                         (static_cast<uint32_t>(queued.sensorId) ^ 0x80000000u);
    order.push_back({key, queued.tracker.get()});
  }
  std::sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
    return a.key != b.key ? a.key < b.key : std::less<SensorTracker*>()(a.tracker, b.tracker);
  });
  // The trackers lie apart in memory: each is fetched two updates ahead
  // and its list of tiles one ahead.
  const size_t count = order.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + 2 < count) order[i + 2].tracker->PrefetchTracker();
    if (i + 1 < count) order[i + 1].tracker->PrefetchWatches();
    order[i].tracker->Update();
  }
  trackers.clear();
  if (trackers.capacity() > spareSensorQueue_.capacity()) spareSensorQueue_.swap(trackers);
}

void NavGrid::SignalTileDirty(const csg::Point3i& index) { dirtyTilesSlot_.Fire(index); }

void NavGrid::SignalMeshDirty(const csg::Point3i& index, bool hasColoredSubspaces) {
  dirtyMeshesSlot_.Fire(std::make_pair(index, hasColoredSubspaces));
}

void NavGrid::ComputeMemoryUsage(dm::MemoryProfile& profile) const {
  // Fixed estimates of the tables' overheads: an entry's key, value and
  // control byte, and one pointer per tile for the sweep's order.
  uint64_t bytes = sizeof(NavGrid);
  bytes += tiles_.capacity() * (sizeof(csg::Point3i) + sizeof(std::unique_ptr<NavGridTile>) + 1);
  bytes += tileOrder_.capacity() * sizeof(NavGridTile*) +
           tileTable_.capacity() * sizeof(TableEntry) + querySets_.capacity() * sizeof(QuerySets);
  bytes += entityDataCache_.capacity() * (sizeof(std::string) + sizeof(uint32_t) + 1);
  for (const auto& [uri, bits] : entityDataCache_) bytes += uri.capacity();
  profile["NavGrid"][this] = bytes;
  for (const NavGridTile* tile : tileOrder_) tile->ComputeMemoryUsage(profile);
}

[[gnu::noinline]] bool NavGrid::IsBlockedThroughTile(const csg::Point3i& point) {
  const csg::Point3i index = TileIndexOf(point);
  bool blocked;
  const QuerySets* sets = RenewSets(index);
  if (sets && (sets->clean & kSolidClean)) {
    blocked = TestVoxel(sets->data->GetSolidWords(), point);
  } else if (NavGridTileData* data = FindTableTileData(index)) {
    blocked = data->IsSolid(TileOffsetOf(point));
  } else {
    NavGridTile* tile = FindGridTile(index);
    blocked = tile && tile->IsSolid(TileOffsetOf(point));
  }
  LOG(physics.navgrid, 7) << "checking if " << point
                          << " is blocked (result:" << (blocked ? "true" : "false") << ")";
  return blocked;
}

bool NavGrid::IsBlocked(const csg::Cube3i& cube) {
  return csg::PartitionCubeIntoChunks<16>(
      cube, [this](const csg::Point3i& index, const csg::Cube3i& part) {
        if (!csg::detail::HasVolume(part)) return false;
        NavGridTile* tile = FindGridTile(index);
        return tile && tile->IsSolid(part);
      });
}

bool NavGrid::IsBlocked(const csg::Region3i& region) {
  LOG(physics.navgrid, 7) << "::IsBlocked checking world region " << BoundsText{region.GetBounds()};
  for (const csg::Cube3i& cube : region.GetContents())
    if (IsBlocked(cube)) return true;
  return false;
}

[[gnu::noinline]] bool NavGrid::IsSupportThroughTile(const csg::Point3i& point) {
  const csg::Point3i index = TileIndexOf(point);
  const QuerySets* sets = RenewSets(index);
  if (sets && (sets->clean & kSolidClean) && (sets->clean & kSupportClean))
    return TestVoxel(sets->data->GetSolidWords(), point) ||
           TestVoxel(sets->data->GetSupportWords(), point);
  if (NavGridTileData* data = FindTableTileData(index))
    return data->IsSolid(TileOffsetOf(point)) || data->IsSupport(TileOffsetOf(point));
  NavGridTile* tile = FindGridTile(index);
  return tile && tile->IsSolidOrSupport(TileOffsetOf(point));
}

bool NavGrid::IsTerrain(const csg::Point3i& point) {
  NavGridTile* tile = FindGridTile(TileIndexOf(point));
  const bool terrain = tile && tile->IsTerrain(TileOffsetOf(point));
  LOG(physics.navgrid, 7) << "checking if " << point
                          << " is terrain (result:" << (terrain ? "true" : "false") << ")";
  return terrain;
}

bool NavGrid::IsOccupied(const csg::Point3i& point) {
  if (!bounds_.Contains(point)) return false;
  NavGridTile* tile = FindGridTile(TileIndexOf(point));
  if (!tile) return false;
  return tile->ForEachTracker([&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>&) {
    return tracker.Intersects(point);
  });
}

bool NavGrid::IsOccupied(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point) {
  const int32_t id = entity ? entity->GetObjectId() : 0;
  return ForEachTrackerInRegion(
      GetEntityCollisionRegion(entity, point),
      [id](CollisionTracker& tracker) { return tracker.GetEntityId() != id; });
}

bool NavGrid::BlocksMover(const std::shared_ptr<om::Entity>& mover, bool moverIsTitan,
                          CollisionTracker& tracker) {
  if (tracker.GetEntityId() == mover->GetObjectId()) return false;
  switch (tracker.GetType()) {
    case COLLISION: {
      const std::shared_ptr<om::Entity> other = tracker.GetEntity();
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

bool NavGrid::ForEachBlockingEntity(const std::shared_ptr<om::Entity>& entity,
                                    const csg::Point3i& location, const EntityCallback& callback) {
  LOG(physics.navgrid, 7) << "Entering ::ForEachBlockingEntity() for " << entity;
  bool stopped = false;
  if (entity) {
    const bool titan = IsTitan(entity);
    stopped = ForEachTrackerInRegion(
        GetEntityCollisionRegion(entity, location), [&](CollisionTracker& tracker) {
          if (!BlocksMover(entity, titan, tracker)) return false;
          const std::shared_ptr<om::Entity> other = tracker.GetEntity();
          return other && callback(other);
        });
  }
  LOG(physics.navgrid, 7) << "Exiting ::ForEachBlockingEntity() for " << entity;
  return stopped;
}

bool NavGrid::IsStandable(const csg::Point3i& point) {
  return bounds_.Contains(point) && !IsBlocked(point) && IsSupported(point);
}

bool NavGrid::IsColumnStandable(const csg::Point3i& point, int height) {
  if (height >= 1 && height <= TILE_SIZE && InBounds(point - kUp) && !LogsQueries()) {
    const NavGridTileData::Columns* here = ReadyColumns(TileIndexOf(point));
    const int standable = here ? ReadColumnStandable(*here, point, height) : -1;
    if (standable >= 0) return standable != 0;
  }
  if (IsBlocked(point) || !IsSupported(point)) return false;
  for (int i = 1; i < height; ++i)
    if (IsBlocked(point + csg::Point3i(0, i, 0))) return false;
  return true;
}

inline int NavGrid::ReadColumnStandable(const NavGridTileData::Columns& here,
                                        const csg::Point3i& point, int height) {
  const csg::Point3i index = TileIndexOf(point);
  const size_t column = ColumnOf(point);
  const int y = point.y & 15;
  uint32_t floor;
  if (y > 0) {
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
    if (!above) return -1;
    solid |= uint64_t{(*above)[column] & 0xffffu} << TILE_SIZE;
  }
  const uint64_t body = ((uint64_t{1} << height) - 1) << y;
  return (floor & 1u) && !(solid & body);
}

bool NavGrid::IsStandable(const csg::Region3i& region) {
  LOG(physics.navgrid, 7) << "::IsStandable checking world region "
                          << BoundsText{region.GetBounds()};
  if (IsBlocked(region)) {
    LOG(physics.navgrid, 7) << "region is blocked.  Definitely not standable!";
    return false;
  }
  return IsRegionSupported(region);
}

csg::Point3i NavGrid::GetStandablePoint(const csg::Point3i& point) {
  csg::Point3i current = bounds_.GetClosestPoint(point);
  const int step = IsBlocked(point) ? 1 : -1;
  while (bounds_.Contains(current)) {
    if (!IsBlocked(current) && IsSupported(current)) return current;
    current.y += step;
  }
  return current;
}

bool NavGrid::IsBlocked(const std::shared_ptr<om::Entity>& entity, const csg::Region3& region) {
  LOG(physics.navgrid, 7) << "Entering ::IsBlocked() for " << entity;
  bool blocked = false;
  if (entity) {
    const bool titan = IsTitan(entity);
    blocked = ForEachTrackerInRegion(
        region, [&](CollisionTracker& tracker) { return BlocksMover(entity, titan, tracker); });
  }
  LOG(physics.navgrid, 7) << "Exiting ::IsBlocked() for " << entity << "(blocked? "
                          << (blocked ? "true" : "false") << ")";
  return blocked;
}

bool NavGrid::IsBlocked(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point) {
  const csg::Region3 region = GetEntityCollisionRegion(entity, point);
  if (!IsSolidEntity(entity)) return IsBlocked(csg::ToInt(region));
  return IsBlocked(entity, region);
}

bool NavGrid::IsSupported(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point) {
  return EntityQueryShape(*this, entity).IsSupported(point);
}

bool NavGrid::IsStandable(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point,
                          const csg::Region3& region) {
  if (IsBlocked(entity, region)) {
    LOG(physics.navgrid, 7) << "::IsStandable for " << entity
                            << " returning false.  Shape is blocked!";
    return false;
  }
  return IsRegionSupported(entity, point, csg::ToInt(region));
}

bool NavGrid::IsStandable(const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point) {
  // The humanoid, the common mover, needs no shape, and the query then
  // takes no reference to the entity.
  const EntityQueryShape::Kind kind = queryKinds_.KindOf(entity);
  if (kind == EntityQueryShape::HUMANOID) return IsHumanoidStandable(entity, point);
  return IsStandableThroughShape(entity, point, kind);
}

[[gnu::noinline]] bool NavGrid::IsStandableThroughShape(const std::shared_ptr<om::Entity>& entity,
                                                        const csg::Point3i& point,
                                                        EntityQueryShape::Kind kind) {
  return EntityQueryShape(*this, entity, kind).IsStandable(point);
}

[[gnu::noinline]] bool NavGrid::IsHumanoidStandableThroughTiles(
    const std::shared_ptr<om::Entity>& entity, const csg::Point3i& point) {
  // At the top and bottom of a ready tile without guards, its neighbour's
  // column word too.
  const QuerySets* sets = ReadySets(TileIndexOf(point));
  if (sets && sets->columns && (sets->clean & kGuardFree) && InBounds(point - kUp) &&
      !LogsQueries()) {
    const int standable = ReadColumnStandable(*sets->columns, point, 3);
    if (standable >= 0) return standable != 0;
  }
  // The cheap and most often failing reads first; the guard, which may
  // create the point's tile, last.
  return IsColumnStandable(point, 3) && IsGuardPassable(entity, point);
}

csg::Point3i NavGrid::GetStandablePoint(const std::shared_ptr<om::Entity>& entity,
                                        const csg::Point3i& point) {
  csg::Point3i current = bounds_.GetClosestPoint(point);
  EntityQueryShape shape(*this, entity);
  const csg::Point3i step = shape.IsBlocked(point) ? kUp : -kUp;
  LOG(physics.navgrid, 7) << "collision region for " << entity << " at " << current
                          << " in ::GetStandablePoint.";
  LOG(physics.navgrid, 7) << "::GetStandablePoint search direction is " << step;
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
  while (bounds_.Contains(current)) {
    LOG(physics.navgrid, 7) << "::GetStandablePoint checking location " << current;
    if (shape.IsStandable(current)) {
      LOG(physics.navgrid, 7) << "Found it!  Breaking";
      return current;
    }
    LOG(physics.navgrid, 7) << "Still not standable.  Searching...";
    current = current + step;
  }
  return current;
}

csg::Region3 NavGrid::GetStandableRegionAdjacentToEntity(
    const std::shared_ptr<om::Entity>& mover, const std::shared_ptr<om::Entity>& target) {
  if (!adjacentRegionSource_) {
    LOG(physics.navgrid, 1) << "no adjacent region source: nothing reaches " << target;
    return {};
  }
  csg::Region3 region = adjacentRegionSource_->GetRegionAdjacentToEntity(
      static_cast<int>(log::categories.physics.navgrid.level), mover, target);
  RemoveNonStandable(mover, region);
  return region;
}

void NavGrid::ShowDebugShapes(int32_t mode, const csg::Point3i& point,
                              const std::weak_ptr<om::Entity>& weak, protocol::shapelist& shapes) {
  const csg::Point3i index = TileIndexOf(point);
  const std::shared_ptr<om::Entity> entity = weak.lock();
  const int32_t type = GetMobCollisionType(entity);
  const csg::Color4 color = type == om::Mob::HUMANOID ? csg::Color4(0, 0, 128, 64)
                            : type == om::Mob::TITAN  ? csg::Color4(128, 0, 0, 64)
                                                      : csg::Color4(0, 0, 255, 64);
  const auto addCoord = [&](const csg::Point3i& v) {
    protocol::coord* coord = shapes.add_coords();
    coord->set_x(v.x);
    coord->set_y(v.y);
    coord->set_z(v.z);
    SetColor(coord->mutable_color(), color);
  };
  if (!enableSubspacePathfinder_) {
    std::unique_ptr<EntityQueryShape> shape;
    if (entity) shape = std::make_unique<EntityQueryShape>(*this, entity);
    const csg::Cube3i area(index * 16, index * 16 + csg::Point3i(16, 16, 16), 0);
    ForEachIndex(area, [&](const csg::Point3i& v) {
      bool standable;
      if (shape) {
        standable = shape->IsStandable(v);
      } else {
        const csg::Point3i below = v - kUp;
        NavGridTile* tile = bounds_.Contains(below) ? FindGridTile(TileIndexOf(below)) : nullptr;
        standable = bounds_.Contains(v) && !IsBlocked(v) && tile &&
                    tile->IsSolidOrSupport(TileOffsetOf(below));
      }
      if (standable) addCoord(v);
    });
  }
  addCoord(point);
  switch (mode) {
    case 3:
      for (const NavGridTile* tile : tileOrder_) {
        if (!tile->HasTileData()) continue;
        const csg::Point3i corner = tile->GetIndex() * 16;
        protocol::box* box = shapes.add_box();
        SetPoint(box->mutable_minimum(), csg::ToFloat(corner) - csg::Point3(0.5, 0, 0.5));
        SetPoint(box->mutable_maximum(),
                 csg::ToFloat(corner) - csg::Point3(0.5, 0, 0.5) + csg::Point3(16, 16, 16));
        SetColor(box->mutable_color(), csg::Color4(0, 0, 128, 64));
      }
      break;
    case 4:
      for (NavGridTile* tile : tileOrder_)
        if (tile->HasTileData()) tile->DrawSubspaces(shapes, 2);
      break;
    case 1:
    case 2: {
      const std::shared_ptr<Subspace> subspace = FindSubspace(point);
      if (!subspace) break;
      NavGridTile* tile = FindGridTile(index);
      if (tile) tile->DrawSubspaces(shapes, mode);
      if (mode == 1) {
        subspace->Draw(shapes, csg::Color4(128, 0, 0, 255));
        for (const std::shared_ptr<Subspace>& neighbor : subspace->GetNeighbors())
          neighbor->Draw(shapes, csg::Color4(64, 0, 0, 64));
      }
      break;
    }
    default:
      break;
  }
}

void NavGrid::ComputeStandableBits(const csg::Point3i& index, const csg::Point3i& queryOffset,
                                   const csg::Point3i& queryExtents, TileBits& bits) {
  ASSERT_SITE(queryExtents.x > 0 && queryExtents.x + queryOffset.x <= TILE_SIZE,
              kStandableExtentsX);
  ASSERT_SITE(queryExtents.y > 0 && queryExtents.y + queryOffset.y <= TILE_SIZE,
              kStandableExtentsY);
  ASSERT_SITE(queryExtents.z > 0 && queryExtents.z + queryOffset.z <= TILE_SIZE,
              kStandableExtentsZ);
  for (int i = 0; i < 3; ++i) {
    if (!(queryExtents[i] > 0 && queryOffset[i] >= 0 && queryExtents[i] + queryOffset[i] <= 16))
      return;  // a failed check reads nothing
  }
  const int top = queryOffset.y + queryExtents.y;

  const TileBits* solidSet = nullptr;
  const TileBits* supportSet = nullptr;
  GetGridTile(index).GetSolidAndSupport(solidSet, supportSet);
  const Words& solid = solidSet->GetWords();
  const Words& support = supportSet->GetWords();

  // The tiles below and above matter only where a layer scan says so.
  const Words* belowSolid = nullptr;
  const Words* belowSupport = nullptr;
  if (queryOffset.y == 0) {
    const LayerWords s = Layer(solid, 0), p = Layer(support, 0);
    if (AnyWord({~s[0] | p[0], ~s[1] | p[1], ~s[2] | p[2], ~s[3] | p[3]})) {
      const TileBits* bs = nullptr;
      const TileBits* bp = nullptr;
      GetGridTile(index - kUp).GetSolidAndSupport(bs, bp);
      belowSolid = &bs->GetWords();
      belowSupport = &bp->GetWords();
    }
  }
  const Words* aboveSolid = nullptr;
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
      GetGridTile(index + kUp).GetSolidAndSupport(as, ap);
      aboveSolid = &as->GetWords();
    }
  }

  // Per word of a layer, the voxels of the box: word k holds x = 4k ... 4k+3,
  // each a 16-bit row of z.
  LayerWords mask{};
  const TileBits::Word zRow = ((TileBits::Word(1) << queryExtents.z) - 1) << queryOffset.z;
  for (int x = queryOffset.x; x < queryOffset.x + queryExtents.x; ++x)
    mask[static_cast<size_t>(x / 4)] |= zRow << ((x % 4) * 16);

  Words& out = bits.GetWords();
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

bool NavGrid::IsGuardPassableThroughTile(const std::shared_ptr<om::Entity>& entity,
                                         const csg::Point3i& point) {
  return GetGridTile(TileIndexOf(point)).IsGuardPassable(entity, TileOffsetOf(point));
}

bool NavGrid::IsRegionSupported(const csg::Region3i& region) {
  const csg::Cube3i bounds = region.GetBounds();
  LOG(physics.navgrid, 7) << "checking is region supported for " << BoundsText{bounds};
  const int bottom = bounds.min.y;
  for (const csg::Cube3i& cube : region.GetContents()) {
    if (cube.min.y != bottom) continue;
    for (int x = cube.min.x; x < cube.max.x; ++x) {
      for (int z = cube.min.z; z < cube.max.z; ++z) {
        const csg::Point3i p(x, bottom - 1, z);
        if (!bounds_.Contains(p)) continue;
        NavGridTile* tile = FindGridTile(TileIndexOf(p));
        if (tile && tile->IsSolidOrSupport(TileOffsetOf(p))) {
          LOG(physics.navgrid, 7) << p << "is support!  returnin true";
          return true;
        }
      }
    }
  }
  LOG(physics.navgrid, 7) << "is region supported for " << BoundsText{bounds} << " returning false";
  return false;
}

bool NavGrid::IsRegionSupported(const std::shared_ptr<om::Entity>& entity, const csg::Point3i&,
                                const csg::Region3i& region) {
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

csg::Region3 NavGrid::ProjectRegion(const csg::Region3& region, ClippingMode mode) {
  csg::Region3i result;
  for (const csg::Cube3& real : region.GetContents()) {
    const csg::Cube3i c = csg::ToInt(real);
    // A column beyond the world's x and z meets nothing and ends where the
    // walk down gives up, so those parts are added as whole boxes: a box
    // far wider than the world costs no more than the world.
    const int top = std::min(bounds_.max.y - 1, c.min.y);
    // A column that meets nothing reaches the world's floor, or keeps its
    // own bottom when that lies lower: a projection never loses a cell.
    const int missed = std::min(c.min.y, bounds_.min.y);
    csg::Cube3i inside = c;
    for (int i : {0, 2}) {
      inside.min.At(i) = std::max(c.min.At(i), bounds_.min.At(i));
      inside.max.At(i) = std::max(std::min(c.max.At(i), bounds_.max.At(i)), inside.min.At(i));
    }
    csg::Region3i outside(csg::Cube3i(csg::Point3i(c.min.x, missed, c.min.z), c.max, c.tag));
    outside.Subtract(csg::Cube3i(csg::Point3i(inside.min.x, missed, inside.min.z),
                                 csg::Point3i(inside.max.x, c.max.y, inside.max.z)));
    if (missed < c.max.y) result.Add(outside);
    for (int z = inside.min.z; z < inside.max.z; ++z) {
      for (int x = inside.min.x; x < inside.max.x; ++x) {
        int y = top;
        while (y >= bounds_.min.y) {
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
        const int bottom = y >= bounds_.min.y ? y + 1 : missed;
        result.Add(
            csg::Cube3i(csg::Point3i(x, bottom, z), csg::Point3i(x + 1, c.max.y, z + 1), c.tag));
      }
    }
  }
  return csg::ToFloat(result);
}

void NavGrid::RemoveNonStandable(const std::shared_ptr<om::Entity>&, csg::Region3& region) {
  csg::Region3 removed;
  for (const csg::Cube3& real : region.GetContents()) {
    const csg::Cube3i c = csg::ToInt(real);
    ForEachIndex(c, [&](const csg::Point3i& p) {
      if (!IsStandable(p)) removed.AddUnique(csg::ToFloat(csg::Cube3i(p)));
    });
  }
  region.Subtract(removed);
}

csg::Region3 NavGrid::ClipRegion(const csg::Region3& region, ClippingMode mode) {
  csg::Region3 result = region & csg::ToFloat(bounds_);
  ForEachTrackerInRegion(region, [&](CollisionTracker& tracker) {
    const TrackerType type = tracker.GetType();
    if ((mode == CLIP_SOLID && (type == COLLISION || type == TERRAIN)) ||
        (mode == CLIP_TERRAIN && type == TERRAIN)) {
      tracker.ClipRegion(result);
    }
    return false;
  });
  return result;
}

bool NavGrid::ForEachTileInCube(const csg::Cube3& cube, const TileCallback& callback) {
  csg::Cube3i c = csg::ToInt(cube);
  for (int i = 0; i < 3; ++i) {
    c.min.At(i) = std::max(c.min.At(i), bounds_.min.At(i));
    c.max.At(i) = std::max(std::min(c.max.At(i), bounds_.max.At(i)), c.min.At(i));
  }
  const csg::Cube3i range = TileRangeOf(c);
  for (int y = range.min.y; y < range.max.y; ++y)
    for (int x = range.min.x; x < range.max.x; ++x)
      for (int z = range.min.z; z < range.max.z; ++z) {
        const csg::Point3i index(x, y, z);
        NavGridTile* tile = FindGridTile(index);
        if (tile && callback(index, *tile)) return true;
      }
  return false;
}

bool NavGrid::ForEachTileInRegion(const csg::Region3& region, const TileCallback& callback) {
  boost::container::small_vector<csg::Point3i, 8> visited;
  for (const csg::Cube3& cube : region.GetContents()) {
    const bool stopped = ForEachTileInCube(cube, [&](const csg::Point3i& index, NavGridTile& tile) {
      if (std::find(visited.rbegin(), visited.rend(), index) != visited.rend()) return false;
      visited.push_back(index);
      return callback(index, tile);
    });
    if (stopped) return true;
  }
  return false;
}

bool NavGrid::ForEachTrackerInRegion(const csg::Region3& region, const TrackerCallback& callback) {
  boost::container::small_vector<CollisionTracker*, 16> visited;
  return ForEachTileInRegion(region, [&](const csg::Point3i&, NavGridTile& tile) {
    return tile.ForEachTracker([&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>&) {
      if (std::find(visited.rbegin(), visited.rend(), &tracker) != visited.rend()) return false;
      visited.push_back(&tracker);
      return tracker.Intersects(region) && callback(tracker);
    });
  });
}

bool NavGrid::GetEntitiesInTile(const csg::Point3i& index, const EntityCallback& callback) {
  NavGridTile* tile = FindGridTile(index);
  if (!tile) return false;
  VisitedEntities visited;
  return tile->ForEachTracker([&](CollisionTracker& tracker,
                                  const std::shared_ptr<om::Entity>& entity) {
    if (!IsEntityVisitType(tracker.GetType())) {
      LOG(physics.navgrid, 5) << "tracker does not track " << entity << " bounds.  returning false";
      return false;
    }
    if (!visited.Insert(tracker.GetEntityId())) {
      LOG(physics.navgrid, 5) << "already visited " << entity << " in iteration.  ignoring";
      return false;
    }
    LOG(physics.navgrid, 5) << "visiting " << entity;
    return callback(entity);
  });
}

bool NavGrid::GetEntitiesInCube(const csg::Cube3& cube, const EntityCallback& callback) {
  VisitedEntities visited;
  return ForEachTileInCube(cube, [&](const csg::Point3i&, NavGridTile& tile) {
    return tile.ForEachTracker(
        [&](CollisionTracker& tracker, const std::shared_ptr<om::Entity>& entity) {
          if (!IsEntityVisitType(tracker.GetType()) || !tracker.Intersects(cube)) return false;
          return visited.Insert(tracker.GetEntityId()) && callback(entity);
        });
  });
}

bool NavGrid::GetEntitiesInCube(const csg::Region3& region, const EntityCallback& callback) {
  VisitedEntities visited;
  return ForEachTrackerInRegion(region, [&](CollisionTracker& tracker) {
    if (!IsEntityVisitType(tracker.GetType())) return false;
    const std::shared_ptr<om::Entity> entity = tracker.GetEntity();
    if (!entity) return false;
    return visited.Insert(tracker.GetEntityId()) && callback(entity);
  });
}

bool NavGrid::ForEachTrackerOfEntity(int32_t entityId, const TrackerCallback& callback) {
  const auto found = collisionTrackers_.find(entityId);
  if (found == collisionTrackers_.end()) return false;
  for (const auto& [componentId, tracker] : found->second)
    if (tracker && callback(*tracker)) return true;
  return false;
}

bool NavGrid::IsEntityInCube(const std::shared_ptr<om::Entity>& entity, const csg::Cube3& cube) {
  return entity && IsEntityInCube(entity->GetObjectId(), cube);
}

bool NavGrid::IsEntityInCube(int32_t entityId, const csg::Cube3& cube) {
  const auto found = collisionTrackers_.find(entityId);
  if (found == collisionTrackers_.end()) return false;
  for (const auto& [componentId, tracker] : found->second)
    if (tracker && tracker->Intersects(cube)) return true;
  return false;
}

void NavGrid::TestEntitiesInCube(const int32_t* ids, size_t count, const csg::Cube3& cube,
                                 bool* inside) {
  // Three rounds, each over every id before the next reads what it fetched:
  // the table's slots, the entities' tracker lists, the trackers (their
  // first two lines, where the shapes are).
  boost::container::small_vector<const EntityTrackers*, 128> lists(count, nullptr);
  for (size_t i = 0; i < count; ++i) collisionTrackers_.prefetch(ids[i]);
  for (size_t i = 0; i < count; ++i) {
    const auto found = collisionTrackers_.find(ids[i]);
    if (found == collisionTrackers_.end() || found->second.empty()) continue;
    lists[i] = &found->second;
    __builtin_prefetch(&*found->second.begin());
  }
  for (const EntityTrackers* list : lists) {
    if (!list || !list->begin()->second) continue;
    const char* tracker = reinterpret_cast<const char*>(list->begin()->second.get());
    __builtin_prefetch(tracker);
    __builtin_prefetch(tracker + 64);
  }
  for (size_t i = 0; i < count; ++i) {
    inside[i] = false;
    if (!lists[i]) continue;
    for (const auto& entry : *lists[i]) {
      if (entry.second && entry.second->Intersects(cube)) {
        inside[i] = true;
        break;
      }
    }
  }
}

bool NavGrid::GetPhysicsEntitiesInCube(const csg::Cube3& cube, const EntityCallback& callback) {
  VisitedEntities visited;
  return ForEachTileInCube(cube, [&](const csg::Point3i&, NavGridTile& tile) {
    for (const auto& [id, weak] : tile.GetPhysicsEntities()) {
      const std::shared_ptr<om::Entity> entity = weak.lock();
      if (!entity || !IsEntityInCube(entity, cube)) continue;
      if (visited.Insert(id) && callback(entity)) return true;
    }
    return false;
  });
}

[[gnu::noinline]] float NavGrid::GetMovementSpeedModifierThroughTile(const csg::Point3i& point) {
  const csg::Point3i index = TileIndexOf(point);
  // Renewed here, its clean percentages are read as the tile would read them.
  const QuerySets* sets = RenewSets(index);
  if (sets && (sets->clean & kSpeedClean)) return 1.0f + ReadSpeedBonus(*sets, point);
  NavGridTile* tile = FindGridTile(index);
  return 1.0f + (tile ? tile->GetMovementSpeedBonus(TileOffsetOf(point)) : 0.0f);
}

float NavGrid::GetNavPreferenceFactor(const csg::Point3i& point) {
  NavGridTile* tile = FindGridTile(TileIndexOf(point));
  const float f = 1.0f + (tile ? tile->GetNavPreference(TileOffsetOf(point)) : 0.0f);
  // The cube keeps the sign; the preference never reaches -1, so f > 0.
  return f * f * f;
}

std::shared_ptr<Subspace> NavGrid::FindSubspace(const csg::Point3i& point) {
  const csg::Point3i offset = TileOffsetOf(point);
  const NavGridMeshTile::Level& level =
      GetGridTile(TileIndexOf(point)).GetSubspaces(offset.y, false);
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
