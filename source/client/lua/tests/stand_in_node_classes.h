#pragma once

#include <memory>

#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::client::testing {

// Bare Lua classes for the render nodes the factories return, so that
// their results reach scripts; the renderer's own bindings replace them.
inline void RegisterStandInNodeClasses(lua_State* L) {
  using game_engine::RenderModel;
  using game_engine::RenderNode;
  luabind::module(
      L)[luabind::class_<RenderNode, std::shared_ptr<RenderNode>>("RenderNode"),
         luabind::class_<RenderModel, luabind::bases<RenderNode>, std::shared_ptr<RenderModel>>(
             "RenderModel")];
}

}  // namespace veldrin::lua::client::testing
