// Dotted paths through objects.
#include "lib/json/detail/rep.h"
#include "lib/json/node.h"

namespace veldrin::json {
namespace {

using detail::Access;

const Node* LookUpMember(const Node& object, const std::string& name) {
  if (object.GetType() != JSON_NODE)
    detail::Complain("looking up '" + name + "' in a node that is not an object");
  // Read does not detach, so a look-up leaves shared and parsed representations as they are.
  const detail::Rep& rep = Access::Read(object);
  const Node* const children = rep.Children();
  for (const Node* child = children; child != children + rep.ChildCount(); ++child) {
    if (child->GetName() == name) return child;
  }
  return nullptr;
}

Node* LookUpMemberToWrite(Node& object, const std::string& name) {
  if (object.GetType() != JSON_NODE)
    detail::Complain("looking up '" + name + "' in a node that is not an object");
  // Write detaches the object even when the name turns out to be missing. The pointer handed out
  // leads into the object's own child array and holds only until that array grows or is replaced.
  for (Node& child : Access::Write(object).children) {
    if (child.GetName() == name) return &child;
  }
  return nullptr;
}

}  // namespace

const Node* Node::FindMember(const std::string& name) const { return LookUpMember(*this, name); }

Node* Node::FindMemberToChange(const std::string& name) { return LookUpMemberToWrite(*this, name); }

// Each separator is searched for from one character past the start of a
// name, so no name is empty: a leading '.' belongs to its name.
Node::const_iterator Node::FindPath(const std::string& path) const {
  // ".a.b" is thus read as ".a" then "b", and "a..b" as "a" then ".b".
  size_t dot = path.find('.', 1);
  if (dot == std::string::npos) {
    const Node* found = LookUpMember(*this, path);
    // Missing is reported as the end() of the node the search began at, even when a deeper name
    // failed, so callers compare with that node's end().
    return found ? found : end();
  }
  const Node* found = LookUpMember(*this, path.substr(0, dot));
  for (;;) {
    if (!found) return end();
    if (dot == std::string::npos) return found;
    // A value that is not an object counts as missing here, whereas LookUpMember would complain
    // about it. Only the starting node gets that complaint.
    if (found->GetType() != JSON_NODE) return end();
    const size_t start = dot + 1;
    dot = path.find('.', start + 1);
    const size_t length = dot == std::string::npos ? std::string::npos : dot - start;
    found = LookUpMember(*found, path.substr(start, length));
  }
}

const Node& Node::MemberAtPath(const std::string& path) const {
  const const_iterator found = FindPath(path);
  if (found == end()) throw InvalidJson("Error getting path '" + path + "'.");
  return *found;
}

void Node::SplitPathFirst(const std::string& path, std::string& head, std::string& rest) {
  const size_t dot = path.find('.');
  if (dot == std::string::npos) {
    head = path;
    rest.clear();
    return;
  }
  // "a.b.c" gives head "a" and rest "b.c". The path must not be the same string as head, which is
  // overwritten before rest is cut from it.
  head = path.substr(0, dot);
  rest = path.substr(dot + 1);
}

void Node::SplitPathLast(const std::string& path, std::string& leaf, std::string& parent) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    leaf = path;
    parent.clear();
    return;
  }
  // "a.b.c" gives leaf "c" and parent "a.b". Here leaf is written first, so it must not be the
  // path's own string.
  leaf = path.substr(dot + 1);
  parent = path.substr(0, dot);
}

Node Node::FromPath(const std::string& parentPath, const Node& node) {
  Node result = node;
  std::string leaf, parent;
  SplitPathLast(parentPath, leaf, parent);
  // Wraps from the inside out: for "a.b" the node goes into "b", then that into "a". Splitting the
  // used-up path yields an empty leaf, which ends the loop; an empty parent path returns the node
  // unwrapped.
  while (!leaf.empty()) {
    Node wrapper(JSON_NODE);
    wrapper.SetName(leaf);
    wrapper.AppendChild(std::move(result));
    result = std::move(wrapper);
    const std::string remaining = parent;
    SplitPathLast(remaining, leaf, parent);
  }
  return result;
}

Node Node::MakeNamedPathNode(const std::string& path, Node encoded) {
  std::string leaf, parent;
  SplitPathLast(path, leaf, parent);
  // The encoded node may share its representation with the caller's value; SetName detaches it
  // first, so the caller's node keeps its name.
  encoded.SetName(leaf);
  return FromPath(parent, encoded);
}

void Node::ThrowSetPathError(const std::string& path, const char* cause) {
  throw InvalidJson("Error setting path '" + path + "':\n\n" + cause);
}

// Every name on the way is checked before anything changes, and the new
// node is complete before it is stored, so a failure changes nothing.
void Node::SetEncodedAtPath(const std::string& path, Node encoded) {
  try {
    Node* current = this;
    std::string remaining = path, head, rest;
    for (;;) {
      SplitPathFirst(remaining, head, rest);
      // Detaches each object on the way down, so the pointers followed lead into this node's own
      // tree and copies sharing it stay unchanged.
      Node* member = LookUpMemberToWrite(*current, head);
      if (!member) {
        // Builds all that is left of the path at once. Setting "a.b.c" where only "a" exists gets
        // here with "b.c" and appends to "a" an object "b" holding "c".
        current->AppendChild(MakeNamedPathNode(remaining, std::move(encoded)));
        return;
      }
      if (rest.empty()) {
        *member = MakeNamedPathNode(remaining, std::move(encoded));
        return;
      }
      if (member->GetType() != JSON_NODE)
        throw InvalidJson("Cannot navigate through '" + head + "'");
      remaining = rest;
      // The pointer stays valid because nothing is appended to the parent's array after this step.
      current = member;
    }
  } catch (const std::exception& error) {
    // Complaints from the look-ups also end here, so each failure names the full path, not just
    // the part reached.
    ThrowSetPathError(path, error.what());
  }
}

}  // namespace veldrin::json
