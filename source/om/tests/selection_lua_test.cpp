// Selections made from Lua values, with a real host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/tests/marshall_fixture.h"
#include "om/selection.h"

namespace veldrin::om {
namespace {

class SelectionLuaTest : public marshall::testing::MarshallTest {
 protected:
  // True when a line of the log holds `text`.
  static bool Logged(const veldrin::testing::LogFile& log, const std::string& text) {
    for (const std::string& line : log.Messages()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(SelectionLuaTest, EachReadingAcceptsOnlyItsOwnType) {
  const struct {
    const char* expression;
    uint32_t flags;
    const char* text;
    int number;
  } kCases[] = {
      {"'12'", Selection::HAS_STRING, "12", 0},
      {"2.0", Selection::HAS_NUMBER, "", 2},
      {"-3.7", Selection::HAS_NUMBER, "", -3},
      {"true", Selection::HAS_NUMBER, "", 1},
      {"false", Selection::HAS_NUMBER, "", 0},
      // Beyond an int: saturated, and NaN is 0, never an undefined cast.
      {"1e300", Selection::HAS_NUMBER, "", 2147483647},
      {"-2^40", Selection::HAS_NUMBER, "", -2147483647 - 1},
      {"0/0", Selection::HAS_NUMBER, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expression);
    Selection selection;
    selection.SetLuaValue(Eval(c.expression));
    EXPECT_EQ(selection.GetFlags(), c.flags);
    EXPECT_EQ(selection.GetString(), c.text);
    EXPECT_EQ(selection.GetNumber(), c.number);
  }
}

// A mod's argument of a type no reading accepts is an error line, not a
// crash.
TEST_F(SelectionLuaTest, AnUnreadableValueIsLoggedAndLeavesTheSelectionEmpty) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.om.object, 1);
  const struct {
    const char* expression;
    const char* type;
  } kCases[] = {
      {"nil", "LUA_TNIL"},
      {"{1, 2}", "LUA_TTABLE"},
      {"function() end", "LUA_TFUNCTION"},
      {"newproxy()", "LUA_TUSERDATA"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expression);
    Selection selection;
    selection.SetString("earlier");
    selection.SetLuaValue(Eval(c.expression));
    EXPECT_EQ(selection.GetFlags(), 0u);
    EXPECT_TRUE(
        Logged(log, std::string("cannot make a selection of a Lua value of type ") + c.type));
  }
}

// A selection set again (an effect parameter set twice) holds the new
// value's entities only.
TEST_F(SelectionLuaTest, ANewValueDropsTheEntitiesOfTheLastOne) {
  for (const char* expression : {"'text'", "5", "true", "{}"}) {
    SCOPED_TRACE(expression);
    Selection selection;
    selection.AddEntity(7);  // what an entity value left
    selection.SetLuaValue(Eval(expression));
    EXPECT_TRUE(selection.GetEntities().empty());
    EXPECT_FALSE(selection.HasEntities());
  }
}

}  // namespace
}  // namespace veldrin::om
