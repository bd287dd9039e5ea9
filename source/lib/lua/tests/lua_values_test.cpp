// lua::ToInt and lua::ToString through Lua's own tonumber and tostring.
#include <climits>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/lua_values.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

// Each test lets Lua evaluate an expression, takes the result out as a luabind object and checks
// what the conversions make of it. Most tests also compare the height of the Lua stack before and
// after the call, because a conversion must leave nothing behind, whether it returns or throws.
// The last test changes the globals of its own state to make the lookup itself fail.
class LuaValuesTest : public testing::LuaRuntimeTest {
 protected:
  LuaValuesTest() { luabind::open(L); }

  // Every call overwrites the global `value`, but the returned object refers to the result itself,
  // so objects from earlier calls stay valid and a test may hold two at once.
  luabind::object Value(const std::string& expression) {
    Run(("value = " + expression).c_str());
    return luabind::globals(L)["value"];
  }
};

struct IntCase {
  const char* expression;
  int expected;
};

// Fractions are cut towards zero, so -3.9 gives -3 and not -4. 2^31 is 2147483648, one past
// INT_MAX, and saturates; NaN has no nearer end and gives 0.
const IntCase kIntCases[] = {
    {"42", 42},
    {"'12'", 12},
    {"' 0x10 '", 16},
    {"'1e3'", 1000},
    {"3.9", 3},
    {"-3.9", -3},
    {"2^31 - 1", INT_MAX},
    {"2^31", INT_MAX},
    {"1e300", INT_MAX},
    {"'-1e300'", INT_MIN},
    {"-2^31", INT_MIN},
    {"1/0", INT_MAX},
    {"-1/0", INT_MIN},
    {"0/0", 0},
};

TEST_F(LuaValuesTest, ToIntTakesWhatTonumberGivesAndSaturates) {
  for (const IntCase& c : kIntCases) {
    SCOPED_TRACE(c.expression);
    const luabind::object value = Value(c.expression);
    // Taken after Value, so that the comparison covers the conversion alone.
    const int top = lua_gettop(L);
    EXPECT_EQ(ToInt(value), c.expected);
    EXPECT_EQ(lua_gettop(L), top);
  }
}

TEST_F(LuaValuesTest, ToIntRefusesWhatIsNoNumber) {
  for (const char* expression : {"'abc'", "''", "true", "{}", "nil", "print"}) {
    SCOPED_TRACE(expression);
    const luabind::object value = Value(expression);
    const int top = lua_gettop(L);
    EXPECT_THROW(ToInt(value), luabind::cast_failed);
    EXPECT_EQ(lua_gettop(L), top);
  }
}

TEST_F(LuaValuesTest, ObjectsWithoutAStateAreNamedInTheError) {
  // A default-constructed object has no interpreter to ask, so ToInt throws under its own name
  // while ToString still returns a text.
  const luabind::object none;
  try {
    ToInt(none);
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid luabind object in lua::ToInt");
  }
  EXPECT_EQ(ToString(none), "*invalid luabind object*");
}

TEST_F(LuaValuesTest, ToStringIsLuasTostring) {
  const struct {
    const char* expression;
    // A std::string because one expected text has a zero byte inside: with the length 3 given, all
    // of it is compared, where a C string would end after "a".
    std::string expected;
  } cases[] = {
      {"'text'", "text"},
      {"12", "12"},
      {"0.5", "0.5"},
      {"nil", "nil"},
      {"false", "false"},
      {"'a\\0b'", std::string("a\0b", 3)},
      {"setmetatable({}, {__tostring = function() return 'shown' end})", "shown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const luabind::object value = Value(c.expression);
    const int top = lua_gettop(L);
    EXPECT_EQ(ToString(value), c.expected);
    EXPECT_EQ(lua_gettop(L), top);
  }
}

TEST_F(LuaValuesTest, ToStringReportsAFailingTostringAndKeepsTheStack) {
  const luabind::object failing =
      Value("setmetatable({}, {__tostring = function() error('no text here', 0) end})");
  // Here the metamethod succeeds but returns a table, which is no string, so the failure is a
  // cast_failed and not a Lua error.
  const luabind::object table = Value("setmetatable({}, {__tostring = function() return {} end})");
  const int top = lua_gettop(L);
  try {
    ToString(failing);
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no text here");
  }
  EXPECT_THROW(ToString(table), luabind::cast_failed);
  EXPECT_EQ(lua_gettop(L), top);
}

// A script may drop tostring and tonumber under a raising "__index" on the
// globals: the conversion fails with the hook's error, the process goes on.
TEST_F(LuaValuesTest, AGlobalMissingUnderARaisingIndexFailsTheConversionOnly) {
  const luabind::object value = Value("5");
  // Lua asks __index only for absent keys, so both names are cleared first. The hook puts the
  // missing key in its error, which shows which global each conversion looked up.
  Run("tostring, tonumber = nil, nil "
      "setmetatable(_G, {__index = function(_, k) error('strict ' .. k, 0) end})");
  const int top = lua_gettop(L);
  const struct {
    std::function<void()> convert;
    const char* error;
  } cases[] = {{[&] { ToString(value); }, "strict tostring"},
               {[&] { ToInt(value); }, "strict tonumber"}};
  for (const auto& c : cases) {
    try {
      c.convert();
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(lua_gettop(L), top);
  }
}

}  // namespace
}  // namespace veldrin::lua
