#include "lib/lua/ai/context_value.h"

#include "lib/lua/ai/action.h"
#include "lib/lua/ai/kept_names.h"

namespace veldrin::lua::ai {
namespace {

// Its address keys the table of values in the registry.
const char kValuesKey = 0;

// Pushes the weak-valued table of context values, made on first use.
void PushValues(lua_State* L) {
  PushKeptValue(L, &kValuesKey, LUA_TTABLE, [](lua_State* S) {
    lua_newtable(S);
    lua_createtable(S, 0, 1);
    lua_pushstring(S, "v");
    lua_setfield(S, -2, "__mode");
    lua_setmetatable(S, -2);
  });
}

}  // namespace

void PushContextValue(lua_State* L, const std::shared_ptr<AIContext>& context) {
  if (!context) {
    luabind::push(L, context);
    return;
  }
  // The value holds the context, so while it is in the table the address
  // cannot be another context's. A value on its way to its finalizer is
  // already gone from the table.
  PushValues(L);
  lua_pushlightuserdata(L, context.get());
  lua_rawget(L, -2);
  if (lua_type(L, -1) == LUA_TNIL) {
    lua_pop(L, 1);
    luabind::push(L, context);
    lua_pushlightuserdata(L, context.get());
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  lua_remove(L, -2);
}

}  // namespace veldrin::lua::ai
