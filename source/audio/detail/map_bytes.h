#pragma once

#include <cstdint>
#include <string>

namespace veldrin::audio::detail {

// The estimate of a hash map keyed by strings: per entry the key and value
// objects and two pointers of node, per bucket two pointers, and the keys'
// characters.
template <typename M>
uint64_t MapBytes(const M& map) {
  using Value = typename M::mapped_type;
  uint64_t bytes = map.size() * (sizeof(std::string) + sizeof(Value) + 2 * sizeof(void*)) +
                   map.bucket_count() * 2 * sizeof(void*);
  for (const auto& entry : map) bytes += entry.first.capacity();
  return bytes;
}

}  // namespace veldrin::audio::detail
