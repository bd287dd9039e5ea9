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
  if (!result.is_valid() || luabind::type(result) != LUA_TUSERDATA) return nullptr;
  return luabind::object_cast_nothrow<std::shared_ptr<T>>(result).get_value_or(nullptr);
}

}  // namespace

template <typename... Args>
luabind::object LuaAIContext::CallLuaMethod(lua_State* L, const char* name, const Args&... args) {
  PushValue(L, _luaObject);
  lua_getfield(L, -1, name);
  if (lua_type(L, -1) != LUA_TFUNCTION) {
    lua_pop(L, 2);
    return luabind::object();
  }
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

void LuaAIContext::set_cost(lua_State* L, double cost) { CallLuaMethod(L, "set_cost", cost); }

void LuaAIContext::protect_argument(lua_State* L, const luabind::object& value) {
  CallLuaMethod(L, "protect_argument", value);
}

void LuaAIContext::unprotect_argument(lua_State* L, const luabind::object& value) {
  CallLuaMethod(L, "unprotect_argument", value);
}

void LuaAIContext::set_status_text_key(lua_State* L, const char* key, const luabind::object& data) {
  CallLuaMethod(L, "set_status_text_key", key, data);
}

void LuaAIContext::set_debug_progress(lua_State* L, const char* text) {
  CallLuaMethod(L, "set_debug_progress", text);
}

void LuaAIContext::execute(lua_State* L, const char* activity, const luabind::object& args) {
  CallLuaMethod(L, "execute", activity, args);
}

void LuaAIContext::set_think_output(lua_State* L, const luabind::object& output) {
  CallLuaMethod(L, "set_think_output", output);
}

void LuaAIContext::clear_think_output(lua_State* L, const char* reason) {
  CallLuaMethod(L, "clear_think_output", reason);
}

void LuaAIContext::suspend(lua_State* L, const char* reason) {
  CallLuaMethod(L, "suspend", reason);
}

void LuaAIContext::resume(lua_State* L, const char* reason) { CallLuaMethod(L, "resume", reason); }

void LuaAIContext::halt(lua_State* L, const char* reason) { CallLuaMethod(L, "halt", reason); }

void LuaAIContext::abort(lua_State* L, const char* reason) { CallLuaMethod(L, "abort", reason); }

std::shared_ptr<ExecutionFrame> LuaAIContext::spawn(lua_State* L, const char* activity,
                                                    const char* requester,
                                                    const luabind::object& args) {
  return Held<ExecutionFrame>(CallLuaMethod(L, "spawn", activity, requester, args));
}

std::shared_ptr<EntityState> LuaAIContext::get_current_entity_state(lua_State* L) {
  return Held<EntityState>(CallLuaMethod(L, "get_current_entity_state"));
}

luabind::object LuaAIContext::get_log(lua_State* L) { return CallLuaMethod(L, "get_log"); }

luabind::object LuaAIContext::get_parent_node(lua_State* L) {
  return CallLuaMethod(L, "get_parent_node");
}

std::shared_ptr<om::DataStore> LuaAIContext::get_debug_info_datastore(lua_State* L) {
  return Held<om::DataStore>(CallLuaMethod(L, "get_debug_info_datastore"));
}

}  // namespace veldrin::lua::ai
