#pragma once

#include <memory>
#include <string>
#include <vector>

#include <absl/container/btree_map.h>
#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "dm/caching_std_allocator.h"
#include "dm/object.h"
#include "dm/object_id_set.h"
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
  bool HasTraces(ObjectId id) const { return _traceLists.contains(id); }
  void ClearTraces() {
    _traceLists.clear();
    ++_listsVersion;
  }

  // Makes the buffered trace of object `obj` and lists it here; the caller
  // owns it.
  template <typename M>
  std::shared_ptr<typename TraceKind<M>::Face> TraceObject(const char* reason, Store&, M& obj) {
    const ObjectId id = obj.GetObjectId();
    auto trace = std::make_shared<typename TraceKind<M>::Buffered>(reason, obj);
    ListTrace(id, trace);
    return trace;
  }

 private:
  using IdList = ObjectIdSet::IdList;
  // Ordered by id: a flush walks it beside the sorted changed ids, so the
  // lists (made in id order, mostly) are met in the order they lie in memory.
  using TraceLists = absl::btree_map<ObjectId, boost::intrusive_ptr<TraceBufferedList>>;

  void ListTrace(ObjectId id, std::weak_ptr<TraceBuffered> trace);
  void OnObjectModified(ObjectId id);
  void OnObjectDestroyed(ObjectId id);
  void FireObjectTraces(IdList& modified, IdList& destroyed);
  void FireModified(const IdList& ids, size_t& next);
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
  // Bumped whenever an entry of `_traceLists` comes or goes, which moves
  // the others: a flush's cursor into it is good while this stands still.
  uint64_t _listsVersion = 0;
};

}  // namespace veldrin::dm
