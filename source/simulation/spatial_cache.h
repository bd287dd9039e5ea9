#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "csg/cube.h"
#include "physics/quadtree.h"
#include "simulation/jobs/spatial_cache_filler.h"

namespace veldrin::dm {
class Store;
}
namespace veldrin::json {
class Node;
}
namespace veldrin::phys {
class OctTree;
}

namespace veldrin::simulation {

class ItemPathFinder;
class SpatialCacheQuery;

// The entities that pass one filter, indexed by where they stand, for the
// item path finders. It decides nothing itself: its filler adds, removes
// and declares it ready; its queries search the tree and are told of
// every change. Held by the simulation, its filler and scripts. Server
// thread only.
class SpatialCache : public std::enable_shared_from_this<SpatialCache> {
 public:
  using QuadTree = phys::QuadTree<int32_t>;
  static constexpr int64_t kMaxDepth = 5;
  static constexpr int64_t kMaxItemsPerNode = 256;

  // x and z of `worldBounds` are the tree's bounds.
  SpatialCache(const csg::Cube3i& worldBounds, const std::string& name);
  SpatialCache(const SpatialCache&) = delete;
  SpatialCache& operator=(const SpatialCache&) = delete;

  int32_t GetId() const { return _id; }
  const std::string& GetName() const { return _name; }
  const std::string& GetDescription() const { return _desc; }
  bool IsReady() const { return _ready; }
  const std::shared_ptr<QuadTree>& GetQuadTree() const { return _quadTree; }

  // Makes the filler that keeps the cache current, on `scheduler`, with a
  // copy of the filter; `desc` is shown as "desc". The filler holds the
  // cache as the cache holds it; ReleaseFiller breaks the cycle.
  void StartFiller(TaskScheduler& scheduler, const SpatialCacheFiller::FilterFn& filter,
                   const std::string& desc, dm::Store& store, phys::OctTree& octTree);
  const std::shared_ptr<SpatialCacheFiller>& GetFiller() const { return _filler; }
  void ReleaseFiller() { _filler.reset(); }

  bool ContainsEntity(int32_t id) const { return _quadTree->Contains(id); }
  // A held id keeps its first footprint.
  void AddEntity(int32_t id, const csg::Cube3i& footprint);
  void RemoveEntity(int32_t id);
  void SetEntityInCache(int32_t id, const csg::Cube3i& footprint, bool in);
  // The first fill is done: the queries may search.
  void MarkFilled();

  // A query of this cache for `finder`, centred on `center`; enabled at
  // once when the cache is filled. Queries are told of changes by
  // ascending id; they may add and remove queries meanwhile.
  std::shared_ptr<SpatialCacheQuery> CreateQuery(const csg::Point3i& center,
                                                 const std::shared_ptr<ItemPathFinder>& finder);
  void RemoveQuery(int32_t queryId);
  size_t GetQueryCount() const { return _queries.size(); }
  // A copy: the caller may change the table while it walks it.
  std::vector<std::shared_ptr<SpatialCacheQuery>> GetQueries() const;

  // The statistics as an object under the cache's id.
  void GetDebugInfo(json::Node& parent) const;
  uint64_t EstimateBytes() const;

 private:
  template <typename F>
  void TellQueries(F&& tell);

  int32_t _id;
  std::string _desc;
  std::string _name;
  bool _ready = false;
  std::shared_ptr<QuadTree> _quadTree;
  std::shared_ptr<SpatialCacheFiller> _filler;
  std::map<int32_t, std::shared_ptr<SpatialCacheQuery>> _queries;
};

}  // namespace veldrin::simulation
