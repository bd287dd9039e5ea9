#include "lib/lua/ai/lua_action.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <luabind/get_main_thread.hpp>

#include "core/log.h"
#include "lib/lua/ai/ai_log.h"
#include "lib/lua/ai/assert_sites.h"
#include "lib/lua/ai/context_value.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/call_out.h"
#include "om/entity.h"

namespace veldrin::lua::ai {
namespace {

const char* const kUnknown = "* unknown *";
// Raises in a row of one hook after which the author is told.
constexpr int kRaisesToReport = 10;

int TypeOf(const luabind::object& value) {
  return value.is_valid() ? luabind::type(value) : LUA_TNIL;
}

int32_t IntegerOf(double number) {
  // Truncated like a cast, but a value no int32 holds is refused.
  if (!(number > static_cast<double>(std::numeric_limits<int32_t>::min()) - 1.0 &&
        number < static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0)) {
    throw std::runtime_error("number out of the integer range");
  }
  return static_cast<int32_t>(number);
}

double Identity(double number) { return number; }

// Pushes the field over the table; false, with nothing pushed, when the
// action is no table.
bool PushField(const luabind::object& table, const char* name) {
  if (TypeOf(table) != LUA_TTABLE) return false;
  lua_State* L = table.interpreter();
  table.push(L);
  lua_getfield(L, -1, name);
  return true;
}

// The field as a value of its own; empty when the action is no table. Read
// off the stack: one registry reference, the result's.
luabind::object FieldOf(const luabind::object& table, const char* name) {
  if (!PushField(table, name)) return luabind::object();
  lua_State* L = table.interpreter();
  luabind::object value(luabind::from_stack(L, -1));
  lua_pop(L, 2);
  return value;
}

// Lua's truth of the field, with no object and so no registry reference:
// the checks of every new action.
bool FieldIsTrue(const luabind::object& table, const char* name) {
  if (!PushField(table, name)) return false;
  lua_State* L = table.interpreter();
  const bool truth = lua_toboolean(L, -1) != 0;
  lua_pop(L, 2);
  return truth;
}

// A property read straight off the stack: no object, and so no registry
// reference, per read. Nil gives the default; otherwise `read` gets the
// value's type with the value on top, and may throw to refuse it, which
// gives the default too and is logged. A valid `key` is the name as a Lua
// string, pushed instead of the text.
template <typename T, typename Read>
T StackProperty(const luabind::object& table, const char* name, T fallback, Read read,
                const luabind::object* key = nullptr) {
  if (!table.is_valid()) return fallback;
  lua_State* L = table.interpreter();
  const int top = lua_gettop(L);
  try {
    // Pushed once: its type is read where it lies.
    table.push(L);
    if (lua_type(L, -1) != LUA_TTABLE) {
      lua_settop(L, top);
      return fallback;
    }
    if (key && key->is_valid()) {
      key->push(L);
      lua_gettable(L, -2);
    } else {
      lua_getfield(L, -1, name);
    }
    const int type = lua_type(L, -1);
    if (type == LUA_TNIL) {
      lua_settop(L, top);
      return fallback;
    }
    T value = read(L, type);
    lua_settop(L, top);
    return value;
  } catch (const std::exception& error) {
    lua_settop(L, top);
    LOG(ai.lua_action, 8) << "error fetching property \"" << name
                          << "\".  returning default (error:" << error.what() << ")";
    return fallback;
  }
}

// Each property accepts one Lua type; a numeric string is no number.
void ExpectOnStack(lua_State* L, int type, int wanted) {
  if (type == wanted) return;
  throw std::runtime_error(std::string("expected ") + lua_typename(L, wanted) + ", got " +
                           lua_typename(L, type));
}

// The numbers a frame reads on every choice.
template <typename T, typename Convert>
T NumberProperty(const luabind::object& table, const char* name, T fallback, Convert convert,
                 const luabind::object* key = nullptr) {
  return StackProperty<T>(
      table, name, fallback,
      [&convert](lua_State* L, int type) {
        ExpectOnStack(L, type, LUA_TNUMBER);
        return convert(lua_tonumber(L, -1));
      },
      key);
}

std::string TextOnStack(lua_State* L, int type) {
  ExpectOnStack(L, type, LUA_TSTRING);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  return std::string(text, length);
}

std::string TextProperty(const luabind::object& table, const char* name, const char* fallback) {
  return StackProperty<std::string>(table, name, fallback, TextOnStack);
}

void PushAll(lua_State* L, const luabind::object& function, const luabind::object& table) {
  function.push(L);
  table.push(L);
}

// Whether the error on top of L's stack is the AI's control flow (an
// abort or an unwind), which is no fault of the hook.
bool IsControlFlow(lua_State* L) {
  if (lua_type(L, -1) != LUA_TSTRING) return false;
  return std::strstr(lua_tostring(L, -1), "veldrin_policy_rethrow") != nullptr;
}

// The call-out site of each life-cycle hook: "ai start", "ai run"...
const char* LifeCycleSite(LuaKey key) {
  static const auto* const sites = [] {
    auto* made = new std::array<std::string, LuaKeys::kCount>;
    for (int i = 0; i < LuaKeys::kCount; ++i) {
      (*made)[i] = std::string("ai ") + LuaKeys::Text(static_cast<LuaKey>(i));
    }
    return made;
  }();
  return (*sites)[static_cast<int>(key)].c_str();
}

}  // namespace

struct LuaAction::HookRaises {
  std::string name;
  std::weak_ptr<om::Entity> entity;
  int inRow[LuaKeys::kCount] = {};

  // Counts a raise of the hook `key`; the error is on top of L's stack.
  void Count(lua_State* L, LuaKey key) {
    if (IsControlFlow(L)) return;
    int& count = inRow[static_cast<int>(key)];
    if (++count != kRaisesToReport) return;
    LOG(ai.lua_action, 1) << entity << " action \"" << LogSafe(name) << "\" raised from its "
                          << LuaKeys::Text(key) << " " << kRaisesToReport << " times in a row";
  }
};

LuaAction::LuaAction(lua_State* L, const luabind::object& table)
    : raises_(std::make_shared<HookRaises>()), table_(table), keys_(LuaKeys::For(L)) {
  AI_CHECK_AT(L, FieldIsTrue(table_, "name"), kLuaActionName);
  AI_CHECK_AT(L, FieldIsTrue(table_, "does"), kLuaActionDoes);
  AI_CHECK_AT(L, FieldIsTrue(table_, "args"), kLuaActionArgs);
  AI_CHECK_AT(L, FieldIsTrue(table_, "priority"), kLuaActionPriority);
  // Read quietly: a name of the wrong kind is said when it is asked for.
  raises_->name = kUnknown;
  if (PushField(table_, "name")) {
    lua_State* S = table_.interpreter();
    if (lua_type(S, -1) == LUA_TSTRING) raises_->name = lua_tostring(S, -1);
    lua_pop(S, 2);
  }
}

luabind::object LuaAction::Field(const char* name) const { return FieldOf(table_, name); }

void LuaAction::GetKeyed(lua_State* L, LuaKey key) const {
  if (const luabind::object* name = Key(key)) {
    name->push(L);
    lua_gettable(L, -2);
  } else {
    lua_getfield(L, -1, LuaKeys::Text(key));
  }
}

void LuaAction::PushFieldOn(lua_State* L, LuaKey key) const {
  if (TypeOf(table_) != LUA_TTABLE) {
    lua_pushnil(L);
    return;
  }
  table_.push(L);
  GetKeyed(L, key);
  lua_remove(L, -2);
}

bool LuaAction::IsFunction(const char* name) const {
  return StackProperty<bool>(table_, name, false,
                             [](lua_State*, int type) { return type == LUA_TFUNCTION; });
}

int32_t LuaAction::priority(lua_State*) {
  return NumberProperty<int32_t>(table_, "priority", 1, IntegerOf, Key(LuaKey::kPriority));
}

float LuaAction::scheduler_priority(lua_State*) {
  return NumberProperty<float>(table_, "scheduler_priority", 0.0f,
                               [](double number) { return static_cast<float>(number); });
}

double LuaAction::weight(lua_State*) {
  return NumberProperty<double>(table_, "weight", 1.0, Identity, Key(LuaKey::kWeight));
}

double LuaAction::cost(lua_State*) {
  return NumberProperty<double>(table_, "cost", 0.0, Identity, Key(LuaKey::kCost));
}

double LuaAction::fixed_cost(lua_State*) {
  return NumberProperty<double>(table_, "fixed_cost", -1.0, Identity);
}

std::string LuaAction::type(lua_State*) { return TextProperty(table_, "type", ""); }

std::string LuaAction::name(lua_State*) { return TextProperty(table_, "name", kUnknown); }

std::string LuaAction::does(lua_State*) { return TextProperty(table_, "does", kUnknown); }

luabind::object LuaAction::args(lua_State*) { return Field("args"); }

void LuaAction::push_args(lua_State* L) { PushFieldOn(L, LuaKey::kArgs); }

luabind::object LuaAction::get_debug_info(lua_State* L, int32_t depth) {
  if (!IsFunction("get_debug_info")) return luabind::object();
  PushAll(L, Field("get_debug_info"), table_);
  lua_pushinteger(L, depth);
  ProtectedCall(L, 2, 1);
  luabind::object result(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return result;
}

luabind::object LuaAction::think_output(lua_State*) { return Field("think_output"); }

void LuaAction::push_think_output(lua_State* L) { PushFieldOn(L, LuaKey::kThinkOutput); }

std::optional<std::string> LuaAction::status_text_key(lua_State*) {
  return StackProperty<std::optional<std::string>>(
      table_, "status_text_key", std::nullopt,
      [](lua_State* L, int type) { return std::optional<std::string>(TextOnStack(L, type)); });
}

bool LuaAction::has_function(lua_State*, const char* name) { return IsFunction(name); }

void LuaAction::append_active_activities(lua_State* L, const luabind::object& activities) {
  activities[does(L)] = true;
  if (!IsFunction("append_active_activities")) return;
  PushAll(L, Field("append_active_activities"), table_);
  PushValue(L, activities);
  ProtectedCall(L, 2, 0);
}

bool LuaAction::change_entity_state(lua_State* L, const std::shared_ptr<EntityState>& state,
                                    const char* reason) {
  if (!IsFunction("change_entity_state")) return false;
  PushAll(L, Field("change_entity_state"), table_);
  luabind::object(L, state).push(L);
  lua_pushstring(L, reason);
  ProtectedCall(L, 3, 0);
  return true;
}

bool LuaAction::unprotected_args(lua_State*) {
  return StackProperty<bool>(
      table_, "unprotected_args", false,
      [](lua_State* L, int type) {
        ExpectOnStack(L, type, LUA_TBOOLEAN);
        return lua_toboolean(L, -1) != 0;
      },
      Key(LuaKey::kUnprotectedArgs));
}

bool LuaAction::LifeCycleCall(lua_State* L, LuaKey key, const std::shared_ptr<AIContext>& ai,
                              const std::weak_ptr<om::Entity>& entity,
                              const luabind::object& args) {
  // Read and pushed on the stack: the call then holds no registry
  // reference of ours, and may suspend this coroutine.
  if (!table_.is_valid()) return false;
  table_.push(L);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  GetKeyed(L, key);
  if (lua_type(L, -1) != LUA_TFUNCTION) {
    lua_pop(L, 2);
    return false;
  }
  lua_insert(L, -2);
  PushContextValue(L, ai);
  PushEntity(L, entity);
  PushValue(L, args);
  // Held here: the call may end this action.
  const std::shared_ptr<HookRaises> raises = raises_;
  try {
    CallOutSite site(LifeCycleSite(key));
    UnprotectedCall(L, 4, 0);
  } catch (const lua_exception& error) {
    raises->Count(error.L, key);
    throw;
  }
  raises->inRow[static_cast<int>(key)] = 0;
  return true;
}

void LuaAction::PushEntity(lua_State* L, const std::weak_ptr<om::Entity>& entity) {
  // A gone entity is nil, as a fresh conversion makes it.
  if (entity.expired()) {
    entityValue_ = luabind::object();
    luabind::push(L, entity);
    return;
  }
  const bool same = !entity_.owner_before(entity) && !entity.owner_before(entity_);
  if (!entityValue_.is_valid() || !same) {
    luabind::push(L, entity);
    // Held on the main state: L may be a coroutine that ends first.
    entityValue_ = luabind::object(luabind::handle(luabind::get_main_thread(L), L, -1));
    entity_ = entity;
    raises_->entity = entity;
    return;
  }
  entityValue_.push(L);
}

bool LuaAction::should_start_thinking(lua_State* L, const std::shared_ptr<AIContext>& ai,
                                      const std::weak_ptr<om::Entity>& entity,
                                      const luabind::object& args) {
  return LifeCycleCall(L, LuaKey::kShouldStartThinking, ai, entity, args);
}

bool LuaAction::start_thinking(lua_State* L, const std::shared_ptr<AIContext>& ai,
                               const std::weak_ptr<om::Entity>& entity,
                               const luabind::object& args) {
  return LifeCycleCall(L, LuaKey::kStartThinking, ai, entity, args);
}

bool LuaAction::stop_thinking(lua_State* L, const std::shared_ptr<AIContext>& ai,
                              const std::weak_ptr<om::Entity>& entity,
                              const luabind::object& args) {
  return LifeCycleCall(L, LuaKey::kStopThinking, ai, entity, args);
}

bool LuaAction::start(lua_State* L, const std::shared_ptr<AIContext>& ai,
                      const std::weak_ptr<om::Entity>& entity, const luabind::object& args) {
  return LifeCycleCall(L, LuaKey::kStart, ai, entity, args);
}

bool LuaAction::stop(lua_State* L, const std::shared_ptr<AIContext>& ai,
                     const std::weak_ptr<om::Entity>& entity, const luabind::object& args) {
  return LifeCycleCall(L, LuaKey::kStop, ai, entity, args);
}

bool LuaAction::run(lua_State* L, const std::shared_ptr<AIContext>& ai,
                    const std::weak_ptr<om::Entity>& entity, const luabind::object& args) {
  return LifeCycleCall(L, LuaKey::kRun, ai, entity, args);
}

bool LuaAction::destroy(lua_State* L) {
  const luabind::object table = table_;
  table_ = luabind::object();
  entityValue_ = luabind::object();
  keys_.reset();
  if (TypeOf(table) != LUA_TTABLE) return false;
  const luabind::object function = table["destroy"];
  if (TypeOf(function) != LUA_TFUNCTION) return false;
  PushAll(L, function, table);
  ProtectedCall(L, 1, 0);
  return true;
}

void LuaAction::dump_stats(lua_State* L) {
  LOG(test, 1) << name(L) << " [(a)] " << does(L);
  if (!IsFunction("dump_stats")) return;
  log::ScopedIndent indent;
  PushAll(L, Field("dump_stats"), table_);
  ProtectedCall(L, 1, 0);
}

}  // namespace veldrin::lua::ai
