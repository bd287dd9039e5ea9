// A script function that fails under the object model's native calls (a
// restore hook, a component's hooks, modify_data, reset, create_controller)
// is reported twice: by the call's message handler with its text, then as
// the native failure it becomes. Without filtering, the failure then ends
// the native call, and a calling script gets the Lua error's own value.
#include <functional>
#include <memory>
#include <stdexcept>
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
#include "om/entity.h"
#include "om/entity_lifecycle.h"

namespace veldrin::lua::om {
namespace {

using ::veldrin::om::DataStore;
using ::veldrin::om::Entity;

constexpr const char* kNativeReport = "c++ exception: lua runtime error";

// The parameter: whether the host filters native failures.
class FailingHooksTest : public testing::OmLuaHostTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Every report counted, not only the first of its text.
    hostSettings_ = {"allow_duplicate_error_logging=true",
                     std::string("lua.filter_exceptions=") + (GetParam() ? "true" : "false")};
    OmLuaHostTest::SetUp();
    host_->SetNotifyErrorCb([this](const ErrorRecord& record) { reports_.push_back(record); });
  }

  // A data store with a counter controller, as Lua `name`.
  std::shared_ptr<DataStore> Controlled(const char* name) {
    const std::shared_ptr<DataStore> dataStore = store_->AllocObject<DataStore>();
    dataStore->SetData(luabind::newtable(L));
    luabind::globals(L)[name] =
        dataStore->CreateController(dataStore, "controllers", "fixture:counter", 0);
    Push((std::string(name) + "_store").c_str(), dataStore);
    return dataStore;
  }

  // Runs `code`; its error leaves as an exception, as a native failure would.
  void RunOrThrow(const std::string& code) {
    const std::string error = Run(code);
    if (!error.empty()) throw std::runtime_error(error);
  }

  std::vector<ErrorRecord> reports_;
};

TEST_P(FailingHooksTest, AScriptFailureIsReportedAsNativeAndEndsTheCallOnlyWithoutFiltering) {
  const bool filtering = GetParam();
  const struct {
    const char* road;
    // Called from a script, which then gets the first error's own value.
    bool fromScript;
    std::function<void()> run;
    // The Lua errors' texts, in the order they are met.
    std::vector<std::string> errors;
  } roads[] = {
      {"restore hook",
       false,
       [&] {
         const std::shared_ptr<DataStore> dataStore = Controlled("restored");
         ASSERT_EQ(Run("getmetatable(restored).restore = function() error('restore failed') end"),
                   "");
         RestoreDatastoreControllers(*host_, store_->AllocObject<::veldrin::om::ModList>(),
                                     [this] { return store_->AllocObject<DataStore>(); }, {},
                                     {dataStore}, {});
       },
       {"restore failed"}},
      // The template's "fixture:raises" fails in its factory, then
      // "fixture:broken" in its create.
      {"InitEntity",
       false,
       [&] { ::veldrin::om::InitEntity(L, store_->AllocObject<Entity>(), "fixture:faulty"); },
       {"factory failed", "broken create"}},
      {"add_component",
       true,
       [&] {
         const std::shared_ptr<Entity> added = store_->AllocObject<Entity>();
         Push("added", added);
         RunOrThrow("assert(added:add_component('fixture:broken'))");
       },
       {"broken create"}},
      {"modify_data",
       true,
       [&] {
         Controlled("modified");
         RunOrThrow("modified_store:modify_data(function() error('modify failed') end)");
       },
       {"modify failed"}},
      {"reset",
       true,
       [&] {
         Controlled("reset");
         luabind::object persistence = host_->RequireScript("/veldrin/lib/persistence.lua");
         ASSERT_EQ(Run("function force_fails() error('reset failed') end"), "");
         persistence["force_set_save_data"] = luabind::globals(L)["force_fails"];
         RunOrThrow("reset_store:reset()");
       },
       {"reset failed"}},
      {"create_controller",
       true,
       [&] {
         const std::shared_ptr<DataStore> fresh = store_->AllocObject<DataStore>();
         fresh->SetData(luabind::newtable(L));
         Push("fresh_store", fresh);
         RunOrThrow("fresh_store:create_controller('/fixture/components/raises.lua')");
       },
       {"factory failed"}},
  };
  lua_State* thread = host_->GetCallbackThread();
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    reports_.clear();
    const int top = lua_gettop(L);
    const int threadTop = lua_gettop(thread);
    bool threw = false;
    std::string caught;
    try {
      road.run();
    } catch (const std::exception& error) {
      threw = true;
      caught = error.what();
    } catch (...) {
      threw = true;
    }
    EXPECT_EQ(threw, !filtering);
    if (threw && road.fromScript) {
      EXPECT_NE(caught.find(road.errors.front()), std::string::npos) << caught;
    }
    // The failed call's message is not left behind on either stack.
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(lua_gettop(thread), threadTop);
    // Each Lua error, then its native report; without filtering the first
    // one ends the road.
    std::vector<std::string> expected;
    for (const std::string& error : road.errors) {
      expected.push_back(error);
      expected.push_back(kNativeReport);
      if (!filtering) break;
    }
    std::vector<std::string> seen;
    for (const ErrorRecord& record : reports_) {
      seen.push_back(record.summary == kNativeReport ? record.summary : "");
      for (const std::string& error : road.errors) {
        if (record.summary.find(error) != std::string::npos) seen.back() = error;
      }
    }
    EXPECT_EQ(seen, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Filtering, FailingHooksTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Filtered" : "PassedOn";
                         });

}  // namespace
}  // namespace veldrin::lua::om
