#pragma once

struct lua_State;

namespace veldrin::lua::analytics {

// `_veldrin.analytics`: the session telemetry for scripts of either side,
// all on the process's one analytics logger.
void Open(lua_State* L);

}  // namespace veldrin::lua::analytics
