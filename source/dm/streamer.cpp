#include "dm/streamer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/assert.h"
#include "core/log.h"
#include "dm/sending_hold.h"
#include "dm/store.h"
#include "dm/trace.h"
#include "dm/tracer_buffered.h"
#include "dm/unwritable_value.h"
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
// be the larger part of its cost. Entries of one id keep their order.
template <typename Entry>
void SortById(Entries<Entry>& entries) {
  constexpr size_t kSmall = 64;
  if (entries.size() <= kSmall) {
    for (size_t i = 1; i < entries.size(); ++i) {
      const Entry entry = entries[i];
      size_t j = i;
      for (; j > 0 && entries[j - 1].first > entry.first; --j) entries[j] = entries[j - 1];
      entries[j] = entry;
    }
    return;
  }
  // A first update queues the store as its table walks it, in id order.
  const auto byId = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  if (std::is_sorted(entries.begin(), entries.end(), byId)) return;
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

int FirstFreeCategory(const Store& store, int category) {
  while (store.HasTracer(category)) ++category;
  return category;
}

}  // namespace

template <typename V>
Streamer::IdQueue<V>::IdQueue(core::CachingAllocator& allocator)
    : _bits(Pooled<uint64_t>(allocator)),
      _sparse(0, absl::Hash<ObjectId>(), std::equal_to<ObjectId>(), Pooled<ObjectId>(allocator)),
      _listed(Pooled<Entry>(allocator)) {}

template <typename V>
bool Streamer::IdQueue<V>::Contains(ObjectId id) const {
  if (!IsDense(id)) return _sparse.contains(id);
  const size_t word = size_t(id) >> 6;
  return word < _bits.size() && (_bits[word] >> (id & 63) & 1);
}

template <typename V>
void Streamer::IdQueue<V>::Mark(ObjectId id) {
  if (!IsDense(id)) {
    _sparse.insert(id);
    return;
  }
  const size_t word = size_t(id) >> 6;
  if (word >= _bits.size()) {
    constexpr size_t kMaxWords = size_t(kDenseIds) / 64;
    _bits.resize(std::min(kMaxWords, std::max(word + 1, _bits.size() * 2)), 0);
  }
  _bits[word] |= uint64_t{1} << (id & 63);
}

template <typename V>
bool Streamer::IdQueue<V>::Erase(ObjectId id) {
  if (!Contains(id)) return false;
  if (IsDense(id)) {
    _bits[size_t(id) >> 6] &= ~(uint64_t{1} << (id & 63));
  } else {
    _sparse.erase(id);
  }
  --_size;
  return true;
}

template <typename V>
void Streamer::IdQueue<V>::Append(ObjectId id, V&& value) {
  // Objects destroyed and made again under their ids could grow the list
  // without bound between two flushes.
  if (_listed.size() >= 2 * _size + 1024) Compact();
  if (!_listed.empty() && id <= _listed.back().first) _ascending = false;
  _listed.emplace_back(id, std::move(value));
}

template <typename V>
bool Streamer::IdQueue<V>::Insert(ObjectId id, V value) {
  if (Contains(id)) return false;
  Append(id, std::move(value));
  Mark(id);
  ++_size;
  return true;
}

template <typename V>
void Streamer::IdQueue<V>::Assign(ObjectId id, V value) {
  const bool queued = Contains(id);
  Append(id, std::move(value));
  if (queued) return;
  Mark(id);
  ++_size;
}

template <typename V>
typename Streamer::IdQueue<V>::Ordered Streamer::IdQueue<V>::GetAscending() const {
  Ordered entries(_listed.get_allocator());
  entries.reserve(_size);
  for (const Entry& entry : _listed) {
    if (Contains(entry.first)) entries.emplace_back(entry.first, &entry.second);
  }
  SortById(entries);
  // Of the entries of one id, still in the order they came, the last counts.
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    entries[kept++] = entries[i];
  }
  entries.resize(kept);
  return entries;
}

template <typename V>
template <typename Visit, typename Prefetch>
void Streamer::IdQueue<V>::ForEachAscending(const Visit& visit, const Prefetch& prefetch) {
  // The values of a first update are the whole store, far beyond the
  // caches, in an order the hardware cannot guess.
  constexpr size_t kAhead = 8;
  if (!_ascending) {
    const Ordered entries = GetAscending();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i + kAhead < entries.size()) __builtin_prefetch(prefetch(*entries[i + kAhead].second));
      // An earlier visit may have erased it.
      if (Contains(entries[i].first)) visit(entries[i].first, const_cast<V&>(*entries[i].second));
    }
    return;
  }
  // Ids that left are still listed.
  for (size_t i = 0; i < _listed.size(); ++i) {
    if (i + kAhead < _listed.size()) __builtin_prefetch(prefetch(_listed[i + kAhead].second));
    Entry& entry = _listed[i];
    if (Contains(entry.first)) visit(entry.first, entry.second);
  }
}

template <typename V>
void Streamer::IdQueue<V>::Compact() {
  std::vector<Entry, Pooled<Entry>> live(_listed.get_allocator());
  live.reserve(_size);
  for (const auto& [id, value] : GetAscending()) live.emplace_back(id, *value);
  _listed.swap(live);
  _ascending = true;
}

template <typename V>
void Streamer::IdQueue<V>::Clear() {
  // Every marked id is listed, so this clears all the bits.
  for (const Entry& entry : _listed) {
    if (IsDense(entry.first)) _bits[size_t(entry.first) >> 6] = 0;
  }
  _sparse.clear();
  // A first update lists the whole store; later flushes are mostly much
  // smaller and need not keep that much.
  if (_listed.capacity() > 2 * _listed.size() + 1024) {
    std::vector<Entry, Pooled<Entry>>(_listed.get_allocator()).swap(_listed);
  } else {
    _listed.clear();
  }
  _size = 0;
  _ascending = true;
}

#define STREAMER_ASSERT(expression) ASSERT_AT(expression, kStreamerSourceFile, __LINE__)

Streamer::Streamer(Store& store, int category, protocol::SendQueue* sendQueue)
    : _arena(FlushArenaOptions()),
      _store(store),
      _allocator("streamer"),
      _sendQueue(sendQueue),
      _traces(Pooled<ObjectId>(_allocator)),
      _category(FirstFreeCategory(store, category)),
      _alloced(_allocator),
      _unsaved(_allocator),
      _updates(Pooled<ObjectId>(_allocator)),
      _destroyed(std::less<ObjectId>(), Pooled<ObjectId>(_allocator)) {
  _tracer = std::make_shared<TracerBuffered>("streamer", store);
  _store.AddTracer(_tracer, _category);
  // The store queues all of itself at once: every object whole, and most
  // of them as allocated too.
  _alloced.Reserve(store.GetObjectCount());
  _unsaved.Reserve(store.GetObjectCount());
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
  _unsaved.Insert(id, obj);
}

void Streamer::OnAllocObject(const std::shared_ptr<Object>& obj) {
  STREAMER_ASSERT(!_flushing);
  const ObjectId id = obj->GetObjectId();
  LOG(dm.streamer, 5) << "adding object " << id << " to alloced set.";
  _alloced.Assign(id, Allocated{obj, obj.get()});
}

void Streamer::OnAllocObject(Object& obj, const std::weak_ptr<Object>& owner) {
  STREAMER_ASSERT(!_flushing);
  const ObjectId id = obj.GetObjectId();
  LOG(dm.streamer, 5) << "adding object " << id << " to alloced set.";
  _alloced.Assign(id, Allocated{owner, &obj});
}

void Streamer::QueueModifiedObject(const std::weak_ptr<TraceBuffered>& weak, Object* obj) {
  STREAMER_ASSERT(!_flushing);
  const std::shared_ptr<TraceBuffered> trace = weak.lock();
  if (!trace) return;
  const ObjectId id = obj->GetObjectId();
  // Going out whole in this flush anyway.
  if (_unsaved.Contains(id)) return;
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
  bool written = false;
  try {
    written = trace->SaveObjectState(Replication, value);
  } catch (const UnwritableValue&) {
    // The rest of its change would be lost with it: the object goes whole,
    // where a failure is reported.
    QueueUnsavedObject(obj);
    return;
  }
  if (written) {
    LOG(dm.streamer, 5) << "queuing object state for object " << id;
    auto entry = _updates.try_emplace(id, UpdateList(Pooled<Update*>(_allocator))).first;
    entry->second.push_back(update);
  } else {
    LOG(dm.streamer, 5) << "ignoring changes to object " << id;
  }
}

// May come while the flush walks values: a collection that a value's hook
// runs can let an object go. The walk then passes over it.
void Streamer::OnDestroyObject(ObjectId id, bool dynamic) {
  if (_unsaved.Erase(id)) {
    if (dynamic) {
      LOG(dm.streamer, 5)
          << "removing unsaved object from set rather than adding to destroy set (object: " << id
          << ")";
      // A client that was told of the object before this flush still holds
      // it; only one allocated since the last flush never reached it.
      if (!_alloced.Contains(id)) _destroyed.insert(id);
    }
  } else if (dynamic) {
    LOG(dm.streamer, 5) << "adding object to destroyed set (object: " << id << ")";
    _destroyed.insert(id);
  }
  _unwritable.erase(id);
  LOG(dm.streamer, 7) << "removing from traces (object: " << id << ")";
  _traces.erase(id);
  LOG(dm.streamer, 7) << "removing updates (object: " << id << ")";
  _updates.erase(id);
}

void Streamer::Flush() {
  LOG(dm.streamer, 5) << "flushing streamer";
  // What a save calls (a hook's error report) may want to make objects;
  // the changes the traces hand over are saved here already.
  BeginSending();
  try {
    _tracer->Flush();
  } catch (...) {
    EndSending();
    throw;
  }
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
    EndSending();
    throw;
  }
  _arena.Reset();
  _flushing = false;
  _tracer->ClearTraces();
  _traces.clear();
  // After the traces went: a change the held work makes is traced anew.
  EndSending();
  LOG(dm.streamer, 5) << "finished flushing streamer";
}

Streamer::Update* Streamer::NewUpdate() {
  return google::protobuf::Arena::CreateMessage<Update>(&_arena);
}

void Streamer::SendAllocObjects() {
  STREAMER_ASSERT(_flushing);
  if (_alloced.Empty()) return;
  Entries<protocol::AllocatedObject> entries{Pooled<protocol::AllocatedObject>(_allocator)};
  entries.reserve(_alloced.Size());
  // Alive is what a lock would find; the store's thread is the only one
  // that could end the object meanwhile.
  _alloced.ForEachAscending(
      [&](ObjectId id, Allocated& allocated) {
        if (allocated.owner.expired()) return;
        entries.emplace_back(id, allocated.object->GetObjectType());
        LOG(dm.streamer, 5) << "sending allocated msg for object " << id;
        // Let go while its count is at hand, not in a later pass.
        allocated.owner.reset();
      },
      [](const Allocated& allocated) { return allocated.object; });
  _sendQueue->PushEncoded(protocol::AllocObjectsEncoder(entries.data(), entries.size()));
  _alloced.Clear();
}

void Streamer::SendObjectsInfo() {
  STREAMER_ASSERT(_flushing);
  Update* update = NewUpdate();
  update->set_type(tp::Update::UpdateObjectsInfo);
  tp::UpdateObjectsInfo* info = update->MutableExtension(tp::UpdateObjectsInfo::extension);
  info->set_update_count(uint32_t(_unsaved.Size() + _updates.size()));
  info->set_remove_count(uint32_t(_destroyed.size()));
  QueueUpdate(*update);
}

void Streamer::SendObjectStates() {
  STREAMER_ASSERT(_flushing);
  if (_unsaved.Empty()) return;
  // One state message for every object; the encoder writes the envelope
  // around it.
  Protocol::Object* state = google::protobuf::Arena::CreateMessage<Protocol::Object>(&_arena);
  std::vector<std::pair<ObjectId, Object*>> unwritten;
  _unsaved.ForEachAscending(
      [&](ObjectId id, Object* obj) {
        LOG(dm.streamer, 5) << "sending new object state for object " << id;
        // SaveObject sets every other field again; the cell must start empty.
        state->mutable_value()->Clear();
        // A hook the save runs may let the last outside reference go.
        const std::shared_ptr<Object> held = _store.FetchObject(id);
        try {
          obj->SaveObject(Replication, state);
        } catch (const UnwritableValue& error) {
          // One script's value must not stop the world's update.
          if (_unwritable.insert(id).second) {
            LOG(dm.streamer, 1) << "leaving object " << id
                                << " out of the update: " << error.what();
          }
          unwritten.emplace_back(id, obj);
          return;
        }
        _unwritable.erase(id);
        _sendQueue->PushEncoded(protocol::UpdateObjectEncoder(*state));
      },
      [](Object* obj) { return obj; });
  // One destroyed since it was left out is no longer queued.
  unwritten.erase(
      std::remove_if(unwritten.begin(), unwritten.end(),
                     [this](const auto& entry) { return !_unsaved.Contains(entry.first); }),
      unwritten.end());
  _unsaved.Clear();
  for (const auto& [id, obj] : unwritten) _unsaved.Insert(id, obj);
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
