#include "dm/streamer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/assert.h"
#include "core/log.h"
#include "dm/store.h"
#include "dm/trace.h"
#include "dm/tracer_buffered.h"
#include "protocols/send_queue.h"
#include "protocols/tesseract.pb.h"
#include "protocols/updates.h"

namespace veldrin::dm {

namespace tp = tesseract::protocol;

namespace {

google::protobuf::ArenaOptions FlushArenaOptions() {
  // The library's defaults today; written out so that an upgrade cannot
  // change them unnoticed.
  google::protobuf::ArenaOptions options;
  options.start_block_size = 256;
  options.max_block_size = 8192;
  return options;
}

template <typename Entry>
using Entries = std::vector<Entry, CachingStdAllocator<Entry>>;

// Into ascending signed id, a byte of the id at a time from the lowest: each
// pass is stable, and one whose byte is the same in every entry is skipped.
// A first update sorts every object of the store; a comparison sort would
// be the larger part of its cost.
template <typename Entry>
void SortById(Entries<Entry>& entries) {
  constexpr size_t kSmall = 64;
  if (entries.size() <= kSmall) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
    return;
  }
  constexpr int kBytes = 4;
  const auto key = [](const Entry& entry) { return uint32_t(entry.first) ^ 0x80000000u; };
  std::array<std::array<size_t, 256>, kBytes> counts{};
  for (const Entry& entry : entries) {
    const uint32_t k = key(entry);
    for (int b = 0; b < kBytes; ++b) ++counts[b][(k >> (8 * b)) & 0xff];
  }
  Entries<Entry> sorted(entries.size(), entries.get_allocator());
  for (int b = 0; b < kBytes; ++b) {
    std::array<size_t, 256>& next = counts[b];
    const int shift = 8 * b;
    if (next[(key(entries.front()) >> shift) & 0xff] == entries.size()) continue;
    size_t start = 0;
    for (size_t& count : next) start += std::exchange(count, start);
    for (const Entry& entry : entries) sorted[next[(key(entry) >> shift) & 0xff]++] = entry;
    entries.swap(sorted);
  }
}

// The entries of a hashed table by ascending id: what goes on the wire in
// that order.
template <typename V, typename Table>
Entries<std::pair<ObjectId, const V*>> Ascending(const Table& table,
                                                 core::CachingAllocator& allocator) {
  using Entry = std::pair<ObjectId, const V*>;
  Entries<Entry> entries{CachingStdAllocator<Entry>(allocator)};
  entries.reserve(table.size());
  for (const auto& [id, value] : table) entries.emplace_back(id, &value);
  SortById(entries);
  return entries;
}

int FirstFreeCategory(const Store& store, int category) {
  while (store.HasTracer(category)) ++category;
  return category;
}

}  // namespace

#define STREAMER_ASSERT(expression) ASSERT_AT(expression, kStreamerSourceFile, __LINE__)

Streamer::Streamer(Store& store, int category, protocol::SendQueue* sendQueue)
    : _arena(FlushArenaOptions()),
      _store(store),
      _allocator("streamer"),
      _sendQueue(sendQueue),
      _traces(Pooled<ObjectId>(_allocator)),
      _category(FirstFreeCategory(store, category)),
      _alloced(Pooled<ObjectId>(_allocator)),
      _unsaved(Pooled<ObjectId>(_allocator)),
      _updates(Pooled<ObjectId>(_allocator)),
      _destroyed(std::less<ObjectId>(), Pooled<ObjectId>(_allocator)) {
  _tracer = std::make_shared<TracerBuffered>("streamer", store);
  _store.AddTracer(_tracer, _category);
  // The store queues all of itself at once: every object whole, and most
  // of them as allocated too.
  _alloced.reserve(store.GetObjectCount());
  _unsaved.reserve(store.GetObjectCount());
  _store.AddStreamer(this);
}

Streamer::~Streamer() {
  _store.RemoveStreamer(this);
  _store.RemoveTracer(_category);
}

void Streamer::QueueUnsavedObject(Object* obj) {
  STREAMER_ASSERT(!_flushing);
  const ObjectId id = obj->GetObjectId();
  LOG(dm.streamer, 5) << "adding object " << id << " to unsaved object set.";
  _unsaved.try_emplace(id, obj);
}

void Streamer::OnAllocObject(const std::shared_ptr<Object>& obj) {
  STREAMER_ASSERT(!_flushing);
  const ObjectId id = obj->GetObjectId();
  LOG(dm.streamer, 5) << "adding object " << id << " to alloced set.";
  _alloced.insert_or_assign(id, obj);
}

void Streamer::QueueModifiedObject(const std::weak_ptr<TraceBuffered>& weak, Object* obj) {
  STREAMER_ASSERT(!_flushing);
  const std::shared_ptr<TraceBuffered> trace = weak.lock();
  if (!trace) return;
  const ObjectId id = obj->GetObjectId();
  // Going out whole in this flush anyway.
  if (_unsaved.count(id)) return;
  // A set trace signals once per batch and once more per element: the
  // batch is one message.
  if (_updates.contains(id)) return;
  LOG(dm.streamer, 5) << "adding object " << id << " " << obj->GetObjectClassName()
                      << " to modified object set.";
  Update* update = NewUpdate();
  update->set_type(tp::Update::UpdateObject);
  Protocol::Object* state = update->MutableExtension(tp::UpdateObject::extension)->mutable_object();
  state->set_object_id(id);
  state->set_object_type(obj->GetObjectType());
  state->set_timestamp(obj->GetLastModified());
  // The value is required on the wire: present before the trace writes.
  Protocol::Value* value = state->mutable_value();
  if (trace->SaveObjectState(Replication, value)) {
    LOG(dm.streamer, 5) << "queuing object state for object " << id;
    auto entry = _updates.try_emplace(id, UpdateList(Pooled<Update*>(_allocator))).first;
    entry->second.push_back(update);
  } else {
    LOG(dm.streamer, 5) << "ignoring changes to object " << id;
  }
}

void Streamer::OnDestroyObject(ObjectId id, bool dynamic) {
  STREAMER_ASSERT(!_flushing);
  if (_unsaved.erase(id)) {
    if (dynamic) {
      LOG(dm.streamer, 5)
          << "removing unsaved object from set rather than adding to destroy set (object: " << id
          << ")";
      // A client that was told of the object before this flush still holds
      // it; only one allocated since the last flush never reached it.
      if (!_alloced.count(id)) _destroyed.insert(id);
    }
  } else if (dynamic) {
    LOG(dm.streamer, 5) << "adding object to destroyed set (object: " << id << ")";
    _destroyed.insert(id);
  }
  LOG(dm.streamer, 7) << "removing from traces (object: " << id << ")";
  _traces.erase(id);
  LOG(dm.streamer, 7) << "removing updates (object: " << id << ")";
  _updates.erase(id);
}

void Streamer::Flush() {
  LOG(dm.streamer, 5) << "flushing streamer";
  _tracer->Flush();
  _flushing = true;
  try {
    SendAllocObjects();
    SendObjectsInfo();
    SendObjectStates();
    SendObjectUpdates();
    SendRemoveObjects();
  } catch (...) {
    // An object's saver threw. What was not sent yet stays queued (the
    // arena too, which holds the prepared changes) for the next flush, and
    // the store's notices are welcome again.
    _flushing = false;
    throw;
  }
  _arena.Reset();
  _flushing = false;
  _tracer->ClearTraces();
  _traces.clear();
  LOG(dm.streamer, 5) << "finished flushing streamer";
}

Streamer::Update* Streamer::NewUpdate() {
  return google::protobuf::Arena::CreateMessage<Update>(&_arena);
}

void Streamer::SendAllocObjects() {
  STREAMER_ASSERT(_flushing);
  if (_alloced.empty()) return;
  Entries<protocol::AllocatedObject> entries{Pooled<protocol::AllocatedObject>(_allocator)};
  entries.reserve(_alloced.size());
  for (const auto& [id, weak] : Ascending<std::weak_ptr<Object>>(_alloced, _allocator)) {
    const std::shared_ptr<Object> obj = weak->lock();
    if (!obj) continue;
    entries.emplace_back(id, obj->GetObjectType());
    LOG(dm.streamer, 5) << "sending allocated msg for object " << id;
  }
  _sendQueue->PushEncoded(protocol::AllocObjectsEncoder(entries.data(), entries.size()));
  _alloced.clear();
}

void Streamer::SendObjectsInfo() {
  STREAMER_ASSERT(_flushing);
  Update* update = NewUpdate();
  update->set_type(tp::Update::UpdateObjectsInfo);
  tp::UpdateObjectsInfo* info = update->MutableExtension(tp::UpdateObjectsInfo::extension);
  info->set_update_count(uint32_t(_unsaved.size() + _updates.size()));
  info->set_remove_count(uint32_t(_destroyed.size()));
  QueueUpdate(*update);
}

void Streamer::SendObjectStates() {
  STREAMER_ASSERT(_flushing);
  if (_unsaved.empty()) return;
  // One state for every object, framed without an envelope of its own.
  Protocol::Object* state = google::protobuf::Arena::CreateMessage<Protocol::Object>(&_arena);
  for (const auto& [id, obj] : Ascending<Object*>(_unsaved, _allocator)) {
    LOG(dm.streamer, 5) << "sending new object state for object " << id;
    state->Clear();
    (*obj)->SaveObject(Replication, state);
    _sendQueue->PushEncoded(protocol::UpdateObjectEncoder(*state));
  }
  _unsaved.clear();
}

void Streamer::SendObjectUpdates() {
  STREAMER_ASSERT(_flushing);
  for (const auto& [id, updates] : _updates) {
    for (const Update* update : updates) QueueUpdate(*update);
  }
  _updates.clear();
}

void Streamer::SendRemoveObjects() {
  STREAMER_ASSERT(_flushing);
  if (_destroyed.empty()) return;
  Update* update = NewUpdate();
  update->set_type(tp::Update::RemoveObjects);
  tp::RemoveObjects* remove = update->MutableExtension(tp::RemoveObjects::extension);
  for (ObjectId id : _destroyed) {
    LOG(dm.streamer, 5) << "sending destroyed msg for object " << id;
    remove->add_objects(uint32_t(id));
  }
  QueueUpdate(*update);
  _destroyed.clear();
}

void Streamer::QueueUpdate(const Update& update) {
  STREAMER_ASSERT(_flushing);
  _sendQueue->Push(update);
}

#undef STREAMER_ASSERT

}  // namespace veldrin::dm
