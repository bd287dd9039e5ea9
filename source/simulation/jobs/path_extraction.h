#pragma once

#include <vector>

#include "csg/cube.h"
#include "csg/point.h"

namespace veldrin::phys {
class Subspace;
}

namespace veldrin::simulation {

struct PathNode;

// The cells of `a` (or, for stacked rectangles, of their overlap) through
// which a path leaves `a` for the adjacent `b`, at a's level. `vertical`
// tells the stacked case.
csg::Cube3i GetEdge(const phys::Subspace& a, const phys::Subspace& b, bool* vertical = nullptr);
// The cell of `b` a path from `from` (in `a`) enters first.
csg::Point3i GetEntryPoint(const phys::Subspace& a, const phys::Subspace& b,
                           const csg::Point3i& from);
// The same from the two rectangles' world bounds.
csg::Point3i GetEntryPoint(const csg::Cube3i& a, const csg::Cube3i& b, const csg::Point3i& from);
// From a cell `q` of the edge of `a` into `b`.
csg::Point3i StepAcross(const phys::Subspace& a, const phys::Subspace& b, const csg::Point3i& q);

// The grid points of the path the node chain ending in `finalStep` stands
// for, start first: pulled straight across open floor, bent only at
// corners, one grid step per point. With `sanityCheck`, a level change
// that is more than one cell sideways is an assertion.
std::vector<csg::Point3> ExtractPath(const PathNode& finalStep, bool sanityCheck = false);

}  // namespace veldrin::simulation
