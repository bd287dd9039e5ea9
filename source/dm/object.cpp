/*
 * Gives objects their identity, their change stamp and the envelope they are saved in, and takes
 * them out of their store when they die. SetObjectMetadata ties an object to a store, and
 * GetStore, the address and MarkChanged depend on that tie.
 */
#include "dm/object.h"

#include "core/assert.h"
#include "core/assert_site.h"
#include "dm/assert_sites.h"
#include "dm/store.h"
#include "dm/streamer.h"
#include "lib/json/node.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace {
constexpr const char* kSourceFile = "source/dm/object";
}  // namespace

Object::~Object() {
  // Id and store id are set or unset together. LoadObject writes only the id, so a loaded object
  // also needs its store id from SetObjectMetadata before it dies.
  if (_id.id == 0) {
    ASSERT_AT(!_id.store, kSourceFile, __LINE__);
    return;
  }
  ASSERT_AT(_id.store, kSourceFile, __LINE__);
  // An object that outlives its store has nothing left to leave.
  if (!_registered) return;
  // The derived parts are already destroyed here, so the store must not call the object's pure
  // virtual methods while unregistering it.
  if (Store* store = Store::FindStoreOf(*this)) store->UnregisterObject(*this);
}

void Object::OnLoadObject(SerializationType) {}

bool Object::LoadsWholeOrNothing() const { return false; }

void Object::LoadFromJson(const json::Node&) {}

void Object::GetDebugJson(json::Node& node) const {
  node.Set<std::string>("__self", GetObjectAddress());
  node.Set<std::string>("__type", GetObjectClassName());
}

void Object::ConstructObject() {}

void Object::SetObjectMetadata(ObjectId id, Store& store) {
  _id.id = id;
  _id.store = store.GetStoreId();
  _storeSlot = store._slot;
}

void Object::QueueOnStreamer(Streamer& streamer) { streamer.QueueUnsavedObject(this); }

void Object::FailInvalidId() const { ASSERT_SITE(IsValid(), kObjectValidId); }

Store& Object::GetStore() const { return Store::GetStoreOf(*this); }

std::string Object::GetObjectAddress() const {
  const Store& store = GetStore();
  return "object://" + store.GetName() + "/" + std::to_string(GetObjectId());
}

void Object::MarkChanged() { _timestamp = GetStore().GetNextGenerationId(); }

void Object::SaveObject(SerializationType type, Protocol::Object* msg) const {
  msg->set_object_id(_id.id);
  msg->set_object_type(GetObjectType());
  msg->set_timestamp(_timestamp);
  SaveValue(type, msg->mutable_value());
}

void Object::LoadObject(SerializationType type, const Protocol::Object& msg) {
  // Id and stamp are in place before LoadValue runs, so the value's loader sees the loaded ones.
  // Store id and slot stay as they were.
  _id.id = msg.object_id();
  _timestamp = msg.timestamp();
  LoadValue(type, msg.value());
}

bool Object::WriteDbgInfoHeader(DbgInfo& info) const {
  const ObjectId id = GetObjectId();
  // Decimal whatever the stream's flags: ids and stamps are never formatted.
  info.os << "[" << GetObjectClassName() << " id:" << std::to_string(_id.store) << ":"
          << std::to_string(id);
  // The id is noted before the caller writes the body, which ends a cycle: if 7 refers to 8 and 8
  // back to 7, the second 7 is written as visited and its body skipped.
  if (!info.visited.insert(id).second) {
    info.os << " visited ...]";
    return false;
  }
  info.os << " modified:" << std::to_string(_timestamp) << "]";
  return true;
}

}  // namespace veldrin::dm
