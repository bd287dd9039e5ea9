#pragma once

#include <memory>
#include <string>

#include "lib/lua/luabind.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::lua::ai {

class Action;
class AIContext;

// Runs the action constructor (its create_action method when it has one,
// else the value itself). A compound action that comes back is initialised
// and is the action; anything else is wrapped as a LuaAction, so a result
// that is no valid action table ends in the LuaAction's Lua error.
std::shared_ptr<Action> CreateAction(lua_State* L, const std::weak_ptr<om::Entity>& entity,
                                     const std::string& debugName,
                                     const std::shared_ptr<AIContext>& context,
                                     const luabind::object& constructor);

}  // namespace veldrin::lua::ai
