// The module router over the rpc mod's manifest functions, the object
// router over globals and data stores, and the Lua call they share.
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/tests/category_level.h"
#include "lib/lua/luabind.h"
#include "lib/rpc/lua/lua_module_router.h"
#include "lib/rpc/lua/lua_object_router.h"
#include "lib/rpc/lua/tests/rpc_lua_fixture.h"
#include "om/components/data_store.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"

namespace veldrin::rpc::testing {
namespace {

// Two routers over one host differ in their endpoint name alone, so any difference between their
// answers comes from the side that a function is declared for.
class LuaModuleRouterTest : public RpcLuaTest {
 protected:
  void SetUp() override {
    // The base must run first, since both routers take the host it creates.
    RpcLuaTest::SetUp();
    server_ = std::make_shared<LuaModuleRouter>(host_.get(), "server");
    client_ = std::make_shared<LuaModuleRouter>(host_.get(), "client");
  }

  // Tells a null result, meaning the router does not serve the route, from a deferred one. The
  // latter is written as "waiting", "done: ..." or "fail: ...".
  std::string Answer(LuaModuleRouter& router, const Function& fn) {
    const ReactorDeferredPtr deferred = router.Call(fn);
    return deferred ? Outcome(*deferred) : "declined";
  }

  std::shared_ptr<LuaModuleRouter> server_;
  std::shared_ptr<LuaModuleRouter> client_;
};

// One call put to both routers, with the text that Answer gives for each.
struct ModuleCase {
  const char* route;
  const char* args;
  const char* server;  // the server router's answer
  const char* client;  // the client router's
};

// `echo` answers with the caller, the argument count and the arguments. For [1,null,"s"] the count
// is still 3, but the echoed list ends before the null. An object's members are passed as values
// in the order written, so {"b":2,"a":"x"} arrives as 2 and "x". Routes that name nothing servable
// are declined, leaving them to other routers, while a handler that was found but went wrong gives
// a failure.
const ModuleCase kModuleCases[] = {
    {"rpcmod:echo", "[]", R"(done: ["none",0])", "declined"},
    {"rpcmod:echo", R"([1,null,"s"])", R"(done: ["none",3,1])", "declined"},
    {"rpcmod:echo", R"({"b":2,"a":"x"})", R"(done: ["none",2,2,"x"])", "declined"},
    {"rpcmod:with:colon", "[]", R"(done: {"result":"colon served"})", "declined"},
    {"rpcmod:client_only", "[]", "declined", R"(done: {"result":"client"})"},
    {"rpcmod:answer_later", "[]", "waiting", "declined"},
    {"rpcmod:fails", "[]", R"(fail: { "error": "lua runtime error" })", "declined"},
    {"rpcmod:not_implemented", "[]",
     R"(fail: { "error": "constructed lua handler does not implement [function fn:# route:rpcmod:not_implemented]" })",
     "declined"},
    {"rpcmod:lost_controller", "[]",
     R"(fail: { "error": "failed to retrieve lua call handler while processing [function fn:# route:rpcmod:lost_controller]" })",
     "declined"},
    {"rpcmod:broken_maker", "[]",
     "fail: { \"error\": \"failed to create lua call handler while processing [function fn:# "
     "route:rpcmod:broken_maker]: lua runtime error\" }",
     "declined"},
    {"rpcmod:no_controller", "[]", "declined", "declined"},
    {"rpcmod:unknown", "[]", "declined", "declined"},
    {"nomod:echo", "[]", "declined", "declined"},
    {"..:echo", "[]", "declined", "declined"},
    {"rpcmod/x:echo", "[]", "declined", "declined"},
    {"rpcmod:", "[]", "declined", "declined"},
};

// The call id in an expected text is written "#".
std::string WithId(std::string text, int32_t id) {
  // The "#" sits three characters into "fn:#", so with id 12 the text reads "fn:12". A text
  // without the mark is returned unchanged.
  const size_t at = text.find("fn:#");
  if (at != std::string::npos) text.replace(at + 3, 1, std::to_string(id));
  return text;
}

TEST_F(LuaModuleRouterTest, ServesItsEndpointsFunctionsAndDeclinesTheRest) {
  for (const ModuleCase& c : kModuleCases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.args);
    // Both routers get the same call, so one id completes both expected texts.
    const Function fn = MakeCall(c.route, c.args);
    EXPECT_EQ(Answer(*server_, fn), WithId(c.server, fn.call_id));
    EXPECT_EQ(Answer(*client_, fn), WithId(c.client, fn.call_id));
  }
}

TEST_F(LuaModuleRouterTest, EveryCallGetsANewHandler) {
  Answer(*server_, MakeCall("rpcmod:echo"));
  Answer(*server_, MakeCall("rpcmod:echo"));
  // Two calls to one route must construct two handlers; a cached one would leave the count at 1.
  EXPECT_EQ(luabind::object_cast<int>(Global("handlers_made")), 2);
}

TEST_F(LuaModuleRouterTest, HandlerGetsTheCallersSession) {
  Function fn = MakeCall("rpcmod:echo", "[7]");
  // The player id takes the place of "none", which `echo` reports for a call without a caller.
  fn.caller = std::make_shared<Session>(Session{"player_1"});
  EXPECT_EQ(Answer(*server_, fn), R"(done: ["player_1",1,7])");
}

TEST_F(LuaModuleRouterTest, KeptFutureAnswersLater) {
  const ReactorDeferredPtr deferred = server_->Call(MakeCall("rpcmod:answer_later"));
  ASSERT_TRUE(deferred);
  EXPECT_EQ(Outcome(*deferred), "waiting");
  // The script settles the future long after Call has returned. The notification does not end the
  // wait, and the plain string is wrapped under "result" on its way out.
  Lua("kept_future:notify({ step = 1 }) kept_future:resolve('finally') kept_future = nil");
  EXPECT_EQ(Outcome(*deferred), R"(done: {"result":"finally"})");
}

TEST_F(LuaModuleRouterTest, MissingControllerKeyIsLoggedAndDeclined) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.rpc, 3);
  const Function fn = MakeCall("rpcmod:no_controller");
  // The broken manifest entry must not escape as an exception or a failure; the caller sees the
  // same null as for an unknown route.
  EXPECT_EQ(server_->Call(fn), nullptr);
  EXPECT_EQ(MessagesWith("error dispatching " + ToString(fn) + " in lua module router: ").size(),
            1u);
}

TEST_F(LuaModuleRouterTest, TooManyArgumentsAreRefusedWithoutTouchingTheStack) {
  json::Node args(json::JSON_ARRAY);
  for (int i = 0; i < 20000; ++i) args.Add(i);
  Function fn(nullptr, NextCallId(), "rpcmod:echo", args);
  // Taken before the call, so that arguments left behind by the refusal would show up as a higher
  // top.
  const int top = lua_gettop(host_->GetCallbackThread());
  const std::string outcome = Answer(*server_, fn);
  EXPECT_EQ(outcome, R"(fail: { "error": "too many arguments (20000) for a lua call" })");
  EXPECT_EQ(lua_gettop(host_->GetCallbackThread()), top);
  // Many, but within the stack's reach, are passed.
  json::Node some(json::JSON_ARRAY);
  for (int i = 0; i < 200; ++i) some.Add(i);
  const std::string served = Answer(*server_, Function(nullptr, NextCallId(), "rpcmod:echo", some));
  // `rfind` with position 0 compares the start of the text alone: the caller, the count 200, then
  // the first arguments in order.
  EXPECT_EQ(served.rfind(R"(done: ["none",200,0,1,2,)", 0), 0u) << served;
}

TEST_F(LuaModuleRouterTest, TheMethodIsCalledOnTheNewHandler) {
  // `same` shows that the handler made for this call is also the `self` of the method, and `count`
  // that `self` is not counted among the arguments.
  EXPECT_EQ(Answer(*server_, MakeCall("rpcmod:self_check", "[1,2]")),
            R"(done: {"count":2,"same":true})");
}

TEST_F(LuaModuleRouterTest, EveryOutcomeLeavesTheCallbackThreadsStackAsItWas) {
  lua_State* L = host_->GetCallbackThread();
  // A value a caller further up left there.
  lua_pushinteger(L, 77);
  // The height includes the 77, which acts as a sentinel for the loop below.
  const int top = lua_gettop(L);
  for (const ModuleCase& c : kModuleCases) {
    SCOPED_TRACE(c.route);
    Answer(*server_, MakeCall(c.route, c.args));
    EXPECT_EQ(lua_gettop(L), top);
    // An equal height alone would miss a call that popped one value too many and pushed another in
    // its place, so the sentinel is checked as well.
    EXPECT_EQ(lua_tointeger(L, -1), 77);
  }
  // Removes the sentinel, giving the thread back at the height it had before the test.
  lua_settop(L, top - 1);
}

// The router finds its target either by dotted name among the globals or by object address in the
// store. The fixture supplies both: a small tree of tables under `a`, and a lookup of controllers
// that scripts can fill.
class LuaObjectRouterTest : public RpcLuaTest {
 protected:
  void SetUp() override {
    RpcLuaTest::SetUp();
    // Comes before any test allocates a data store or an entity in this store.
    om::RegisterObjectTypes(*store_);
    // Controllers by data store id, standing in for the data store's own.
    router_ = std::make_shared<LuaObjectRouter>(
        host_.get(), store_.get(), [this](const om::DataStore& dataStore) {
          // An id with no entry reads as nil and is handed on as an empty object, which the router
          // reports as an invalid controller. The table is read on every lookup, so a test may add
          // controllers after the router is built.
          luabind::object controller = Global("controllers")[dataStore.GetObjectId()];
          return luabind::type(controller) == LUA_TNIL ? luabind::object() : controller;
        });
    // `a.n` is a number, there to serve both as a target and as a prefix that cannot be indexed.
    Lua(R"(
      controllers = {}
      a = { b = { greet = function(self, session, future, name) return 'hello ' .. name end } }
      a.b.self_check = function(self) return { same = self == a.b } end
      a.n = 5
    )");
  }

  std::string Answer(const std::string& object, const std::string& route,
                     const std::string& args = "[]") {
    Function fn = MakeCall(route, args);
    // The object's name or address travels in the call beside the route, which here is just the
    // method name.
    fn.object = object;
    const ReactorDeferredPtr deferred = router_->Call(fn);
    return deferred ? Outcome(*deferred) : "declined";
  }

  std::shared_ptr<LuaObjectRouter> router_;
};

TEST_F(LuaObjectRouterTest, FindsTablesByDottedName) {
  EXPECT_EQ(Answer("a.b", "greet", R"(["bob"])"), R"(done: {"result":"hello bob"})");
  // Empty parts between dots are skipped, so ".a..b." names the same table as "a.b".
  EXPECT_EQ(Answer(".a..b.", "self_check"), R"(done: {"same":true})");
  // Once the object is found the router owns the call, so a missing method is a failure and not a
  // decline.
  EXPECT_EQ(Answer("a.b", "missing"),
            R"(fail: { "error": "object does not implement function \"missing\"." })");
  EXPECT_EQ(Answer("", "greet"), "declined");
  EXPECT_EQ(Answer("a.n", "greet"), "declined");
  EXPECT_EQ(Answer("a.n.x", "greet"), "declined");
  EXPECT_EQ(Answer("nowhere", "greet"), "declined");
  // Nothing but dots leaves no name to look up, and the call is declined like the empty name
  // above.
  EXPECT_EQ(Answer("...", "greet"), "declined");
}

TEST_F(LuaObjectRouterTest, MethodGetsTheCallersSessionReadOnly) {
  // The method reports whether its assignment succeeded; `pcall` keeps the expected error from
  // failing the whole call.
  Lua(R"(
    a.who = function(self, session)
      local changed = pcall(function() session.player_id = 'someone else' end)
      return { tostring(session), session.player_id, changed }
    end
  )");
  Function fn = MakeCall("who");
  fn.object = "a";
  fn.caller = std::make_shared<Session>(Session{"player_2"});
  const ReactorDeferredPtr deferred = router_->Call(fn);
  ASSERT_TRUE(deferred);
  EXPECT_EQ(Outcome(*deferred), R"(done: ["[session player_id:player_2]","player_2",false])");
  // Checks the C++ session too, as the script's view alone would not show a write that got through
  // to it.
  EXPECT_EQ(fn.caller->player_id, "player_2");
}

TEST_F(LuaObjectRouterTest, FailedLookupsLogTheirReason) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.rpc, 9);
  EXPECT_EQ(Answer("a.x", "greet"), "declined");
  EXPECT_EQ(MessagesWith("failed to fetch object in lua interpreter (reason: lookup for 'x' "
                         "returned nil)")
                .size(),
            1u);
  // Here the walk stops at `a.n`, a number with a name still to look up, so the reason differs
  // from that of a missing entry.
  EXPECT_EQ(Answer("a.n.x", "greet"), "declined");
  EXPECT_EQ(
      MessagesWith("failed to fetch object in lua interpreter (reason: prefix is not a table)")
          .size(),
      1u);
  // The category field names the router.
  bool named = false;
  for (const std::string& line : log_->Messages()) {
    // Looks for the category as a whole field of the log line, up to the bar that follows it.
    named = named || line.find(" rpc rpc lua | ") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

TEST_F(LuaObjectRouterTest, DataStoresAnswerThroughTheirController) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.rpc, 9);
  auto dataStore = store_->AllocObject<om::DataStore>();
  auto entity = store_->AllocObject<om::Entity>();
  const std::string address = "object://game/" + std::to_string(dataStore->GetObjectId());
  // The data store exists but has no controller yet, so the call is declined; the same address is
  // served once the script below adds one.
  EXPECT_EQ(Answer(address, "count"), "declined");
  EXPECT_EQ(MessagesWith("object controller is not valid.  aborting.").size(), 1u);

  Lua("controllers[" + std::to_string(dataStore->GetObjectId()) +
      "] = { count = function(self, session, future, n) return { total = n + 1 } end }");
  // The argument 41 arrives after self, session and future, and the method returns 41 + 1.
  EXPECT_EQ(Answer(address, "count", "[41]"), R"(done: {"total":42})");
  EXPECT_EQ(Answer(address, "uncount"),
            R"(fail: { "error": "object does not implement function \"uncount\"." })");

  // An entity is found in the store, but it is no data store and so has no controller to ask.
  EXPECT_EQ(Answer("object://game/" + std::to_string(entity->GetObjectId()), "count"), "declined");
  EXPECT_EQ(MessagesWith("object is not datastore.  aborting").size(), 1u);
  EXPECT_EQ(Answer("object://tmp/1", "count"), "declined");
  EXPECT_EQ(Answer("object://game/999", "count"), "declined");
  // One line for the address under "tmp" and one for the unknown id 999: both end at the same
  // failed fetch.
  EXPECT_EQ(MessagesWith("failed to fetch object in game store.  aborting.").size(), 2u);
  // An id beyond 32 bits is the store's error, logged and declined.
  EXPECT_EQ(Answer("object://game/99999999999", "count"), "declined");
}

TEST_F(LuaObjectRouterTest, EveryOutcomeLeavesTheCallbackThreadsStackAsItWas) {
  Lua("a.b.boom = function() error('object method failed') end");
  lua_State* L = host_->GetCallbackThread();
  lua_pushinteger(L, 77);
  const int top = lua_gettop(L);
  // Covers a method that returns a value, one that returns a table, one that is missing and one
  // that raises, since each leaves the router by a different path.
  const std::pair<const char*, const char*> calls[] = {
      {"greet", R"(done: {"result":"hello x"})"},
      {"self_check", R"(done: {"same":true})"},
      {"missing", R"(fail: { "error": "object does not implement function \"missing\"." })"},
      {"boom", R"(fail: { "error": "lua runtime error" })"},
  };
  for (const auto& [route, outcome] : calls) {
    SCOPED_TRACE(route);
    EXPECT_EQ(Answer("a.b", route, R"(["x"])"), outcome);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(lua_tointeger(L, -1), 77);
  }
  lua_settop(L, top - 1);
}

TEST_F(LuaObjectRouterTest, FailingMethodRejectsTheCall) {
  Lua("a.b.boom = function() error('object method failed') end");
  EXPECT_EQ(Answer("a.b", "boom"), R"(fail: { "error": "lua runtime error" })");
  // The caller gets the general failure text, while the script's own message goes to the log.
  EXPECT_EQ(MessagesWith("object method failed").size(), 1u);
}

}  // namespace
}  // namespace veldrin::rpc::testing
