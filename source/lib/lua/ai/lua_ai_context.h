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

#define VELDRIN_AI_CONTEXT_OP(R, name, params, args) R name params override;
#include "lib/lua/ai/ai_context.def"

  // object:name(args...) on L with one result; empty when no call was made.
  template <typename... Args>
  luabind::object CallLuaMethod(lua_State* L, const char* name, const Args&... args);

 private:
  luabind::object _luaObject;
};

}  // namespace veldrin::lua::ai
