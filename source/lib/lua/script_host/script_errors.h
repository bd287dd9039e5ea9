#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <unordered_set>

#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/error_record.h"

namespace veldrin::lua {

// A host's error reports: the message handler of its protected calls, the
// panic, tracebacks, and the report of each distinct error text, logged and
// handed to the side's error callback once per host unless duplicates are
// allowed ("allow_duplicate_error_logging").
class ScriptErrors {
 public:
  using NotifyErrorCb = std::function<void(const ErrorRecord&)>;
  // How a Lua entry point finds the errors of the host that runs a state;
  // may throw when the state has no host.
  using Finder = ScriptErrors& (*)(lua_State* L);

  // Reads the host's error settings.
  ScriptErrors();

  // The handler ProtectedCall installs beneath each call; kept in L's
  // registry.
  void SetMessageHandler(lua_State* L, lua_CFunction handler);
  // The bodies of the host's message handler and panic function, which
  // run inside the runtime: nothing leaves them as a C++ exception.
  static int HandleLuaError(lua_State* L, Finder find);
  [[noreturn]] static void Panic(lua_State* L, Finder find);
  static std::string GetLuaTraceback(lua_State* L);
  // L's traceback for a report of `error`; empty, and nothing logged, when
  // the report would be dropped as a repeat.
  std::string TracebackFor(lua_State* L, const std::string& error) const;

  // Call only from inside the handler of `error`: it may rethrow it.
  void ReportCStackException(lua_State* L, const std::exception& error);
  void ReportLuaError(const std::string& error, const std::string& traceback);
  void ReportScriptError(const std::string& category, const std::string& error,
                         const std::string& traceback);
  void SetNotifyErrorCb(const NotifyErrorCb& callback) { notify_error_cb_ = callback; }
  int32_t GetErrorCount() const { return error_count_; }
  // See ScriptHost::ProtectedCall.
  void ProtectedCall(lua_State* L, int nargs, int nresults);
  void PushMessageHandler(lua_State* L) const;
  static void ProtectedCallWithHandler(lua_State* L, int handler, int nargs, int nresults);

  size_t GetMemorySize() const;

 private:
  bool filter_exceptions_ = true;
  bool throw_on_lua_exceptions_ = false;
  bool allow_duplicate_error_logging_ = false;
  NotifyErrorCb notify_error_cb_;
  std::unordered_set<std::string> reported_errors_;
  int32_t error_count_ = 0;
  int message_handler_ = LUA_NOREF;  // registry reference
};

}  // namespace veldrin::lua
