#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The class DirectPathFinder with `create_direct_path_finder`, for
// `_veldrin.sim`.
luabind::scope RegisterDirectPathFinder();

}  // namespace veldrin::lua::sim
