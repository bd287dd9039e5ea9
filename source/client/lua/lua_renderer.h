#pragma once

struct lua_State;

namespace veldrin::game_engine {
class Renderer;
}

namespace veldrin::lua::client {

// `_veldrin.renderer` with its tables `screen`, `sky`, `visibility`, `perf`
// and `scene`; the render node classes, `Camera`, `Light` and `Material` as
// globals; the global `RenderRootNode`, the root of the scene "default".
// The client's Lua state only, before the render entity bindings: the
// terrain, visibility and scene functions reach the client parts the
// state carries.
void OpenRenderer(lua_State* L);

// The facade's renderer; null without an engine.
game_engine::Renderer* FacadeRenderer();

}  // namespace veldrin::lua::client
