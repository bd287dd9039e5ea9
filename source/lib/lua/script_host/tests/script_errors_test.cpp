/*
 * Follows errors from Lua and native code to the log, the error count and the notify callback. An
 * error in a protected call is first reported by the Lua handler with its traceback and then
 * reaches the native caller as luabind::error, which may pass it to ReportCStackException; one
 * failure can so give two records, of which only the Lua one is counted. Unless duplicates are
 * allowed, a text that the host has already reported is dropped from the log and the callback, but
 * a Lua error still counts.
 */
#include <luabind/luabind.hpp>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "core/log_categories.h"
#include "lib/lua/script_host/error_record.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::testing {
namespace {

class ScriptErrorsTest : public ScriptHostTest {
 protected:
  // Calls the global Lua function `name` through luabind, as native code
  // does, and reports the failure the way native callers do.
  void CallReported(const char* name) {
    try {
      luabind::call_function<void>(L, name);
      ADD_FAILURE() << name << " did not fail";
    } catch (const std::exception& error) {
      host_->ReportCStackException(L, error);
    }
  }
  // Stores the records that the current host announces. The callback belongs to that host, so this
  // must come after MakeHost and be repeated for each new host.
  void CollectRecords() {
    host_->SetNotifyErrorCb([this](const ErrorRecord& record) { records_.push_back(record); });
  }
  std::vector<ErrorRecord> records_;
};

TEST_F(ScriptErrorsTest, RepeatedTextIsReportedOnceButCountedEachTime) {
  MakeHost();
  CollectRecords();
  // Level 0 keeps the position out of the message, so the text is exactly broken.
  ASSERT_EQ(Run("function fail() error('broken', 0) end"), "");
  CallReported("fail");
  CallReported("fail");
  // Two failures are reported twice each, but the count takes in only the two Lua errors.
  EXPECT_EQ(host_->GetErrorCount(), 2);
  ASSERT_EQ(records_.size(), 2u);  // the Lua error, then the native one once
  EXPECT_EQ(records_[0].summary, "broken");
  EXPECT_EQ(records_[0].category, ErrorRecord::Category::Severe);
  EXPECT_NE(records_[0].backtrace.find("stack traceback:"), std::string::npos);
  EXPECT_EQ(records_[1].summary, "c++ exception: lua runtime error");
  EXPECT_EQ(MessagesWith("-- Script Error (lua) Begin").size(), 1u);
  EXPECT_EQ(MessagesWith("-- Script Error (native) Begin").size(), 1u);
}

// An error met every frame: its repeats must not fill the log, the
// traceback's own line included.
TEST_F(ScriptErrorsTest, ARepeatThatIsDroppedWritesNothing) {
  MakeHost();
  // At level 1 the traceback logs a line of its own, which a dropped repeat must not write either.
  // The level is global and outlives the host, so it is put back at the end.
  const uint32_t level = log::categories.lua.code.level;
  log::categories.lua.code.level = 1;
  ASSERT_EQ(Run("function fail() error('broken', 0) end"), "");
  struct Case {
    const char* name;
    std::function<void()> report;
  } cases[] = {
      {"a Lua error and its native report", [&] { CallReported("fail"); }},
      {"a native exception",
       [&] {
         try {
           throw std::runtime_error("abc");
         } catch (const std::exception& error) {
           host_->ReportCStackException(L, error);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = log_->Messages().size();
    c.report();
    const size_t first = log_->Messages().size();
    // The first report has to write something, or the silence of the second would prove nothing.
    EXPECT_GT(first, before);
    c.report();
    EXPECT_EQ(log_->Messages().size(), first) << log_->Messages().back();
  }
  EXPECT_FALSE(MessagesWith("generating traceback...").empty());
  log::categories.lua.code.level = level;
}

TEST_F(ScriptErrorsTest, ProtectedCallReportsThroughTheHandlerAndLeavesOnlyResults) {
  MakeHost();
  CollectRecords();
  ASSERT_EQ(Run("function add(a, b) return a + b end "
                "function fail() error('broken', 0) end"),
            "");
  for (lua_State* T : {L, host_->GetCallbackThread()}) {
    const int top = lua_gettop(T);
    lua_getglobal(T, "fail");
    try {
      host_->ProtectedCall(T, 0, 0);
      ADD_FAILURE() << "the failing call did not throw";
    } catch (const luabind::error& error) {
      EXPECT_STREQ(error.what(), "lua runtime error");
    }
    // Function, handler and error value must all be gone from the stack after a failure.
    EXPECT_EQ(lua_gettop(T), top);

    lua_getglobal(T, "add");
    lua_pushinteger(T, 2);
    lua_pushinteger(T, 3);
    host_->ProtectedCall(T, 2, 1);
    // The function and its two arguments are replaced by the one result, with no handler left
    // below it.
    ASSERT_EQ(lua_gettop(T), top + 1);
    EXPECT_EQ(lua_tointeger(T, -1), 5);
    lua_settop(T, top);
  }
  // Both failures count, but the filter is shared by the threads of a host, so the second thread
  // adds no record.
  EXPECT_EQ(host_->GetErrorCount(), 2);
  ASSERT_EQ(records_.size(), 1u);  // the same text from both threads
  EXPECT_EQ(records_[0].summary, "broken");
  // The frame of error itself is still listed, because the traceback is taken in the handler,
  // before the stack unwinds.
  EXPECT_NE(records_[0].backtrace.find("in function 'error'"), std::string::npos)
      << records_[0].backtrace;
}

TEST_F(ScriptErrorsTest, DuplicatesAllowedReportEveryTime) {
  MakeHost({"allow_duplicate_error_logging=true"});
  CollectRecords();
  ASSERT_EQ(Run("function fail() error('broken', 0) end"), "");
  CallReported("fail");
  CallReported("fail");
  // Two failures with a Lua and a native report each.
  EXPECT_EQ(records_.size(), 4u);
  EXPECT_EQ(MessagesWith("-- Script Error (lua) Begin").size(), 2u);
}

TEST_F(ScriptErrorsTest, ReportFramesEveryLineOfTextAndTraceback) {
  MakeHost();
  CollectRecords();
  // The newline at the end of the text adds no line, while the empty line inside the traceback is
  // kept as bare indentation: 3 and 4 lines plus the two of the frame make 9.
  host_->ReportScriptError("lua", "one\ntwo\nthree\n", "a\nb\n\nd");
  const std::vector<std::string> expected = {
      "-- Script Error (lua) Begin ------------------------------- ",
      "   one",
      "   two",
      "   three",
      "   a",
      "   b",
      "   ",
      "   d",
      "-- Lua Error End   ------------------------------- "};
  EXPECT_EQ(ReportLines(), expected);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].backtrace, "a\nb\n\nd");
}

TEST_F(ScriptErrorsTest, EmptyTextLogsOnlyTheFrameButStillMakesARecord) {
  MakeHost();
  CollectRecords();
  host_->ReportScriptError("lua", "", "some\ntraceback");
  // Without a text the traceback is left out of the log as well, so only the two frame lines
  // remain.
  EXPECT_EQ(ReportLines().size(), 2u);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].summary, "");
}

TEST_F(ScriptErrorsTest, ErrorValuesOfEveryKind) {
  struct Case {
    const char* raise;
    const char* summary;  // null: not reported
  };
  // Lua turns the number 42 into a string, so it is reported. A table and nil have no text: they
  // are neither reported nor counted and only leave a message in the log. In the last case the
  // addition keeps the call from being a tail call, which would loop without using up the stack.
  const Case cases[] = {
      {"error(42)", "42"},
      {"error({})", nullptr},
      {"error(nil)", nullptr},
      {"error('at line')", "[string \"function fail() error('at line') end\"]:1: at line"},
      {"local function f() return f() + 1 end f()", "stack overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raise);
    // A fresh log for each case, so that the search for messages cannot find those of an earlier
    // one.
    log_ = std::make_unique<veldrin::testing::LogFile>();
    MakeHost();
    CollectRecords();
    records_.clear();
    ASSERT_EQ(Run(std::string("function fail() ") + c.raise + " end"), "");
    try {
      luabind::call_function<void>(L, "fail");
      ADD_FAILURE() << "no error";
    } catch (const luabind::error&) {
    }
    if (c.summary == nullptr) {
      EXPECT_TRUE(records_.empty());
      EXPECT_EQ(host_->GetErrorCount(), 0);
      EXPECT_FALSE(MessagesWith("error string missing at top of stack in PCallCallbackFn").empty());
    } else {
      ASSERT_EQ(records_.size(), 1u);
      // The summary is searched, not compared, as the stack overflow message holds more than these
      // words.
      EXPECT_NE(records_[0].summary.find(c.summary), std::string::npos) << records_[0].summary;
      EXPECT_EQ(host_->GetErrorCount(), 1);
    }
    // The host keeps working.
    EXPECT_EQ(Run("x = 1 + 1"), "");
  }
}

TEST_F(ScriptErrorsTest, NativeExceptionsAreReportedAndFilteredByDefault) {
  MakeHost();
  CollectRecords();
  try {
    throw std::runtime_error("abc");
  } catch (const std::exception& error) {
    host_->ReportCStackException(L, error);
  }
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].summary, "c++ exception: abc");
  EXPECT_EQ(MessagesWith("-- Script Error (native) Begin").size(), 1u);
  // An exception that did not start as a Lua error leaves the count alone.
  EXPECT_EQ(host_->GetErrorCount(), 0);
}

TEST_F(ScriptErrorsTest, UnfilteredNativeExceptionGoesOn) {
  MakeHost({"lua.filter_exceptions=false"});
  const std::runtime_error thrown("abc");
  const std::exception* caught = nullptr;
  try {
    try {
      throw thrown;
    } catch (const std::exception& error) {
      caught = &error;
      host_->ReportCStackException(L, error);
    }
    ADD_FAILURE() << "the exception ended in the handler";
  } catch (const std::exception& error) {
    // The same address means that the original exception object goes on, not a copy cut down to
    // the base class.
    EXPECT_EQ(&error, caught);
  }
}

TEST_F(ScriptErrorsTest, MissingDebugLibraryGivesEmptyTracebacks) {
  MakeHost();
  CollectRecords();
  ASSERT_EQ(Run("debug = nil function fail() error('no debug', 0) end"), "");
  CallReported("fail");
  ASSERT_FALSE(records_.empty());
  // The error is still reported when no traceback can be made.
  EXPECT_EQ(records_[0].backtrace, "");
  EXPECT_FALSE(MessagesWith("aborting traceback.  expected table for debug.").empty());
  // With an empty table the first check passes and the one for the traceback function fails
  // instead.
  ASSERT_EQ(Run("debug = {}"), "");
  const int top = lua_gettop(L);
  EXPECT_EQ(ScriptHost::GetLuaTraceback(L), "");
  EXPECT_FALSE(MessagesWith("aborting traceback.  expected function for traceback.").empty());
  // Giving up early must still take off whatever was pushed while looking for the function.
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(ScriptErrorsTest, ReportErrorFromLuaCounts) {
  MakeHost();
  CollectRecords();
  ASSERT_EQ(Run("_host:report_error('from lua', 'trace') "
                "assert(_host:get_error_count() == 1)"),
            "");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].category, ErrorRecord::Category::Severe);
  EXPECT_EQ(records_[0].summary, "from lua");
  EXPECT_EQ(records_[0].backtrace, "trace");
}

TEST_F(ScriptErrorsTest, ThrowOnLuaExceptionsRaisesFromReportError) {
  MakeHost({"lua.throw_on_lua_exceptions=true"});
  EXPECT_NE(Run("_host:report_error('passed on', '')").find("passed on"), std::string::npos);
  // The error is counted although the call raises it.
  EXPECT_EQ(host_->GetErrorCount(), 1);
}

TEST_F(ScriptErrorsTest, NewHostReportsAgain) {
  MakeHost();
  host_->ReportLuaError("same", "");
  // The texts already reported are remembered per host, so the new one reports the same text
  // again.
  MakeHost();
  host_->ReportLuaError("same", "");
  EXPECT_EQ(MessagesWith("-- Script Error (lua) Begin").size(), 2u);
}

using ScriptErrorsDeathTest = ScriptHostTest;

TEST_F(ScriptErrorsDeathTest, UnprotectedErrorEndsTheProcessWithCode2) {
  // This style runs the test binary anew for the child process instead of only forking, which
  // matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MakeHost();
  // Without a protected call around it, lua_error ends in the panic function, which must exit with
  // code 2.
  EXPECT_EXIT(
      {
        lua_pushstring(L, "unprotected");
        lua_error(L);
      },
      ::testing::ExitedWithCode(2), "");
}

// Exit handlers and static destructors would run beside the other threads.
TEST_F(ScriptErrorsDeathTest, APanicEndsTheProcessWithoutItsExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MakeHost();
  // The registered handler would end the process with code 3, so code 2 shows that no exit
  // handlers ran.
  EXPECT_EXIT(
      {
        std::atexit([] { std::_Exit(3); });
        lua_pushstring(L, "unprotected");
        lua_error(L);
      },
      ::testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace veldrin::lua::testing
