// A class's constructor, which scripts reach as class_info(C).methods.__init
// and can call with any self: only a new instance of its class takes it.
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include <string>

#include <gtest/gtest.h>

#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::testing {
namespace {

// `value` is readable but not writable from Lua, so a changed value can only come from a
// constructor that ran again.
struct Counter {
  explicit Counter(int start) : value(start) {}
  int value;
};
struct Other {};

class ClassConstructorTest : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    MakeHost();
    luabind::module(L)[luabind::class_<Counter>("Counter")
                           .def(luabind::constructor<int>())
                           .def_readonly("value", &Counter::value),
                       luabind::class_<Other>("Other").def(luabind::constructor<>())];
  }
};

TEST_F(ClassConstructorTest, AnySelfButANewInstanceOfTheClassIsALuaError) {
  // Each `self` is Lua source pasted into the chunk, which is why 'text' carries its own quotes;
  // `got` is the tail of the expected message.
  const struct {
    const char* self;
    const char* got;
  } kSelves[] = {
      {"nil", "got nil"},
      {"7", "got number"},
      {"'text'", "got string"},
      {"{}", "got table"},
      {"Counter", "got userdata"},
      {"io.tmpfile()", "got userdata"},
      {"newproxy(true)", "got userdata"},
      {"Other()", "got a Other"},
      {"built", "got a Counter already built"},
  };
  // A global, so that later chunks still see it. It holds 1 while the refused calls pass 5, so an
  // overwritten value would show.
  ASSERT_EQ(Run("built = Counter(1)"), "");
  for (const auto& row : kSelves) {
    SCOPED_TRACE(row.self);
    // The error is caught and raised again at level 0, which adds no position. A call that wrongly
    // succeeds gives "no error" instead, and the search below fails.
    const std::string chunk =
        std::string("local ok, err = pcall(class_info(Counter).methods.__init, ") + row.self +
        ", 5)\n"
        "assert(not ok, 'no error')\n"
        "error(err, 0)";
    const std::string error = Run(chunk);
    EXPECT_NE(error.find(std::string("Counter.__init needs a new Counter as self, ") + row.got),
              std::string::npos)
        << error;
    // The state goes on, and what was built keeps its value.
    EXPECT_EQ(Run("assert(Counter(2).value == 2 and built.value == 1)\n"
                  "collectgarbage('collect')"),
              "");
  }
}

TEST_F(ClassConstructorTest, ALuaClassDerivedFromTheClassStillBuildsItsBase) {
  // Tally(4) hands 4 + 1 to the base constructor, so 5 proves that both ran.
  ASSERT_EQ(Run("class 'Tally' (Counter)\n"
                "function Tally:__init(start) Counter.__init(self, start + 1) end\n"
                "assert(Tally(4).value == 5)"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::testing
