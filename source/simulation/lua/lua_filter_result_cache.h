#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The class FilterResultCache, for `_veldrin.sim`. Also lets movement
// guard shapes take its values as their filters.
luabind::scope RegisterFilterResultCache();

}  // namespace veldrin::lua::sim
