#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua {

// An argument that only nil matches: the overload beside one of a class
// type, so any other value finds no overload as luabind reports it.
struct NilArgument {};

}  // namespace veldrin::lua

namespace luabind {

template <>
struct default_converter<veldrin::lua::NilArgument>
    : native_converter_base<veldrin::lua::NilArgument> {
  static int compute_score(lua_State* L, int index) { return lua_isnil(L, index) ? 0 : -1; }
  veldrin::lua::NilArgument from(lua_State*, int) { return {}; }
  void to(lua_State* L, veldrin::lua::NilArgument) { lua_pushnil(L); }
};

template <>
struct default_converter<const veldrin::lua::NilArgument&>
    : default_converter<veldrin::lua::NilArgument> {};

}  // namespace luabind
