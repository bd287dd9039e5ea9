/*
 * Keeps the table from ids to registered objects and tells streamers and store traces as objects
 * come and go. AllocObject makes an object through its type's allocator, gives it an id, enters it
 * through Register and lets OnAllocObject add the weak reference that marks it as dynamic;
 * UnregisterObject undoes this. A second table under the same ids holds trace lists and record
 * links, and an object's _storeTraced flag says when to look there. The static tables of live
 * stores change only under slotLock, while a store's own members are used without a lock.
 */
#include "dm/store.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/assert_site.h"
#include "core/caching_allocator.h"
#include "core/config.h"
#include "core/log.h"
#include "core/stdutil.h"
#include "dm/assert_sites.h"
#include "dm/object_address.h"
#include "dm/record.h"
#include "dm/sending_hold.h"
#include "dm/store_trace.h"
#include "dm/streamer.h"
#include "dm/trace.h"
#include "dm/tracer.h"

namespace veldrin::dm {

namespace {

// The sum is kept in 64 bits and checked after each digit, so it cannot overflow however long the
// text is: "2147483648" reaches 214748364 * 10 + 8, one past INT32_MAX, and throws. Characters are
// not checked, so the caller must pass digits only; an empty text gives 0.
ObjectId ParseObjectIdDigits(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) throw std::out_of_range("stoi argument out of range");
  }
  return static_cast<ObjectId>(value);
}

}  // namespace

// The allocator is declared before both tables, so it exists when they are made and is released
// after they are gone. Its name is built from _name because the parameter has been moved from by
// then.
Store::Store(int storeId, std::string name)
    : _storeId(storeId),
      _name(std::move(name)),
      _cachingAllocator(new core::CachingAllocator("store" + std::to_string(storeId) + _name)),
      _objects(*_cachingAllocator),
      _traceEntries(*_cachingAllocator) {
  ASSERT_SITE(_storeId, kStoreIdSet);
  ASSERT_SITE(_storeId > 0 && _storeId <= kMaxStoreId, kStoreIdInRange);
  _slot = TakeSlot(this);
  _debugSaveState = core::Config::GetInstance().Get<bool>("debug_save_state", false);
}

Store::~Store() { ReleaseSlot(_slot); }

namespace {
std::mutex slotLock;
int lastSlot = 0;  // guarded by slotLock
// Stores made while another of their number lived, oldest first; guarded
// by slotLock. FindStore gives the first store made with a number, and the
// first of these takes the number over when that one goes.
std::vector<Store*> laterStores;

// Past a failed check on the number, a store takes a slot but no number.
bool InRange(int storeId) { return storeId > 0 && storeId <= Store::kMaxStoreId; }
}  // namespace

uint8_t Store::TakeSlot(Store* store) {
  const std::lock_guard<std::mutex> hold(slotLock);
  // The slot after the last one taken: a slot comes back into use only after
  // all others did, so an object that outlives its store rarely finds another.
  for (int step = 1; step < kSlotCount; ++step) {
    // Runs through slots 1 to 255 and never gives 0: after slot 255 the first step yields 1 + 255
    // % 255 = 1. The last step comes back to lastSlot itself, so each slot is tried once before
    // the throw.
    const int slot = 1 + (lastSlot + step - 1) % (kSlotCount - 1);
    if (s_slots[slot].store) continue;
    s_slots[slot] = {store, store->_storeId};
    lastSlot = slot;
    if (!InRange(store->_storeId)) return static_cast<uint8_t>(slot);
    Store*& byNumber = s_stores[store->_storeId];
    if (byNumber) {
      laterStores.push_back(store);
    } else {
      byNumber = store;
    }
    return static_cast<uint8_t>(slot);
  }
  throw std::length_error("more than " + std::to_string(kSlotCount - 1) + " live stores");
}

void Store::ReleaseSlot(uint8_t slot) {
  const std::lock_guard<std::mutex> hold(slotLock);
  Store* const store = s_slots[slot].store;
  // From here on, FindStoreOf gives null for objects this store leaves behind, until another store
  // takes the slot.
  s_slots[slot] = {};
  if (!InRange(store->_storeId)) return;
  Store*& byNumber = s_stores[store->_storeId];
  const auto sameNumber = [store](const Store* other) {
    return other->_storeId == store->_storeId;
  };
  if (byNumber != store) {
    // A live store that does not hold its number was put in this list by TakeSlot, so the search
    // finds it.
    laterStores.erase(std::find(laterStores.begin(), laterStores.end(), store));
    return;
  }
  // The list is in order of making, so the oldest takes over: with A, B and C made under number 2,
  // A's end hands the number to B, and C stays listed.
  const auto next = std::find_if(laterStores.begin(), laterStores.end(), sameNumber);
  if (next == laterStores.end()) {
    byNumber = nullptr;
    return;
  }
  byNumber = *next;
  laterStores.erase(next);
}

Store& Store::GetMissingStore(int storeId) {
  if (storeId == 0) {
    LOG(dm.store, 0) << "object asked for store id 0.  we're about to die...";
  }
  const int id = storeId;
  ASSERT_SITE(id, kStoreIdAsked);
  Store* store = FindStore(id);
  ASSERT_SITE(store, kStoreFound);
  return *store;
}

// The object's slot no longer holds its store, so the number decides: another live store of that
// number is returned, and without one the check fails.
Store& Store::GetStoreOfGone(const Object& obj) { return GetStore(obj._id.store); }

void Store::FailInvalidObject(const Object& object) {
  const Object* obj = &object;
  ASSERT_SITE(obj->IsValid(), kStoreFetchedValid);
}

void Store::RegisterAllocator(ObjectType t, Allocator allocator) {
  ASSERT_SITE(!_allocators[t], kStoreAllocatorNew);
  _allocators[t] = std::move(allocator);
}

// An entry can hold an empty function, which counts as no allocator here and in AllocObject.
bool Store::HasAllocator(ObjectType type) const {
  const auto found = _allocators.find(type);
  return found != _allocators.end() && found->second;
}

std::shared_ptr<Object> Store::AllocObject(ObjectType t, ObjectId id) {
  CheckNotSending();
  const auto found = _allocators.find(t);
  if (found == _allocators.end() || !found->second) {
    core::FailAssertion("_allocators[t]", kStoreAllocatorKnown);
    // Past a check that returns, as calling the empty allocator would.
    throw std::bad_function_call();
  }
  std::shared_ptr<Object> obj = found->second();
  // An object made under a given id keeps it and skips ConstructObject, and _nextObjectId does not
  // move past that id.
  const bool fresh = id == 0;
  if (fresh) id = _nextObjectId++;
  // The id and store must be set before Register, which checks and files the object by them.
  // ConstructObject also runs first, so streamers and store traces meet an object that is already
  // constructed.
  obj->SetObjectMetadata(id, *this);
  if (fresh) obj->ConstructObject();
  OnAllocObject(obj, Register(*obj));
  LOG(dm.store, 7) << "allocated dynamic object " << id;
  return obj;
}

void Store::OnAllocObject(const std::shared_ptr<Object>& obj, ObjectEntry* entry) {
  ASSERT_SITE(obj->IsValid(), kStoreAllocedValid);
  // Registered just before, so the entry is there unless a callback of the
  // registration took it.
  const ObjectId id = obj->GetObjectId();
  if (!entry) entry = _objects.Find(id);
  if (entry) {
    // Until this line the entry has an empty weak reference, so a callback run by Register sees
    // the object as not dynamic. Listeners therefore hear of a new object first as registered and
    // then as allocated.
    entry->dynamic = obj;
  } else {
    _objects.Insert(id, ObjectEntry{obj.get(), obj});
  }
  for (Streamer* streamer : _streamers) streamer->OnAllocObject(obj);
  ForEachListener<true>(_storeTraces, [&](StoreTrace& t) { t.SignalAlloced(obj); });
}

void Store::RegisterObject(Object& obj) { Register(obj); }

Store::ObjectEntry* Store::Register(Object& obj) {
  CheckNotSending();
  ASSERT_SITE(!_saving, kStoreRegisterNotSaving);
  ASSERT_SITE(obj.IsValid(), kStoreRegisterValid);
  const ObjectId id = obj.GetObjectId();
  LOG(dm.store, 9) << "registering object " << id << " (type:" << obj.GetObjectClassName() << ")";
  // If the id is taken, the entry of the object already there stays as it was and the new one is
  // not marked as registered.
  auto [entry, inserted] = _objects.TryEmplace(id, ObjectEntry{&obj, {}});
  if (!inserted) {
    throw std::logic_error("data mode object " + std::to_string(id) + "being registered twice.");
  }
  obj._registered = true;
  // A record may have linked this id as its field before it was here.
  if (!_traceEntries.Empty() && _traceEntries.Find(id)) obj._storeTraced = true;
  // With nobody to tell, no callback can change the table.
  if (_streamers.empty() && _storeTraces.empty()) return entry;
  for (Streamer* streamer : _streamers) obj.QueueOnStreamer(*streamer);
  ForEachListener<true>(_storeTraces, [&](StoreTrace& t) { t.SignalRegistered(&obj); });
  return nullptr;
}

void Store::UnregisterObject(const Object& obj) {
  ASSERT_SITE(!_saving, kStoreUnregisterNotSaving);
  const ObjectId oid = obj.GetObjectId();
  LOG(dm.store, 9) << "unregistering object " << oid;
  if (oid != -1 && !_objects.Find(oid)) {
    core::FailAssertion("oid == -1 || _objects.find(oid) != _objects.end()", kStoreUnregisterKnown);
  }
  obj._registered = false;
  ObjectEntry* entry = _objects.Find(oid);
  // Another object under the same id belongs to a newer store of this id:
  // this one was left behind by an earlier store and must not evict it.
  if (!entry || entry->object != &obj) return;
  // Read before the erase, which ends the entry; the listeners below still need the answer.
  const bool dynamic = IsDynamic(*entry);
  // The entry goes before anybody is told, so a callback that looks up the id no longer finds the
  // dying object.
  _objects.Erase(oid);
  // The flag spares untraced objects a lookup. It is only a hint, since DisableAndClearTraces
  // drops entries without clearing it, so the entry is still checked.
  if (obj._storeTraced) {
    if (TraceEntry* traces = _traceEntries.Find(oid); traces && traces->list) {
      // This hold keeps the list alive during the walk even if a callback removes the entry that
      // owns it.
      const boost::intrusive_ptr<TraceList> list = traces->list;
      ForEachListener<false>(list->traces, [](Trace& t) { t.NotifyDestroyed(); });
    }
    // Looked up again: the callbacks may have changed the table.
    if (TraceEntry* traces = _traceEntries.Find(oid)) {
      if (traces->list) --_traceListCount;
      if (traces->owningRecord) --_recordLinkCount;
      _traceEntries.Erase(oid);
      ++_traceEntriesChanged;
    }
  }
  for (Streamer* streamer : _streamers) streamer->OnDestroyObject(oid, dynamic);
  ForEachListener<true>(_storeTraces, [&](StoreTrace& t) { t.SignalDestroyed(oid, dynamic); });
}

std::shared_ptr<Object> Store::FetchObject(ObjectId id, ObjectType) const {
  return LockDynamicObject(id);
}

// Also true for an object that has expired, until a fetch finds it so and resets the reference.
// Only a fetch tells whether the object can still be had.
bool Store::HasDynamicObject(ObjectId id) const {
  const ObjectEntry* entry = _objects.Find(id);
  return entry && IsDynamic(*entry);
}

std::vector<std::shared_ptr<Object>> Store::GetLiveObjectsOfType(ObjectType type) const {
  std::vector<std::shared_ptr<Object>> live;
  _objects.ForEach([&live, type](ObjectId, const ObjectEntry& entry) {
    // The reference is taken before the type is read, so the object cannot go in between.
    std::shared_ptr<Object> object = entry.dynamic.lock();
    if (object && object->GetObjectType() == type) live.push_back(std::move(object));
  });
  return live;
}

std::shared_ptr<Object> Store::FetchObjectByAddress(const std::string& address,
                                                    ObjectType expectedType) const {
  const std::optional<ObjectAddress> parts = MatchObjectAddress(address);
  if (!parts || parts->storeName != _name) return nullptr;
  return FetchObject(ParseObjectIdDigits(parts->digits), expectedType);
}

bool Store::IsValidStoreAddress(const std::string& address) const {
  const std::optional<ObjectAddress> parts = MatchObjectAddress(address);
  return parts && parts->storeName == _name;
}

// There is no index by stamp: each call walks the whole table and sorts what it finds.
std::vector<ObjectId> Store::GetModifiedObjects(int32_t generation) const {
  std::vector<ObjectId> ids;
  _objects.ForEach([&](ObjectId id, const ObjectEntry& entry) {
    const Object* obj = entry.object;
    if (obj->GetLastModified() < generation) return;
    ASSERT_SITE(obj->IsValid(), kStoreModifiedValid);
    ids.push_back(id);
  });
  std::sort(ids.begin(), ids.end());
  return ids;
}

void Store::AddTracer(std::shared_ptr<Tracer> tracer, int category) {
  ASSERT_SITE(!_tracingDisabled, kStoreAddTracer);
  auto [entry, inserted] = _tracers.try_emplace(category, std::move(tracer));
  if (!inserted) throw std::logic_error("duplicate tracer category " + std::to_string(category));
}

std::shared_ptr<Tracer> Store::GetTracer(int category) const {
  auto entry = _tracers.find(category);
  if (entry == _tracers.end()) {
    throw std::logic_error("store has no trace set for category " + std::to_string(category));
  }
  return entry->second;
}

bool Store::RemoveTracer(int category) { return _tracers.erase(category) > 0; }

void Store::AddStreamer(Streamer* streamer) {
  // Added before the walks, so the streamer also hears of objects registered while they run. The
  // first walk reports the live dynamic objects and the second queues every object, so all
  // allocations are known before the first state is queued.
  _streamers.push_back(streamer);
  // Each walk reads every object, far beyond the caches: the object a few
  // ids on is asked for early.
  constexpr ObjectId kAhead = 8;
  const auto prefetch = [this](ObjectId id) {
    // Keeps id + kAhead from overflowing at the top of the id range.
    if (id > std::numeric_limits<ObjectId>::max() - kAhead) return;
    if (const ObjectEntry* ahead = _objects.Find(id + kAhead)) __builtin_prefetch(ahead->object);
  };
  _objects.ForEach([&](ObjectId id, const ObjectEntry& entry) {
    prefetch(id);
    // A live dynamic entry's owner is its object's.
    if (!entry.dynamic.expired()) streamer->OnAllocObject(*entry.object, entry.dynamic);
  });
  _objects.ForEach([&](ObjectId id, const ObjectEntry& entry) {
    prefetch(id);
    entry.object->QueueOnStreamer(*streamer);
  });
}

bool Store::RemoveStreamer(Streamer* streamer) {
  return stdutil::FastRemoveUnique(_streamers, streamer);
}

void Store::NotifyStreamersModified(Object& obj) {
  for (Streamer* streamer : _streamers) streamer->OnModified(&obj);
}

std::shared_ptr<StoreTrace> Store::TraceStore() {
  ASSERT_SITE(!_tracingDisabled, kStoreTraceStore);
  auto trace = std::make_shared<StoreTrace>(*this);
  _storeTraces.push_back({trace, nullptr});
  return trace;
}

std::shared_ptr<StoreTrace> Store::TraceStoreForNotes() {
  std::shared_ptr<StoreTrace> trace = TraceStore();
  // Relies on TraceStore having just put the new trace at the back of the list.
  _storeTraces.back().takesNote = trace.get();
  return trace;
}

// The new list has no holds yet; the first intrusive_ptr to it makes one, and the release of the
// last calls Destroy.
Store::TraceList* Store::TraceList::Make(core::CachingAllocator& pool) {
  void* block = pool.Allocate(sizeof(TraceList));
  if (!block) throw std::bad_alloc();
  return new (block) TraceList(pool);
}

void Store::TraceList::Destroy(TraceList* list) {
  // The pool is known only through the list's own allocator, so it is read before the destructor
  // runs.
  core::CachingAllocator* pool = list->traces.get_allocator().GetPool();
  list->~TraceList();
  pool->Free(list, sizeof(TraceList));
}

Store::TraceEntry& Store::AddTraceEntry(ObjectId id, TraceEntry entry) {
  // Without the flag, StampIfUnheard could take the object as unheard and its traces would miss
  // changes. If no object has the id yet, Register sets the flag when one arrives.
  if (Object* obj = FetchStaticObject(id)) obj->_storeTraced = true;
  ++_traceEntriesChanged;
  return _traceEntries.Insert(id, std::move(entry));
}

void Store::LinkRecordFields(const Record& record) {
  const ObjectId recordId = record.GetObjectId();
  for (const Record::Field& field : record.GetFields()) {
    TraceEntry* entry = _traceEntries.Find(field.id);
    if (!entry) {
      AddTraceEntry(field.id, TraceEntry{nullptr, recordId});
      ++_recordLinkCount;
      continue;
    }
    // Counts entries with a link, not calls: a traced field 12 with owningRecord 0 that is linked
    // to record 7 adds one, and linking it again adds nothing.
    if (!entry->owningRecord) ++_recordLinkCount;
    entry->owningRecord = recordId;
  }
}

void Store::DisableAndClearTraces() {
  _tracingDisabled = true;
  _storeTraces.clear();
  // The record links stay: a field's change still names its record.
  std::vector<ObjectId> emptied;
  _traceEntries.ForEach([&](ObjectId id, const TraceEntry& entry) {
    // Ids are only gathered here, because erasing would change the table under the walk. Entries
    // with a record link stay and lose just their list, which is why _recordLinkCount is left
    // alone below.
    if (!entry.owningRecord) emptied.push_back(id);
  });
  for (ObjectId id : emptied) _traceEntries.Erase(id);
  _traceEntries.ForEach([](ObjectId, TraceEntry& entry) { entry.list.reset(); });
  ++_traceEntriesChanged;
  _traceListCount = 0;
  _tracers.clear();
}

absl::flat_hash_map<const char*, int32_t> Store::GetTraceReasons() const {
  absl::flat_hash_map<const char*, int32_t> counts;
  _traceEntries.ForEach([&](ObjectId, const TraceEntry& entry) {
    // An entry may exist for its record link alone and then has no list.
    if (!entry.list) return;
    for (const ListenerRef<Trace>& ref : entry.list->traces) {
      if (const std::shared_ptr<Trace> trace = ref.weak.lock()) ++counts[trace->GetReason()];
    }
  });
  return counts;
}

void Store::PushStoreState(StoreTrace& trace) {
  _objects.ForEach([&](ObjectId, const ObjectEntry& entry) {
    // The locked reference keeps the object alive through the callback; expired objects are passed
    // over.
    if (std::shared_ptr<Object> obj = entry.dynamic.lock()) trace.SignalAlloced(obj);
  });
  _objects.ForEach(
      [&](ObjectId, const ObjectEntry& entry) { trace.SignalRegistered(entry.object); });
}

void Store::CacheObject(const std::shared_ptr<Object>& obj, const std::string& key) {
  // Only the id is kept, so caching does not keep the object alive. A second object of the same
  // type and key replaces the first.
  _cachedObjects[obj->GetObjectType()][key] = obj->GetObjectId();
}

void Store::OnLoaded() {
  std::vector<std::shared_ptr<Object>> live;
  live.reserve(_objects.Size());
  _objects.ForEach([&](ObjectId, const ObjectEntry& entry) {
    // Strong references are gathered first, so OnLoadObject may make or drop objects without
    // disturbing a walk of the table. Each gathered object lives until the loop is over, and
    // objects made during it are not visited.
    if (std::shared_ptr<Object> obj = entry.dynamic.lock()) live.push_back(std::move(obj));
  });
  std::sort(live.begin(), live.end(),
            [](const auto& a, const auto& b) { return a->GetObjectId() < b->GetObjectId(); });
  for (const auto& obj : live) obj->OnLoadObject(Persistence);
}

}  // namespace veldrin::dm
