#include <cstdint>
#include <string>
#include <vector>

#include "lib/json/detail/rep.h"
#include "lib/json/node.h"

namespace veldrin::json {

namespace {

// Short texts live inside the string object, which the representation's
// size already counts.
uint64_t HeapBytes(const std::string& text) {
  const auto inside = reinterpret_cast<std::uintptr_t>(&text);
  const auto data = reinterpret_cast<std::uintptr_t>(text.data());
  const bool local = data >= inside && data < inside + sizeof(text);
  return local ? 0 : text.capacity() + 1;
}

}  // namespace

// A walk with its own stack: documents built by hand have no depth limit.
uint64_t Node::GetMemoryUsage() const {
  uint64_t bytes = 0;
  std::vector<const Node*> pending{this};
  while (!pending.empty()) {
    const detail::Rep& rep = detail::Access::Read(*pending.back());
    pending.pop_back();
    if (rep.arena) {
      // Texts and child arrays sit in the parse's blocks, sized exactly.
      bytes += sizeof(detail::ParsedRep) + HeapBytes(rep.Name()) + rep.Text().size() +
               rep.ChildCount() * sizeof(Node);
    } else {
      const auto& own = static_cast<const detail::OwnedRep&>(rep);
      bytes += sizeof(own) + HeapBytes(own.name) + HeapBytes(own.text) +
               own.children.capacity() * sizeof(Node);
    }
    const Node* const children = rep.Children();
    for (size_t i = 0; i < rep.ChildCount(); ++i) pending.push_back(children + i);
  }
  return bytes;
}

}  // namespace veldrin::json
