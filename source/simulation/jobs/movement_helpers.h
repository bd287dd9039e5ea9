#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "csg/point.h"
#include "csg/region.h"
#include "physics/adjacent_region_source.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::phys {
class NavGrid;
class OctTree;
}  // namespace veldrin::phys

namespace veldrin::simulation {

// Geometry shared by the movement and path code: where an entity is
// reached from, straight walks over the voxel grid and path pruning. No
// state but the level of its own messages ("movement helpers"): callers
// make one on the spot. Server thread only.
class MovementHelper {
 public:
  using EntityPtr = std::shared_ptr<om::Entity>;
  using Points = std::vector<csg::Point3>;
  // (current, x step, z step, next): may change next; false ends the walk.
  using StepFunction =
      std::function<bool(const csg::Point3i& current, int stepX, int stepZ, csg::Point3i& next)>;
  // The oct tree's step test, IsValidMove(entity, reversible, from, to).
  using MoveCheck = std::function<bool(const EntityPtr& entity, bool reversible,
                                       const csg::Point3i& from, const csg::Point3i& to)>;
  // True stops the walk.
  using PointVisitor = std::function<bool(const csg::Point3i& point)>;

  explicit MovementHelper(int logLevel) : logLevel_(logLevel) {}

  // World coordinates; empty when the target cannot be reached.
  csg::Region3 GetRegionAdjacentToEntity(const EntityPtr& mover, const EntityPtr& target) const;
  // `out` is written only on true.
  bool GetClosestPointAdjacentToEntity(phys::NavGrid& grid, const csg::Point3& from,
                                       const EntityPtr& mover, const EntityPtr& target,
                                       csg::Point3& out) const;
  bool GetWorldPointOfInterest(const EntityPtr& entity, const csg::Point3& adjacentPoint,
                               csg::Point3& out) const;
  // By the entity's exact world location, not its grid location.
  bool IsAdjacentTo(const EntityPtr& entity, const EntityPtr& target) const;
  // How far below and above its own level a mob of the type reaches.
  void GetEntityReach(int32_t collisionType, int32_t& below, int32_t& above) const;

  // Axis 1 is x, 3 is z; throws core::Exception for another axis, a zero
  // major coordinate or a minor one longer than it.
  void GetSlopeBounds(const csg::Point3i& delta, int axis, float& upper, float& lower,
                      float& slope) const;
  // For paths on whole voxels: level changes and repeats are handled here.
  Points PruneCollinearPathPoints(const Points& points) const;
  // One level, no repeats; throws core::Exception otherwise.
  Points PruneCollinearPathPointsPlanar(const Points& points) const;

  // Appends to `points`; true when from and to differ in x or z.
  bool WalkLineXZ(const csg::Point3i& from, const csg::Point3i& to, Points& points,
                  const StepFunction& step, bool skipFirst, bool stopBeforeEnd) const;
  // Replaces `points`; true when the walk ended exactly on `to`.
  bool ComputeDirectPath(const MoveCheck& isValidMove, const EntityPtr& entity, bool reversible,
                         const csg::Point3& from, const csg::Point3& to, Points& points) const;
  // The same with the tree's step test.
  bool ComputeDirectPath(phys::OctTree& tree, const EntityPtr& entity, bool reversible,
                         const csg::Point3& from, const csg::Point3& to, Points& points) const;
  // Both ends included.
  void ForEachPointOnLine(const csg::Point3i& from, const csg::Point3i& to,
                          const PointVisitor& visit) const;

 private:
  csg::Region3 GetTargetAdjacentRegion(const EntityPtr& target) const;

  int logLevel_;
};

// The grid's way to GetRegionAdjacentToEntity: a helper made per call at
// the level the grid asks.
class MovementHelperAdjacentRegions : public phys::AdjacentRegionSource {
 public:
  csg::Region3 GetRegionAdjacentToEntity(int logLevel, const std::shared_ptr<om::Entity>& mover,
                                         const std::shared_ptr<om::Entity>& target) const override {
    return MovementHelper(logLevel).GetRegionAdjacentToEntity(mover, target);
  }
};

}  // namespace veldrin::simulation
