#include "resources/mixin_merge.h"

#include <vector>

#include "core/assert.h"
#include "core/log.h"
#include "resources/exception.h"

namespace veldrin::res {
namespace {

const char kMixinTypes[] = "mixintypes";
const char kMixins[] = "mixins";

using Members = std::vector<json::Node>;

// The children of an object or array; none for other kinds (a "mixins"
// string meeting a mixin's object).
Members CopyMembers(const json::Node& node) {
  const json::NodeType type = node.GetType();
  if (type != json::JSON_NODE && type != json::JSON_ARRAY) return {};
  return Members(node.begin(), node.end());
}

Members::iterator FindMember(Members& members, const std::string& name) {
  for (auto member = members.begin(); member != members.end(); ++member) {
    if (member->GetName() == name) return member;
  }
  return members.end();
}

// The first member named `name`, when `node` is an object that has one: a
// "mixins" string or a "mixintypes" that is no object has none.
const json::Node* MemberOf(const json::Node& node, const std::string& name) {
  return node.GetType() == json::JSON_NODE ? node.FindMember(name) : nullptr;
}

json::Node Rebuild(json::NodeType type, const std::string& name, Members members) {
  json::Node rebuilt(type);
  rebuilt.SetName(name);
  for (json::Node& member : members) rebuilt.AppendChild(std::move(member));
  return rebuilt;
}

json::Node Replacement(const json::Node& value, const std::string& name) {
  json::Node copy = value;
  copy.SetName(name);
  return copy;
}

bool IsContainer(json::NodeType type) {
  return type == json::JSON_NODE || type == json::JSON_ARRAY;
}

void CheckKinds(const json::Node& target, const json::Node& mixin, const std::string& path) {
  if (target.GetName() != kMixins && target.GetType() != mixin.GetType()) {
    throw InvalidResourceException(path, "File has a mixin to that is not formatted correctly!");
  }
}

// A plain value of a mixin leaves the target's as it is.
bool KeepsTarget(const json::Node& mixin, MergeMode mode) {
  return mode == MERGE_MIXIN && !IsContainer(mixin.GetType());
}

void KeepTarget(const json::Node& target, const json::Node& mixin, const std::string& path) {
  CheckKinds(target, mixin, path);
  LOG(resources, 9) << "replacing new_node with mixin_node";
  ASSERT(target.GetName() == mixin.GetName());
}

void MergeArrays(json::Node& target, const json::Node& mixin) {
  LOG(resources, 9) << "adding " << mixin.GetSize() << " array values to existing "
                    << target.GetSize() << " values";
  // The mixin's elements stay shared; only the list is the target's own.
  json::Node merged = mixin;
  merged.SetName(target.GetName());
  if (IsContainer(target.GetType())) {
    for (const json::Node& element : target) merged.AppendChild(element);
  }
  target = std::move(merged);
}

// Without "mixintypes" on either side nothing is removed: the target's
// members are merged where they stand and new ones appended, so the
// target's other members are neither copied nor rebuilt.
void MergeUnmarkedObjects(json::Node& target, const json::Node& mixin, MergeMode mode,
                          const std::string& path) {
  for (const json::Node& member : mixin) {
    const std::string& name = member.GetName();
    json::Node* existing = target.FindMemberToChange(name);
    if (!existing) {
      LOG(resources, 9) << "adding new_node key " << name << " from mixin_node";
      target.AppendChild(member);
      continue;
    }
    LOG(resources, 9) << "extending new_node key " << name << " with mixin_node";
    if (KeepsTarget(member, mode)) {
      KeepTarget(*existing, member, path);
    } else {
      MergeMixinNode(*existing, member, mode, path);
    }
  }
}

void MergeObjects(json::Node& target, const json::Node& mixin, MergeMode mode,
                  const std::string& path) {
  if (target.GetType() == json::JSON_NODE && !MemberOf(target, kMixinTypes) &&
      !MemberOf(mixin, kMixinTypes)) {
    MergeUnmarkedObjects(target, mixin, mode, path);
    return;
  }
  const json::Node* governing = MemberOf(mode == MERGE_MIXINTO ? mixin : target, kMixinTypes);
  // Kept as a copy: the target's own marks are removed below.
  const json::Node marks = governing ? *governing : json::Node();
  Members members = CopyMembers(target);

  for (const json::Node& member : mixin) {
    const std::string& name = member.GetName();
    const json::Node* markNode = MemberOf(marks, name);
    const bool marked = markNode != nullptr;
    const std::string mark = marked ? markNode->As<std::string>(std::string()) : std::string();
    const auto existing = FindMember(members, name);
    if (existing == members.end()) {
      if (mark == "remove") {
        LOG(resources, 7) << "Node marked for remove in mixin. not adding node " << name << " to "
                          << path;
        continue;
      }
      LOG(resources, 9) << "adding new_node key " << name << " from mixin_node";
      members.push_back(member);
      continue;
    }
    LOG(resources, 9) << "extending new_node key " << name << " with mixin_node";
    if (!marked) {
      MergeMixinNode(*existing, member, mode, path);
    } else if (mark == "override") {
      *existing = Replacement(member, name);
    } else if (mark == "remove") {
      LOG(resources, 7) << " removing node " << name << " from " << path;
      members.erase(existing);
    }
    // Any other mark keeps the target's member as it is.
  }

  if (mode == MERGE_MIXINTO) {
    if (const json::Node* mixinMarks = MemberOf(mixin, kMixinTypes)) {
      for (const json::Node& mark : *mixinMarks) {
        if (mark.As<std::string>(std::string()) != "remove") continue;
        const auto doomed = FindMember(members, mark.GetName());
        if (doomed == members.end()) continue;
        LOG(resources, 7) << "erasing node " << mark.GetName() << " from final node: " << path;
        members.erase(doomed);
      }
    }
  }
  if (const auto types = FindMember(members, kMixinTypes); types != members.end()) {
    members.erase(types);
    LOG(resources, 7) << "erasing mixin types node from final node: " << path;
  }
  target = Rebuild(json::JSON_NODE, target.GetName(), std::move(members));
}

}  // namespace

void MergeMixinNode(json::Node& target, const json::Node& mixin, MergeMode mode,
                    const std::string& path) {
  if (KeepsTarget(mixin, mode)) {
    KeepTarget(target, mixin, path);
    return;
  }
  CheckKinds(target, mixin, path);
  switch (mixin.GetType()) {
    case json::JSON_ARRAY:
      MergeArrays(target, mixin);
      return;
    case json::JSON_NODE:
      MergeObjects(target, mixin, mode, path);
      return;
    default:
      break;
  }
  LOG(resources, 9) << "replacing new_node with mixin_node";
  ASSERT(target.GetName() == mixin.GetName());
  target = Replacement(mixin, target.GetName());
}

}  // namespace veldrin::res
