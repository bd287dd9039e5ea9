#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lib/json/node.h"

namespace veldrin::json::detail {

// One node's representation, shared by copies until one of them writes.
// The count is atomic: a copy handed out under its owner's lock may die on
// another thread.
struct Arena;

struct Rep {
  explicit Rep(NodeType kind, Arena* home = nullptr) : type(kind), arena(home) {}
  Rep(const Rep& other)
      : type(other.type),
        arena(nullptr),
        boolean(other.boolean),
        number(other.number),
        name(other.name),
        text(other.text),
        children(other.children) {}

  std::atomic<int> refs{1};
  NodeType type;
  Arena* arena;  // where the storage came from; null: from new
  bool boolean = false;
  double number = 0;
  std::string name;
  std::string text;
  std::vector<Node> children;
};

// Storage for the nodes of one parse, taken in growing blocks and freed
// at once when the last of them is released: a parsed document costs a few
// allocations instead of one per node.
struct Arena {
  Rep* New(NodeType type);
  void Retain() { live.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (live.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  std::atomic<int> live{1};  // the parse's own reference, then one per node
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  size_t capacity = 0;  // nodes in the last block
  size_t used = 0;      // of them
};

// The representation behind a node, for the tree's own units.
struct Access {
  static const Rep& Read(const Node& node) { return node.node_.Read(); }
  static Rep& Write(Node& node) { return node.node_.Write(); }
  static Node Adopt(Rep* rep) { return Node(Handle(rep)); }
};

// A complaint of the JSON tree: goes through the installed error callback
// (which logs and throws), else throws InvalidJson at once.
[[noreturn]] void Complain(const std::string& message);

// Deeper documents are refused, so that no recursive walk can exhaust the
// stack.
constexpr int kMaxDepth = 512;

}  // namespace veldrin::json::detail
