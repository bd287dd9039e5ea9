#include "dm/store.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "core/assert.h"
#include "core/caching_allocator.h"
#include "core/config.h"
#include "core/log.h"
#include "core/stdutil.h"
#include "dm/record.h"
#include "dm/store_trace.h"
#include "dm/streamer.h"
#include "dm/trace.h"
#include "dm/tracer.h"

namespace veldrin::dm {

namespace {

constexpr const char* kSourceFile = "source/dm/store";

Store* g_stores[Store::kMaxStoreId + 1] = {};

constexpr std::string_view kAddressPrefix = "object://";

// "^object://(.*)/(\d+)$" (ECMAScript, where "." stops at line ends), matched
// by hand: addresses come from pages and scripts, and a backtracking regex
// recurses per character.
bool ParseObjectAddress(std::string_view address, std::string_view* storeName,
                        std::string_view* digits) {
  if (address.substr(0, kAddressPrefix.size()) != kAddressPrefix) return false;
  const std::string_view rest = address.substr(kAddressPrefix.size());
  const size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view name = rest.substr(0, slash);
  const std::string_view number = rest.substr(slash + 1);
  if (number.empty()) return false;
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (name.find_first_of("\n\r") != std::string_view::npos) return false;
  *storeName = name;
  *digits = number;
  return true;
}

ObjectId ParseObjectIdDigits(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) throw std::out_of_range("stoi argument out of range");
  }
  return static_cast<ObjectId>(value);
}

}  // namespace

Store::Store(int storeId, std::string name)
    : _storeId(storeId),
      _name(std::move(name)),
      _cachingAllocator(
          std::make_unique<core::CachingAllocator>("store" + std::to_string(storeId) + _name)) {
  ASSERT_AT(_storeId, kSourceFile, __LINE__);
  ASSERT_AT(_storeId > 0 && _storeId <= kMaxStoreId, kSourceFile, __LINE__);
  g_stores[_storeId] = this;
  _debugSaveState = core::Config::GetInstance().Get<bool>("debug_save_state", false);
}

Store::~Store() {
  if (g_stores[_storeId] == this) g_stores[_storeId] = nullptr;
}

Store& Store::GetStore(int storeId) {
  if (storeId == 0) {
    LOG(dm.store, 0) << "object asked for store id 0.  we're about to die...";
  }
  const int id = storeId;
  ASSERT_AT(id, kSourceFile, __LINE__);
  Store* store = FindStore(id);
  ASSERT_AT(store, kSourceFile, __LINE__);
  return *store;
}

Store* Store::FindStore(int storeId) {
  if (storeId <= 0 || storeId > kMaxStoreId) return nullptr;
  return g_stores[storeId];
}

int32_t Store::GetNextGenerationId() { return static_cast<int32_t>(_nextGenerationId++); }

void Store::RegisterAllocator(ObjectType t, Allocator allocator) {
  ASSERT_AT(!_allocators[t], kSourceFile, __LINE__);
  _allocators[t] = std::move(allocator);
}

std::shared_ptr<Object> Store::AllocObject(ObjectType t, ObjectId id) {
  ASSERT_AT(_allocators[t], kSourceFile, __LINE__);
  std::shared_ptr<Object> obj = _allocators[t]();
  const bool fresh = id == 0;
  if (fresh) id = _nextObjectId++;
  obj->SetObjectMetadata(id, *this);
  if (fresh) obj->ConstructObject();
  RegisterObject(*obj);
  OnAllocObject(obj);
  LOG(dm.store, 7) << "allocated dynamic object " << id;
  return obj;
}

void Store::OnAllocObject(const std::shared_ptr<Object>& obj) {
  ASSERT_AT(obj->IsValid(), kSourceFile, __LINE__);
  _dynamicObjects[obj->GetObjectId()] = obj;
  for (Streamer* streamer : _streamers) streamer->OnAllocObject(obj);
  stdutil::ForEachPrune(_storeTraces,
                        [&](const std::shared_ptr<StoreTrace>& t) { t->SignalAlloced(obj); });
}

void Store::RegisterObject(Object& obj) {
  ASSERT_AT(!_saving, kSourceFile, __LINE__);
  ASSERT_AT(obj.IsValid(), kSourceFile, __LINE__);
  const ObjectId id = obj.GetObjectId();
  LOG(dm.store, 9) << "registering object " << id << " (type:" << obj.GetObjectClassName() << ")";
  auto [entry, inserted] = _objects.try_emplace(id, &obj);
  if (!inserted) {
    throw std::logic_error("data mode object " + std::to_string(id) + "being registered twice.");
  }
  for (Streamer* streamer : _streamers) obj.QueueOnStreamer(*streamer);
  stdutil::ForEachPrune(_storeTraces,
                        [&](const std::shared_ptr<StoreTrace>& t) { t->SignalRegistered(&obj); });
}

void Store::UnregisterObject(const Object& obj) {
  ASSERT_AT(!_saving, kSourceFile, __LINE__);
  const ObjectId oid = obj.GetObjectId();
  LOG(dm.store, 9) << "unregistering object " << oid;
  ASSERT_AT(oid == -1 || _objects.find(oid) != _objects.end(), kSourceFile, __LINE__);
  auto entry = _objects.find(oid);
  // Another object under the same id belongs to a newer store of this id:
  // this one was left behind by an earlier store and must not evict it.
  if (entry == _objects.end() || entry->second != &obj) return;
  _objects.erase(entry);
  const bool dynamic = _dynamicObjects.erase(oid) > 0;
  if (auto traces = _traces.find(oid); traces != _traces.end()) {
    const std::shared_ptr<TraceList> list = traces->second;
    stdutil::ForEachPrune(*list, [](const std::shared_ptr<Trace>& t) { t->NotifyDestroyed(); });
    _traces.erase(oid);
  }
  _owningRecords.erase(oid);
  for (Streamer* streamer : _streamers) streamer->OnDestroyObject(oid, dynamic);
  stdutil::ForEachPrune(_storeTraces, [&](const std::shared_ptr<StoreTrace>& t) {
    t->SignalDestroyed(oid, dynamic);
  });
}

Object* Store::FetchStaticObject(ObjectId id) const {
  auto entry = _objects.find(id);
  return entry == _objects.end() ? nullptr : entry->second;
}

std::shared_ptr<Object> Store::FetchObject(ObjectId id, ObjectType) const {
  auto entry = _dynamicObjects.find(id);
  if (entry == _dynamicObjects.end()) return nullptr;
  std::shared_ptr<Object> obj = entry->second.lock();
  if (!obj) {
    _dynamicObjects.erase(entry);
    return nullptr;
  }
  ASSERT_AT(obj->IsValid(), kSourceFile, __LINE__);
  return obj;
}

bool Store::HasDynamicObject(ObjectId id) const { return _dynamicObjects.contains(id); }

std::shared_ptr<Object> Store::FetchObjectByAddress(const std::string& address,
                                                    ObjectType expectedType) const {
  std::string_view storeName, digits;
  if (!ParseObjectAddress(address, &storeName, &digits)) return nullptr;
  if (storeName != _name) return nullptr;
  return FetchObject(ParseObjectIdDigits(digits), expectedType);
}

bool Store::IsValidStoreAddress(const std::string& address) const {
  std::string_view storeName, digits;
  return ParseObjectAddress(address, &storeName, &digits) && storeName == _name;
}

std::vector<ObjectId> Store::GetModifiedObjects(int32_t generation) const {
  std::vector<ObjectId> ids;
  for (const auto& [id, obj] : _objects) {
    if (obj->GetLastModified() < generation) continue;
    ASSERT_AT(obj->IsValid(), kSourceFile, __LINE__);
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

void Store::AddTracer(std::shared_ptr<Tracer> tracer, int category) {
  ASSERT_AT(!_tracingDisabled, kSourceFile, __LINE__);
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
  _streamers.push_back(streamer);
  for (const auto& [id, weak] : _dynamicObjects) {
    if (std::shared_ptr<Object> obj = weak.lock()) streamer->OnAllocObject(obj);
  }
  for (const auto& [id, obj] : _objects) obj->QueueOnStreamer(*streamer);
}

bool Store::RemoveStreamer(Streamer* streamer) {
  return stdutil::FastRemoveUnique(_streamers, streamer);
}

void Store::NotifyStreamersModified(Object& obj) {
  for (Streamer* streamer : _streamers) streamer->OnModified(&obj);
}

std::shared_ptr<StoreTrace> Store::TraceStore() {
  ASSERT_AT(!_tracingDisabled, kSourceFile, __LINE__);
  auto trace = std::make_shared<StoreTrace>(*this);
  _storeTraces.push_back(trace);
  return trace;
}

void Store::LinkRecordFields(const Record& record) {
  const ObjectId recordId = record.GetObjectId();
  for (const Record::Field& field : record.GetFields()) _owningRecords[field.id] = recordId;
}

void Store::DisableAndClearTraces() {
  _tracingDisabled = true;
  _storeTraces.clear();
  _traces.clear();
  _tracers.clear();
}

void Store::PushStoreState(StoreTrace& trace) {
  for (const auto& [id, weak] : _dynamicObjects) {
    if (std::shared_ptr<Object> obj = weak.lock()) trace.SignalAlloced(obj);
  }
  for (const auto& [id, obj] : _objects) trace.SignalRegistered(obj);
}

void Store::CacheObject(const std::shared_ptr<Object>& obj, const std::string& key) {
  _cachedObjects[obj->GetObjectType()][key] = obj->GetObjectId();
}

void Store::OnLoaded() {
  std::vector<std::shared_ptr<Object>> live;
  live.reserve(_dynamicObjects.size());
  for (const auto& [id, weak] : _dynamicObjects) {
    if (std::shared_ptr<Object> obj = weak.lock()) live.push_back(std::move(obj));
  }
  std::sort(live.begin(), live.end(),
            [](const auto& a, const auto& b) { return a->GetObjectId() < b->GetObjectId(); });
  for (const auto& obj : live) obj->OnLoadObject(Persistence);
}

}  // namespace veldrin::dm
