#pragma once

#include <memory>

#include "lib/lua/ai/action.h"

namespace veldrin::lua::ai {

// A context answered by a Lua object: each operation calls the object's Lua
// method of the same name, unprotected, so a Lua error goes on to the
// caller. A missing method (or one that is no Lua function) does nothing.
class LuaAIContext : public AIContext {
 public:
  explicit LuaAIContext(const luabind::object& object) : _luaObject(object) {}
  // Virtual though nothing derives: luabind's holders cannot take a final
  // class.
  virtual ~LuaAIContext() = default;
  LuaAIContext(const LuaAIContext&) = delete;
  LuaAIContext& operator=(const LuaAIContext&) = delete;

  const luabind::object& GetLuaObject() const { return _luaObject; }

  void SetCurrentEntityState(lua_State* L, const std::shared_ptr<EntityState>& state);

  void set_cost(lua_State* L, double cost) override;
  void protect_argument(lua_State* L, const luabind::object& value) override;
  void unprotect_argument(lua_State* L, const luabind::object& value) override;
  void set_status_text_key(lua_State* L, const char* key, const luabind::object& data) override;
  void set_debug_progress(lua_State* L, const char* text) override;
  void execute(lua_State* L, const char* activity, const luabind::object& args) override;
  void set_think_output(lua_State* L, const luabind::object& output) override;
  void clear_think_output(lua_State* L, const char* reason) override;
  void suspend(lua_State* L, const char* reason) override;
  void resume(lua_State* L, const char* reason) override;
  void halt(lua_State* L, const char* reason) override;
  void abort(lua_State* L, const char* reason) override;
  std::shared_ptr<ExecutionFrame> spawn(lua_State* L, const char* activity, const char* requester,
                                        const luabind::object& args) override;
  std::shared_ptr<EntityState> get_current_entity_state(lua_State* L) override;
  luabind::object get_log(lua_State* L) override;
  luabind::object get_parent_node(lua_State* L) override;
  std::shared_ptr<om::DataStore> get_debug_info_datastore(lua_State* L) override;

  // object:name(args...) on L with one result; empty when no call was made.
  template <typename... Args>
  luabind::object CallLuaMethod(lua_State* L, const char* name, const Args&... args);

 private:
  luabind::object _luaObject;
};

}  // namespace veldrin::lua::ai
