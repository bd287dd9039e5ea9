#include "dm/record.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/exception.h"
#include "core/log.h"
#include "dm/indenter.h"
#include "dm/store.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace {
constexpr const char* kSourceFile = "source/dm/record";

// The saved field list comes from a file or a peer: an id that is no id, or
// that names an object the store already holds, would register a field over
// another object. Checked before anything is changed.
void CheckSavedFields(const Store& store, ObjectId record, const Protocol::Value& cell) {
  const int saved = cell.ExtensionSize(Protocol::Record::record_fields);
  std::vector<ObjectId> ids;
  std::vector<std::string> names;
  for (int i = 0; i < saved; ++i) {
    const Protocol::Record::Entry& entry = cell.GetExtension(Protocol::Record::record_fields, i);
    const ObjectId id = entry.value();
    const auto fail = [&](const char* why) {
      throw core::Exception("record " + std::to_string(record) + " field \"" + entry.field() +
                            "\" has " + why + " " + std::to_string(id));
    };
    if (id <= 0) fail("the invalid id");
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) fail("the repeated id");
    if (store.FetchStaticObject(id)) fail("the id of another object,");
    if (std::find(names.begin(), names.end(), entry.field()) != names.end())
      fail("a repeated name, id");
    ids.push_back(id);
    names.push_back(entry.field());
  }
}

}  // namespace

bool Record::InitializeMissingRecordOnLoad(Object&) { return false; }

void Record::AddRecordField(const char* text, Object& field, int& fieldCount) {
  const core::StaticString name(text);
  Store& store = GetStore();
  ObjectId id = 0;
  bool missing = false;
  if (_constructed) {
    id = store.GetNextObjectId();
  } else {
    auto saved = std::find_if(_fields.begin(), _fields.end(),
                              [name](const Field& entry) { return entry.name == name; });
    if (saved != _fields.end()) {
      id = saved->id;
    } else {
      id = store.GetNextObjectId();
      missing = true;
    }
    ++fieldCount;
  }
  field.SetObjectMetadata(id, store);
  store.RegisterObject(field);
  if (missing && !InitializeMissingRecordOnLoad(field)) {
    LOG(dm.record, 1) << "You've added a new field to this record without adding support in "
                         "InitializeMissingRecordOnLoad.  Fix it!";
    // The saved fields come from a file or a peer: the load fails, the
    // process goes on.
    throw core::Exception("record " + std::to_string(GetObjectId()) + " has no saved field \"" +
                          text + "\"");
  }
  if (!_constructed && !missing) return;
  ASSERT_AT(FieldIsUnique(name, field), kSourceFile, __LINE__);
  _fields.push_back(Field{name, id});
}

bool Record::FieldIsUnique(core::StaticString name, const Object& field) const {
  const ObjectId id = field.GetObjectId();
  return std::none_of(_fields.begin(), _fields.end(),
                      [&](const Field& entry) { return entry.name == name || entry.id == id; });
}

bool Record::RemoveRecordField(core::StaticString name) {
  auto entry = std::find_if(_fields.begin(), _fields.end(),
                            [name](const Field& field) { return field.name == name; });
  if (entry == _fields.end()) return false;
  _fields.erase(entry);
  return true;
}

void Record::ConstructObject() {
  _constructed = true;
  _fields.reserve(static_cast<size_t>(std::max(GetRecordFieldCount(), 0)));
  int fieldCount = 0;
  InitializeRecordFields(fieldCount);
  _fields.shrink_to_fit();
}

void Record::LoadValue(SerializationType, const Protocol::Value& cell) {
  if (!_fields.empty()) return;
  CheckSavedFields(GetStore(), GetObjectId(), cell);
  _fields.reserve(static_cast<size_t>(std::max(GetRecordFieldCount(), 0)));
  const int saved = cell.ExtensionSize(Protocol::Record::record_fields);
  for (int i = 0; i < saved; ++i) {
    const Protocol::Record::Entry& entry = cell.GetExtension(Protocol::Record::record_fields, i);
    _fields.push_back(Field{core::StaticString(entry.field()), entry.value()});
  }
  int fieldCount = 0;
  InitializeRecordFields(fieldCount);
  _fields.shrink_to_fit();
  const size_t numRestoredFields = static_cast<size_t>(fieldCount);
  if (numRestoredFields == _fields.size()) return;
  LOG(dm.record, 1) << "Fatal error loading record (expected " << _fields.size()
                    << " fields, but initialized " << numRestoredFields << ") instead.";
  LOG(dm.record, 1) << "Dumping fields...";
  LOG(dm.record, 1) << cell.DebugString();
  // The saved fields come from a file or a peer: the load fails, the
  // process goes on.
  throw core::Exception("record " + std::to_string(GetObjectId()) + " expected " +
                        std::to_string(_fields.size()) + " fields, but initialized " +
                        std::to_string(numRestoredFields));
}

void Record::SaveValue(SerializationType, Protocol::Value* cell) const {
  for (const Field& field : _fields) {
    Protocol::Record::Entry* entry = cell->AddExtension(Protocol::Record::record_fields);
    entry->set_field(field.name.c_str());
    entry->set_value(field.id);
  }
}

void Record::GetMemoryProfile(MemoryProfile& profile) const {
  profile["Record"][this] = sizeof(*this) + _fields.capacity() * sizeof(Field);
}

void Record::GetContainedMemoryProfile(MemoryProfile&) const {}

void Record::GetDbgInfo(DbgInfo& info) const {
  if (!WriteDbgInfoHeader(info)) return;
  info.os << " {" << std::endl;
  {
    Indenter indenter(info.os);
    const Store& store = GetStore();
    for (size_t i = 0; i < _fields.size(); ++i) {
      info.os << '"' << _fields[i].name.c_str() << "\" : ";
      const Object* field = store.FetchStaticObject(_fields[i].id);
      ASSERT_AT(field, kSourceFile, __LINE__);
      if (field) field->GetDbgInfo(info);
      if (i + 1 < _fields.size()) info.os << ",";
      info.os << std::endl;
    }
  }
  info.os << "}";
}

}  // namespace veldrin::dm
