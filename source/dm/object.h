#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "dm/memory_profile.h"

namespace Protocol {
class Object;
class Value;
}  // namespace Protocol

namespace veldrin::json {
class Node;
}

namespace veldrin::dm {

class Store;
class Streamer;
class Trace;
class Tracer;

// Unique within one store; 0 names no object, stores hand out ids from 1.
using ObjectId = int32_t;
using ObjectType = int32_t;

// How a state is loaded or saved; only some value cells depend on it.
enum SerializationType : int {
  Persistence = 1,  // save games and single-object save states
  Replication = 2,  // server to client
};

// One debug dump: the text, and the ids already written, so that an object
// reached twice (two references, a cycle) is written out once.
struct DbgInfo {
  explicit DbgInfo(std::ostream& stream) : os(stream) {}
  std::ostream& os;
  std::set<ObjectId> visited;
};

// The base of every replicated thing. Identity (object id, store id) and the
// generation stamp are plain integers: an object is only touched by the
// thread that owns its store.
class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  // Leaves the store it was registered in.
  virtual ~Object();

  virtual const char* GetObjectClassName() const = 0;
  virtual void GetDbgInfo(DbgInfo& info) const = 0;
  virtual void LoadValue(SerializationType type, const Protocol::Value& value) = 0;
  virtual void SaveValue(SerializationType type, Protocol::Value* value) const = 0;
  virtual void OnLoadObject(SerializationType type);
  // Whether LoadValue reads its whole cell before it changes anything, so
  // that a cell it cannot take leaves the value as it was.
  virtual bool LoadsWholeOrNothing() const;
  // Initialises the object from a JSON template; nothing by default.
  virtual void LoadFromJson(const json::Node& node);
  // Sets "__self" to the address and "__type" to the class word; classes
  // that describe more call this first.
  virtual void GetDebugJson(json::Node& node) const;
  virtual ObjectType GetObjectType() const = 0;
  // Only for an object that has just been given a fresh id.
  virtual void ConstructObject();
  // A trace of this object made by its store's factory for the object's
  // container type, with the given tracer or the tracer of a category; the
  // caller owns it.
  virtual std::shared_ptr<Trace> TraceObjectChanges(const char* reason, Tracer& tracer) = 0;
  virtual std::shared_ptr<Trace> TraceObjectChanges(const char* reason, int category) = 0;
  // Sets the object's own entries; what the object holds by value is in
  // them, referenced objects add their own.
  virtual void GetMemoryProfile(MemoryProfile& profile) const = 0;
  virtual void SetObjectMetadata(ObjectId id, Store& store);
  // Queues the whole current state on `streamer`. Maps and sets follow up
  // with their changes alone; every other class is sent whole each time.
  virtual void QueueOnStreamer(Streamer& streamer);

  // Checks that the object is valid first.
  ObjectId GetObjectId() const {
    if (!IsValid()) FailInvalidId();
    return _id.id;
  }
  bool IsValid() const { return _id.id != 0 && _id.store >= 1 && _id.store <= 3; }
  // The id of the store it belongs to; 0 for none.
  int32_t GetStoreId() const { return _id.store; }
  // The store that gave it its id, even beside another of the same number.
  Store& GetStore() const;
  // "object://" + store name + "/" + id.
  std::string GetObjectAddress() const;
  int32_t GetLastModified() const { return _timestamp; }
  // Stamps the object with its store's next generation number.
  void MarkChanged();

  // The envelope; the store id is not part of it.
  void LoadObject(SerializationType type, const Protocol::Object& msg);
  void SaveObject(SerializationType type, Protocol::Object* msg) const;

  // Writes "[word id:store:id" and either " modified:stamp]" (returns true:
  // the body follows) or " visited ...]" (returns false).
  bool WriteDbgInfoHeader(DbgInfo& info) const;

 private:
  friend class Store;

  void FailInvalidId() const;

  struct {
    ObjectId id = 0;
    int32_t store = 0;
  } _id;
  int32_t _timestamp = 0;
  // Set by the store once it keeps traces or a record link under this
  // object's id; a change of an object without it, in a store without store
  // traces and streamers, only stamps the object. Fits in what would be
  // padding, so objects are no larger for it.
  bool _storeTraced = false;
  // Between the store's registration and unregistration; an object taken
  // out of the store while alive has nothing to leave when it dies.
  mutable bool _registered = false;
  // Where its own store is found (Store::GetStoreOf): two stores of one
  // number, such as the replicas of two clients in one process, each reach
  // only their own objects' changes and fields. Also in padding.
  uint8_t _storeSlot = 0;
};

}  // namespace veldrin::dm
