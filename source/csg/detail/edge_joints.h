#pragma once

#include <vector>

#include "csg/edge_tools.h"

namespace veldrin::csg::detail {

// MergeEdges' pass: edge i is offered to the edges before it in order and
// joins the first one with its normal and its axis that it continues (that
// edge's min is i's max, or else its max is i's min, as point objects); the
// last edge takes slot i, the grown edge moves to i - 1 and is offered
// again. The partner is looked for among the edges that start or end at
// i's ends, not among all edges before it.
template <typename S, int D>
void JoinContinuingEdges(std::vector<Edge<S, D>>& edges);

}  // namespace veldrin::csg::detail
