/*
 * Answers a single request for a straight walk, configured through chained setters and then
 * computed in GetPath. GetEndPoints first turns the settings into two grid points, reading entity
 * positions at that moment, and MovementHelper then computes the points between them. Entities are
 * held weakly and locked for each request, so one that has gone yields a null path. The finder
 * must be owned by a shared pointer, because the setters return shared_from_this.
 */
#include "simulation/jobs/direct_path_finder.h"

#include <ostream>

#include "core/log.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/oct_tree.h"
#include "simulation/jobs/movement_helpers.h"

#define DIRECT_LOG(lvl) LOG(simulation.pathfinder.direct, lvl)

namespace veldrin::simulation {
namespace {

// The entity's grid location, or false when it has no Mob or stands
// outside the world. Reads the Mob only: a lookup must never add one.
bool GetWorldGridLocation(const std::shared_ptr<om::Entity>& entity, csg::Point3& location) {
  const auto mob = entity->GetComponent<om::Mob>();
  if (!mob) return false;
  std::weak_ptr<om::Entity> root;
  // The location is written before the root is checked, so callers must ignore it when the result
  // is false.
  location = mob->GetWorldGridLocation(root);
  return om::IsRootEntity(root);
}

}  // namespace

// The log level is copied here and handed to each helper, so a later change of the category's
// level does not reach them through this finder.
DirectPathFinder::DirectPathFinder(phys::OctTree& tree, const std::weak_ptr<om::Entity>& entity)
    : tree_(tree),
      entity_(entity),
      logLevel_(static_cast<int>(log::categories.simulation.pathfinder.direct.level)) {}

// An explicit start replaces the entity's own position for every later GetPath; no setter switches
// back.
DirectPathFinder::Ptr DirectPathFinder::SetStartLocation(const csg::Point3& location) {
  DIRECT_LOG(5) << "setting start location to " << location;
  startLocation_ = location;
  startFromEntity_ = false;
  return shared_from_this();
}

// This and SetDestinationEntity flip the same flag, so whichever was called last decides the
// target. With neither called the flag asks for an entity that was not set, and GetPath returns
// null.
DirectPathFinder::Ptr DirectPathFinder::SetEndLocation(const csg::Point3& location) {
  DIRECT_LOG(5) << "setting end location to " << location;
  endLocation_ = location;
  useDestinationEntity_ = false;
  return shared_from_this();
}

DirectPathFinder::Ptr DirectPathFinder::SetDestinationEntity(
    const std::weak_ptr<om::Entity>& entity) {
  if (const auto e = entity.lock()) {
    DIRECT_LOG(5) << "setting destination entity to (id) " << e->GetObjectId();
  } else {
    DIRECT_LOG(5) << "setting destination entity to (id) none";
  }
  destinationEntity_ = entity;
  useDestinationEntity_ = true;
  return shared_from_this();
}

DirectPathFinder::Ptr DirectPathFinder::SetAllowIncompletePath(bool allow) {
  DIRECT_LOG(5) << "setting allow incomplete path to " << (allow ? "true" : "false");
  allowIncompletePath_ = allow;
  return shared_from_this();
}

DirectPathFinder::Ptr DirectPathFinder::SetReversiblePath(bool reversible) {
  DIRECT_LOG(5) << "setting set reversible path to " << (reversible ? "true" : "false");
  reversiblePath_ = reversible;
  return shared_from_this();
}

// On false the two points may be partly written and must not be used.
bool DirectPathFinder::GetEndPoints(csg::Point3& start, csg::Point3& end) {
  const auto entity = entity_.lock();
  if (!entity) {
    DIRECT_LOG(3) << "source entity is invalid.";
    return false;
  }
  start = startLocation_;
  if (startFromEntity_ && !GetWorldGridLocation(entity, start)) {
    DIRECT_LOG(3) << "source entity is not in the world.";
    return false;
  }
  if (!useDestinationEntity_) {
    end = endLocation_;
    return true;
  }
  const auto destination = destinationEntity_.lock();
  if (!destination) {
    DIRECT_LOG(3) << "destination entity is invalid.";
    return false;
  }
  csg::Point3 destinationLocation;
  // Checked even when the fallback below is not needed: a destination outside the world fails the
  // request, whether or not incomplete paths are allowed.
  if (!GetWorldGridLocation(destination, destinationLocation)) {
    DIRECT_LOG(3) << "destination entity is not in the world.";
    return false;
  }
  const MovementHelper helper(logLevel_);
  // The end is chosen for this start and this walker, so the start has to be settled first.
  if (helper.GetClosestPointAdjacentToEntity(tree_.GetNavGrid(), start, entity, destination, end))
    return true;
  if (allowIncompletePath_) {
    DIRECT_LOG(5) << "could not find end point in destination entity, using destination location";
    // The destination's own location serves only as a direction to walk in; the path may stop
    // short of it, which the caller has accepted by allowing incomplete paths.
    end = destinationLocation;
    return true;
  }
  DIRECT_LOG(5) << "could not find end point in destination.";
  return false;
}

// Holds the entity by a strong pointer for the whole computation, while the resulting path is
// given the weak one.
PathPtr DirectPathFinder::GetPath() {
  const auto entity = entity_.lock();
  if (!entity) {
    DIRECT_LOG(3) << "entity is invalid. returning nullptr.";
    return nullptr;
  }
  csg::Point3 start, end;
  if (!GetEndPoints(start, end)) {
    DIRECT_LOG(5) << "unable to get end points. returning nullptr";
    return nullptr;
  }
  const MovementHelper helper(logLevel_);
  Path::Points points;
  const bool complete =
      helper.ComputeDirectPath(tree_, entity, reversiblePath_, start, end, points);
  // When incomplete paths are allowed, the points found so far go into the path as they are.
  if (!complete && !allowIncompletePath_) {
    DIRECT_LOG(5) << "could not find complete path to destination. returning nullptr";
    return nullptr;
  }
  // For a plain location the point of interest is the requested end, even if a partial walk stops
  // before it. For an entity the helper derives it from the destination and the end point, and
  // failing that there is no path.
  csg::Point3 poi = end;
  if (useDestinationEntity_) {
    const auto destination = destinationEntity_.lock();
    if (!destination || !helper.GetWorldPointOfInterest(destination, end, poi)) {
      DIRECT_LOG(1) << "failed to get point of interest";
      return nullptr;
    }
  }
  const PathPtr path = std::make_shared<Path>(points, entity_, destinationEntity_, poi);
  DIRECT_LOG(5) << "returning path: " << *path;
  return path;
}

std::ostream& operator<<(std::ostream& out, const DirectPathFinder&) {
  return out << "[DirectPathFinder ...]";
}

}  // namespace veldrin::simulation
