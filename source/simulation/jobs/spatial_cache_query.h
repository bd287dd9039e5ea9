#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "csg/cube.h"
#include "csg/point.h"
#include "physics/quadtree.h"
#include "simulation/jobs/path.h"

namespace veldrin::json {
class MapSerializer;
}

namespace veldrin::simulation {

class ItemPathFinder;

// Searches one spatial cache outward from a fixed centre, one ring a step,
// for an item path finder, and passes the cache's later changes on to it
// out of band. Held by the cache and by the finder, which it holds weakly.
// Server thread only.
class SpatialCacheQuery : public std::enable_shared_from_this<SpatialCacheQuery> {
 public:
  using QuadTree = phys::QuadTree<int32_t>;
  using Ids = std::vector<int32_t>;
  using IdsCallback = std::function<void(const Ids& ids)>;
  using SolvedCallback = std::function<bool(const PathPtr& path)>;
  using ExhaustedCallback = std::function<void()>;

  // World units in x and z.
  static constexpr float kRingWidth = 20.0f;

  SpatialCacheQuery(std::weak_ptr<ItemPathFinder> owner, std::shared_ptr<QuadTree> quadTree,
                    const std::string& cacheKey, const csg::Point3i& center);

  // One ring, then what changed out of band. Both callbacks are required.
  void Expand(const IdsCallback& added, const IdsCallback& removed);
  // The rings start again from the centre; what was delivered is
  // delivered again.
  void Reset();
  // The cache's first fill is done.
  void Enable();
  void OnEntityAdded(int32_t id, const csg::Cube3i& footprint);
  void OnEntityRemoved(int32_t id);
  // Hands a delivered entity to the finder again.
  void OnEntityChanged(int32_t id);
  bool AcceptsSolution(const PathPtr& path);
  void NotifySearchExhausted();
  std::shared_ptr<SpatialCacheQuery> SetSolvedCb(SolvedCallback cb);
  std::shared_ptr<SpatialCacheQuery> SetSearchExhaustedCb(ExhaustedCallback cb);
  // Asks the finder to drop the query.
  void Destroy();

  int32_t GetId() const { return _id; }
  std::string GetProgress() const { return ""; }
  const std::string& GetCacheKey() const { return _cacheKey; }
  const csg::Point3i& GetCenter() const { return _center; }
  float GetMinRadius() const { return _minRadius; }
  float GetMaxRadius() const { return _maxRadius; }
  bool IsExhausted() const { return _exhausted; }
  bool IsWaiting() const { return _waiting; }
  const absl::flat_hash_set<int32_t>& GetDelivered() const { return _delivered; }

  // The query's member of its finder's "queries" object.
  void ToJson(json::MapSerializer& out) const;
  uint64_t EstimateMemory() const;

 private:
  void Wake();

  int32_t _id;
  std::string _cacheKey;
  csg::Point3i _center;
  std::shared_ptr<QuadTree> _quadTree;
  std::weak_ptr<ItemPathFinder> _owner;
  float _minRadius = 0;
  float _maxRadius = 0;
  bool _exhausted = false;
  bool _waiting = true;
  Ids _added;
  Ids _removed;
  Ids _results;
  absl::flat_hash_set<int32_t> _delivered;
  ExhaustedCallback _searchExhaustedCb;
  SolvedCallback _solvedCb;
};

}  // namespace veldrin::simulation
