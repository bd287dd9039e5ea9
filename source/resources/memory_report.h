#pragma once

#include <cstddef>
#include <cstdint>

#include <absl/container/flat_hash_map.h>

namespace veldrin::res {

// The memory report the simulation server gathers: a category name (a
// string literal, keyed by its address, so each contributor uses one
// literal per name) to the reporting object's id to a byte count.
using MemoryReport = absl::flat_hash_map<const char*, absl::flat_hash_map<uint64_t, size_t>>;

}  // namespace veldrin::res
