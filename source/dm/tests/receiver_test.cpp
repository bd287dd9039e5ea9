/*
 * Drives a receiver with hand-built protocol messages and checks what its replica store holds
 * afterwards. The helpers at the top build allocation, state and removal messages; the fixture
 * registers two allocators, one for boxed integers and one for a record with a text field, and
 * gives the receiver a function that names the records. The tests follow objects from allocation
 * through updates to removal, including objects that someone else still holds. Others read the log
 * text or check that a refused message leaves the replica as it was.
 */
#include "dm/receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "dm/boxed.h"
#include "dm/record.h"
#include "dm/store.h"
#include "dm/tests/test_support.h"
#include "protocols/store.pb.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::dm {
namespace {

namespace tp = tesseract::protocol;
using testing::Probe;
using veldrin::testing::FailedChecks;
using Box = Boxed<int, 5>;

// Entries keep the order given, and repeated or zero ids go through unchanged, which the refusal
// cases rely on.
tp::AllocObjects Alloc(const std::vector<std::pair<ObjectId, ObjectType>>& objects) {
  tp::AllocObjects msg;
  for (const auto& [id, type] : objects) {
    tp::AllocObjects_Entry* entry = msg.add_objects();
    entry->set_object_id(id);
    entry->set_object_type(type);
  }
  return msg;
}

// The type defaults to that of Box but can be overridden, so a message can claim a type that the
// target object does not have.
tp::UpdateObject BoxState(ObjectId id, int value, ObjectType type = Box::GetObjectTypeStatic()) {
  tp::UpdateObject msg;
  Protocol::Object* state = msg.mutable_object();
  state->set_object_id(id);
  state->set_object_type(type);
  state->set_timestamp(77);
  state->mutable_value()->SetExtension(Protocol::integer, value);
  return msg;
}

// Ids travel unsigned here, so a negative id has to be converted by the caller: -4 becomes
// 4294967292.
tp::RemoveObjects Remove(const std::vector<uint32_t>& ids) {
  tp::RemoveObjects msg;
  for (uint32_t id : ids) msg.add_objects(id);
  return msg;
}

// The length is compared first because text.size() - tail.size() would wrap around for a text
// shorter than the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Restores a log category's level on the way out.
class LevelOverride {
 public:
  // The old level is copied in the initializer list, before the body overwrites it. The level is
  // kept by reference and must outlive this object.
  LevelOverride(uint32_t& level, uint32_t value) : _level(level), _saved(level) { level = value; }
  ~LevelOverride() { _level = _saved; }

 private:
  uint32_t& _level;
  uint32_t _saved;
};

// A data store as the object model has it: its class word, its type and its
// text field "controller_name".
class DataStore : public Record {
 public:
  const char* GetObjectClassName() const override { return "data_store"; }
  ObjectType GetObjectType() const override { return 1004; }
  void InitializeRecordFields(int& fieldCount) override {
    AddRecordField("controller_name", controllerName, fieldCount);
  }
  // Records one entry per completed load, so a test can count the loads and see their
  // serialization type.
  void OnLoadObject(SerializationType type) override { loads.push_back(type); }
  Boxed<std::string, 5> controllerName;
  std::vector<SerializationType> loads;
};

// The object model's answer, for this file's data stores.
std::optional<std::string> DescribeDataStore(const Object& object) {
  // Anything but a DataStore gives nullopt. A data store whose name was never set still gives a
  // value, an empty string, and so is listed in the dump as unnamed.
  const auto* dataStore = dynamic_cast<const DataStore*>(&object);
  if (!dataStore) return std::nullopt;
  return dataStore->controllerName.Get();
}

// The state holds a single field entry. A fieldId of 0 makes a state that the record refuses to
// load.
tp::UpdateObject DataStoreState(ObjectId id, ObjectId fieldId) {
  tp::UpdateObject msg;
  Protocol::Object* state = msg.mutable_object();
  state->set_object_id(id);
  state->set_object_type(1004);
  state->set_timestamp(1);
  Protocol::Record::Entry* field =
      state->mutable_value()->AddExtension(Protocol::Record::record_fields);
  field->set_field("controller_name");
  field->set_value(fieldId);
  return msg;
}

// Type 5 is shared by the boxed text and the boxed integer; what differs is the extension that
// carries the value.
tp::UpdateObject TextState(ObjectId id, const std::string& text) {
  tp::UpdateObject msg;
  Protocol::Object* state = msg.mutable_object();
  state->set_object_id(id);
  state->set_object_type(5);
  state->set_timestamp(1);
  state->mutable_value()->SetExtension(Protocol::string, text);
  return msg;
}

class ReceiverTest : public ::testing::Test {
 protected:
  ReceiverTest() {
    // The allocators must be in place before the first allocation message, since an entry of an
    // unregistered type makes the receiver refuse the message.
    store_.RegisterAllocator(Box::GetObjectTypeStatic(), [] { return std::make_shared<Box>(); });
    store_.RegisterAllocator(1004, [] { return std::make_shared<DataStore>(); });
  }
  // A data store under `id`, its name field under id + 1.
  void AddDataStore(ObjectId id, const std::string& controller) {
    // The order matters: the allocation creates the record, its state gives the name field the id
    // id + 1, and only then can an update addressed to id + 1 find that field.
    receiver_.ProcessAlloc(Alloc({{id, 1004}}));
    receiver_.ProcessUpdate(DataStoreState(id, id + 1));
    if (!controller.empty()) receiver_.ProcessUpdate(TextState(id + 1, controller));
  }
  // Returns null both when the store has no object under the id and when the object there is not a
  // Box.
  Box* FetchBox(ObjectId id) { return dynamic_cast<Box*>(store_.FetchStaticObject(id)); }

  // The receiver refers to the store, so the store is declared first and destroyed last.
  Store store_{2, "game"};
  Receiver receiver_{store_, &DescribeDataStore};
};

TEST_F(ReceiverTest, EveryReceivedStateEndsWithOnLoadObjectForReplication) {
  AddDataStore(20, "");
  auto* dataStore = dynamic_cast<DataStore*>(store_.FetchStaticObject(20));
  ASSERT_NE(dataStore, nullptr);
  EXPECT_EQ(dataStore->loads, std::vector<SerializationType>{Replication});
  // The same state again still counts as a load, although the record already has its field.
  receiver_.ProcessUpdate(DataStoreState(20, 21));
  EXPECT_EQ(dataStore->loads, (std::vector<SerializationType>{Replication, Replication}));
}

TEST_F(ReceiverTest, AllocatedObjectsLiveUntilTheirRemoval) {
  receiver_.ProcessAlloc(Alloc({{7, 5}, {3, 5}}));
  ASSERT_NE(FetchBox(7), nullptr);
  EXPECT_EQ(store_.FetchObject(3)->GetObjectId(), 3);
  receiver_.ProcessUpdate(BoxState(7, 42));
  EXPECT_EQ(FetchBox(7)->Get(), 42);
  std::vector<int> seen;
  receiver_.ProcessRemove(Remove({7, 3}), [&](std::shared_ptr<Object> obj) {
    // Still whole, and still registered.
    seen.push_back(static_cast<Box&>(*obj).Get());
    EXPECT_EQ(store_.FetchStaticObject(obj->GetObjectId()), obj.get());
  });
  // The callback runs in the order of the message. Object 7 was updated to 42, while object 3
  // never received a state and still has 0.
  EXPECT_EQ(seen, std::vector<int>({42, 0}));
  EXPECT_EQ(store_.FetchStaticObject(7), nullptr);
  EXPECT_EQ(store_.FetchObject(3), nullptr);
  EXPECT_EQ(receiver_.GetObjectCount(), 0u);
}

// The receiver's table pages dense ids and keeps others aside; every kind
// of id is held until its own removal, and only that object goes.
TEST_F(ReceiverTest, ObjectsOfEveryKindOfIdAreHeldUntilTheirOwnRemoval) {
  const std::vector<ObjectId> ids = {1,       2,       255,       256, 257, 5000,
                                     1 << 24, 1 << 25, INT32_MAX, -4,  -7};
  std::vector<std::pair<ObjectId, ObjectType>> entries;
  for (ObjectId id : ids) entries.emplace_back(id, 5);
  receiver_.ProcessAlloc(Alloc(entries));
  ASSERT_EQ(receiver_.GetObjectCount(), ids.size());
  std::vector<std::weak_ptr<Object>> objects;
  for (ObjectId id : ids) {
    // The value is derived from the id to show that the update reached the right object: 5000 gets
    // 2500 and -7 gets -3, as integer division drops the fraction. Neighbours 256 and 257 share
    // 128.
    receiver_.ProcessUpdate(BoxState(id, id / 2));
    ASSERT_NE(FetchBox(id), nullptr) << id;
    EXPECT_EQ(FetchBox(id)->Get(), id / 2) << id;
    objects.push_back(store_.FetchObject(id));
  }
  // Out of order, and one object held elsewhere for a while.
  std::shared_ptr<Object> kept = objects[3].lock();
  // These are indexes into ids, not ids: the first to go is 5000, then 1, then -4. Index 4, id
  // 257, is left out on purpose, so one object remains for the shutdown below.
  const std::vector<size_t> order = {5, 0, 9, 3, 7, 1, 10, 6, 2, 8};
  size_t removed = 0;
  for (size_t index : order) {
    SCOPED_TRACE(ids[index]);
    receiver_.ProcessRemove(Remove({uint32_t(ids[index])}), nullptr);
    ++removed;
    EXPECT_EQ(receiver_.GetObjectCount(), ids.size() - removed);
    // The weak pointers show whether a removal really freed the object. Only index 3, id 256,
    // survives its removal, because kept still holds a reference.
    EXPECT_EQ(objects[index].expired(), index != 3);
    for (size_t other = 0; other < ids.size(); ++other) {
      // The first `removed` entries of order are the ids already taken out; find returns the end
      // of that prefix for an id that is still held.
      const bool gone =
          std::find(order.begin(), order.begin() + removed, other) != order.begin() + removed;
      if (gone) continue;
      EXPECT_EQ(FetchBox(ids[other])->Get(), ids[other] / 2) << ids[other];
    }
  }
  // The one unreaped reference is the object in kept. It no longer counts as held by the receiver,
  // yet the store still finds it.
  EXPECT_EQ(receiver_.GetUnreapedReferenceCount(), 1u);
  EXPECT_EQ(FetchBox(ids[3]), kept.get()) << "still registered";
  ASSERT_FALSE(objects[4].expired());
  receiver_.Shutdown();
  EXPECT_TRUE(objects[4].expired()) << "the one left goes with the shutdown";
  EXPECT_EQ(receiver_.GetObjectCount(), 0u);
}

TEST_F(ReceiverTest, AnEmptyAllocationChangesNothing) {
  veldrin::testing::LogFile log;
  LevelOverride level(log::categories.dm.receiver.level, 5);
  receiver_.ProcessAlloc(Alloc({}));
  // Flushing before the messages are read makes sure that the lines logged so far are in the file.
  log::Flush();
  EXPECT_EQ(store_.GetObjectCount(), 0u);
  ASSERT_FALSE(log.Messages().empty());
  EXPECT_TRUE(EndsWith(log.Messages().back(), "received alloc msg (0 objects)"));
}

TEST_F(ReceiverTest, AMemberObjectTheReceiverNeverAllocatedIsUpdated) {
  Box member;
  // The box gets its id and registration directly from the store, so the update has to find it
  // there and not among the receiver's own allocations.
  member.SetObjectMetadata(12, store_);
  store_.RegisterObject(member);
  receiver_.ProcessUpdate(BoxState(12, 5));
  EXPECT_EQ(member.Get(), 5);
}

TEST_F(ReceiverTest, AnObjectHeldElsewhereOutlivesItsRemovalAndIsStillUpdated) {
  veldrin::testing::LogFile log;
  LevelOverride level(log::categories.dm.receiver.level, 3);
  receiver_.ProcessAlloc(Alloc({{4, 5}}));
  // This reference keeps the object alive after the receiver gives up its own, which is why the
  // log line below reports use_count: 1.
  std::shared_ptr<Object> held = store_.FetchObject(4);
  receiver_.ProcessRemove(Remove({4}), nullptr);
  log::Flush();
  EXPECT_EQ(receiver_.GetUnreapedReferenceCount(), 1u);
  ASSERT_EQ(store_.FetchStaticObject(4), held.get());
  receiver_.ProcessUpdate(BoxState(4, 8));
  EXPECT_EQ(static_cast<Box&>(*held).Get(), 8);
  ASSERT_FALSE(log.Messages().empty());
  // Only the end of the line is compared, as what the logger puts in front is not fixed. The
  // controller is blank because the describer returns nullopt for a box.
  EXPECT_TRUE(
      EndsWith(log.Messages().back(),
               "(total unreaped references:1 destroy request from streamer failed to release "
               "last reference to 4 boxed 4(use_count: 1  controller?:)"))
      << log.Messages().back();
}

TEST_F(ReceiverTest, UnreapedObjectsBeyond1024AreAlwaysLoggedAndDeadOnesAreDropped) {
  veldrin::testing::LogFile log;
  // Only lines of the "always" level get through.
  LevelOverride level(log::categories.dm.receiver.level, 0);
  std::vector<std::shared_ptr<Object>> held;
  // Holding a reference to each object makes its removal leave an unreaped entry. The first 1024
  // removals log nothing at this level; the 1025th goes over the limit and gives the single line
  // expected below.
  for (ObjectId id = 1; id <= 1025; ++id) {
    receiver_.ProcessAlloc(Alloc({{id, 5}}));
    held.push_back(store_.FetchObject(id));
    receiver_.ProcessRemove(Remove({uint32_t(id)}), nullptr);
  }
  log::Flush();
  std::vector<std::string> unreaped;
  for (const std::string& m : log.Messages()) {
    if (m.find("total unreaped references:") != std::string::npos) unreaped.push_back(m);
  }
  ASSERT_EQ(unreaped.size(), 1u);
  EXPECT_NE(unreaped[0].find("references:1025 "), std::string::npos);
  // Once they die, the next addition sweeps them out.
  held.resize(1);
  // After the resize only object 1 is still alive. Removing 2000 while `last` holds it adds an
  // entry and drops the 1024 dead ones, so the count is 1 + 1 = 2.
  receiver_.ProcessAlloc(Alloc({{2000, 5}}));
  auto last = store_.FetchObject(2000);
  receiver_.ProcessRemove(Remove({2000}), nullptr);
  EXPECT_EQ(receiver_.GetUnreapedReferenceCount(), 2u);
}

// What the replica cannot take is refused as a whole: no check fails, and
// nothing the message names changes.
TEST_F(ReceiverTest, MessagesThatDoNotFitTheReplicaAreRefusedAndChangeNothing) {
  FailedChecks checks;
  // The state that must survive the cases: box 1 with the value 3 and data store 4, whose field
  // has not been given an id yet.
  receiver_.ProcessAlloc(Alloc({{1, 5}, {4, 1004}}));
  receiver_.ProcessUpdate(BoxState(1, 3));
  struct Case {
    const char* name;
    std::function<void()> apply;
    // The start of the expected refusal text; the comparison below accepts anything after it.
    const char* error;
  };
  const Case cases[] = {
      {"an id announced twice",
       [&] {
         // The new id 2 comes before the entry that is refused, so a receiver that applied entries
         // one by one would leave object 2 behind.
         receiver_.ProcessAlloc(Alloc({{2, 5}, {1, 5}}));
       },
       "allocation of object 1, which the replica already holds"},
      {"an id twice in one message",
       [&] {
         receiver_.ProcessAlloc(Alloc({{2, 5}, {2, 5}}));
       },
       "allocation of object 2, which the replica already holds"},
      {"an unknown type",
       [&] {
         receiver_.ProcessAlloc(Alloc({{2, 5}, {3, 999}}));
       },
       "allocation of object 3 of unknown type 999"},
      {"no object id",
       [&] {
         receiver_.ProcessAlloc(Alloc({{0, 5}}));
       },
       "allocation of object 0: not an object id"},
      {"an update of an unknown object", [&] { receiver_.ProcessUpdate(BoxState(9, 1)); },
       "update of object 9, which the replica does not hold"},
      {"an update of another type", [&] { receiver_.ProcessUpdate(BoxState(1, 1, 1024)); },
       "update of object 1 as type 1024, which is of type 5"},
      {"a state that does not load", [&] { receiver_.ProcessUpdate(DataStoreState(4, 0)); },
       "could not load object 4: record 4 field \"controller_name\" has the invalid id 0"},
      {"a removal of an unknown object",
       [&] {
         // Object 1 could be removed on its own. The unknown 9 after it must keep it in place as
         // well.
         receiver_.ProcessRemove(Remove({1, 9}), nullptr);
       },
       "removal of object 9, which the replica does not hold"},
      {"a removal named twice",
       [&] {
         // The second mention of 1 is treated as unknown, as the first already claims the object,
         // and neither takes effect.
         receiver_.ProcessRemove(Remove({1, 1}), nullptr);
       },
       "removal of object 1, which the replica does not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.apply();
      ADD_FAILURE() << "applied";
    } catch (const RefusedUpdate& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
    // The same checks follow every case, so the cases can share one fixture. Ids 2 and 3 are those
    // that a partly applied allocation would leave, and a store count of 2 also shows that the
    // data store's field was not registered.
    EXPECT_EQ(FetchBox(1)->Get(), 3);
    EXPECT_EQ(store_.FetchStaticObject(2), nullptr);
    EXPECT_EQ(store_.FetchStaticObject(3), nullptr);
    EXPECT_EQ(receiver_.GetObjectCount(), 2u);
    EXPECT_EQ(store_.GetObjectCount(), 2u);
  }
  // The text is streamed only when the expectation fails, so texts[0] is not read while the list
  // is empty.
  EXPECT_TRUE(checks.texts.empty()) << checks.texts[0];
}

TEST_F(ReceiverTest, DataStoresAreNamedByTheirController) {
  veldrin::testing::LogFile log;
  LevelOverride level(log::categories.dm.receiver.level, 5);
  AddDataStore(10, "camp");
  AddDataStore(20, "camp");
  AddDataStore(30, "");
  // The extra reference makes the use count of object 20 two, which tells its line apart from that
  // of object 10 with the same name.
  std::shared_ptr<Object> held = store_.FetchObject(20);
  receiver_.DumpDatastores();
  receiver_.ProcessRemove(Remove({10}), nullptr);
  log::Flush();
  std::vector<std::string> dump;
  std::string removal;
  for (const std::string& m : log.Messages()) {
    // Keeps only what follows the last separator; the 3 skips the separator itself.
    if (m.find("useCount:") != std::string::npos) dump.push_back(m.substr(m.rfind(" | ") + 3));
    if (m.find("destroying object 10") != std::string::npos) removal = m;
  }
  // Sorting frees the comparison from the order in which the receiver walks its objects.
  std::sort(dump.begin(), dump.end());
  const std::string pad(36, ' ');
  // Names are right-aligned in 40 columns: 36 spaces and the 4 letters of camp, or 33 spaces and
  // the 7 of unnamed. The extra spaces also sort both camp lines first.
  EXPECT_EQ(dump, std::vector<std::string>(
                      {"     " + pad + "camp useCount:1   total:1",
                       "     " + pad + "camp useCount:2   total:1",
                       "     " + std::string(33, ' ') + "unnamed useCount:1   total:1"}));
  EXPECT_TRUE(
      EndsWith(removal, "destroying object 10 data_store 10(use_count: 0  controller?:camp)"))
      << removal;
}

TEST_F(ReceiverTest, WithoutADescriberNoObjectIsADataStore) {
  veldrin::testing::LogFile log;
  LevelOverride level(log::categories.dm.receiver.level, 5);
  // A second receiver on the same store, made without a describer. The fixture's receiver stays
  // idle in this test.
  Receiver plain(store_);
  plain.ProcessAlloc(Alloc({{10, 1004}}));
  plain.ProcessUpdate(DataStoreState(10, 11));
  plain.ProcessUpdate(TextState(11, "camp"));
  plain.DumpDatastores();
  plain.ProcessRemove(Remove({10}), nullptr);
  log::Flush();
  std::string removal;
  for (const std::string& m : log.Messages()) {
    // The dump must not write a single data store line, even though object 10 is of the data store
    // class and has a name.
    EXPECT_EQ(m.find("useCount:"), std::string::npos) << m;
    if (m.find("destroying object 10") != std::string::npos) removal = m;
  }
  EXPECT_TRUE(EndsWith(removal, "destroying object 10 data_store 10(use_count: 0  controller?:)"))
      << removal;
}

TEST_F(ReceiverTest, ShutdownLetsGoOfEveryObject) {
  receiver_.ProcessAlloc(Alloc({{1, 5}, {2, 5}}));
  receiver_.Shutdown();
  EXPECT_EQ(store_.GetObjectCount(), 0u);
}

}  // namespace
}  // namespace veldrin::dm
