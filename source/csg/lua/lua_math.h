#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::math {

// Fills `_veldrin.math` of this state: RandomNumberGenerator,
// get_default_rng and simplex_noise_2d. Once per state.
void Open(lua_State* L);

}  // namespace veldrin::lua::math
