#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "dm/caching_std_allocator.h"
#include "dm/object.h"
#include "dm/object_id_set.h"
#include "dm/object_id_table.h"
#include "dm/store.h"
#include "dm/trace_buffered_list.h"
#include "dm/trace_kind.h"
#include "dm/tracer.h"

namespace veldrin::dm {

class StoreTrace;

// Collects the ids of the objects of its store that change or die, and
// fires their buffered traces when its owner flushes.
class TracerBuffered : public Tracer {
 public:
  TracerBuffered(std::string name, Store& store);
  ~TracerBuffered() override;

  TracerType GetType() const override { return BUFFERED; }
  // The tracer with its id containers, its store trace, then every list.
  void GetMemoryProfile(MemoryProfile& profile) const override;

  // Passes until no callback changes anything more. Not re-entrant.
  void Flush();
  void Start() { _running = true; }
  void Stop() { _running = false; }
  bool HasTraces(ObjectId id) const { return _traceLists.Find(id) != nullptr; }
  void ClearTraces() {
    _traceLists.Clear();
    ++_listsChanged;
  }

  // Makes the buffered trace of object `obj`, with its reference count in
  // one block of the store's caching allocator, and lists it here; the
  // caller owns it.
  template <typename M>
  std::shared_ptr<typename TraceKind<M>::Face> TraceObject(const char* reason, Store& store,
                                                           M& obj) {
    using Buffered = typename TraceKind<M>::Buffered;
    const ObjectId id = obj.GetObjectId();
    auto trace = std::allocate_shared<Buffered>(
        CachingStdAllocator<Buffered>(store.GetCachingAllocator()), reason, obj);
    ListTrace(id, trace);
    return trace;
  }

 private:
  using IdList = ObjectIdSet::IdList;
  // Paged by id: a flush looks up the sorted changed ids, so it meets the
  // entries, and the lists made in id order, in the order they lie in memory.
  using TraceLists = ObjectIdTable<boost::intrusive_ptr<TraceBufferedList>>;

  void ListTrace(ObjectId id, std::weak_ptr<TraceBuffered> trace);
  void OnObjectModified(ObjectId id);
  // OnObjectModified when it has lines to write or is stopped.
  void LogObjectModified(ObjectId id);
  void OnObjectDestroyed(ObjectId id);
  void FireObjectTraces(IdList& modified, IdList& destroyed);
  void FireModified(const IdList& ids, size_t& next);
  // The lists of ids[from] on, up to a batch of them, into `lists` (null
  // for none), with their first lines asked for; returns where it ended.
  size_t LookUpBatch(const IdList& ids, size_t from, TraceBufferedList** lists);
  // Whether an id of the pass being fired may have left the store since.
  bool MayBeDestroyed() const;
  // `callback` with each live trace of the list; the list is held meanwhile.
  template <typename F>
  void FireList(ObjectId id, boost::intrusive_ptr<TraceBufferedList> list, F&& callback);

  bool _running = true;
  Store& _store;
  // The category column of the log lines.
  std::string _logCategory;
  ObjectIdSet _modifiedObjects;
  // Every destruction heard, while stopped too.
  uint64_t _destructions = 0;
  uint64_t _destructionsAtPass = 0;
  IdList _destroyedObjects;
  std::shared_ptr<StoreTrace> _storeTrace;
  TraceLists _traceLists;
  // Rises whenever `_traceLists` gains or loses an entry: a batch looked up
  // before stands for the table only while this has not moved.
  uint64_t _listsChanged = 0;
};

}  // namespace veldrin::dm
