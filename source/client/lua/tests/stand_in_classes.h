#pragma once

// Bare Lua classes for what the client table hands out but other bindings
// register (render nodes, cameras, render entities, ray-cast results), so
// that the table's own tests can see what they get.
#include <memory>

#include "client/renderer/raycast_result.h"
#include "client/renderer/render_entity.h"
#include "game_engine/camera.h"
#include "game_engine/render_node.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::client::testing {

inline bool StandInIsValid(const ::veldrin::client::RenderEntity& renderEntity) {
  return renderEntity.IsValid();
}

inline void RegisterStandInClasses(lua_State* L) {
  using ::veldrin::client::RaycastResult;
  using ::veldrin::client::RenderEntity;
  luabind::module(
      L)[luabind::class_<game_engine::RenderNode, std::shared_ptr<game_engine::RenderNode>>(
             "RenderNode"),
         luabind::class_<game_engine::Camera, std::shared_ptr<game_engine::Camera>>("Camera"),
         luabind::class_<RenderEntity, std::shared_ptr<RenderEntity>>("RenderEntity")
             .def("get_name", &RenderEntity::GetName)
             .def("is_valid", &StandInIsValid),
         luabind::class_<RaycastResult>("RaycastResult")
             .def("get_result_count", &RaycastResult::GetNumResults)];
}

}  // namespace veldrin::lua::client::testing
