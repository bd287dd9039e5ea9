#pragma once

// The two interfaces between the AI runner and the behaviour it runs. Both
// are pure; objects are made as their concrete class and held by shared
// pointers of it, so no one deletes through these.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/lua/luabind.h"

namespace veldrin::om {
class DataStore;
class Entity;
}  // namespace veldrin::om

namespace veldrin::lua::ai {

class AIContext;
class EntityState;
class ExecutionFrame;

// One behaviour an entity can take towards an activity. Every operation
// gets the Lua thread the runner is on.
class Action {
 public:
  virtual int32_t priority(lua_State* L) = 0;
  virtual float scheduler_priority(lua_State* L) = 0;
  virtual double weight(lua_State* L) = 0;
  virtual double cost(lua_State* L) = 0;
  virtual double fixed_cost(lua_State* L) = 0;
  virtual std::string type(lua_State* L) = 0;
  virtual std::string name(lua_State* L) = 0;
  virtual std::string does(lua_State* L) = 0;
  virtual luabind::object args(lua_State* L) = 0;
  virtual luabind::object get_debug_info(lua_State* L, int32_t depth) = 0;
  virtual luabind::object think_output(lua_State* L) = 0;
  // A copy: the Lua string may be collected by the next Lua call.
  virtual std::optional<std::string> status_text_key(lua_State* L) = 0;
  virtual bool has_function(lua_State* L, const char* name) = 0;
  virtual void append_active_activities(lua_State* L, const luabind::object& activities) = 0;
  virtual bool change_entity_state(lua_State* L, const std::shared_ptr<EntityState>& state,
                                   const char* reason) = 0;
  virtual bool unprotected_args(lua_State* L) = 0;
  // The life-cycle calls answer whether the action had such an operation.
  virtual bool should_start_thinking(lua_State* L, const std::shared_ptr<AIContext>& ai,
                                     const std::weak_ptr<om::Entity>& entity,
                                     const luabind::object& args) = 0;
  virtual bool start_thinking(lua_State* L, const std::shared_ptr<AIContext>& ai,
                              const std::weak_ptr<om::Entity>& entity,
                              const luabind::object& args) = 0;
  virtual bool stop_thinking(lua_State* L, const std::shared_ptr<AIContext>& ai,
                             const std::weak_ptr<om::Entity>& entity,
                             const luabind::object& args) = 0;
  virtual bool start(lua_State* L, const std::shared_ptr<AIContext>& ai,
                     const std::weak_ptr<om::Entity>& entity, const luabind::object& args) = 0;
  virtual bool stop(lua_State* L, const std::shared_ptr<AIContext>& ai,
                    const std::weak_ptr<om::Entity>& entity, const luabind::object& args) = 0;
  virtual bool run(lua_State* L, const std::shared_ptr<AIContext>& ai,
                   const std::weak_ptr<om::Entity>& entity, const luabind::object& args) = 0;
  virtual bool destroy(lua_State* L) = 0;
  virtual void dump_stats(lua_State* L) = 0;

 protected:
  ~Action() = default;
};

// What a running action asks of whatever runs it.
class AIContext {
 public:
  virtual void set_cost(lua_State* L, double cost) = 0;
  virtual void protect_argument(lua_State* L, const luabind::object& value) = 0;
  virtual void unprotect_argument(lua_State* L, const luabind::object& value) = 0;
  virtual void set_status_text_key(lua_State* L, const char* key, const luabind::object& data) = 0;
  virtual void set_debug_progress(lua_State* L, const char* text) = 0;
  virtual void execute(lua_State* L, const char* activity, const luabind::object& args) = 0;
  virtual void set_think_output(lua_State* L, const luabind::object& output) = 0;
  virtual void clear_think_output(lua_State* L, const char* reason) = 0;
  virtual void suspend(lua_State* L, const char* reason) = 0;
  virtual void resume(lua_State* L, const char* reason) = 0;
  virtual void halt(lua_State* L, const char* reason) = 0;
  virtual void abort(lua_State* L, const char* reason) = 0;
  virtual std::shared_ptr<ExecutionFrame> spawn(lua_State* L, const char* activity,
                                                const char* requester,
                                                const luabind::object& args) = 0;
  virtual std::shared_ptr<EntityState> get_current_entity_state(lua_State* L) = 0;
  virtual luabind::object get_log(lua_State* L) = 0;
  virtual luabind::object get_parent_node(lua_State* L) = 0;
  virtual std::shared_ptr<om::DataStore> get_debug_info_datastore(lua_State* L) = 0;

 protected:
  ~AIContext() = default;
};

}  // namespace veldrin::lua::ai
