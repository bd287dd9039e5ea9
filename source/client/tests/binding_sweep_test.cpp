// Every function and method a headless client's Lua state exposes (a null
// browser, the 3-D engine's GL-free core), called with no arguments, nil
// and values of the wrong kind: each ends in a Lua error or a result, never
// in a failed check or the end of the process.
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/renderer/render_host.h"
#include "client/tests/client_fixture.h"
#include "client/tests/gl_free_engine.h"
#include "client/ui/client_input.h"
#include "game_engine/game_engine.h"
#include "game_engine/input.h"
#include "game_engine/render_node.h"
#include "game_engine/scene.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/binding_sweep.h"

namespace veldrin::client {
namespace {

// Beside the shared seeds: entities of both stores with every native
// component and their render entities, the scene's root node, and what a
// client's scripts are handed: an emitter, the input events a capture
// took (left by the test), a scene query, the bindings, a frame trace.
const char* const kClientSeeds = R"(
local c = _veldrin.client
local e = c.create_authoring_entity('fixture:scout')
seed(function()
  return { e, c.get_authoring_root_entity(), root, c.create_render_entity(root, e),
           csg.Point3(1, 2, 3), csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(1, 1, 1)) }
end)
for _, name in ipairs(native_components) do
  seed(function() return e:add_component(name) end)
end
seed(function() return e:get_component('sensor_list'):add_sensor('sweep', 4) end)
seed(function() return e:get_component('model_variants'):add_variant('sweep') end)
seed(function() return c.create_cubemitter(root, 'sweep') end)
seed(function() return c.capture_input() end)
seed(function() return sweep_inputs end)
seed(function() return c.query_scene(1, 1) end)
seed(function() return c.get_binding_system() end)
seed(function() return c.trace_render_frame() end)
)";

// Keeps each input a capture is given, and its parts.
const char* const kCapture = R"(
sweep_inputs = {}
sweep_capture = _veldrin.client.capture_input()
sweep_capture:on_input(function(input)
  for _, value in ipairs({ input, input.mouse, input.keyboard, input.raw_input }) do
    sweep_inputs[#sweep_inputs + 1] = value
  end
end)
)";

class ClientBindingSweepTest : public testing::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    engine_ = std::make_unique<testing::GlFreeEngine>();
    client_ = std::make_unique<Client>();
    client_->SetShowScreen([](int, bool) {});
    StartGame(*client_, server_);
    // The engine's steps stay off; its scene takes the render entities.
    client_->GetRenderHost().SetProcess(testing::RenderProcessFor(&engine_->Get()));
    L = client_->GetGameStores().GetScriptHost()->GetInterpreter();
    luabind::globals(L)["root"] = engine_->Get().GetScene("default")->GetRootNode();
    lua::testing::WriteSeedFiles(root_);
    CaptureInputs();
  }
  // A capture of the scripts' own takes one event of each kind; the seeds
  // hand the inputs it was given on.
  void CaptureInputs() {
    ASSERT_EQ(luaL_dostring(L, kCapture), 0) << lua_tostring(L, -1);
    for (const int type :
         {game_engine::Input::MOUSE, game_engine::Input::KEYBOARD, game_engine::Input::RAW_INPUT}) {
      game_engine::Input input;
      input.type = type;
      client_->GetInput()->DispatchInput(input, false);
    }
    lua_getglobal(L, "sweep_inputs");
    EXPECT_EQ(lua_objlen(L, -1), 12u) << "the capture did not take every event";
    lua_pop(L, 1);
  }
  void TearDown() override {
    client_.reset();
    engine_.reset();
    ClientTest::TearDown();
  }

  void Sweep(bool mostVerbose);

  bool fromCoroutine_ = false;
  std::unique_ptr<testing::GlFreeEngine> engine_;
  testing::StandInServer server_;
  std::unique_ptr<Client> client_;
  lua_State* L = nullptr;
};

// Every call, at the levels the game starts with and with every log
// category at its most verbose.
void ClientBindingSweepTest::Sweep(bool mostVerbose) {
  lua::testing::BindingSweep sweep;
  sweep.seeds = std::string(lua::testing::kSharedSeeds) + kClientSeeds;
  sweep.forked["ScriptHost:exit"] = "ends the process, as a mod asks it to";
  sweep.forked["*:add_text_node"] =
      "builds its buffers on the render device at once: a fault takes its own process down";
  sweep.mostVerbose = mostVerbose;
  sweep.fromCoroutine = fromCoroutine_;
  // After each call that stored a value, the client's next pass.
  sweep.step = [this] { client_->ProcessMessages(); };
  const lua::testing::SweepReport report = lua::testing::SweepBindings(L, sweep);
  for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
  std::string without;
  for (const std::string& name : report.withoutInstance) without += " " + name;
  std::cout << "client sweep: " << report.functions << " functions, " << report.methods
            << " methods, " << report.calls << " calls; classes without an instance:" << without
            << "\n";
  // The seeds reached what a client's scripts are handed.
  for (const std::string& missing : lua::testing::UnreachedClasses(
           report, {"Input", "MouseInput", "KeyboardInput", "RawInput", "Cubemitter", "Sensor",
                    "ModelLayer", "QubicleBrush", "Animation", "Edge2"})) {
    ADD_FAILURE() << missing;
  }
  // The walk reached the tables and classes the client opens.
  for (const char* name :
       {"_veldrin.client.create_render_entity", "_veldrin.renderer.add_terrain_cut", "Point3()",
        "Entity:add_component", "ScriptHost:exit", "RenderNode:add_text_node"}) {
    EXPECT_NE(std::find(report.names.begin(), report.names.end(), name), report.names.end())
        << name;
  }
  // The client still runs its frame's Lua afterwards.
  EXPECT_EQ(luaL_dostring(L, "assert(_veldrin.csg.Point3(1, 2, 3).y == 2)"), 0)
      << lua_tostring(L, -1);
  client_->ProcessMessages();
}

TEST_F(ClientBindingSweepTest, EveryBindingTakesBadArgumentsWithALuaErrorOrAResult) {
  Sweep(false);
}

TEST_F(ClientBindingSweepTest, EveryBindingDoesSoWithEveryLogCategoryAtItsMostVerbose) {
  Sweep(true);
}

// As the client's scripts call in a coroutine.
TEST_F(ClientBindingSweepTest, EveryBindingDoesSoCalledFromACoroutine) {
  fromCoroutine_ = true;
  Sweep(false);
}

}  // namespace
}  // namespace veldrin::client
