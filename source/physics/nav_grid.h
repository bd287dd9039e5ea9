#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <boost/container/small_vector.hpp>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/region_boxes.h"
#include "physics/nav_grid_debug_view.h"
#include "physics/nav_grid_queries.h"
#include "physics/nav_grid_sensors.h"
#include "physics/nav_grid_tile.h"
#include "physics/nav_grid_tiles.h"
#include "physics/nav_grid_trackers.h"
#include "physics/subspace.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::phys {

class CollisionTracker;
struct EntityDataNote;
class TimeCategorySampler;

// The navigation grid of one side: 16-cubed tiles made on first need, the
// trackers filed into them, and the voxel queries over them, each held by
// a part of its own. The grid files the trackers, keeps the tile data's
// deadline and walks the subspace graph. Used on its side's thread only.
class NavGrid {
 public:
  using SubspaceCallback = std::function<void(const std::shared_ptr<Subspace>& neighbor)>;
  // A copy of a few neighbours, kept off the heap.
  using SubspaceList = boost::container::small_vector<std::shared_ptr<Subspace>, 16>;

  NavGrid(int traceCategory, int sensorTraceCategory);
  ~NavGrid();
  NavGrid(const NavGrid&) = delete;
  NavGrid& operator=(const NavGrid&) = delete;

  int GetTraceCategory() const { return traceCategory_; }
  int GetSensorTraceCategory() const { return sensorTraceCategory_; }

  // Entity navigation flags from the entity's JSON, decided once per uri.
  bool IsEntityDataEnabled() const { return entityDataEnabled_; }
  // A note, when given, answers for its uri first and learns the cache's
  // answers for the entity's uri.
  bool IsVisibleToSensors(const std::shared_ptr<om::Entity>& entity,
                          EntityDataNote* note = nullptr);
  bool HasPhysics(const std::shared_ptr<om::Entity>& entity, EntityDataNote* note = nullptr);
  bool IsSearchable(const std::shared_ptr<om::Entity>& entity, EntityDataNote* note = nullptr);
  void SetEntityDataEnabled(bool enabled) { entityDataEnabled_ = enabled; }
  void SetRootEntity(const std::shared_ptr<om::Entity>& root) { rootEntity_ = root; }

  // The parts: its tiles, its voxel queries, its collision trackers, the
  // sensor trackers waiting for their update, and what it draws for the
  // debug view.
  NavGridTiles& GetTiles() { return tiles_; }
  NavGridQueries& GetQueries() { return queries_; }
  NavGridTrackers& GetTrackers() { return trackers_; }
  NavGridSensors& GetSensors() { return sensors_; }
  NavGridDebugView& GetDebugView() { return debugView_; }

  // Filing: trackers report their bounds here.
  void OnTrackerBoundsChanged(const csg::Cube3& lastBounds, const csg::Cube3& bounds,
                              CollisionTracker& tracker);
  void OnTrackerDestroyed(CollisionTracker& tracker, const csg::Cube3& lastBounds);

  // The simulation's, so sensor work is booked under "update sensors".
  TimeCategorySampler* GetTimeCategorySampler() const { return timeCategorySampler_; }
  void SetTimeCategorySampler(TimeCategorySampler* sampler) { timeCategorySampler_ = sampler; }

  // Upkeep. Game time in 32400 units per game hour; the tick interval in
  // milliseconds is taken as 1 to 1000.
  void EvictTileData(int64_t now, int tickInterval);
  int64_t GetTileDataExpiryTime() const { return tileDataExpiryTime_; }
  // Read by the tiles on every renewal.
  const int64_t& GetTileDataExpiryTimeRef() const { return tileDataExpiryTime_; }
  int64_t GetTileDataExpireInterval() const { return tileDataExpireTime_; }
  bool IsSubspacePathfinderEnabled() const { return enableSubspacePathfinder_; }

  // "NavGrid": the grid and its tables; then every tracker, the entities'
  // tracker maps ("collision_tracker_maps") and every tile add their own.
  void ComputeMemoryUsage(dm::MemoryProfile& profile) const;

  // By the entity's trackers.
  bool IsEntityInCube(const std::shared_ptr<om::Entity>& entity, const csg::Cube3& cube);

  std::shared_ptr<Subspace> FindSubspace(const csg::Point3i& point);
  // Tries the offsets 0, -1, 1, -2 in y, then the cube of them; `found`
  // gets the point that answered.
  std::shared_ptr<Subspace> FindSubspaceNear(const csg::Point3i& point, csg::Point3i* found);

  // The subspace graph across tiles. The edge callback gets (subspace,
  // context, neighbour, cost), cost a fresh copy it may change: the
  // navigation factor at the subspace the edge leaves. The neighbours are
  // handed out from the meshes themselves, so neither callback may rebuild
  // a mesh or drop tile data; a neighbour it keeps it copies.
  template <typename Context, typename EdgeCallback>
  void ForEachSubspaceEdge(const std::shared_ptr<Subspace>& subspace, Context& context,
                           EdgeCallback&& callback);
  void ForEachSubspaceNeighbor(const std::shared_ptr<Subspace>& subspace,
                               const SubspaceCallback& callback);

 private:
  bool GetEntityDataFlag(const std::shared_ptr<om::Entity>& entity, const char* key,
                         uint32_t yesBit, uint32_t noBit, bool defaultValue, EntityDataNote* note);
  // The neighbouring tiles one walk has brought up to date, by their
  // offset; only for a walk whose callback changes no tile's mesh or
  // solid voxels, so that bringing a tile up to date again changes nothing.
  struct WalkedTiles {
    // Bit k of `known`: tiles[k] holds the tile at offset k.
    std::array<NavGridTile*, 27> tiles;
    uint32_t known = 0;
  };
  template <typename F>
  void VisitSubspaceNeighbors(const Subspace& subspace, F&& visit, bool walkOnce = false);
  template <typename F>
  void VisitNeighborTile(const Subspace& subspace, int dx, int dz, int dy, int level, F&& visit,
                         WalkedTiles* walked);

  std::weak_ptr<om::Entity> rootEntity_;
  int traceCategory_;
  int sensorTraceCategory_;
  int64_t tileDataExpireTime_ = 0;
  int64_t now_ = 0;
  int64_t tileDataExpiryTime_ = 0;  // now_ + tileDataExpireTime_
  bool enableSubspacePathfinder_ = true;
  bool entityDataEnabled_ = false;
  absl::flat_hash_map<std::string, uint32_t> entityDataCache_;
  NavGridQueries queries_{*this, tiles_};
  NavGridTiles tiles_{*this, queries_};
  NavGridTrackers trackers_{*this};
  NavGridSensors sensors_{*this};
  NavGridDebugView debugView_{*this};
  TimeCategorySampler* timeCategorySampler_ = nullptr;
};

template <typename Context, typename EdgeCallback>
void NavGrid::ForEachSubspaceEdge(const std::shared_ptr<Subspace>& subspace, Context& context,
                                  EdgeCallback&& callback) {
  const float cost = queries_.GetNavPreferenceFactor(subspace->GetCenter());
  // Walked in place: the callback changes no mesh.
  for (const std::shared_ptr<Subspace>& neighbor : subspace->GetNeighbors()) {
    float edgeCost = cost;
    callback(subspace, context, neighbor, edgeCost);
  }
  VisitSubspaceNeighbors(
      *subspace,
      [&](const std::shared_ptr<Subspace>& neighbor) {
        float edgeCost = cost;
        callback(subspace, context, neighbor, edgeCost);
      },
      true);
}

template <typename F>
void NavGrid::VisitSubspaceNeighbors(const Subspace& s, F&& visit, bool walkOnce) {
  if (!s.IsOnTileBoundary()) return;
  WalkedTiles once;
  WalkedTiles* const walked = walkOnce ? &once : nullptr;
  const csg::Cube2i& rect = s.GetRect();
  if (s.TouchesTileSide()) {
    for (int i = -1; i <= 1; ++i) {
      int level = s.GetY() + i;
      int dy = 0;
      if (level >= 16) {
        dy = 1;
        level = 0;
      } else if (level < 0) {
        dy = -1;
        level = 15;
      }
      if (rect.min.x == 0) VisitNeighborTile(s, -1, 0, dy, level, visit, walked);
      if (rect.max.x == 16) VisitNeighborTile(s, 1, 0, dy, level, visit, walked);
      if (rect.min.y == 0) VisitNeighborTile(s, 0, -1, dy, level, visit, walked);
      if (rect.max.y == 16) VisitNeighborTile(s, 0, 1, dy, level, visit, walked);
    }
  }
  if (s.GetY() == 15) VisitNeighborTile(s, 0, 0, 1, 0, visit, walked);
  if (s.GetY() == 0) VisitNeighborTile(s, 0, 0, -1, 15, visit, walked);
}

template <typename F>
void NavGrid::VisitNeighborTile(const Subspace& subspace, int dx, int dz, int dy, int level,
                                F&& visit, WalkedTiles* walked) {
  const int k = (dx + 1) * 9 + (dz + 1) * 3 + dy + 1;
  NavGridTile* const known = walked && (walked->known >> k & 1) ? walked->tiles[k] : nullptr;
  NavGridTile& tile =
      known ? *known : tiles_.GetGridTile(subspace.GetTileIndex() + csg::Point3i(dx, dy, dz));
  if (walked) {
    walked->tiles[k] = &tile;
    walked->known |= 1u << k;
  }
  const csg::Point2i offset(16 * dx, 16 * dz);
  // Walked in place: the callback changes no mesh.
  const NavGridMeshTile::Level& subspaces =
      known ? tile.GetTileData()->GetLevel(level) : tile.GetSubspaces(level, false);
  const auto consider = [&](const std::shared_ptr<Subspace>& q) {
    if (q->IsOnTileBoundary() && subspace.IsAdjacent(*q, offset)) visit(q);
  };
  if (dx == 0 && dz == 0) {
    for (const std::shared_ptr<Subspace>& q : subspaces) consider(q);
  } else {
    // Only a subspace on the side that faces this tile can touch it.
    const int side = dx < 0 ? 1 : dx > 0 ? 0 : dz < 0 ? 3 : 2;
    for (uint16_t i : tile.GetSubspacesOnSide(level, side)) consider(subspaces[i]);
  }
}

}  // namespace veldrin::phys
