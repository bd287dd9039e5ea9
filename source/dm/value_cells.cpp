#include "dm/value_cells.h"

#include <memory>
#include <string>

#include "core/assert.h"
#include "core/exception.h"
#include "dm/store.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace {

constexpr const char* kSourceFile = "source/dm/value_cells";

// The longest JSON text a cell may carry (32 MiB).
constexpr size_t kMaxJsonTextLength = 33554432;

// A well-formed text of at most 32 MiB whose root is an object or an array;
// the length is reported as an error of its own.
bool IsValidJsonText(const std::string& txt, json::Node* parsed, std::string* error) {
  if (txt.size() > kMaxJsonTextLength)
    json::Node::ParseFailed("Exceeding JSON_SECURITY_MAX_STRING_LENGTH");
  // The parser itself refuses a root that is not an object or an array.
  json::Node node;
  if (!json::Node::Parse(txt, node, *error)) return false;
  if (parsed) *parsed = std::move(node);
  return true;
}

// Named as the check's fixed text names it.
namespace libjson {
bool is_valid(const std::string& txt) {
  std::string error;
  return IsValidJsonText(txt, nullptr, &error);
}
}  // namespace libjson

}  // namespace

void SaveObjectRef(Protocol::Value* cell, ObjectId id) {
  cell->SetExtension(Protocol::Ref::ref_object_id, id);
}

ObjectId LoadObjectRef(const Protocol::Value& cell) {
  return cell.GetExtension(Protocol::Ref::ref_object_id);
}

void RefuseUnresolvedRef(const Store& store, int type, ObjectId id) {
  if (type != Persistence || id == 0) return;
  if (const std::shared_ptr<Object> other = store.FetchObject(id)) {
    throw core::Exception("names object " + std::to_string(id) + ", a " +
                          other->GetObjectClassName() + ", where another class belongs");
  }
  throw core::Exception("names object " + std::to_string(id) + ", which the save does not hold");
}

void SaveInteger(Protocol::Value* cell, int32_t value) {
  cell->SetExtension(Protocol::integer, value);
}

int32_t LoadInteger(const Protocol::Value& cell) { return cell.GetExtension(Protocol::integer); }

// Cells that hold the value itself in one scalar extension.
#define VELDRIN_DM_SCALAR_CELL(T, extension)                                              \
  void SaveImpl<T>::SaveValue(const Store&, int, Protocol::Value* cell, const T& value) { \
    cell->SetExtension(Protocol::extension, value);                                       \
  }                                                                                       \
  void LoadImpl<T>::LoadValue(const Store&, int, const Protocol::Value& cell, T& value) { \
    value = cell.GetExtension(Protocol::extension);                                       \
  }
#include "dm/types/cell_types.def"

// Interned strings travel as their text and are interned again on load.
void SaveImpl<core::StaticString>::SaveValue(const Store&, int, Protocol::Value* cell,
                                             const core::StaticString& value) {
  cell->SetExtension(Protocol::string, value.c_str());
}
void LoadImpl<core::StaticString>::LoadValue(const Store&, int, const Protocol::Value& cell,
                                             core::StaticString& value) {
  value = core::StaticString(cell.GetExtension(Protocol::string));
}

// JSON documents travel as compact text. Our own text is checked with
// assertions; a text read from a cell comes from a file or a peer, so a bad
// one is reported as invalid JSON and the node keeps its document.
void SaveImpl<json::Node>::SaveValue(const Store&, int, Protocol::Value* cell,
                                     const json::Node& value) {
  const std::string txt = value.Write();
  ASSERT_AT(!txt.empty(), kSourceFile, __LINE__);
  ASSERT_AT(libjson::is_valid(txt), kSourceFile, __LINE__);
  cell->SetExtension(Protocol::string, txt);
}

void LoadImpl<json::Node>::LoadValue(const Store&, int, const Protocol::Value& cell,
                                     json::Node& value) {
  const std::string& txt = cell.GetExtension(Protocol::string);
  if (txt.empty()) json::Node::ParseFailed("a JSON value cell without text");
  json::Node parsed;
  std::string error;
  if (!IsValidJsonText(txt, &parsed, &error)) json::Node::ParseFailed(error);
  value = std::move(parsed);
}

}  // namespace veldrin::dm
