// The client renderer on the game's renderer: a window on the program's
// own display, the game's mods and pipelines.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chromium/browser/null_browser.h"
#include "client/client.h"
#include "client/lua/lua_renderer.h"
#include "client/main_loop.h"
#include "client/renderer/highlights.h"
#include "client/renderer/icon_requests.h"
#include "client/renderer/image_files.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/scene_query.h"
#include "client/tests/client_fixture.h"
#include "client/ui/client_ui.h"
#include "client/ui/ui_screens.h"
#include "core/config.h"
#include "core/system.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "csg/lua/lua_csg.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "game_engine/camera.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/scene.h"
#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/renderer.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/headless_gl.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "lib/voxel/qubicle_writer.h"
#include "om/components/mob.h"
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

namespace fs = std::filesystem;

constexpr uint32_t kBlueWord = 0xffff2010;  // alpha, blue, green, red
constexpr uint32_t kGreenWord = 0xff10ff20;
constexpr int kMaterialParam = 4;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

Image ReadPng(const fs::path& path) {
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_RGBA;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return Image();
  }
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  return image;
}

fs::path OutputFile(const std::string& name) {
  const fs::path folder = CLIENT_TEST_OUTPUT;
  fs::create_directories(folder);
  return folder / name;
}

// The game's engine and renderer over the game's mods, with a mod of the
// test's own beside them, and the client's store with its tracers.
class RenderEntityGlTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    fs::create_directories(root_ / "mods");
    for (const fs::directory_entry& mod : fs::directory_iterator(VELDRIN_GAME_MODS)) {
      fs::create_directory_symlink(mod.path(), root_ / "mods" / mod.path().filename());
    }
    WriteModFile("manifest.json", R"({"info": {"version": 3}})");
    // 4 x 4 x 4: blue where the file's x is below 2, green above.
    voxel::FileMatrix matrix{"body", {4, 4, 4}, {-2, 0, -2}, {}};
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) matrix.words.push_back(x < 2 ? kBlueWord : kGreenWord);
    WriteModFile("models/cube.qb", voxel::WriteQubicle({matrix}));
    WriteFile(RootFile(), R"({"renderer": {"run_once": true, "enable_vsync": false,
      "enable_shadows": false, "screen_width": 640, "screen_height": 480}})");
    Load(core::Config::GetInstance());
    log_ = std::make_unique<veldrin::testing::LogFile>();
    res::ResourceManager::GetInstance().Reset();
    engine_ = std::make_unique<game_engine::LegacyGameEngine>();
    game_engine::GameEngine::SetInstance(engine_.get());
    renderer_ = std::dynamic_pointer_cast<game_engine::KilnRenderer>(engine_->GetRenderer());
    ASSERT_TRUE(renderer_);
    Kiln3D::testing::HeadlessGl::keepDriverLoaded();
    engine_->Initialize();
    renderer_->SetDrawWorld(true);

    store_ = std::make_unique<dm::Store>(2, "game");
    om::RegisterObjectTypes(*store_);
    store_->AddTracer(std::make_shared<dm::TracerSync>("client om"), 0);
    render_ = std::make_shared<dm::TracerBuffered>("client render", *store_);
    for (int category = 2; category <= 5; ++category) store_->AddTracer(render_, category);
    host_ = std::make_unique<RenderHost>(testing::RenderProcessFor(engine_.get()));
  }
  void TearDown() override {
    host_.reset();
    render_.reset();
    store_.reset();
    if (engine_) engine_->Shutdown();
    renderer_.reset();
    engine_.reset();
    game_engine::GameEngine::SetInstance(nullptr);
    log_.reset();
    ConfigFixture::TearDown();
  }

  void WriteModFile(const std::string& path, const std::string& text) {
    const fs::path file = root_ / "mods" / "rtest" / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  std::shared_ptr<RenderEntity> Cube() {
    auto entity = store_->AllocObject<om::Entity>();
    entities_.push_back(entity);
    auto layer = entity->AddComponent<om::ModelVariants>()->AddVariant("default");
    layer->AddModel("rtest/models/cube.qb");
    entity->AddComponent<om::RenderInfo>()->SetScale(1.0f);
    auto root = engine_->GetScene("default")->GetRootNode();
    auto renderEntity = host_->CreateRenderEntity(root, entity, 0);
    host_->GetMaps().CreateRenderEntities(std::nullopt);
    return renderEntity;
  }

  void Frame() {
    now_ += 16;
    host_->FireRenderFrameStart(FrameStartInfo{now_, 1.0f, 16, 16});
    renderer_->RenderOneFrame(now_, now_, 16, 0.0f, 2);
  }
  Image Shot(const std::string& name) {
    EXPECT_TRUE(renderer_->SaveScreenshot(OutputFile(name).string()));
    return ReadPng(OutputFile(name));
  }

  // The material names of the model's meshes.
  static std::vector<std::string> Materials(const std::shared_ptr<RenderEntity>& renderEntity) {
    std::vector<std::string> names;
    const game_engine::K3DNode model = renderEntity->GetModel()->GetNode();
    for (int i = 0;; ++i) {
      const game_engine::K3DNode child = k3dGetNodeChild(model, i);
      if (child == 0) break;
      if (std::string(k3dGetNodeParamStr(child, 1)).rfind("mesh", 0) != 0) continue;
      names.push_back(k3dGetResName(k3dGetNodeParamI(child, kMaterialParam)));
    }
    return names;
  }

  std::unique_ptr<veldrin::testing::LogFile> log_;
  std::unique_ptr<game_engine::LegacyGameEngine> engine_;
  std::shared_ptr<game_engine::KilnRenderer> renderer_;
  std::unique_ptr<dm::Store> store_;
  std::shared_ptr<dm::TracerBuffered> render_;
  std::unique_ptr<RenderHost> host_;
  std::vector<std::shared_ptr<om::Entity>> entities_;
  int now_ = 0;
};

// The cube's faces toward the camera get the ambient light only: dark, in
// their colour's hue. The sky behind is bright.
bool Blue(const uint8_t* p) { return p[2] > 2 * std::max(p[0], p[1]) + 5; }
bool Green(const uint8_t* p) { return p[1] > 2 * std::max(p[0], p[2]) + 5; }
bool Sky(const uint8_t* p) { return p[0] + p[1] + p[2] > 400; }
std::string Text(const uint8_t* p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

TEST_F(RenderEntityGlTest, AVoxelEntityShowsInItsColours) {
  auto renderEntity = Cube();
  ASSERT_TRUE(renderEntity->IsValid());
  EXPECT_EQ(Materials(renderEntity), std::vector<std::string>{"materials/voxel.material.json"});
  auto camera = renderer_->GetCamera();
  camera->SetPosition(csg::Point3(0, 2, 10));
  camera->LookAt(csg::Point3(0, 2, 0));
  Frame();
  Frame();
  const Image image = Shot("client_voxel_entity.png");
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 480);
  // The cube fills the middle. Matrices are mirrored in x against the
  // file, so the file's blue half is on the right as the camera sees it.
  for (int x : {200, 300})
    EXPECT_TRUE(Green(image.At(x, 240))) << x << ": " << Text(image.At(x, 240));
  for (int x : {340, 440})
    EXPECT_TRUE(Blue(image.At(x, 240))) << x << ": " << Text(image.At(x, 240));
  for (int x : {20, 620}) EXPECT_TRUE(Sky(image.At(x, 240))) << x << ": " << Text(image.At(x, 240));

  // Hidden by a visibility handle, the cube is gone from the next frame.
  auto handle = renderEntity->GetVisibilityOverrideHandle();
  handle->SetVisible(false);
  Frame();
  const Image hidden = Shot("client_voxel_entity_hidden.png");
  for (int x : {300, 340})
    EXPECT_TRUE(Sky(hidden.At(x, 240))) << x << ": " << Text(hidden.At(x, 240));
}

TEST_F(RenderEntityGlTest, MaterialOverridesReachEveryMesh) {
  auto renderEntity = Cube();
  renderEntity->SetMaterialOverride("materials/terrain.material.json");
  Frame();
  EXPECT_EQ(Materials(renderEntity), std::vector<std::string>{"materials/terrain.material.json"});
  renderEntity->SetMaterialOverride("");
  Frame();
  EXPECT_EQ(Materials(renderEntity), std::vector<std::string>{"materials/voxel.material.json"});
}

TEST_F(RenderEntityGlTest, MobDebugAxesFollowTheShownEntity) {
  auto entity = store_->AllocObject<om::Entity>();
  entity->AddComponent<om::Mob>();
  auto renderEntity =
      host_->CreateRenderEntity(engine_->GetScene("default")->GetRootNode(), entity, 0);
  renderEntity->FinishConstruction();
  struct Step {
    int value;
    bool shown;
  };
  const int id = static_cast<int>(entity->GetObjectId());
  for (const Step& step : {Step{-1, true}, Step{id + 100, false}, Step{id, true}, Step{0, false}}) {
    host_->SetShowDebugShapes(step.value);
    EXPECT_EQ(static_cast<bool>(renderEntity->FindNode("mob debug axes")), step.shown)
        << step.value;
  }
}

TEST_F(RenderEntityGlTest, ScreenshotsAndOffscreenImagesAreWrittenAsPngs) {
  Cube();
  auto camera = renderer_->GetCamera();
  camera->SetPosition(csg::Point3(0, 2, 10));
  camera->LookAt(csg::Point3(0, 2, 0));
  Frame();
  const fs::path data = root_ / "data";
  ImageFiles files(data, [this](const fs::path& file, int) {
    Frame();
    if (!renderer_->SaveScreenshot(file.string())) throw std::runtime_error("no screenshot");
  });
  const std::string path = files.TakeScreenshot("screenshot");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).parent_path(), data / "screenshots");
  const Image shot = ReadPng(path);
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 480);
  EXPECT_TRUE(Green(shot.At(300, 240))) << Text(shot.At(300, 240));
  EXPECT_TRUE(Sky(shot.At(20, 240))) << Text(shot.At(20, 240));

  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  files.SaveOffscreenImage("generated_icons/cube", bytes);
  const Image saved = ReadPng(data / "saved_objects" / "generated_icons" / "cube.png");
  EXPECT_EQ(saved.width, 640);
  EXPECT_EQ(saved.rgba, shot.rgba);
}

TEST_F(RenderEntityGlTest, HighlightingSelectsTheModelInItsColour) {
  auto renderEntity = Cube();
  Highlights highlights(*store_, *store_, *host_);
  const std::vector<Kiln3D::SelectionEntry>& selected = Kiln3D::Modules::renderer().selectedNodes();
  const size_t before = selected.size();
  highlights.HighlightEntity(entities_.back(), csg::Point3(1, 0.5, 0));
  ASSERT_EQ(selected.size(), before + 1);
  EXPECT_FLOAT_EQ(selected.back().red, 1.0f);
  EXPECT_FLOAT_EQ(selected.back().green, 0.5f);
  EXPECT_FLOAT_EQ(selected.back().blue, 0.0f);
  highlights.UnhighlightEntity(entities_.back()->GetObjectId());
  EXPECT_EQ(selected.size(), before);
}

TEST_F(RenderEntityGlTest, AQueryAtTheCubeFindsItsFrontFaceAndEntityInEveryNewScene) {
  // Each game initialises the engine again, which makes its scenes anew.
  for (int game = 0; game < 2; ++game) {
    engine_->Initialize();
    auto renderEntity = Cube();
    auto camera = renderer_->GetCamera();
    ASSERT_TRUE(camera);
    camera->SetPosition(csg::Point3(0, 2, 10));
    camera->LookAt(csg::Point3(0, 2, 0));
    Frame();
    const SceneQuery query(renderer_.get(), *host_, [] { return true; });
    const RaycastResult result = query.QueryScene(300, 240, 0);
    ASSERT_FALSE(result.GetResults().empty()) << game;
    const auto& hit = result.GetResults().front();
    EXPECT_EQ(hit.entity.lock(), entities_.back()) << game;
    EXPECT_GT(hit.normal.z, 0.9) << game << " " << hit.normal;
    EXPECT_NEAR(hit.intersection.z, 2.0, 0.6) << game << " " << hit.intersection;
    EXPECT_GT(hit.intersection.y, 0.0) << game;
    EXPECT_LT(hit.intersection.y, 4.0) << game;
    renderEntity->Destroy();
  }
}

TEST_F(RenderEntityGlTest, IconRequestsAreAnsweredWithTheWrittenPictureOrEmpty) {
  WriteModFile("entities/cube.json", R"({"type": "entity"})");
  res::ResourceManager::GetInstance().Reset();
  int made = 0;
  const IconRequests::EntityFactory cubes = [this, &made](const std::string& uri) {
    ++made;
    auto entity = store_->AllocObject<om::Entity>();
    entity->SetUri(uri);
    entity->AddComponent<om::ModelVariants>()->AddVariant("default")->AddModel(
        "rtest/models/cube.qb");
    entities_.push_back(entity);
    return entity;
  };
  std::vector<std::string> answers;
  const auto record = [&answers](const std::string& path) { answers.push_back(path); };

  // Without a renderer, or without an entity to draw: answered empty.
  IconRequests(nullptr, *host_, cubes).GenerateIcon("rtest/entities/cube.json", record);
  EXPECT_EQ(answers, std::vector<std::string>{""});
  EXPECT_EQ(made, 0);
  answers.clear();
  IconRequests none(renderer_.get(), *host_, [](const std::string&) { return nullptr; });
  none.GenerateIcon("rtest/entities/cube.json", record);
  for (int i = 0; i < 3 && answers.empty(); ++i) Frame();
  EXPECT_EQ(answers, std::vector<std::string>{""});
  answers.clear();

  IconRequests icons(renderer_.get(), *host_, cubes);
  icons.GenerateIcon("rtest/entities/cube.json", record);
  for (int i = 0; i < 3 && answers.empty(); ++i) Frame();
  const std::string path = "saved_objects/generated_icons/rtest.entities.cube.json.png";
  ASSERT_EQ(answers, std::vector<std::string>{path});
  EXPECT_EQ(made, 1);
  const fs::path file = core::System::GetInstance().GetTempDirectory() / path;
  const Image icon = ReadPng(file);
  fs::copy_file(file, OutputFile("client_icon_request.png"), fs::copy_options::overwrite_existing);
  ASSERT_GT(icon.width, 0);
  EXPECT_EQ(icon.width, icon.height);
  const uint8_t* centre = icon.At(icon.width / 2, icon.height / 2);
  EXPECT_EQ(centre[3], 255);
  EXPECT_TRUE(Green(centre) || Blue(centre)) << Text(centre);

  // Asked again, the same picture answers at once.
  icons.GenerateIcon("rtest/entities/cube.json", record);
  EXPECT_EQ(answers, (std::vector<std::string>{path, path}));
  EXPECT_EQ(made, 1);
  fs::remove(file);
}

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
