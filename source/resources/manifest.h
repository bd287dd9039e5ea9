#pragma once

#include <string>

#include "lib/json/node.h"

namespace veldrin::res {

// The merged manifest of one mod, with the mod's name.
struct Manifest {
  json::Node node;
  std::string name;

  // The member at the dotted `key`, whatever its kind; an empty object
  // when absent.
  Manifest GetBlock(const std::string& key) const;
  Manifest GetFunctions() const { return GetBlock("functions"); }
  Manifest GetFunction(const std::string& function) const {
    return GetFunctions().GetBlock(function);
  }
  bool HasMembers() const;
  // These throw json::InvalidJson when the member is missing or no string.
  std::string GetEndpoint() const;
  std::string GetController() const;
};

}  // namespace veldrin::res
