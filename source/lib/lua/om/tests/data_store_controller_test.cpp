// Data store controllers from their scripts: ownership on the server and
// on the client, destruction, names that must stay inside the mods, reset,
// and the references inside saved data that become controllers again.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "dm/store.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/tests/om_lua_host_fixture.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/data_store.h"
#include "om/components/register_object_types.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::om {
namespace {

using ::veldrin::om::DataStore;

class DataStoreControllerTest : public testing::OmLuaHostTest {
 protected:
  void SetUp() override {
    OmLuaHostTest::SetUp();
    level_ = log::categories.om.data_store.level;
    log::categories.om.data_store.level = 9;
  }
  void TearDown() override {
    log::categories.om.data_store.level = level_;
    OmLuaHostTest::TearDown();
  }

  // A data store with an empty data table, as Lua `ds`.
  std::shared_ptr<DataStore> NewDataStore(const char* global = "ds") {
    std::shared_ptr<DataStore> dataStore = store_->AllocObject<DataStore>();
    dataStore->SetData(luabind::newtable(L));
    Push(global, dataStore);
    return dataStore;
  }

  static bool Truthy(const luabind::object& value) { return value.is_valid() && value; }

  // Hangs a chain of 100,000 tables, {i = 1} to {i = 100000} under "next",
  // from the data of Lua `global`; the script's error, or empty.
  std::string NestChain(const std::string& global) {
    return Run("local t = " + global +
               ":get_data() for i = 1, 100000 do t.next = {i = i} t = t.next end");
  }

  uint32_t level_ = 0;
};

TEST_F(DataStoreControllerTest, LuaManagedControllerOwnsItsDataStoreAndIsDestroyedOnce) {
  const std::shared_ptr<DataStore> dataStore = NewDataStore();
  EXPECT_EQ(Run(R"(
    ds:get_data().count = 1
    c = ds:create_controller('fixture:counter')
    assert(type(c) == 'table')
    assert(c.__saved_variables == ds and tostring(c.__saved_variables) == '[DataStore]')
    assert(c._sv.count == 1 and c._sv == ds:get_data())
    assert(ds:get_controller_name() == 'fixture:counter')
    c:destroy()
    assert(destroyed_counters == 1 and c.__destroyed == 1)
    c:destroy()
    assert(destroyed_counters == 1 and c.__destroyed == 2)
  )"),
            "");
  EXPECT_TRUE(dataStore->IsDestroyed());
  EXPECT_EQ(dataStore->GetControllerType(), "controllers");
  EXPECT_EQ(MessagesWith("no lua destructor (or has been wiped out by previous call)").size(), 1u);
  EXPECT_EQ(MessagesWith("(destroyed) [DataStore]] converting controller").size(), 2u);
}

TEST_F(DataStoreControllerTest, ServerControllerLivesOnlyWhileLuaHoldsIt) {
  const std::shared_ptr<DataStore> dataStore = NewDataStore();
  ASSERT_EQ(Run("c = ds:create_controller('fixture:counter') ds = nil"), "");
  host_->FullGC();
  EXPECT_TRUE(Truthy(dataStore->GetController()));

  ASSERT_EQ(Run("c = nil"), "");
  host_->FullGC();
  EXPECT_FALSE(Truthy(dataStore->GetController()));
  EXPECT_FALSE(MessagesWith("controller is not valid yet] returning controller").empty());
}

TEST_F(DataStoreControllerTest, NativelyManagedControllerIsKeptAndIgnoresItsOwnDestroy) {
  const std::shared_ptr<DataStore> dataStore = NewDataStore();
  luabind::object controller =
      dataStore->CreateController(dataStore, "components", "fixture:alpha", 1);
  ASSERT_TRUE(Truthy(controller));
  luabind::globals(L)["c"] = controller;
  controller = luabind::object();
  EXPECT_EQ(Run(R"(
    assert(tostring(c.__saved_variables):find('DataStoreRefWrapper'))
    c:destroy()
    assert(#calls == 0 and c.__destroyed == nil)
    c = nil
  )"),
            "");
  host_->FullGC();
  EXPECT_TRUE(Truthy(dataStore->GetController()));
  EXPECT_FALSE(dataStore->IsDestroyed());

  dataStore->CallLuaDestructor(L);
  EXPECT_EQ(List("calls"), "alpha.destroy");
}

TEST_F(DataStoreControllerTest, ControllerNamesResolveOnlyInsideTheMods) {
  struct Case {
    const char* name;
    bool made;
  };
  const Case cases[] = {
      {"fixture:counter", true},
      {"/fixture/components/counter.lua", true},
      {"fixture:nothing", false},
      {"nomod:counter", false},
      {"fixture:outside", false},
      {"fixture:missing", false},
      {"/fixture/../fixture/components/counter.lua", false},
      {"/fixture/components\\counter.lua", false},
      {"C:/fixture/components/counter.lua", false},
      {"../fixture:counter", false},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<DataStore> dataStore = NewDataStore();
    const luabind::object controller =
        dataStore->CreateController(dataStore, "controllers", c.name, 0);
    EXPECT_EQ(Truthy(controller), c.made) << c.name;
    EXPECT_EQ(Truthy(dataStore->GetController()), c.made) << c.name;
  }
  const std::string nul("/fixture/components/counter.lua\0x", 33);
  const std::shared_ptr<DataStore> dataStore = NewDataStore();
  EXPECT_FALSE(Truthy(dataStore->CreateController(dataStore, "controllers", nul, 0)));
}

// A manifest section of another kind names no controller: the store stays
// unbound, and the section was reported when the mod loaded.
TEST_F(DataStoreControllerTest, ASectionThatIsNoObjectNamesNoController) {
  lua::testing::WriteModFile(root_, "odd", "manifest.json",
                             R"({"info": {"version": 3}, "controllers": "counter",)"
                             R"( "components": ["counter"]})");
  lua::testing::WriteModFile(root_, "odd", "counter.lua", "return function() return {} end");
  ::veldrin::res::ResourceManager::GetInstance().Reset();
  for (const char* type : {"controllers", "components"}) {
    SCOPED_TRACE(type);
    const std::shared_ptr<DataStore> dataStore = NewDataStore();
    luabind::object controller;
    EXPECT_NO_THROW(controller = dataStore->CreateController(dataStore, type, "odd:counter", 0));
    EXPECT_FALSE(Truthy(controller));
    EXPECT_FALSE(Truthy(dataStore->GetController()));
  }
}

TEST_F(DataStoreControllerTest, FactoryErrorsAreReportedAndLeaveTheStoreUnbound) {
  const std::shared_ptr<DataStore> dataStore = NewDataStore();
  EXPECT_EQ(Run("assert(ds:create_controller('/fixture/components/raises.lua') == nil)"), "");
  EXPECT_EQ(MessagesWith("factory failed").size(), 1u);
  EXPECT_FALSE(Truthy(dataStore->GetController()));
  // Unbound: a later try starts again from the script.
  EXPECT_EQ(Run("assert(type(ds:create_controller('fixture:counter')) == 'table')"), "");
}

TEST_F(DataStoreControllerTest, ResetTakesTheControllersSavedVariablesWhenTheyAreATable) {
  NewDataStore();
  EXPECT_EQ(Run(R"(
    c = ds:create_controller('fixture:counter')
    local fresh, old = {fresh = true}, ds:get_data()
    c._sv = fresh
    ds:reset()
    assert(c.forced_with == old and ds:get_data() == fresh)
    c._sv = 5
    ds:reset()
    assert(ds:get_data() == fresh)
    c._sv = fresh
  )"),
            "");
  EXPECT_EQ(MessagesWith("controller has no _sv table.  keeping the data.").size(), 1u);

  // No controller: only the data's references are restored.
  const std::shared_ptr<DataStore> bare = NewDataStore("bare");
  EXPECT_EQ(Run("bare:reset() assert(type(bare:get_data()) == 'table')"), "");
}

// Misuses that would fail a check are logged or ignored instead: a script
// must not bring the game down by binding a controller twice.
TEST_F(DataStoreControllerTest, MisusesAreLoggedOrIgnoredAndNeverFailACheck) {
  const struct {
    const char* misuse;
    std::function<void(const std::shared_ptr<DataStore>&)> run;
    const char* line;  // "" for none
    const char* check;
  } kCases[] = {
      {"create_controller twice",
       [&](const std::shared_ptr<DataStore>&) {
         ASSERT_EQ(Run("first = ds:create_controller('fixture:counter')"
                       " second = ds:create_controller('fixture:counter')"),
                   "");
       },
       "lua :destroy() method already patched.  skipping.",
       "assert(first == second) first:destroy() assert(destroyed_counters == 1)"},
      // The second patch finds the first one's hook as the destroy: it is
      // neither a fault nor a destructor to call.
      {"create_controller twice without a destroy of its own",
       [&](const std::shared_ptr<DataStore>& dataStore) {
         ASSERT_EQ(Run("first = ds:create_controller('fixture:plain')"
                       " second = ds:create_controller('fixture:plain')"),
                   "");
         ASSERT_EQ(Run("first:destroy()"), "");
         EXPECT_TRUE(dataStore->IsDestroyed());
       },
       "", "assert(type(first) == 'table' and first == second)"},
      {"a controller without a lua value",
       [&](const std::shared_ptr<DataStore>& dataStore) {
         dataStore->SetController(luabind::object());
         EXPECT_FALSE(dataStore->GetController().is_valid());
       },
       "set controller without a lua value.  ignoring.", "assert(ds:get_data() ~= nil)"},
      {"destroy without a lua state",
       [&](const std::shared_ptr<DataStore>& dataStore) {
         ASSERT_EQ(Run("c = ds:create_controller('fixture:counter')"), "");
         dataStore->Destroy(nullptr);
         EXPECT_TRUE(dataStore->IsDestroyed());
       },
       "", "assert(destroyed_counters == nil and type(c) == 'table')"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.misuse);
    ASSERT_EQ(Run("destroyed_counters = nil"), "");
    const std::shared_ptr<DataStore> dataStore = NewDataStore();
    const std::size_t lines = c.line[0] ? MessagesWith(c.line).size() : 0;
    c.run(dataStore);
    if (c.line[0]) {
      EXPECT_EQ(MessagesWith(c.line).size(), lines + 1);
    }
    EXPECT_EQ(Run(c.check), "");
  }
}

TEST_F(DataStoreControllerTest, ReferencesInsideTheDataBecomeControllers) {
  const std::shared_ptr<DataStore> target = NewDataStore("target");
  const std::shared_ptr<DataStore> none = NewDataStore("none");
  const std::shared_ptr<DataStore> holder = NewDataStore("holder");
  ASSERT_EQ(Run(R"(
    c = target:create_controller('fixture:counter')
    local t = holder:get_data()
    t.a = target
    t.nested = {deeper = {again = target}}
    t.none = none
    t.plain = 5
    t[1234567] = target
    t[true] = target
    t.self = t
    t.ctrl = {__saved_variables = target, other = target}
  )"),
            "");
  holder->RestoreControllerData();
  EXPECT_EQ(Run(R"(
    local t = holder:get_data()
    assert(t.a == c and t.nested.deeper.again == c and t[1234567] == c and t[true] == c)
    assert(t.none == none and t.plain == 5 and t.self == t)
    assert(t.ctrl.__saved_variables == target and t.ctrl.other == c)
  )"),
            "");
  EXPECT_EQ(MessagesWith("already visited lua object while restoring datastore.  bailing").size(),
            1u);
  EXPECT_EQ(
      MessagesWith("restoring table '1.23457e+06' datastore with 'fixture:counter' id:").size(),
      1u);
  EXPECT_EQ(MessagesWith("restoring table 'type(1)' datastore").size(), 1u);
  EXPECT_EQ(MessagesWith("' datastore " + std::to_string(none->GetObjectId()) +
                         " has no controller.  ignoring")
                .size(),
            1u);
  EXPECT_EQ(MessagesWith("table key '__saved_variables not converting").size(), 1u);
  // The walk's lines carry the data store's prefix, as its others do.
  const std::string plain = "[datastore id:" + std::to_string(holder->GetObjectId()) +
                            " ctrl: weak table is not valid yet] restoring value for key "
                            "'plain' = '5'";
  const std::vector<std::string> plainLines = MessagesWith("restoring value for key 'plain'");
  ASSERT_EQ(plainLines.size(), 1u);
  EXPECT_EQ(plainLines[0].substr(plainLines[0].find_first_not_of(' ')), plain);

  // Once restored, the data is left alone until it is loaded again.
  ASSERT_EQ(Run("holder:get_data().later = target"), "");
  holder->RestoreControllerData();
  EXPECT_EQ(Run("assert(holder:get_data().later == target)"), "");
}

// The JSON form of the data refuses nesting past its depth: the debug view
// of such data says so, naming the data store, and shows the rest.
TEST_F(DataStoreControllerTest, TheDebugViewOfDataNestedTooDeepNamesTheStore) {
  const std::shared_ptr<DataStore> holder = NewDataStore("holder");
  ASSERT_EQ(NestChain("holder"), "");
  json::Node node;
  ASSERT_NO_THROW(holder->GetDebugJson(node));
  EXPECT_EQ(node.Get<std::string>("__type", ""), "data_store");
  EXPECT_EQ(MessagesWith("[datastore id:" + std::to_string(holder->GetObjectId()) +
                         " ctrl: weak table is not valid yet] data left out of the debug view: "
                         "lua value nests deeper than 512 levels")
                .size(),
            1u);
}

// A save with a Lua-managed controller A, a natively managed B and a C that
// only the server side has a script for. The saved data hold plain values:
// references between data stores are put into the loaded data as the load
// of such values leaves them.
class DataStoreLoadTest : public DataStoreControllerTest {
 protected:
  void SetUp() override {
    DataStoreControllerTest::SetUp();
    a_ = NewDataStore("a");
    b_ = NewDataStore("b");
    c_ = NewDataStore("c");
    b_->CreateController(b_, "components", "fixture:alpha", 1);
    c_->CreateController(c_, "components", "fixture:beta", 1);
    ASSERT_EQ(Run(R"(
      ca = a:create_controller('fixture:counter')
      ca._sv.count = 3
    )"),
              "");
    file_ = (root_ / "server_state.bin").string();
    std::string error;
    ASSERT_TRUE(store_->Save(file_, error)) << error;
  }

  // The loaded data stores, with the references between them.
  std::vector<std::shared_ptr<DataStore>> Loaded(ScriptHost& host, ::veldrin::dm::Store& loaded) {
    std::vector<std::shared_ptr<DataStore>> stores;
    for (const auto& saved : {a_, b_, c_}) {
      stores.push_back(loaded.FetchObject<DataStore>(saved->GetObjectId()));
      if (!stores.back()) {
        ADD_FAILURE() << "not loaded: " << saved->GetObjectId();
        return {};
      }
    }
    luabind::object a = stores[0]->GetData(), b = stores[1]->GetData();
    a["friend"] = host.CastObjectToLua(stores[1]);
    b["back"] = host.CastObjectToLua(stores[0]);
    b["other"] = host.CastObjectToLua(stores[2]);
    return stores;
  }

  // The server's restore of the loaded data stores; their controllers as
  // "la", "lb" and "lc".
  void RestoreOnServer(const std::vector<std::shared_ptr<DataStore>>& stores) {
    for (const auto& ds : stores) ds->InitializeController(ds, 0);
    for (const auto& ds : stores) ds->RestoreController(ds, 0, true);
    for (const auto& ds : stores) ds->RestoreControllerData();
    for (const auto& ds : stores) ds->ClearKeepAlive();
    luabind::globals(L)["la"] = stores[0]->GetController();
    luabind::globals(L)["lb"] = stores[1]->GetController();
    luabind::globals(L)["lc"] = stores[2]->GetController();
  }

  std::shared_ptr<DataStore> a_, b_, c_;
  std::string file_;
};

TEST_F(DataStoreLoadTest, ServerLoadRebuildsControllersAndTheirReferences) {
  ::veldrin::dm::Store loaded(3, "game");
  loaded.SetInterpreter(host_->GetCallbackThread());
  ::veldrin::om::RegisterObjectTypes(loaded);
  ::veldrin::dm::Store::ObjectMap objects;
  std::string error;
  ASSERT_TRUE(loaded.Load(file_, error, objects, nullptr)) << error;
  const std::vector<std::shared_ptr<DataStore>> stores = Loaded(*host_, loaded);
  ASSERT_EQ(stores.size(), 3u);
  RestoreOnServer(stores);
  EXPECT_EQ(Run(R"(
    assert(type(la) == 'table' and type(lb) == 'table' and type(lc) == 'table')
    assert(la ~= ca and la._sv.count == 3 and la._sv.restored)
    assert(la._sv.friend == lb and lb._sv.back == la and lb._sv.other == lc)
    assert(tostring(la.__saved_variables) == '[DataStore]')
    assert(tostring(lb.__saved_variables):find('DataStoreRefWrapper'))
    la = nil
  )"),
            "");
  // A lives on through B's data, which B's kept controller holds.
  host_->FullGC();
  EXPECT_TRUE(Truthy(stores[0]->GetController()));
}

// Data nested far deeper than a call per level could go: saved, loaded and
// restored whole, the reference put at the bottom after the load made a
// controller.
TEST_F(DataStoreLoadTest, DataNestedAHundredThousandDeepIsSavedLoadedAndRestored) {
  ASSERT_EQ(NestChain("a"), "");
  std::string error;
  ASSERT_TRUE(store_->Save(file_, error)) << error;
  ::veldrin::dm::Store loaded(3, "game");
  loaded.SetInterpreter(host_->GetCallbackThread());
  ::veldrin::om::RegisterObjectTypes(loaded);
  ::veldrin::dm::Store::ObjectMap objects;
  ASSERT_TRUE(loaded.Load(file_, error, objects, nullptr)) << error;
  const std::vector<std::shared_ptr<DataStore>> stores = Loaded(*host_, loaded);
  ASSERT_EQ(stores.size(), 3u);
  luabind::globals(L)["loaded_a"] = stores[0]->GetData();
  luabind::globals(L)["loaded_b"] = host_->CastObjectToLua(stores[1]);
  ASSERT_EQ(Run(R"(
    local t = loaded_a
    while t.next do t = t.next end
    t.bottom = loaded_b
    loaded_a = nil loaded_b = nil
  )"),
            "");
  RestoreOnServer(stores);
  EXPECT_EQ(Run(R"(
    local t, n = la._sv, 0
    while t.next do t = t.next n = n + 1 assert(t.i == n) end
    assert(n == 100000, n)
    assert(t.bottom == lb, tostring(t.bottom))
    la = nil lb = nil lc = nil
  )"),
            "");
}

// The client keeps every controller it rebuilds, from the "client_"
// sections of the manifests.
TEST_F(DataStoreLoadTest, ClientLoadRebuildsNativelyManagedControllers) {
  RunOnClient([this](ScriptHost& host, ::veldrin::dm::Store& loaded) {
    lua_State* CL = host.GetInterpreter();
    ::veldrin::dm::Store::ObjectMap objects;
    std::string error;
    ASSERT_TRUE(loaded.Load(file_, error, objects, nullptr)) << error;
    std::vector<std::shared_ptr<DataStore>> stores = Loaded(host, loaded);
    ASSERT_EQ(stores.size(), 3u);
    for (const auto& ds : stores) ds->RestoreClientController(ds);
    for (const auto& ds : stores) ds->RestoreControllerData();
    for (const auto& ds : stores) ds->ClearKeepAlive();
    host.FullGC();
    luabind::globals(CL)["la"] = stores[0]->GetController();
    luabind::globals(CL)["lb"] = stores[1]->GetController();
    EXPECT_FALSE(Truthy(stores[2]->GetController()));
    const int failed = luaL_dostring(CL, R"(
      assert(type(la) == 'table' and type(lb) == 'table')
      assert(tostring(la.__saved_variables):find('DataStoreRefWrapper'))
      assert(la._sv == la.__saved_variables:get_data() and la._sv.count == 3)
      assert(not la._sv.restored, 'no persistence restore on the client')
      assert(la._sv.friend == lb and lb._sv.back == la)
      assert(tostring(lb._sv.other):find('DataStore'), 'no client script: stays a reference')
      la = nil lb = nil
    )");
    EXPECT_EQ(failed, 0) << lua_tostring(CL, -1);
    // A second restore of a bound data store does nothing.
    stores[0]->RestoreClientController(stores[0]);
    stores.clear();
    objects.clear();
  });
}

}  // namespace
}  // namespace veldrin::lua::om
