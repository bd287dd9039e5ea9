#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "lib/lua/lua_headers.h"

namespace veldrin::lua {

class ScriptCollector;

// With "lua.enable_memory_profiler", ties every live block of a host's
// state to the Lua call site that allocated it, for a text profile and a
// binary heap dump.
class ScriptMemoryProfiler {
 public:
  // Reads the setting; when it is on, becomes L's allocation hook. Both
  // writers collect garbage through `collector` first.
  ScriptMemoryProfiler(lua_State* L, ScriptCollector& collector);

  // The allocation hook; `ud` is the profiler.
  static void* ProfileAllocFn(void* ud, void* block, size_t oldSize, size_t newSize, lua_State* L);
  static std::string GetCallSiteKey(lua_State* L);
  void WriteMemoryProfile(const std::string& path);
  void DumpHeap(const std::string& prefix);

  size_t GetMemorySize() const;

 private:
  lua_State* L_;
  ScriptCollector& collector_;
  bool enable_profile_memory_ = false;
  std::unordered_map<void*, std::string> block_sites_;
  std::unordered_map<std::string, std::unordered_map<void*, uint64_t>> site_blocks_;
};

}  // namespace veldrin::lua
