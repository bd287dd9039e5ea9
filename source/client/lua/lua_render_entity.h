#pragma once

struct lua_State;

namespace veldrin::lua::client {

// `RenderEntity`, `Skeleton`, `AnimationController`, `VisibilityHandle`
// and `QueryFlags` in `_veldrin.renderer`, after the renderer's own
// classes (its members hand out render nodes). The client's state only.
//
// Lua never keeps a render entity, skeleton or animation controller
// alive through these: their values hold weak references (or whatever
// the function handing them out chose), and a member called through one
// whose object is gone is a Lua error that changes nothing.
void OpenRenderEntity(lua_State* L);

}  // namespace veldrin::lua::client
