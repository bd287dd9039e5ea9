#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::client {

// The node factories of `_veldrin.client`: voxel, OBJ, Qubicle matrix,
// designation, selection, region outline, mesh and stockpile nodes under a
// parent render node, and the class DebugShapesNode. Client thread only.
luabind::scope NodeCreationFunctions();

}  // namespace veldrin::lua::client
