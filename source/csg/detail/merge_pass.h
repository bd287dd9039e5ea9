#pragma once

#include <cstddef>
#include <vector>

#include "csg/cube.h"

namespace veldrin::csg::detail {

// The greedy pass of MergeCubes over sorted boxes: box k is offered to the
// boxes before it in order and joins the first that takes it; the grown box
// moves to k - 1 and is offered again. Returns how many boxes are left at
// the front. Both forms give the same result; the indexed one finds the
// partner through the faces instead of trying every earlier box.
template <typename S, int D>
size_t GreedyMerge(std::vector<Cube<S, D>>& cubes);
template <typename S, int D>
size_t GreedyMergeByScan(std::vector<Cube<S, D>>& cubes);

}  // namespace veldrin::csg::detail
