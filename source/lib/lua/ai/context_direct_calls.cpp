#include "lib/lua/ai/context_direct_calls.h"

#include <typeinfo>

#include <luabind/exception_handler.hpp>

#include "lib/lua/ai/action.h"
#include "lib/lua/ai/lua_ai_context.h"
#include "lib/lua/bound_member_bypass.h"

namespace veldrin::lua::ai {
namespace {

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
  C* ai = lua_gettop(L) == 2 && lua_type(L, 2) == LUA_TNUMBER ? BoundSelf<C>(L) : nullptr;
  if (!ai) return CallLuabindEntry(L);
  const double cost = lua_tonumber(L, 2);
  return AsLuabindCalls(L, [L, ai, cost] { ai->set_cost(L, cost); });
}

template <typename C>
int SetThinkOutput(lua_State* L) {
  const int count = lua_gettop(L);
  const bool common = count == 1 || (count == 2 && lua_type(L, 2) == LUA_TTABLE);
  C* ai = common ? BoundSelf<C>(L) : nullptr;
  if (!ai) return CallLuabindEntry(L);
  return AsLuabindCalls(L, [L, ai, count] {
    // The form without an output passes a nil value.
    if (count == 1) lua_pushnil(L);
    const luabind::object output(luabind::from_stack(L, -1));
    if (count == 1) lua_pop(L, 1);
    ai->set_think_output(L, output);
  });
}

template <typename C>
void InstallFor(lua_State* L) {
  ReplaceBoundMember(L, typeid(C), "set_cost", &SetCost<C>);
  ReplaceBoundMember(L, typeid(C), "set_think_output", &SetThinkOutput<C>);
}

}  // namespace

void InstallDirectContextCalls(lua_State* L) {
  InstallFor<AIContext>(L);
  InstallFor<LuaAIContext>(L);
}

}  // namespace veldrin::lua::ai
