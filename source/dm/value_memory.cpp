/*
 * Enters a JSON node's own reported memory usage; the header only forward-declares the node type.
 */
#include "dm/value_memory.h"

#include "lib/json/node.h"

namespace veldrin::dm {

void ValueMemory<json::Node>::Add(const json::Node& value, MemoryProfile& profile) {
  detail::SetValueEntry("json", value, value.GetMemoryUsage(), profile);
}

}  // namespace veldrin::dm
