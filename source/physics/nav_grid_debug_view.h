#pragma once

#include <cstdint>
#include <memory>

#include "csg/point.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::protocol {
class shapelist;
}

namespace veldrin::phys {

class NavGrid;

// What the grid draws for the debug view, from its public queries only.
class NavGridDebugView {
 public:
  explicit NavGridDebugView(NavGrid& grid) : grid_(grid) {}
  NavGridDebugView(const NavGridDebugView&) = delete;
  NavGridDebugView& operator=(const NavGridDebugView&) = delete;

  // Around `point`: its tile's standable voxels (without the subspace path
  // finder) and the point; then mode 1 "subspaces", 2 "topology", 3
  // "navgrid" or 4 "topology_all".
  void ShowDebugShapes(int32_t mode, const csg::Point3i& point,
                       const std::weak_ptr<om::Entity>& entity, protocol::shapelist& shapes);

 private:
  NavGrid& grid_;
};

}  // namespace veldrin::phys
