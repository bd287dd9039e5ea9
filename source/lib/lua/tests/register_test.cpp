// The binding layer every engine class goes through: shared members, names
// that outlive their strings, failures inside bound calls and the guard
// around luabind's calls into Lua.
#include "lib/lua/register.h"

#include <clocale>
#include <locale>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "core/exception.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua::testing {
// Registers small C++ types with Lua and lets scripts check the members, names and texts that the
// registration gives them. The fixture binds Gauge and Plain step by step, while CoreReactor goes
// through RegisterType in its own test. Other tests send C++ exceptions through bound functions
// into pcall, and a Lua error the other way through CallGuard.
struct Gauge {
  double level = 0;
};
// Has no stream operator, so its tostring falls back to the type name in brackets, "[struct
// Plain]".
struct Plain {};
// A service class: no text form of its own.
struct CoreReactor {
  // Counts the calls that got through, so a call refused for its argument leaves it unchanged.
  int calls = 0;
  void Post(const std::string&) { ++calls; }
};
// Uses the stream's default six significant digits: 1234567.5 becomes 1.23457e+06.
std::ostream& operator<<(std::ostream& out, const Gauge& gauge) { return out << gauge.level; }
}  // namespace veldrin::lua::testing

// Scripts get this text as it is written, not one worked out from the type: Gauge is declared a
// struct, yet its name here begins with "class".
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::testing::Gauge", veldrin::lua::testing::Gauge)
VELDRIN_LUA_TYPE_NAME("struct Plain", veldrin::lua::testing::Plain)
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::testing::CoreReactor",
                      veldrin::lua::testing::CoreReactor)

namespace veldrin::lua::testing {
namespace {

void FailCheck() { ASSERT(1 + 1 == 3); }
void ThrowEngineFailure() { throw core::Exception("dimension out of bounds"); }
void ThrowLogicError() { throw std::logic_error("bad angle 7"); }

class RegisterTest : public LuaRuntimeTest {
 protected:
  // luabind has to be opened on the state before any class is registered in it.
  RegisterTest() {
    RegisterLuabindExceptionHandlers();
    luabind::open(L);
    // The names are gone before the classes are used.
    std::string gaugeName = "Gau";
    gaugeName += "ge";
    // luabind takes the name as a plain char pointer, so ClassName must return storage that
    // outlives `gaugeName`.
    luabind::class_<Gauge> gauge(ClassName(gaugeName));
    gauge.def(luabind::constructor<>()).def_readwrite("level", &Gauge::level);
    AddTypeMembers(gauge);
    AddUserdataTypeId<117>(gauge);
    luabind::class_<Plain> plain(ClassName(std::string("Plain")));
    plain.def(luabind::constructor<>());
    AddTypeMembers(plain);
    // Indexing the module enters the classes into the Lua state, so their members are added before
    // this.
    luabind::module(L)[gauge, plain, luabind::def("fail_check", &FailCheck),
                       luabind::def("throw_engine_failure", &ThrowEngineFailure),
                       luabind::def("throw_logic_error", &ThrowLogicError)];
  }
};

TEST_F(RegisterTest, ServiceClassesHaveTypeMembersButNoObjectMembers) {
  auto reactor = std::make_shared<CoreReactor>();
  // The shared_ptr holder lets Lua and the test use one object, so calls made by the script show
  // in `reactor->calls`.
  auto bound = RegisterType<CoreReactor, std::shared_ptr<CoreReactor>>("CoreReactor");
  bound.def("post", &CoreReactor::Post);
  luabind::module(L, "_veldrin")[luabind::namespace_("rpc")[bound]];
  luabind::globals(L)["reactor"] = reactor;
  // tostring shows the bound name, while get_type_name gives the text from the macro. The number 7
  // is refused for a string parameter, so only 'tick' is counted.
  Run(R"(
    local CoreReactor = _veldrin.rpc.CoreReactor
    assert(tostring(reactor) == '[CoreReactor]', tostring(reactor))
    assert(reactor:get_type_id() == CoreReactor.get_type_id())
    assert(reactor:get_type_id() ~= Gauge.get_type_id())
    assert(CoreReactor.get_type_name() == 'class veldrin::lua::testing::CoreReactor')
    assert(reactor.__tojson == nil and reactor.__get_userdata_type_id == nil)
    assert(not pcall(reactor.post, reactor, 7))
    reactor:post('tick')
  )");
  EXPECT_EQ(reactor->calls, 1);
}

TEST_F(RegisterTest, ClassNamesAreInternedForTheProcess) {
  const std::string name = "Edge" + std::to_string(2);
  const char* first = ClassName(name);
  // On char pointers this compares addresses: two separate strings with equal text must give the
  // same pointer.
  EXPECT_EQ(first, ClassName(std::string("Edge2")));
  EXPECT_STREQ(first, "Edge2");
}

TEST_F(RegisterTest, TypeMembersAgreeOnTheClassTableAndOnValues) {
  // A call with a dot passes no self, Gauge:get_type_id() passes the class table and
  // g:get_type_id() the object; the member has to accept all three.
  Run(R"(
    local g = Gauge()
    assert(Gauge.get_type_id() == g:get_type_id())
    assert(Gauge:get_type_id() == g:get_type_id())
    assert(Gauge.get_type_id() ~= Plain.get_type_id())
    assert(Gauge.get_type_name() == 'class veldrin::lua::testing::Gauge', Gauge.get_type_name())
    assert(g:get_type_name() == Gauge:get_type_name())
    assert(Plain():get_type_name() == 'struct Plain')
    assert(tostring(Plain()) == '[struct Plain]', tostring(Plain()))
    assert(g.__get_userdata_type_id() == 117)
    assert(g:__get_userdata_type_id() == 117)
  )");
}

TEST_F(RegisterTest, TextFormsIgnoreTheGlobalLocale) {
  const std::locale previous = std::locale();
  try {
    // A named global locale also sets the C library's, which is why LC_NUMERIC is put back below;
    // C++ streams made from here on start out German.
    std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error&) {
    // FAIL leaves the test at once. The locale's constructor threw before the global one was
    // replaced, so there is nothing to restore.
    FAIL() << "the locale de_DE.UTF-8 is missing (scripts/setup makes it)";
  }
  // As start-up leaves the C library.
  std::setlocale(LC_NUMERIC, "C");
  Gauge gauge;
  gauge.level = 1234567.5;
  // A stream that kept the German locale would write a decimal comma, 1,23457e+06.
  EXPECT_EQ(ToText(gauge), "1.23457e+06");
  Run(R"(
    local g = Gauge()
    g.level = 1234.5
    assert(tostring(g) == '1234.5', tostring(g))
  )");
  // The locale belongs to the whole process, so later tests would inherit it.
  std::locale::global(previous);
  std::setlocale(LC_ALL, "C");
}

TEST_F(RegisterTest, FailuresInsideBoundCallsBecomeLuaErrorsWithTheirTexts) {
  // The `true` passed to find turns patterns off, since "+" and "(" in the expected text would
  // otherwise have special meaning.
  Run(R"(
    local ok, message = pcall(fail_check)
    assert(not ok and message:find('Assertion Failed: 1 + 1 == 3(', 1, true), message)
    ok, message = pcall(throw_engine_failure)
    assert(not ok and message == "std::exception: 'dimension out of bounds'", message)
    ok, message = pcall(throw_logic_error)
    assert(not ok and message:find('bad angle 7', 1, true), message)
  )");
  // The state goes on working after a failed check.
  Run("assert(Gauge().level == 0)");
}

TEST_F(RegisterTest, CallGuardTakesTheMessageAndRestoresTheStack) {
  Run("function failing(x) error('failed with ' .. x, 0) end function fine(x) return x + 1 end");
  const int top = lua_gettop(L);
  std::string message;
  {
    // The inner block ends the guard before the stack height is compared, as its destructor may
    // still have to clear up.
    CallGuard guard(L);
    try {
      luabind::call_function<void>(L, "failing", 5);
    } catch (const luabind::error&) {
      // Copied into a string outside the block, because the guard is gone by the time the text is
      // checked.
      message = guard.Message();
    }
  }
  EXPECT_EQ(message, "failed with 5");
  EXPECT_EQ(lua_gettop(L), top);
  {
    CallGuard guard(L);
    const int result = luabind::call_function<int>(L, "fine", 1);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(guard.Message(), "");
  }
  EXPECT_EQ(lua_gettop(L), top);
}

}  // namespace
}  // namespace veldrin::lua::testing
