#pragma once

#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <google/protobuf/arena.h>

#include "core/caching_allocator.h"
#include "dm/caching_std_allocator.h"
#include "dm/memory_profile.h"
#include "dm/object.h"

namespace veldrin::protocol {
class SendQueue;
}

namespace veldrin::tesseract::protocol {
class Update;
}

namespace veldrin::dm {

class Store;
class TraceBuffered;
class TracerBuffered;

inline constexpr const char* kStreamerSourceFile = "source/dm/streamer";

// Mirrors one store to one client. Between two flushes it notes which
// objects were allocated, which must go out whole and which died; maps and
// sets that change get a buffered trace of its own tracer and go out as
// their changes. Flush sends all of it as update messages, in a fixed
// order: allocations, counts, whole states by ascending id, changes,
// removals. Runs on the store's thread.
class Streamer {
 public:
  // The tracer takes the first free trace category from `category` up, so
  // that every client's streamer has one of its own. The store and
  // `sendQueue` must outlive the streamer.
  Streamer(Store& store, int category, protocol::SendQueue* sendQueue);
  // Leaves the store and frees the category.
  ~Streamer();
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  void Flush();
  int GetCategory() const { return _category; }

  // What the tables between two flushes hold.
  void ReportMemoryUsage(MemoryProfile& report) const {
    report["Streamer"][this] = _allocator.GetTotalSize();
  }

  // The store's notices.
  void OnAllocObject(const std::shared_ptr<Object>& obj);
  void OnModified(Object* obj) { QueueUnsavedObject(obj); }
  void QueueUnsavedObject(Object* obj);
  // A map or set M is about to tell its traces of a change: makes sure one
  // of them is this streamer's. Defined in streamer_container.h.
  template <typename M>
  void OnContainerChanged(M& container);
  // `dynamic`: the store allocated the object itself.
  void OnDestroyObject(ObjectId id, bool dynamic);

 private:
  template <typename T>
  using Pooled = CachingStdAllocator<T>;
  using Update = tesseract::protocol::Update;
  using UpdateList = std::vector<Update*, Pooled<Update*>>;
  template <typename V>
  using IdMap = absl::flat_hash_map<ObjectId, V, absl::Hash<ObjectId>, std::equal_to<ObjectId>,
                                    Pooled<std::pair<const ObjectId, V>>>;

  void QueueModifiedObject(const std::weak_ptr<TraceBuffered>& trace, Object* obj);
  void SendAllocObjects();
  void SendObjectsInfo();
  void SendObjectStates();
  void SendObjectUpdates();
  void SendRemoveObjects();
  void QueueUpdate(const Update& update);
  Update* NewUpdate();

  // Every message of one flush lives here until the flush ends.
  google::protobuf::Arena _arena;
  Store& _store;
  core::CachingAllocator _allocator;
  protocol::SendQueue* _sendQueue;
  std::shared_ptr<TracerBuffered> _tracer;
  // Keeps this flush's map and set traces alive.
  IdMap<std::shared_ptr<TraceBuffered>> _traces;
  int _category;
  // Hashed while they fill; sent in ascending id.
  IdMap<std::weak_ptr<Object>> _alloced;
  // Never dangles: the store takes an object out before it dies.
  IdMap<Object*> _unsaved;
  // Filled only while the tracer flushes.
  IdMap<UpdateList> _updates;
  std::set<ObjectId, std::less<ObjectId>, Pooled<ObjectId>> _destroyed;
  bool _flushing = false;
};

}  // namespace veldrin::dm
