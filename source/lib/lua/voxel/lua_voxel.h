#pragma once

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::voxel {

// Fills `_veldrin.voxel`: colour, model and nine-grid brushes, made from a
// colour text or a model path and held by Lua by shared reference.
void Open(lua_State* L);

}  // namespace veldrin::lua::voxel
