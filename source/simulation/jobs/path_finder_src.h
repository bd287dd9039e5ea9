#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "csg/point.h"

namespace veldrin::om {
class Entity;
}
namespace veldrin::dm {
class Trace;
}
namespace veldrin::phys {
class NavGrid;
}

namespace veldrin::simulation {

struct PathNode;
class PathNodePool;

// Where an A* search starts: the mover's grid location, or a location set
// in its place. Follows the mover's transform until an override is set.
class PathFinderSrc {
 public:
  using ChangedCallback = std::function<void(const char* reason)>;

  // The entity must be alive.
  PathFinderSrc(const std::weak_ptr<om::Entity>& entity, const std::string& name,
                const ChangedCallback& changed);
  ~PathFinderSrc();

  const csg::Point3& GetSourceLocation() const { return sourceLocation_; }
  // Stops following the mover for good: a cleared override does not bring
  // the trace back.
  void SetSourceOverride(const csg::Point3& location);
  void ClearSourceOverride() { useOverride_ = false; }

  // Appends the start node when the location has a subspace near it.
  // Throws core::Exception when the mover is not in the world, and
  // std::bad_alloc when the pool is out of memory.
  void InitializeOpenSet(std::vector<PathNode*>& open, PathNodePool& pool, phys::NavGrid& grid);

 private:
  std::string name_;
  ChangedCallback changedCb_;
  std::weak_ptr<om::Entity> entity_;
  std::shared_ptr<dm::Trace> transformTrace_;
  csg::Point3 sourceLocation_{-1, -1, -1};
  csg::Point3 overrideLocation_;
  bool useOverride_ = false;
};

}  // namespace veldrin::simulation
