// Script numbers passed where bound functions take integers or enums: a
// number the parameter's type holds converts cut towards zero, anything else
// (NaN, the infinities, numbers past the type's range) is a refused argument.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/luabind.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

// Checks which Lua numbers reach C++ integers and enums, and with what value. The fixture binds
// small functions that return the argument they received as decimal text, and the table test calls
// them from Lua and compares either that text or the error. The second test puts the same limits
// to object_cast, where no bound function is involved.
enum class Heading : int16_t { kNorth = 0, kSouth = 2 };
// The underlying type is left to the compiler, so the refused cases for it use NaN, an infinity
// and 2^32, which no 32-bit type holds.
enum Plain { kPlainFirst, kPlainSecond };

// Returning text shows the integer that C++ got, digit for digit, with no second number conversion
// on the way back to Lua. A short is promoted to int here, which keeps its value.
template <typename T>
std::string Echo(T value) {
  return std::to_string(value);
}
// std::to_string takes no scoped enum, hence the cast; int holds every int16_t value.
std::string EchoHeading(Heading heading) { return std::to_string(static_cast<int>(heading)); }
// Covers the parameter taken by const reference as well as by value; the text comes from the same
// function, so only the argument passing differs.
std::string EchoHeadingRef(const Heading& heading) { return EchoHeading(heading); }
std::string EchoPlain(Plain plain) { return std::to_string(static_cast<int>(plain)); }

class LuabindNumbersTest : public testing::LuaRuntimeTest {
 protected:
  LuabindNumbersTest() {
    luabind::open(L);
    // A module without a name binds into the globals, so the cases can call these by their bare
    // names. The same names are looked for in the error texts.
    luabind::module(
        L)[luabind::def("take_int", &Echo<int>), luabind::def("take_unsigned", &Echo<unsigned>),
           luabind::def("take_short", &Echo<short>), luabind::def("take_int64", &Echo<int64_t>),
           luabind::def("take_uint64", &Echo<uint64_t>), luabind::def("take_heading", &EchoHeading),
           luabind::def("take_heading_ref", &EchoHeadingRef),
           luabind::def("take_plain", &EchoPlain)];
  }
};

// The range applies to the number after the cut: 2^31 - 0.5 becomes 2147483647 and fits an int,
// and -0.5 becomes 0 and fits an unsigned, while -1 does not. A numeric string such as '2.7' is
// converted like the number.
TEST_F(LuabindNumbersTest, NumbersThatTheParameterHoldsConvertAndOthersAreRefused) {
  // expected nullptr: the call is refused with a Lua error naming it
  const struct {
    const char* function;
    const char* argument;
    const char* expected;
  } kCases[] = {
      {"take_int", "0/0", nullptr},
      {"take_int", "1/0", nullptr},
      {"take_int", "-1/0", nullptr},
      {"take_int", "1e300", nullptr},
      {"take_int", "-1e300", nullptr},
      {"take_int", "2^31", nullptr},
      {"take_int", "2^32", nullptr},
      {"take_int", "-2^31 - 1", nullptr},
      {"take_int", "2.7", "2"},
      {"take_int", "-2.7", "-2"},
      {"take_int", "2^31 - 1", "2147483647"},
      {"take_int", "2^31 - 0.5", "2147483647"},
      {"take_int", "-2^31", "-2147483648"},
      {"take_int", "-2^31 - 0.5", "-2147483648"},
      {"take_unsigned", "0/0", nullptr},
      {"take_unsigned", "1/0", nullptr},
      {"take_unsigned", "-1", nullptr},
      {"take_unsigned", "2^32", nullptr},
      {"take_unsigned", "1e300", nullptr},
      {"take_unsigned", "2^31", "2147483648"},
      {"take_unsigned", "2^32 - 1", "4294967295"},
      {"take_unsigned", "-0.5", "0"},
      {"take_unsigned", "7.9", "7"},
      {"take_short", "2^15", nullptr},
      {"take_short", "-2^15 - 1", nullptr},
      {"take_short", "2^31", nullptr},
      {"take_short", "0/0", nullptr},
      {"take_short", "-2^15", "-32768"},
      {"take_short", "32767.9", "32767"},
      {"take_int64", "0/0", nullptr},
      {"take_int64", "1/0", nullptr},
      {"take_int64", "-1/0", nullptr},
      {"take_int64", "1e300", nullptr},
      {"take_int64", "-1e300", nullptr},
      {"take_int64", "2^63", nullptr},
      {"take_int64", "-2^63", "-9223372036854775808"},
      {"take_int64", "2^32", "4294967296"},
      {"take_int64", "-2.7", "-2"},
      {"take_uint64", "0/0", nullptr},
      {"take_uint64", "-1", nullptr},
      {"take_uint64", "2^64", nullptr},
      {"take_uint64", "1e300", nullptr},
      {"take_uint64", "2^63", "9223372036854775808"},
      {"take_uint64", "2^32 + 0.5", "4294967296"},
      {"take_heading", "0/0", nullptr},
      {"take_heading", "1/0", nullptr},
      {"take_heading", "1e300", nullptr},
      {"take_heading", "2^15", nullptr},
      {"take_heading", "2^31", nullptr},
      {"take_heading", "'2.7'", "2"},
      {"take_heading", "-0.5", "0"},
      {"take_heading_ref", "-1e300", nullptr},
      {"take_heading_ref", "2^32", nullptr},
      {"take_heading_ref", "2.7", "2"},
      {"take_plain", "0/0", nullptr},
      {"take_plain", "-1/0", nullptr},
      {"take_plain", "2^32", nullptr},
      {"take_plain", "1.5", "1"},
  };
  for (const auto& c : kCases) {
    const std::string call = std::string(c.function) + "(" + c.argument + ")";
    SCOPED_TRACE(call);
    // An empty text means that the chunk ran without an error, so `result` was assigned.
    const std::string error = RunForError(("result = " + call).c_str());
    if (c.expected) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(luabind::object_cast<std::string>(luabind::globals(L)["result"]), c.expected);
    } else {
      // Both parts are needed: the first shows that the argument was refused before the function
      // ran, the second that the refusal names the function called.
      EXPECT_NE(error.find("No matching overload"), std::string::npos) << error;
      EXPECT_NE(error.find(c.function), std::string::npos) << error;
    }
    // Cleared so that no case can read the text of an earlier one; several expect the same "2".
    Run("result = nil");
  }
}

TEST_F(LuabindNumbersTest, ObjectCastsRefuseNumbersTheTypeDoesNotHold) {
  // 2^40 is 1099511627776: too large for a 32-bit int, yet exact as a double.
  Run("huge, nan, fraction = 2^40, 0/0, -3.5");
  const luabind::object globals = luabind::globals(L);
  EXPECT_THROW(luabind::object_cast<int>(globals["huge"]), luabind::cast_failed);
  EXPECT_THROW(luabind::object_cast<int>(globals["nan"]), luabind::cast_failed);
  // The nothrow form reports a refusal as an empty result. -3.5 is cut to -3, which is still below
  // the range of uint32_t.
  EXPECT_FALSE(luabind::object_cast_nothrow<uint32_t>(globals["fraction"]));
  // The value that int refused above fits here. The braces make the 1 a 64-bit number before the
  // shift, as shifting an int by 40 is undefined.
  EXPECT_EQ(luabind::object_cast<int64_t>(globals["huge"]), int64_t{1} << 40);
  EXPECT_EQ(luabind::object_cast<int>(globals["fraction"]), -3);
}

}  // namespace
}  // namespace veldrin::lua
