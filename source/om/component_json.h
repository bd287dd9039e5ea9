#pragma once

#include <stdexcept>

#include "lib/json/node.h"

namespace veldrin::om {

// A member of a component's definition; a definition that is no JSON
// object has none.
const json::Node* FindJsonMember(const json::Node& node, const char* name);

// The member as a T, or the fallback when it is missing or of another kind.
template <typename T>
T GetJsonMember(const json::Node& node, const char* name, const T& fallback) {
  const json::Node* member = FindJsonMember(node, name);
  if (!member) return fallback;
  try {
    return member->As<T>();
  } catch (const std::invalid_argument&) {
    return fallback;
  }
}

}  // namespace veldrin::om
