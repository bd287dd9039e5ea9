#pragma once

#include <cstdint>
#include <string>

namespace veldrin::core {

// A new time-based (version 1) UUID in its 36-character text form. The node
// is a random number drawn once per process with the multicast bit set, so
// the machine's network address never leaves it; a clock that does not move
// forward between calls still gives a new value.
std::string NewTimeUuid();

namespace detail {

// The text of a version 1 UUID: the 60-bit count of 100 ns since
// 1582-10-15, the 14-bit clock sequence and the 48-bit node.
std::string FormatTimeUuid(uint64_t timestamp, uint16_t clockSequence, uint64_t node);

}  // namespace detail
}  // namespace veldrin::core
