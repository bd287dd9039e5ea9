#pragma once

#include <vector>

#include "csg/point.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The class Path with `combine_paths` and `create_path_subset`, for
// `_veldrin.sim`.
luabind::scope RegisterPath();

// A new table whose element i, from 1, is a copy of the i-th point.
luabind::object PointsToLua(lua_State* L, const std::vector<csg::Point3>& points);

}  // namespace veldrin::lua::sim
