#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/detail/arena.h"
#include "lib/json/node.h"

namespace veldrin::json::detail {

// One node's representation, shared by copies until one of them writes.
// Nodes the program builds or changes are OwnedRep, each with its own
// count. The nodes of a parse are ParsedRep, packed into the parse's arena
// and never changed: writing one first copies it to an OwnedRep, and every
// handle to one holds a reference on the arena instead of on the node.
// Counts are atomic: a copy handed out under its owner's lock may die on
// another thread.
struct Rep {
  Rep(NodeType type, Arena* home) : kind(static_cast<uint8_t>(type)), arena(home) {}

  NodeType Type() const { return static_cast<NodeType>(kind); }
  const std::string& Name() const;
  double Number() const;
  std::string_view Text() const;  // empty for other kinds
  const Node* Children() const;   // objects and arrays, else empty
  size_t ChildCount() const;

  uint8_t kind;
  bool boolean = false;
  uint32_t parsedSize = 0;  // a ParsedRep's text length or child count
  Arena* arena;             // null: an OwnedRep
};

struct OwnedRep : Rep {
  explicit OwnedRep(NodeType type) : Rep(type, nullptr) {}
  OwnedRep(const OwnedRep& other)
      : Rep(other.Type(), nullptr),
        number(other.number),
        name(other.name),
        text(other.text),
        children(other.children) {
    boolean = other.boolean;
  }
  explicit OwnedRep(const Rep& parsed);

  std::atomic<int> refs{1};
  double number = 0;
  std::string name;
  std::string text;
  std::vector<Node> children;
};

// Trivially destructible: the arena frees it with its block. Its child
// handles hold no references and are never destroyed.
struct ParsedRep : Rep {
  ParsedRep(NodeType type, Arena* home, const std::string* memberName)
      : Rep(type, home), name(memberName), children(nullptr) {}

  const std::string* name;
  union {
    double number;
    const char* text;
    const Node* children;
  };
};

// The name of every node that has none.
const std::string& NoName();

inline const std::string& Rep::Name() const {
  if (arena) return *static_cast<const ParsedRep*>(this)->name;
  return static_cast<const OwnedRep*>(this)->name;
}

inline double Rep::Number() const {
  if (!arena) return static_cast<const OwnedRep*>(this)->number;
  return kind == JSON_NUMBER ? static_cast<const ParsedRep*>(this)->number : 0;
}

inline std::string_view Rep::Text() const {
  if (!arena) return static_cast<const OwnedRep*>(this)->text;
  if (kind != JSON_STRING) return {};
  return {static_cast<const ParsedRep*>(this)->text, parsedSize};
}

inline const Node* Rep::Children() const {
  if (!arena) return static_cast<const OwnedRep*>(this)->children.data();
  if (kind != JSON_ARRAY && kind != JSON_NODE) return nullptr;
  return static_cast<const ParsedRep*>(this)->children;
}

inline size_t Rep::ChildCount() const {
  if (!arena) return static_cast<const OwnedRep*>(this)->children.size();
  if (kind != JSON_ARRAY && kind != JSON_NODE) return 0;
  return parsedSize;
}

// The representation behind a node, for the tree's own units.
struct Access {
  static const Rep& Read(const Node& node) { return node.node_.Read(); }
  static OwnedRep& Write(Node& node) { return node.node_.Write(); }
  // The node takes over one reference: the node's own, or one on its arena.
  static Node Adopt(Rep* rep) { return Node(Handle(rep)); }
  // A parsed child inside its parent's array: holds no reference.
  static void PlaceChild(Node* slot, ParsedRep* rep) { new (slot) Node(Handle(rep)); }
};

// A complaint of the JSON tree: goes through the installed error callback
// (which logs and throws), else throws InvalidJson at once.
[[noreturn]] void Complain(const std::string& message);

// Deeper documents are refused, so that no recursive walk can exhaust the
// stack.
constexpr int kMaxDepth = 512;

}  // namespace veldrin::json::detail
