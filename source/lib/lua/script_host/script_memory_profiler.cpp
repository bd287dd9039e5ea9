/*
 * Records which Lua call site allocated each block of a state, and writes that out as a sorted
 * text profile or a binary heap dump. The allocation hook keeps two maps in step: block address to
 * site key, and site key to its blocks with their sizes. A resized block stays with the site it
 * was first charged to; a freed one leaves both maps. The writers run a full collection and then
 * read the site map. With the setting off the hook is not installed and the maps stay empty.
 */
#include "lib/lua/script_host/script_memory_profiler.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <vector>

#include "core/assert.h"
#include "core/log.h"
#include "core/system.h"
#include "lib/lua/lua_caching_allocator.h"
#include "lib/lua/script_host/detail/hash_table_bytes.h"
#include "lib/lua/script_host/read_setting.h"
#include "lib/lua/script_host/script_collector.h"

namespace veldrin::lua {

namespace {

// A rule of GetCallSiteKey: a top frame that matches is charged to its caller. The source is
// compared in full, with the "@" or "=" that Lua puts before it.
struct SpecialSite {
  const char* source;
  const char* name;   // null: any name
  const char* label;  // null: no label, the caller's name only
};

// Helpers whose allocations belong to their caller.
constexpr SpecialSite kSpecialSites[] = {
    {"@veldrin/modules/events.lua", "listen", "listen"},
    {"=[C]", nullptr, nullptr},
    {"@veldrin/modules/log.lua", "create_logger", "logger"},
    {"@veldrin/modules/log.lua", "set_prefix", "set_prefix"},
    {"@veldrin/lib/unclasslib.lua", "build", "build"},
};

// Least significant byte first on any machine: 258 is written as the bytes 2, 1, 0, 0.
void WriteInt32(std::FILE* file, int32_t value) {
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
  std::fwrite(bytes, 1, 4, file);
}

void WriteUint64(std::FILE* file, uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  std::fwrite(bytes, 1, 8, file);
}

}  // namespace

ScriptMemoryProfiler::ScriptMemoryProfiler(lua_State* L, ScriptCollector& collector)
    : L_(L),
      collector_(collector),
      enable_profile_memory_(ReadSetting<bool>("lua.enable_memory_profiler", false)) {
  // Lua holds `this` from here on, so the profiler must stay at its address while L can allocate.
  // Blocks the state already has are not in the maps; one of them is charged to the current site
  // when it is resized.
  if (enable_profile_memory_) lua_setalloc2f(L_, &ScriptMemoryProfiler::ProfileAllocFn, this);
}

std::string ScriptMemoryProfiler::GetCallSiteKey(lua_State* L) {
  lua_Debug ar;
  if (lua_getstack(L, 0, &ar) == 0) return "unknown";
  lua_getinfo(L, "nSl", &ar);
  std::string source = ar.source ? ar.source : "";
  std::string name = ar.name ? ar.name : "";
  int line = ar.currentline;
  for (const SpecialSite& site : kSpecialSites) {
    if (source != site.source || (site.name != nullptr && name != site.name)) continue;
    lua_Debug caller;
    // Without a caller the helper is charged under its own name. The step up is taken once: a
    // caller that is itself in the table is not followed further.
    if (lua_getstack(L, 1, &caller) == 0) break;
    lua_getinfo(L, "nSl", &caller);
    std::string callerName = caller.name ? caller.name : "";
    // A C function's site is the caller's without a label; the helpers
    // keep their own name when the caller has none.
    if (site.label != nullptr) {
      // `site.name` is not null here, as the one entry without a name has no label either.
      if (callerName.empty() && site.name != std::string("listen")) callerName = name;
      callerName += "[" + std::string(site.label) + " " + std::to_string(line) + "]";
    }
    source = caller.source ? caller.source : "";
    name = callerName;
    line = caller.currentline;
    break;
  }
  return source + ":" + name + ":" + std::to_string(line);
}

void* ScriptMemoryProfiler::ProfileAllocFn(void* ud, void* block, size_t oldSize, size_t newSize,
                                           lua_State* L) {
  auto* profiler = static_cast<ScriptMemoryProfiler*>(ud);
  ASSERT(profiler->enable_profile_memory_);
  // The key is settled before the allocator runs: afterwards the old
  // address may already belong to another block.
  std::string key;
  bool resized = false;
  if (block != nullptr) {
    auto found = profiler->block_sites_.find(block);
    if (found != profiler->block_sites_.end()) {
      // A copy, because erasing the entry below destroys the string it holds.
      key = found->second;
      auto site = profiler->site_blocks_.find(key);
      if (site != profiler->site_blocks_.end()) {
        site->second.erase(block);
        if (site->second.empty()) profiler->site_blocks_.erase(site);
      }
      profiler->block_sites_.erase(found);
      resized = newSize > 0 && !key.empty();
    }
  }
  if (!resized && newSize > 0) {
    // The thread that allocates is asked first, then the profiler's own state; either may have no
    // function running.
    lua_Debug ar;
    if (L != nullptr && lua_getstack(L, 0, &ar) != 0) {
      key = GetCallSiteKey(L);
    } else if (profiler->L_ != nullptr && lua_getstack(profiler->L_, 0, &ar) != 0) {
      key = GetCallSiteKey(profiler->L_);
    } else {
      key = "unknown";
    }
  }
  void* result = LuaCachingAllocator::LuaAllocFn(profiler, block, oldSize, newSize);
  // A free ends here, its entries already taken out above.
  if (result == nullptr) return nullptr;
  profiler->site_blocks_[key][result] = newSize;
  profiler->block_sites_[result] = key;
  return result;
}

void ScriptMemoryProfiler::WriteMemoryProfile(const std::string& path) {
  if (!enable_profile_memory_) return;
  // Garbage would otherwise count as live. The collection frees through the hook and so changes
  // the maps, which is why it comes before the loop over them.
  collector_.FullGC();
  struct Site {
    std::string key;
    int32_t count;
    int32_t bytes;
  };
  std::vector<Site> sites;
  int32_t total = 0;
  size_t width = 0;
  for (const auto& [key, blocks] : site_blocks_) {
    int32_t bytes = 0;
    for (const auto& entry : blocks) bytes += static_cast<int32_t>(entry.second);
    sites.push_back({key, static_cast<int32_t>(blocks.size()), bytes});
    total += bytes;
    width = std::max(width, key.size() + 2);
  }
  std::ofstream out(path, std::ios::trunc);
  std::stable_sort(sites.begin(), sites.end(),
                   [](const Site& a, const Site& b) { return a.bytes > b.bytes; });
  auto writeLine = [&](const std::string& name, int32_t bytes, int32_t count) {
    out << std::left << std::setw(static_cast<int>(width)) << name << " : "
        << LuaCachingAllocator::FormatBytes(static_cast<uint64_t>(static_cast<int64_t>(bytes)));
    // A count of 0 marks the two total lines, which have no average, and keeps the division from a
    // zero divisor. 1000 bytes in 3 blocks give 333 each.
    if (count != 0) {
      out << " (" << count << ", "
          << LuaCachingAllocator::FormatBytes(static_cast<uint64_t>(bytes / count)) << " ea)";
    }
    out << "\n" << std::flush;
  };
  writeLine("Total Memory Tracked", total, 0);
  // The tracked total sums this profiler's blocks; this figure comes from the allocator singleton,
  // so the two can differ.
  writeLine("Total Memory Allocated", LuaCachingAllocator::GetInstance().GetAllocatedBytes(), 0);
  for (const Site& site : sites) writeLine(site.key, site.bytes, site.count);
  LOG(lua.code, 0) << " wrote lua memory profile data to " << path;
}

// The layout is the 64-bit flag, the number of sites, each key with its closing NUL, the number of
// blocks, and then for each block its site's index, address, size and raw bytes.
void ScriptMemoryProfiler::DumpHeap(const std::string& prefix) {
  collector_.FullGC();
  char stamp[256];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // strftime leaves the buffer undefined when it returns 0, hence the empty text.
  if (std::strftime(stamp, sizeof(stamp), "%Y_%m_%d__%H_%M_%S", &local) == 0) stamp[0] = '\0';
  const std::string path = prefix + "_" + stamp + ".heap";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    LOG(lua.code, 0) << "could not write the heap dump " << path;
    return;
  }
  WriteInt32(file, core::System::IsProcess64Bit() ? 1 : 0);
  WriteInt32(file, static_cast<int32_t>(site_blocks_.size()));
  int32_t blocks = 0;
  for (const auto& [key, sites] : site_blocks_) {
    std::fwrite(key.c_str(), 1, key.size() + 1, file);
    blocks += static_cast<int32_t>(sites.size());
  }
  WriteInt32(file, blocks);
  // Counts the sites in the order their keys were written. Both loops walk the same map, which
  // must not change between them, or the indices would point at the wrong keys.
  int32_t index = 0;
  for (const auto& [key, sites] : site_blocks_) {
    for (const auto& [block, size] : sites) {
      WriteInt32(file, index);
      WriteUint64(file, reinterpret_cast<uint64_t>(block));
      WriteUint64(file, size);
      std::fwrite(block, 1, size, file);
    }
    ++index;
  }
  std::fclose(file);
}

size_t ScriptMemoryProfiler::GetMemorySize() const {
  size_t bytes =
      sizeof(*this) + detail::HashTableBytes(block_sites_) + detail::HashTableBytes(site_blocks_);
  // The blocks of each site lie in a table of their own, counted here one by one.
  for (const auto& [site, blocks] : site_blocks_) bytes += detail::HashTableBytes(blocks);
  return bytes;
}

}  // namespace veldrin::lua
