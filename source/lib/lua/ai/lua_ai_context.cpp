/*
 * Turns each C++ context operation into a call of the wrapped Lua object's method, and the result
 * back into the C++ return type. The macro at the end generates the operations: each passes its
 * arguments through LuaMethod to CallLuaMethod, where PushArgument puts them on the stack, and
 * Result converts what comes back.
 */
#include "lib/lua/ai/lua_ai_context.h"

#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/lua_library.h"
#include "om/components/data_store.h"

namespace veldrin::lua::ai {
namespace {

void PushArgument(lua_State* L, const char* text) {
  if (text) {
    lua_pushstring(L, text);
  } else {
    lua_pushnil(L);
  }
}
void PushArgument(lua_State* L, double number) { lua_pushnumber(L, number); }
void PushArgument(lua_State* L, const luabind::object& value) { PushValue(L, value); }
void PushArgument(lua_State* L, const std::shared_ptr<EntityState>& state) {
  if (state) {
    luabind::object(L, state).push(L);
  } else {
    lua_pushnil(L);
  }
}

// The engine object a result holds; empty for any other value.
template <typename T>
std::shared_ptr<T> Held(const luabind::object& result) {
  // Any other result, such as nil or a number, gives an empty pointer instead of a failed cast.
  if (!result.is_valid() || luabind::type(result) != LUA_TUSERDATA) return nullptr;
  return luabind::object_cast_nothrow<std::shared_ptr<T>>(result).get_value_or(nullptr);
}

// What a method's result becomes: nothing, the value itself, or the engine
// object it holds.
template <typename R>
struct Result {
  static R From(const luabind::object& result) { return result; }
};
template <>
struct Result<void> {
  static void From(const luabind::object&) {}
};
template <typename T>
struct Result<std::shared_ptr<T>> {
  static std::shared_ptr<T> From(const luabind::object& result) { return Held<T>(result); }
};

// Lets the macro write a call: its `args` is a whole bracketed list, so something callable must
// stand before it.
struct LuaMethod {
  LuaAIContext* context;
  const char* name;

  template <typename... Args>
  luabind::object operator()(lua_State* L, const Args&... args) const {
    return context->CallLuaMethod(L, name, args...);
  }
};

}  // namespace

template <typename... Args>
luabind::object LuaAIContext::CallLuaMethod(lua_State* L, const char* name, const Args&... args) {
  PushValue(L, _luaObject);
  lua_getfield(L, -1, name);
  if (lua_type(L, -1) != LUA_TFUNCTION) {
    lua_pop(L, 2);
    return luabind::object();
  }
  // Turns object, function into function, object, so the object becomes self. It is the 1 in the
  // argument count: three further arguments make four.
  lua_insert(L, -2);
  (PushArgument(L, args), ...);
  UnprotectedCall(L, 1 + static_cast<int>(sizeof...(Args)), 1);
  luabind::object result(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return result;
}

void LuaAIContext::SetCurrentEntityState(lua_State* L, const std::shared_ptr<EntityState>& state) {
  CallLuaMethod(L, "set_current_entity_state", state);
}

// Each operation is its object's method of the same name.
#define VELDRIN_AI_CONTEXT_OP(R, name, params, args) \
  R LuaAIContext::name params { return Result<R>::From(LuaMethod{this, #name} args); }
#include "lib/lua/ai/ai_context.def"

}  // namespace veldrin::lua::ai
