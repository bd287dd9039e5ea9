/*
 * Checks that a script host runs a required script once, finds it under its various names, and
 * survives scripts that fail. The fixture mods supply small scripts, some of them broken on
 * purpose, and the tests call into them from native code through luabind. Failures are observed in
 * two places: the records passed to the error callback and the messages in the log. The log grows
 * throughout a test, so counts are either totals or compared with an earlier count. After each
 * failure a harmless call shows that the host still works.
 */
#include <exception>
#include <string>
#include <vector>

#include <luabind/luabind.hpp>

#include "core/tests/category_level.h"
#include "lib/lua/script_host/error_record.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::testing {
namespace {

// A protected call through luabind with its result converted.
template <typename R, typename... Args>
R Call(const luabind::object& function, const Args&... args) {
  // R cannot be deduced and must be named by the caller. A Lua error leaves here as a C++
  // exception and would fail the test.
  return luabind::call_function<R>(function, args...);
}

class ScriptRequireTest : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    // Each test starts with a host and the mods in place and does not make its own.
    MakeHost();
    InstallFixtureMods(root_);
  }

  luabind::object Global(const char* name) { return luabind::globals(L)[name]; }
  size_t Count(const std::string& text) const { return MessagesWith(text).size(); }
  // Counts reports by their heading, whatever script they are about.
  size_t Reports() const { return Count("-- Script Error ("); }
};

TEST_F(ScriptRequireTest, ScriptRunsOnceHoweverItIsNamed) {
  veldrin::testing::ScopedCategoryLevel level(log::categories.lua.code, 5);
  luabind::object first = host_->Require("fixture.greeting");
  ASSERT_EQ(luabind::type(first), LUA_TTABLE);
  EXPECT_EQ(luabind::object_cast<std::string>(first["text"]), "hello");
  for (const char* path : {"fixture/greeting.lua", "/fixture/greeting.lua"}) {
    // Tables compare by identity, so this holds only if the same table comes back; a second run of
    // the script would give an equal but different one.
    EXPECT_TRUE(host_->RequireScript(path) == first) << path;
  }
  // Empty parts between dots are ignored, so stray dots lead to the same script.
  for (const char* name : {"fixture.greeting", ".fixture..greeting.", "fixture.greeting.."}) {
    EXPECT_TRUE(host_->Require(name) == first) << name;
  }
  // The script counts its own runs in a global, which makes a repeated run visible even if its
  // result were discarded.
  EXPECT_EQ(luabind::object_cast<int>(Global("greeting_runs")), 1);
  EXPECT_EQ(Count("requiring script fixture/greeting.lua"), 1u);
  EXPECT_EQ(Count("loading script fixture/greeting.lua"), 1u);

  // Another host runs it again.
  ScriptHost other("client");
  other.Require("fixture.greeting");
  // The second host has a Lua state with its own globals, so the count is 1 again and not 2.
  EXPECT_EQ(luabind::object_cast<int>(luabind::globals(other.GetInterpreter())["greeting_runs"]),
            1);
}

TEST_F(ScriptRequireTest, ScriptRequiringItselfGetsNil) {
  luabind::object result = host_->Require("fixture.self_require");
  // The inner call comes while the outer one is still running and has no result to give. It must
  // answer nil, as running the script again would never end.
  EXPECT_TRUE(luabind::object_cast<bool>(result["inner_was_nil"]));
}

TEST_F(ScriptRequireTest, UnknownScriptGivesNilAndIsLookedForEachTime) {
  veldrin::testing::ScopedCategoryLevel level(log::categories.lua.code, 8);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(luabind::type(host_->Require("fixture.not_there")), LUA_TNIL);
  }
  EXPECT_EQ(luabind::type(host_->RequireScript("fixture/greeting.txt")), LUA_TNIL);
  // Two attempts give two messages: a failed lookup is not remembered, so a script that appears
  // later can still be found. The message also shows how the name became a path.
  EXPECT_EQ(Count("could not find path for lua script \"fixture/not_there.lua\"."), 2u);
  EXPECT_EQ(Count("could not find path for lua script \"fixture/greeting.txt\"."), 1u);
}

TEST_F(ScriptRequireTest, LuaInterfaceRequiresAndListsTheMods) {
  // Comparing the two results with == checks identity in Lua too, so both functions must hand out
  // the same table.
  EXPECT_EQ(Run(R"(
    local greeting = _host:require('fixture.greeting')
    assert(greeting.text == 'hello')
    assert(_host:require_script('fixture/greeting.lua') == greeting)
    assert(_host:require('fixture.not_there') == nil)
    local mods = _host:get_mod_list()
    assert(#mods == 2, #mods)
    assert(mods[1] == 'fixture' and mods[2] == 'veldrin', mods[1])
  )"),
            "");
}

// Each bad script gives one report naming the script and its line, with
// the traceback of the call that required it; the host goes on, and a
// later require of that script gives nil without another report.
TEST_F(ScriptRequireTest, BadScriptsAreReportedOnceAndTheHostGoesOn) {
  struct Case {
    const char* module;
    const char* error;
  };
  // The syntax case ends at the line number and leaves the parser's own wording open. An error
  // raised with a table has no text, so the report names the type of the value.
  const Case cases[] = {
      {"fixture.errors.syntax",
       "Error loading \"fixture/errors/syntax.lua\": fixture/errors/syntax.lua:3:"},
      {"fixture.errors.runtime",
       "Error loading \"fixture/errors/runtime.lua\": fixture/errors/runtime.lua:2: attempt to "
       "index "
       "local 'settings' (a nil value)"},
      {"fixture.errors.table_error",
       "Error loading \"fixture/errors/table_error.lua\": fixture/errors/table_error.lua:1: (error "
       "object is a table value)"},
      {"fixture.errors.recursion",
       "Error loading \"fixture/errors/recursion.lua\": fixture/errors/recursion.lua:2: stack "
       "overflow"},
  };
  std::vector<ErrorRecord> records;
  host_->SetNotifyErrorCb([&](const ErrorRecord& record) { records.push_back(record); });
  luabind::object calls = host_->Require("fixture.calls");
  ASSERT_EQ(luabind::type(calls), LUA_TTABLE);

  for (const Case& c : cases) {
    const size_t reports = Reports();
    records.clear();
    // The call goes through a Lua function of fixture.calls and not straight to the host;
    // otherwise the traceback would have no calling line to show.
    EXPECT_THROW(luabind::call_function<void>(calls["require"], c.module), std::exception)
        << c.module;
    EXPECT_EQ(Reports(), reports + 1) << c.module;
    ASSERT_EQ(records.size(), 1u) << c.module;
    EXPECT_NE(records[0].summary.find(c.error), std::string::npos) << records[0].summary;
    EXPECT_NE(records[0].backtrace.find("fixture/calls.lua:5: in function"), std::string::npos)
        << records[0].backtrace;
    EXPECT_EQ(Count(c.error), 1u) << c.module;

    EXPECT_EQ(Call<int>(calls["add"], 2, 3), 5);
    // A script that failed to load is remembered, unlike one that was not found: the second
    // require gives nil without running or reporting it again.
    EXPECT_EQ(luabind::type(Call<luabind::object>(calls["require"], c.module)), LUA_TNIL);
    EXPECT_EQ(Reports(), reports + 1) << c.module;
  }
}

// Failures of a mod's function called from native code: one report each,
// with the place and the traceback, and the next call works.
TEST_F(ScriptRequireTest, FailingCallsAreReportedOnceAndTheHostGoesOn) {
  struct Case {
    const char* function;
    const char* error;
  };
  const Case cases[] = {
      {"use_missing", "fixture/calls.lua:15: attempt to index local 'missing' (a nil value)"},
      {"recurse", "fixture/calls.lua:19: stack overflow"},
  };
  std::vector<ErrorRecord> records;
  host_->SetNotifyErrorCb([&](const ErrorRecord& record) { records.push_back(record); });
  luabind::object calls = host_->Require("fixture.calls");
  for (const Case& c : cases) {
    records.clear();
    EXPECT_THROW(luabind::call_function<void>(calls[c.function], 1), std::exception) << c.function;
    ASSERT_EQ(records.size(), 1u) << c.function;
    // The whole text must match: an error in a call has no "Error loading" in front, since the
    // script itself loaded well.
    EXPECT_EQ(records[0].summary, c.error);
    // The first 21 characters are the path, 17 long, and a two-digit line between colons, as in
    // "fixture/calls.lua:15:". A case on a line with fewer or more digits would need another
    // length.
    EXPECT_NE(records[0].backtrace.find(std::string(c.error).substr(0, 21) + " in function"),
              std::string::npos)
        << records[0].backtrace;
    EXPECT_EQ(Call<int>(calls["add"], 1, 1), 2);
  }
}

// Scripts listen to and raise events; a failing listener is reported with
// its place and the next event is delivered.
TEST_F(ScriptRequireTest, FailingListenerIsReportedAndLaterEventsArrive) {
  std::vector<ErrorRecord> records;
  host_->SetNotifyErrorCb([&](const ErrorRecord& record) { records.push_back(record); });
  luabind::globals(L)["veldrin"] = host_->Require("veldrin.main");
  luabind::object calls = host_->Require("fixture.calls");
  luabind::call_function<void>(calls["listen"]);

  luabind::object args = luabind::newtable(L);
  args["fail"] = true;
  // The listener's error stays inside Trigger: it reaches the callback, and no exception comes
  // out.
  host_->Trigger("fixture:poke", args);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].summary, "fixture/calls.lua:26: poke failed");
  EXPECT_NE(records[0].backtrace.find("veldrin/events.lua:12: in function"), std::string::npos)
      << records[0].backtrace;

  host_->Trigger("fixture:poke", luabind::object());
  // Two, although the first event failed: the listener counts before it raises its error.
  EXPECT_EQ(luabind::object_cast<int>(Global("pokes")), 2);

  // Raised by a script: reported once, through the script's own call.
  records.clear();
  // Unlike Trigger from native code, an event raised by a script passes the listener's error on to
  // the caller.
  EXPECT_THROW(luabind::call_function<void>(calls["poke"], true), std::exception);
  EXPECT_EQ(records.size(), 0u);  // the same text as before: not reported again
  luabind::call_function<void>(calls["poke"], false);
  // Two more than before, one of them from the call that threw.
  EXPECT_EQ(luabind::object_cast<int>(Global("pokes")), 4);
}

}  // namespace
}  // namespace veldrin::lua::testing
