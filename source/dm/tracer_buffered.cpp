#include "dm/tracer_buffered.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "core/log.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/trace_buffered_list.h"

namespace veldrin::dm {

namespace {

bool Logs(uint32_t level) { return log::categories.dm.trace.buffered.level >= level; }

}  // namespace

#define TRACER_LOG() log::Line(_logCategory.c_str(), 5).Stream()

TracerBuffered::TracerBuffered(std::string name, Store& store)
    : Tracer(std::move(name)),
      _store(store),
      _logCategory(std::string(log::categories.dm.trace.buffered.text) +
                   " buffered tracer: " + _name),
      _modifiedObjects(store.GetCachingAllocator()),
      _destroyedObjects(CachingStdAllocator<ObjectId>(store.GetCachingAllocator())),
      _traceLists(store.GetCachingAllocator()) {
  _storeTrace = store.TraceStoreForNotes()
                    ->OnDestroyed([this](ObjectId id, bool) { OnObjectDestroyed(id); })
                    ->OnModified([this](ObjectId id) { OnObjectModified(id); });
}

TracerBuffered::~TracerBuffered() {
  ClearTraces();
  _storeTrace.reset();
}

void TracerBuffered::GetMemoryProfile(MemoryProfile& profile) const {
  // The id set's own memory stands for the buckets and chains of a chained
  // hash set.
  profile["tracer_buffered"][this] = sizeof(*this) + sizeof(ObjectId) * _modifiedObjects.Size() +
                                     _modifiedObjects.GetMemoryUsage() + 21 * _traceLists.Size() +
                                     sizeof(ObjectId) * _destroyedObjects.capacity();
  profile["shared_ptr"][&_storeTrace] = sizeof(_storeTrace);
  if (_storeTrace) _storeTrace->GetMemoryProfile(profile);
  _traceLists.ForEach([&profile](ObjectId, const boost::intrusive_ptr<TraceBufferedList>& list) {
    list->GetMemoryProfile(profile);
  });
}

void TracerBuffered::ListTrace(ObjectId id, std::weak_ptr<TraceBuffered> trace) {
  auto* list = _traceLists.Find(id);
  if (!list) {
    list = &_traceLists.Insert(id, TraceBufferedList::Make(_store.GetCachingAllocator()));
    ++_listsChanged;
  }
  (*list)->AddTrace(std::move(trace));
}

void TracerBuffered::OnObjectModified(ObjectId id) {
  // Nothing to log: the id goes in, and that is all.
  if (_running && !Logs(5)) {
    _modifiedObjects.Insert(id);
    return;
  }
  LogObjectModified(id);
}

void TracerBuffered::LogObjectModified(ObjectId id) {
  if (!_running) {
    if (Logs(5)) TRACER_LOG() << "ignoring object " << id << " (not running)";
    return;
  }
  if (Logs(5)) {
    TRACER_LOG() << "adding object " << id << " to modified set len:" << _modifiedObjects.Size();
  }
  _modifiedObjects.Insert(id);
  if (Logs(9)) {
    std::ostringstream ids;
    for (ObjectId each : _modifiedObjects.GetIds()) ids << " " << each;
    TRACER_LOG() << "  now: " << ids.str();
  }
}

void TracerBuffered::OnObjectDestroyed(ObjectId id) {
  // Even when stopped: a flush must never reach the traces of a dead object
  // as if it had changed.
  _modifiedObjects.Erase(id);
  ++_destructions;
  if (!_running) {
    if (Logs(5)) TRACER_LOG() << "ignoring object destruction" << id << " (not running)";
    return;
  }
  if (Logs(5)) {
    TRACER_LOG() << "adding object " << id << " to destroyed set len:" << _destroyedObjects.size();
  }
  _destroyedObjects.push_back(id);
}

void TracerBuffered::Flush() {
  if (Logs(5)) TRACER_LOG() << "starting flush...";
  CachingStdAllocator<ObjectId> alloc(_store.GetCachingAllocator());
  IdList modified(alloc);
  IdList destroyed(alloc);
  do {
    // Taken out, so that callbacks can collect afresh while the pass runs.
    _modifiedObjects.TakeAllSorted(modified);
    IdList(alloc).swap(destroyed);
    destroyed.swap(_destroyedObjects);
    if (Logs(5)) {
      TRACER_LOG() << "flushing -> ("
                   << "modified: " << modified.size() << " "
                   << "destroyed: " << destroyed.size() << ")";
    }
    FireObjectTraces(modified, destroyed);
  } while (!_modifiedObjects.Empty() || !_destroyedObjects.empty());
  if (Logs(5)) TRACER_LOG() << "finished flush";
}

template <typename F>
void TracerBuffered::FireList(ObjectId id, boost::intrusive_ptr<TraceBufferedList> list,
                              F&& callback) {
  // `list` is held here: it outlives its entry if a callback removes that.
  list->FireTraces(callback);
  if (!list->IsEmpty()) return;
  // Callbacks may have changed the table since.
  const auto* again = _traceLists.Find(id);
  if (again && *again == list) {
    _traceLists.Erase(id);
    ++_listsChanged;
  }
}

bool TracerBuffered::MayBeDestroyed() const {
  // A destruction takes the id out of the modified set at once, so only one
  // heard during this pass, or one the tracer could not hear, can leave a
  // dead id behind. Skipping the store's lookup saves a cache miss per id.
  return _destructions != _destructionsAtPass || _store.IsTracingDisabled();
}

namespace {

constexpr size_t kPrefetchBatch = 16;

}  // namespace

size_t TracerBuffered::LookUpBatch(const IdList& ids, size_t from, TraceBufferedList** lists) {
  // The lists, their trace arrays and the traces lie all over the store's
  // pool, and one list's callbacks are long enough that the next list's
  // misses wait behind them. Looked up a batch at a time in short loops, the
  // misses overlap.
  const size_t end = std::min(ids.size(), from + kPrefetchBatch);
  for (size_t i = from; i < end; ++i) {
    const auto* found = _traceLists.Find(ids[i]);
    lists[i - from] = found ? found->get() : nullptr;
    if (found) __builtin_prefetch(found->get());
  }
  for (size_t i = from; i < end; ++i) {
    if (lists[i - from]) lists[i - from]->PrefetchTraces();
  }
  for (size_t i = from; i < end; ++i) {
    if (lists[i - from]) lists[i - from]->TouchTraces();
  }
  return end;
}

void TracerBuffered::FireModified(const IdList& ids, size_t& next) {
  TraceBufferedList* lists[kPrefetchBatch];
  size_t batchStart = next;
  size_t batchEnd = next;
  uint64_t batchFrom = _listsChanged;
  for (; next < ids.size(); ++next) {
    if (next == batchEnd) {
      batchStart = next;
      batchEnd = LookUpBatch(ids, next, lists);
      batchFrom = _listsChanged;
    }
    const ObjectId id = ids[next];
    // The batch's list unless callbacks have changed the table since.
    TraceBufferedList* list = lists[next - batchStart];
    if (batchFrom != _listsChanged) {
      const auto* found = _traceLists.Find(id);
      list = found ? found->get() : nullptr;
    }
    // Most changed objects have no buffered trace here.
    if (!list) continue;
    // An object destroyed since it changed (by an earlier callback of this
    // pass, say) has only its destruction to report, in a later pass.
    if (MayBeDestroyed() && !_store.FetchStaticObject(id)) continue;
    FireList(id, list, [this, id](std::shared_ptr<TraceBuffered> trace) {
      // Nor once a callback of an earlier trace of the list destroyed it.
      if (MayBeDestroyed() && !_store.FetchStaticObject(id)) return;
      trace->Flush();
    });
  }
}

void TracerBuffered::FireObjectTraces(IdList& ids, IdList& destroyed) {
  // The ids ascend (taken sorted): a deterministic order, and the one in
  // which objects and their traces were mostly made.
  size_t next = 0;
  size_t nextDestroyed = 0;
  _destructionsAtPass = _destructions;
  try {
    FireModified(ids, next);
    for (; nextDestroyed < destroyed.size(); ++nextDestroyed) {
      const ObjectId id = destroyed[nextDestroyed];
      const auto* list = _traceLists.Find(id);
      if (!list) continue;
      FireList(id, *list, [](std::shared_ptr<TraceBuffered> trace) { trace->SignalDestroyed(); });
    }
  } catch (...) {
    // A callback threw: what this pass has not fired yet, the object whose
    // callback threw included, is fired by the next flush.
    for (; next < ids.size(); ++next) {
      if (_store.FetchStaticObject(ids[next])) _modifiedObjects.Insert(ids[next]);
    }
    _destroyedObjects.insert(_destroyedObjects.end(), destroyed.begin() + nextDestroyed,
                             destroyed.end());
    throw;
  }
}

#undef TRACER_LOG

}  // namespace veldrin::dm
