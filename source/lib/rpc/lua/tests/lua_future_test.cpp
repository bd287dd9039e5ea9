// Futures from Lua: how each way of settling reaches the call's deferred,
// and what a future lets go of.
#include "lib/rpc/lua/lua_future.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/tests/category_level.h"
#include "lib/lua/luabind.h"
#include "lib/rpc/lua/tests/rpc_lua_fixture.h"

namespace veldrin::rpc::testing {
namespace {

// Keeps the call's deferred on the C++ side, so a test can read the outcome after Lua has dropped
// the future.
class LuaFutureTest : public RpcLuaTest {
 protected:
  // A future on a fresh call deferred, as `future` in Lua.
  void MakeFuture() {
    // A new deferred each time: the table tests call this once per case, and a settled one would
    // carry its outcome into the next.
    call_ = std::make_shared<ReactorDeferred>("call");
    auto future = std::make_shared<LuaFuture>(host_->GetCallbackThread(), call_, "[call]");
    // The local share ends with this function, which leaves the future's life to Lua and its
    // collector.
    luabind::globals(L)["future"] = future;
  }

  ReactorDeferredPtr call_;
};

// `outcome` is "done: " or "fail: " followed by the JSON, or "waiting" while the call is
// unsettled.
struct SettleCase {
  const char* code;
  const char* outcome;
};

// Tables arrive as their own JSON, other values wrapped under "result": 3 becomes {"result":3}.
// The first settling wins, a notify settles nothing, and a destroyed future no longer reaches the
// call.
const SettleCase kSettleCases[] = {
    {"future:resolve({ a = 1 })", R"(done: {"a":1})"},
    {"future:resolve({ 1, 'two' })", R"(done: [1,"two"])"},
    {"future:resolve('done')", R"(done: {"result":"done"})"},
    {"future:resolve(3)", R"(done: {"result":3})"},
    {"future:resolve(false)", R"(done: {"result":false})"},
    {"future:resolve(nil)", R"(done: {"result":null})"},
    {"future:reject('bad')", R"(fail: {"result":"bad"})"},
    {"future:reject({ error = 'x' })", R"(fail: {"error":"x"})"},
    {"future:reject(nil)", R"(fail: {"result":null})"},
    // No value is nil.
    {"future:resolve()", R"(done: {"result":null})"},
    {"future:reject()", R"(fail: {"result":null})"},
    {"future:resolve(1) future:reject(2)", R"(done: {"result":1})"},
    {"future:notify(1)", "waiting"},
    {"future:destroy() future:resolve({ a = 1 })", "waiting"},
};

TEST_F(LuaFutureTest, SettlingReachesTheCallAsJson) {
  for (const SettleCase& c : kSettleCases) {
    SCOPED_TRACE(c.code);
    MakeFuture();
    Lua(c.code);
    EXPECT_EQ(Outcome(*call_), c.outcome);
  }
}

// A value that would arrive as something else fails the call, with a
// line, as a number that is not finite does.
TEST_F(LuaFutureTest, AnOutcomeWithNoJsonFormFailsTheCallWithALine) {
  veldrin::testing::ScopedCategoryLevel errors(log::categories.lua.code, 1);
  // The doubled backslashes reach Lua as decimal escapes. Keys are held to the same rule as
  // values, and a refused notify fails the call although a good one leaves it waiting. The last
  // case is valid UTF-8 and must pass without a line.
  const SettleCase cases[] = {
      {"future:resolve({ f = function() end })",
       R"(fail: { "error": "answer refused: a function has no JSON form" })"},
      {"future:resolve({ 1, coroutine.create(function() end) })",
       R"(fail: { "error": "answer refused: a coroutine has no JSON form" })"},
      {"future:reject({ name = 'a\\255b' })",
       R"(fail: { "error": "answer refused: a text that is not UTF-8 has no JSON form" })"},
      {"future:resolve({ ['\\192\\128'] = 1 })",
       R"(fail: { "error": "answer refused: a text that is not UTF-8 has no JSON form" })"},
      {"future:resolve('\\237\\160\\128')",
       R"(fail: { "error": "answer refused: a text that is not UTF-8 has no JSON form" })"},
      {"future:notify({ print })",
       R"(fail: { "error": "answer refused: a function has no JSON form" })"},
      {"future:resolve({ name = 'caf\\195\\169' })", "done: {\"name\":\"caf\xc3\xa9\"}"},
  };
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.code);
    MakeFuture();
    // Lines from earlier cases are still counted, so each case is measured against the count
    // before it.
    const size_t before = MessagesWith("answer refused: ").size();
    Lua(c.code);
    EXPECT_EQ(Outcome(*call_), c.outcome);
    // rfind from position 0 can match only at the start, so this asks whether the outcome begins
    // with "fail".
    const bool refused = std::string(c.outcome).rfind("fail", 0) == 0;
    EXPECT_EQ(MessagesWith("answer refused: ").size(), before + (refused ? 1 : 0));
  }
}

TEST_F(LuaFutureTest, ProgressIsForwardedEachTime) {
  MakeFuture();
  std::vector<std::string> seen;
  // Registered before the Lua code runs, so that it hears both notifies.
  call_->Progress(
      ReactorDeferred::ProgressCb([&seen](const std::string& v) { seen.push_back(v); }));
  Lua("future:notify('half') future:notify({ step = 2 }) future:resolve('all')");
  // The value of resolve is missing here: it arrives as the outcome, not as progress.
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"result":"half"})", R"({"step":2})"}));
  EXPECT_EQ(Outcome(*call_), R"(done: {"result":"all"})");
}

// The future keeps the last value; the coroutine that gave it is gone
// before the future lets it go.
TEST_F(LuaFutureTest, ValuesFromAnEndedCoroutineOutliveIt) {
  MakeFuture();
  // The first collections can free the finished coroutine while the future still holds the table
  // it passed, so whatever is done with that table later happens without its thread. The last one
  // frees the future itself.
  Lua(R"(
    coroutine.wrap(function() future:notify({ step = 1 }) end)()
    collectgarbage()
    collectgarbage()
    future:resolve('done')
    future = nil
    collectgarbage()
  )");
  EXPECT_EQ(Outcome(*call_), R"(done: {"result":"done"})");
}

TEST_F(LuaFutureTest, DroppedFutureLeavesTheCallToItsOtherHolders) {
  // The two lines counted at the end are written at level 7.
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.lua.code, 7);
  MakeFuture();
  // Clearing the global only makes the future unreachable; the collection runs its destructor.
  Lua("future = nil collectgarbage()");
  EXPECT_EQ(Outcome(*call_), "waiting");
  EXPECT_EQ(call_.use_count(), 1);
  // The count is logged before the future lets go: the fixture's share and the future's make 2,
  // and the 1 checked above is what remains.
  EXPECT_EQ(MessagesWith("destroying lua Future wrapper (refcount:2)").size(), 1u);
  EXPECT_EQ(MessagesWith("lua future destructor").size(), 1u);
}

TEST_F(LuaFutureTest, TextFormShowsTheState) {
  MakeFuture();
  // The deferred's number varies, hence %d+, and the inner brackets belong to the name "[call]"
  // given in MakeFuture.
  Lua(R"(
    local before = tostring(future)
    assert(before:match('^%[%[deferred %d+ \'%[call%]\'%]  state: initialized%]$'), before)
    future:resolve({})
    assert(tostring(future):match('state: resolved%]$'), tostring(future))
  )");
}

// Needs no fixture: the empty value is answered with a null Lua state.
TEST(CallResultToJson, EmptyValueIsAnError) {
  EXPECT_EQ(CallResultToJson(nullptr, luabind::object()).Write(),
            R"({"error":"call returned invalid json object"})");
}

// Unlike the refused values above, this one resolves the call, with an object that holds the
// error. The loop hangs 600 tables below the first, 601 levels in all.
TEST_F(LuaFutureTest, ValueThatCannotBeConvertedAnswersWithAnError) {
  MakeFuture();
  // Deeper than JSON may nest.
  Lua(R"(
    local deep = {}
    local t = deep
    for i = 1, 600 do t.next = {} t = t.next end
    future:resolve(deep)
  )");
  // Only the beginning is compared, as the rest is the converter's own message.
  const std::string outcome = Outcome(*call_);
  EXPECT_EQ(outcome.rfind(R"(done: {"error":"error converting call result: )", 0), 0u) << outcome;
}

}  // namespace
}  // namespace veldrin::rpc::testing
