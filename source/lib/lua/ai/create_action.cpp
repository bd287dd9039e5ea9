/*
 * Calls a Lua constructor with the entity, debug name and context, and turns its one result into a
 * C++ action, either the compound action the script handed back or a LuaAction around the result.
 */
#include "lib/lua/ai/create_action.h"

#include "lib/lua/ai/action.h"
#include "lib/lua/ai/compound_action.h"
#include "lib/lua/ai/lua_action.h"
#include "lib/lua/ai/lua_library.h"
#include "om/entity.h"

namespace veldrin::lua::ai {

std::shared_ptr<Action> CreateAction(lua_State* L, const std::weak_ptr<om::Entity>& entity,
                                     const std::string& debugName,
                                     const std::shared_ptr<AIContext>& context,
                                     const luabind::object& constructor) {
  int nargs = 3;
  PushValue(L, constructor);
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_getfield(L, -1, "create_action");
    if (lua_type(L, -1) == LUA_TFUNCTION) {
      // The method slides below the table, which becomes its self argument; with the three values
      // pushed next that makes 4.
      lua_insert(L, -2);
      nargs = 4;
    } else {
      // The table itself is called instead, which works through a __call metamethod.
      lua_pop(L, 1);
    }
  }
  luabind::object(L, entity).push(L);
  lua_pushlstring(L, debugName.data(), debugName.size());
  luabind::object(L, context).push(L);
  ProtectedCall(L, nargs, 1);
  const luabind::object result(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  if (luabind::type(result) == LUA_TUSERDATA) {
    const std::shared_ptr<CompoundAction> compound =
        luabind::object_cast_nothrow<std::shared_ptr<CompoundAction>>(result).get_value_or(nullptr);
    if (compound) {
      compound->Initialize(L);
      return compound;
    }
  }
  return std::make_shared<LuaAction>(L, result);
}

}  // namespace veldrin::lua::ai
