#pragma once

#include <memory>

#include "lib/lua/luabind.h"
#include "om/entity.h"

namespace veldrin::lua::client::testing {

// The entity class, bare: the renderer fixture's host converts entities its
// own way, so the object model's tables cannot be opened on it.
inline void RegisterStandInEntityClass(lua_State* L) {
  luabind::module(
      L)[luabind::class_<::veldrin::om::Entity, std::shared_ptr<::veldrin::om::Entity>>("Entity")];
}

}  // namespace veldrin::lua::client::testing
