// Instances made in the Lua block against luabind's own push of the same
// value: what scripts and bound functions see, and that each value is
// destroyed exactly once when Lua collects it.
#include "lib/lua/value_instances.h"

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <luabind/adopt_policy.hpp>
#include <luabind/class_info.hpp>
#include <luabind/operator.hpp>

#include "lib/lua/luabind.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

// Counts its live copies, so a value destroyed twice or never shows.
struct Mark {
  Mark(int x, int y) : x(x), y(y) { ++alive; }
  Mark(const Mark& other) : x(other.x), y(other.y) { ++alive; }
  ~Mark() { --alive; }
  bool operator==(const Mark& other) const { return x == other.x && y == other.y; }
  int Sum() const { return x + y; }

  int x;
  int y;
  static int alive;
};
int Mark::alive = 0;

std::ostream& operator<<(std::ostream& out, const Mark& mark) {
  return out << "mark(" << mark.x << ", " << mark.y << ")";
}

struct Unregistered {};

int SumOf(const Mark& mark) { return mark.Sum(); }
int SumAt(const Mark* mark) { return mark ? mark->Sum() : -1; }
Mark Copy(const Mark& mark) { return mark; }
void Adopt(Mark* mark) { delete mark; }

class ValueInstancesTest : public testing::LuaRuntimeTest {
 protected:
  ValueInstancesTest() {
    RegisterLuabindExceptionHandlers();
    luabind::open(L);
    luabind::bind_class_info(L);
    using luabind::self;
    luabind::module(L)[luabind::class_<Mark>("Mark")
                           .def(luabind::constructor<int, int>())
                           .def_readwrite("x", &Mark::x)
                           .def_readwrite("y", &Mark::y)
                           .def("sum", &Mark::Sum)
                           .def(self == self)
                           .def(luabind::tostring(self)),
                       luabind::def("sum_of", &SumOf), luabind::def("sum_at", &SumAt),
                       luabind::def("copy", &Copy),
                       luabind::def("adopt_mark", &Adopt, luabind::adopt(boost::arg<1>()))];
  }

  // Sets the global `name` to a made instance of `mark`.
  void SetMade(const char* name, const Mark& mark) {
    const int top = lua_gettop(L);
    const ValueInstances<Mark> marks(L);
    marks.Push(L, mark);
    lua_setglobal(L, name);
    lua_settop(L, top);
  }
};

TEST_F(ValueInstancesTest, AMadeInstanceAnswersAsLuabindsOwnPushOfTheValue) {
  SetMade("made", Mark(1, 2));
  luabind::globals(L)["pushed"] = Mark(1, 2);
  for (const char* check : {
           "class_info(made).name == class_info(pushed).name",
           "getmetatable(made) == getmetatable(pushed)",
           "debug.getfenv(made) == debug.getfenv(pushed)",
           "made == pushed and made == Mark(1, 2) and made ~= Mark(2, 1)",
           "tostring(made) == tostring(pushed) and tostring(made) == 'mark(1, 2)'",
           "made.x == 1 and made.y == 2 and made:sum() == 3",
           "sum_of(made) == 3 and sum_at(made) == 3",
           "copy(made) == made and rawequal(copy(made), made) == false",
       }) {
    SCOPED_TRACE(check);
    EXPECT_EQ(RunForError((std::string("assert(") + check + ")").c_str()), "");
  }
}

TEST_F(ValueInstancesTest, EachInstanceOwnsItsValueUntilLuaCollectsIt) {
  const int before = Mark::alive;
  {
    const ValueInstances<Mark> marks(L);
    lua_newtable(L);
    for (int i = 1; i <= 500; ++i) {
      marks.Push(L, Mark(i, -i));
      lua_rawseti(L, -2, i);
    }
    lua_setglobal(L, "kept");
  }
  lua_settop(L, 0);
  EXPECT_EQ(Mark::alive, before + 500);
  // A write reaches only its own instance, and the values outlast a
  // collection while Lua still holds them.
  Run(R"(
    kept[7].x = 70
    collectgarbage()
    for i, mark in ipairs(kept) do
      assert(mark.y == -i and mark.x == (i == 7 and 70 or i), i)
    end
  )");
  EXPECT_EQ(Mark::alive, before + 500);
  Run("kept = nil collectgarbage() collectgarbage()");
  EXPECT_EQ(Mark::alive, before);
}

// The value lives in Lua's block: C++ may not take it over.
TEST_F(ValueInstancesTest, AnInstanceRefusesToHandItsValueOver) {
  SetMade("made", Mark(3, 4));
  const int before = Mark::alive;
  Run(R"(
    local ok, message = pcall(adopt_mark, made)
    assert(not ok and tostring(message):find('ownership transfer'), tostring(message))
    assert(made:sum() == 7)
  )");
  EXPECT_EQ(Mark::alive, before);
}

TEST_F(ValueInstancesTest, AnUnregisteredClassIsRefused) {
  const int top = lua_gettop(L);
  EXPECT_THROW(ValueInstances<Unregistered>{L}, std::runtime_error);
  EXPECT_EQ(lua_gettop(L), top);
}

}  // namespace
}  // namespace veldrin::lua
