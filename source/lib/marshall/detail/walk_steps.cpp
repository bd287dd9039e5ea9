/*
 * Helpers that take one Lua value through the steps a saving walk needs: decide whether it is an
 * instance to drop, follow its delegation chain, pick the table whose entries count, and turn
 * userdata into a cell. The Push functions leave one new value on the stack for the caller to pop,
 * while the tests and WriteUserdata are meant to leave the stack as they found it. Log lines go
 * through WalkLog, which brings the log's indentation level with the walk's depth just before a
 * line is written.
 */
#include "lib/marshall/detail/walk_steps.h"

#include <stdexcept>
#include <string>

#include <luabind/class_info.hpp>

#include "lib/lua/lua_reads.h"
#include "lib/lua/lua_values.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/marshall/lua_text.h"
#include "lib/typeinfo/dispatcher.h"
#include "protocols/store.pb.h"

namespace veldrin::marshall::detail {

namespace {

// Takes the length from Lua instead of looking for a terminator, so text with a zero byte inside
// comes out whole.
std::string StringAt(lua_State* L, int index) {
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return std::string(text, length);
}

// The type is tested first because lua_tolstring turns a number into a string in its stack slot
// and gives null for a table or nil.
bool IsString(lua_State* L, int index, const char* text) {
  return lua_type(L, index) == LUA_TSTRING && StringAt(L, index) == text;
}

// A value that has no JSON form yields the error's text instead, so a failed conversion does not
// end the walk that only wanted to log it.
std::string JsonText(lua_State* L, int index) {
  try {
    return lua::LuaToJson(L, luabind::object(luabind::from_stack(L, index))).WriteFormatted();
  } catch (const std::exception& error) {
    return error.what();
  }
}

// `table` must be an absolute index, since lua_next pushes a key and a value above it. Only the
// value is popped after each line: the key has to stay on top for the next lua_next.
void LogEntries(lua_State* L, uint32_t level, int table, WalkLog& log) {
  lua::CheckStack(L, 3);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    const int key = lua_gettop(L) - 1;
    log.Line(level).Stream() << "   " << Quoted(L, key) << " = " << Quoted(L, key + 1);
    lua_pop(L, 1);
  }
}

void LogLoop(lua_State* L, int given, int current, WalkLog& log) {
  if (!log.Logs(1)) return;
  log.Line(1).Stream() << "breaking infinite loop in __saved_variables definition for object.";
  log.Line(1).Stream() << "found another table... " << LuaToString(L, current);
  LogEntries(L, 1, current, log);
  log.Line(1).Stream() << JsonText(L, given);
}

// Calls the member on the stack top (popped) as the engine's bindings
// define it: a method of the userdata.
int CallTypeId(lua_State* L, int userdata) {
  // The userdata is the call's one argument, its self. lua_pcall takes both off the stack and
  // leaves either the single result or the error value.
  lua_pushvalue(L, userdata);
  if (lua_pcall(L, 1, 1, 0) != 0) lua::ThrowLuaError(L);
  if (lua_type(L, -1) != LUA_TNUMBER) {
    lua_pop(L, 1);
    throw std::runtime_error("unable to make cast");
  }
  const lua_Number id = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return lua::ToIntArgument(id, "a userdata type id");
}

}  // namespace

Indents::~Indents() {
  while (_applied > 0) {
    log::PopIndent();
    --_applied;
  }
}

// At most one of the two loops runs. With a depth of 3 and 1 applied it pushes twice; with a depth
// of 0 and 2 applied it pops twice.
void Indents::Apply() {
  for (; _applied < _depth; ++_applied) log::PushIndent();
  for (; _applied > _depth; --_applied) log::PopIndent();
}

log::Line WalkLog::Line(uint32_t level) {
  _indents->Apply();
  return log::Line(_column, level);
}

bool WalkLog::Speaks() {
  if (!_column) return false;
  _indents->Apply();
  return true;
}

const char* KindName(lua_State* L, int type) {
  switch (type) {
    case LUA_TTHREAD:
      return "coroutine";
    case LUA_TLIGHTUSERDATA:
      return "light userdata";
    case LUA_TNONE:
      return "value";
    default:
      return lua_typename(L, type);
  }
}

std::string Quoted(lua_State* L, int index) { return "\"" + LuaToString(L, index) + "\""; }

std::string ClassName(lua_State* L, int index) {
  const luabind::argument argument(luabind::from_stack(L, index));
  return luabind::get_class_info(argument).name;
}

// A field counts as present when it is anything but nil, so `__nonpersistent = false` silences the
// warning just as true does. The instance is left out either way; the mark decides only about the
// log lines.
bool IsUnsavedInstance(lua_State* L, int index, WalkLog& log) {
  lua::ReadField(L, index, "__type");
  const bool instance = IsString(L, -1, "object");
  lua_pop(L, 1);
  if (!instance) return false;
  lua::ReadField(L, index, "__saved_variables");
  const bool delegates = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (delegates) return false;
  lua::ReadField(L, index, "__nonpersistent");
  const bool marked = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (!marked && log.Logs(1)) {
    log.Line(1).Stream()
        << "cannot convert class instance with no delegated __saved_variables to protobuf!";
    log.Line(1).Stream() << JsonText(L, index);
    log.Line(1).Stream()
        << "if this class is purposefully not persistable, mark __nonpersistent = true";
  }
  return true;
}

// Each table of the chain stays on the stack from `first` upwards, which is what lets a new one be
// compared with those before it. For a -> b -> a the slots hold a, b, a: the third equals the
// first, the slots are dropped and the given value is pushed. Whatever path is taken, exactly one
// value is added.
void PushSavedVariables(lua_State* L, int index, WalkLog& log) {
  lua::CheckStack(L, 2);
  if (lua_type(L, index) != LUA_TTABLE) {
    lua_pushvalue(L, index);
    return;
  }
  if (log.Logs(9)) log.Line(9).Stream() << "fetching saved_variables for " << LuaToString(L, index);
  const int first = lua_gettop(L) + 1;
  lua_pushvalue(L, index);
  for (;;) {
    const int current = lua_gettop(L);
    if (lua_type(L, current) != LUA_TTABLE) break;
    // By identity: a hook's "__eq" would run once for every pair of tables
    // of the chain.
    for (int seen = first; seen < current; ++seen) {
      if (!lua_rawequal(L, seen, current)) continue;
      LogLoop(L, index, current, log);
      lua_settop(L, first - 1);
      lua_pushvalue(L, index);
      return;
    }
    lua::CheckStack(L, 4);
    lua::ReadField(L, current, "__saved_variables");
    // Nil and false both end the chain here, and the table that was read becomes the result.
    if (!lua_toboolean(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    // A hook may hand out a new table at every read: the chain never ends.
    if (lua_gettop(L) - first > kMaxDelegations) {
      lua_settop(L, first - 1);
      throw std::logic_error("__saved_variables chain longer than " +
                             std::to_string(kMaxDelegations));
    }
    if (lua_type(L, -1) == LUA_TTABLE && log.Logs(9)) {
      log.Line(9).Stream() << "found another table... " << LuaToString(L, -1);
      LogEntries(L, 9, lua_gettop(L), log);
    }
  }
  if (log.Logs(9)) {
    log.Line(9).Stream() << "done fetching saved_variables for " << LuaToString(L, -1);
  }
  // The result is on top; the chain beneath it goes.
  if (lua_gettop(L) > first) {
    lua_replace(L, first);
    lua_settop(L, first);
  }
}

void PushEntrySource(lua_State* L, int table, bool remote) {
  lua::CheckStack(L, 2);
  if (!remote) {
    lua_pushvalue(L, table);
    return;
  }
  // A table found here simply stays on the stack as the result. Nil and false fall back to the
  // table itself, and any other value throws.
  lua::ReadField(L, table, "__fields");
  const int type = lua_type(L, -1);
  if (type == LUA_TTABLE) return;
  if (lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    throw std::logic_error(std::string("__fields is a ") + KindName(L, type) + ", not a table");
  }
  lua_pop(L, 1);
  lua_pushvalue(L, table);
}

// Keys that are not strings are turned away before lua_tolstring, which would rewrite a number key
// in place and upset a lua_next that is using it. The empty string is not private.
bool IsPrivateKey(lua_State* L, int key) {
  if (lua_type(L, key) != LUA_TSTRING) return false;
  size_t length = 0;
  const char* text = lua_tolstring(L, key, &length);
  return length > 0 && text[0] == '_';
}

void WriteUserdata(lua_State* L, int index, const dm::Store& store, int flags,
                   Protocol::Value* cell, WalkLog& log) {
  const std::string className = ClassName(L, index);
  int typeId = 0;
  try {
    // The result is not used. The call sits inside the try, so an exception from it ends like a
    // failed type id call: logged, then reported as a missing id.
    lua::ScriptHost::GetScriptHost(L);
    lua::ReadField(L, index, "__get_userdata_type_id");
    if (!lua_toboolean(L, -1)) {
      lua_pop(L, 1);
      if (log.Speaks()) {
        LOG(core.system, 0) << "error: lua object " << className
                            << " not registered with dynamic type info in UserdataToProtobuf";
      }
      cell->set_type_id(0);
      return;
    }
    typeId = CallTypeId(L, index);
  } catch (const std::exception& error) {
    if (log.Speaks()) LOG(lua.code, 0) << "wtf? " << error.what();
    typeId = 0;
  }
  if (typeId == 0) {
    throw std::logic_error("object type " + className + " has no __userdata_type_id field");
  }
  const typeinfo::Dispatcher dispatcher(store, flags);
  const luabind::object userdata(luabind::from_stack(L, index));
  if (!dispatcher.SaveValue(typeId, userdata, cell)) {
    throw std::logic_error("unknown conversion from object type " + className + " to protobuf");
  }
}

}  // namespace veldrin::marshall::detail
