/*
 * Samples Lua call stacks from debug hooks into one tree per thread and writes the trees as JSON.
 * Start picks a method, empties the trees and hooks the registered threads. A hook call passes
 * through RecordSample and then checks the window's length, which may stop the profiler and write
 * the report from inside the hook. Clear begins a new window and can fold the old one into the
 * totals, while Reset drops both. Write puts out both sets of trees and ends with Reset.
 * ReportCpuDump stands apart: it writes a script's value and leaves the sampling state alone.
 */
#include "lib/lua/script_host/script_cpu_profiler.h"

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
#include "lib/lua/script_host/detail/hash_table_bytes.h"
#include "lib/lua/script_host/lua_json.h"
#include "lib/lua/script_host/read_setting.h"
#include "lib/lua/script_host/script_events.h"
#include "lib/lua/script_host/thread_registry.h"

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
  name.erase(
      std::remove_if(name.begin(), name.end(),
                     [](char c) { return std::string("<>:*?\"").find(c) != std::string::npos; }),
      name.end());
  return name;
}

// A file that cannot be opened is skipped without a message, and the other threads' files are
// still written.
void WriteTree(const std::filesystem::path& path, const CpuProfileNode& root) {
  std::ofstream out(path, std::ios::trunc);
  if (out) root.WriteJson(out);
}

}  // namespace

ScriptCpuProfiler::ScriptCpuProfiler(lua_State* L, lua_State* callbackThread,
                                     const ThreadRegistry& threads, ScriptEvents& events,
                                     LuaJson& json, Hooks hooks)
    : L_(L),
      callback_thread_(callbackThread),
      threads_(threads),
      events_(events),
      json_(json),
      hooks_(hooks),
      max_profile_length_(ReadSetting<int32_t>("lua.max_profile_length", 999999999)) {
  // The switch does not block Start. When it is off, method_ stays None and the rate setting is
  // not read, so a later Start counts with the default of 10000 instructions.
  if (!ReadSetting<bool>("lua.enable_cpu_profiler", false)) return;
  const std::string method =
      ReadSetting<std::string>("lua.cpu_profiler_method", "time_accumulation");
  if (method == "time_accumulation") {
    LOG(lua.code, 0) << "using time accmulation lua profiler";
    method_ = Method::TimeAccumulation;
  } else {
    LOG(lua.code, 0) << "using sampling lua profiler";
    method_ = Method::Sampling;
  }
  instruction_sampling_rate_ =
      ReadSetting<int32_t>("lua.profiler_instruction_sampling_rate", 10000);
}

void ScriptCpuProfiler::Start(int32_t method, int32_t samplingTime, int32_t maxLength) {
  // A second Start changes nothing while the profiler runs, not even the length or the sampling
  // time.
  if (running_) return;
  max_profile_length_ = maxLength;
  method_ = static_cast<Method>(method);
  running_ = true;
  instruction_sampling_time_ = samplingTime;
  // FromConfig has to be resolved before the hooks go in, because InstallHook knows only the two
  // concrete methods.
  if (method_ == Method::FromConfig) {
    if (ReadSetting<std::string>("lua.cpu_profiler_method", "") == "time_accumulation") {
      LOG(lua.code, 0) << "using time accmulation lua profiler";
      method_ = Method::TimeAccumulation;
    } else {
      LOG(lua.code, 0) << "using sampling lua profiler";
      method_ = Method::Sampling;
    }
  }
  if (instruction_sampling_time_ < 1)
    instruction_sampling_time_ = ReadSetting<int32_t>("lua.profiler_instruction_sampling_time", 1);
  // The window opens before the first hook is installed, so the first sample already measures its
  // elapsed time from this Start.
  Reset();
  for (lua_State* thread : threads_.GetThreads()) InstallHook(thread);
}

void ScriptCpuProfiler::OnThreadRegistered(lua_State* thread) {
  if (running_) InstallHook(thread);
}

void ScriptCpuProfiler::InstallHook(lua_State* thread) {
  // TimeAccumulation hooks on executed instructions: at a rate of 10000 the hook fires once per
  // 10000 of them. Any method other than these two installs no hook.
  if (method_ == Method::TimeAccumulation)
    lua_sethook(thread, hooks_.count, LUA_MASKCOUNT, instruction_sampling_rate_);
  else if (method_ == Method::Sampling)
    lua_sethook(thread, hooks_.sample, LUA_MASKSAMPLE, instruction_sampling_time_);
}

void ScriptCpuProfiler::Stop(bool write) {
  if (!running_) return;
  // Taken, like the sample rate logged below, before Write, whose Reset zeroes the count and moves
  // start_.
  const uint32_t elapsed = perfmon::GetCurrentTime() - static_cast<uint32_t>(start_);
  running_ = false;
  // The hooks come off before the report, since Write triggers a script event and the listeners'
  // own code would otherwise be sampled.
  for (lua_State* thread : threads_.GetThreads()) lua_sethook(thread, nullptr, 0, 0);
  LOG(lua.code, 0) << "profiler collected " << (sample_count_ * 1000.0 / elapsed)
                   << " samples per second";
  if (write) Write();
  profile_.clear();
  profile_totals_.clear();
  sample_count_ = 0;
  start_ = perfmon::GetCurrentTime();
}

void ScriptCpuProfiler::Clear(bool fold) {
  if (fold) {
    for (const auto& [thread, root] : profile_) {
      // A thread's first fold starts from an empty root; later folds merge into the total it
      // already has.
      auto it = profile_totals_.try_emplace(thread, CpuProfileNode::MakeRoot()).first;
      it->second.Merge(root);
    }
  }
  profile_.clear();
  sample_count_ = 0;
  start_ = perfmon::GetCurrentTime();
}

void ScriptCpuProfiler::Reset() {
  profile_.clear();
  profile_totals_.clear();
  sample_count_ = 0;
  start_ = perfmon::GetCurrentTime();
}

void ScriptCpuProfiler::Write() {
  // Listeners run first, while the trees are still complete and before the folder is named or
  // created.
  events_.Trigger("veldrin:report_cpu_profile", luabind::object());
  const std::string time = LocalTimeText();
  const std::filesystem::path folder =
      std::filesystem::path("profiler_output") / ((profile_totals_.empty() ? "" : "long_") + time);
  std::error_code error;
  // Folder names resolve to one second, so a second report within the same second replaces the
  // first.
  if (std::filesystem::is_directory(folder, error)) std::filesystem::remove_all(folder, error);
  // Each of these calls overwrites `error`, so the check below sees only whether the folder could
  // be created.
  std::filesystem::create_directories(folder, error);
  if (error) {
    LOG(lua.code, 0) << "could not write the cpu profile to " << folder.string() << ": "
                     << error.message();
  } else {
    for (auto& [thread, root] : profile_) {
      root.ResolveNames(source_mapper_);
      std::string name;
      // The host's two threads are matched first, so a name set for either through SetThreadName
      // does not reach the report.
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
    for (auto& [thread, root] : profile_totals_) {
      root.ResolveNames(source_mapper_);
      WriteTree(folder / (PointerText(thread) + ".json"), root);
    }
  }
  // This runs after a failed folder creation too: the samples are then dropped, not kept for
  // another try.
  Reset();
}

void ScriptCpuProfiler::RecordSample(lua_State* thread, lua_Debug* ar, int64_t weight) {
  SampledFrame frames[kMaxSampledLevels];
  int count = 0;
  lua_Debug level;
  // Depth 0 is the innermost call. On a stack deeper than the limit the outermost calls are the
  // ones left out, and the path then hangs from the root at the first call that was kept.
  for (int depth = 0; depth < kMaxSampledLevels && lua_getstack(thread, depth, &level); ++depth) {
    lua_getinfo(thread, "Sl", &level);
    if (std::strcmp(level.source, "=[C]") == 0) continue;
    // Only the running function gets the weight; its callers get 0, so a sample is not counted
    // again at every level. If depth 0 is a C function, it is skipped above and the whole path is
    // recorded with weight 0.
    frames[count++] = {level.source, level.linedefined, level.currentline, depth == 0 ? weight : 0};
  }
  (void)ar;
  CpuProfileNode* node = &profile_.try_emplace(thread, CpuProfileNode::MakeRoot()).first->second;
  // Frames were gathered from the inside out and the tree grows from the outside in. If main calls
  // f, frames holds f then main, and this walk goes from the root to main and on to f.
  for (int i = count - 1; i >= 0; --i) {
    node = &node->FindOrAddChild(frames[i].source, frames[i].definedLine);
    node->AddLine(frames[i].weight, frames[i].currentLine);
  }
}

void ScriptCpuProfiler::StopWhenWindowIsFull() {
  // Unsigned 32-bit subtraction stays right when the clock wraps: a start of 4294967290 and a
  // current time of 10 give 16.
  const uint32_t elapsed = perfmon::GetCurrentTime() - static_cast<uint32_t>(start_);
  if (elapsed >= static_cast<uint32_t>(max_profile_length_)) Stop(true);
}

void ScriptCpuProfiler::OnCountHook(lua_State* L, lua_Debug* ar) {
  sample_count_ += 1;
  RecordSample(L, ar, 1);
  // Last on purpose: stopping clears the trees that RecordSample has just been walking.
  StopWhenWindowIsFull();
}

void ScriptCpuProfiler::OnSampleHook(lua_State* L, lua_Debug* ar) {
  // In a sample hook currentline carries the number of samples, not a line; RecordSample reads the
  // real lines from the stack itself.
  const int32_t samples = ar->currentline;
  sample_count_ += samples;
  // Three samples at a sampling time of 2 weigh 6. The product is formed unsigned because signed
  // overflow would be undefined.
  const int32_t weight = static_cast<int32_t>(static_cast<uint32_t>(samples) *
                                              static_cast<uint32_t>(instruction_sampling_time_));
  RecordSample(L, ar, weight);
  StopWhenWindowIsFull();
}

void ScriptCpuProfiler::RunCountHook(lua_State* L, lua_Debug* ar, Finder find) {
  try {
    find(L).OnCountHook(L, ar);
  } catch (const std::exception& e) {
    LOG(lua.code, 0) << "cpu profiler hook failed: " << e.what();
  }
}

void ScriptCpuProfiler::RunSampleHook(lua_State* L, lua_Debug* ar, Finder find) {
  try {
    find(L).OnSampleHook(L, ar);
  } catch (const std::exception& e) {
    LOG(lua.code, 0) << "cpu profiler hook failed: " << e.what();
  }
}

void ScriptCpuProfiler::ReportCpuDump(const luabind::object& value, const std::string& name) {
  // The name comes from a script: it may only name a file here.
  if (!core::IsPlainFileName(name)) {
    LOG(lua.code, 0) << "report_cpu_dump refuses the name \"" << name
                     << "\": only a plain file name is written";
    return;
  }
  const std::string time = LocalTimeText();
  // Converted once, so both files hold the same text. This stands outside the try below: an
  // exception from the conversion reaches the caller.
  const std::string text = json_.LuaToJson(value).WriteFormatted();
  for (const std::string& file : {name + "_" + time + ".json", name + "_latest.json"}) {
    // Each file has its own try, so failing to write the first does not keep the second from being
    // written.
    try {
      core::ReplaceFileContents(file, text);
    } catch (const std::exception&) {
      // A report that cannot be written is dropped.
    }
  }
}

size_t ScriptCpuProfiler::GetMemorySize() const {
  return sizeof(*this) + detail::HashTableBytes(profile_) +
         detail::HashTableBytes(profile_totals_) + detail::HashTableBytes(thread_names_);
}

}  // namespace veldrin::lua
