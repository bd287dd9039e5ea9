/*
 * Lays out one arena block, child array first and text room behind it, for the header's inline
 * adders to fill, and then hangs the filled array under a root object. Finish comes once, after
 * the last member is added.
 */
#include "lib/json/scalar_object_builder.h"

#include "lib/json/detail/arena.h"
#include "lib/json/detail/rep.h"

namespace veldrin::json {

using detail::Access;
using detail::ParsedRep;

ScalarObjectBuilder::ScalarObjectBuilder(size_t maxMembers, size_t maxTextBytes)
    : maxMembers_(maxMembers) {
  // Sized for everything, so that the members are taken from one block.
  const size_t perMember = sizeof(ParsedRep) + sizeof(std::string) + sizeof(Node);
  const size_t textRoom = maxTextBytes + kTextSlack;
  arena_ = detail::Arena::Create((maxMembers + 1) * perMember + textRoom + 64);
  members_ = static_cast<Node*>(arena_->Allocate(maxMembers * sizeof(Node)));
  cursor_ = static_cast<char*>(arena_->Allocate(textRoom));
  textEnd_ = cursor_ + maxTextBytes;
}

ScalarObjectBuilder::~ScalarObjectBuilder() { arena_->Release(); }

Node ScalarObjectBuilder::Finish() {
  auto* root =
      new (arena_->Allocate(sizeof(ParsedRep))) ParsedRep(JSON_NODE, arena_, &detail::NoName());
  root->parsedSize = static_cast<uint32_t>(count_);
  if (count_) root->children = members_;
  // The destructor gives up the builder's reference, so the returned node needs its own.
  arena_->Retain();
  return Access::Adopt(root);
}

}  // namespace veldrin::json
