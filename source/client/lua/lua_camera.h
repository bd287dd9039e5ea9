#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::client {

// The classes `Camera` and `Light` (render node kinds, based on
// `RenderNode`) and `Material`, for the top level of the state; each held
// by std::shared_ptr of its facade class.
luabind::scope CameraLightMaterialClasses();

}  // namespace veldrin::lua::client
