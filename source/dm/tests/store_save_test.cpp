/*
 * Checks how a store writes itself to a file and reads it back, and how single objects are saved
 * and restored as bytes. A round trip saves from store 1 and loads into store 2, which needs an
 * allocator for a type before it can load objects of it. The file holds a header, an object list,
 * a bare count and then the object states; messages are preceded by their size in four
 * little-endian bytes. Failure cases cut a good file or build bytes by hand, then compare the
 * error text and what the store, object or old file still holds. The fixture gives the running
 * test a folder of its own, so files do not mix between tests.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "core/config.h"
#include "core/tests/failed_checks.h"
#include "dm/boxed.h"
#include "dm/boxed_trace.h"
#include "dm/boxed_trace_kind.h"
#include "dm/map.h"
#include "dm/map_trace.h"
#include "dm/record.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tests/test_support.h"
#include "dm/tracer.h"
#include "lib/json/node.h"
#include "protocols/store.pb.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::dm {
namespace {

namespace fs = std::filesystem;
namespace pbio = google::protobuf::io;

using JsonBox = Boxed<json::Node, 1027>;

// Boxes and sets are fields of records; until records exist the tests give
// them type ids of their own so that a store can allocate them by type.
template <typename Base, ObjectType Type>
struct Dynamic : Base {
  // The static form gives the number while no instance exists, as registration needs; the virtual
  // one gives it for a live object. Both return the same template argument, so they cannot drift
  // apart.
  static constexpr int GetObjectTypeStatic() { return Type; }
  ObjectType GetObjectType() const override { return Type; }
};
using IntBox = Dynamic<Boxed<int, 5>, 4001>;
using TextBox = Dynamic<Boxed<std::string, 5>, 4002>;
using RegionRefBox = Dynamic<Boxed<SharedRegion3iBox, 5>, 4003>;
using IntSet = Dynamic<Set<int>, 4004>;
using TextSet = Dynamic<Set<std::string>, 4005>;
using JsonSet = Dynamic<Set<SharedJsonBox>, 4006>;
using TileMap = Dynamic<Map<csg::Point3i, SharedRegion3iBox, csg::Point3i::Hash>, 4007>;

// A record of a number, a text, a set and a map: its fields are saved and
// loaded with it, under their own ids.
class Sheet : public Record {
 public:
  // The number must differ from those of the other types registered on the same store, because the
  // allocator is looked up by it, and it must match the virtual method below.
  static constexpr int GetObjectTypeStatic() { return 4010; }
  ObjectType GetObjectType() const override { return 4010; }
  int GetRecordFieldCount() const override { return 4; }
  // The order of these calls decides the ids of the fields, which follow the record's own: for a
  // record with id 10, level is 11, title 12, tags 13 and documents 14. The round-trip test relies
  // on level at +1 and tags at +3. The number of calls must match GetRecordFieldCount.
  void InitializeRecordFields(int& fieldCount) override {
    AddRecordField("level", level, fieldCount);
    AddRecordField("title", title, fieldCount);
    AddRecordField("tags", tags, fieldCount);
    AddRecordField("documents", documents, fieldCount);
  }

  // The fields are plain members, so they live exactly as long as the record and have no shared
  // pointer of their own.
  Boxed<int, 5> level;
  Boxed<std::string, 5> title;
  Set<std::string> tags;
  Map<std::string, SharedJsonBox> documents;
};

// T must be default constructible: the allocator makes a blank object, and its id and value come
// later from the store.
template <typename T>
void Allow(Store& store) {
  store.RegisterAllocator(T::GetObjectTypeStatic(), [] { return std::make_shared<T>(); });
}

// TileMap is left out, so a test that uses it registers it separately.
void AllowAll(Store& store) {
  Allow<IntBox>(store);
  Allow<TextBox>(store);
  Allow<RegionRefBox>(store);
  Allow<IntSet>(store);
  Allow<TextSet>(store);
  Allow<JsonSet>(store);
  Allow<JsonBox>(store);
  Allow<Region3iBox>(store);
  Allow<Sheet>(store);
}

// Null stands both for an id that is absent from the map and for an object of another class.
template <typename T>
std::shared_ptr<T> Fetch(const Store::ObjectMap& objects, ObjectId id) {
  auto found = objects.find(id);
  return found == objects.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncating matters because tests write a short file over a longer one. The stream closes on
// return, so a load that follows sees all the bytes.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Fixture that owns the folder and the path of the save file used by the tests.
class StoreSaveTest : public ::testing::Test {
 protected:
  StoreSaveTest() {
    // The process id keeps parallel runs of the test program apart, and the test name keeps tests
    // within one run apart.
    folder_ = fs::temp_directory_path() /
              ("dm_store_save_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    file_ = (folder_ / "server_state.bin").string();
  }
  ~StoreSaveTest() override { fs::remove_all(folder_); }

  // A fresh store 2 with the allocators, loading `file`.
  bool LoadInto(Store& store, std::string& error, Store::ObjectMap& objects,
                const std::string& file) {
    // Registration has to come first, since the load creates the objects by the type numbers in
    // the file's list. Call this once per store; a second load into the same store can call Load
    // directly.
    AllowAll(store);
    return store.Load(file, error, objects, nullptr);
  }

  fs::path folder_;
  std::string file_;
};

// The saving store lives in an inner block, so whatever is checked after it can come only from the
// file.
TEST_F(StoreSaveTest, AStoreOfBoxesAndSetsComesBackObjectByObject) {
  std::vector<std::shared_ptr<Object>> held;
  ObjectId ids[10];
  int32_t lastStamp = 0;
  {
    Store server(1, "game");
    AllowAll(server);
    auto number = server.AllocObject<IntBox>();
    number->Set(-42);
    auto text = server.AllocObject<TextBox>();
    text->Set("hello");
    auto region = server.AllocObject<Region3iBox>();
    region->Modify([](csg::Region3i& r) {
      r.Add(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(2, 3, 4), 7));
      // This cube has the same y, 0, at both ends and so no volume. It has to survive the trip as
      // the second of two cubes.
      r.AppendForLoad(csg::Cube3i(csg::Point3i(5, 0, 0), csg::Point3i(6, 0, 1), 8));  // flat
    });
    auto regionRef = server.AllocObject<RegionRefBox>();
    // A reference travels as an object id, so the loaded box must point at the loaded region
    // itself and not at an equal copy.
    regionRef->Set(region);
    auto document = server.AllocObject<JsonBox>();
    json::Node doc;
    doc.Set<std::string>("a.b", "c");
    document->Set(doc);
    auto numbers = server.AllocObject<IntSet>();
    for (int i : {3, 1, 2}) numbers->Insert(i);
    auto texts = server.AllocObject<TextSet>();
    texts->Insert("x");
    texts->Insert("y");
    auto documents = server.AllocObject<JsonSet>();
    documents->Insert(document);
    auto empty = server.AllocObject<IntSet>();
    auto sheet = server.AllocObject<Sheet>();
    sheet->level.Set(12);
    sheet->title.Set("mason");
    sheet->tags.Insert("stone");
    sheet->documents.Add("plan", document);
    // An entry with a null value: its key must come back even though it names no object.
    sheet->documents.Add("none", SharedJsonBox());
    held = {number, text, region, regionRef, document, numbers, texts, documents, empty, sheet};
    // The indices used in the checks below follow the order of held: ids[0] is the number, ids[9]
    // the sheet.
    for (size_t i = 0; i < held.size(); ++i) ids[i] = held[i]->GetObjectId();
    // Taken before the save as a lower bound: the loading store must hand out generations above
    // it.
    lastStamp = texts->GetLastModified();

    std::string error;
    ASSERT_TRUE(server.Save(file_, error)) << error;
    // The vector is declared outside this block and would keep the objects beyond the end of their
    // store. The local pointers need no such care, being declared after the store and so destroyed
    // before it.
    held.clear();
  }

  Store client(2, "game");
  std::string error;
  Store::ObjectMap objects;
  ASSERT_TRUE(LoadInto(client, error, objects, file_)) << error;
  // Ten allocated objects and the four fields of the record.
  EXPECT_EQ(objects.size(), 10u);
  // The store counts the record's fields as objects too, while the map handed to the caller holds
  // the ten allocated ones.
  EXPECT_EQ(client.GetObjectCount(), 14u);
  // Ids 1 to 14 are taken, so the counter carried by the header continues at 15. The call itself
  // uses up that id.
  EXPECT_EQ(client.GetNextObjectId(), 15);

  EXPECT_EQ(Fetch<IntBox>(objects, ids[0])->Get(), -42);
  EXPECT_EQ(Fetch<TextBox>(objects, ids[1])->Get(), "hello");
  auto region = Fetch<Region3iBox>(objects, ids[2]);
  ASSERT_EQ(region->Get().GetContents().size(), 2u);
  EXPECT_EQ(region->Get().GetContents()[0].tag, 7);
  EXPECT_EQ(region->Get().GetContents()[1].max, csg::Point3i(6, 0, 1));
  EXPECT_EQ(region->Get().GetContents()[1].tag, 8);
  // Compares pointers, so it proves the identity of the region and not just equal contents.
  EXPECT_EQ(Fetch<RegionRefBox>(objects, ids[3])->Get(), region);
  auto document = Fetch<JsonBox>(objects, ids[4]);
  EXPECT_EQ(document->Get().Get<std::string>("a.b"), "c");
  // The order of insertion is kept; the elements are not sorted.
  EXPECT_EQ(Fetch<IntSet>(objects, ids[5])->GetContainer(), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(Fetch<TextSet>(objects, ids[6])->GetContainer(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(Fetch<JsonSet>(objects, ids[7])->GetContainer(),
            (std::vector<SharedJsonBox>{document}));
  EXPECT_TRUE(Fetch<IntSet>(objects, ids[8])->IsEmpty());
  auto sheet = Fetch<Sheet>(objects, ids[9]);
  EXPECT_EQ(sheet->level.Get(), 12);
  EXPECT_EQ(sheet->title.Get(), "mason");
  EXPECT_EQ(sheet->tags.GetContainer(), (std::vector<std::string>{"stone"}));
  EXPECT_EQ(sheet->level.GetObjectId(), ids[9] + 1);
  // A field can be found by its id, and what is found is the member inside the record.
  EXPECT_EQ(client.FetchStaticObject(ids[9] + 3), &sheet->tags);
  // The size shows that the entry with the null value kept its key.
  EXPECT_EQ(sheet->documents.GetSize(), 2);
  EXPECT_EQ(sheet->documents.Get("plan"), document);
  EXPECT_EQ(sheet->documents.Get("none"), nullptr);
  // Generations go on above the saved ones.
  EXPECT_GT(client.GetNextGenerationId(), lastStamp);
}

// The file's sections, written by hand for the damaged cases.
struct FileWriter {
  // The file built so far. The methods append to it and return the writer, so that a file reads as
  // one chain in the order of its sections.
  std::string bytes;

  template <typename M>
  FileWriter& Message(const M& msg) {
    // The partial form does not insist on required fields, so a message left incomplete on purpose
    // can still be written.
    std::string body = msg.SerializePartialAsString();
    return Size(static_cast<uint32_t>(body.size())).Raw(body);
  }
  // Serves both as the size before a message and as the bare object count, as in Size(1). The
  // coded stream gives back its unused buffer when it is destroyed on return, so bytes ends right
  // after these four bytes and Raw can append there.
  FileWriter& Size(uint32_t size) {
    pbio::StringOutputStream stream(&bytes);
    pbio::CodedOutputStream out(&stream);
    out.WriteLittleEndian32(size);
    return *this;
  }
  FileWriter& Raw(const std::string& raw) {
    bytes += raw;
    return *this;
  }
  // nextId is an exclusive upper bound for the ids in the list: Header(9) admits objects 3 and 4,
  // while Header(3) makes object 3 invalid.
  FileWriter& Header(int nextId) {
    Protocol::Store header;
    header.set_store_id(1);
    header.set_next_object_id(nextId);
    header.set_next_generation(100);
    return Message(header);
  }
  // The list is an Update message whose entries sit in an extension. Nothing is checked here, so
  // repeated ids, id 0 and unknown types can be written for the damaged cases.
  FileWriter& List(const std::vector<std::pair<ObjectId, ObjectType>>& entries) {
    tesseract::protocol::Update update;
    update.set_type(tesseract::protocol::Update::AllocObjects);
    auto* alloced = update.MutableExtension(tesseract::protocol::AllocObjects::extension);
    for (const auto& [id, type] : entries) {
      auto* entry = alloced->add_objects();
      entry->set_object_id(id);
      entry->set_object_type(type);
    }
    return Message(update);
  }
  // The type is given separately from the one in the list, which lets a case make the two
  // disagree.
  FileWriter& IntState(ObjectId id, ObjectType type, int value) {
    Protocol::Object msg;
    msg.set_object_id(id);
    msg.set_timestamp(1);
    msg.set_object_type(type);
    msg.mutable_value()->SetExtension(Protocol::integer, value);
    return Message(msg);
  }
};

// Covers failures in the header, the list, the count and the states, and checks after each that
// the store can still be used.
TEST_F(StoreSaveTest, ADamagedFileFailsNamingTheProblemAndLeavesTheStoreEmpty) {
  // A good file of two objects to cut short.
  {
    Store server(1, "game");
    AllowAll(server);
    auto a = server.AllocObject<IntBox>();
    a->Set(5);
    auto b = server.AllocObject<TextBox>();
    b->Set("bee");
    std::string error;
    ASSERT_TRUE(server.Save(file_, error)) << error;
  }
  const std::string good = ReadFile(file_);
  // Where the sections start, read from the file's own sizes.
  auto at = [&good](size_t offset) {
    // The detour through uint8_t is needed because char may be signed: a byte of 0xFF would
    // otherwise widen to 0xFFFFFFFF and spoil the sum. Bytes 2C 01 00 00 give 0x2C + 0x100 = 300.
    return uint32_t(uint8_t(good[offset])) | uint32_t(uint8_t(good[offset + 1])) << 8 |
           uint32_t(uint8_t(good[offset + 2])) << 16 | uint32_t(uint8_t(good[offset + 3])) << 24;
  };
  // With a header of 10 bytes and a list of 20, for example, list is 14, count is 14 + 4 + 20 = 38
  // and first is 42. The count has no size before it, hence the plain 4 in the last step.
  const size_t list = 4 + at(0);
  const size_t count = list + 4 + at(list);
  const size_t first = count + 4;
  const uint32_t firstSize = at(first);

  Protocol::Object badJson;
  badJson.set_object_id(1);
  badJson.set_timestamp(1);
  badJson.set_object_type(1027);
  // A well-formed message whose text is not JSON, so the failure arises in the object's own
  // loading and not in reading the file.
  badJson.mutable_value()->SetExtension(Protocol::string, "{not json");

  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The cuts fall on a section's start or just inside it: 2 bytes are half a size, 5 are a whole
  // size and one byte of the header, first + 6 is a size and two bytes of the state. Error texts
  // are compared exactly, spaces included, so rewording one in the store means changing it here.
  const std::vector<Case> cases = {
      {"empty file", "", "could not read size of header"},
      {"cut in the header size", good.substr(0, 2), "could not read size of header"},
      {"cut in the header", good.substr(0, 5), "could not parse header"},
      {"cut before the list", good.substr(0, list), "could not read size of object list"},
      {"cut in the list", good.substr(0, list + 5), "could not read object list"},
      {"cut before the count", good.substr(0, count), "could not total number of objects"},
      {"cut before a state", good.substr(0, first), "could not read size for object 0  of 2."},
      {"cut in a state", good.substr(0, first + 6),
       "could not parse object 0 of 2 (size:" + std::to_string(firstSize) + ")."},
      {"repeated id", FileWriter().Header(9).List({{3, 4001}, {3, 4001}}).bytes,
       "repeated object id 3 in object list"},
      {"unknown type", FileWriter().Header(9).List({{3, 4001}, {4, 777}}).bytes,
       "unknown object type 777 of object 4"},
      {"id zero", FileWriter().Header(9).List({{0, 4001}}).bytes,
       "invalid object id 0 in object list"},
      {"id not below the next id", FileWriter().Header(3).List({{3, 4001}}).bytes,
       "invalid object id 3 in object list"},
      {"type mismatch", FileWriter().Header(9).List({{3, 4001}}).Size(1).IntState(3, 4002, 1).bytes,
       "object 3 is of type 4001, its saved state of type 4002"},
      {"bad JSON", FileWriter().Header(9).List({{1, 1027}}).Size(1).Message(badJson).bytes, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file_, c.bytes);
    Store client(2, "game");
    Store::ObjectMap objects;
    std::string error;
    EXPECT_FALSE(LoadInto(client, error, objects, file_));
    // An empty expected text marks the case whose reason comes from the JSON parser; there the
    // check is only that the error begins by naming the object.
    if (c.error.empty()) {
      EXPECT_EQ(error.rfind("could not load object 1: ", 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(objects.empty());
    // Objects already created from the list must be gone again, not merely kept from the caller.
    EXPECT_EQ(client.GetObjectCount(), 0u);
    // Still fresh: the good file loads into the same store.
    WriteFile(file_, good);
    error.clear();
    // The allocators are still registered from the failed attempt, so Load is called directly.
    EXPECT_TRUE(client.Load(file_, error, objects, nullptr)) << error;
    EXPECT_EQ(objects.size(), 2u);
  }
}

// Every object a save's reference names is in the file: one that is not
// fails the load, named with the container and its entry. An update may
// name an object that comes later, so a replica's load takes it as empty.
TEST_F(StoreSaveTest, AReferenceToAnObjectTheSaveDoesNotHoldFailsTheLoadNamingIt) {
  // Builds the state of object 3 and leaves its value cell to fill, so the cases differ only in
  // type and cell.
  const auto state = [](ObjectType type, auto fill) {
    Protocol::Object msg;
    msg.set_object_id(3);
    msg.set_timestamp(1);
    msg.set_object_type(type);
    fill(msg.mutable_value());
    return msg;
  };
  const auto ref = [](Protocol::Value* cell, ObjectId id) {
    cell->SetExtension(Protocol::Ref::ref_object_id, id);
  };
  // No case lists id 99999, so it can be reached neither in the file nor in the store.
  const Protocol::Object box = state(4003, [&](Protocol::Value* cell) { ref(cell, 99999); });
  // Object 4 is in the list but is an IntBox, so the id resolves and the class is what fails.
  const Protocol::Object wrongClass = state(4003, [&](Protocol::Value* cell) { ref(cell, 4); });
  const Protocol::Object set = state(4006, [&](Protocol::Value* cell) {
    ref(cell->MutableExtension(Protocol::Set::extension)->add_added(), 99999);
  });
  // The point is the map's key, and it appears in the expected error as (1, 2, 3), which tells the
  // reader which entry is bad.
  const Protocol::Object map = state(4007, [&](Protocol::Value* cell) {
    Protocol::Map::Entry* entry = cell->MutableExtension(Protocol::Map::extension)->add_added();
    auto* key = entry->mutable_key()->MutableExtension(Protocol::point3i);
    key->set_x(1);
    key->set_y(2);
    key->set_z(3);
    ref(entry->mutable_value(), 99999);
  });
  struct Case {
    const char* name;
    // A reference to one of the messages above, which outlive the table.
    const Protocol::Object& msg;
    std::vector<std::pair<ObjectId, ObjectType>> list;
    std::string error;
  };
  const std::string missing = "names object 99999, which the save does not hold";
  const std::vector<Case> cases = {
      {"box", box, {{3, 4003}}, "could not load object 3: " + missing},
      {"box naming another class",
       wrongClass,
       {{3, 4003}, {4, 4001}},
       "could not load object 3: names object 4, a boxed, where another class belongs"},
      {"set element", set, {{3, 4006}}, "could not load object 3: set 3 element " + missing},
      {"map entry", map, {{3, 4007}}, "could not load object 3: map 3 entry (1, 2, 3) " + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is 1 even where the list has two entries: the file holds just the state of object
    // 3, the one expected to fail.
    WriteFile(file_, FileWriter().Header(9).List(c.list).Size(1).Message(c.msg).bytes);
    Store client(2, "game");
    Allow<TileMap>(client);
    Store::ObjectMap objects;
    std::string error;
    EXPECT_FALSE(LoadInto(client, error, objects, file_));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(objects.empty());

    // The same state as an update: the reference stays empty.
    Store replica(2, "game");
    AllowAll(replica);
    Allow<TileMap>(replica);
    std::shared_ptr<Object> target;
    for (const auto& [id, type] : c.list) {
      // The ids are given explicitly so that they match those in the message. target keeps object
      // 3 alive after the loop.
      auto obj = replica.AllocObject(type, id);
      if (id == 3) target = obj;
    }
    error.clear();
    // The message is the one that failed above; passing Replication is what makes the unresolved
    // reference acceptable.
    EXPECT_TRUE(replica.LoadObjectState(*target, Replication, c.msg, error)) << error;
  }
}

// What stands in the file's place and is no regular file is refused at
// once, named: a FIFO would hold the open until a writer came.
TEST_F(StoreSaveTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  const std::string fifo = (folder_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (folder_ / "folder").string();
  fs::create_directories(folder);
  const std::string missing = (folder_ / "missing").string();
  struct Case {
    // Refers to the strings declared above, which outlive the loop and the thread started in it.
    const std::string& path;
    std::string error;
  };
  for (const Case& c :
       {Case{fifo, "could not open save file " + fifo + ": not a regular file"},
        Case{folder, "could not open save file " + folder + ": not a regular file"},
        Case{missing, "could not open save file " + missing + ": No such file or directory"}}) {
    SCOPED_TRACE(c.path);
    // The load runs on a thread of its own, so that a blocked open becomes a failure and not a
    // hang. The async policy is required: a deferred task would not start during wait_for, which
    // would then report deferred and not ready.
    auto load = std::async(std::launch::async, [&c] {
      Store client(2, "game");
      Store::ObjectMap objects;
      std::string error;
      const bool loaded = client.Load(c.path, error, objects, nullptr);
      return std::make_pair(loaded, error);
    });
    // On a timeout the get below would wait for the blocked thread. Opening and closing the write
    // end wakes a reader stuck in its open, and O_NONBLOCK keeps this open from blocking in turn.
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the load waits in the open";
      ::close(::open(c.path.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go
    }
    const auto [loaded, error] = load.get();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, c.error);
  }
}

// A save still being written (or left by a process that ended while it
// wrote) is only its temporary file beside the save: the load says so,
// naming it, where it said the file did not exist. Beside a whole save the
// temporary file changes nothing.
TEST_F(StoreSaveTest, ALoadOfASaveStillBeingWrittenSaysSo) {
  // A temporary file is recognised by the save's path followed by a number and .tmp. The .old file
  // beside it is a decoy that must not be reported.
  const std::string unfinished = file_ + ".4242.tmp";
  std::ofstream(unfinished) << "half";
  std::ofstream(file_ + ".old") << "not a temporary file";
  std::string error;
  {
    Store client(2, "game");
    Store::ObjectMap objects;
    // No allocators are needed, because the load fails before it reaches any object.
    EXPECT_FALSE(client.Load(file_, error, objects, nullptr));
    EXPECT_EQ(error, "could not open save file " + file_ + ": not written yet: " + unfinished +
                         " is still being written, or was left by a save that stopped");
  }
  Store server(1, "game");
  AllowAll(server);
  server.AllocObject<TextBox>()->Set(std::string("kept"));
  ASSERT_TRUE(server.Save(file_, error)) << error;
  // A successful save leaves a temporary file that is not its own where it was.
  EXPECT_TRUE(fs::exists(unfinished));
  Store client(2, "game");
  AllowAll(client);
  Store::ObjectMap objects;
  EXPECT_TRUE(client.Load(file_, error, objects, nullptr)) << error;
}

// Makes a save fail in three ways, in an object's saver, in the write and in the open, and
// compares the file with its old bytes after the first two.
TEST_F(StoreSaveTest, AFailedSaveReportsItAndTheOldSaveSurvives) {
  veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::Throw);
  Store server(1, "game");
  AllowAll(server);
  auto text = server.AllocObject<TextBox>();
  text->Set(std::string(4000, 't'));
  std::string error;
  ASSERT_TRUE(server.Save(file_, error)) << error;
  const std::string old = ReadFile(file_);

  // A saver that fails: a JSON box holding a bare number cannot be written.
  {
    auto number = server.AllocObject<JsonBox>();
    number->Set(json::Node(json::JSON_NUMBER));
    // Changes the text as well, so that a save that went through by mistake would leave different
    // bytes behind.
    text->Set("changed");
    EXPECT_FALSE(server.Save(file_, error));
    EXPECT_EQ(error.rfind("could not save object " + std::to_string(number->GetObjectId()), 0), 0u)
        << error;
  }
  EXPECT_EQ(ReadFile(file_), old);
  // Objects come and go again once the save is over.
  auto later = server.AllocObject<IntBox>();
  later.reset();

  // Writes that fail half way: the file size limit stops them.
  text->Set(std::string(8000, 'u'));
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return an
  // error, which is what the save has to handle.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. The text of 8000
  // characters cannot fit into 2000 bytes.
  small.rlim_cur = 2000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  error.clear();
  // The result is stored and checked later, because the limit and the ignored signal apply to the
  // whole process and have to be undone before anything else writes a file.
  const bool saved_ok = server.Save(file_, error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(error, "could not write save file");
  EXPECT_EQ(ReadFile(file_), old);

  // A folder that does not exist cannot take the file.
  const std::string unreachable = (folder_ / "missing" / "server_state.bin").string();
  EXPECT_FALSE(server.Save(unreachable, error));
  EXPECT_EQ(error, "could not open save file " + unreachable + ": No such file or directory");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(StoreSaveTest, StatesAreInAscendingIdAndAnEmptyStoreKeepsItsCounters) {
  {
    Store server(1, "game");
    AllowAll(server);
    // Ids given out of order.
    auto c = server.AllocObject(IntBox::GetObjectTypeStatic(), 30);
    auto a = server.AllocObject(IntBox::GetObjectTypeStatic(), 10);
    auto b = server.AllocObject(IntBox::GetObjectTypeStatic(), 20);
    // Forty calls bring the counter above 30, the highest id given by hand. A load refuses a
    // listed id that is not below the saved next id.
    for (int i = 0; i < 40; ++i) server.GetNextObjectId();
    std::string error;
    ASSERT_TRUE(server.Save(file_, error)) << error;
  }
  const std::string bytes = ReadFile(file_);
  // The stream reads straight from bytes without copying, so the string has to outlive it.
  pbio::ArrayInputStream stream(bytes.data(), static_cast<int>(bytes.size()));
  pbio::CodedInputStream in(&stream);
  uint32_t size = 0;
  ASSERT_TRUE(in.ReadLittleEndian32(&size));
  // The header is not of interest here; its size is enough to step over it to the list.
  ASSERT_TRUE(in.Skip(static_cast<int>(size)));
  ASSERT_TRUE(in.ReadLittleEndian32(&size));
  std::string listBytes;
  ASSERT_TRUE(in.ReadString(&listBytes, static_cast<int>(size)));
  tesseract::protocol::Update list;
  ASSERT_TRUE(list.ParseFromString(listBytes));
  std::vector<ObjectId> alloced;
  for (const auto& entry :
       list.GetExtension(tesseract::protocol::AllocObjects::extension).objects())
    alloced.push_back(entry.object_id());
  EXPECT_EQ(alloced, (std::vector<ObjectId>{10, 20, 30}));
  uint32_t count = 0;
  ASSERT_TRUE(in.ReadLittleEndian32(&count));
  std::vector<ObjectId> ids;
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_TRUE(in.ReadLittleEndian32(&size));
    std::string body;
    ASSERT_TRUE(in.ReadString(&body, static_cast<int>(size)));
    Protocol::Object msg;
    ASSERT_TRUE(msg.ParseFromString(body));
    ids.push_back(msg.object_id());
  }
  EXPECT_EQ(ids, (std::vector<ObjectId>{10, 20, 30}));
  // Ending exactly at the file's length shows that nothing follows the last state.
  EXPECT_EQ(in.CurrentPosition(), static_cast<int>(bytes.size()));

  // An empty store: only the counters travel.
  {
    Store server(1, "game");
    // Six calls hand out ids 1 to 6 and the three below generations 1 to 3, so the loaded store
    // must continue with 7 and 4.
    for (int i = 0; i < 6; ++i) server.GetNextObjectId();
    for (int i = 0; i < 3; ++i) server.GetNextGenerationId();
    std::string error;
    ASSERT_TRUE(server.Save(file_, error)) << error;
  }
  Store client(2, "game");
  Store::ObjectMap objects;
  std::string error;
  // Works without allocators because the object list is empty.
  ASSERT_TRUE(client.Load(file_, error, objects, nullptr)) << error;
  EXPECT_TRUE(objects.empty());
  EXPECT_EQ(client.GetNextObjectId(), 7);
  EXPECT_EQ(client.GetNextGenerationId(), 4);
}

TEST_F(StoreSaveTest, ProgressIsReportedInLargeStepsAndNeverAtAHundred) {
  {
    Store server(1, "game");
    AllowAll(server);
    std::vector<std::shared_ptr<IntBox>> boxes;
    // The vector holds the boxes so that all thousand are alive when the store is saved.
    for (int i = 0; i < 1000; ++i) boxes.push_back(server.AllocObject<IntBox>());
    std::string error;
    ASSERT_TRUE(server.Save(file_, error)) << error;
  }
  Store client(2, "game");
  AllowAll(client);
  Store::ObjectMap objects;
  std::string error;
  std::vector<int> reports;
  ASSERT_TRUE(client.Load(file_, error, objects, [&](int p) { reports.push_back(p); })) << error;
  // A thousand small states lead to a single report, 99. Since 100 is not sent, a caller has to
  // take the return of Load as the end and not wait for a last report.
  EXPECT_EQ(reports, (std::vector<int>{99}));
  EXPECT_EQ(objects.size(), 1000u);
}

TEST_F(StoreSaveTest, OneObjectSavesAsBytesAndARestoredSetIsReplaced) {
  Store store(1, "game");
  AllowAll(store);
  auto texts = store.AllocObject<TextSet>();
  for (const char* t : {"a", "b", "c"}) texts->Insert(t);
  std::string error;
  const std::string saved = store.SaveObject(texts->GetObjectId(), error);
  ASSERT_FALSE(saved.empty());

  texts->Remove("a");
  texts->Insert("d");
  std::vector<ObjectId> notices;
  // Registered after the edits above, so the notices counted are those of the load alone.
  auto trace = store.TraceStore()->OnModified([&](ObjectId id) { notices.push_back(id); });
  ASSERT_TRUE(store.LoadObject(saved, error)) << error;
  EXPECT_EQ(texts->GetContainer(), (std::vector<std::string>{"a", "b", "c"}));
  // Each element left and came back through the store: traces follow.
  EXPECT_EQ(notices.size(), 3u + 3u);

  // An empty result means failure, with the reason in error.
  EXPECT_EQ(store.SaveObject(999, error), "");
  EXPECT_EQ(error, "no such object id 999");
  EXPECT_FALSE(store.LoadObject("\xff\xff", error));
  EXPECT_EQ(error, "failed to parse save state.");
  Protocol::Object other;
  // A valid state of the set is given other ids: first one that does not exist, then that of an
  // IntBox, where the type in the state no longer fits the object.
  other.ParseFromString(saved);
  other.set_object_id(999);
  EXPECT_FALSE(store.LoadObject(other.SerializeAsString(), error));
  EXPECT_EQ(error, "no such object 999");
  auto number = store.AllocObject<IntBox>();
  other.set_object_id(number->GetObjectId());
  EXPECT_FALSE(store.LoadObject(other.SerializeAsString(), error));
  EXPECT_EQ(error, "object " + std::to_string(number->GetObjectId()) +
                       " is of type 4001, its saved state of type 4005");
}

// A state whose cell the object cannot take fails with the reason, and the
// object keeps the value and the stamp it had.
TEST_F(StoreSaveTest, OneObjectWithADamagedCellFailsAndKeepsItsValue) {
  Store store(1, "game");
  AllowAll(store);
  auto document = store.AllocObject<JsonBox>();
  json::Node value;
  std::string error;
  ASSERT_TRUE(json::Node::Parse("{\"depth\": 3}", value, error));
  document->Set(value);
  const std::string saved = store.SaveObject(document->GetObjectId(), error);
  const std::string prefix = "could not load object " + std::to_string(document->GetObjectId());
  // An object cut short, no text at all and a bare number: the document must refuse all three.
  for (const char* text : {"{\"depth\": ", "", "5"}) {
    SCOPED_TRACE(text);
    Protocol::Object damaged;
    ASSERT_TRUE(damaged.ParseFromString(saved));
    damaged.mutable_value()->SetExtension(Protocol::string, text);
    EXPECT_FALSE(store.LoadObject(damaged.SerializeAsString(), error));
    EXPECT_EQ(error.rfind(prefix + ": ", 0), 0u) << error;
    EXPECT_EQ(document->Get().Write(), "{\"depth\":3}");
    // Comparing the saved bytes covers the stamp as well as the value.
    EXPECT_EQ(store.SaveObject(document->GetObjectId(), error), saved);
  }
}

// A map takes its entries one by one: one whose second key is damaged gets
// back the entries and the stamp it had.
TEST_F(StoreSaveTest, OneMapWithADamagedEntryFailsAndKeepsItsEntries) {
  Store store(1, "game");
  Allow<TileMap>(store);
  auto tiles = store.AllocObject<TileMap>();
  // Null regions are enough here, since the test is about the keys.
  tiles->Add(csg::Point3i(1, 2, 3), nullptr);
  tiles->Add(csg::Point3i(4, 5, 6), nullptr);
  std::string error;
  const std::string saved = store.SaveObject(tiles->GetObjectId(), error);
  Protocol::Object damaged;
  ASSERT_TRUE(damaged.ParseFromString(saved));
  // Moves the message's stamp away from the map's, so the last check would notice if the failed
  // load had kept it.
  damaged.set_timestamp(damaged.timestamp() + 10);
  Protocol::Map::Update* update =
      damaged.mutable_value()->MutableExtension(Protocol::Map::extension);
  ASSERT_EQ(update->added_size(), 2);
  // Leaves a key with x and z but no y. The entry before it is whole, so the failure comes when
  // the map may already have changed.
  update->mutable_added(1)->mutable_key()->MutableExtension(Protocol::point3i)->clear_y();
  EXPECT_FALSE(store.LoadObjectState(*tiles, Persistence, damaged, error));
  EXPECT_EQ(error.rfind("could not load object " + std::to_string(tiles->GetObjectId()) + ": ", 0),
            0u)
      << error;
  // The entries come back, though not always in the order they were saved in.
  EXPECT_EQ(tiles->GetSize(), 2);
  EXPECT_TRUE(tiles->Contains(csg::Point3i(1, 2, 3)));
  EXPECT_TRUE(tiles->Contains(csg::Point3i(4, 5, 6)));
  Protocol::Object kept;
  // Only the stamps are compared: the restored entries may stand in another order, so the bytes
  // could differ although nothing was lost.
  ASSERT_TRUE(kept.ParseFromString(store.SaveObject(tiles->GetObjectId(), error)));
  Protocol::Object original;
  ASSERT_TRUE(original.ParseFromString(saved));
  EXPECT_EQ(kept.timestamp(), original.timestamp());
}

// A trace that throws at a loaded box's new value fails the load, reported
// as an error; the box keeps the value and its new stamp, as after a Set.
TEST_F(StoreSaveTest, OneBoxWhoseTraceThrowsAtTheLoadedValueFailsAndKeepsIt) {
  Store store(1, "game");
  AllowAll(store);
  store.AddTracer(std::make_shared<TracerSync>("sync"), 1);
  auto number = store.AllocObject<IntBox>();
  number->Set(1);
  std::string error;
  Protocol::Object state;
  ASSERT_TRUE(state.ParseFromString(store.SaveObject(number->GetObjectId(), error)));
  state.mutable_value()->SetExtension(Protocol::integer, 2);
  // The handler accepts nothing, so the load fails even though the state itself is well formed.
  auto trace = number->TraceChanges("test", 1)->OnChanged(
      [](const int&) { throw std::runtime_error("refused"); });
  const int32_t stamp = number->GetLastModified();
  EXPECT_FALSE(store.LoadObjectState(*number, Persistence, state, error));
  EXPECT_EQ(error, "could not load object " + std::to_string(number->GetObjectId()) + ": refused");
  // The box had taken the 2 before its trace ran, and it is not put back to 1.
  EXPECT_EQ(number->Get(), 2);
  EXPECT_GT(number->GetLastModified(), stamp);
}

// A map's trace that throws at a loaded entry fails the load, and throws
// again when the entries it had are put back: the load still returns its
// failure instead of throwing, and the map holds what it held.
TEST_F(StoreSaveTest, OneMapWhoseTraceThrowsFailsWithoutThrowingAndKeepsItsEntries) {
  Store store(1, "game");
  Allow<TileMap>(store);
  store.AddTracer(std::make_shared<TracerSync>("sync"), 1);
  auto tiles = store.AllocObject<TileMap>();
  tiles->Add(csg::Point3i(1, 2, 3), nullptr);
  std::string error;
  const std::string saved = store.SaveObject(tiles->GetObjectId(), error);
  Protocol::Object state;
  tiles->Add(csg::Point3i(4, 5, 6), nullptr);
  ASSERT_TRUE(state.ParseFromString(store.SaveObject(tiles->GetObjectId(), error)));
  // Removed before the traces are attached, so it does not throw here. The state still holds both
  // entries while the map holds one, and that one is what must remain.
  tiles->Remove(csg::Point3i(4, 5, 6));
  auto trace =
      tiles->TraceChanges("test", 1)
          ->OnAdded([](const csg::Point3i&, const auto&) { throw std::runtime_error("refused"); })
          ->OnRemoved([](const csg::Point3i&) { throw std::runtime_error("refused"); });
  // Starts as true so that the check below passes only if the call really returned false.
  bool loaded = true;
  EXPECT_NO_THROW(loaded = store.LoadObjectState(*tiles, Persistence, state, error));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(error, "could not load object " + std::to_string(tiles->GetObjectId()) + ": refused");
  trace.reset();
  EXPECT_EQ(tiles->GetSize(), 1);
  EXPECT_TRUE(tiles->Contains(csg::Point3i(1, 2, 3)));
}

// Loads made by a trace while another object loads, a large one that
// succeeds and a damaged one that fails, each keep their own outcome; the
// trace then fails the outer load, which still gets its own entries back
// from the snapshot it took before them.
TEST_F(StoreSaveTest, LoadsInsideALoadsCallbacksLeaveTheOuterLoadItsRollback) {
  Store store(1, "game");
  AllowAll(store);
  Allow<TileMap>(store);
  store.AddTracer(std::make_shared<TracerSync>("sync"), 1);
  auto tiles = store.AllocObject<TileMap>();
  auto texts = store.AllocObject<TextSet>();
  auto document = store.AllocObject<JsonBox>();
  json::Node value;
  std::string error;
  ASSERT_TRUE(json::Node::Parse("{\"depth\": 3}", value, error));
  document->Set(value);
  const std::string keptDocument = store.SaveObject(document->GetObjectId(), error);
  Protocol::Object damaged;
  ASSERT_TRUE(damaged.ParseFromString(keptDocument));
  damaged.mutable_value()->SetExtension(Protocol::string, "{\"depth\": ");
  // Several times a kept snapshot's block.
  for (int i = 0; i < 1000; ++i) texts->Insert("text " + std::to_string(i));
  const std::string bigTexts = store.SaveObject(texts->GetObjectId(), error);
  // Emptied so that the thousand texts found at the end can come only from the inner load.
  texts->Clear();
  tiles->Add(csg::Point3i(1, 2, 3), nullptr);
  tiles->Add(csg::Point3i(4, 5, 6), nullptr);
  // Holds two entries while the map goes back to one, so a rollback that failed would show in the
  // size.
  const std::string two = store.SaveObject(tiles->GetObjectId(), error);
  tiles->Remove(csg::Point3i(4, 5, 6));

  // Both results start opposite to what is expected, so a trace that did not run cannot pass for
  // one that did.
  bool innerTexts = false, innerDocument = true, thrown = false;
  std::string innerError;
  auto trace = tiles->TraceChanges("test", 1)->OnAdded([&](const csg::Point3i&, const auto&) {
    // Putting the old entries back adds to the map and can call this trace again. The flag makes
    // it return at once then, so the inner loads run a single time and the rollback is not
    // disturbed.
    if (thrown) return;
    innerTexts = store.LoadObject(bigTexts, innerError);
    // Uses the same error string as the load before it, so what remains afterwards is the reason
    // for this failure.
    innerDocument = store.LoadObject(damaged.SerializeAsString(), innerError);
    thrown = true;
    throw std::runtime_error("refused by the trace");
  });
  EXPECT_FALSE(store.LoadObject(two, error));
  EXPECT_NE(error.find("refused by the trace"), std::string::npos) << error;
  EXPECT_EQ(tiles->GetSize(), 1);
  EXPECT_TRUE(tiles->Contains(csg::Point3i(1, 2, 3)));
  EXPECT_TRUE(innerTexts);
  EXPECT_EQ(texts->GetSize(), 1000u);
  EXPECT_FALSE(innerDocument);
  EXPECT_EQ(innerError.rfind("could not load object " + std::to_string(document->GetObjectId()), 0),
            0u)
      << innerError;
  EXPECT_EQ(store.SaveObject(document->GetObjectId(), error), keptDocument);
}

// The store reads the key when it is made; the test's configuration lives in
// the process's own data directory.
TEST_F(StoreSaveTest, TheDebugDumpIsWrittenByTheFirstLoadOnly) {
  core::Config::GetInstance().Set<bool>("debug_save_state", true);
  ObjectId first = 0;
  {
    Store server(1, "game");
    AllowAll(server);
    auto number = server.AllocObject<IntBox>();
    number->Set(7);
    auto texts = server.AllocObject<TextSet>();
    texts->Insert("stone");
    first = number->GetObjectId();
    std::string error;
    ASSERT_TRUE(server.Save(file_, error)) << error;
    EXPECT_FALSE(fs::exists(file_ + ".txt"));  // saving never dumps
  }
  {
    Store client(2, "game");
    Store::ObjectMap objects;
    std::string error;
    ASSERT_TRUE(LoadInto(client, error, objects, file_)) << error;
  }
  const std::string dump = ReadFile(file_ + ".txt");
  // The dump must open with the lowest id; the set, allocated next, has first + 1.
  const std::string header = "object_id: " + std::to_string(first) + "\n";
  EXPECT_EQ(dump.compare(0, header.size(), header), 0) << dump;
  EXPECT_NE(dump.find("object_id: " + std::to_string(first + 1) + "\n"), std::string::npos);
  EXPECT_NE(dump.find("\"stone\""), std::string::npos);
  // One empty line closes each of the two states, and no other line is empty.
  size_t emptyLines = 0;
  // Advancing by one character lets matches overlap, so three line breaks in a row would count as
  // two empty lines.
  for (size_t at = dump.find("\n\n"); at != std::string::npos; at = dump.find("\n\n", at + 1)) {
    ++emptyLines;
  }
  EXPECT_EQ(emptyLines, 2u);
  EXPECT_EQ(dump.substr(dump.size() - 2), "\n\n");

  // Marker text in the dump's place would be lost if a later load wrote again. The load below uses
  // a new store, so the rule is not bound to one store object.
  WriteFile(file_ + ".txt", "kept");
  {
    Store client(2, "game");
    Store::ObjectMap objects;
    std::string error;
    ASSERT_TRUE(LoadInto(client, error, objects, file_)) << error;
  }
  EXPECT_EQ(ReadFile(file_ + ".txt"), "kept");
  // The configuration is shared by the whole process, so the key is switched off again for stores
  // made later.
  core::Config::GetInstance().Set<bool>("debug_save_state", false);
}

}  // namespace
}  // namespace veldrin::dm
