#include "lib/lua/ai/context_direct_calls.h"

#include <typeinfo>
#include <utility>

#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>
#include <luabind/exception_handler.hpp>
#include <luabind/make_function.hpp>

#include "lib/lua/ai/action.h"
#include "lib/lua/ai/lua_ai_context.h"

namespace veldrin::lua::ai {
namespace {

// A luabind closure carries its function object and luabind's tag as
// upvalues 1 and 2. The direct call keeps both, so that luabind's entry,
// called from it for the other forms, finds its own function object; the
// entry itself is upvalue 3.
constexpr int kLuabindUpvalues = 2;

int CallLuabind(lua_State* L) {
  void* entry = lua_touserdata(L, lua_upvalueindex(kLuabindUpvalues + 1));
  return reinterpret_cast<lua_CFunction>(entry)(L);
}

// The context a member was called on, as luabind's match of a non-const
// `C&` takes it; null for anything else.
template <typename C>
C* Self(lua_State* L) {
  const luabind::detail::object_rep* rep = luabind::detail::get_instance(L, 1);
  if (!rep || rep->is_const()) return nullptr;
  const std::pair<void*, int> found = rep->get_instance(luabind::detail::registered_class<C>::id);
  return found.second < 0 ? nullptr : static_cast<C*>(found.first);
}

// As luabind's entry runs a bound function: an exception becomes the Lua
// error luabind makes of it, and what the call leaves on the stack is its
// results.
template <typename Call>
int AsLuabindCalls(lua_State* L, const Call& call) {
  const int arguments = lua_gettop(L);
  int results = 0;
  bool error = false;
  try {
    call();
    results = lua_gettop(L) - arguments;
  } catch (...) {
    error = true;
    luabind::detail::handle_exception_aux(L);
  }
  if (error) return lua_error(L);
  return results;
}

template <typename C>
int SetCost(lua_State* L) {
  C* ai = lua_gettop(L) == 2 && lua_type(L, 2) == LUA_TNUMBER ? Self<C>(L) : nullptr;
  if (!ai) return CallLuabind(L);
  const double cost = lua_tonumber(L, 2);
  return AsLuabindCalls(L, [L, ai, cost] { ai->set_cost(L, cost); });
}

template <typename C>
int SetThinkOutput(lua_State* L) {
  const int count = lua_gettop(L);
  const bool common = count == 1 || (count == 2 && lua_type(L, 2) == LUA_TTABLE);
  C* ai = common ? Self<C>(L) : nullptr;
  if (!ai) return CallLuabind(L);
  return AsLuabindCalls(L, [L, ai, count] {
    // The form without an output passes a nil value.
    if (count == 1) lua_pushnil(L);
    const luabind::object output(luabind::from_stack(L, -1));
    if (count == 1) lua_pop(L, 1);
    ai->set_think_output(L, output);
  });
}

// Replaces the member `name` of C's class table by `direct`, over the
// same upvalues as luabind's closure.
template <typename C>
void Replace(lua_State* L, const char* name, lua_CFunction direct) {
  const luabind::detail::class_rep* crep =
      luabind::detail::class_registry::get_registry(L)->find_class(typeid(C));
  if (!crep) return;
  const int top = lua_gettop(L);
  crep->get_table(L);
  lua_pushstring(L, name);
  lua_rawget(L, -2);
  lua_CFunction entry = lua_tocfunction(L, -1);
  // Installed once: a second pass would find its own closure.
  if (entry && entry != direct && luabind::detail::is_luabind_function(L, -1)) {
    lua_pushstring(L, name);
    for (int i = 1; i <= kLuabindUpvalues; ++i) lua_getupvalue(L, -1 - i, i);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(entry));
    lua_pushcclosure(L, direct, kLuabindUpvalues + 1);
    lua_rawset(L, -4);
  }
  lua_settop(L, top);
}

template <typename C>
void InstallFor(lua_State* L) {
  Replace<C>(L, "set_cost", &SetCost<C>);
  Replace<C>(L, "set_think_output", &SetThinkOutput<C>);
}

}  // namespace

void InstallDirectContextCalls(lua_State* L) {
  InstallFor<AIContext>(L);
  InstallFor<LuaAIContext>(L);
}

}  // namespace veldrin::lua::ai
