#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "core/assert_site.h"
#include "core/caching_allocator.h"
#include "core/log.h"
#include "dm/assert_sites.h"
#include "dm/caching_std_allocator.h"
#include "dm/listener_list.h"
#include "dm/object.h"
#include "dm/object_id_table.h"
#include "dm/trace_kind.h"

struct lua_State;

namespace google::protobuf::io {
class CodedInputStream;
class CodedOutputStream;
}  // namespace google::protobuf::io

namespace veldrin::dm {

class Record;
class StoreTrace;
class Streamer;
class Trace;
class Tracer;
class TracerBuffered;

inline constexpr const char* kStoreSourceFile = "source/dm/store";

// The registry of one side's data-model objects: ids, generation numbers,
// allocation by type id and lookup. It keeps raw pointers and weak
// references only; whoever holds an object's shared pointer owns it. A store
// and all its objects belong to one thread.
class Store {
 public:
  using Allocator = std::function<std::shared_ptr<Object>()>;
  // The dynamic objects a load recreated; the store itself holds them
  // weakly.
  using ObjectMap = absl::flat_hash_map<ObjectId, std::shared_ptr<Object>>;
  using LoadProgress = std::function<void(int percent)>;

  // Store ids 1 to 3: the server's "game", the client's replica "game" and
  // the client's authoring store "tmp".
  static constexpr int kMaxStoreId = 3;

  Store(int storeId, std::string name);
  // Notifies nobody; objects that outlive the store find no store to leave.
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The live store of that id; asserts for id 0.
  static Store& GetStore(int storeId) {
    if (Store* store = FindStore(storeId)) return *store;
    return GetMissingStore(storeId);
  }
  // The live store of that id, or null.
  static Store* FindStore(int storeId) {
    return storeId > 0 && storeId <= kMaxStoreId ? s_stores[storeId] : nullptr;
  }
  // The live store that gave `obj` its id, or null once it is gone.
  static Store* FindStoreOf(const Object& obj) {
    const Slot& slot = s_slots[obj._storeSlot];
    return slot.storeId == obj._id.store ? slot.store : nullptr;
  }
  // The same; asserts as GetStore does when it is gone.
  static Store& GetStoreOf(const Object& obj) {
    if (Store* store = FindStoreOf(obj)) return *store;
    return GetStoreOfGone(obj);
  }

  int GetStoreId() const { return _storeId; }
  const std::string& GetName() const { return _name; }

  // The Lua state of this side's script host (its callback thread), in
  // which every Lua value of the store's objects is made; null until the
  // side sets it. Not owned.
  lua_State* GetInterpreter() const { return _interpreter; }
  void SetInterpreter(lua_State* L) { _interpreter = L; }

  ObjectId GetNextObjectId() { return _nextObjectId++; }
  // The id the next object will take, left for it.
  ObjectId PeekNextObjectId() const { return _nextObjectId; }
  int32_t GetNextGenerationId() { return static_cast<int32_t>(_nextGenerationId++); }
  // The stamp the next change will take, left for it.
  int32_t PeekNextGenerationId() const { return static_cast<int32_t>(_nextGenerationId); }

  void RegisterAllocator(ObjectType type, Allocator allocator);
  bool HasAllocator(ObjectType type) const;
  // The allocator of T's type id: each object is made together with its
  // reference count in one block of this store's caching allocator.
  template <typename T>
  void RegisterAllocator();
  // Creates, identifies and registers an object; id 0 takes a fresh id and
  // runs the object's ConstructObject.
  std::shared_ptr<Object> AllocObject(ObjectType type, ObjectId id = 0);
  template <typename T>
  std::shared_ptr<T> AllocObject(ObjectId id = 0);

  void RegisterObject(Object& obj);
  void UnregisterObject(const Object& obj);

  // Any registered object, allocated here or a member of another one.
  Object* FetchStaticObject(ObjectId id) const {
    const ObjectEntry* entry = _objects.Find(id);
    return entry ? entry->object : nullptr;
  }
  // Only objects this store allocated; an expired entry is dropped. The
  // expected type is not examined: the typed fetch checks the class.
  std::shared_ptr<Object> FetchObject(ObjectId id, ObjectType expectedType = -1) const;
  // The object as a T, or empty (logged when the id names another class).
  template <typename T>
  std::shared_ptr<T> FetchObject(ObjectId id) const;
  // The same object as FetchObject<T>, without taking a reference: for a
  // caller that is done with it before anything can let the object go.
  template <typename T>
  T* FetchObjectPtr(ObjectId id) const;
  bool HasDynamicObject(ObjectId id) const;
  // The live objects of `type` this store allocated.
  std::vector<std::shared_ptr<Object>> GetLiveObjectsOfType(ObjectType type) const;

  // "object://" + this store's name + "/" + decimal id. An id beyond int32
  // throws std::out_of_range.
  std::shared_ptr<Object> FetchObjectByAddress(const std::string& address,
                                               ObjectType expectedType = -1) const;
  bool IsValidStoreAddress(const std::string& address) const;

  // Ids of the registered objects stamped at or after `generation`, ascending.
  std::vector<ObjectId> GetModifiedObjects(int32_t generation) const;

  // Named shared objects, by their type and a key.
  void CacheObject(const std::shared_ptr<Object>& obj, const std::string& key);
  template <typename T>
  std::shared_ptr<T> FetchCachedObject(const std::string& key);

  // After a whole game was loaded: OnLoadObject(Persistence) on every live
  // object this store allocated, in id order.
  void OnLoaded();

  // The notice of a boxed value M whose value has just been changed: stamps
  // it and tells the store traces and the box's traces. An object nobody
  // listens to is only stamped, here; the rest is defined in store_notify.h,
  // instantiated per boxed type.
  template <typename M>
  void OnBoxedChanged(M& box, const typename M::Value& value) {
    if (StampIfUnheard(box)) return;
    TellBoxedChanged(box, value);
  }
  // The notices of a map M whose `key` (as its caller gave it) has just got
  // `value`, by insertion, replacement or invalidation, or has just been
  // removed: stamp it and tell the store traces and the map's traces.
  template <typename M>
  void OnMapChanged(M& map, const typename M::Key& key, const typename M::Value& value) {
    if (StampIfUnheard(map)) return;
    TellMapChanged(map, key, value);
  }
  template <typename M>
  void OnMapRemoved(M& map, const typename M::Key& key) {
    if (StampIfUnheard(map)) return;
    TellMapRemoved(map, key);
  }
  // The notices of a set M that is about to get or has just lost `element`:
  // stamp it and tell the store traces and the set's traces.
  template <typename M>
  void OnSetAdded(M& set, const typename M::Value& element) {
    if (StampIfUnheard(set)) return;
    TellSetAdded(set, element);
  }
  template <typename M>
  void OnSetRemoved(M& set, const typename M::Value& element) {
    if (StampIfUnheard(set)) return;
    TellSetRemoved(set, element);
  }

  // One tracer per trace category; a category is given only once.
  void AddTracer(std::shared_ptr<Tracer> tracer, int category);
  std::shared_ptr<Tracer> GetTracer(int category) const;
  bool HasTracer(int category) const { return _tracers.contains(category); }
  // Frees the category for another tracer; false when it held none.
  bool RemoveTracer(int category);

  // The replicas of this store: each streamer hears of every allocation,
  // registration, change and destruction. Not owned; a streamer leaves
  // before it dies. Adding one queues the whole store on it.
  void AddStreamer(Streamer* streamer);
  // False when `streamer` was not added.
  bool RemoveStreamer(Streamer* streamer);
  // A listener to every object of this store; the caller owns it.
  std::shared_ptr<StoreTrace> TraceStore();
  // Every live dynamic object to `trace` as allocated, then every
  // registered object as registered.
  void PushStoreState(StoreTrace& trace);

  // Ends tracing for the rest of the store's life: the store traces, the
  // object traces and the tracers are let go, and none may be added again.
  // Changes still stamp their objects. Never from inside a notification.
  void DisableAndClearTraces();
  bool IsTracingDisabled() const { return _tracingDisabled; }

  // The trace of object `obj` under a category's tracer: immediate for a
  // sync tracer, buffered for a buffered one. The caller owns it. Defined in
  // store_trace_object.h, instantiated per traced type.
  template <typename M>
  std::shared_ptr<typename TraceKind<M>::Face> TraceObject(const char* reason, M& obj,
                                                           int category);
  template <typename M>
  std::shared_ptr<typename TraceKind<M>::Face> TraceObject(const char* reason, M& obj,
                                                           Tracer& tracer);

  // Live traces of the store's objects by reason; reasons are interned, so
  // the text's address tells them apart. Expired traces are not counted.
  absl::flat_hash_map<const char*, int32_t> GetTraceReasons() const;

  // The store's own tables under the null address, every registered
  // object, every live trace and every tracer.
  void ReportMemoryProfile(MemoryProfile& profile) const;

  // The save file: a header, the dynamic objects with their types, then
  // every registered object's state in ascending id, each message after its
  // 32-bit little-endian length. Written beside the old file and renamed
  // over it only once every byte is on disk, so a failed save (false, with
  // `error`) leaves the old file as it was. Defined in store_save.cpp.
  bool Save(const std::string& filename, std::string& error);
  // Into a freshly made store. A damaged file fails with `error` naming the
  // problem, and the store is left empty. On success `objects` holds the
  // recreated dynamic objects; `progress` may be empty.
  bool Load(const std::string& filename, std::string& error, ObjectMap& objects,
            const LoadProgress& progress);
  // One registered object's state as bytes, and back into the object of
  // the saved id; the store's counters are not touched.
  std::string SaveObject(ObjectId id, std::string& error) const;
  bool LoadObject(const std::string& bytes, std::string& error);
  // Loads one object's state; on failure the object keeps the value and
  // stamp it had, and `error` says why. A box's trace that throws at the
  // new value is a failure too, and leaves the box with it.
  bool LoadObjectState(Object& obj, SerializationType type, const Protocol::Object& state,
                       std::string& error);
  void SaveHeader(google::protobuf::io::CodedOutputStream& out) const;

  size_t GetObjectCount() const { return _objects.Size(); }
  // Pools the small blocks of the buffered tracers' queues; named "store" +
  // store id + name ("store2game").
  core::CachingAllocator& GetCachingAllocator() { return *_cachingAllocator; }

 private:
  // Its store trace only takes note of ids.
  friend class TracerBuffered;
  // Reads the changes counted on an object's trace list.
  friend class TraceNotes;
  // Takes this store's slot when it is identified here.
  friend class Object;

  // A registered object; `dynamic` is set, and may have expired, for one
  // this store allocated.
  struct ObjectEntry {
    explicit operator bool() const { return object != nullptr; }
    Object* object = nullptr;
    std::weak_ptr<Object> dynamic;
  };
  // The traces of one object, in the store's caching allocator, where the
  // lists of objects traced one after the other lie side by side. Counted
  // without atomics (a store belongs to one thread), so that a walk can
  // hold the list cheaply while callbacks take it out of the table.
  struct TraceList {
    explicit TraceList(core::CachingAllocator& pool)
        : traces(CachingStdAllocator<ListenerRef<Trace>>(pool)) {}
    static TraceList* Make(core::CachingAllocator& pool);

    friend void intrusive_ptr_add_ref(TraceList* list) { ++list->holds; }
    friend void intrusive_ptr_release(TraceList* list) {
      if (--list->holds == 0) Destroy(list);
    }
    static void Destroy(TraceList* list);

    uint32_t holds = 0;
    // Of those, the holds of traces that read `changes`; the others are
    // the entry's and the walks'.
    uint32_t noteHolds = 0;
    // Entries still live when the list was last pruned; a list that grows
    // to twice that drops its expired entries, so re-tracing an object
    // that never changes does not grow it without end.
    uint32_t liveAtPrune = 0;
    // Entries that must be told of each change, as made and recounted at
    // each pruning. With none, every trace only takes note, so a change
    // counts itself in `changes` instead of walking the list: nothing can
    // run between the notes to tell them apart.
    uint32_t told = 0;
    uint64_t changes = 0;
    ListenerList<Trace, CachingStdAllocator<ListenerRef<Trace>>> traces;
  };
  // What the store keeps under an object id for its change notices: the
  // traces installed on it, and the traced record it is a field of (0 for
  // none).
  struct TraceEntry {
    explicit operator bool() const { return list || owningRecord; }
    boost::intrusive_ptr<TraceList> list;
    ObjectId owningRecord = 0;
  };

  // Out of line: log, then fail their checks.
  static Store& GetMissingStore(int storeId);
  // GetStoreOf past the object's own store; out of line, so that the usual
  // case stays small where it is inlined.
  [[gnu::cold, gnu::noinline]] static Store& GetStoreOfGone(const Object& obj);
  static void FailInvalidObject(const Object& object);
  static bool IsDynamic(const ObjectEntry& entry) {
    // Non-empty, even when expired.
    return std::weak_ptr<Object>().owner_before(entry.dynamic);
  }
  // An expired dynamic entry is dropped; null then.
  std::shared_ptr<Object> LockDynamicObject(ObjectId id) const;
  Object* FindDynamicObject(ObjectId id) const;
  template <typename T>
  static T* CastObject(Object& obj);
  // Out of line, so that the exact check stays small enough to inline.
  template <typename T>
  [[gnu::noinline]] static T* SearchCast(Object& obj);
  // The same reference as a T (`typed` is `obj` cast), leaving `obj` empty.
  template <typename T>
  static std::shared_ptr<T> HandOver(std::shared_ptr<Object>&& obj, T* typed);
  template <typename T>
  static void LogFailedCast(ObjectId id);

  // The whole notice of a change that nobody hears: a stamp. False, with
  // nothing done, when the object has listeners or is invalid.
  bool StampIfUnheard(Object& obj) {
    if (obj._storeTraced || !_storeTraces.empty() || !_streamers.empty() || !obj.IsValid())
      return false;
    obj._timestamp = GetNextGenerationId();
    return true;
  }
  template <typename M>
  void TellBoxedChanged(M& box, const typename M::Value& value);
  template <typename M>
  void TellMapChanged(M& map, const typename M::Key& key, const typename M::Value& value);
  template <typename M>
  void TellMapRemoved(M& map, const typename M::Key& key);
  template <typename M>
  void TellSetAdded(M& set, const typename M::Value& element);
  template <typename M>
  void TellSetRemoved(M& set, const typename M::Value& element);

  // A store trace whose callbacks, once set, only take note of what they
  // are told; the store tells it without holding it.
  std::shared_ptr<StoreTrace> TraceStoreForNotes();
  // RegisterObject's work. Returns the new entry while it is sure to be
  // there (no callback ran), else null.
  ObjectEntry* Register(Object& obj);
  // `entry` is the object's as Register returned it.
  void OnAllocObject(const std::shared_ptr<Object>& obj, ObjectEntry* entry);
  template <typename Kind, typename M, typename Action>
  [[gnu::always_inline]] void OnObjectChanged(M& obj, const Action& action);
  // The store traces, then the traces of `entry`, the entry of `id` (null
  // when it has none). Returns the entry of `id` as it is afterwards.
  template <typename Kind, typename Sync, typename Action>
  [[gnu::always_inline]] TraceEntry* NotifyTraces(ObjectId id, TraceEntry* entry,
                                                  const Action& action);
  void NotifyStoreTraces(ObjectId id);
  // Enters `entry` for `id`, which has none, and marks the registered
  // object of that id as traced.
  TraceEntry& AddTraceEntry(ObjectId id, TraceEntry entry);
  // The sections of a load; false with `error` set on a damaged file.
  bool LoadHeader(google::protobuf::io::CodedInputStream& in, std::string& error);
  bool LoadObjectList(google::protobuf::io::CodedInputStream& in, std::string& error,
                      ObjectMap& objects);
  bool LoadObjects(google::protobuf::io::CodedInputStream& in, std::string& error,
                   const LoadProgress& progress, std::ostream* dump);
  // The factory's steps after the check and the tracer lookup.
  template <typename M>
  std::shared_ptr<typename TraceKind<M>::Face> MakeTrace(const char* reason, M& obj, ObjectId id,
                                                         Tracer& tracer);
  // Every field of `record` leads its changes to the record's traces.
  void LinkRecordFields(const Record& record);
  void NotifyStreamersModified(Object& obj);
  // A map or set M is about to tell its traces of a change.
  template <typename M>
  void NotifyStreamersOfChange(M& container);

  // The store's objects come from its caching allocator and may outlive
  // it: the allocator goes when the last of its blocks does.
  struct ReleaseAllocator {
    void operator()(core::CachingAllocator* allocator) const { allocator->Release(); }
  };

  inline static Store* s_stores[kMaxStoreId + 1] = {};
  // Every live store, by the slot it took when made; slot 0 stays empty, for
  // objects no store has identified. Written under a lock (the server and
  // the client make theirs on two threads), read by a store's own thread
  // for its own slot only.
  static constexpr int kSlotCount = 256;
  // The store's number beside its pointer: an object checks that the slot
  // still holds its own store without a load from the store. A free slot
  // holds no store.
  struct Slot {
    Store* store;
    int32_t storeId;
  };
  inline static Slot s_slots[kSlotCount] = {};
  static uint8_t TakeSlot(Store* store);
  static void ReleaseSlot(uint8_t slot);

  int _storeId;
  uint8_t _slot = 0;
  std::string _name;
  lua_State* _interpreter = nullptr;
  ObjectId _nextObjectId = 1;
  // Unsigned so a long game wraps instead of overflowing.
  uint32_t _nextGenerationId = 1;
  std::unique_ptr<core::CachingAllocator, ReleaseAllocator> _cachingAllocator;
  // Every registered object, with the weak reference of the dynamic ones.
  mutable ObjectIdTable<ObjectEntry> _objects;
  absl::flat_hash_map<ObjectType, Allocator> _allocators;
  absl::flat_hash_map<ObjectType, absl::flat_hash_map<std::string, ObjectId>> _cachedObjects;
  bool _saving = false;
  bool _debugSaveState = false;
  bool _tracingDisabled = false;
  ListenerList<StoreTrace> _storeTraces;
  // Object ids with traces or a record link. The lists are counted, so that
  // a walk survives the object's destruction by a callback.
  ObjectIdTable<TraceEntry> _traceEntries;
  size_t _traceListCount = 0;
  size_t _recordLinkCount = 0;
  // Rises whenever an entry comes or goes: a notice that ran callbacks
  // looks its entry up again only then.
  uint64_t _traceEntriesChanged = 0;
  absl::flat_hash_map<int, std::shared_ptr<Tracer>> _tracers;
  std::vector<Streamer*> _streamers;
};

template <typename T>
void Store::RegisterAllocator() {
  RegisterAllocator(T::GetObjectTypeStatic(), [this] {
    return std::allocate_shared<T>(CachingStdAllocator<T>(*_cachingAllocator));
  });
}

template <typename T>
std::shared_ptr<T> Store::AllocObject(ObjectId id) {
  std::shared_ptr<Object> obj = AllocObject(T::GetObjectTypeStatic(), id);
  std::shared_ptr<T> typed;
  if (T* cast = obj ? CastObject<T>(*obj) : nullptr) typed = HandOver(std::move(obj), cast);
  ASSERT_SITE(typed, kStoreAllocatedClass);
  return typed;
}

template <typename T>
inline T* Store::CastObject(Object& obj) {
  // The exact class, read from the object's dispatch table, settles the
  // usual case without a search of the class hierarchy.
  if (typeid(obj) == typeid(T)) return static_cast<T*>(&obj);
  return SearchCast<T>(obj);
}

template <typename T>
T* Store::SearchCast(Object& obj) {
  return dynamic_cast<T*>(&obj);
}

template <typename T>
void Store::LogFailedCast(ObjectId id) {
  LOG(dm.store, 0) << "unable to convert object " << id
                   << " to shared_ptr of type: " << T::GetObjectTypeStatic()
                   << " className: " << T::GetObjectClassNameStatic();
}

inline std::shared_ptr<Object> Store::LockDynamicObject(ObjectId id) const {
  ObjectEntry* entry = _objects.Find(id);
  if (!entry) return nullptr;
  std::shared_ptr<Object> obj = entry->dynamic.lock();
  if (!obj) {
    entry->dynamic.reset();
    return nullptr;
  }
  if (!obj->IsValid()) FailInvalidObject(*obj);
  return obj;
}

inline Object* Store::FindDynamicObject(ObjectId id) const {
  ObjectEntry* entry = _objects.Find(id);
  if (!entry) return nullptr;
  if (entry->dynamic.expired()) {
    entry->dynamic.reset();
    return nullptr;
  }
  if (!entry->object->IsValid()) FailInvalidObject(*entry->object);
  return entry->object;
}

template <typename T>
std::shared_ptr<T> Store::HandOver(std::shared_ptr<Object>&& obj, T* typed) {
#if __cplusplus > 201703L
  return std::shared_ptr<T>(std::move(obj), typed);
#elif defined(__GLIBCXX__)
  // libstdc++'s base class has the moving aliasing constructor that C++20
  // exposes: the reference changes hands without touching the count, where
  // an aliasing copy costs two more atomic operations.
  std::shared_ptr<T> result;
  static_cast<std::__shared_ptr<T>&>(result) = std::__shared_ptr<T>(std::move(obj), typed);
  return result;
#else
  return std::shared_ptr<T>(obj, typed);
#endif
}

template <typename T>
std::shared_ptr<T> Store::FetchObject(ObjectId id) const {
  ObjectEntry* entry = _objects.Find(id);
  if (!entry) return nullptr;
  // The object is examined before its count is raised, so that its loads
  // overlap the count's; what they found counts only once the lock holds.
  // A listed object is never freed: at worst its destructor is running,
  // and the lock then fails.
  Object& listed = *entry->object;
  T* const typed = CastObject<T>(listed);
  const bool valid = listed.IsValid();
  std::shared_ptr<Object> obj = entry->dynamic.lock();
  if (!obj) {
    entry->dynamic.reset();
    return nullptr;
  }
  if (!valid) FailInvalidObject(listed);
  if (typed) return HandOver(std::move(obj), typed);
  LogFailedCast<T>(id);
  return nullptr;
}

template <typename T>
T* Store::FetchObjectPtr(ObjectId id) const {
  Object* obj = FindDynamicObject(id);
  if (!obj) return nullptr;
  if (T* typed = CastObject<T>(*obj)) return typed;
  LogFailedCast<T>(id);
  return nullptr;
}

template <typename T>
std::shared_ptr<T> Store::FetchCachedObject(const std::string& key) {
  ObjectId& id = _cachedObjects[T::GetObjectTypeStatic()][key];
  if (id <= 0) return nullptr;
  return FetchObject<T>(id);
}

}  // namespace veldrin::dm
