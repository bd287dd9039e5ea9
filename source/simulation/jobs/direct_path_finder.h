#pragma once

#include <iosfwd>
#include <memory>

#include "csg/point.h"
#include "simulation/jobs/path.h"

namespace veldrin::om {
class Entity;
}
namespace veldrin::phys {
class OctTree;
}

namespace veldrin::simulation {

// Whether an entity can walk straight over the terrain to a location or to
// a place next to another entity, answered at once on the calling thread.
// Keeps no search state: every GetPath starts from where the entities are.
// The setters return the finder so that calls chain.
class DirectPathFinder : public std::enable_shared_from_this<DirectPathFinder> {
 public:
  using Ptr = std::shared_ptr<DirectPathFinder>;

  // `tree` is the world's and outlives the finder.
  DirectPathFinder(phys::OctTree& tree, const std::weak_ptr<om::Entity>& entity);

  Ptr SetStartLocation(const csg::Point3& location);
  Ptr SetEndLocation(const csg::Point3& location);
  Ptr SetDestinationEntity(const std::weak_ptr<om::Entity>& entity);
  Ptr SetAllowIncompletePath(bool allow);
  Ptr SetReversiblePath(bool reversible);
  // Null when there is no walk (or only a partial one, unless allowed).
  PathPtr GetPath();

 private:
  bool GetEndPoints(csg::Point3& start, csg::Point3& end);

  phys::OctTree& tree_;
  csg::Point3 startLocation_{0, 0, 0};
  csg::Point3 endLocation_{0, 0, 0};
  std::weak_ptr<om::Entity> entity_;
  std::weak_ptr<om::Entity> destinationEntity_;
  bool startFromEntity_ = true;
  bool useDestinationEntity_ = true;
  bool allowIncompletePath_ = false;
  bool reversiblePath_ = false;
  int logLevel_;
};

// "[DirectPathFinder ...]".
std::ostream& operator<<(std::ostream& out, const DirectPathFinder& finder);

}  // namespace veldrin::simulation
