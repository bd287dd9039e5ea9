#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The class ItemPathFinder with `create_item_path_finder`, for
// `_veldrin.sim`.
luabind::scope RegisterItemPathFinder();

}  // namespace veldrin::lua::sim
