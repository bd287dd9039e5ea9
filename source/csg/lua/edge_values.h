#pragma once

#include <memory>

#include "csg/edge_tools.h"

namespace veldrin::lua::csg {

// What scripts hold of an outline: an edge (a copy) or one of its end
// points, each sharing ownership of the map its points live in, so that
// neither outlives it.
template <typename S, int D>
struct EdgeValue {
  std::shared_ptr<const veldrin::csg::EdgeMap<S, D>> map;
  veldrin::csg::Edge<S, D> edge;
};

template <typename S, int D>
struct EdgePointValue {
  std::shared_ptr<const veldrin::csg::EdgeMap<S, D>> map;
  veldrin::csg::EdgePoint<S, D>* point;  // owned by the map
};

}  // namespace veldrin::lua::csg
