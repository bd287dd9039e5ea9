#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "lib/json/node.h"

namespace veldrin::json::detail {

// One node's representation, shared by copies until one of them writes.
// The count is atomic: a copy handed out under its owner's lock may die on
// another thread.
struct Rep {
  explicit Rep(NodeType kind) : type(kind) {}
  Rep(const Rep& other)
      : type(other.type),
        boolean(other.boolean),
        number(other.number),
        name(other.name),
        text(other.text),
        children(other.children) {}

  std::atomic<int> refs{1};
  NodeType type;
  bool boolean = false;
  double number = 0;
  std::string name;
  std::string text;
  std::vector<Node> children;
};

// The representation behind a node, for the tree's own units.
struct Access {
  static const Rep& Read(const Node& node) { return node.node_.Read(); }
  static Rep& Write(Node& node) { return node.node_.Write(); }
};

// A complaint of the JSON tree: goes through the installed error callback
// (which logs and throws), else throws InvalidJson at once.
[[noreturn]] void Complain(const std::string& message);

// Deeper documents are refused, so that no recursive walk can exhaust the
// stack.
constexpr int kMaxDepth = 512;

}  // namespace veldrin::json::detail
