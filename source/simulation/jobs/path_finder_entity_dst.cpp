/*
 * Works out the standable points that count as arrival, either around a live entity or within a
 * fixed region. The entity kind registers traces in Start, and a trace that fires goes through
 * OnChanged, which rebuilds the region and then notifies the owner. The region kind has no traces
 * and computes its points in Start. Both hand the unclipped region to the path finder's tile
 * watch, cut away what the mover cannot stand on, and take the bounds from what is left.
 */
#include "simulation/jobs/path_finder_entity_dst.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "core/assert.h"
#include "core/log.h"
#include "dm/boxed_trace.h"
#include "om/components/destination.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/movement_helpers.h"
#include "simulation/jobs/simulation_services.h"

// Reads entityId_, so the constructor sets that before its first log line.
#define DST_LOG(lvl)                                                          \
  LOG(simulation.pathfinder.astar, lvl)                                       \
      << "[astar tid:" << pathFinder_.GetId() << " " << pathFinder_.GetName() \
      << " entity id:" << entityId_ << "] "
#define RGN_LOG(lvl)                                                                         \
  LOG(simulation.pathfinder.astar, lvl)                                                      \
      << "[astar tid:" << pathFinder_.GetId() << " " << pathFinder_.GetName() << " rgn dst " \
      << "] "

namespace veldrin::simulation {
namespace {

// Null without simulation services; the callers then skip the clipping and keep the full region.
phys::NavGrid* Grid() {
  SimulationServices* services = GetSimulationServices();
  return services ? services->GetNavGrid() : nullptr;
}

int AstarLevel() { return static_cast<int>(log::categories.simulation.pathfinder.astar.level); }

}  // namespace

PathFinderEntityDst::PathFinderEntityDst(AStarPathFinder& pathFinder,
                                         const std::weak_ptr<om::Entity>& source,
                                         const std::weak_ptr<om::Entity>& target,
                                         const ChangedCallback& changed)
    : PathFinderDst(pathFinder, changed),
      entityId_(0),
      srcEntity_(source),
      dstEntity_(target),
      worldBounds_(csg::Region3().GetBounds()) {
  ASSERT(!srcEntity_.expired());
  ASSERT(!dstEntity_.expired());
  // The id is copied so that GetEntityId and the log lines still work once the entity is gone.
  if (const auto e = dstEntity_.lock()) entityId_ = e->GetObjectId();
  DST_LOG(5) << "adding path finder dst for " << dstEntity_;
  // A virtual call in a constructor runs this class's own Start, not an override in a class
  // derived from it.
  Start();
}

PathFinderEntityDst::~PathFinderEntityDst() {
  DST_LOG(7) << "destroying traces";
  // Members are destroyed in reverse order of declaration, so without this reset adjacentTrace_
  // would outlast worldRegion_, which its callback rebuilds.
  transformTrace_.reset();
  adjacentTrace_.reset();
}

// Can be called again: the null checks keep existing traces from being registered twice, and the
// region is computed afresh. A target without a Destination component is followed by its transform
// alone.
void PathFinderEntityDst::Start() {
  const auto target = dstEntity_.lock();
  if (!target) return;
  DST_LOG(7) << "starting path finder dst for " << target;
  if (!transformTrace_) {
    if (const auto mob = target->GetComponent<om::Mob>()) {
      // Both traces die with the destination, so `this` stays valid in them.
      transformTrace_ = mob->TraceTransform("pf dst", 1)->OnChanged([this](const csg::Transform&) {
        OnChanged("mob transform changed");
      });
    }
  }
  if (!adjacentTrace_) {
    if (const auto destination = target->GetComponent<om::Destination>()) {
      DST_LOG(5) << "creating adjacent trace for " << target;
      adjacentTrace_ =
          destination->TraceAdjacent("pf dst", 4)->OnChanged([this](const csg::Region3&) {
            OnChanged("adjacent region changed");
          });
    }
  }
  UpdateWorldSpaceRegion();
}

void PathFinderEntityDst::OnChanged(const char* reason) {
  DST_LOG(5) << reason;
  // A dead target is not reported from here. IsValid turns false instead, and the group drops the
  // destination when it next comes across it.
  if (dstEntity_.expired()) return;
  // Rebuild first, then notify: the group's handler reads the new bounds at once to widen its own.
  UpdateWorldSpaceRegion();
  NotifyChanged(reason);
}

void PathFinderEntityDst::UpdateWorldSpaceRegion() {
  // Cleared up front so that the early returns leave an empty region. IsEmpty is then true and the
  // group's estimate for this destination is FLT_MAX.
  worldRegion_.Clear();
  const auto target = dstEntity_.lock();
  const auto mover = srcEntity_.lock();
  if (!target || !mover) return;
  if (!om::IsInWorld(target)) {
    DST_LOG(5) << target << " is not in world.  Cannot use as destination in pathfinder!";
    return;
  }
  worldRegion_ = MovementHelper(AstarLevel()).GetRegionAdjacentToEntity(mover, target);
  // The watch comes before the clipping, so it also covers places where the mover cannot stand now
  // but might after the terrain changes.
  pathFinder_.WatchRegionTiles(worldRegion_);
  DST_LOG(7) << "world space region for " << target << " is " << DescribeRegion(worldRegion_)
             << "(bounds:" << DescribeBounds(worldRegion_.GetBounds()) << ")";
  DST_LOG(7) << "clipping non-standable region out of world space adjacent ";
  if (phys::NavGrid* grid = Grid()) grid->GetQueries().RemoveNonStandable(mover, worldRegion_);
  // Taken after the clipping, so the box fits the points that are left and the group's estimates
  // do not aim at removed ones.
  worldBounds_ = worldRegion_.GetBounds();
  DST_LOG(7) << "standable world space region for " << target << " is "
             << DescribeRegion(worldRegion_) << "(bounds:" << DescribeBounds(worldBounds_) << ")";
}

void PathFinderEntityDst::EncodeDebugShapes(protocol::shapelist* shapes,
                                            const csg::Color4& color) const {
  if (AstarLevel() >= 7) EncodeRegion(shapes, color);
}

std::string PathFinderEntityDst::GetDescription(const csg::Point3& from) const {
  std::ostringstream out;
  // The classic locale keeps the decimal point a dot and the digits ungrouped, whatever the global
  // locale is.
  out.imbue(std::locale::classic());
  const auto target = dstEntity_.lock();
  if (!target) return "(invalid entity)";
  const auto mob = target->GetComponent<om::Mob>();
  if (!mob) {
    out << target;
    return out.str();
  }
  std::weak_ptr<om::Entity> root;
  const csg::Point3 location = mob->GetWorldGridLocation(root);
  const csg::Point3 d = from - location;
  // An offset of (3, 0, 4) prints as [d=5.00].
  out << target << " @ " << location << "[d=" << std::fixed << std::setprecision(2)
      << std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) << "]";
  return out.str();
}

// False leaves the choice of another point to the caller. The helper looks up the target's current
// point on each call, so nothing is cached here.
bool PathFinderEntityDst::GetPointOfInterest(const csg::Point3& adjacent, csg::Point3& poi) const {
  const auto target = dstEntity_.lock();
  if (!target) return false;
  return MovementHelper(0).GetWorldPointOfInterest(target, adjacent, poi);
}

PathFinderRegionDst::PathFinderRegionDst(AStarPathFinder& pathFinder,
                                         const std::weak_ptr<om::Entity>& source,
                                         const csg::Region3& region, const ChangedCallback& changed)
    : PathFinderDst(pathFinder, changed), srcEntity_(source), region_(region) {
  Start();
}

// region_ stays untouched and a copy is clipped, so a second Start begins again from the full
// region. If the mover is gone, the region and its bounds end up empty.
void PathFinderRegionDst::Start() {
  worldRegion_.Clear();
  if (const auto mover = srcEntity_.lock()) {
    worldRegion_ = region_;
    pathFinder_.WatchRegionTiles(worldRegion_);
    if (phys::NavGrid* grid = Grid()) grid->GetQueries().RemoveNonStandable(mover, worldRegion_);
  }
  worldBounds_ = worldRegion_.GetBounds();
  RGN_LOG(7) << "standable world space region is " << DescribeRegion(worldRegion_)
             << "(bounds:" << (worldBounds_.max - worldBounds_.min) << ")";
}

void PathFinderRegionDst::EncodeDebugShapes(protocol::shapelist* shapes,
                                            const csg::Color4& color) const {
  // The shapes follow the log level: below 7 nothing is added to the list.
  if (AstarLevel() >= 7) EncodeRegion(shapes, color);
}

std::string PathFinderRegionDst::GetDescription(const csg::Point3&) const {
  return "region with bounds " + DescribeBounds(worldBounds_);
}

// The point is the clipped region's closest to `adjacent`. With no standable points left, `poi` is
// not written.
bool PathFinderRegionDst::GetPointOfInterest(const csg::Point3& adjacent, csg::Point3& poi) const {
  if (worldRegion_.IsEmpty()) return false;
  poi = worldRegion_.GetClosestPoint(adjacent);
  return true;
}

}  // namespace veldrin::simulation
