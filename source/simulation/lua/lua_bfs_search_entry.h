#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::sim {

// The class BfsSearchEntry, for `_veldrin.sim`.
luabind::scope RegisterBfsSearchEntry();

}  // namespace veldrin::lua::sim
