#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <luabind/object.hpp>

#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/cpu_profile_node.h"

namespace veldrin::lua {

class LuaJson;
class ScriptEvents;
class ThreadRegistry;

// A host's CPU profiler: call trees per registered thread, sampled by a
// debug hook while it runs; the report goes below "profiler_output/". Also
// writes the CPU dumps scripts ask for.
class ScriptCpuProfiler {
 public:
  enum class Method { None = 0, FromConfig = 1, TimeAccumulation = 2, Sampling = 3 };
  // How a hook finds the profiler of the host that runs a state; may throw
  // when the state has no host.
  using Finder = ScriptCpuProfiler& (*)(lua_State* L);
  // The host's hooks, installed on every registered thread while running.
  struct Hooks {
    lua_Hook count;
    lua_Hook sample;
  };

  // Reads the profiler's settings. L and the callback thread are the host's,
  // named so in the report.
  ScriptCpuProfiler(lua_State* L, lua_State* callbackThread, const ThreadRegistry& threads,
                    ScriptEvents& events, LuaJson& json, Hooks hooks);

  bool IsRunning() const { return running_; }
  Method GetMethod() const { return method_; }
  int32_t GetInstructionSamplingRate() const { return instruction_sampling_rate_; }
  int32_t GetInstructionSamplingTime() const { return instruction_sampling_time_; }
  int32_t GetMaxProfileLength() const { return max_profile_length_; }

  void Start(int32_t method, int32_t samplingTime, int32_t maxLength);
  void Stop(bool write);
  // Starts a new sample window, keeping the old one in the totals when
  // `fold` (the long frames).
  void Clear(bool fold);
  void Reset();
  void Write();
  // A thread registered while the profiler runs is hooked at once.
  void OnThreadRegistered(lua_State* thread);
  void RecordSample(lua_State* thread, lua_Debug* ar, int64_t weight);
  // The bodies of the host's hooks, which run inside the runtime: nothing
  // leaves them as a C++ exception.
  static void RunCountHook(lua_State* L, lua_Debug* ar, Finder find);
  static void RunSampleHook(lua_State* L, lua_Debug* ar, Finder find);

  void SetSourceMapper(CpuProfileNode::SourceMapper mapper) { source_mapper_ = std::move(mapper); }
  bool HasSourceMapper() const { return static_cast<bool>(source_mapper_); }
  const std::unordered_map<lua_State*, CpuProfileNode>& GetProfile() const { return profile_; }
  const std::unordered_map<lua_State*, CpuProfileNode>& GetProfileTotals() const {
    return profile_totals_;
  }
  int64_t GetSampleCount() const { return sample_count_; }

  // Names the thread's file in the report.
  void SetThreadName(lua_State* thread, const char* name) { thread_names_[thread] = name; }
  const std::unordered_map<lua_State*, std::string>& GetThreadNames() const {
    return thread_names_;
  }
  // Writes the value as JSON to name + "_" + time + ".json" and to
  // name + "_latest.json"; only a plain file name is accepted.
  void ReportCpuDump(const luabind::object& value, const std::string& name);

  size_t GetMemorySize() const;

 private:
  void InstallHook(lua_State* thread);
  void StopWhenWindowIsFull();
  void OnCountHook(lua_State* L, lua_Debug* ar);
  void OnSampleHook(lua_State* L, lua_Debug* ar);

  lua_State* L_;
  lua_State* callback_thread_;
  const ThreadRegistry& threads_;
  ScriptEvents& events_;
  LuaJson& json_;
  const Hooks hooks_;
  Method method_ = Method::None;
  int32_t instruction_sampling_rate_ = 10000;
  int32_t instruction_sampling_time_ = 0;
  int32_t max_profile_length_ = 999999999;
  bool running_ = false;
  uint64_t start_ = 0;
  int64_t sample_count_ = 0;
  std::unordered_map<lua_State*, CpuProfileNode> profile_;
  std::unordered_map<lua_State*, CpuProfileNode> profile_totals_;
  CpuProfileNode::SourceMapper source_mapper_;
  std::unordered_map<lua_State*, std::string> thread_names_;
};

}  // namespace veldrin::lua
