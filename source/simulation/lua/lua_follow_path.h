#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The class FollowPath, for `_veldrin.sim`.
luabind::scope RegisterFollowPath();

}  // namespace veldrin::lua::sim
