#pragma once

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::lua {

// A script's point, box or region where integer cells are meant: the cells
// of csg::ToInt and csg::ToClosestInt, except that a coordinate whose cell
// no int holds (NaN, infinite, huge), which those saturate, throws
// std::invalid_argument naming `what` and the coordinate.
template <int D>
::veldrin::csg::Point<int, D> ToIntArgument(const ::veldrin::csg::Point<double, D>& p,
                                            const char* what);
template <int D>
::veldrin::csg::Point<int, D> ToClosestIntArgument(const ::veldrin::csg::Point<double, D>& p,
                                                   const char* what);
template <int D>
::veldrin::csg::Cube<int, D> ToIntArgument(const ::veldrin::csg::Cube<double, D>& c,
                                           const char* what);
template <int D>
::veldrin::csg::Region<int, D> ToIntArgument(const ::veldrin::csg::Region<double, D>& r,
                                             const char* what);

}  // namespace veldrin::lua
