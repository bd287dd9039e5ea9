#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "simulation/jobs/path_finder_dst.h"

namespace veldrin::simulation {

class PathFinderEntityDst;
class PathFinderRegionDst;

// Destinations of one search that lie near each other. While the search is
// outside the group's bounds it estimates the whole group with one
// distance; only inside them does it look at single destinations. The
// bounds only grow. Costs are squared distances, FLT_MAX for none.
class PathFinderDstGroup {
 public:
  using DstPtr = std::shared_ptr<PathFinderDst>;

  PathFinderDstGroup(AStarPathFinder& pathFinder, const std::weak_ptr<om::Entity>& source,
                     const PathFinderDst::ChangedCallback& changed);

  PathFinderEntityDst* AddDestination(const std::weak_ptr<om::Entity>& target);
  PathFinderRegionDst* AddDestination(const csg::Region3& region);
  void RemoveDestination(uint64_t id);

  bool AcceptsEntity(const std::shared_ptr<om::Entity>& entity) const;
  // An empty region joins only a group without destinations.
  bool AcceptsRegion(const csg::Region3& region) const;
  bool ContainsEntity(int32_t entityId) const;
  // -1 when none.
  int64_t GetDestinationIdForEntity(int32_t entityId) const;
  bool HasDestination(uint64_t id) const;
  // The shared pointer, so a caller can keep it over a callback.
  DstPtr FindDestination(uint64_t id) const;
  int32_t GetEntityIdForDestination(uint64_t id) const;

  const csg::Point3& GetCenter() const { return center_; }
  const csg::Cube3& GetBounds() const { return bounds_; }
  size_t GetDestinationCount() const { return dsts_.size(); }
  const std::vector<DstPtr>& GetDestinations() const { return dsts_; }
  int32_t GetId() const { return id_; }
  bool IsEmpty() const { return dsts_.empty(); }
  bool AllDestinationsEmpty() const;
  // Drops invalid destinations from the front as it looks.
  bool HasValidDestination();

  float EstimateCostToDestination(const csg::Point3& from);
  float EstimateCostToDestination(const csg::Point3i& from);
  // `box` is the area of the node being expanded; `closest` may be null.
  float EstimateCostToDestination(const csg::Cube3& box, const csg::Point3& from,
                                  PathFinderDst** closest);
  // The same for a node's whole-number box and point.
  float EstimateCostToDestination(const csg::Cube3i& box, const csg::Point3i& from,
                                  PathFinderDst** closest);

 private:
  void OnDestinationAdded(PathFinderDst& dst);
  void OnDestinationChanged(PathFinderDst& dst, const char* reason);
  void ExtendBounds(const csg::Cube3& box);
  void NoteCellBounds();
  PathFinderDst::ChangedCallback MakeChangedCallback();
  template <typename P>
  float EstimateCostFrom(const P& from);
  // The closest point of whole-number bounds to `from`, as the real
  // bounds give it.
  csg::Point3i ClosestCell(const csg::Point3i& from) const;

  int32_t id_;
  std::weak_ptr<om::Entity> srcEntity_;
  csg::Point3 center_;
  csg::Cube3 bounds_ = csg::Cube3::zero;
  // `bounds_` in integers, when it has volume and every corner is a whole
  // number an int holds: then a point's estimate needs no real numbers.
  csg::Cube3i cellBounds_ = csg::Cube3i::zero;
  bool hasCellBounds_ = false;
  AStarPathFinder& pathFinder_;
  PathFinderDst::ChangedCallback changedCb_;
  std::vector<DstPtr> dsts_;
};

}  // namespace veldrin::simulation
