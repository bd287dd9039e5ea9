#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The class AStarPathFinder with `create_astar_path_finder`, for
// `_veldrin.sim`.
luabind::scope RegisterAStarPathFinder();

}  // namespace veldrin::lua::sim
