// A client script on the running client, with the game's renderer and
// window, against the real server over loopback: it hooks frames and
// ticks, draws and asks for the server's entity, pushes cursors, renders
// a staged scene and an icon and takes a screenshot; the game's teardown
// then passes while Lua still holds what it made.
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// First: the client's headers include luabind's, which must see the
// engine's smart-pointer support before their templates.
#include "audio/audio_manager.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include "chromium/browser/null_browser.h"
#include "client/client.h"
#include "client/core/server_updates.h"
#include "client/main_loop.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/tests/render_gl_fixtures.h"
#include "client/ui/client_input.h"
#include "client/ui/client_ui.h"
#include "client/ui/cursors.h"
#include "client/ui/ui_screens.h"
#include "core/config.h"
#include "core/system.h"
#include "dm/store.h"
#include "game_engine/camera.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/scene.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/voxel/qubicle_writer.h"
#include "om/components/model_layer.h"
#include "om/components/model_variants.h"
#include "om/components/render_info.h"
#include "om/entity.h"
#include "resources/resource_manager.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// The width and height of a PNG file's bytes; 0 by 0 when they are none.
std::pair<int, int> PngSize(const std::string& bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return {0, 0};
  const std::pair<int, int> size(static_cast<int>(png.width), static_cast<int>(png.height));
  png_image_free(&png);
  return size;
}

// The RGBA pixels of a PNG of the given size, rows top first; empty when
// the bytes are not such a picture.
std::vector<uint8_t> PngPixels(const std::string& bytes, int width, int height) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return {};
  if (int(png.width) != width || int(png.height) != height) {
    png_image_free(&png);
    return {};
  }
  png.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The server of the simulation's tests, the game's renderer on the
// program's display, the game's own mod for its pipelines and cursors, and
// a model of the test's own for the server's root entity.
class LuaClientGlTest : public simulation::testing::SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    fs::create_directory_symlink(fs::path(VELDRIN_GAME_MODS) / "brindlemoor",
                                 root_ / "mods" / "brindlemoor");
    lua::testing::WriteModFile(root_, "veldrin", "client.lua", "return {update = function() end}");
    lua::testing::WriteModFile(root_, "rtest", "manifest.json", R"({"info": {"version": 3}})");
    voxel::FileMatrix matrix{"body", {4, 4, 4}, {-2, 0, -2}, {}};
    matrix.words.assign(64, 0xff10ff20);
    lua::testing::WriteModFile(root_, "rtest", "models/cube.qb", voxel::WriteQubicle({matrix}));
    lua::testing::WriteModFile(root_, "rtest", "entities/cube.json", R"({"components": {
      "model_variants": {"default": {"models": ["/rtest/models/cube.qb"]}},
      "render_info": {"scale": 1.0}}})");
    res::ResourceManager::GetInstance().Reset();
    StartSimulation({"renderer.run_once=true", "renderer.enable_vsync=false",
                     "renderer.enable_shadows=false", "renderer.screen_width=640",
                     "renderer.screen_height=480", "game.main_mod=fixture"});
    ASSERT_NO_FATAL_FAILURE(testing::StartGlEngine(engine_, renderer_));
  }
  void TearDown() override {
    testing::StopGlEngine(engine_, renderer_);
    SimulationTest::TearDown();
  }

  // Server passes and client frames until `done` holds.
  bool RunUntil(MainLoop& loop, const std::function<bool()>& done, int limit = 1000) {
    for (int pass = 0; pass < limit; ++pass) {
      if (done()) return true;
      sim_->RunPass();
      loop.RunOneFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  static std::unique_ptr<chromium::IBrowser> NullBrowser(game_engine::Renderer&) {
    return std::make_unique<chromium::NullBrowser>([] {});
  }
  // The server's root entity (1) is drawn as the test's cube.
  bool GiveServerRootTheCube() {
    const auto serverRoot = sim_->GetStore()->FetchObject<om::Entity>(1);
    if (!serverRoot) return false;
    serverRoot->AddComponent<om::ModelVariants>()->AddVariant("default")->AddModel(
        "rtest/models/cube.qb");
    serverRoot->AddComponent<om::RenderInfo>()->SetScale(1.0f);
    return true;
  }
  // Connects, shows the game's screen and runs until the client draws the
  // server's root entity.
  bool ShowServerRoot(Client& client, MainLoop& loop) {
    loop.SetUp(port_);
    client.GetUi()->GetScreens().SetCurrentUIScreen(kGameScreen, false);
    return RunUntil(loop, [&] {
      const auto root = client.GetServerUpdates().GetRootEntity();
      const auto drawn = root ? client.GetRenderHost().GetRenderEntity(root) : nullptr;
      return drawn && drawn->IsValid();
    });
  }

  std::unique_ptr<game_engine::LegacyGameEngine> engine_;
  std::shared_ptr<game_engine::KilnRenderer> renderer_;
};

TEST_F(LuaClientGlTest, AClientScriptReachesTheRunningClientAndItsTeardownPasses) {
  ASSERT_TRUE(GiveServerRootTheCube());
  const int32_t before = RenderEntity::GetTotalObjectCount();
  Client client;
  MainLoop loop(client, *engine_,
                {core::Config::GetInstance(), res::ResourceManager::GetInstance(),
                 game_engine::GeometryCreationUtils::GetInstance(), core::System::GetInstance(),
                 audio::AudioManager::GetInstance()},
                NullBrowser);
  ASSERT_TRUE(ShowServerRoot(client, loop));
  auto camera = renderer_->GetCamera();
  ASSERT_TRUE(camera);
  camera->SetPosition(csg::Point3(0, 2, 10));
  camera->LookAt(csg::Point3(0, 2, 0));

  lua_State* L = client.GetGameStores().GetScriptHost()->GetInterpreter();
  std::weak_ptr<RenderEntity> shell;
  {
    const int32_t errors = client.GetGameStores().GetScriptHost()->GetErrorCount();
    luabind::globals(L)["root"] = engine_->GetScene("default")->GetRootNode();
    ASSERT_EQ(luaL_dostring(L, R"(
    c = _veldrin.client
    frames, finished, ticks = 0, 0, 0
    hooks = c.trace_render_frame()
      :on_frame_start('e2e start', function(now, alpha) frames = frames + 1 end)
      :on_frame_finished('e2e finished', function() finished = finished + 1 end)
      :on_server_tick('e2e tick', function(now) ticks = ticks + 1 end)
    server_root = c.get_entity(1)
    drawn = c.get_render_entity(server_root)
    shell = c.create_unmanaged_render_entity(root, server_root)
    authoring = c.create_authoring_entity('')
    kept_data = c.create_datastore({kept = true})
    region = c.alloc_region3()
    cursor = c.set_cursor('brindlemoor:cursors:hover')
    c.render_staged_scene(32, function(node, cam) staged_setup = (node ~= nil) end, nil,
                          function(data) staged = data end)
    c.generate_icon('rtest/entities/cube.json', function(path) icon = path end))"),
              0)
        << lua_tostring(L, -1);
    ASSERT_TRUE(RunUntil(loop, [&] {
      return luabind::type(luabind::globals(L)["staged"]) == LUA_TSTRING &&
             luabind::type(luabind::globals(L)["icon"]) == LUA_TSTRING &&
             luabind::object_cast<int>(luabind::globals(L)["ticks"]) > 0;
    }));

    const luabind::object globals = luabind::globals(L);
    EXPECT_GT(luabind::object_cast<int>(globals["frames"]), 0);
    EXPECT_EQ(luabind::object_cast<int>(globals["finished"]),
              luabind::object_cast<int>(globals["frames"]));
    EXPECT_TRUE(luabind::object_cast<bool>(globals["staged_setup"]));
    const std::string staged = luabind::object_cast<std::string>(globals["staged"]);
    EXPECT_EQ(staged.rfind(std::string(kPngSignature, 8), 0), 0u);
    EXPECT_EQ(PngSize(staged), std::make_pair(32, 32));
    // The missing after-render function failed, was reported, and the scene
    // went on.
    EXPECT_GT(client.GetGameStores().GetScriptHost()->GetErrorCount(), errors);
    const std::string icon = luabind::object_cast<std::string>(globals["icon"]);
    EXPECT_EQ(icon, "saved_objects/generated_icons/rtest.entities.cube.json.png");
    const std::pair<int, int> iconSize =
        PngSize(FileBytes(core::System::GetInstance().GetTempDirectory() / icon));
    EXPECT_GT(iconSize.first, 0);
    EXPECT_EQ(iconSize.first, iconSize.second);
    EXPECT_EQ(luabind::object_cast<std::weak_ptr<RenderEntity>>(globals["drawn"]).lock(),
              client.GetRenderHost().GetRenderEntity(client.GetServerUpdates().GetRootEntity()));

    // The newest pushed cursor shows, popped by `destroy` or by the
    // collector; with none pushed, the hover or the default one.
    Cursors& cursors = client.GetInput()->GetCursors();
    GLFWcursor* const hover = cursors.LoadCursor(Cursors::kHoverCursor).get();
    GLFWcursor* const arrow = cursors.LoadCursor(Cursors::kDefaultCursor).get();
    ASSERT_TRUE(hover && arrow && hover != arrow);
    struct Step {
      const char* code;
      GLFWcursor* shown;
    };
    for (const Step& step :
         {Step{"", hover}, Step{"second = c.set_cursor('brindlemoor:cursors:default')", arrow},
          Step{"second:destroy()", hover},
          Step{"third = c.set_cursor('brindlemoor:cursors:default')", arrow},
          Step{"cursor:destroy()", arrow}, Step{"c.set_show_hover_cursor(true)", arrow},
          Step{"third = nil; collectgarbage('collect')", hover},
          Step{"c.set_show_hover_cursor(false)", arrow}}) {
      ASSERT_EQ(luaL_dostring(L, step.code), 0) << step.code;
      loop.RunOneFrame();
      EXPECT_EQ(cursors.GetCurrentCursor(), step.shown) << step.code;
    }

    // What lies under the window's middle is the server's entity; the
    // screenshot shows it.
    ASSERT_EQ(luaL_dostring(L, R"(
    hits = c.query_scene(300, 240):get_result_count()
    shot = c.snap_screenshot('e2e'))"),
              0)
        << lua_tostring(L, -1);
    EXPECT_GT(luabind::object_cast<int>(globals["hits"]), 0);
    const std::string shot = luabind::object_cast<std::string>(globals["shot"]);
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(fs::path(shot).parent_path().filename(), "screenshots");
    EXPECT_EQ(PngSize(FileBytes(shot)), std::make_pair(640, 480));
    fs::remove(shot);

    shell = luabind::object_cast<std::shared_ptr<RenderEntity>>(globals["shell"]);
  }
  // A load's teardown and rebuild, then the last teardown, with Lua still
  // holding every kind of object it made.
  client.Shutdown();
  EXPECT_TRUE(shell.expired());
  EXPECT_EQ(RenderEntity::GetTotalObjectCount(), before);
  client.RecreateStores();
  client.Shutdown();
  EXPECT_EQ(RenderEntity::GetTotalObjectCount(), before);
}

// A staged scene's set-up that makes a render entity sees it drawn in the
// same render: the renderer finishes pending render entities before it
// draws, not at the client's next frame.
TEST_F(LuaClientGlTest, AStagedSceneDrawsTheRenderEntityItsSetUpMade) {
  ASSERT_TRUE(GiveServerRootTheCube());
  Client client;
  MainLoop loop(client, *engine_,
                {core::Config::GetInstance(), res::ResourceManager::GetInstance(),
                 game_engine::GeometryCreationUtils::GetInstance(), core::System::GetInstance(),
                 audio::AudioManager::GetInstance()},
                NullBrowser);
  ASSERT_TRUE(ShowServerRoot(client, loop));
  lua_State* L = client.GetGameStores().GetScriptHost()->GetInterpreter();
  ASSERT_EQ(luaL_dostring(L, R"(
    c = _veldrin.client
    local Point3 = _veldrin.csg.Point3
    c.render_staged_scene(64, function(node, cam)
        made = c.create_authoring_entity('rtest/entities/cube.json')
        c.create_render_entity(node, made)
        sun = node:add_directional_light('staged sun')
        sun:set_ambient_color(Point3(1, 1, 1))
        cam:set_is_orthographic(false)
        cam:set_position(Point3(0, 2, 10))
        cam:look_at(Point3(0, 2, 0))
      end,
      function() c.destroy_authoring_entity(made:get_id()); sun:destroy() end,
      function(data) staged = data end))"),
            0)
      << lua_tostring(L, -1);
  ASSERT_TRUE(
      RunUntil(loop, [&] { return luabind::type(luabind::globals(L)["staged"]) == LUA_TSTRING; }));
  const std::string staged = luabind::object_cast<std::string>(luabind::globals(L)["staged"]);
  const std::vector<uint8_t> rgba = PngPixels(staged, 64, 64);
  ASSERT_EQ(rgba.size(), 64u * 64u * 4u);
  const fs::path shown = fs::path(CLIENT_TEST_OUTPUT) / "staged_scene_entity.png";
  fs::create_directories(shown.parent_path());
  std::ofstream(shown, std::ios::binary) << staged;
  // The cube covers the middle; the corners stay clear.
  const auto pixel = [&](int x, int y) { return &rgba[(size_t(y) * 64 + size_t(x)) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0) << shown;
  const uint8_t* middle = pixel(32, 32);
  EXPECT_GT(middle[3], 0) << shown;
  EXPECT_GT(int(middle[0]) + middle[1] + middle[2], 0) << shown;
  client.Shutdown();
}

// The test game's client script, on the engine mod's own client module:
// wheel steps zoom within limits and a right-button drag orbits around the
// point the camera looks at, both through the client's input.
TEST_F(LuaClientGlTest, TheGameScriptZoomsAndOrbitsTheCameraFromMouseInput) {
  const fs::path engineMod = fs::path(VELDRIN_GAME_MODS) / "veldrin";
  const fs::path fixtureMod = root_ / "mods" / "veldrin";
  fs::copy(engineMod / "modules", fixtureMod / "modules",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::copy(engineMod / "lib" / "reported.lua", fixtureMod / "lib" / "reported.lua",
           fs::copy_options::overwrite_existing);
  // The fixture's engine module serves the client too.
  fs::copy(engineMod / "client.lua", fixtureMod / "main.lua", fs::copy_options::overwrite_existing);
  res::ResourceManager::GetInstance().Reset();
  Client client;
  MainLoop loop(client, *engine_,
                {core::Config::GetInstance(), res::ResourceManager::GetInstance(),
                 game_engine::GeometryCreationUtils::GetInstance(), core::System::GetInstance(),
                 audio::AudioManager::GetInstance()},
                NullBrowser);
  ASSERT_TRUE(ShowServerRoot(client, loop));
  // A path, not a dotted module name: require would read the ".lua" as
  // one more folder.
  const luabind::object script =
      client.GetGameStores().GetScriptHost()->RequireScript("brindlemoor/client.lua");
  ASSERT_EQ(luabind::type(script), LUA_TTABLE) << "the game's client script did not load";
  const auto camera = renderer_->GetCamera();
  ASSERT_TRUE(camera);
  // The focus: the ground point under the screen's centre.
  const csg::Point3 focus(0, 1, 0);
  const auto distance = [&] { return (camera->GetPosition() - focus).Length(); };
  const auto pitch = [&] {
    const csg::Point3 p = camera->GetPosition() - focus;
    return std::atan2(p.y, std::hypot(p.x, p.z)) * 180 / M_PI;
  };
  EXPECT_NEAR(distance(), 72, 1e-3);
  EXPECT_NEAR(pitch(), 45, 1e-3);

  const auto send = [&](const std::function<void(game_engine::MouseInput&)>& fill) {
    game_engine::Input input;
    input.type = game_engine::Input::MOUSE;
    input.mouse.in_client_area = true;
    input.mouse.drag_start_x = -1;
    input.mouse.drag_start_y = -1;
    fill(input.mouse);
    client.DispatchInput(input);
  };
  const auto wheel = [&](int steps) {
    send([steps](game_engine::MouseInput& m) { m.wheel = steps; });
  };
  wheel(1);
  EXPECT_NEAR(distance(), 72 * 0.9, 1e-3);
  wheel(-2);
  EXPECT_NEAR(distance(), 72 / 0.9, 1e-3);
  // Far past either end: held at the limits.
  for (int i = 0; i < 40; ++i) wheel(-1);
  EXPECT_NEAR(distance(), 160, 1e-3);
  for (int i = 0; i < 60; ++i) wheel(1);
  EXPECT_NEAR(distance(), 12, 1e-3);

  // A right-button drag turns the camera about the focus: its distance and
  // the point it looks at stay. The window library numbers the buttons
  // left 0, right 1.
  const auto drag = [&](int dx, int dy, bool pressed) {
    send([=](game_engine::MouseInput& m) {
      m.buttons[1] = true;
      m.down[1] = pressed;
      m.dragging = !pressed;
      m.drag_start_x = 100;
      m.drag_start_y = 100;
      m.dx = dx;
      m.dy = dy;
    });
  };
  const csg::Point3 before = camera->GetPosition();
  drag(0, 0, true);
  EXPECT_EQ(camera->GetPosition(), before) << "the press itself moved the camera";
  drag(100, 0, false);
  EXPECT_NEAR(distance(), 12, 1e-3);
  EXPECT_NEAR(pitch(), 45, 1e-3);
  // 100 pixels at 0.3 degrees each.
  const csg::Point3 turned = camera->GetPosition() - focus;
  EXPECT_NEAR(std::atan2(turned.x, turned.z) * 180 / M_PI, -30, 1e-3);
  drag(0, 1000, false);
  EXPECT_NEAR(pitch(), 85, 1e-3);
  drag(0, -1000, false);
  EXPECT_NEAR(pitch(), 15, 1e-3);
  EXPECT_NEAR(distance(), 12, 1e-3);
  csg::Point3 forward, up, left;
  camera->GetBasis(forward, up, left);
  // The basis' forward is the camera's z axis; it looks along -z, at the
  // focus.
  const csg::Point3 toward = focus - camera->GetPosition();
  EXPECT_NEAR((toward / toward.Length() + forward / forward.Length()).Length(), 0, 1e-4);

  // A drag with the left button leaves the view as it is.
  const csg::Point3 kept = camera->GetPosition();
  send([](game_engine::MouseInput& m) {
    m.buttons[0] = true;
    m.dragging = true;
    m.dx = 50;
    m.dy = 50;
  });
  EXPECT_EQ(camera->GetPosition(), kept);
}

}  // namespace
}  // namespace veldrin::client
