#pragma once

// A data-model object can reach Lua through a reference to dm::Object (a
// map of objects of any type): luabind then shows it with the class of its
// own type, whose members take that type. The cast added here lets them
// reach such an object.
#include "dm/object.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::dm {

template <typename T, typename... X>
void AddCastFromObject(luabind::class_<T, X...>& bound) {
  using luabind::detail::registered_class;
  bound.add_cast(registered_class<::veldrin::dm::Object>::id, registered_class<T>::id,
                 &luabind::detail::dynamic_cast_<::veldrin::dm::Object, T>::execute);
}

}  // namespace veldrin::lua::dm
