#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/text_format.h>

#include "core/assert.h"
#include "core/assert_site.h"
#include "core/exception.h"
#include "core/log.h"
#include "dm/assert_sites.h"
#include "dm/sending_hold.h"
#include "dm/store.h"
#include "protocols/store.pb.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::dm {

namespace {

// One byte short of 512 MiB: the whole file passes through one coded
// stream, so this bounds what a save may hold.
constexpr int kMaxFileBytes = 0x1FFFFFFF;

namespace pbio = google::protobuf::io;
using AllocObjects = tesseract::protocol::AllocObjects;
using Update = tesseract::protocol::Update;

void WriteMessage(pbio::CodedOutputStream& out, const google::protobuf::MessageLite& msg) {
  out.WriteLittleEndian32(static_cast<uint32_t>(msg.ByteSizeLong()));
  msg.SerializeWithCachedSizes(&out);
}

// Exactly `size` bytes of the stream, and all of them, make the message.
bool ParseWithin(pbio::CodedInputStream& in, uint32_t size, google::protobuf::MessageLite& msg) {
  const pbio::CodedInputStream::Limit limit = in.PushLimit(static_cast<int>(size));
  const bool parsed =
      msg.ParseFromCodedStream(&in) && in.ConsumedEntireMessage() && in.BytesUntilLimit() == 0;
  in.PopLimit(limit);
  return parsed;
}

// A file descriptor closed on every way out.
class FileHandle {
 public:
  explicit FileHandle(int fd) : _fd(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (_fd >= 0) ::close(_fd);
  }
  int Get() const { return _fd; }
  bool Close() {
    const int fd = _fd;
    _fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int _fd;
};

// The temporary file beside the save; removed unless it was renamed into
// place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : _path(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!_path.empty()) std::remove(_path.c_str());
  }
  const std::string& GetPath() const { return _path; }
  bool RenameTo(const std::string& target) {
    if (std::rename(_path.c_str(), target.c_str()) != 0) return false;
    _path.clear();
    return true;
  }

 private:
  std::string _path;
};

// The temporary file of a save of `filename` (see Save), still being
// written or left by a process that ended while writing it; empty when
// there is none.
std::string FindUnfinishedSave(const std::string& filename) {
  const std::filesystem::path path(filename);
  const std::string prefix = path.filename().string() + ".";
  const std::string suffix = ".tmp";
  std::error_code error;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  for (std::filesystem::directory_iterator at(folder, error), end; !error && at != end;
       at.increment(error)) {
    const std::string name = at->path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string pid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (pid.find_first_not_of("0123456789") == std::string::npos) return at->path().string();
  }
  return "";
}

// The rename itself reaches the disk only with its folder.
void SyncFolderOf(const std::string& filename) {
  std::filesystem::path folder = std::filesystem::path(filename).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The text form of one state, a run of line breaks taken as one and every
// piece followed by a line break.
void DumpState(std::ostream& dump, const Protocol::Object& msg) {
  std::string text;
  google::protobuf::TextFormat::PrintToString(msg, &text);
  size_t begin = 0;
  while (true) {
    const size_t end = text.find('\n', begin);
    dump << text.substr(begin, end == std::string::npos ? std::string::npos : end - begin)
         << std::endl;
    if (end == std::string::npos) break;
    begin = text.find_first_not_of('\n', end);
    if (begin == std::string::npos) begin = text.size();
  }
}

}  // namespace

void Store::SaveHeader(pbio::CodedOutputStream& out) const {
  Protocol::Store header;
  header.set_store_id(_storeId);
  header.set_next_object_id(_nextObjectId);
  header.set_next_generation(static_cast<int32_t>(_nextGenerationId));
  WriteMessage(out, header);
}

bool Store::Save(const std::string& filename, std::string& error) {
  TemporaryFile temporary(filename + "." + std::to_string(::getpid()) + ".tmp");
  FileHandle file(::open(temporary.GetPath().c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (file.Get() < 0) {
    error = "could not open save file " + filename + ": " + std::strerror(errno);
    return false;
  }
  // A hook the walk runs must not change what is walked (refused), nor
  // let an object go under it: every object lives until the walk ended.
  std::vector<std::shared_ptr<Object>> kept;
  kept.reserve(_objects.Size());
  _objects.ForEach([&](ObjectId, const ObjectEntry& entry) {
    if (std::shared_ptr<Object> obj = entry.dynamic.lock()) kept.push_back(std::move(obj));
  });
  std::string failure;
  BeginSending(kWhileSaved);
  _saving = true;
  try {
    pbio::FileOutputStream fileStream(file.Get());
    pbio::CodedOutputStream out(&fileStream);
    SaveHeader(out);

    // In ascending id, like the states: the same store always makes the
    // same file.
    std::vector<ObjectId> ids;
    ids.reserve(_objects.Size());
    _objects.ForEach([&](ObjectId id, const ObjectEntry& entry) {
      if (IsDynamic(entry)) ids.push_back(id);
    });
    std::sort(ids.begin(), ids.end());
    Update list;
    list.set_type(Update::AllocObjects);
    AllocObjects* alloced = list.MutableExtension(AllocObjects::extension);
    for (ObjectId id : ids) {
      const std::shared_ptr<Object> obj = _objects.Find(id)->dynamic.lock();
      if (!obj) continue;
      LOG(dm.store, 9) << "saving object " << id << ".";
      AllocObjects::Entry* entry = alloced->add_objects();
      entry->set_object_id(id);
      entry->set_object_type(obj->GetObjectType());
    }
    LOG(dm.store, 8) << "writing alloced objects size:" << list.ByteSizeLong();
    WriteMessage(out, list);

    ids.clear();
    ids.reserve(_objects.Size());
    _objects.ForEach([&](ObjectId id, const ObjectEntry&) { ids.push_back(id); });
    std::sort(ids.begin(), ids.end());
    out.WriteLittleEndian32(static_cast<uint32_t>(ids.size()));
    Protocol::Object msg;
    for (ObjectId id : ids) {
      msg.Clear();
      try {
        _objects.Find(id)->object->SaveObject(Persistence, &msg);
      } catch (const std::exception& e) {
        failure = "could not save object " + std::to_string(id) + ": " + e.what();
        break;
      }
      // A state that cannot be read back would lose the whole save.
      if (!msg.IsInitialized()) {
        failure =
            "could not save object " + std::to_string(id) + ": " + msg.InitializationErrorString();
        break;
      }
      LOG(dm.store, 8) << "writing object " << id << " size " << msg.ByteSizeLong();
      WriteMessage(out, msg);
      if (out.HadError() || out.ByteCount() > kMaxFileBytes) break;
    }
    out.Trim();
    if (failure.empty() && out.HadError()) failure = "could not write save file";
    if (failure.empty() && out.ByteCount() > kMaxFileBytes) {
      failure = "save file larger than " + std::to_string(kMaxFileBytes) + " bytes";
    }
    if (failure.empty() && !fileStream.Flush()) failure = "could not write save file";
  } catch (...) {
    _saving = false;
    EndSending();
    throw;
  }
  _saving = false;
  EndSending();
  if (failure.empty() &&
      (::fsync(file.Get()) != 0 || !file.Close() || !temporary.RenameTo(filename))) {
    failure = "could not write save file";
  }
  if (!failure.empty()) {
    error = failure;
    return false;
  }
  SyncFolderOf(filename);
  return true;
}

bool Store::LoadHeader(pbio::CodedInputStream& in, std::string& error) {
  uint32_t size = 0;
  if (!in.ReadLittleEndian32(&size)) {
    error = "could not read size of header";
    return false;
  }
  LOG(dm.store, 8) << "read header size:" << size;
  Protocol::Store header;
  if (!ParseWithin(in, size, header)) {
    error = "could not parse header";
    return false;
  }
  if (header.next_object_id() < 1) {
    error = "invalid next object id " + std::to_string(header.next_object_id());
    return false;
  }
  _nextObjectId = header.next_object_id();
  _nextGenerationId = static_cast<uint32_t>(header.next_generation());
  return true;
}

bool Store::LoadObjectList(pbio::CodedInputStream& in, std::string& error, ObjectMap& objects) {
  uint32_t size = 0;
  if (!in.ReadLittleEndian32(&size)) {
    error = "could not read size of object list";
    return false;
  }
  Update list;
  if (!ParseWithin(in, size, list)) {
    error = "could not read object list";
    return false;
  }
  for (const AllocObjects::Entry& entry : list.GetExtension(AllocObjects::extension).objects()) {
    const ObjectId id = entry.object_id();
    const ObjectType type = entry.object_type();
    if (id <= 0 || id >= _nextObjectId) {
      error = "invalid object id " + std::to_string(id) + " in object list";
      return false;
    }
    if (FetchStaticObject(id)) {
      error = "repeated object id " + std::to_string(id) + " in object list";
      return false;
    }
    auto allocator = _allocators.find(type);
    if (allocator == _allocators.end() || !allocator->second) {
      error = "unknown object type " + std::to_string(type) + " of object " + std::to_string(id);
      return false;
    }
    LOG(dm.store, 9) << "allocating object " << id << " on load.";
    objects[id] = AllocObject(type, id);
  }
  return true;
}

bool Store::LoadObjects(pbio::CodedInputStream& in, std::string& error,
                        const LoadProgress& progress, std::ostream* dump) {
  uint32_t count = 0;
  if (!in.ReadLittleEndian32(&count)) {
    error = "could not total number of objects";
    return false;
  }
  std::time_t reportedAt = std::time(nullptr);
  uint64_t reported = 0;
  google::protobuf::ArenaOptions options;
  options.start_block_size = 256;
  options.max_block_size = 8192;
  google::protobuf::Arena arena(options);
  auto* msg = google::protobuf::Arena::CreateMessage<Protocol::Object>(&arena);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    if (!in.ReadLittleEndian32(&size)) {
      error = "could not read size for object " + std::to_string(i) + "  of " +
              std::to_string(count) + ".";
      return false;
    }
    const uint64_t percent = uint64_t{i} * 100 / count;
    const std::time_t now = std::time(nullptr);
    if (percent > reported + 10 && (now > reportedAt + 1 || percent >= 99)) {
      reported = percent;
      reportedAt = now;
      if (progress) progress(static_cast<int>(percent));
      LOG(dm.store, 1) << " load progress " << percent << "%...";
    }
    msg->Clear();
    if (!ParseWithin(in, size, *msg)) {
      error = "could not parse object " + std::to_string(i) + " of " + std::to_string(count) +
              " (size:" + std::to_string(size) + ").";
      LOG(dm.store, 8) << "failed to parse msg size " << size << ".  aborting.";
      return false;
    }
    const ObjectId id = msg->object_id();
    Object* obj = FetchStaticObject(id);
    LOG(dm.store, 8) << "read object " << id << " size " << size;
    if (!obj) continue;
    if (msg->object_type() != obj->GetObjectType()) {
      error = "object " + std::to_string(id) + " is of type " +
              std::to_string(obj->GetObjectType()) + ", its saved state of type " +
              std::to_string(msg->object_type());
      return false;
    }
    if (dump) DumpState(*dump, *msg);
    obj->SetObjectMetadata(id, *this);
    try {
      obj->LoadObject(Persistence, *msg);
    } catch (const std::exception& e) {
      error = "could not load object " + std::to_string(id) + ": " + e.what();
      return false;
    }
  }
  LOG(dm.store, 1) << " load objects finished!";
  // Ids handed out later must not meet a loaded one.
  ObjectId beyond = 0;
  _objects.ForEach([&](ObjectId id, const ObjectEntry&) { beyond = std::max(beyond, id); });
  if (_objects.Empty() || beyond < _nextObjectId) return true;
  error = "object id " + std::to_string(beyond) + " is not below the next object id " +
          std::to_string(_nextObjectId);
  return false;
}

bool Store::Load(const std::string& filename, std::string& error, ObjectMap& objects,
                 const LoadProgress& progress) {
  const auto started = std::chrono::steady_clock::now();
  if (_traceListCount) core::FailAssertion("_traces.empty()", kStoreLoadNoTraces);
  ASSERT_SITE(_tracers.empty(), kStoreLoadNoTracers);
  ASSERT_SITE(_storeTraces.empty(), kStoreLoadNoStoreTraces);
  if (!_objects.Empty()) core::FailAssertion("_objects.empty()", kStoreLoadNoObjects);
  // Every dynamic object is registered: no entry means neither kind.
  if (!_objects.Empty()) core::FailAssertion("_dynamicObjects.empty()", kStoreLoadNoDynamicObjects);
  ASSERT_SITE(_nextObjectId == 1, kStoreLoadFirstObjectId);
  ASSERT_SITE(_nextGenerationId == 1, kStoreLoadFirstGeneration);

  // Without blocking: a FIFO or a device in the file's place would hold the
  // load in the open for good. Only a regular file is read.
  FileHandle file(::open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) {
    const int reason = errno;
    const std::string unfinished = reason == ENOENT ? FindUnfinishedSave(filename) : "";
    error = "could not open save file " + filename + ": " +
            (unfinished.empty() ? std::string(std::strerror(reason))
                                : "not written yet: " + unfinished +
                                      " is still being written, or was left by a save that "
                                      "stopped");
    return false;
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "could not open save file " + filename + ": not a regular file";
    return false;
  }
  ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
  std::unique_ptr<std::ofstream> dump;
  const std::string dumpName = filename + ".txt";
  std::error_code ignored;
  if (_debugSaveState && !std::filesystem::exists(dumpName, ignored)) {
    dump = std::make_unique<std::ofstream>(dumpName);
  }

  // Held here until the load succeeded: on a failure (an exception
  // included) they die with it and leave the store as empty as it was.
  ObjectMap loaded;
  struct Rollback {
    Store& store;
    ObjectMap& loaded;
    bool done = false;
    ~Rollback() {
      if (done) return;
      loaded.clear();
      store._nextObjectId = 1;
      store._nextGenerationId = 1;
    }
  } rollback{*this, loaded};
  bool ok = false;
  {
    pbio::FileInputStream fileStream(file.Get());
    pbio::CodedInputStream in(&fileStream);
    in.SetTotalBytesLimit(kMaxFileBytes);
    ok = LoadHeader(in, error) && LoadObjectList(in, error, loaded) &&
         LoadObjects(in, error, progress, dump.get());
  }
  dump.reset();
  file.Close();
  if (ok) {
    for (auto& [id, obj] : loaded) objects[id] = std::move(obj);
    rollback.done = true;
  }
  const double seconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
          .count() /
      1000;
  LOG(dm.store, 0) << "took " << seconds << " seconds to load";
  return ok;
}

std::string Store::SaveObject(ObjectId id, std::string& error) const {
  const Object* obj = FetchStaticObject(id);
  if (!obj) {
    error = "no such object id " + std::to_string(id);
    return std::string();
  }
  Protocol::Object msg;
  BeginSending(kWhileObjectSaved);
  try {
    obj->SaveObject(Persistence, &msg);
  } catch (const std::exception& e) {
    EndSending();
    throw core::Exception("could not save object " + std::to_string(id) + ": " + e.what());
  }
  EndSending();
  return msg.SerializeAsString();
}

bool Store::LoadObject(const std::string& bytes, std::string& error) {
  Protocol::Object msg;
  if (!msg.ParseFromString(bytes)) {
    error = "failed to parse save state.";
    return false;
  }
  Object* obj = FetchStaticObject(msg.object_id());
  if (!obj) {
    error = "no such object " + std::to_string(msg.object_id());
    return false;
  }
  if (msg.object_type() != obj->GetObjectType()) {
    error = "object " + std::to_string(msg.object_id()) + " is of type " +
            std::to_string(obj->GetObjectType()) + ", its saved state of type " +
            std::to_string(msg.object_type());
    return false;
  }
  LOG(dm.store, 5) << "loading individual object " << msg.object_id() << " of type "
                   << obj->GetObjectClassName();
  return LoadObjectState(*obj, Persistence, msg, error);
}

namespace {

// The snapshot a state load takes first, made on an arena of the thread's
// whose first block is kept: a replica loads one per state it receives, and
// a heap message, or clearing a kept one and measuring it, costs more than
// the load. Loads inside another's callbacks share the arena; the outermost
// resets it, which lets the blocks of a big state go.
class LoadSnapshot {
 public:
  LoadSnapshot() : message_(google::protobuf::Arena::CreateMessage<Protocol::Object>(&t_arena)) {
    ++t_depth;
  }
  ~LoadSnapshot() {
    if (--t_depth == 0) t_arena.Reset();
  }
  LoadSnapshot(const LoadSnapshot&) = delete;
  LoadSnapshot& operator=(const LoadSnapshot&) = delete;

  Protocol::Object& Get() { return *message_; }

 private:
  static constexpr size_t kKeptBytes = 4096;
  static google::protobuf::ArenaOptions KeptBlock() {
    google::protobuf::ArenaOptions options;
    options.initial_block = t_block;
    options.initial_block_size = sizeof(t_block);
    return options;
  }

  alignas(8) static thread_local char t_block[kKeptBytes];
  static thread_local google::protobuf::Arena t_arena;
  static thread_local int t_depth;
  Protocol::Object* message_;
};

alignas(8) thread_local char LoadSnapshot::t_block[LoadSnapshot::kKeptBytes];
thread_local google::protobuf::Arena LoadSnapshot::t_arena(LoadSnapshot::KeptBlock());
thread_local int LoadSnapshot::t_depth = 0;

}  // namespace

bool Store::LoadObjectState(Object& obj, SerializationType type, const Protocol::Object& state,
                            std::string& error) {
  auto fail = [&obj, &error](const std::exception& e) {
    error = "could not load object " + std::to_string(obj.GetObjectId()) + ": " + e.what();
    return false;
  };
  if (obj.LoadsWholeOrNothing()) {
    // No copy needed: a cell it cannot take changed nothing but the stamp.
    // Once the value is in, the store stamps it before any trace hears of
    // it; a trace that throws then leaves the new value, as after a Set.
    const int32_t stamp = obj._timestamp;
    const uint32_t generation = _nextGenerationId;
    try {
      obj.LoadObject(type, state);
    } catch (const std::exception& e) {
      if (_nextGenerationId == generation) obj._timestamp = stamp;
      return fail(e);
    }
    return true;
  }
  // A state that fails part way (a damaged cell) must not leave the object
  // half loaded: it gets its own value back, and its stamp.
  LoadSnapshot snapshot;
  Protocol::Object& previous = snapshot.Get();
  obj.SaveObject(type, &previous);
  try {
    obj.LoadObject(type, state);
  } catch (const std::exception& e) {
    fail(e);
    Protocol::Value now;
    obj.SaveValue(type, &now);
    if (now.SerializeAsString() != previous.value().SerializeAsString()) {
      // A trace that threw at the new state may throw again as the old one
      // comes back; the load has failed either way, and says so.
      try {
        obj.LoadObject(type, previous);
      } catch (const std::exception&) {
      }
    }
    obj._timestamp = previous.timestamp();
    return false;
  }
  return true;
}

}  // namespace veldrin::dm
