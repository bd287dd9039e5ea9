#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <luabind/object.hpp>

#include "core/countdown_timer.h"
#include "lib/json/node.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/cpu_profile_node.h"
#include "lib/lua/script_host/error_record.h"
#include "lib/lua/script_host/held_promise.h"
#include "lib/lua/script_host/script_cpu_profiler.h"
#include "resources/memory_report.h"

namespace veldrin::dm {
class Object;
}

namespace veldrin::lua {

class LuaJson;
class SavedObjects;
class ScriptCollector;
class ScriptErrors;
class ScriptEvents;
class ScriptMemoryProfiler;
class ThreadRegistry;

// One Lua interpreter and what the engine attaches to it: configuration,
// error reporting, registered threads and the Lua interface under
// `_veldrin`. Belongs to the thread that made it; Lua finds it through the
// global `_host`. Most operations are carried out by the parts it owns.
class ScriptHost {
 public:
  using CpuProfilerMethod = ScriptCpuProfiler::Method;
  using NotifyErrorCb = std::function<void(const ErrorRecord&)>;

  explicit ScriptHost(std::string name);
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  lua_State* GetInterpreter() const { return L_; }
  lua_State* GetCallbackThread() const { return callback_thread_; }
  const std::string& GetName() const { return name_; }
  void RegisterThread(lua_State* thread);
  // The registered threads that are still alive; a collected coroutine
  // leaves the registry by itself.
  std::vector<lua_State*> GetRegisteredThreads() const;
  bool IsCpuProfilerRunning() const;
  bool IsShuttingDown() const { return shut_down_; }
  CpuProfilerMethod GetCpuProfilerMethod() const;
  int32_t GetInstructionSamplingRate() const;
  int32_t GetMaxProfileLength() const;

  // The host of a state or of any of its threads; throws std::logic_error
  // when there is no state (a store without a host) or it has no `_host`.
  static ScriptHost* GetScriptHost(lua_State* L);
  // The host of the Lua state the object's store records. A template only
  // so that this layer, beneath the data model, needs no data-model header:
  // O is dm::Object (or a class derived from it), complete at the caller.
  template <typename O>
  static ScriptHost* GetScriptHostForObject(const O& object) {
    return GetScriptHost(object.GetStore().GetInterpreter());
  }

  // Error reporting (ScriptErrors). Each distinct error text is logged and
  // handed to the error callback once per host, unless duplicates are
  // allowed.
  static int PCallCallbackFn(lua_State* L);
  [[noreturn]] static int LuaPanicFn(lua_State* L);
  static std::string GetLuaTraceback(lua_State* L);
  // L's traceback for a report of `error`; empty, and nothing logged, when
  // the report would be dropped as a repeat.
  std::string GetTracebackFor(lua_State* L, const std::string& error) const;
  // Call only from inside the handler of `error`: it may rethrow it.
  void ReportCStackException(lua_State* L, const std::exception& error);
  void ReportLuaError(const std::string& error, const std::string& traceback);
  void ReportScriptError(const std::string& category, const std::string& error,
                         const std::string& traceback);
  void SetNotifyErrorCb(const NotifyErrorCb& callback);
  int32_t GetErrorCount() const;
  // Calls the function beneath `nargs` arguments on L (this host's state or
  // one of its threads) with PCallCallbackFn as the message handler, as
  // luabind's calls do, but without making a handler closure per call. A
  // failure pops the error value and throws luabind::error.
  void ProtectedCall(lua_State* L, int nargs, int nresults);
  // The same call for a caller that pushed the handler itself beneath the
  // function (PushMessageHandler), at stack index `handler`: no values are
  // moved. The handler stays on the stack for the caller to drop.
  void PushMessageHandler(lua_State* L) const;
  void ProtectedCallWithHandler(lua_State* L, int handler, int nargs, int nresults);

  // Scripts of the mods, through the script loader. Each runs once per
  // host; later requires get its result, nil while it still runs or after
  // it failed. Require takes a dotted module name ("veldrin.lib.strict"),
  // RequireScript any script path; an unknown script gives nil.
  luabind::object Require(const std::string& name);
  luabind::object RequireScript(const std::string& path);

  // Events (ScriptEvents) go to the engine mod's `veldrin.events`; a
  // failure is reported and the raiser goes on (unless
  // "lua.filter_exceptions" is off).
  void TriggerOn(const luabind::object& sender, const std::string& event,
                 const luabind::object& args);
  void Trigger(const std::string& event, const luabind::object& args);
  // With the name as a Lua string the raiser keeps (an event raised every
  // step), which is then not interned on each raise.
  void Trigger(const luabind::object& event, const luabind::object& args);
  void AsyncTriggerOn(const luabind::object& sender, const std::string& event,
                      const luabind::object& args);
  void AsyncTrigger(const std::string& event, const luabind::object& args);
  // Raises "veldrin:shut_down" when a game was created here; from then on
  // no thread may register.
  void Shutdown();
  void SetGameCreated() { game_created_ = true; }

  // The collector (ScriptCollector): automatic collection runs only while
  // no suspension is held.
  void EnableGC(bool enable);
  void FullGC();
  // Incremental steps until the timer runs out or a cycle ends.
  void StepGC(const platform::CountdownTimer& timer);
  int32_t GetSuspendGCCount() const;

  // Promises of remote calls kept alive for Lua until their call settles.
  void SaveLuaPromise(std::shared_ptr<HeldPromise> promise);
  void FreeLuaPromise(std::shared_ptr<HeldPromise> promise);
  bool HoldsLuaPromise(const std::shared_ptr<HeldPromise>& promise) const {
    return lua_promises_.count(promise) != 0;
  }

  // JSON and Lua values of the main state (LuaJson).
  using JsonToLuaConverter = std::function<luabind::object(lua_State*, const json::Node&)>;
  luabind::object JsonToLua(const json::Node& node);
  void AddJsonToLuaConverter(const JsonToLuaConverter& converter);
  json::Node LuaToJson(const luabind::object& value);
  static bool CoerceToBool(const luabind::object& value);
  // Data-model objects as Lua sees them: one cast per object type id, made
  // by the Lua bindings of the classes. O is dm::Object or derived from it,
  // as above; a null object gives an empty value.
  using ObjectCast =
      std::function<luabind::object(lua_State*, const std::shared_ptr<::veldrin::dm::Object>&)>;
  void AddObjectToLuaConvertor(int32_t type, const ObjectCast& cast);
  bool HasObjectToLuaConvertor(int32_t type) const;
  template <typename O>
  luabind::object CastObjectToLua(std::shared_ptr<O> object) {
    if (!object) return luabind::object();
    const int32_t type = object->GetObjectType();
    return CastObjectToLua(type, std::shared_ptr<::veldrin::dm::Object>(std::move(object)));
  }
  luabind::object CastObjectToLua(int32_t type,
                                  const std::shared_ptr<::veldrin::dm::Object>& object);

  // Saved objects of Lua code (SavedObjects), below "saved_objects" in the
  // data directory.
  luabind::object ReadObject(const char* folder, const char* name);
  bool WriteObject(const char* folder, const char* name, const luabind::object& value);
  bool RemoveObject(const char* folder, const char* name);
  luabind::object EnumObjects(const char* folder, const char* subfolder);

  // Memory profiler (ScriptMemoryProfiler), with "lua.enable_memory_profiler".
  // The allocation hook's `ud` is the host's memory profiler.
  static void* ProfileAllocFn(void* ud, void* block, size_t oldSize, size_t newSize, lua_State* L);
  static std::string GetCallSiteKey(lua_State* L);
  void WriteMemoryProfile(const std::string& path);
  void DumpHeap(const std::string& prefix);
  using CounterCb = std::function<void(const std::string&, double, const std::string&)>;
  void ReportPerformanceCounters(const CounterCb& callback) const;
  // An estimate of the host's own bookkeeping, under "ScriptHost".
  void ComputeMemoryUsage(::veldrin::res::MemoryReport& report) const;

  // CPU profiler (ScriptCpuProfiler).
  void StartCpuProfiling(int32_t method, int32_t samplingTime, int32_t maxLength);
  void StopCpuProfiling(bool write);
  // Starts a new sample window, keeping the old one in the totals when
  // `fold` (the long frames).
  void ClearCpuProfile(bool fold);
  void ResetCpuProfile();
  void WriteCpuProfile();
  void RecordCpuSample(lua_State* thread, lua_Debug* ar, int64_t weight);
  // Names and ranges of functions in the report; without a mapper every
  // node is named by its file.
  void SetSourceMapper(CpuProfileNode::SourceMapper mapper);
  const std::unordered_map<lua_State*, CpuProfileNode>& GetCpuProfile() const;
  const std::unordered_map<lua_State*, CpuProfileNode>& GetCpuProfileTotals() const;
  int64_t GetCpuSampleCount() const;
  int32_t GetInstructionSamplingTime() const;

  // Lua interface members.
  std::string GetBuildType() const;
  luabind::object GetConfig(const std::string& key);
  void SetConfig(const std::string& key, const luabind::object& value);
  // Writes the value as JSON to name + "_" + time + ".json" and to
  // name + "_latest.json"; only a plain file name is accepted.
  void ReportCpuDump(const luabind::object& value, const std::string& name);
  void SetPerformanceCounter(const char* name, double value, const char* category);
  void SetThreadName(lua_State* L, const char* name);
  void LuaReportError(const std::string& error, const std::string& traceback);

  struct PerformanceCounter {
    double value = 0;
    std::string category;
  };
  const std::unordered_map<std::string, PerformanceCounter>& GetPerformanceCounters() const {
    return performance_counters_;
  }
  const std::unordered_map<lua_State*, std::string>& GetThreadNames() const;

 private:
  void ReadConfiguration();
  void CreateState();
  void RegisterInterface();
  void DisableJit();
  // How Lua's entry points find the parts of the host that runs a state.
  static ScriptErrors& ErrorsOf(lua_State* L);
  static ScriptCpuProfiler& CpuProfilerOf(lua_State* L);
  static void CpuCountHook(lua_State* L, lua_Debug* ar);
  static void CpuSampleHook(lua_State* L, lua_Debug* ar);

  lua_State* L_ = nullptr;
  lua_State* callback_thread_ = nullptr;
  std::string name_;
  bool enable_luajit_ = true;
  bool shut_down_ = false;
  bool game_created_ = false;
  std::unordered_map<std::string, luabind::object> required_scripts_;
  std::unordered_map<std::string, PerformanceCounter> performance_counters_;
  std::unordered_set<std::shared_ptr<HeldPromise>> lua_promises_;
  // Made in the order of these lines: each part needs only those above it.
  std::unique_ptr<ScriptErrors> errors_;
  std::unique_ptr<ScriptCollector> collector_;
  std::unique_ptr<ScriptMemoryProfiler> memory_profiler_;
  std::unique_ptr<ThreadRegistry> threads_;
  std::unique_ptr<ScriptEvents> events_;
  std::unique_ptr<LuaJson> json_;
  std::unique_ptr<SavedObjects> saved_objects_;
  std::unique_ptr<ScriptCpuProfiler> cpu_profiler_;
};

// The JSON form of a value as the host of L writes it; throws as
// GetScriptHost does for a state without a host.
json::Node LuaToJson(lua_State* L, luabind::object value);

}  // namespace veldrin::lua
