#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace veldrin::res::detail {

// Estimates for the memory report: a hash table costs its slots (a value
// and a control byte each) and the heap text of its keys.
template <typename Map>
size_t KeyBytes(const Map& map) {
  size_t bytes = map.capacity() * (sizeof(typename Map::value_type) + 1);
  for (const auto& entry : map) bytes += entry.first.capacity();
  return bytes;
}

// An ordered map costs one tree node per entry.
template <typename Map>
size_t OrderedKeyBytes(const Map& map) {
  constexpr size_t kNodeOverhead = 4 * sizeof(void*);
  size_t bytes = 0;
  for (const auto& entry : map) {
    bytes += kNodeOverhead + sizeof(typename Map::value_type) + entry.first.capacity();
  }
  return bytes;
}

inline size_t ListBytes(const std::vector<std::string>& list) {
  size_t bytes = list.capacity() * sizeof(std::string);
  for (const std::string& text : list) bytes += text.capacity();
  return bytes;
}

}  // namespace veldrin::res::detail
