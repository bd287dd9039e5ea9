#pragma once

#include <string>

namespace veldrin::core {

// A new time-based (version 1) UUID in its 36-character text form. Its node
// is random, with the multicast bit set as for any node that is not a
// network card's, so no id ever carries the machine's network address.
std::string NewTimeBasedUuid();

}  // namespace veldrin::core
