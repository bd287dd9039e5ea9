/*
 * Looks members up in JSON objects; any other node yields null.
 */
#include "om/component_json.h"

namespace veldrin::om {

const json::Node* FindJsonMember(const json::Node& node, const char* name) {
  return node.GetType() == json::JSON_NODE ? node.FindMember(name) : nullptr;
}

}  // namespace veldrin::om
