// The running client on the game's renderer and window: the frames of its
// main loop show what the server replicates, the server's debug shapes are
// drawn under the game's scene, and a script's casts meet what is drawn.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

// First: the client's headers include luabind's, which must see the
// engine's smart-pointer support before their templates.
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include "chromium/browser/null_browser.h"
#include "client/client.h"
#include "client/core/server_updates.h"
#include "client/lua/lua_renderer.h"
#include "client/main_loop.h"
#include "client/renderer/raycast_result.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/scene_query.h"
#include "client/renderer/tests/render_gl_fixtures.h"
#include "client/tests/client_fixture.h"
#include "client/ui/client_ui.h"
#include "client/ui/ui_screens.h"
#include "core/config.h"
#include "csg/lua/lua_csg.h"
#include "dm/store.h"
#include "game_engine/camera.h"
#include "game_engine/debug_shapes_node.h"
#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene_manager.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "om/components/model_layer.h"
#include "om/components/model_variants.h"
#include "om/components/register_object_types.h"
#include "om/components/render_info.h"
#include "om/entity.h"
#include "protocols/tesseract.pb.h"
#include "protocols/veldrin.pb.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

using testing::Blue;
using testing::Green;
using testing::Image;
using testing::RenderEntityGlTest;
using testing::Sky;
using testing::Text;

// The running client's frame: an entity the server replicates is drawn by
// the loop's own frame step, with nothing finished or fired by the test.
TEST_F(RenderEntityGlTest, TheClientsFrameShowsTheEntityTheServerReplicated) {
  lua::testing::LoadRuntimeOnce();
  WriteFile(RootFile(), R"({"renderer": {"run_once": true, "enable_vsync": false,
    "enable_shadows": false, "screen_width": 640, "screen_height": 480},
    "game": {"main_mod": "rtest"}})");
  Load(core::Config::GetInstance());
  res::ResourceManager::GetInstance().Reset();
  const int32_t before = RenderEntity::GetTotalObjectCount();
  {
    dm::Store world(1, "game");
    om::RegisterObjectTypes(world);
    const auto root = world.AllocObject<om::Entity>();
    root->AddComponent<om::ModelVariants>()->AddVariant("default")->AddModel(
        "rtest/models/cube.qb");
    root->AddComponent<om::RenderInfo>()->SetScale(1.0f);

    testing::StandInServer server;
    server.Listen();
    Client client;
    MainLoop loop(client, *engine_, testing::Services(), [](game_engine::Renderer&) {
      return std::make_unique<chromium::NullBrowser>([] {});
    });
    loop.SetUp(server.GetPort());
    // Nothing is found before the replica's root is drawn.
    EXPECT_TRUE(client.GetSceneQuery()->QueryScene(300, 240, 0).GetResults().empty());
    // The title screen hides the world; the game's screen shows it.
    client.GetUi()->GetScreens().SetCurrentUIScreen(kGameScreen, false);
    for (int i = 0; i < 1000 && !client.IsConnected(); ++i) loop.RunOneFrame();
    ASSERT_TRUE(client.IsConnected());
    server.Accept();
    server.SendStoreUpdate(world, 1, 100);
    std::shared_ptr<RenderEntity> drawn;
    for (int i = 0; i < 1000 && !(drawn && drawn->IsValid()); ++i) {
      loop.RunOneFrame();
      if (const auto replica = client.GetServerUpdates().GetRootEntity()) {
        drawn = client.GetRenderHost().GetRenderEntity(replica);
      }
    }
    ASSERT_TRUE(drawn && drawn->IsValid());
    auto camera = renderer_->GetCamera();
    ASSERT_TRUE(camera);
    camera->SetPosition(csg::Point3(0, 2, 10));
    camera->LookAt(csg::Point3(0, 2, 0));
    loop.RunOneFrame();
    loop.RunOneFrame();
    // The screenshot's pass draws the loop's last frame again.
    const int last = client.GetFrameRenderer().GetLastRenderTime();
    renderer_->RenderOneFrame(last, last, 0, 0.0f, 2);
    const Image image = Shot("client_frame_replicated.png");
    ASSERT_EQ(image.width, 640);
    EXPECT_TRUE(Green(image.At(300, 240))) << Text(image.At(300, 240));
    EXPECT_TRUE(Blue(image.At(340, 240))) << Text(image.At(340, 240));
    EXPECT_TRUE(Sky(image.At(20, 240))) << Text(image.At(20, 240));

    // What lies under the window's middle is the replicated entity, for the
    // client's own scene query, which the debug keys and scripts use.
    ASSERT_NE(client.GetSceneQuery(), nullptr);
    const RaycastResult result = client.GetSceneQuery()->QueryScene(300, 240, 0);
    ASSERT_FALSE(result.GetResults().empty());
    EXPECT_EQ(result.GetResults().front().entity.lock(), client.GetServerUpdates().GetRootEntity());
    drawn.reset();
    client.Shutdown();
  }
  EXPECT_EQ(RenderEntity::GetTotalObjectCount(), before);
}

// Each debug-shape list of the server replaces what the game's debug-shapes
// node draws; the node goes with the game.
TEST_F(RenderEntityGlTest, TheServersDebugShapesAreDrawnUnderTheGamesScene) {
  lua::testing::LoadRuntimeOnce();
  WriteFile(RootFile(), R"({"renderer": {"run_once": true, "enable_vsync": false,
    "enable_shadows": false}, "game": {"main_mod": "rtest"}})");
  Load(core::Config::GetInstance());
  res::ResourceManager::GetInstance().Reset();
  testing::StandInServer server;
  Client client;
  MainLoop loop(client, *engine_, testing::Services(), [](game_engine::Renderer&) {
    return std::make_unique<chromium::NullBrowser>([] {});
  });
  loop.SetUp(server.GetPort());
  const std::shared_ptr<game_engine::DebugShapesNode> node =
      client.GetRenderHost().GetDebugShapesNode();
  ASSERT_TRUE(node);
  EXPECT_STREQ(node->GetName(), "renderer debug shapes");
  EXPECT_EQ(node->GetParent()->GetNode(), engine_->GetScene("default")->GetRootNode()->GetNode());
  const auto drawnLines = [&node] {
    auto* shapes = dynamic_cast<Kiln3D::DebugShapesNode*>(
        Kiln3D::Modules::sceneMan().resolveNodeHandle(node->GetNode()));
    const Kiln3D::DebugShapesNodeRenderable* lines = shapes ? shapes->lineRenderable() : nullptr;
    return lines ? lines->lastVertex() - lines->firstVertex() + 1 : 0;
  };

  tesseract::protocol::UpdateDebugShapes update;
  protocol::box* box = update.mutable_shapelist()->add_box();
  for (auto [corner, at] :
       {std::pair{box->mutable_minimum(), 0.0}, {box->mutable_maximum(), 1.0}}) {
    corner->set_x(at);
    corner->set_y(at);
    corner->set_z(at);
  }
  client.GetRenderHost().UpdateDebugShapes(update);
  EXPECT_EQ(drawnLines(), 48);  // one box outline
  loop.RunOneFrame();
  client.GetRenderHost().UpdateDebugShapes(tesseract::protocol::UpdateDebugShapes());
  EXPECT_EQ(drawnLines(), 0);

  client.Shutdown();
  EXPECT_FALSE(client.GetRenderHost().GetDebugShapesNode());
}

// A script's casts meet the drawn cube and name its entity; a node hidden
// or taken out of queries is not hit.
TEST_F(RenderEntityGlTest, ScriptCastsHitTheDrawnCubeUnlessItIsHiddenFromQueries) {
  lua::testing::LoadRuntimeOnce();
  Client client;
  client.GetRenderHost().SetProcess(testing::RenderProcessFor(engine_.get()));
  client.SetRenderEntityHost(&client.GetRenderHost());
  client.CreateStores();
  client.GetGameStores().CreateTracers();
  const auto root = client.GetGameStores().GetStore()->AllocObject<om::Entity>();
  client.GetRenderHost().CreateRootRenderEntity(root);
  const auto entity = client.GetGameStores().GetStore()->AllocObject<om::Entity>();
  entity->AddComponent<om::ModelVariants>()->AddVariant("default")->AddModel(
      "rtest/models/cube.qb");
  entity->AddComponent<om::RenderInfo>()->SetScale(1.0f);
  auto cube = client.GetRenderHost().CreateRenderEntity(engine_->GetScene("default")->GetRootNode(),
                                                        entity, 0);
  client.GetRenderHost().CreateRenderEntities(std::nullopt);
  auto camera = renderer_->GetCamera();
  ASSERT_TRUE(camera);
  camera->SetPosition(csg::Point3(0, 2, 10));
  camera->LookAt(csg::Point3(0, 2, 0));
  renderer_->RenderOneFrame(16, 16, 16, 0.0f, 2);

  lua_State* L = client.GetGameStores().GetScriptHost()->GetInterpreter();
  lua::csg::Open(L);
  lua::om::Open(L);
  lua::client::OpenRenderer(L);
  luabind::globals(L)["cube"] = cube->GetNode();
  const auto run = [L](const std::string& code) {
    if (luaL_dostring(L, code.c_str()) == 0) return std::string();
    std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return error;
  };
  ASSERT_EQ(run(R"(
    function hits(x, y)
      local result = _veldrin.renderer.scene.cast_screen_ray(x, y)
      local found = {}
      for entry in result:each_result() do
        table.insert(found, entry)
      end
      return found
    end
    hit = hits(300, 240)[1]
  )"),
            "");
  const luabind::object hit = luabind::globals(L)["hit"];
  ASSERT_TRUE(hit.is_valid() && luabind::type(hit) != LUA_TNIL);
  EXPECT_EQ(luabind::object_cast<std::weak_ptr<om::Entity>>(hit["entity"]).lock(), entity);
  const auto brick = luabind::object_cast<csg::Point3>(hit["brick"]);
  EXPECT_GE(brick.x, -2);
  EXPECT_LE(brick.x, 1);
  EXPECT_GE(brick.y, 0);
  EXPECT_LE(brick.y, 3);

  for (const char* hide : {"cube:set_can_query(false)", "cube:set_visible(false)"}) {
    ASSERT_EQ(run(hide), "");
    renderer_->RenderOneFrame(32, 32, 16, 0.0f, 2);
    ASSERT_EQ(run("n = #hits(300, 240)"), "");
    EXPECT_EQ(luabind::object_cast<int>(luabind::globals(L)["n"]), 0) << hide;
    ASSERT_EQ(run("cube:set_visible(true):set_can_query(true)"), "");
  }
  renderer_->RenderOneFrame(48, 48, 16, 0.0f, 2);
  ASSERT_EQ(run("n = #hits(300, 240)"), "");
  EXPECT_GT(luabind::object_cast<int>(luabind::globals(L)["n"]), 0);
  luabind::globals(L)["cube"] = luabind::nil;
  luabind::globals(L)["hit"] = luabind::nil;
  cube.reset();
  client.Shutdown();
}

}  // namespace
}  // namespace veldrin::client
