#pragma once

#include "lib/json/node.h"

namespace veldrin::json {

// The kind as a message names it: "null", "a text", "a number", "a
// boolean", "an array", "an object".
const char* KindName(NodeType type);

}  // namespace veldrin::json
