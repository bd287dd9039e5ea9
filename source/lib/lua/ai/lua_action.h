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

  int32_t priority(lua_State* L) override;
  float scheduler_priority(lua_State* L) override;
  double weight(lua_State* L) override;
  double cost(lua_State* L) override;
  double fixed_cost(lua_State* L) override;
  std::string type(lua_State* L) override;
  std::string name(lua_State* L) override;
  std::string does(lua_State* L) override;
  luabind::object args(lua_State* L) override;
  luabind::object get_debug_info(lua_State* L, int32_t depth) override;
  luabind::object think_output(lua_State* L) override;
  std::optional<std::string> status_text_key(lua_State* L) override;
  bool has_function(lua_State* L, const char* name) override;
  void append_active_activities(lua_State* L, const luabind::object& activities) override;
  bool change_entity_state(lua_State* L, const std::shared_ptr<EntityState>& state,
                           const char* reason) override;
  bool unprotected_args(lua_State* L) override;
  bool should_start_thinking(lua_State* L, const std::shared_ptr<AIContext>& ai,
                             const std::weak_ptr<om::Entity>& entity,
                             const luabind::object& args) override;
  bool start_thinking(lua_State* L, const std::shared_ptr<AIContext>& ai,
                      const std::weak_ptr<om::Entity>& entity,
                      const luabind::object& args) override;
  bool stop_thinking(lua_State* L, const std::shared_ptr<AIContext>& ai,
                     const std::weak_ptr<om::Entity>& entity, const luabind::object& args) override;
  bool start(lua_State* L, const std::shared_ptr<AIContext>& ai,
             const std::weak_ptr<om::Entity>& entity, const luabind::object& args) override;
  bool stop(lua_State* L, const std::shared_ptr<AIContext>& ai,
            const std::weak_ptr<om::Entity>& entity, const luabind::object& args) override;
  bool run(lua_State* L, const std::shared_ptr<AIContext>& ai,
           const std::weak_ptr<om::Entity>& entity, const luabind::object& args) override;
  bool destroy(lua_State* L) override;
  void dump_stats(lua_State* L) override;

 private:
  luabind::object Field(const char* name) const;
  bool IsFunction(const char* name) const;
  bool LifeCycleCall(lua_State* L, const char* name, const std::shared_ptr<AIContext>& ai,
                     const std::weak_ptr<om::Entity>& entity, const luabind::object& args);

  luabind::object table_;
};

}  // namespace veldrin::lua::ai
