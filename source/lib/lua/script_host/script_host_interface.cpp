/*
 * Registers with luabind what scripts reach through the global `_veldrin`: the host class, two
 * engine value classes and a few free functions. Helpers that take the host as their first
 * parameter are bound as its methods, beside ScriptHost's own members. The class descriptions are
 * built first and enter the state only when luabind::module receives them; the raw C function is
 * added last, to the table that module made. Bound calls leave it to luabind to turn exceptions
 * into Lua errors, while the raw function does this by hand.
 */
#include "lib/lua/script_host/script_host_interface.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <luabind/class_info.hpp>
#include <luabind/luabind.hpp>

#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/log_levels.h"
#include "core/static_string.h"
#include "lib/lua/call_out.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/value_type_ids.h"
#include "resources/resource_manager.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::lua::ScriptHost", veldrin::lua::ScriptHost)
VELDRIN_LUA_TYPE_NAME("class veldrin::core::Guard", veldrin::core::Guard)
VELDRIN_LUA_TYPE_NAME("class veldrin::core::StaticString", veldrin::core::StaticString)

namespace veldrin::lua {

namespace {

// `_veldrin.register_thread(thread)`. Runs inside Lua, so no C++ exception
// may leave it: they become Lua errors.
int RegisterThreadFn(lua_State* L) {
  std::string failure;
  try {
    // Null for a missing argument and for one of another type, so this one test covers both.
    lua_State* thread = lua_tothread(L, 1);
    if (thread == nullptr) {
      failure = "register_thread expects a thread";
    } else {
      ScriptHost::GetScriptHost(L)->RegisterThread(thread);
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Raised only after the handler has ended, so that Lua's jump does not leave from inside a catch
  // block with its exception still alive.
  if (!failure.empty()) {
    lua_pushlstring(L, failure.data(), failure.size());
    lua_error(L);
  }
  return 0;
}

// The three profiler calls answer without a profiler behind them: both questions give false and
// the setter drops its argument, so scripts can call them unconditionally.
bool IsProfilerAvailable() { return false; }
bool IsProfilerEnabled() { return false; }
void SetProfilerEnabled(bool) {}

void LogFromMod(ScriptHost&, const char* mod, int level, const char* text) {
  // Both pointers are read as C strings below, so a message that lacks its mod or its text is
  // dropped.
  if (mod == nullptr || text == nullptr) return;
  const std::string category = std::string("mod ") + mod;
  log::Line(category.c_str(), static_cast<uint32_t>(level)).Stream() << text;
}

// As Lua writes a number, whatever the user's locale.
std::string ToText(lua_Number number) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << number;
  return text.str();
}

// A process keeps only the low 8 bits of its code: 256 would end as success.
void ExitByMod(ScriptHost&, lua_Number number) {
  // The range test is written negated so that nan, which fails both comparisons, is refused. It
  // also comes before the cast, which is undefined for a number that no int can hold. 3.5 is in
  // range but differs from its cast, 3, and is refused; 255 passes.
  if (!(number >= 0 && number <= 255) || number != static_cast<int>(number))
    throw std::out_of_range("exit code " + ToText(number) + " is not a whole number from 0 to 255");
  const int code = static_cast<int>(number);
  LOG(core.system, 0) << "exiting with code " << code << " by mod request.";
  // _exit runs no destructors or exit handlers, so the log and the report have to be written out
  // before it.
  log::Flush();
  WriteCallOutReport();
  ::_exit(code);
}

// The floating divisor keeps the fraction: 1500 becomes 1.5.
double GetRealtime(ScriptHost&) { return perfmon::GetCurrentTime() / 1000.0; }

int GetLogLevel(ScriptHost&, const std::string& category) {
  return static_cast<int>(log::GetModLoggerLevel(category));
}

// The file is emptied before the text is read, so a bad argument leaves
// it empty and raises in the calling script.
void ReportAiGraph(ScriptHost&, const luabind::object& text) {
  // A relative path: the file lands in the working directory and replaces the graph of an earlier
  // call.
  std::ofstream out("ai.dot", std::ios::binary | std::ios::trunc);
  const std::string graph = luabind::object_cast<std::string>(text);
  out << graph;
}

// luabind fills a lua_State* parameter itself with the calling state, so scripts pass only the
// name, and a call from a coroutine names that coroutine's thread.
void SetThreadNameFromLua(ScriptHost& host, const char* name, lua_State* L) {
  host.SetThreadName(L, name);
}

// The loaded mods' names in load order, from 1.
luabind::object GetModList(ScriptHost&, lua_State* L) {
  luabind::object list = luabind::newtable(L);
  int index = 1;
  for (const json::Node& mod : res::ResourceManager::GetInstance().GetModules()) {
    list[index++] = mod.GetName();
  }
  return list;
}

std::string StaticStringText(const core::StaticString& value) { return value.c_str(); }

}  // namespace

void BindScriptHostInterface(lua_State* L) {
  luabind::class_<ScriptHost> host("ScriptHost");
  AddTypeMembers(host)
      .def("log", &LogFromMod)
      .def("exit", &ExitByMod)
      .def("get_build_type", &ScriptHost::GetBuildType)
      .def("get_realtime", &GetRealtime)
      .def("get_log_level", &GetLogLevel)
      .def("get_config", &ScriptHost::GetConfig)
      .def("set_config", &ScriptHost::SetConfig)
      .def("read_object", &ScriptHost::ReadObject)
      .def("write_object", &ScriptHost::WriteObject)
      .def("remove_object", &ScriptHost::RemoveObject)
      .def("enum_objects", &ScriptHost::EnumObjects)
      .def("set_performance_counter", &ScriptHost::SetPerformanceCounter)
      .def("report_error", &ScriptHost::LuaReportError)
      .def("get_error_count", &ScriptHost::GetErrorCount)
      .def("set_thread_name", &SetThreadNameFromLua)
      .def("report_ai_graph", &ReportAiGraph)
      .def("require", &ScriptHost::Require)
      .def("require_script", &ScriptHost::RequireScript)
      .def("get_mod_list", &GetModList)
      .def("report_cpu_dump", &ScriptHost::ReportCpuDump);

  luabind::class_<core::Guard> guard("Guard");
  AddTypeMembers(guard).def("destroy", &core::Guard::Clear);

  // No constructor: values come from native code.
  luabind::class_<core::StaticString> staticString("StaticString");
  AddTypeMembers(staticString, &StaticStringText).def("__tojson", &StaticStringText);
  AddUserdataTypeId<kStaticStringTypeId>(staticString);

  using luabind::def;
  // The table `_veldrin` is made here if it is missing, with the host below `lua` and the value
  // classes below `core`.
  luabind::module(L, "_veldrin")[luabind::namespace_("lua")[host],
                                 luabind::namespace_("core")[guard, staticString],
                                 def("is_profiler_available", &IsProfilerAvailable),
                                 def("is_profiler_enabled", &IsProfilerEnabled),
                                 def("set_profiler_enabled", &SetProfilerEnabled)];

  // Must follow module(), which makes sure the table exists. lua_setfield takes the function off
  // the stack and the final pop the table, so the stack ends as it began.
  lua_getglobal(L, "_veldrin");
  lua_pushcfunction(L, &RegisterThreadFn);
  lua_setfield(L, -2, "register_thread");
  lua_pop(L, 1);
}

}  // namespace veldrin::lua
