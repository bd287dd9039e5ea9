#pragma once

#include <memory>

#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "lib/lua/luabind.h"
#include "om/entity.h"

namespace veldrin::lua::client::testing {

// What the client's Lua set-up registers elsewhere, bare: the render node
// classes that members hand out, and the entity class (the renderer
// fixture's host already converts entities its own way, so the object
// model's tables cannot be opened on it).
inline void RegisterStandInClasses(lua_State* L) {
  using game_engine::RenderModel;
  using game_engine::RenderNode;
  luabind::module(
      L)[luabind::class_<RenderNode, std::shared_ptr<RenderNode>>("RenderNode"),
         luabind::class_<RenderModel, luabind::bases<RenderNode>, std::shared_ptr<RenderModel>>(
             "RenderModel"),
         luabind::class_<::veldrin::om::Entity, std::shared_ptr<::veldrin::om::Entity>>("Entity")];
}

}  // namespace veldrin::lua::client::testing
