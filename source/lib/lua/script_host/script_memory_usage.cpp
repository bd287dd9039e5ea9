// The host's contribution to the memory report: an estimate of its own
// containers, not of the Lua heap (that is the allocator's figure).
#include <cstdint>
#include <string>
#include <type_traits>

#include "lib/lua/script_host/script_host.h"

namespace veldrin::lua {

namespace {

const char kScriptHost[] = "ScriptHost";

// A hash node holds the next pointer and the cached hash beside its value.
constexpr size_t kBucketBytes = 16;
constexpr size_t kHashNodeOverhead = sizeof(void*) + sizeof(size_t);

size_t TextBytes(const std::string& text) { return text.capacity(); }
template <typename T>
size_t TextBytes(const T&) {
  return 0;
}

template <typename Table>
size_t HashTableBytes(const Table& table) {
  size_t bytes = table.bucket_count() * kBucketBytes;
  for (const auto& entry : table) {
    bytes += kHashNodeOverhead + sizeof(entry);
    if constexpr (std::is_same_v<typename Table::key_type, typename Table::value_type>) {
      bytes += TextBytes(entry);
    } else {
      bytes += TextBytes(entry.first) + TextBytes(entry.second);
    }
  }
  return bytes;
}

}  // namespace

void ScriptHost::ComputeMemoryUsage(res::MemoryReport& report) const {
  size_t bytes = sizeof(*this) + name_.capacity() + HashTableBytes(reported_errors_) +
                 HashTableBytes(block_sites_) + HashTableBytes(site_blocks_) +
                 HashTableBytes(cpu_profile_) + HashTableBytes(cpu_profile_totals_) +
                 HashTableBytes(performance_counters_) + HashTableBytes(thread_names_) +
                 HashTableBytes(lua_promises_) +
                 json_to_lua_converters_.capacity() * sizeof(JsonToLuaConverter);
  for (const auto& [site, blocks] : site_blocks_) bytes += HashTableBytes(blocks);
  for (const auto& [name, counter] : performance_counters_) bytes += counter.category.capacity();
  report[kScriptHost][reinterpret_cast<uintptr_t>(this)] = bytes;
}

}  // namespace veldrin::lua
