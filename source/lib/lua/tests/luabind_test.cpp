// luabind over the forwarders: classes held by std::shared_ptr, weak
// references (live and expired, into every kind of parameter), the type of
// an object, and Lua errors raised inside bound functions.
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/luabind.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

struct Badge {
  int number = 7;
};

class Unit {
 public:
  explicit Unit(std::string name) : name_(std::move(name)) {}
  const std::string& GetName() const { return name_; }
  void Rename(const std::string& name) { name_ = name; }
  Badge badge;

 private:
  std::string name_;
};

std::shared_ptr<Unit> kept;
std::weak_ptr<Unit> watched;

std::shared_ptr<Unit> MakeUnit(const std::string& name) { return std::make_shared<Unit>(name); }
void Keep(std::shared_ptr<Unit> unit) { kept = std::move(unit); }
std::weak_ptr<Unit> GetWatched() { return watched; }
void Watch(std::weak_ptr<Unit> unit) { watched = std::move(unit); }
std::string NameOf(const Unit& unit) { return unit.GetName(); }
bool IsNull(const Unit* unit) { return unit == nullptr; }
// Shares the unit's ownership, as a boxed value's getter does.
std::shared_ptr<const Badge> BadgeOf(const std::shared_ptr<Unit>& unit) {
  if (!unit) throw std::invalid_argument("no unit");
  return std::shared_ptr<const Badge>(unit, &unit->badge);
}
int BadgeNumber(const Badge& badge) { return badge.number; }

// Calls a Lua function with a plain call on the calling thread (a value
// kept from a coroutine is not on it): its error travels through this
// bound function as a lua_exception.
void CallBack(lua_State* L, const luabind::object& function) {
  function.push(L);
  lua_call(L, 0, 0);
}

int RaiseFromNative(lua_State* L) { return luaL_error(L, "native said %d", 7); }

luabind::object keptValue;
void KeepValue(const luabind::object& value) { keptValue = value; }
luabind::object KeptValue() { return keptValue; }

int framesReleased = 0;

// As call_back, with something in its frame to release.
void HoldAndCallBack(lua_State* L, const luabind::object& function) {
  struct Held {
    ~Held() { ++framesReleased; }
  } held;
  CallBack(L, function);
}

class LuabindTest : public testing::LuaRuntimeTest {
 protected:
  LuabindTest() {
    RegisterLuabindExceptionHandlers();
    luabind::open(L);
    luabind::module(L)[luabind::class_<Unit, std::shared_ptr<Unit>>("Unit")
                           .def("get_name", &Unit::GetName)
                           .def("rename", &Unit::Rename),
                       luabind::class_<Badge>("Badge").def("number", &BadgeNumber),
                       luabind::def("make_unit", &MakeUnit), luabind::def("keep", &Keep),
                       luabind::def("get_watched", &GetWatched), luabind::def("watch", &Watch),
                       luabind::def("name_of", &NameOf), luabind::def("is_null", &IsNull),
                       luabind::def("badge_of", &BadgeOf), luabind::def("call_back", &CallBack),
                       luabind::def("hold_and_call_back", &HoldAndCallBack)];
    luabind::module(
        L)[luabind::def("keep_value", &KeepValue), luabind::def("kept_value", &KeptValue)];
    lua_register(L, "raise_from_native", &RaiseFromNative);
  }
  ~LuabindTest() override {
    kept.reset();
    watched.reset();
    keptValue = luabind::object();
  }
};

TEST_F(LuabindTest, ClassHeldBySharedPtrIsSharedWithLua) {
  Run("local u = make_unit('scout') u:rename('ranger') keep(u) held = u");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->GetName(), "ranger");
  EXPECT_EQ(kept.use_count(), 2);  // here and in Lua's holder
  Run("held = nil collectgarbage()");
  EXPECT_EQ(kept.use_count(), 1);
  EXPECT_EQ(kept->GetName(), "ranger");
}

TEST_F(LuabindTest, WeakPtrCrossesAsTheObjectOrNil) {
  auto unit = std::make_shared<Unit>("watched");
  watched = unit;
  Run("assert(get_watched():get_name() == 'watched') collectgarbage()");
  unit.reset();
  Run("assert(get_watched() == nil)");
  Run("w = make_unit('from lua') watch(w)");
  ASSERT_FALSE(watched.expired());
  EXPECT_EQ(watched.lock()->GetName(), "from lua");
  Run("watch(nil)");
  EXPECT_TRUE(watched.expired());
}

// The object of a live weak value converts as a strong value's does, and a
// shared pointer made from it shares the owner's ownership: one that owned
// only the Lua value would dangle once the owner let go.
TEST_F(LuabindTest, ALiveWeakValueConvertsToEveryParameterKind) {
  auto unit = std::make_shared<Unit>("watched");
  watched = unit;
  Run(R"(
    local u = get_watched()
    assert(u:get_name() == 'watched' and name_of(u) == 'watched' and not is_null(u))
    assert(badge_of(u):number() == 7)
    keep(u)
  )");
  ASSERT_EQ(kept.get(), unit.get());
  EXPECT_FALSE(kept.owner_before(unit) || unit.owner_before(kept));
  unit.reset();
  Run("collectgarbage()");
  ASSERT_FALSE(watched.expired());
  EXPECT_EQ(kept->GetName(), "watched");
}

// Once the object is gone its weak value matches no parameter that would
// reach the object; the weak reference itself still arrives, and a shared
// pointer of exactly its class arrives empty, so the function can say what
// is missing.
TEST_F(LuabindTest, AnExpiredWeakValueReachesNoObject) {
  auto unit = std::make_shared<Unit>("gone");
  watched = unit;
  Run("u = get_watched()");
  unit.reset();
  Run(R"(
    for _, call in ipairs({
        function() return u:get_name() end,
        function() return u:rename('x') end,
        function() return name_of(u) end,
        function() return is_null(u) end}) do
      local ok, message = pcall(call)
      assert(not ok and tostring(message):find('No matching overload'), tostring(message))
    end
    local ok, message = pcall(badge_of, u)
    assert(not ok and tostring(message):find('no unit'), tostring(message))
    keep(u)
    watch(u)
  )");
  EXPECT_EQ(kept, nullptr);
  EXPECT_TRUE(watched.expired());
}

// An empty object holds no value at all, as a position past the top of the
// stack does; every other object tells its value's type.
TEST_F(LuabindTest, TypeOfAnObjectTellsItsValuesTypeAndNoneWhenEmpty) {
  EXPECT_EQ(luabind::type(luabind::object()), LUA_TNONE);
  const struct {
    const char* value;
    int type;
  } kCases[] = {{"nil", LUA_TNIL},
                {"true", LUA_TBOOLEAN},
                {"1.5", LUA_TNUMBER},
                {"'text'", LUA_TSTRING},
                {"{}", LUA_TTABLE},
                {"print", LUA_TFUNCTION},
                {"make_unit('u')", LUA_TUSERDATA}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    Run((std::string("value = ") + c.value).c_str());
    EXPECT_EQ(luabind::type(luabind::globals(L)["value"]), c.type);
    EXPECT_EQ(luabind::type(luabind::object(luabind::globals(L)["value"])), c.type);
  }
}

TEST_F(LuabindTest, LuaErrorInsideABoundFunctionKeepsItsMessage) {
  Run(R"(
    local ok, message = pcall(call_back, function() error('exact text', 0) end)
    assert(not ok and message == 'exact text', message)
    local t = {}
    ok, message = pcall(call_back, function() error(t) end)
    assert(not ok and message == t)
    ok, message = pcall(call_back, function() raise_from_native() end)
    assert(not ok and message:find('native said 7$'), message)
  )");
}

// A value handed to a bound function from a coroutine is kept on a thread
// that lives as long as the state: the main thread, or the one the state
// names for it. A value made on that thread stays there. The coroutine
// ends, is collected and its memory goes to strings before the value is
// copied and let go.
TEST_F(LuabindTest, AValueKeptFromACoroutineOutlivesIt) {
  lua_State* keeper = lua_newthread(L);  // left on the stack, so never collected
  for (lua_State* named : {static_cast<lua_State*>(nullptr), keeper}) {
    SCOPED_TRACE(named ? "a keeping thread" : "none named");
    luabind::set_keeping_thread(L, named);
    Run(R"(
      local co = coroutine.create(function() keep_value({ name = 'kept' }) end)
      assert(coroutine.resume(co))
      assert(coroutine.status(co) == 'dead')
      ended = setmetatable({ [co] = true }, { __mode = 'k' })
    )");
    Run(testing::kCollectEndedAndLitter);
    EXPECT_EQ(keptValue.interpreter(), named ? named : L);
    Run("assert(kept_value().name == 'kept') keep_value(nil) litter = nil collectgarbage()");
  }
  lua_newtable(keeper);
  KeepValue(luabind::object(luabind::from_stack(keeper, -1)));
  lua_pop(keeper, 1);
  EXPECT_EQ(keptValue.interpreter(), keeper);
}

// A coroutine dropped while suspended beneath a bound function is unwound
// through the bound function's frame, and no Lua code above it runs again.
TEST_F(LuabindTest, ACoroutineDroppedInsideABoundFunctionIsUnwoundThroughIt) {
  framesReleased = 0;
  Run(R"(
    local co = coroutine.create(function()
      local ok, message = pcall(hold_and_call_back, function() coroutine.yield() end)
      went_on = tostring(message)
    end, true)
    assert(coroutine.resume(co))
    assert(coroutine.status(co) == 'suspended')
  )");
  EXPECT_EQ(framesReleased, 0);
  Run("collectgarbage() collectgarbage()");
  EXPECT_EQ(framesReleased, 1);
  lua_getglobal(L, "went_on");
  EXPECT_TRUE(lua_isnil(L, -1)) << lua_tostring(L, -1);
  lua_pop(L, 1);
}

}  // namespace
}  // namespace veldrin::lua
