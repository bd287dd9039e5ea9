#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "core/assert.h"
#include "core/static_string.h"
#include "lib/json/invalid_json.h"

namespace veldrin::json {

// Compared by these numbers across the engine.
enum NodeType : int {
  JSON_NULL = 0,
  JSON_STRING = 1,
  JSON_NUMBER = 2,
  JSON_BOOL = 3,
  JSON_ARRAY = 4,
  JSON_NODE = 5,
};

class Node;

// Replaces string values while a parse reads them, so that a document whose
// strings are rewritten anyway (resource paths) is built once.
class StringRewrite {
 public:
  // True with `replacement` filled when `value` is to be stored as that.
  // Member names are never passed.
  virtual bool Rewrite(std::string_view value, std::string& replacement) = 0;

 protected:
  ~StringRewrite() = default;
};

// The conversions of one value type to and from a node. Specialise it for
// a type of your own (both members static):
//   static T As(const Node& node);         throws InvalidJson when it cannot
//   static Node Encode(const T& value);
template <typename T, typename Enable = void>
struct Convert;

template <typename T>
Node Encode(const T& value);

namespace detail {

struct Rep;
struct OwnedRep;
struct Access;

// Shared, copy-on-write handle of one node's representation.
class Handle {
 public:
  explicit Handle(NodeType type);
  explicit Handle(Rep* rep) : rep_(rep) {}  // takes over the one reference
  Handle(const Handle& other);
  Handle(Handle&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  Handle& operator=(const Handle& other);
  Handle& operator=(Handle&& other) noexcept;
  ~Handle();

  NodeType type() const;
  const Rep& Read() const { return *rep_; }
  OwnedRep& Write();  // detaches a shared or parsed representation first

 private:
  void Retain() const;
  void Release();
  Rep* rep_;
};

}  // namespace detail

// A JSON value: a document or any part of one. Objects keep their members
// in the order added (names need not be unique; look-ups find the first).
// Copies are cheap and share the representation until one is changed.
// One thread at a time uses a node and its copies.
class Node {
 public:
  using const_iterator = const Node*;

  Node();  // an empty object
  explicit Node(NodeType type);

  // Parsing. On failure `out` is unchanged and `error` holds the reason
  // followed by "\n\n", "Source:\n" and the text.
  static bool Parse(const std::string& text, Node& out, std::string& error);
  // The same, each string value passed through `rewrite` as it is read.
  static bool Parse(const std::string& text, Node& out, std::string& error, StringRewrite& rewrite);
  static bool Parse(std::istream& in, Node& out, std::string& error);
  static bool ParseFile(const std::string& path, Node& out, std::string& error);

  // The error path every complaint goes through: logs "error parsing json: "
  // + message as a bare record and throws InvalidJson(message).
  [[noreturn]] static void ParseFailed(const std::string& message);

  NodeType GetType() const { return node_.type(); }
  const std::string& GetName() const;
  void SetName(const std::string& name);
  // Members of an object or elements of an array; 0 for other kinds.
  unsigned int GetSize() const;

  // Objects and arrays only.
  const_iterator begin() const;
  const_iterator end() const;

  template <typename T>
  T As() const {
    return Convert<T>::As(*this);
  }
  template <typename T>
  T As(const T& fallback) const {
    try {
      return As<T>();
    } catch (const InvalidJson&) {
      return fallback;
    }
  }

  // Arrays.
  template <typename T>
  void Add(const T& value) {
    ASSERT_AT(node_.type() == JSON_ARRAY, "source/lib/json/node", __LINE__);
    AppendChild(Encode<T>(value));
  }
  template <typename T>
  T Get(unsigned int index) const {
    return ArrayElementAt(index).As<T>();
  }
  template <typename T>
  T Get(unsigned int index, const T& fallback) const {
    if (index >= GetSize()) return fallback;
    return ChildAt(index).As<T>(fallback);
  }

  // Dotted paths through objects ("renderer.enable_shadows"); missing is
  // FindPath(path) == end().
  const_iterator FindPath(const std::string& path) const;
  template <typename T>
  T Get(const std::string& path) const {
    return MemberAtPath(path).As<T>();
  }
  template <typename T>
  T Get(const std::string& path, const T& fallback) const {
    const const_iterator found = FindPath(path);
    return found == end() ? fallback : found->As<T>(fallback);
  }
  // Stores the value at the path, creating the objects on the way; a
  // failure leaves the node as it was.
  template <typename T>
  void Set(const std::string& path, const T& value) {
    ASSERT_AT(node_.type() == JSON_NODE, "source/lib/json/node", __LINE__);
    SetNodeAtPath(path, [&value] { return Encode<T>(value); });
  }

  static void SplitPathFirst(const std::string& path, std::string& head, std::string& rest);
  static void SplitPathLast(const std::string& path, std::string& leaf, std::string& parent);
  // The node wrapped in one object per name of the parent path.
  static Node FromPath(const std::string& parentPath, const Node& node);
  template <typename T>
  static Node MakePathNode(const std::string& path, const T& value) {
    return MakeNamedPathNode(path, Encode<T>(value));
  }

  // Values in place, keeping name and position.
  void SetValue(double value);
  void SetValue(const std::string& value);

  // The first member with this name, or nullptr; objects only. The second
  // form hands out the member to change in place.
  const Node* FindMember(const std::string& name) const;
  Node* FindMemberToChange(const std::string& name);

  // Appends a child to this object or array, with the child's own name.
  void AppendChild(Node child);

  // Objects and arrays only: compact (no white space outside strings) and
  // formatted (one member per line, tab indentation, " : " after names).
  std::string Write() const;
  std::string WriteFormatted() const;

  // The bytes the document below this node holds: every node's
  // representation, its name and text storage and its child array.
  uint64_t GetMemoryUsage() const;

 private:
  friend struct detail::Access;
  explicit Node(detail::Handle handle) : node_(std::move(handle)) {}
  template <typename F>
  void SetNodeAtPath(const std::string& path, F encode);
  void SetEncodedAtPath(const std::string& path, Node encoded);
  static Node MakeNamedPathNode(const std::string& path, Node encoded);
  [[noreturn]] static void ThrowSetPathError(const std::string& path, const char* cause);
  const Node& ArrayElementAt(unsigned int index) const;
  const Node& ChildAt(unsigned int index) const;
  const Node& MemberAtPath(const std::string& path) const;

  detail::Handle node_;
};

// Makes Node::ParseFailed the process-wide error callback: from then on
// every complaint is logged as well as thrown.
void InstallParseErrorHandler();

template <typename T>
Node Encode(const T& value) {
  return Convert<T>::Encode(value);
}

template <typename F>
void Node::SetNodeAtPath(const std::string& path, F encode) {
  Node encoded;
  try {
    encoded = encode();
  } catch (const std::exception& error) {
    ThrowSetPathError(path, error.what());
  }
  SetEncodedAtPath(path, std::move(encoded));
}

// The scalar conversions; bodies in convert.cpp.
#define VELDRIN_JSON_SCALAR(T)          \
  template <>                           \
  struct Convert<T> {                   \
    static T As(const Node& node);      \
    static Node Encode(const T& value); \
  };
VELDRIN_JSON_SCALAR(int)
VELDRIN_JSON_SCALAR(float)
VELDRIN_JSON_SCALAR(double)
VELDRIN_JSON_SCALAR(bool)
VELDRIN_JSON_SCALAR(std::string)
VELDRIN_JSON_SCALAR(core::StaticString)
#undef VELDRIN_JSON_SCALAR

template <>
struct Convert<Node> {
  static Node As(const Node& node) { return node; }
  static Node Encode(const Node& node) { return node; }
};

// Texts encode as strings.
template <size_t N>
struct Convert<char[N]> {
  static Node Encode(const char (&text)[N]) { return Convert<std::string>::Encode(text); }
};
template <>
struct Convert<const char*> {
  static Node Encode(const char* text) { return Convert<std::string>::Encode(text); }
};

}  // namespace veldrin::json
