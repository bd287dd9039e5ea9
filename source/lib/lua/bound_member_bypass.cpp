/*
 * Swaps a luabind closure in a class's method table for a C closure that also carries the old
 * entry, through which the replacement hands calls back.
 */
#include "lib/lua/bound_member_bypass.h"

#include <stdexcept>
#include <string>

#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/make_function.hpp>

namespace veldrin::lua {
namespace {

// luabind's closure carries its function object and its tag as upvalues 1
// and 2; its entry, found through them, reads both.
constexpr int kLuabindUpvalues = 2;

}  // namespace

void ReplaceBoundMember(lua_State* L, const std::type_info& type, const char* name,
                        lua_CFunction direct) {
  luabind::detail::class_rep* const bound =
      luabind::detail::class_registry::get_registry(L)->find_class(type);
  if (!bound) throw std::logic_error(std::string("no luabind class for ") + name);
  const int top = lua_gettop(L);
  bound->get_table(L);
  lua_pushstring(L, name);
  lua_rawget(L, -2);
  const lua_CFunction entry = lua_tocfunction(L, -1);
  // Wrapping again would make direct its own entry, and CallLuabindEntry would recurse without
  // end.
  if (entry == direct) {
    lua_settop(L, top);
    return;
  }
  if (!entry || !luabind::detail::is_luabind_function(L, -1)) {
    lua_settop(L, top);
    throw std::logic_error(std::string("no luabind method ") + name);
  }
  lua_pushstring(L, name);
  // Each push sinks the closure one slot: it is at -2 for i = 1, -3 for i = 2.
  for (int i = 1; i <= kLuabindUpvalues; ++i) lua_getupvalue(L, -1 - i, i);
  lua_pushlightuserdata(L, reinterpret_cast<void*>(entry));
  lua_pushcclosure(L, direct, kLuabindUpvalues + 1);
  lua_rawset(L, -4);
  lua_settop(L, top);
}

int CallLuabindEntry(lua_State* L) {
  // A plain C call keeps the running closure, so the entry finds its upvalues 1 and 2 in place.
  void* const entry = lua_touserdata(L, lua_upvalueindex(kLuabindUpvalues + 1));
  return reinterpret_cast<lua_CFunction>(entry)(L);
}

}  // namespace veldrin::lua
