#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/json/detail/rep.h"
#include "lib/json/node.h"

namespace veldrin::json {

// Builds an object of string and number members straight into one block
// of storage, laid out as a parse lays out its documents, so that a member
// costs no allocation of its own (names longer than a string holds inside
// aside). The object reads and copies as any parsed document does; the
// members keep the order they were added in.
class ScalarObjectBuilder {
 public:
  // Bytes after the text room that the caller may scribble on.
  static constexpr size_t kTextSlack = 16;

  // At most `maxMembers` members, whose string values take at most
  // `maxTextBytes` together.
  ScalarObjectBuilder(size_t maxMembers, size_t maxTextBytes);
  ~ScalarObjectBuilder();
  ScalarObjectBuilder(const ScalarObjectBuilder&) = delete;
  ScalarObjectBuilder& operator=(const ScalarObjectBuilder&) = delete;

  // Where the next string value is written: room for the text bytes not
  // yet taken, and kTextSlack more.
  char* TextCursor() const { return cursor_; }

  // A member name that lives as long as the object.
  const std::string& StoreName(std::string_view name) {
    return arena_->StoreName(name.data(), name.size());
  }
  // `name` comes from StoreName. The string's text is the `length` bytes
  // at TextCursor(), which then moves past them.
  void AddString(const std::string& name, size_t length) {
    ASSERT_AT(length <= static_cast<size_t>(textEnd_ - cursor_),
              "source/lib/json/scalar_object_builder", __LINE__);
    detail::ParsedRep* rep = AddMember(JSON_STRING, name);
    rep->text = length ? cursor_ : "";
    rep->parsedSize = static_cast<uint32_t>(length);
    cursor_ += length;
  }
  void AddNumber(const std::string& name, double value) {
    AddMember(JSON_NUMBER, name)->number = value;
  }

  // The object; the builder is spent afterwards.
  Node Finish();

 private:
  // Inline, as the members of a large query are many.
  detail::ParsedRep* AddMember(NodeType type, const std::string& name) {
    ASSERT_AT(count_ < maxMembers_, "source/lib/json/scalar_object_builder", __LINE__);
    auto* rep =
        new (arena_->Allocate(sizeof(detail::ParsedRep))) detail::ParsedRep(type, arena_, &name);
    detail::Access::PlaceChild(members_ + count_++, rep);
    return rep;
  }

  detail::Arena* arena_;
  Node* members_;
  size_t count_ = 0;
  size_t maxMembers_;
  char* cursor_;
  char* textEnd_;
};

}  // namespace veldrin::json
