#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/lua/ai/action.h"
#include "lib/lua/ai/lua_keys.h"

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
  void PushFieldOn(lua_State* L, LuaKey key) const;
  bool IsFunction(const char* name) const;
  bool LifeCycleCall(lua_State* L, LuaKey key, const std::shared_ptr<AIContext>& ai,
                     const std::weak_ptr<om::Entity>& entity, const luabind::object& args);
  void PushEntity(lua_State* L, const std::weak_ptr<om::Entity>& entity);
  // The key as a Lua string; null once the action is destroyed.
  const luabind::object* Key(LuaKey key) const { return keys_ ? &keys_->Get(key) : nullptr; }
  // Pushes table[key] with the table on top of L's stack.
  void GetKeyed(lua_State* L, LuaKey key) const;

  // Raises in a row of each hook, shared with every call under way: a
  // hook may end the action that calls it.
  struct HookRaises;
  std::shared_ptr<HookRaises> raises_;
  luabind::object table_;
  // The names of the fields every think reads: a choice reads every
  // unit's priority, and interning the text each time was a third of the
  // choice.
  std::shared_ptr<const LuaKeys> keys_;
  // The entity's Lua value, made on its first call and pushed again by the
  // next ones: a new value per call was most of what the calls left for
  // the collector. It holds the entity weakly, as each new one did.
  std::weak_ptr<om::Entity> entity_;
  luabind::object entityValue_;
};

}  // namespace veldrin::lua::ai
