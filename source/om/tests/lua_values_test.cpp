// Lua values held by the data model: through a save file, a single-object
// save state and the replication stream, with a real host and stores.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "dm/boxed_trace_buffered.h"
#include "dm/map_trace_buffered.h"
#include "dm/receiver.h"
#include "dm/record.h"
#include "dm/store.h"
#include "dm/streamer.h"
#include "dm/tests/receiver_handler.h"
#include "dm/tests/wire.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/convert.h"
#include "lib/marshall/lua_maps.h"
#include "lib/marshall/tests/marshall_fixture.h"
#include "om/store_save_state.h"
#include "protocols/store.pb.h"
#include "protocols/tests/protobuf_lines.h"
#include "protocols/update_dispatch.h"

namespace veldrin::dm {
namespace {

namespace fs = std::filesystem;

// A record of the containers of Lua values, as the object model's records
// hold them.
class LuaSheet : public Record {
 public:
  static constexpr ObjectType kType = 3201;
  static constexpr int GetObjectTypeStatic() { return kType; }
  static constexpr const char* GetObjectClassNameStatic() { return "record"; }
  ObjectType GetObjectType() const override { return kType; }
  int GetRecordFieldCount() const override { return 4; }
  void InitializeRecordFields(int& fieldCount) override {
    AddRecordField("value", value, fieldCount);
    AddRecordField("data", data, fieldCount);
    AddRecordField("numbers", numbers, fieldCount);
    AddRecordField("places", places, fieldCount);
  }

  LuaObjectBox value;
  DataObjectBox data;
  NumberMap numbers;
  Point3Map places;
};

// The server's store streamed to the client's over a wire of the test's.
class StreamedStores {
 public:
  StreamedStores(Store& server, Store& client)
      : streamer_(server, 1000, wire_.GetSendQueue()), receiver_(client) {}
  void Sync() {
    ASSERT_NO_THROW(streamer_.Flush());
    testing::ReceiverHandler side(receiver_);
    for (const testing::Wire::Update& update : wire_.Deliver())
      EXPECT_TRUE(protocol::DispatchUpdate(update, side));
  }

 private:
  testing::Wire wire_;
  Streamer streamer_;
  Receiver receiver_;
};

class LuaValuesTest : public marshall::testing::MarshallTest {
 protected:
  void SetUp() override {
    MarshallTest::SetUp();
    client_ = std::make_unique<Store>(2, "game");
    client_->SetInterpreter(host_->GetCallbackThread());
    for (Store* store : {store_.get(), client_.get()}) store->RegisterAllocator<LuaSheet>();
  }
  void TearDown() override {
    client_.reset();
    MarshallTest::TearDown();
  }

  // A sheet whose values share tables and hold themselves.
  std::shared_ptr<LuaSheet> Fill() {
    auto sheet = store_->AllocObject<LuaSheet>();
    Run("shared = {n = 1} cycle = {shared = shared, _private = 2} cycle.me = cycle");
    sheet->value = luabind::globals(L)["cycle"];
    sheet->data.Modify([this](lua::DataObject& data) {
      data.SetDataObject(Eval("{a = shared, b = shared, list = {1, 2, 3}}"));
    });
    sheet->numbers.Add(7, Eval("{x = shared}"));
    sheet->places.Add(csg::Point3(1.5, 0, -2), Eval("'here'"));
    return sheet;
  }

  // What a load or a replica holds, checked in Lua.
  void ExpectFilled(const LuaSheet& sheet, bool remote) {
    EXPECT_TRUE(Check(*sheet.value, remote ? "return value.me == value and value._private == nil"
                                           : "return value.me == value and value._private == 2 "
                                             "and value.shared.n == 1"));
    EXPECT_TRUE(Check(sheet.data->GetDataObject(),
                      "return value.a == value.b and value.a.n == 1 and #value.list == 3"));
    EXPECT_TRUE(sheet.data->GetNeedsRestore());
    ASSERT_TRUE(sheet.numbers.Contains(7));
    EXPECT_TRUE(Check(sheet.numbers.Get(7), "return value.x.n == 1"));
    ASSERT_TRUE(sheet.places.Contains(csg::Point3(1.5, 0, -2)));
    EXPECT_TRUE(Check(sheet.places.Get(csg::Point3(1.5, 0, -2)), "return value == 'here'"));
  }

  // The server store saved to a file and loaded into the client's; the
  // loaded copy of `sheet`, or null after a failure.
  std::shared_ptr<LuaSheet> SaveAndLoad(const LuaSheet& sheet) {
    const fs::path file =
        fs::temp_directory_path() / ("om_lua_values_" + std::to_string(::getpid()) + ".bin");
    std::string error;
    Store::ObjectMap objects;
    const bool loaded =
        store_->Save(file.string(), error) && client_->Load(file.string(), error, objects, nullptr);
    fs::remove(file);
    EXPECT_TRUE(loaded) << error;
    return loaded ? client_->FetchObject<LuaSheet>(sheet.GetObjectId()) : nullptr;
  }

  std::unique_ptr<Store> client_;
};

TEST_F(LuaValuesTest, ValuesSurviveASaveAndALoad) {
  const std::shared_ptr<LuaSheet> sheet = Fill();
  const auto loaded = SaveAndLoad(*sheet);
  ASSERT_TRUE(loaded);
  ExpectFilled(*loaded, false);
  EXPECT_EQ(client_->FetchStaticObject(loaded->numbers.GetObjectId())->GetObjectType(), 6);
}

TEST_F(LuaValuesTest, ValuesReachTheClientThroughTheLoopbackPair) {
  const std::shared_ptr<LuaSheet> sheet = Fill();
  testing::Wire wire;
  Streamer streamer(*store_, 1000, wire.GetSendQueue());
  Receiver receiver(*client_);
  const auto sync = [&] {
    streamer.Flush();
    testing::ReceiverHandler side(receiver);
    for (const testing::Wire::Update& update : wire.Deliver())
      EXPECT_TRUE(protocol::DispatchUpdate(update, side));
  };
  sync();
  const auto replica = client_->FetchObject<LuaSheet>(sheet->GetObjectId());
  ASSERT_TRUE(replica);
  ExpectFilled(*replica, true);

  // A change of a map entry travels by itself.
  sheet->numbers.Add(8, Eval("{y = 2, _z = 3}"));
  sheet->numbers.Remove(7);
  sync();
  EXPECT_FALSE(replica->numbers.Contains(7));
  ASSERT_TRUE(replica->numbers.Contains(8));
  EXPECT_TRUE(Check(replica->numbers.Get(8), "return value.y == 2 and value._z == nil"));
}

// A Lua string is bytes, UTF-8 or not: as a key and as a value, through a
// save and a load and through the replication stream, it comes back as it
// was, and the protobuf library writes no line about it.
TEST_F(LuaValuesTest, BytesThatAreNotUtf8ComeBackAsTheyWereWithoutALine) {
  const protocol::testing::ProtobufLines lines;
  const std::shared_ptr<LuaSheet> sheet = store_->AllocObject<LuaSheet>();
  sheet->value = Eval(R"({ ['\255\254'] = '\255\254\0x' })");
  sheet->numbers.Add(1, Eval(R"('\254\255')"));
  const auto expectBytes = [this](const LuaSheet& held) {
    EXPECT_TRUE(Check(*held.value, R"(return value['\255\254'] == '\255\254\0x')"));
    ASSERT_TRUE(held.numbers.Contains(1));
    EXPECT_TRUE(Check(held.numbers.Get(1), R"(return value == '\254\255')"));
  };

  const auto loaded = SaveAndLoad(*sheet);
  ASSERT_TRUE(loaded);
  expectBytes(*loaded);

  Store replicaStore(2, "game");
  replicaStore.SetInterpreter(host_->GetCallbackThread());
  replicaStore.RegisterAllocator<LuaSheet>();
  testing::Wire wire;
  Streamer streamer(*store_, 1000, wire.GetSendQueue());
  Receiver receiver(replicaStore);
  streamer.Flush();
  testing::ReceiverHandler side(receiver);
  for (const testing::Wire::Update& update : wire.Deliver())
    EXPECT_TRUE(protocol::DispatchUpdate(update, side));
  const auto replica = replicaStore.FetchObject<LuaSheet>(sheet->GetObjectId());
  ASSERT_TRUE(replica);
  expectBytes(*replica);
  EXPECT_EQ(lines.Lines(), std::vector<std::string>{});
}

// A value that became unwritable after it was stored (a table a script
// changed) leaves its object out of the update; the rest goes out, and the
// object goes whole once it writes again, its other changes with it.
TEST_F(LuaValuesTest, AnObjectThatCannotBeWrittenIsLeftOutOfTheUpdate) {
  const std::shared_ptr<LuaSheet> good = Fill();
  const std::shared_ptr<LuaSheet> bad = store_->AllocObject<LuaSheet>();
  Run("held = {}");
  bad->value = luabind::globals(L)["held"];
  StreamedStores replication(*store_, *client_);
  const auto sync = [&] { replication.Sync(); };
  Run("held.co = coroutine.create(function() end)");
  sync();
  const auto replica = client_->FetchObject<LuaSheet>(good->GetObjectId());
  ASSERT_TRUE(replica);
  ExpectFilled(*replica, true);

  // A change traced by itself.
  good->numbers.Add(9, Eval("{co = coroutine.create(function() end)}"));
  good->numbers.Add(10, Eval("'ten'"));
  sync();
  EXPECT_FALSE(replica->numbers.Contains(9));
  good->numbers.Remove(9);
  sync();
  ASSERT_TRUE(replica->numbers.Contains(10));
  EXPECT_TRUE(Check(replica->numbers.Get(10), "return value == 'ten'"));
}

// The host's allocation function made to fail, as it does when the host
// has no memory left; the Lua state's own function otherwise.
class FailingAllocation {
 public:
  explicit FailingAllocation(lua_State* L) : L_(L) {
    inner_ = lua_getallocf(L, &innerData_);
    lua_setallocf(L, &Alloc, this);
  }
  ~FailingAllocation() { lua_setallocf(L_, inner_, innerData_); }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  bool failing = false;

 private:
  static void* Alloc(void* data, void* block, size_t oldSize, size_t newSize) {
    auto& self = *static_cast<FailingAllocation*>(data);
    if (self.failing && newSize > oldSize) return nullptr;
    return self.inner_(self.innerData_, block, oldSize, newSize);
  }
  lua_State* L_;
  lua_Alloc inner_ = nullptr;
  void* innerData_ = nullptr;
};

// A Lua error inside the walk of a client's update (a hook that rehashes the
// table being walked, a host out of memory) leaves that object out of the
// update, as a value that cannot be written does; the rest goes out, and
// the object goes once it writes.
TEST_F(LuaValuesTest, ALuaErrorInTheWalkLeavesTheObjectOutOfTheUpdate) {
  const veldrin::testing::ScopedCategoryLevel level(log::categories.dm.streamer, 1);
  StreamedStores replication(*store_, *client_);
  const auto sync = [&] { replication.Sync(); };
  const auto left = [&](ObjectId id, const std::string& why) {
    return MessagesWith("leaving object " + std::to_string(id) + " out of the update: " + why)
        .size();
  };
  sync();
  // The walk reads the entry's "__type": the hook drops the key being
  // walked and grows the table past its size, so its keys are placed anew.
  Run("held = {} held.a = setmetatable({}, {__index = function(t, k) "
      "if k == '__type' then held.a = nil for i = 1, 100 do held[i] = i end end end})");
  const std::shared_ptr<LuaSheet> sheet = store_->AllocObject<LuaSheet>();
  sheet->value = luabind::globals(L)["held"];
  sync();
  EXPECT_EQ(left(sheet->value.GetObjectId(), "invalid key to 'next'"), 1u);
  const auto replica = client_->FetchObject<LuaSheet>(sheet->GetObjectId());
  ASSERT_TRUE(replica);
  sync();
  EXPECT_TRUE(Check(*replica->value, "return #value == 100 and value.a == nil"));

  // Out of memory: every Lua value of the update stays behind, and goes
  // once the host has memory again.
  sheet->numbers.Add(1, Eval("{n = 1}"));
  sheet->value = Eval("{m = 2}");
  {
    FailingAllocation allocation(host_->GetInterpreter());
    allocation.failing = true;
    sync();
  }
  EXPECT_EQ(left(sheet->value.GetObjectId(), "not enough memory"), 1u);
  EXPECT_FALSE(replica->numbers.Contains(1));
  sync();
  EXPECT_TRUE(Check(*replica->value, "return value.m == 2"));
  ASSERT_TRUE(replica->numbers.Contains(1));
  EXPECT_TRUE(Check(replica->numbers.Get(1), "return value.n == 1"));
}

// What a value's hook asks of the data model, through a function of the
// test's that raises what the change throws, as the bindings do.
std::function<void()> hookChange;

int ChangeDataModelFn(lua_State* L) {
  std::string error;
  try {
    hookChange();
    return 0;
  } catch (const std::exception& e) {
    error = e.what();
  }
  lua_pushlstring(L, error.data(), error.size());
  return lua_error(L);
}

// What the hooks below ask of the data model, each in turn: `sheet`'s map
// gets an entry whose hook asks for it as the walk reads the entry.
struct HookChange {
  const char* name;
  std::function<void()> change;
};

std::vector<HookChange> HookChanges(Store& store, LuaSheet& sheet,
                                    const std::function<luabind::object(const char*)>& eval) {
  return {
      {"empty the map walked", [&sheet] { sheet.numbers.Clear(); }},
      {"add to the map walked", [&sheet, eval] { sheet.numbers.Add(5, eval("5")); }},
      {"make an object", [&store] { store.AllocObject<LuaSheet>(); }},
      {"change a box", [&sheet, eval] { sheet.value = eval("'changed'"); }},
  };
}

void AddHookedEntry(LuaSheet& sheet, const std::function<luabind::object(const char*)>& eval,
                    const HookChange& change) {
  hookChange = change.change;
  sheet.numbers.Add(1, eval("setmetatable({}, {__index = function(t, k) "
                            "if k == '__type' then change_data_model() end end})"));
  sheet.numbers.Add(2, eval("'two'"));
}

// A hook of the walk that makes an object, changes one or empties the map
// being walked is refused: the walk leaves that object out with its line,
// the map keeps its entries, and the object goes once its value writes.
TEST_F(LuaValuesTest, AHookOfTheWalkThatChangesTheDataModelIsRefused) {
  const veldrin::testing::ScopedCategoryLevel level(log::categories.dm.streamer, 1);
  StreamedStores replication(*store_, *client_);
  replication.Sync();
  lua_register(L, "change_data_model", &ChangeDataModelFn);
  const std::shared_ptr<LuaSheet> sheet = store_->AllocObject<LuaSheet>();
  const std::string refused = "cannot change the data model while an update is sent";
  const auto eval = [this](const char* text) { return Eval(text); };
  size_t left = 0;
  for (const HookChange& change : HookChanges(*store_, *sheet, eval)) {
    SCOPED_TRACE(change.name);
    AddHookedEntry(*sheet, eval, change);
    replication.Sync();
    const std::vector<std::string> lines = MessagesWith(
        "leaving object " + std::to_string(sheet->numbers.GetObjectId()) + " out of the update: ");
    ASSERT_EQ(lines.size(), ++left);
    EXPECT_NE(lines.back().find(refused), std::string::npos) << lines.back();
    EXPECT_EQ(sheet->numbers.GetSize(), 2);
    EXPECT_EQ(store_->PeekNextObjectId(), sheet->GetObjectId() + 5);
    sheet->numbers.Add(1, Eval("'one'"));
    replication.Sync();
    const auto replica = client_->FetchObject<LuaSheet>(sheet->GetObjectId());
    ASSERT_TRUE(replica);
    ASSERT_TRUE(replica->numbers.Contains(1));
    EXPECT_TRUE(Check(replica->numbers.Get(1), "return value == 'one'"));
    EXPECT_TRUE(replica->numbers.Contains(2));
    sheet->numbers.Clear();
  }
  hookChange = nullptr;
}

// The same hooks in a save of the store, or of one object: the change is
// refused, and the save fails with the object and the refusal (a save
// holds every state, so leaving one out would lose it from the game).
TEST_F(LuaValuesTest, AHookOfASaveThatChangesTheDataModelFailsTheSave) {
  lua_register(L, "change_data_model", &ChangeDataModelFn);
  const std::shared_ptr<LuaSheet> sheet = store_->AllocObject<LuaSheet>();
  const fs::path file =
      fs::temp_directory_path() / ("om_lua_values_hook_" + std::to_string(::getpid()) + ".bin");
  const auto eval = [this](const char* text) { return Eval(text); };
  const std::string prefix =
      "could not save object " + std::to_string(sheet->numbers.GetObjectId());
  for (const HookChange& change : HookChanges(*store_, *sheet, eval)) {
    SCOPED_TRACE(change.name);
    AddHookedEntry(*sheet, eval, change);
    const auto next = store_->PeekNextObjectId();
    std::string error;
    EXPECT_FALSE(store_->Save(file.string(), error));
    EXPECT_EQ(error.rfind(prefix + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("cannot change the data model while the game is saved"), std::string::npos)
        << error;
    EXPECT_FALSE(fs::exists(file));
    try {
      store_->SaveObject(sheet->numbers.GetObjectId(), error);
      ADD_FAILURE() << "the object's save went through";
    } catch (const std::exception& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(prefix + ": ", 0), 0u) << what;
      EXPECT_NE(what.find("cannot change the data model while an object is saved"),
                std::string::npos)
          << what;
    }
    EXPECT_EQ(sheet->numbers.GetSize(), 2);
    EXPECT_EQ(store_->PeekNextObjectId(), next);
    // Once the value writes, the store saves and loads whole.
    sheet->numbers.Add(1, Eval("'one'"));
    const std::shared_ptr<LuaSheet> loaded = SaveAndLoad(*sheet);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->numbers.Contains(1));
    EXPECT_TRUE(Check(loaded->numbers.Get(1), "return value == 'one'"));
    client_ = std::make_unique<Store>(2, "game");
    client_->SetInterpreter(host_->GetCallbackThread());
    client_->RegisterAllocator<LuaSheet>();
    sheet->numbers.Clear();
  }
  hookChange = nullptr;
}

TEST_F(LuaValuesTest, ADamagedCellFailsTheLoadAndKeepsTheValue) {
  const std::shared_ptr<LuaSheet> sheet = Fill();
  StoreSaveState state;
  state.Save(*store_, sheet->value.GetObjectId());
  Protocol::Object msg;
  ASSERT_TRUE(msg.ParseFromString(state.GetBytes()));
  msg.mutable_value()->MutableExtension(Protocol::LuaObject::extension)->set_table_value(99);

  // A state of the same object, damaged in transit.
  Run("other = {}");
  sheet->value = luabind::globals(L)["other"];
  std::string error;
  EXPECT_FALSE(store_->LoadObject(msg.SerializeAsString(), error));
  EXPECT_EQ(error, "could not load object " + std::to_string(sheet->value.GetObjectId()) +
                       ": table index 99 out of range of 2 tables");
  EXPECT_TRUE(Check(*sheet->value, "return value == other"));
}

// A dump only names what holds Lua: it would run the script's __tostring
// (and its errors) in the middle of the dump otherwise.
TEST_F(LuaValuesTest, ADumpShowsMarkersForLuaValuesAndRunsNoScript) {
  Run("told = 0 loud = setmetatable({}, {__tostring = function() told = told + 1; "
      "error('told') end})");
  auto sheet = store_->AllocObject<LuaSheet>();
  sheet->value = Eval("loud");
  sheet->data.Modify([this](lua::DataObject& data) { data.SetDataObject(Eval("{loud = loud}")); });
  sheet->numbers.Add(7, Eval("loud"));
  sheet->numbers.Add(8, Eval("{loud}"));
  sheet->places.Add(csg::Point3(1, 2, 3), Eval("loud"));
  std::ostringstream os;
  DbgInfo info(os);
  sheet->GetDbgInfo(info);
  const std::string dump = os.str();
  const auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = dump.find(text); at != std::string::npos; at = dump.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("-> [lua_object]"), 1u) << dump;
  EXPECT_EQ(count("-> [data_object]"), 1u) << dump;
  EXPECT_EQ(count("7 : [lua_object]"), 1u) << dump;
  EXPECT_EQ(count("8 : [lua_object]"), 1u) << dump;
  EXPECT_EQ(count(" : [lua_object]"), 3u) << dump;
  EXPECT_EQ(count("told"), 0u) << dump;
  EXPECT_EQ(luabind::object_cast<int>(luabind::globals(L)["told"]), 0);
  EXPECT_TRUE(MessagesWith("told").empty());
}

TEST_F(LuaValuesTest, TheMemoryProfileCountsLuaValuesUnderTheirOwnWord) {
  auto sheet = store_->AllocObject<LuaSheet>();
  sheet->value = Eval("{}");
  dm::MemoryProfile profile;
  sheet->value.GetMemoryProfile(profile);
  ASSERT_EQ(profile.count("adl::object"), 1u);
  EXPECT_EQ(profile["adl::object"].size(), 1u);
  EXPECT_EQ(profile.count("lua_object"), 0u);
}

TEST_F(LuaValuesTest, BufferedTracesWriteChangesInTheModeOfTheirStream) {
  constexpr int kBuffered = 4;
  store_->AddTracer(std::make_shared<TracerBuffered>("buf", *store_), kBuffered);
  const std::shared_ptr<LuaSheet> sheet = store_->AllocObject<LuaSheet>();
  const auto boxTrace = std::dynamic_pointer_cast<BoxedTraceBuffered<LuaObjectBox>>(
      sheet->value.TraceChanges("test", kBuffered));
  const auto mapTrace = std::dynamic_pointer_cast<MapTraceBuffered<NumberLuaMap>>(
      sheet->numbers.TraceChanges("test", kBuffered));
  ASSERT_TRUE(boxTrace && mapTrace);
  sheet->value = Eval("{_hidden = 1, shown = 2}");
  sheet->numbers.Add(3, Eval("{_hidden = 1, shown = 2}"));

  for (SerializationType type : {Persistence, Replication}) {
    SCOPED_TRACE(type);
    const char* check = type == Replication ? "return value.shown == 2 and value._hidden == nil"
                                            : "return value.shown == 2 and value._hidden == 1";
    const marshall::Convert convert(*store_, type == Replication ? marshall::Convert::REMOTE : 0);
    Protocol::Value boxCell;
    ASSERT_TRUE(boxTrace->SaveObjectState(type, &boxCell));
    luabind::object value;
    convert.ToLua(boxCell, value);
    EXPECT_TRUE(Check(value, check));

    Protocol::Value mapCell;
    ASSERT_TRUE(mapTrace->SaveObjectState(type, &mapCell));
    const Protocol::Map::Update& update = mapCell.GetExtension(Protocol::Map::extension);
    ASSERT_EQ(update.added_size(), 1);
    convert.ToLua(update.added(0).value(), value);
    EXPECT_TRUE(Check(value, check));
  }
}

}  // namespace
}  // namespace veldrin::dm
