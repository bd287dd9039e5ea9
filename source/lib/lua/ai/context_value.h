#pragma once

#include <memory>

#include "lib/lua/luabind.h"

namespace veldrin::lua::ai {

class AIContext;

// Pushes the context's Lua value: the one made on its first push while
// Lua still holds that value, else a new one. The values are kept in a
// weak table, so a context lives no longer than it would with a new value
// per call, and the collector has one value per context to free instead
// of one per call.
void PushContextValue(lua_State* L, const std::shared_ptr<AIContext>& context);

}  // namespace veldrin::lua::ai
