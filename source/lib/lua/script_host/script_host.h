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
#include "resources/memory_report.h"

namespace veldrin::lua {

// One Lua interpreter and what the engine attaches to it: configuration,
// error reporting, registered threads and the Lua interface under
// `_veldrin`. Belongs to the thread that made it; Lua finds it through the
// global `_host`.
class ScriptHost {
 public:
  enum class CpuProfilerMethod { None = 0, FromConfig = 1, TimeAccumulation = 2, Sampling = 3 };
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
  bool IsCpuProfilerRunning() const { return cpu_profiler_running_; }
  bool IsShuttingDown() const { return shut_down_; }
  CpuProfilerMethod GetCpuProfilerMethod() const { return cpu_profiler_method_; }
  int32_t GetInstructionSamplingRate() const { return instruction_sampling_rate_; }
  int32_t GetMaxProfileLength() const { return max_profile_length_; }

  // The host of a state or of any of its threads; throws std::logic_error
  // when the state has no `_host`.
  static ScriptHost* GetScriptHost(lua_State* L);

  // Error reporting. Each distinct error text is logged and handed to the
  // error callback once per host, unless duplicates are allowed.
  static int PCallCallbackFn(lua_State* L);
  [[noreturn]] static int LuaPanicFn(lua_State* L);
  static std::string GetLuaTraceback(lua_State* L);
  // Call only from inside the handler of `error`: it may rethrow it.
  void ReportCStackException(lua_State* L, const std::exception& error);
  void ReportLuaError(const std::string& error, const std::string& traceback);
  void ReportScriptError(const std::string& category, const std::string& error,
                         const std::string& traceback);
  void SetNotifyErrorCb(const NotifyErrorCb& callback) { notify_error_cb_ = callback; }
  int32_t GetErrorCount() const { return error_count_; }
  // Calls the function beneath `nargs` arguments on L (this host's state or
  // one of its threads) with PCallCallbackFn as the message handler, as
  // luabind's calls do, but without making a handler closure per call. A
  // failure pops the error value and throws luabind::error.
  void ProtectedCall(lua_State* L, int nargs, int nresults);

  // Scripts of the mods, through the resource manager. Each runs once per
  // host; later requires get its result, nil while it still runs or after
  // it failed. Require takes a dotted module name ("veldrin.lib.strict"),
  // RequireScript any script path; an unknown script gives nil.
  luabind::object Require(const std::string& name);
  luabind::object RequireScript(const std::string& path);

  // Events go to the engine mod's `veldrin.events`; a failure is reported
  // and the raiser goes on (unless "lua.filter_exceptions" is off).
  void TriggerOn(const luabind::object& sender, const std::string& event,
                 const luabind::object& args);
  void Trigger(const std::string& event, const luabind::object& args);
  void AsyncTriggerOn(const luabind::object& sender, const std::string& event,
                      const luabind::object& args);
  void AsyncTrigger(const std::string& event, const luabind::object& args);
  // Raises "veldrin:shut_down" when a game was created here; from then on
  // no thread may register.
  void Shutdown();
  void SetGameCreated() { game_created_ = true; }

  // Automatic collection runs only while no suspension is held.
  void EnableGC(bool enable);
  void FullGC();
  // Incremental steps until the timer runs out or a cycle ends.
  void StepGC(const platform::CountdownTimer& timer);
  int32_t GetSuspendGCCount() const { return _suspendGCCount; }

  // Promises of remote calls kept alive for Lua until their call settles.
  void SaveLuaPromise(std::shared_ptr<HeldPromise> promise);
  void FreeLuaPromise(std::shared_ptr<HeldPromise> promise);
  bool HoldsLuaPromise(const std::shared_ptr<HeldPromise>& promise) const {
    return lua_promises_.count(promise) != 0;
  }

  // JSON to Lua values of the main state. Converters are offered every
  // node first; one that returns a valid object takes the node whole.
  using JsonToLuaConverter = std::function<luabind::object(lua_State*, const json::Node&)>;
  luabind::object JsonToLua(const json::Node& node);
  void AddJsonToLuaConverter(const JsonToLuaConverter& converter);
  // Lua values to JSON. A table met twice (a cycle, or two references)
  // is written the second time as a marker text; "__saved_variables" and
  // "__tojson" let a value choose its own form. Throws json::InvalidJson
  // for hook text that does not parse and for values nested too deeply.
  json::Node LuaToJson(const luabind::object& value);
  static bool CoerceToBool(const luabind::object& value);

  // Documents of Lua code under "saved_objects" in the data directory:
  // folder / name + ".json". Paths that would leave that folder are
  // refused. Failures are logged, never raised.
  luabind::object ReadObject(const char* folder, const char* name);
  bool WriteObject(const char* folder, const char* name, const luabind::object& value);
  bool RemoveObject(const char* folder, const char* name);
  luabind::object EnumObjects(const char* folder, const char* subfolder);

  // Memory profiler, with "lua.enable_memory_profiler": every live block
  // is tied to the Lua call site that allocated it.
  static void* ProfileAllocFn(void* ud, void* block, size_t oldSize, size_t newSize, lua_State* L);
  static std::string GetCallSiteKey(lua_State* L);
  void WriteMemoryProfile(const std::string& path);
  void DumpHeap(const std::string& prefix);
  using CounterCb = std::function<void(const std::string&, double, const std::string&)>;
  void ReportPerformanceCounters(const CounterCb& callback) const;
  // An estimate of the host's own bookkeeping, under "ScriptHost".
  void ComputeMemoryUsage(res::MemoryReport& report) const;

  // CPU profiler: call trees per registered thread, sampled by a debug
  // hook while running; the report goes below "profiler_output/".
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
  void SetSourceMapper(CpuProfileNode::SourceMapper mapper) { source_mapper_ = std::move(mapper); }
  const std::unordered_map<lua_State*, CpuProfileNode>& GetCpuProfile() const {
    return cpu_profile_;
  }
  const std::unordered_map<lua_State*, CpuProfileNode>& GetCpuProfileTotals() const {
    return cpu_profile_totals_;
  }
  int64_t GetCpuSampleCount() const { return cpu_sample_count_; }
  int32_t GetInstructionSamplingTime() const { return instruction_sampling_time_; }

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
  const std::unordered_map<lua_State*, std::string>& GetThreadNames() const {
    return thread_names_;
  }

 private:
  void ReadConfiguration();
  void CreateState();
  void CreateThreadRegistry();
  void RegisterInterface();
  void DisableJit();
  void SetGCSuspended(bool suspended);
  static void CpuCountHook(lua_State* L, lua_Debug* ar);
  static void CpuSampleHook(lua_State* L, lua_Debug* ar);
  void OnCpuCountHook(lua_State* L, lua_Debug* ar);
  void OnCpuSampleHook(lua_State* L, lua_Debug* ar);
  void InstallCpuHook(lua_State* thread);
  void StopWhenWindowIsFull();
  void CallEvents(const char* function, const luabind::object& sender, const std::string& event,
                  const luabind::object& args);
  class LuaToJsonConversion;
  void PushJson(const json::Node& node);
  // Leaves on the stack what the value at `index` is written as.
  void ResolveForJson(lua_State* L, int index);
  static bool IsJsonArray(lua_State* L, int index);

  lua_State* L_ = nullptr;
  lua_State* callback_thread_ = nullptr;
  // Registry reference of a table with weak keys: the registered threads.
  // Weak, so that a collected coroutine is never touched again.
  int threads_ = LUA_NOREF;
  std::string name_;
  std::unordered_map<std::string, luabind::object> required_scripts_;
  bool filter_exceptions_ = true;
  bool throw_on_lua_exceptions_ = false;
  NotifyErrorCb notify_error_cb_;
  std::unordered_set<std::string> reported_errors_;
  std::vector<JsonToLuaConverter> json_to_lua_converters_;
  bool allow_duplicate_error_logging_ = false;
  int32_t error_count_ = 0;
  int message_handler_ = LUA_NOREF;  // registry reference of PCallCallbackFn
  bool enable_profile_memory_ = false;
  std::unordered_map<void*, std::string> block_sites_;
  std::unordered_map<std::string, std::unordered_map<void*, uint64_t>> site_blocks_;
  int32_t instruction_sampling_rate_ = 10000;
  int32_t instruction_sampling_time_ = 0;
  bool cpu_profiler_running_ = false;
  uint64_t cpu_profile_start_ = 0;
  int64_t cpu_sample_count_ = 0;
  std::unordered_map<lua_State*, CpuProfileNode> cpu_profile_;
  std::unordered_map<lua_State*, CpuProfileNode> cpu_profile_totals_;
  CpuProfileNode::SourceMapper source_mapper_;
  std::unordered_map<std::string, PerformanceCounter> performance_counters_;
  bool shut_down_ = false;
  int32_t max_profile_length_ = 999999999;
  std::unordered_map<lua_State*, std::string> thread_names_;
  std::unordered_set<std::shared_ptr<HeldPromise>> lua_promises_;
  CpuProfilerMethod cpu_profiler_method_ = CpuProfilerMethod::None;
  int32_t _suspendGCCount = 0;
  bool game_created_ = false;
  bool enable_luajit_ = true;
  int gc_step_pause_ = 125;
  int gc_step_mul_ = 400;
};

}  // namespace veldrin::lua
