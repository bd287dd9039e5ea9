#include "resources/json_tree.h"

namespace veldrin::res {
namespace {

// The shared representation of a node: kind, values, name, text, children
// and the sharing count.
constexpr size_t kNodeBytes = 128;

}  // namespace

bool HasPath(const json::Node& node, const std::string& path) {
  return node.FindPath(path) != node.end();
}

void AppendMember(json::Node& parent, const std::string& name, json::Node child) {
  child.SetName(name);
  parent.AppendChild(std::move(child));
}

size_t JsonMemorySize(const json::Node& node) {
  size_t bytes = kNodeBytes + node.GetName().size();
  switch (node.GetType()) {
    case json::JSON_STRING:
      bytes += node.As<std::string>().size();
      break;
    case json::JSON_ARRAY:
    case json::JSON_NODE:
      bytes += node.GetSize() * sizeof(json::Node);
      for (const json::Node& child : node) bytes += JsonMemorySize(child);
      break;
    default:
      break;
  }
  return bytes;
}

}  // namespace veldrin::res
