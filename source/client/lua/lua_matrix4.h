#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::client {

// The class `Matrix4` (csg::Matrix4) for the top level of the state, the
// matrix form of a render node's `set_transform`. Elements are numbered as
// the renderer stores them: column-major from 0, the translation in 12, 13
// and 14.
luabind::scope Matrix4Class();

}  // namespace veldrin::lua::client
