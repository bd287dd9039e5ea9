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
#include "game_engine/game_engine.h"
#include "game_engine/render_node.h"
#include "game_engine/scene.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/binding_sweep.h"

namespace veldrin::client {
namespace {

// Entities of both stores with their render entities, and the scene's
// root node: what methods are called on.
const char* const kClientSeeds = R"(
local c, csg = _veldrin.client, _veldrin.csg
local e = c.create_authoring_entity('fixture:scout')
sweep_seeds = { e, c.get_authoring_root_entity(), root, c.create_render_entity(root, e),
                csg.Point3(1, 2, 3), csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(1, 1, 1)) }
for _, name in ipairs({ 'mob', 'render_info', 'destination', 'region_collision_shape',
                        'effect_list', 'entity_container', 'terrain' }) do
  sweep_seeds[#sweep_seeds + 1] = e:add_component(name)
end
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
  }
  void TearDown() override {
    client_.reset();
    engine_.reset();
    ClientTest::TearDown();
  }

  void Sweep(bool mostVerbose);

  std::unique_ptr<testing::GlFreeEngine> engine_;
  testing::StandInServer server_;
  std::unique_ptr<Client> client_;
  lua_State* L = nullptr;
};

// Every call, at the levels the game starts with and with every log
// category at its most verbose.
void ClientBindingSweepTest::Sweep(bool mostVerbose) {
  lua::testing::BindingSweep sweep;
  sweep.seeds = kClientSeeds;
  sweep.forked["ScriptHost:exit"] = "ends the process, as a mod asks it to";
  sweep.forked["*:add_text_node"] =
      "builds its buffers on the render device at once: a fault takes its own process down";
  sweep.mostVerbose = mostVerbose;
  const lua::testing::SweepReport report = lua::testing::SweepBindings(L, sweep);
  for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
  std::string without;
  for (const std::string& name : report.withoutInstance) without += " " + name;
  std::cout << "client sweep: " << report.functions << " functions, " << report.methods
            << " methods, " << report.calls << " calls; classes without an instance:" << without
            << "\n";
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

}  // namespace
}  // namespace veldrin::client
