#pragma once

#include <memory>

#include <boost/pool/object_pool.hpp>

#include "csg/point.h"

namespace veldrin::phys {
class Subspace;
}

namespace veldrin::simulation {

// One visited walkable rectangle of an A* search: the cell where the path
// entered it and the chain back to the start.
struct PathNode {
  PathNode* prev = nullptr;
  csg::Point3i point;
  std::shared_ptr<phys::Subspace> subspace;
  float f = 0.0f;
  float g = 0.0f;
  float navPreference = 0.0f;
};

// Nodes are never freed one by one: a search drops the whole pool when it
// starts over, which also lets go of every subspace at once.
class PathNodePool {
 public:
  PathNodePool() : pool_(std::make_unique<boost::object_pool<PathNode>>(32)) {}

  // Null when no memory is left.
  PathNode* Allocate() { return pool_->construct(); }
  void Clear() { pool_ = std::make_unique<boost::object_pool<PathNode>>(32); }

 private:
  std::unique_ptr<boost::object_pool<PathNode>> pool_;
};

}  // namespace veldrin::simulation
