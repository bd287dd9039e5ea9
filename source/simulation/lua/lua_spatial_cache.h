#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The class SpatialCache with `create_spatial_cache`, for `_veldrin.sim`.
luabind::scope RegisterSpatialCache();

}  // namespace veldrin::lua::sim
