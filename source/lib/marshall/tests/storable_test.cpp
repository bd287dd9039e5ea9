#include "lib/marshall/storable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/convert.h"
#include "lib/marshall/tests/marshall_fixture.h"
#include "protocols/store.pb.h"

namespace veldrin::marshall {
namespace {

using veldrin::testing::ScopedCategoryLevel;

class StorableTest : public testing::MarshallTest {
 protected:
  // The check's refusal, or "" when it lets the value pass.
  std::string Refusal(const luabind::object& value) {
    try {
      RequireStorable(*store_, value, "numbermap");
    } catch (const std::invalid_argument& error) {
      return error.what();
    }
    return "";
  }
  // What the marshaller throws for the value in `flags`' mode, "" when it
  // writes.
  std::string SaveFailure(const luabind::object& value, int flags) {
    Protocol::Value cell;
    try {
      Convert(*store_, flags).ToProtobuf(value, &cell);
    } catch (const std::exception& error) {
      EXPECT_FALSE(cell.HasExtension(Protocol::LuaObject::extension));
      return error.what();
    }
    return "";
  }
  size_t ConvertLines() const {
    size_t count = 0;
    for (const std::string& message : log_->Messages()) {
      if (message.find(" convert [") != std::string::npos) ++count;
    }
    return count;
  }
};

// The check is one more walk of what the save walks again: whatever the
// walk warns of is written by the save alone, once.
TEST_F(StorableTest, TheCheckSaysNothingAndTheSaveWarnsOnce) {
  Run("function Bare() local u = newproxy(true) getmetatable(u).__index = {} return u end");
  struct Case {
    const char* expression;
    const char* warning;
  };
  const Case cases[] = {
      {"{[newproxy()] = 1, n = 2}", "cannot store table key with type LUA_TUSERDATA"},
      {"{inner = {__type = 'object', x = 1}}",
       "cannot convert class instance with no delegated __saved_variables to protobuf!"},
      {"(function() local a, b = {}, {} a.__saved_variables = b b.__saved_variables = a "
       "return {a} end)()",
       "breaking infinite loop in __saved_variables definition for object."},
      {"{u = Bare()}", "not registered with dynamic type info in UserdataToProtobuf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const luabind::object value = Eval(c.expression);
    const ScopedCategoryLevel level(log::categories.convert, 1);
    const auto saveLines = [&] {
      const size_t before = MessagesWith(c.warning).size();
      EXPECT_EQ(SaveFailure(value, 0), "");
      return MessagesWith(c.warning).size() - before;
    };
    const size_t alone = saveLines();
    EXPECT_GE(alone, 1u);
    {
      const ScopedCategoryLevel verbose(log::categories.convert, 9);
      const size_t lines = ConvertLines();
      const size_t warnings = MessagesWith(c.warning).size();
      EXPECT_EQ(Refusal(value), "");
      EXPECT_EQ(ConvertLines(), lines);
      EXPECT_EQ(MessagesWith(c.warning).size(), warnings);
    }
    EXPECT_EQ(saveLines(), alone);
  }
}

// What either mode fails on is refused, what only a mode that does not
// reach it would fail on is not.
TEST_F(StorableTest, TheCheckRefusesWhatEitherModeCannotWrite) {
  Run("function Co() return coroutine.create(function() end) end");
  struct Case {
    const char* expression;
    const char* refusal;  // "" for a value that passes
  };
  const Case cases[] = {
      {"{_private = Co()}",
       "cannot store a coroutine in numbermap: unknown type 8 in LuaToProtobuf"},
      {"{__fields = {x = 1}, y = {z = Co()}}",
       "cannot store a coroutine in numbermap: unknown type 8 in LuaToProtobuf"},
      {"setmetatable({}, {__index = {__fields = {co = Co()}}})",
       "cannot store a coroutine in numbermap: unknown type 8 in LuaToProtobuf"},
      // Remote mode leaves the private key of the member out, and store
      // mode never reads a member that a hook gives.
      {"setmetatable({}, {__index = {__fields = {_co = Co()}}})", ""},
      {"(function() local s = {1} return {a = s, b = {s, s}, c = {__fields = s}} end)()", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(Refusal(Eval(c.expression)), c.refusal);
  }
}

// "__fields" stands for its table only when it is one: any other value is
// refused where it is stored, and fails the client's update if a hook
// gives it later, wherever the table lies.
TEST_F(StorableTest, AFieldsMemberThatIsNoTableIsRefused) {
  Run("function Co() return coroutine.create(function() end) end");
  Run("function Hooked(answer) return setmetatable({}, {__index = function(t, k) "
      "if k == '__fields' then return answer end end}) end");
  struct Case {
    const char* fields;
    const char* kind;
  };
  const Case cases[] = {
      {"{__fields = 'text'}", "string"},  {"{__fields = 7}", "number"},
      {"{__fields = Co()}", "coroutine"}, {"Hooked(7)", "number"},
      {"Hooked(true)", "boolean"},
  };
  for (const Case& c : cases) {
    for (const std::string& expression :
         {std::string(c.fields), "{a = {b = {c = " + std::string(c.fields) + "}}}"}) {
      SCOPED_TRACE(expression);
      const luabind::object value = Eval(expression);
      const std::string error = std::string("__fields is a ") + c.kind + ", not a table";
      EXPECT_EQ(Refusal(value), "cannot store a table in numbermap: " + error);
      EXPECT_EQ(SaveFailure(value, Convert::REMOTE), error);
    }
  }
  // A member that is not truthy is no member.
  EXPECT_EQ(Refusal(Eval("{__fields = false, x = 1}")), "");
  EXPECT_EQ(lua_gettop(store_->GetInterpreter()), 0);
}

// A hook that hands out a new table at each read: the chain is followed a
// bounded way, tables are told apart by identity alone, and the value is
// refused at once.
TEST_F(StorableTest, AChainThatNeverEndsIsRefusedWithinABound) {
  Run("endless_mt = {} endless_mt.__index = function(t, k) "
      "if k == '__saved_variables' then return setmetatable({}, endless_mt) end end "
      "eq_calls = 0 endless_mt.__eq = function() eq_calls = eq_calls + 1 return false end");
  const luabind::object endless = Eval("{inner = setmetatable({}, endless_mt)}");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Refusal(endless),
            "cannot store a table in numbermap: __saved_variables chain longer than 64");
  for (int flags : {0, Convert::REMOTE}) {
    EXPECT_EQ(SaveFailure(endless, flags), "__saved_variables chain longer than 64");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_TRUE(Check(Eval("eq_calls"), "return value == 0"));

  // A loop of tables with "__eq" is broken by identity, without a call.
  const luabind::object loop = Eval(
      "(function() local a = setmetatable({}, {__eq = endless_mt.__eq}) "
      "local b = setmetatable({__saved_variables = a}, getmetatable(a)) "
      "a.__saved_variables = b return {a} end)()");
  EXPECT_EQ(Refusal(loop), "");
  EXPECT_EQ(SaveFailure(loop, 0), "");
  EXPECT_TRUE(Check(Eval("eq_calls"), "return value == 0"));
}

}  // namespace
}  // namespace veldrin::marshall
