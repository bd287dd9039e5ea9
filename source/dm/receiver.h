#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "dm/object.h"
#include "dm/object_id_table.h"

namespace Protocol {
class Object;
}

namespace veldrin::protocol {
class UpdateHandler;
}

namespace veldrin::tesseract::protocol {
class AllocObjects;
class RemoveObjects;
class UpdateObject;
}  // namespace veldrin::tesseract::protocol

namespace veldrin::dm {

class Store;
class UpdateFrame;

inline constexpr const char* kReceiverSourceFile = "source/dm/receiver";

// An update the replica cannot take: an unknown object or type, an id
// announced twice, a state that does not load. The message is refused
// before it changes anything it names; the caller ends the connection.
class RefusedUpdate : public core::Exception {
 public:
  using core::Exception::Exception;
};

// Tells the receiver which objects are data stores, which the object model
// knows and the data model does not: empty for any other object, else the
// name of the store's Lua controller ("" when it names none).
using DataStoreDescriber = std::function<std::optional<std::string>(const Object& object)>;

// Applies a server streamer's messages to the client's replica store, in
// the order they arrive: allocations, states, removals. The store keeps
// only weak references, so the receiver's table is what keeps each
// replicated object alive until the server removes it. Client thread only.
class Receiver {
 public:
  using RemoveCallback = std::function<void(std::shared_ptr<Object>)>;

  // Without a describer no object counts as a data store: removal lines name
  // no controller and the data-store listing is empty.
  explicit Receiver(Store& store, DataStoreDescriber describeDataStore = nullptr);
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Each of these throws RefusedUpdate for a message the replica cannot take.
  void ProcessAlloc(const tesseract::protocol::AllocObjects& msg);
  // Any registered object, a record's field as well as an allocated one.
  void ProcessUpdate(const tesseract::protocol::UpdateObject& msg);
  // `onRemove` (may be empty) sees each object before the receiver lets go
  // of it.
  void ProcessRemove(const tesseract::protocol::RemoveObjects& msg, const RemoveCallback& onRemove);
  // One frame off the wire: allocations, states and removals are applied
  // here (removals with `onRemove`), whichever way the frame was read; any
  // other message goes to `handler`. False as for protocol::DispatchUpdate.
  bool ProcessFrame(const UpdateFrame& frame, protocol::UpdateHandler& handler,
                    const RemoveCallback& onRemove);
  // Lets go of every object; the ones nobody else holds leave the store.
  void Shutdown();
  // Logs the held data stores, counted by controller name and owners.
  void DumpDatastores() const;

  size_t GetObjectCount() const { return _objects.Size(); }
  size_t GetUnreapedReferenceCount() const { return _unreapedReferences.size(); }

 private:
  std::optional<std::string> DescribeDataStore(const Object& obj) const;
  // The steps of the messages, for either form of a frame.
  void Allocate(const std::vector<std::pair<ObjectId, ObjectType>>& entries);
  void LoadState(const Protocol::Object& state);
  void Remove(const std::vector<ObjectId>& ids, const RemoveCallback& onRemove);
  void RemoveOne(ObjectId id, const RemoveCallback& onRemove);

  Store& _store;
  DataStoreDescriber _describeDataStore;
  // Paged by id, in the store's caching allocator: a first update
  // announces ids the server handed out one after the other, and a hash
  // table cost a cache miss per object there.
  ObjectIdTable<std::shared_ptr<Object>> _objects;
  // Removed by the server, still held elsewhere on the client; never kept
  // alive from here.
  std::vector<std::weak_ptr<Object>> _unreapedReferences;
};

}  // namespace veldrin::dm
