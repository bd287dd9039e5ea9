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

const std::string& ScalarObjectBuilder::StoreName(std::string_view name) {
  return arena_->StoreName(name.data(), name.size());
}

ParsedRep* ScalarObjectBuilder::AddMember(NodeType type, const std::string& name) {
  ASSERT_AT(count_ < maxMembers_, "source/lib/json/scalar_object_builder", __LINE__);
  auto* rep = new (arena_->Allocate(sizeof(ParsedRep))) ParsedRep(type, arena_, &name);
  Access::PlaceChild(members_ + count_++, rep);
  return rep;
}

void ScalarObjectBuilder::AddString(const std::string& name, size_t length) {
  ASSERT_AT(length <= static_cast<size_t>(textEnd_ - cursor_),
            "source/lib/json/scalar_object_builder", __LINE__);
  ParsedRep* rep = AddMember(JSON_STRING, name);
  rep->text = length ? cursor_ : "";
  rep->parsedSize = static_cast<uint32_t>(length);
  cursor_ += length;
}

void ScalarObjectBuilder::AddNumber(const std::string& name, double value) {
  AddMember(JSON_NUMBER, name)->number = value;
}

Node ScalarObjectBuilder::Finish() {
  auto* root =
      new (arena_->Allocate(sizeof(ParsedRep))) ParsedRep(JSON_NODE, arena_, &detail::NoName());
  root->parsedSize = static_cast<uint32_t>(count_);
  if (count_) root->children = members_;
  arena_->Retain();
  return Access::Adopt(root);
}

}  // namespace veldrin::json
