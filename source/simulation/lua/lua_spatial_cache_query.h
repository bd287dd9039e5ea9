#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The class SpatialCacheQuery, for `_veldrin.sim`.
luabind::scope RegisterSpatialCacheQuery();

}  // namespace veldrin::lua::sim
