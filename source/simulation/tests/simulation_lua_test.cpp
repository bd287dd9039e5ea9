// The server's Lua as the simulation sets it up: remote calls from scripts,
// object addresses in JSON, and the routers that reach Lua modules and
// objects.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <luabind/luabind.hpp>

#include "lib/json/node.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "resources/resource_manager.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {
namespace {

// Checks the server's Lua from both sides: scripts look for the tables and functions they are
// given, and C++ sends calls through the core reactor to see which Lua code answers. A small mod
// is written to disk before the simulation starts, and each test starts the simulation itself. The
// routing checks are shared, so they can run on a first start and again after a restart.
const char* const kManifest = R"({
  "info": {"version": 3},
  "functions": {"greet": {"endpoint": "server", "controller": "probe/handler.lua"}}
})";

// The script returns a function, and that function returns the table of handlers. A handler gets
// the session and future ahead of the caller's arguments, so `["ann"]` arrives as `name`.
const char* const kHandler = R"(
return function()
  return { greet = function(self, session, future, name) return 'module greets ' .. name end }
end
)";

class SimulationLuaTest : public SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    lua::testing::WriteModFile(root_, "probe", "manifest.json", kManifest);
    lua::testing::WriteModFile(root_, "probe", "handler.lua", kHandler);
    // The manager is reset after both files are written, so that what it held before does not hide
    // the new mod.
    res::ResourceManager::GetInstance().Reset();
  }
  // Empty when the chunk ran.
  std::string Lua(const std::string& chunk) {
    lua_State* L = sim_->GetScriptHost()->GetInterpreter();
    if (luaL_dostring(L, chunk.c_str()) == 0) return std::string();
    // The text is copied while it is still on the Lua stack; after the pop Lua may collect it.
    std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return error;
  }
  // Sends one call and returns its outcome as text with a `done: ` or `fail: ` prefix. An empty
  // object leaves the route alone to choose the target; otherwise the object names a Lua global or
  // an object address.
  std::string Call(const std::string& object, const std::string& route, const std::string& args) {
    json::Node parsed;
    std::string error;
    EXPECT_TRUE(json::Node::Parse(args, parsed, error)) << error;
    rpc::Function fn(nullptr, 1, route, parsed);
    fn.object = object;
    const rpc::ReactorDeferredPtr deferred = sim_->GetCoreReactor()->Call(fn);
    // The callbacks share ownership of the string, so one that fires after this method has
    // returned does not write to a dead local. No pass is run here: a call not settled by the
    // return shows as `waiting`, which fails the callers' checks.
    auto outcome = std::make_shared<std::string>("waiting");
    deferred->Done(rpc::ReactorDeferred::DoneCb(
        [outcome](const std::string& value) { *outcome = "done: " + value; }));
    deferred->Fail(rpc::ReactorDeferred::FailCb(
        [outcome](const std::string& value) { *outcome = "fail: " + value; }));
    return *outcome;
  }
  void ExpectCallsReachLua() {
    // The route joins the mod's name and the function in its manifest. Searching for the text,
    // here and below, leaves out how the answer is wrapped.
    EXPECT_NE(Call("", "probe:greet", R"(["ann"])").find("module greets ann"), std::string::npos);
    ASSERT_EQ(Lua("probe_object = { greet = function(self, session, future, name) "
                  "return 'object greets ' .. name end }"),
              "");
    EXPECT_NE(Call("probe_object", "greet", R"(["bob"])").find("object greets bob"),
              std::string::npos);
    // A data store answers through its controller.
    const auto dataStore = sim_->CreateDatastore();
    ASSERT_EQ(Lua("controller = { greet = function(self, session, future, name) "
                  "return 'controller greets ' .. name end }"),
              "");
    lua_State* L = sim_->GetScriptHost()->GetInterpreter();
    // The controller is read back from the Lua global set just before and attached to the store,
    // so a call to the store's address ends in that table's function.
    dataStore->SetController(luabind::globals(L)["controller"]);
    const std::string address = "object://game/" + std::to_string(dataStore->GetObjectId());
    EXPECT_NE(Call(address, "greet", R"(["cy"])").find("controller greets cy"), std::string::npos);
  }
};

TEST_F(SimulationLuaTest, ScriptsCanCallThroughTheServersReactor) {
  StartSimulation();
  EXPECT_EQ(Lua("assert(_reactor ~= nil, 'no reactor')\n"
                "assert(type(_veldrin.call) == 'function', 'no call')\n"
                "assert(type(_veldrin.call_obj) == 'function', 'no call_obj')"),
            "");
}

TEST_F(SimulationLuaTest, ScriptsReachTheAi) {
  StartSimulation();
  EXPECT_EQ(Lua("local ai = _veldrin.ai\n"
                "assert(type(ai.get_num_compound_actions()) == 'number', 'no count')\n"
                "assert(tostring(ai.LuaAIContext({})) == '[LuaAIContext]', 'no context')\n"
                "assert(ai.CompoundAction.get_type_name() ~= '', 'no compound action')"),
            "");
}

TEST_F(SimulationLuaTest, ScriptsReachResourcesAndBrushes) {
  StartSimulation();
  // With false as second argument, a missing file gives nil and raises no error. One touch of the
  // brush must paint exactly one voxel.
  EXPECT_EQ(Lua("assert(_veldrin.res.load_json('/fixture/no_such_file.json', false) == nil)\n"
                "assert(tostring(_veldrin.res.Animation.get_type_name()) ~= '')\n"
                "local painted = _veldrin.voxel.create_color_brush('#ff0000'):paint_once()\n"
                "assert(painted:get_area() == 1, 'no brush')"),
            "");
}

TEST_F(SimulationLuaTest, ObjectAddressesInJsonBecomeLiveObjects) {
  StartSimulation();
  const auto dataStore = sim_->CreateDatastore();
  json::Node node(json::JSON_NODE);
  node.Set("store", "object://game/" + std::to_string(dataStore->GetObjectId()));
  luabind::object value = sim_->GetScriptHost()->JsonToLua(node);
  ASSERT_EQ(luabind::type(value), LUA_TTABLE);
  // The converted value exists only on the C++ side, so it is put in a global where the next chunk
  // can look at it.
  luabind::globals(sim_->GetScriptHost()->GetInterpreter())["got"] = value["store"];
  // Lua holds data stores through a reference wrapper of the same id.
  const std::string expected =
      "[DataStoreRefWrapper " + std::to_string(dataStore->GetObjectId()) + "]";
  EXPECT_EQ(Lua("assert(tostring(got) == '" + expected + "', tostring(got))"), "");
}

TEST_F(SimulationLuaTest, CallsReachLuaModulesObjectsAndControllers) {
  StartSimulation();
  ExpectCallsReachLua();
}

TEST_F(SimulationLuaTest, ARestartGivesTheNewLuaItsRouters) {
  StartSimulation();
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client.get()));
  // Held weakly, so the test does not keep the old game alive. Its expiry is the sign that the old
  // root entity is gone and the calls can be tried again.
  const std::weak_ptr<om::Entity> oldRoot = sim_->GetRootEntity();
  const auto deferred = sim_->GetSession().RequestLoad("", false);
  ASSERT_TRUE(PassUntil([&] { return oldRoot.expired(); }, client.get()));
  // Sets its Lua globals and data store up afresh, so nothing from before the restart is needed.
  ExpectCallsReachLua();
}

// The listener notes each id it is told of, so the list shows both how many events came and for
// which entity.
TEST_F(SimulationLuaTest, DestroyingAnEntityRaisesItsEndEventsOnce) {
  StartSimulation();
  ASSERT_EQ(Lua("destroyed = {}\n"
                "veldrin.events.listen('veldrin:entity:post_destroy', function(sender, args)\n"
                "  destroyed[#destroyed + 1] = args.entity_id\n"
                "end)"),
            "");
  const auto entity = sim_->GetStore()->AllocObject<om::Entity>();
  const dm::ObjectId id = entity->GetObjectId();
  const std::weak_ptr<om::Entity> weak = entity;
  ASSERT_EQ(sim_->FindEntity(id), entity);
  lua_State* L = sim_->GetScriptHost()->GetCallbackThread();
  sim_->DestroyEntity(L, id);
  // The test's own pointer still holds the entity, so the lookup fails because the entity was
  // destroyed and not because its memory went.
  EXPECT_FALSE(sim_->FindEntity(id));
  // Already gone: nothing more happens.
  sim_->DestroyEntity(L, id);
  EXPECT_EQ(
      Lua("assert(#destroyed == 1 and destroyed[1] == " + std::to_string(id) + ", #destroyed)"),
      "");
  // The one remaining owner is the local `entity`; a higher count would mean something still holds
  // the destroyed entity.
  EXPECT_EQ(weak.use_count(), 1);
}

}  // namespace
}  // namespace veldrin::simulation::testing
