#include "dm/receiver.h"

#include <iomanip>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/log.h"
#include "core/stdutil.h"
#include "dm/store.h"
#include "dm/update_frame.h"
#include "protocols/tesseract.pb.h"
#include "protocols/update_dispatch.h"

namespace veldrin::dm {

namespace {

// Beyond this many unreaped objects on record, each new one is always logged.
constexpr size_t kQuietUnreapedReferences = 1024;

}  // namespace

std::optional<std::string> Receiver::DescribeDataStore(const Object& obj) const {
  if (!_describeDataStore) return std::nullopt;
  return _describeDataStore(obj);
}

Receiver::Receiver(Store& store, DataStoreDescriber describeDataStore)
    : _store(store),
      _describeDataStore(std::move(describeDataStore)),
      _objects(store.GetCachingAllocator()) {}

void Receiver::ProcessAlloc(const tesseract::protocol::AllocObjects& msg) {
  LOG(dm.receiver, 5) << "received alloc msg (" << msg.objects_size() << " objects)";
  std::vector<std::pair<ObjectId, ObjectType>> entries;
  entries.reserve(static_cast<size_t>(msg.objects_size()));
  for (const tesseract::protocol::AllocObjects_Entry& entry : msg.objects())
    entries.emplace_back(entry.object_id(), entry.object_type());
  Allocate(entries);
}

void Receiver::Allocate(const std::vector<std::pair<ObjectId, ObjectType>>& entries) {
  // The whole message is checked first, so a refused one allocates nothing.
  absl::flat_hash_set<ObjectId> announced;
  announced.reserve(entries.size());
  // Runs of one type are the rule: each run's type is looked up once.
  std::optional<ObjectType> knownType;
  for (const auto& [id, type] : entries) {
    // Built only for a refusal: a first update announces every object.
    auto what = [id = id] { return "allocation of object " + std::to_string(id); };
    // Id 0 would make the store hand out a fresh id of its own.
    if (id == 0) throw RefusedUpdate(what() + ": not an object id");
    if (type != knownType) {
      if (!_store.HasAllocator(type))
        throw RefusedUpdate(what() + " of unknown type " + std::to_string(type));
      knownType = type;
    }
    if (_store.FetchStaticObject(id) || !announced.insert(id).second)
      throw RefusedUpdate(what() + ", which the replica already holds");
  }
  for (const auto& [id, type] : entries) {
    LOG(dm.receiver, 5) << "allocating object " << id << " of type " << type;
    std::shared_ptr<Object> obj = _store.AllocObject(type, id);
    const char* className = obj->GetObjectClassName();
    auto [held, inserted] = _objects.TryEmplace(id, std::move(obj));
    if (!inserted) *held = std::move(obj);
    LOG(dm.receiver, 5) << "finished allocating object " << id << " of type " << className;
  }
}

void Receiver::ProcessUpdate(const tesseract::protocol::UpdateObject& msg) {
  LoadState(msg.object());
}

void Receiver::LoadState(const Protocol::Object& state) {
  const ObjectId id = state.object_id();
  const ObjectType type = state.object_type();
  LOG(dm.receiver, 5) << "loading object " << id << " type " << type;
  // Built only for a refusal: this runs once per received state.
  auto what = [id] { return "update of object " + std::to_string(id); };
  Object* obj = _store.FetchStaticObject(id);
  if (!obj) throw RefusedUpdate(what() + ", which the replica does not hold");
  if (type != obj->GetObjectType()) {
    throw RefusedUpdate(what() + " as type " + std::to_string(type) + ", which is of type " +
                        std::to_string(obj->GetObjectType()));
  }
  std::string error;
  if (!_store.LoadObjectState(*obj, Replication, state, error)) throw RefusedUpdate(error);
  obj->OnLoadObject(Replication);
}

void Receiver::ProcessRemove(const tesseract::protocol::RemoveObjects& msg,
                             const RemoveCallback& onRemove) {
  Remove(std::vector<ObjectId>(msg.objects().begin(), msg.objects().end()), onRemove);
}

void Receiver::Remove(const std::vector<ObjectId>& ids, const RemoveCallback& onRemove) {
  // Checked first, so a refused message removes nothing. An id named twice
  // is refused too: its second removal would find it gone.
  absl::flat_hash_set<ObjectId> named;
  for (const ObjectId id : ids) {
    if (!_objects.Find(id) || !named.insert(id).second)
      throw RefusedUpdate("removal of object " + std::to_string(id) +
                          ", which the replica does not hold");
  }
  for (const ObjectId id : ids) RemoveOne(id, onRemove);
}

void Receiver::RemoveOne(ObjectId id, const RemoveCallback& onRemove) {
  const std::shared_ptr<Object>* held = _objects.Find(id);
  // A callback of an earlier removal may have taken it.
  if (!held) return;
  std::weak_ptr<Object> weak = *held;
  std::string className;
  std::string controllerName;
  {
    std::shared_ptr<Object> obj = weak.lock();
    if (onRemove) onRemove(obj);
    className = obj->GetObjectClassName();
    controllerName = DescribeDataStore(*obj).value_or("");
  }
  // The callback may have changed the table. The object dies, if it does,
  // out of the table.
  _objects.Take(id).reset();
  const long owners = weak.use_count();
  if (owners == 0) {
    LOG(dm.receiver, 5) << "destroying object " << id << " " << className << " " << id
                        << "(use_count: " << 0 << "  controller?:" << controllerName << ")";
    return;
  }
  stdutil::FastRemoveExpired(_unreapedReferences);
  _unreapedReferences.push_back(weak);
  const uint32_t level =
      _unreapedReferences.size() <= kQuietUnreapedReferences ? log::kWarning : log::kAlways;
  LOG(dm.receiver, level) << "(total unreaped references:" << _unreapedReferences.size()
                          << " destroy request from streamer failed to release last reference to "
                          << id << " " << className << " " << id << "(use_count: " << owners
                          << "  controller?:" << controllerName << ")";
}

bool Receiver::ProcessFrame(const UpdateFrame& frame, protocol::UpdateHandler& handler,
                            const RemoveCallback& onRemove) {
  namespace tp = tesseract::protocol;
  switch (frame.GetKind()) {
    case UpdateFrame::Kind::Alloc: {
      const std::vector<protocol::AllocatedObject>& entries = frame.GetAllocated();
      LOG(dm.receiver, 5) << "received alloc msg (" << entries.size() << " objects)";
      Allocate(entries);
      return true;
    }
    case UpdateFrame::Kind::State:
      LoadState(frame.GetState());
      return true;
    case UpdateFrame::Kind::Remove:
      Remove(std::vector<ObjectId>(frame.GetRemoved().begin(), frame.GetRemoved().end()), onRemove);
      return true;
    case UpdateFrame::Kind::Parsed:
      break;
  }
  const tp::Update& update = frame.GetUpdate();
  switch (update.type()) {
    case tp::Update::AllocObjects:
      ProcessAlloc(update.GetExtension(tp::AllocObjects::extension));
      return true;
    case tp::Update::UpdateObject:
      ProcessUpdate(update.GetExtension(tp::UpdateObject::extension));
      return true;
    case tp::Update::RemoveObjects:
      ProcessRemove(update.GetExtension(tp::RemoveObjects::extension), onRemove);
      return true;
    default:
      return protocol::DispatchUpdate(update, handler);
  }
}

void Receiver::Shutdown() {
  // Taken out before any is let go: the objects' destruction may reach the
  // receiver, which then holds none.
  std::vector<std::shared_ptr<Object>> held;
  held.reserve(_objects.Size());
  _objects.ForEach([&](ObjectId, std::shared_ptr<Object>& obj) { held.push_back(std::move(obj)); });
  _objects.Clear();
}

void Receiver::DumpDatastores() const {
  LOG(dm.receiver, 0) << "-- Receiver Datastores -----------------------------------";
  // Controller name, then number of owners, to the number of data stores.
  absl::flat_hash_map<std::string, absl::flat_hash_map<long, int>> counts;
  _objects.ForEach([&](ObjectId, const std::shared_ptr<Object>& obj) {
    std::optional<std::string> name = DescribeDataStore(*obj);
    if (!name) return;
    if (name->empty()) name = "unnamed";
    ++counts[*name][obj.use_count()];
  });
  for (const auto& [name, byOwners] : counts) {
    for (const auto& [owners, total] : byOwners) {
      LOG(dm.receiver, 1) << "     " << std::setw(40) << std::right << name
                          << " useCount:" << owners << "   total:" << total;
    }
  }
}

}  // namespace veldrin::dm
