#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

namespace veldrin::lua::detail {

// Estimates of the host's own containers for its memory report: a bucket
// per slot, and a hash node holds the next pointer and the cached hash
// beside its value.
constexpr size_t kBucketBytes = 16;
constexpr size_t kHashNodeOverhead = sizeof(void*) + sizeof(size_t);

inline size_t TextBytes(const std::string& text) { return text.capacity(); }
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

}  // namespace veldrin::lua::detail
