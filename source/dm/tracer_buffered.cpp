#include "dm/tracer_buffered.h"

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
      _logCategory(std::string(log::categories.dm.trace.buffered.text) + " buffered tracer: " +
                   _name),
      _modifiedObjects(0, absl::Hash<ObjectId>(), std::equal_to<ObjectId>(),
                       CachingStdAllocator<ObjectId>(store.GetCachingAllocator())),
      _destroyedObjects(CachingStdAllocator<ObjectId>(store.GetCachingAllocator())) {
  _storeTrace = store.TraceStore()
                    ->OnDestroyed([this](ObjectId id, bool) { OnObjectDestroyed(id); })
                    ->OnModified([this](ObjectId id) { OnObjectModified(id); });
}

TracerBuffered::~TracerBuffered() {
  _traceLists.clear();
  _storeTrace.reset();
}

void TracerBuffered::GetMemoryProfile(MemoryProfile& profile) const {
  // An open-addressing set: its slots and control bytes stand for the
  // buckets and chains of a chained one.
  const uint64_t idSet = _modifiedObjects.capacity() * (sizeof(ObjectId) + 1);
  profile["tracer_buffered"][this] = sizeof(*this) + sizeof(ObjectId) * _modifiedObjects.size() +
                                     idSet + 21 * _traceLists.size() +
                                     sizeof(ObjectId) * _destroyedObjects.capacity();
  profile["shared_ptr"][&_storeTrace] = sizeof(_storeTrace);
  if (_storeTrace) _storeTrace->GetMemoryProfile(profile);
  for (const auto& [id, list] : _traceLists) list->GetMemoryProfile(profile);
}

void TracerBuffered::ListTrace(ObjectId id, std::weak_ptr<TraceBuffered> trace) {
  std::shared_ptr<TraceBufferedList>& list = _traceLists[id];
  if (!list) list = std::make_shared<TraceBufferedList>();
  list->AddTrace(std::move(trace));
}

void TracerBuffered::OnObjectModified(ObjectId id) {
  if (!_running) {
    if (Logs(5)) TRACER_LOG() << "ignoring object " << id << " (not running)";
    return;
  }
  if (Logs(5)) {
    TRACER_LOG() << "adding object " << id << " to modified set len:" << _modifiedObjects.size();
  }
  _modifiedObjects.insert(id);
  if (Logs(9)) {
    std::ostringstream ids;
    for (ObjectId each : _modifiedObjects) ids << " " << each;
    TRACER_LOG() << "  now: " << ids.str();
  }
}

void TracerBuffered::OnObjectDestroyed(ObjectId id) {
  // Even when stopped: a flush must never reach the traces of a dead object
  // as if it had changed.
  _modifiedObjects.erase(id);
  if (!_running) {
    if (Logs(5)) TRACER_LOG() << "ignoring object destruction" << id << " (not running)";
    return;
  }
  if (Logs(5)) {
    TRACER_LOG() << "adding object " << id
                 << " to destroyed set len:" << _destroyedObjects.size();
  }
  _destroyedObjects.push_back(id);
}

void TracerBuffered::Flush() {
  if (Logs(5)) TRACER_LOG() << "starting flush...";
  CachingStdAllocator<ObjectId> alloc(_store.GetCachingAllocator());
  IdSet modified(0, absl::Hash<ObjectId>(), std::equal_to<ObjectId>(), alloc);
  IdList destroyed(alloc);
  do {
    modified.clear();
    modified.swap(_modifiedObjects);
    IdList(alloc).swap(destroyed);
    destroyed.swap(_destroyedObjects);
    if (Logs(5)) {
      TRACER_LOG() << "flushing -> (" << "modified: " << modified.size() << " "
                   << "destroyed: " << destroyed.size() << ")";
    }
    FireObjectTraces(modified, destroyed);
  } while (!_modifiedObjects.empty() || !_destroyedObjects.empty());
  if (Logs(5)) TRACER_LOG() << "finished flush";
}

void TracerBuffered::FireList(ObjectId id, const TraceBufferedList::Callback& callback) {
  auto entry = _traceLists.find(id);
  if (entry == _traceLists.end()) return;
  const std::shared_ptr<TraceBufferedList> list = entry->second;
  list->FireTraces(callback);
  if (list->IsEmpty()) {
    // Callbacks may have changed the table since.
    auto again = _traceLists.find(id);
    if (again != _traceLists.end() && again->second == list) _traceLists.erase(again);
  }
}

void TracerBuffered::FireObjectTraces(IdSet& modified, IdList& destroyed) {
  auto next = modified.begin();
  size_t nextDestroyed = 0;
  try {
    for (; next != modified.end(); ++next) {
      // Most changed objects have no buffered trace here: look that up first.
      if (!_traceLists.contains(*next)) continue;
      // An object destroyed since it changed (by an earlier callback of this
      // pass, say) has only its destruction to report, in a later pass.
      if (!_store.FetchStaticObject(*next)) continue;
      FireList(*next, [](std::shared_ptr<TraceBuffered> trace) { trace->Flush(); });
    }
    for (; nextDestroyed < destroyed.size(); ++nextDestroyed) {
      FireList(destroyed[nextDestroyed],
               [](std::shared_ptr<TraceBuffered> trace) { trace->SignalDestroyed(); });
    }
  } catch (...) {
    // A callback threw: what this pass has not fired yet, the object whose
    // callback threw included, is fired by the next flush.
    for (; next != modified.end(); ++next) {
      if (_store.FetchStaticObject(*next)) _modifiedObjects.insert(*next);
    }
    _destroyedObjects.insert(_destroyedObjects.end(), destroyed.begin() + nextDestroyed,
                             destroyed.end());
    throw;
  }
}

#undef TRACER_LOG

}  // namespace veldrin::dm
