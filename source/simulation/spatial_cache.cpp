/*
 * Keeps a quadtree of entity footprints and passes each change on to the queries registered with
 * it. Changes come in through AddEntity, RemoveEntity or SetEntityInCache, alter the tree first
 * and reach the queries only if the tree really changed. Queries made before MarkFilled wait for
 * it to enable them, later ones are enabled on creation.
 */
#include "simulation/spatial_cache.h"

#include <atomic>
#include <utility>

#include "core/log.h"
#include "lib/json/node.h"
#include "simulation/jobs/spatial_cache_query.h"

namespace veldrin::simulation {
namespace {

std::atomic<int32_t> nextCacheId{1};

// Node sizes above 20 are counted in steps of 20.
size_t SizeClass(size_t items) { return items > 20 ? items / 20 * 20 : items; }

json::Node CountsObject(const char* name, const std::map<size_t, int>& counts) {
  json::Node object;
  object.SetName(name);
  for (const auto& [key, count] : counts) object.Set(std::to_string(key), count);
  return object;
}

}  // namespace

// The tree is flat: world x and z become its two axes and height is dropped.
SpatialCache::SpatialCache(const csg::Cube3i& worldBounds, const std::string& name)
    : _id(nextCacheId++),
      _name(name),
      _quadTree(std::make_shared<QuadTree>(
          kMaxDepth, kMaxItemsPerNode,
          QuadTree::Rect(csg::Point2i(worldBounds.min.x, worldBounds.min.z),
                         csg::Point2i(worldBounds.max.x, worldBounds.max.z), 0))) {}

void SpatialCache::StartFiller(TaskScheduler& scheduler, const SpatialCacheFiller::FilterFn& filter,
                               const std::string& desc, dm::Store& store, phys::OctTree& octTree) {
  LOG(simulation.spatial_cache, 5) << "[sc " << _id << "] "
                                   << "starting to fill: " << desc;
  _desc = desc;
  // shared_from_this needs a cache already owned by a shared_ptr, so this can't be called from the
  // constructor or on a cache on the stack.
  _filler = std::make_shared<SpatialCacheFiller>(scheduler, shared_from_this(), filter, desc, store,
                                                 octTree);
}

template <typename F>
void SpatialCache::TellQueries(F&& tell) {
  // By key, so that a query removed or added by another's callback
  // neither breaks the walk nor is told twice.
  for (auto it = _queries.begin(); it != _queries.end();) {
    const int32_t id = it->first;
    // The copied pointer keeps the query alive if its own callback removes it from the table. With
    // ids 3, 5 and 8, if 5 removes itself and 8, upper_bound(5) finds the end and the walk stops.
    const std::shared_ptr<SpatialCacheQuery> query = it->second;
    tell(*query);
    it = _queries.upper_bound(id);
  }
}

void SpatialCache::AddEntity(int32_t id, const csg::Cube3i& footprint) {
  // A refused insert tells no one. Queries hear of the entity once it is in the tree, so a search
  // from the callback finds it.
  if (!_quadTree->Insert(id, footprint)) return;
  TellQueries([&](SpatialCacheQuery& query) { query.OnEntityAdded(id, footprint); });
}

void SpatialCache::RemoveEntity(int32_t id) {
  if (!_quadTree->Remove(id)) return;
  TellQueries([&](SpatialCacheQuery& query) { query.OnEntityRemoved(id); });
}

void SpatialCache::SetEntityInCache(int32_t id, const csg::Cube3i& footprint, bool in) {
  // Repeating the current state does nothing, so a caller may report the same entity again and
  // again.
  if (in == _quadTree->Contains(id)) return;
  if (in)
    AddEntity(id, footprint);
  else
    RemoveEntity(id);
}

void SpatialCache::MarkFilled() {
  LOG(simulation.spatial_cache, 5) << "[sc " << _id << "] "
                                   << "cache ready";
  // Set before the walk, so a query created from within an Enable call is enabled too, whatever
  // its id.
  _ready = true;
  TellQueries([](SpatialCacheQuery& query) { query.Enable(); });
}

std::shared_ptr<SpatialCacheQuery> SpatialCache::CreateQuery(
    const csg::Point3i& center, const std::shared_ptr<ItemPathFinder>& finder) {
  const auto query = std::make_shared<SpatialCacheQuery>(finder, _quadTree, _name, center);
  // The table shares ownership, so a query stays and is told of changes until RemoveQuery, even if
  // the caller lets go of it.
  _queries[query->GetId()] = query;
  if (_ready) query->Enable();
  return query;
}

std::vector<std::shared_ptr<SpatialCacheQuery>> SpatialCache::GetQueries() const {
  std::vector<std::shared_ptr<SpatialCacheQuery>> queries;
  for (const auto& [id, query] : _queries) queries.push_back(query);
  return queries;
}

void SpatialCache::RemoveQuery(int32_t queryId) { _queries.erase(queryId); }

void SpatialCache::GetDebugInfo(json::Node& parent) const {
  std::map<size_t, int> depths, sizes;
  for (const auto& [depth, items] : _quadTree->GetNodeItemCounts()) {
    ++depths[static_cast<size_t>(depth)];
    // A node of 47 items counts under 40, and the entry 20 covers 20 to 39.
    ++sizes[SizeClass(items)];
  }
  json::Node info;
  info.SetName(std::to_string(_id));
  info.Set("est_bytes", static_cast<double>(EstimateBytes()));
  info.Set("desc", _desc);
  info.Set("item_count", static_cast<int>(_quadTree->GetItemCount()));
  info.Set("search_count", static_cast<int>(_queries.size()));
  info.AppendChild(CountsObject("depths", depths));
  info.AppendChild(CountsObject("item_counts", sizes));
  parent.AppendChild(std::move(info));
}

uint64_t SpatialCache::EstimateBytes() const {
  // The query table is a tree: a node per entry stands in for a bucket.
  uint64_t bytes = _filler ? _filler->EstimateMemory() : 0;
  // With 3 queries this adds (3 + 12) * 16 + 3 * 36 = 348 bytes, with none 192.
  bytes += (_queries.size() + 12) * 16 + _queries.size() * 36;
  bytes += _quadTree->EstimateBytes();
  for (const auto& [id, query] : _queries) bytes += query->EstimateMemory();
  return bytes;
}

}  // namespace veldrin::simulation
