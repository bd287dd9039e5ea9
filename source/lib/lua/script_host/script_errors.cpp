#include "lib/lua/script_host/script_errors.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <luabind/error.hpp>

#include "core/log.h"
#include "lib/lua/failed_call_value.h"
#include "lib/lua/lua_reads.h"
#include "lib/lua/script_host/detail/hash_table_bytes.h"
#include "lib/lua/script_host/read_setting.h"

namespace veldrin::lua {

namespace {

// Lines split at line feeds; a final line feed adds no empty line.
void LogIndentedLines(const std::string& text) {
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    LOG(lua.code, 0) << "   " << text.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace

ScriptErrors::ScriptErrors()
    : filter_exceptions_(ReadSetting<bool>("lua.filter_exceptions", true)),
      throw_on_lua_exceptions_(ReadSetting<bool>("lua.throw_on_lua_exceptions", false)),
      allow_duplicate_error_logging_(ReadSetting<bool>("allow_duplicate_error_logging", false)) {}

void ScriptErrors::SetMessageHandler(lua_State* L, lua_CFunction handler) {
  lua_pushcfunction(L, handler);
  message_handler_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

void ScriptErrors::ReportScriptError(const std::string& category, const std::string& error,
                                     const std::string& traceback) {
  if (!allow_duplicate_error_logging_ && !reported_errors_.insert(error).second) return;
  LOG(lua.code, 0) << "-- Script Error (" << category << ") Begin ------------------------------- ";
  if (!error.empty()) {
    LogIndentedLines(error);
    LogIndentedLines(traceback);
  }
  LOG(lua.code, 0) << "-- Lua Error End   ------------------------------- ";
  if (notify_error_cb_) {
    ErrorRecord record;
    record.category = ErrorRecord::Category::Severe;
    record.summary = error;
    record.backtrace = traceback;
    notify_error_cb_(record);
  }
}

// Runs inside the runtime: nothing may leave it as a C++ exception. With
// "lua.throw_on_lua_exceptions" the failed call already reaches its native
// caller as an exception, so the switch adds nothing here.
int ScriptErrors::HandleLuaError(lua_State* L, Finder find) {
  try {
    NoteFailedCall(L, 1);
    if (!lua_isstring(L, 1)) {
      LOG(lua.code, 0) << "error string missing at top of stack in PCallCallbackFn";
      return 0;
    }
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    const std::string error(text, length);
    ScriptErrors& errors = find(L);
    const std::string traceback = errors.TracebackFor(L, error);
    ++errors.error_count_;
    errors.ReportScriptError("lua", error, traceback);
  } catch (const std::exception& failure) {
    LOG(lua.code, 0) << "could not report a Lua error: " << failure.what();
  } catch (...) {
    LOG(lua.code, 0) << "could not report a Lua error";
  }
  return 1;
}

void ScriptErrors::ProtectedCall(lua_State* L, int nargs, int nresults) {
  const int handler = lua_gettop(L) - nargs;  // where the function is now
  lua_rawgeti(L, LUA_REGISTRYINDEX, message_handler_);
  lua_insert(L, handler);
  const int failed = lua_pcall(L, nargs, nresults, handler);
  lua_remove(L, handler);
  if (failed) {
    lua_pop(L, 1);
    throw luabind::error(L);
  }
}

void ScriptErrors::PushMessageHandler(lua_State* L) const {
  lua_rawgeti(L, LUA_REGISTRYINDEX, message_handler_);
}

void ScriptErrors::ProtectedCallWithHandler(lua_State* L, int handler, int nargs, int nresults) {
  if (lua_pcall(L, nargs, nresults, handler) != 0) {
    lua_pop(L, 1);
    throw luabind::error(L);
  }
}

// Ended at once: exit handlers and static destructors would run beside the
// process's other threads, which go on using what they tear down.
void ScriptErrors::Panic(lua_State* L, Finder find) {
  LOG(lua.code, 0) << "lua panic.  forcing application exit";
  HandleLuaError(L, find);
  log::Flush();
  std::fflush(nullptr);
  std::_Exit(2);
}

// A script may replace debug.traceback or give the globals a raising
// "__index": the reads and the call run protected, and a failure gives no
// traceback.
std::string ScriptErrors::GetLuaTraceback(lua_State* L) {
  const int top = lua_gettop(L);
  try {
    ReadField(L, LUA_GLOBALSINDEX, "debug");
    if (!lua_istable(L, -1)) {
      lua_settop(L, top);
      LOG(lua.code, 0) << "aborting traceback.  expected table for debug.";
      return "";
    }
    ReadField(L, -1, "traceback");
    if (!lua_isfunction(L, -1)) {
      lua_settop(L, top);
      LOG(lua.code, 0) << "aborting traceback.  expected function for traceback.";
      return "";
    }
    LOG(lua.code, 1) << "generating traceback...";
    if (lua_pcall(L, 0, 1, 0) != 0) ThrowLuaError(L);
  } catch (const std::exception& error) {
    lua_settop(L, top);
    LOG(lua.code, 0) << "aborting traceback.  " << error.what();
    return "";
  }
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::string traceback = text ? std::string(text, length) : std::string();
  lua_settop(L, top);
  return traceback;
}

// A repeat is dropped without a word: an error met every frame must not
// fill the log with its tracebacks.
std::string ScriptErrors::TracebackFor(lua_State* L, const std::string& error) const {
  if (!allow_duplicate_error_logging_ && reported_errors_.count(error)) return "";
  return GetLuaTraceback(L);
}

void ScriptErrors::ReportCStackException(lua_State* L, const std::exception& error) {
  const std::string text = std::string("c++ exception: ") + error.what();
  ReportScriptError("native", text, TracebackFor(L, text));
  if (!filter_exceptions_) {
    PassOnFailedCallValue(error);
    throw;
  }
}

void ScriptErrors::ReportLuaError(const std::string& error, const std::string& traceback) {
  ++error_count_;
  ReportScriptError("lua", error, traceback);
  if (throw_on_lua_exceptions_) {
    if (std::current_exception()) throw;
    // Called outside any handler (from Lua's report_error): an exception of
    // its own carries the text on, which luabind turns into a Lua error.
    throw std::runtime_error(error);
  }
}

size_t ScriptErrors::GetMemorySize() const {
  return sizeof(*this) + detail::HashTableBytes(reported_errors_);
}

}  // namespace veldrin::lua
