#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/lua/ai/action.h"

namespace veldrin::lua::ai {

// An action written in Lua: every operation reads the table's field or
// calls its function of the same name, every time, so a script may change
// its action at any moment. A missing or malformed property gives its
// default.
class LuaAction : public Action {
 public:
  // Raises a Lua error in L when "name", "does", "args" or "priority" is
  // nil or false.
  LuaAction(lua_State* L, const luabind::object& table);
  ~LuaAction() = default;
  LuaAction(const LuaAction&) = delete;
  LuaAction& operator=(const LuaAction&) = delete;

#define VELDRIN_AI_ACTION_OP(R, name, params) R name params override;
#include "lib/lua/ai/action.def"

 private:
  luabind::object Field(const char* name) const;
  // The field pushed on L; nil when the action is no table.
  void PushFieldOn(lua_State* L, const char* name) const;
  bool IsFunction(const char* name) const;
  bool LifeCycleCall(lua_State* L, const char* name, const std::shared_ptr<AIContext>& ai,
                     const std::weak_ptr<om::Entity>& entity, const luabind::object& args);
  void PushEntity(lua_State* L, const std::weak_ptr<om::Entity>& entity);

  luabind::object table_;
  // "priority" as a Lua string, made on the first read: a choice reads
  // every unit's priority, and interning the text each time was a third of
  // the choice.
  luabind::object priorityKey_;
  // The entity's Lua value, made on its first call and pushed again by the
  // next ones: a new value per call was most of what the calls left for
  // the collector. It holds the entity weakly, as each new one did.
  std::weak_ptr<om::Entity> entity_;
  luabind::object entityValue_;
};

}  // namespace veldrin::lua::ai
