#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <luabind/object.hpp>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/path_names.h"
#include "lib/lua/script_host/read_setting.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::lua {

namespace {

constexpr int kMaxSampledLevels = 1023;

struct SampledFrame {
  const char* source;
  int definedLine;
  int currentLine;
  int64_t weight;
};

std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[256];
  if (!localtime_r(&now, &local) ||
      std::strftime(text, sizeof(text), "%Y_%m_%d__%H_%M_%S", &local) == 0)
    return std::string();
  return text;
}

std::string PointerText(const void* pointer) {
  std::ostringstream out;
  out << pointer;
  return out.str();
}

// Thread names become file names: no characters a file system refuses.
std::string CleanFileName(std::string name) {
  name.erase(std::remove_if(name.begin(), name.end(),
                            [](char c) { return std::string("<>:*?\"").find(c) != std::string::npos; }),
             name.end());
  return name;
}

void WriteTree(const std::filesystem::path& path, const CpuProfileNode& root) {
  std::ofstream out(path, std::ios::trunc);
  if (out) root.WriteJson(out);
}

}  // namespace

void ScriptHost::StartCpuProfiling(int32_t method, int32_t samplingTime, int32_t maxLength) {
  if (cpu_profiler_running_) return;
  max_profile_length_ = maxLength;
  cpu_profiler_method_ = static_cast<CpuProfilerMethod>(method);
  cpu_profiler_running_ = true;
  instruction_sampling_time_ = samplingTime;
  if (cpu_profiler_method_ == CpuProfilerMethod::FromConfig) {
    if (ReadSetting<std::string>("lua.cpu_profiler_method", "") == "time_accumulation") {
      LOG(lua.code, 0) << "using time accmulation lua profiler";
      cpu_profiler_method_ = CpuProfilerMethod::TimeAccumulation;
    } else {
      LOG(lua.code, 0) << "using sampling lua profiler";
      cpu_profiler_method_ = CpuProfilerMethod::Sampling;
    }
  }
  if (instruction_sampling_time_ < 1)
    instruction_sampling_time_ = ReadSetting<int32_t>("lua.profiler_instruction_sampling_time", 1);
  ResetCpuProfile();
  for (lua_State* thread : GetRegisteredThreads()) InstallCpuHook(thread);
}

void ScriptHost::InstallCpuHook(lua_State* thread) {
  if (cpu_profiler_method_ == CpuProfilerMethod::TimeAccumulation)
    lua_sethook(thread, &ScriptHost::CpuCountHook, LUA_MASKCOUNT, instruction_sampling_rate_);
  else if (cpu_profiler_method_ == CpuProfilerMethod::Sampling)
    lua_sethook(thread, &ScriptHost::CpuSampleHook, LUA_MASKSAMPLE, instruction_sampling_time_);
}

void ScriptHost::StopCpuProfiling(bool write) {
  if (!cpu_profiler_running_) return;
  const uint32_t elapsed =
      perfmon::GetCurrentTime() - static_cast<uint32_t>(cpu_profile_start_);
  cpu_profiler_running_ = false;
  for (lua_State* thread : GetRegisteredThreads()) lua_sethook(thread, nullptr, 0, 0);
  LOG(lua.code, 0) << "profiler collected " << (cpu_sample_count_ * 1000.0 / elapsed)
                   << " samples per second";
  if (write) WriteCpuProfile();
  cpu_profile_.clear();
  cpu_profile_totals_.clear();
  cpu_sample_count_ = 0;
  cpu_profile_start_ = perfmon::GetCurrentTime();
}

void ScriptHost::ClearCpuProfile(bool fold) {
  if (fold) {
    for (const auto& [thread, root] : cpu_profile_) {
      auto it = cpu_profile_totals_.try_emplace(thread, CpuProfileNode::MakeRoot()).first;
      it->second.Merge(root);
    }
  }
  cpu_profile_.clear();
  cpu_sample_count_ = 0;
  cpu_profile_start_ = perfmon::GetCurrentTime();
}

void ScriptHost::ResetCpuProfile() {
  cpu_profile_.clear();
  cpu_profile_totals_.clear();
  cpu_sample_count_ = 0;
  cpu_profile_start_ = perfmon::GetCurrentTime();
}

void ScriptHost::WriteCpuProfile() {
  Trigger("veldrin:report_cpu_profile", luabind::object());
  const std::string time = LocalTimeText();
  const std::filesystem::path folder =
      std::filesystem::path("profiler_output") /
      ((cpu_profile_totals_.empty() ? "" : "long_") + time);
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder, error);
  if (error) {
    LOG(lua.code, 0) << "could not write the cpu profile to " << folder.string() << ": "
                     << error.message();
  } else {
    for (auto& [thread, root] : cpu_profile_) {
      root.ResolveNames(source_mapper_);
      std::string name;
      if (thread == L_) {
        name = "main_thread";
      } else if (thread == callback_thread_) {
        name = "callback_thread";
      } else {
        auto named = thread_names_.find(thread);
        name = CleanFileName(named != thread_names_.end() ? named->second : PointerText(thread));
      }
      WriteTree(folder / (name + ".json"), root);
    }
    for (auto& [thread, root] : cpu_profile_totals_) {
      root.ResolveNames(source_mapper_);
      WriteTree(folder / (PointerText(thread) + ".json"), root);
    }
  }
  ResetCpuProfile();
}

void ScriptHost::RecordCpuSample(lua_State* thread, lua_Debug* ar, int64_t weight) {
  SampledFrame frames[kMaxSampledLevels];
  int count = 0;
  lua_Debug level;
  for (int depth = 0; depth < kMaxSampledLevels && lua_getstack(thread, depth, &level); ++depth) {
    lua_getinfo(thread, "Sl", &level);
    if (std::strcmp(level.source, "=[C]") == 0) continue;
    frames[count++] = {level.source, level.linedefined, level.currentline,
                       depth == 0 ? weight : 0};
  }
  (void)ar;
  CpuProfileNode* node =
      &cpu_profile_.try_emplace(thread, CpuProfileNode::MakeRoot()).first->second;
  for (int i = count - 1; i >= 0; --i) {
    node = &node->FindOrAddChild(frames[i].source, frames[i].definedLine);
    node->AddLine(frames[i].weight, frames[i].currentLine);
  }
}

void ScriptHost::StopWhenWindowIsFull() {
  const uint32_t elapsed =
      perfmon::GetCurrentTime() - static_cast<uint32_t>(cpu_profile_start_);
  if (elapsed >= static_cast<uint32_t>(max_profile_length_)) StopCpuProfiling(true);
}

void ScriptHost::OnCpuCountHook(lua_State* L, lua_Debug* ar) {
  cpu_sample_count_ += 1;
  RecordCpuSample(L, ar, 1);
  StopWhenWindowIsFull();
}

void ScriptHost::OnCpuSampleHook(lua_State* L, lua_Debug* ar) {
  const int32_t samples = ar->currentline;
  cpu_sample_count_ += samples;
  const int32_t weight = static_cast<int32_t>(static_cast<uint32_t>(samples) *
                                              static_cast<uint32_t>(instruction_sampling_time_));
  RecordCpuSample(L, ar, weight);
  StopWhenWindowIsFull();
}

// The runtime calls these; nothing may unwind through it.
void ScriptHost::CpuCountHook(lua_State* L, lua_Debug* ar) {
  try {
    GetScriptHost(L)->OnCpuCountHook(L, ar);
  } catch (const std::exception& e) {
    LOG(lua.code, 0) << "cpu profiler hook failed: " << e.what();
  }
}

void ScriptHost::CpuSampleHook(lua_State* L, lua_Debug* ar) {
  try {
    GetScriptHost(L)->OnCpuSampleHook(L, ar);
  } catch (const std::exception& e) {
    LOG(lua.code, 0) << "cpu profiler hook failed: " << e.what();
  }
}

void ScriptHost::ReportCpuDump(const luabind::object& value, const std::string& name) {
  // The name comes from a script: it may only name a file here.
  if (!core::IsPlainFileName(name)) {
    LOG(lua.code, 0) << "report_cpu_dump refuses the name \"" << name
                     << "\": only a plain file name is written";
    return;
  }
  const std::string time = LocalTimeText();
  const std::string text = LuaToJson(value).WriteFormatted();
  for (const std::string& file : {name + "_" + time + ".json", name + "_latest.json"}) {
    try {
      core::ReplaceFileContents(file, text);
    } catch (const std::exception&) {
      // A report that cannot be written is dropped.
    }
  }
}

}  // namespace veldrin::lua
