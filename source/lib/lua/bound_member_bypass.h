#pragma once

#include <typeinfo>
#include <utility>

#include "lib/lua/luabind.h"

#include <luabind/detail/object_rep.hpp>

namespace veldrin::lua {

// A bound member's luabind closure can give way to a plain C function that
// answers the calls it recognises. The replacement keeps luabind's two
// upvalues and carries luabind's entry as a third, so that every other call
// goes to luabind's own dispatch: its overload choice, error texts and
// traceback depth stay luabind's.

// The instance at index 1 when luabind would take it as a T&: live,
// non-const, of T or a class derived from it; null for anything else.
template <typename T>
T* BoundSelf(lua_State* L) {
  const luabind::detail::object_rep* instance = luabind::detail::get_instance(L, 1);
  if (!instance || instance->is_const()) return nullptr;
  const std::pair<void*, int> self =
      instance->get_instance(luabind::detail::registered_class<T>::id);
  return self.second < 0 ? nullptr : static_cast<T*>(self.first);
}

// The value at `index` when luabind would take it as a const T&: a live
// instance, const or not, of T or a class derived from it; null for
// anything else.
template <typename T>
const T* BoundValue(lua_State* L, int index) {
  const luabind::detail::object_rep* instance = luabind::detail::get_instance(L, index);
  if (!instance) return nullptr;
  const std::pair<void*, int> value =
      instance->get_instance(luabind::detail::registered_class<T>::id);
  return value.second < 0 ? nullptr : static_cast<const T*>(value.first);
}

// Puts `direct` in place of the member `name` in the table the instances of
// `type` read (the class itself gains no static member). Once only: a second
// call finds its own function and leaves it. Throws std::logic_error for a
// class or member luabind does not have.
void ReplaceBoundMember(lua_State* L, const std::type_info& type, const char* name,
                        lua_CFunction direct);

// From within a replacement: runs luabind's own entry for the call.
int CallLuabindEntry(lua_State* L);

}  // namespace veldrin::lua
