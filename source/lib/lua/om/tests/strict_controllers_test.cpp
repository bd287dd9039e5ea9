// A controller whose class raises on a missing field, or on a new one, as a
// strict class does: the engine's own reads and writes of it are reported
// as failures of that controller, never the end of the process.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/lua/luabind.h"
#include "lib/lua/om/datastore_restore.h"
#include "lib/lua/om/tests/om_lua_host_fixture.h"
#include "lib/lua/script_host/error_record.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"
#include "om/components/mod_list.h"

namespace veldrin::lua::om {
namespace {

using ::veldrin::om::DataStore;

class StrictControllersTest : public testing::OmLuaHostTest {
 protected:
  void SetUp() override {
    hostSettings_ = {"allow_duplicate_error_logging=true"};
    OmLuaHostTest::SetUp();
    host_->SetNotifyErrorCb(
        [this](const ErrorRecord& record) { reports_.push_back(record.summary); });
    dataStore_ = store_->AllocObject<DataStore>();
    dataStore_->SetData(luabind::newtable(L));
    luabind::globals(L)["strict"] =
        dataStore_->CreateController(dataStore_, "controllers", "fixture:counter", 0);
  }

  std::shared_ptr<DataStore> dataStore_;
  std::vector<std::string> reports_;
};

TEST_F(StrictControllersTest, EachHookLookedUpOnRestoreIsReportedOnItsOwn) {
  ASSERT_EQ(Run("setmetatable(getmetatable(strict), "
                "{__index = function(_, k) error('strict ' .. k, 0) end})"),
            "");
  const int top = lua_gettop(L);
  RestoreDatastoreControllers(*host_, store_->AllocObject<::veldrin::om::ModList>(),
                              [this] { return store_->AllocObject<DataStore>(); }, {}, {dataStore_},
                              {});
  EXPECT_EQ(lua_gettop(L), top);
  const std::vector<std::string> expected = {
      "c++ exception: strict initialize", "c++ exception: strict restore",
      "c++ exception: strict activate", "c++ exception: strict post_activate"};
  EXPECT_EQ(reports_, expected);
  // The restore went on past each failed lookup: the data came back and
  // destroy was patched.
  EXPECT_EQ(Run("assert(rawget(strict, '_sv').restored) "
                "assert(type(rawget(strict, 'destroy')) == 'function')"),
            "");
}

TEST_F(StrictControllersTest, DataLoadedUnderAFrozenControllerIsKept) {
  ASSERT_EQ(Run("rawset(strict, '_sv', nil) "
                "getmetatable(strict).__newindex = function(_, k) error('frozen ' .. k, 0) end"),
            "");
  luabind::object data = luabind::newtable(L);
  data["n"] = 7;
  dataStore_->SetData(data);
  EXPECT_EQ(reports_, std::vector<std::string>{"c++ exception: frozen _sv"});
  EXPECT_EQ(luabind::object_cast<int>(dataStore_->GetData()["n"]), 7);
  EXPECT_EQ(Run("assert(rawget(strict, '_sv') == nil)"), "");
}

}  // namespace
}  // namespace veldrin::lua::om
