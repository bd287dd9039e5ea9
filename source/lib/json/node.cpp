/*
 * Implements the copy-on-write handles behind nodes, and the node operations that work on them
 * directly. Reads use the shared representation as it is; changes go through Handle::Write, which
 * first makes the representation this handle's alone. Retain and Release count on the arena for
 * parsed nodes and on the representation itself for built ones, and tell them apart by the arena
 * pointer.
 */
#include "lib/json/node.h"

#include <algorithm>
#include <new>

#include "core/log.h"
#include "lib/json/detail/rep.h"

namespace veldrin::json {
namespace detail {
namespace {

std::atomic<void (*)(const std::string&)> errorCallback{nullptr};

}  // namespace

void Complain(const std::string& message) {
  // A callback that returns does not end the failure: the throw below still follows, as
  // [[noreturn]] demands.
  if (auto callback = errorCallback.load()) callback(message);
  throw InvalidJson(message);
}

const std::string& NoName() {
  static const std::string empty;
  return empty;
}

OwnedRep::OwnedRep(const Rep& parsed) : Rep(parsed.Type(), nullptr), name(parsed.Name()) {
  boolean = parsed.boolean;
  number = parsed.Number();
  text = parsed.Text();
  // Copies the child handles, not the subtrees. Each copy takes a reference on the arena, so three
  // parsed children add three, and the parse's blocks stay alive while the new node holds them.
  children.assign(parsed.Children(), parsed.Children() + parsed.ChildCount());
}

Handle::Handle(NodeType type) : rep_(new OwnedRep(type)) {}

Handle::Handle(const Handle& other) : rep_(other.rep_) { Retain(); }

Handle& Handle::operator=(const Handle& other) {
  if (rep_ == other.rep_) return *this;
  other.Retain();
  Release();
  rep_ = other.rep_;
  return *this;
}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this == &other) return *this;
  Release();
  rep_ = other.rep_;
  other.rep_ = nullptr;
  return *this;
}

Handle::~Handle() { Release(); }

void Handle::Retain() const {
  if (Arena* arena = rep_->arena) {
    arena->Retain();
  } else {
    // Relaxed is enough, because the caller already holds a reference and the count cannot reach
    // zero meanwhile.
    static_cast<OwnedRep*>(rep_)->refs.fetch_add(1, std::memory_order_relaxed);
  }
}

void Handle::Release() {
  // A moved-from handle is null. It may be destroyed or assigned to, but not read or copied, since
  // those follow rep_.
  if (!rep_) return;
  if (Arena* arena = rep_->arena) {
    arena->Release();
  } else if (static_cast<OwnedRep*>(rep_)->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete static_cast<OwnedRep*>(rep_);
  }
  rep_ = nullptr;
}

NodeType Handle::type() const { return rep_->Type(); }

OwnedRep& Handle::Write() {
  // The copy is the writer's own, outside any parse's storage.
  if (rep_->arena) {
    // The copy comes before Release, which may free the arena and with it the representation being
    // copied.
    OwnedRep* own = new OwnedRep(*rep_);
    Release();
    rep_ = own;
  } else if (static_cast<OwnedRep*>(rep_)->refs.load(std::memory_order_acquire) != 1) {
    // The cast selects the copy constructor; without it the constructor for parsed representations
    // would be chosen.
    OwnedRep* own = new OwnedRep(static_cast<const OwnedRep&>(*rep_));
    Release();
    rep_ = own;
  }
  return static_cast<OwnedRep&>(*rep_);
}

void InstallErrorCallback(void (*callback)(const std::string&)) { errorCallback.store(callback); }

}  // namespace detail

void InstallParseErrorHandler() { detail::InstallErrorCallback(&Node::ParseFailed); }

void Node::ParseFailed(const std::string& message) {
  // A line of its own, with the columns every other line has.
  LOG(convert, 0) << "error parsing json: " << message;
  throw InvalidJson(message);
}

Node::Node() : node_(JSON_NODE) {}
Node::Node(NodeType type) : node_(type) {}

const std::string& Node::GetName() const { return node_.Read().Name(); }
void Node::SetName(const std::string& name) { node_.Write().name = name; }

unsigned int Node::GetSize() const {
  const NodeType type = node_.type();
  if (type != JSON_ARRAY && type != JSON_NODE) return 0;
  return static_cast<unsigned int>(node_.Read().ChildCount());
}

Node::const_iterator Node::begin() const {
  const NodeType type = node_.type();
  if (type != JSON_ARRAY && type != JSON_NODE)
    detail::Complain("iterating a node that is neither an object nor an array");
  // The pointer leads into the child array itself, so a change to this node may leave it dangling.
  return node_.Read().Children();
}

Node::const_iterator Node::end() const {
  const NodeType type = node_.type();
  if (type != JSON_ARRAY && type != JSON_NODE)
    detail::Complain("iterating a node that is neither an object nor an array");
  const detail::Rep& rep = node_.Read();
  return rep.Children() + rep.ChildCount();
}

void Node::SetValue(double value) {
  ASSERT_AT(node_.type() == JSON_NUMBER, "source/lib/json/node", __LINE__);
  node_.Write().number = value;
}

void Node::SetValue(const std::string& value) {
  ASSERT_AT(node_.type() == JSON_STRING, "source/lib/json/node", __LINE__);
  node_.Write().text = value;
}

void Node::AppendChild(Node child) {
  const NodeType type = node_.type();
  if (type != JSON_ARRAY && type != JSON_NODE)
    detail::Complain("adding a child to a node that is neither an object nor an array");
  // The child arrives by value, so appending a copy of a node to itself makes no cycle: the copy
  // shares the representation, and Write therefore detaches this node before the push.
  node_.Write().children.push_back(std::move(child));
}

const Node& Node::ArrayElementAt(unsigned int index) const {
  // Outside data may hold anything where an array is expected: a complaint,
  // never an assertion.
  if (node_.type() != JSON_ARRAY)
    detail::Complain("reading an element of a node that is not an array");
  // Thrown directly, so unlike the complaint above it does not pass through the error callback.
  if (index >= GetSize()) throw InvalidJson("index " + std::to_string(index) + " out-of-bounds.");
  return node_.Read().Children()[index];
}

// Checks neither kind nor range. Get with a fallback compares the index with GetSize first, which
// is 0 for anything but arrays and objects.
const Node& Node::ChildAt(unsigned int index) const { return node_.Read().Children()[index]; }

}  // namespace veldrin::json
