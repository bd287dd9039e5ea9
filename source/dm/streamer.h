#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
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
  // The server's form: `flowControl` says whether the batch was sent under
  // the client's hold-back. The streamer sends the same either way.
  void Flush(bool flowControl) {
    (void)flowControl;
    Flush();
  }
  int GetCategory() const { return _category; }

  // What the tables between two flushes hold.
  void ReportMemoryUsage(MemoryProfile& report) const {
    report["Streamer"][this] = _allocator.GetTotalSize();
  }

  // The store's notices.
  void OnAllocObject(const std::shared_ptr<Object>& obj);
  // The same for `obj`, owned through `owner`, which has not expired: the
  // store's form for what it holds already, without taking a reference.
  void OnAllocObject(Object& obj, const std::weak_ptr<Object>& owner);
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

  // Objects queued between two flushes, by id. The store hands ids out from
  // 1 upwards, so the usual ones are bits of one array: queueing is a bit
  // test and an append, where a hash table would take a probe into memory
  // as large as the store for every object of a first update. Other ids go
  // to a hash set. An entry whose id leaves stays listed until the flush; an
  // id queued again is listed again, and its last entry is the one that
  // counts.
  template <typename V>
  class IdQueue {
   public:
    using Entry = std::pair<ObjectId, V>;
    // Into the queue, valid while it is not changed.
    using Ordered =
        std::vector<std::pair<ObjectId, const V*>, Pooled<std::pair<ObjectId, const V*>>>;

    explicit IdQueue(core::CachingAllocator& allocator);
    void Reserve(size_t count) { _listed.reserve(count); }
    // False when the id is queued already; its entry stays.
    bool Insert(ObjectId id, V value);
    // Replaces the entry of an id queued already.
    void Assign(ObjectId id, V value);
    bool Erase(ObjectId id);
    bool Contains(ObjectId id) const;
    size_t Size() const { return _size; }
    bool Empty() const { return _size == 0; }
    // One entry per queued id, by ascending id.
    Ordered GetAscending() const;
    // Visits (id, value) of every queued id, by ascending id; the visit
    // may change the value. `Prefetch(value)` names memory that the visit
    // of that value will read, asked for a few entries ahead.
    template <typename Visit, typename Prefetch>
    void ForEachAscending(const Visit& visit, const Prefetch& prefetch);
    void Clear();

   private:
    // 4M ids: at most half a megabyte of bits.
    static constexpr ObjectId kDenseIds = ObjectId{1} << 22;
    static bool IsDense(ObjectId id) { return id >= 0 && id < kDenseIds; }
    void Append(ObjectId id, V&& value);
    void Mark(ObjectId id);
    void Compact();

    std::vector<uint64_t, Pooled<uint64_t>> _bits;
    absl::flat_hash_set<ObjectId, absl::Hash<ObjectId>, std::equal_to<ObjectId>, Pooled<ObjectId>>
        _sparse;
    std::vector<Entry, Pooled<Entry>> _listed;  // in the order they came
    size_t _size = 0;
    // Every entry's id is above the one before: each queued id is listed
    // once, in order, as when the store queues all of itself.
    bool _ascending = true;
  };

  // An allocation: the object, read only while its owner has not expired.
  struct Allocated {
    std::weak_ptr<Object> owner;
    Object* object;
  };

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
  // Sent in ascending id.
  IdQueue<Allocated> _alloced;
  // Never dangles: the store takes an object out before it dies.
  IdQueue<Object*> _unsaved;
  // Filled only while the tracer flushes.
  IdMap<UpdateList> _updates;
  std::set<ObjectId, std::less<ObjectId>, Pooled<ObjectId>> _destroyed;
  // The objects a flush could not write: tried whole at every flush, and
  // reported when they begin to fail.
  std::set<ObjectId> _unwritable;
  bool _flushing = false;
};

}  // namespace veldrin::dm
