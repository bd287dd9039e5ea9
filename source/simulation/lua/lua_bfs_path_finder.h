#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The class BfsPathFinder with `create_bfs_path_finder`, for
// `_veldrin.sim`.
luabind::scope RegisterBfsPathFinder();

}  // namespace veldrin::lua::sim
