#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The class `LuaJob` and the factory `create_job`, for `_veldrin.sim`.
luabind::scope LuaJobScope();

}  // namespace veldrin::lua::sim
