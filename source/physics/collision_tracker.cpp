/*
 * Ties one entity to a nav grid and answers overlap queries about it. Initialize has to run after
 * construction, since it installs the trace that calls MarkChanged when the mob's transform is
 * modified. The point and region tests reduce to the cube test.
 */
#include "physics/collision_tracker.h"

#include "csg/util.h"
#include "dm/boxed_trace.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/nav_grid.h"

namespace veldrin::phys {

CollisionTracker::CollisionTracker(NavGrid& grid, TrackerType type,
                                   const std::shared_ptr<om::Entity>& entity)
    : grid_(grid), type_(type), entity_(entity), entityId_(entity ? entity->GetObjectId() : 0) {}

CollisionTracker::~CollisionTracker() = default;

void CollisionTracker::Initialize() {
  const std::shared_ptr<om::Entity> entity = GetEntity();
  // Without an entity or a mob no trace is installed, so transform changes don't reach MarkChanged
  // from here.
  if (!entity) return;
  const std::shared_ptr<om::Mob> mob = entity->GetComponent<om::Mob>();
  if (!mob) return;
  // The trace dies with the tracker, so the callback never outlives it.
  transformTrace_ = mob->TraceTransform("nav grid collision tracker", grid_.GetTraceCategory())
                        ->OnModified([this] { MarkChanged(); });
}

void CollisionTracker::VisitCells(const csg::Cube3i& bounds, const CellVisitor& visit) const {
  visit(GetOverlappingRegion(bounds));
}

bool CollisionTracker::Intersects(const csg::Point3i& point) const {
  return Intersects(csg::ToFloat(csg::Cube3i(point)));
}

bool CollisionTracker::Intersects(const csg::Region3& region) const {
  // A cheap rejection first. Bounds also cover gaps between the cubes, so a hit here still needs
  // the test cube by cube.
  if (!Intersects(region.GetBounds())) return false;
  for (const csg::Cube3& cube : region.GetContents())
    if (Intersects(cube)) return true;
  return false;
}

void CollisionTracker::ComputeMemoryUsage(dm::MemoryProfile& profile) const {
  profile["CollisionTracker"][this] = sizeof(CollisionTracker);
}

}  // namespace veldrin::phys
