#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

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
  // In the search's closed set rather than its open set.
  bool closed = false;
};

// Nodes are never freed one by one: a search drops them all when it starts
// over, which also lets go of every subspace at once. The blocks stay for
// the next search, so a search that restarts allocates nothing.
class PathNodePool {
 public:
  // Null when no memory is left.
  PathNode* Allocate() {
    if (used_ == blocks_.size() * kBlockSize) {
      try {
        blocks_.push_back(std::make_unique<PathNode[]>(kBlockSize));
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    PathNode* node = &blocks_[used_ / kBlockSize][used_ % kBlockSize];
    ++used_;
    return node;
  }
  void Clear() {
    ForEach([](PathNode& node) { node = PathNode(); });
    used_ = 0;
  }
  // In allocation order.
  template <typename F>
  void ForEach(F&& visit) {
    for (size_t i = 0; i < used_; ++i) visit(blocks_[i / kBlockSize][i % kBlockSize]);
  }
  size_t GetCount() const { return used_; }

 private:
  static constexpr size_t kBlockSize = 256;
  std::vector<std::unique_ptr<PathNode[]>> blocks_;
  size_t used_ = 0;
};

}  // namespace veldrin::simulation
