#include "resources/manifest.h"

namespace veldrin::res {

Manifest Manifest::GetBlock(const std::string& key) const {
  return Manifest{node.Get<json::Node>(key, json::Node()), name};
}

bool Manifest::HasMembers() const {
  const json::NodeType type = node.GetType();
  return (type == json::JSON_NODE || type == json::JSON_ARRAY) && node.GetSize() > 0;
}

std::string Manifest::GetEndpoint() const { return node.Get<std::string>("endpoint"); }

std::string Manifest::GetController() const { return node.Get<std::string>("controller"); }

}  // namespace veldrin::res
