// The client renderers on the game's own renderer, window and mods, on an
// Xvfb of the program's own: debug outlines, and pictures of the terrain,
// an icon and the performance display kept under test-output.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chromium/browser/create_browser.h"
#include "client/renderer/debug_region_node.h"
#include "client/renderer/icon_generator.h"
#include "client/renderer/image_files.h"
#include "client/renderer/perf_hud.h"
#include "client/renderer/render_destination.h"
#include "client/renderer/render_region_shape.h"
#include "client/renderer/render_sensor_list.h"
#include "client/renderer/render_terrain.h"
#include "client/renderer/renderer_services.h"
#include "client/ui/browser_window.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/frame.h"
#include "core/system.h"
#include "core/tests/config_fixture.h"
#include "csg/mesh.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "game_engine/camera.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/scene.h"
#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/headless_gl.h"
#include "om/components/destination.h"
#include "om/components/region_collision_shape.h"
#include "om/components/register_object_types.h"
#include "om/components/sensor.h"
#include "om/components/sensor_list.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;
using csg::Cube3;
using csg::Point3;

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top first
  const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

Image ReadPng(const fs::path& path) {
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_RGBA;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) return Image();
  image.width = int(png.width);
  image.height = int(png.height);
  return image;
}

fs::path OutputFile(const std::string& name) {
  const fs::path folder = CLIENT_TEST_OUTPUT;
  fs::create_directories(folder);
  return folder / name;
}

Cube3 Box(double x0, double y0, double z0, double x1, double y1, double z1, int tag = 0) {
  return Cube3(Point3(x0, y0, z0), Point3(x1, y1, z1), tag);
}

// The game's engine and renderer over the game's mods, a client store with
// its render tracer, and the client's slots driven by the test.
class TerrainGlTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    fs::create_directory_symlink(VELDRIN_GAME_MODS, root_ / "mods");
    Load(core::Config::GetInstance());
    res::ResourceManager::GetInstance().Reset();
    engine_ = std::make_unique<game_engine::LegacyGameEngine>();
    game_engine::GameEngine::SetInstance(engine_.get());
    renderer_ = std::dynamic_pointer_cast<game_engine::KilnRenderer>(engine_->GetRenderer());
    ASSERT_TRUE(renderer_);
    Kiln3D::testing::HeadlessGl::keepDriverLoaded();
    engine_->Initialize();
    renderer_->SetDrawWorld(true);
    renderer_->SetSkyColors(Point3(1, 0, 0), Point3(1, 0, 0));

    om::RegisterObjectTypes(store_);
    store_.AddTracer(std::make_shared<dm::TracerSync>("client om"), 0);
    buffered_ = std::make_shared<dm::TracerBuffered>("client render", store_);
    store_.AddTracer(buffered_, 2);
    entity_ = store_.AllocObject<om::Entity>();
  }
  void TearDown() override {
    entity_.reset();
    if (engine_) engine_->Shutdown();
    renderer_.reset();
    engine_.reset();
    game_engine::GameEngine::SetInstance(nullptr);
    ConfigFixture::TearDown();
  }

  RendererServices Services() {
    RendererServices services;
    services.onRenderFrameStart = [this](std::function<void()> callback) {
      const size_t slot = frameStart_.size();
      frameStart_.push_back(std::move(callback));
      return core::Guard([this, slot] { frameStart_[slot] = nullptr; });
    };
    services.onShowDebugShapesChanged = [this](std::function<void(int)> callback) {
      const size_t slot = showDebugShapes_.size();
      callback(showDebugShapesValue_);
      showDebugShapes_.push_back(std::move(callback));
      return core::Guard([this, slot] { showDebugShapes_[slot] = nullptr; });
    };
    services.onScreenResize = [](std::function<void(int, int)>) { return core::Guard(); };
    services.registerRenderNodeEntity = [](const std::shared_ptr<game_engine::RenderNode>&,
                                           const std::shared_ptr<om::Entity>&) {
      return core::Guard();
    };
    services.process = {&res::ResourceManager::GetInstance(), engine_.get(),
                        &game_engine::GeometryCreationUtils::GetInstance(), nullptr,
                        &core::System::GetInstance()};
    return services;
  }
  void ShowDebugShapes(int value) {
    showDebugShapesValue_ = value;
    for (size_t i = 0; i < showDebugShapes_.size(); ++i) {
      const auto callback = showDebugShapes_[i];
      if (callback) callback(value);
    }
  }
  // The client's trace step and frame start, then a frame of the world.
  void Frame() {
    buffered_->Flush();
    for (size_t i = 0; i < frameStart_.size(); ++i) {
      const auto callback = frameStart_[i];
      if (callback) callback();
    }
    now_ += 16;
    renderer_->RenderOneFrame(now_, now_, 16, 0.0f, 2);
  }
  Image Screenshot(const std::string& name) {
    EXPECT_TRUE(renderer_->SaveScreenshot(OutputFile(name).string()));
    return ReadPng(OutputFile(name));
  }
  std::shared_ptr<game_engine::RenderNode> Root() {
    return engine_->GetScene("default")->GetRootNode();
  }
  static const std::vector<Kiln3D::DebugVertex>& Lines(
      const std::shared_ptr<game_engine::DebugShapesNode>& node) {
    return dynamic_cast<Kiln3D::DebugShapesNode*>(
               Kiln3D::Modules::sceneMan().resolveNodeHandle(node->GetNode()))
        ->lineVertices();
  }
  static Cube3 LineBounds(const std::shared_ptr<game_engine::DebugShapesNode>& node) {
    const auto& lines = Lines(node);
    Cube3 bounds(Point3(1e9, 1e9, 1e9), Point3(-1e9, -1e9, -1e9), 0);
    for (const auto& v : lines) {
      bounds.min = Point3(std::min<double>(bounds.min.x, v.x), std::min<double>(bounds.min.y, v.y),
                          std::min<double>(bounds.min.z, v.z));
      bounds.max = Point3(std::max<double>(bounds.max.x, v.x), std::max<double>(bounds.max.y, v.y),
                          std::max<double>(bounds.max.z, v.z));
    }
    return bounds;
  }
  std::shared_ptr<dm::Region3Box> RegionBox(const Cube3& cube) {
    auto box = store_.AllocObject<dm::Region3Box>();
    box->Set(csg::Region3(cube));
    return box;
  }

  std::unique_ptr<game_engine::LegacyGameEngine> engine_;
  std::shared_ptr<game_engine::KilnRenderer> renderer_;
  dm::Store store_{2, "game"};
  std::shared_ptr<dm::TracerBuffered> buffered_;
  std::shared_ptr<om::Entity> entity_;
  std::vector<std::function<void()>> frameStart_;
  std::vector<std::function<void(int)>> showDebugShapes_;
  int showDebugShapesValue_ = 0;
  int now_ = 0;
};

TEST_F(TerrainGlTest, DebugRegionNodesAreNumberedAndFollowTheirRegion) {
  auto shape = entity_->AddComponent<om::RegionCollisionShape>();
  auto box = RegionBox(Box(0, 0, 0, 1, 1, 1));
  shape->SetRegion(box);
  RenderRegionCollisionShape render(entity_, shape, Services());
  EXPECT_EQ(render.GetDebugNode(), nullptr);

  ShowDebugShapes(int(entity_->GetObjectId()));
  const auto first = render.GetDebugNode();
  ASSERT_NE(first, nullptr);
  const std::string name = first->GetName();
  ASSERT_EQ(name.rfind("debug region ", 0), 0u);
  const int n = std::stoi(name.substr(13));
  EXPECT_EQ(LineBounds(first), Box(-0.5, 0, -0.5, 0.5, 1, 0.5));
  EXPECT_EQ(Lines(first).front().r, 90.0f / 255);
  EXPECT_FLOAT_EQ(Lines(first).front().a, 128.0f / 255);

  // Selected again: a new node, the next number.
  ShowDebugShapes(int(entity_->GetObjectId()));
  ASSERT_NE(render.GetDebugNode(), first);
  EXPECT_EQ(render.GetDebugNode()->GetName(), "debug region " + std::to_string(n + 1));

  // It follows the region box.
  box->Set(csg::Region3(Box(2, 0, 2, 4, 3, 4)));
  buffered_->Flush();
  EXPECT_EQ(LineBounds(render.GetDebugNode()), Box(1.5, 0, 1.5, 3.5, 3, 3.5));

  // Another entity's id and 0 hide it; -1 shows every entity.
  ShowDebugShapes(int(entity_->GetObjectId()) + 1000);
  EXPECT_EQ(render.GetDebugNode(), nullptr);
  ShowDebugShapes(-1);
  EXPECT_NE(render.GetDebugNode(), nullptr);
  ShowDebugShapes(0);
  EXPECT_EQ(render.GetDebugNode(), nullptr);

  // Once the entity is gone its outline no longer follows the region.
  ShowDebugShapes(-1);
  const auto last = render.GetDebugNode();
  entity_.reset();
  box->Set(csg::Region3(Box(0, 0, 0, 9, 9, 9)));
  buffered_->Flush();
  EXPECT_EQ(LineBounds(last), Box(1.5, 0, 1.5, 3.5, 3, 3.5));
}

TEST_F(TerrainGlTest, DestinationsOutlineTheirThreeRegions) {
  ShowDebugShapes(-1);
  auto destination = entity_->AddComponent<om::Destination>();
  destination->SetRegion(RegionBox(Box(0, 0, 0, 2, 1, 2)));
  destination->SetReserved(RegionBox(Box(0, 0, 0, 1, 1, 1)));
  RenderDestination render(entity_, destination, Services());
  // Made while selected: drawn at once; the empty adjacent region commits
  // an empty drawing.
  for (int slot = 0; slot < RenderDestination::kSlots; ++slot)
    ASSERT_NE(render.GetRegionNode(slot), nullptr) << slot;
  EXPECT_EQ(LineBounds(render.GetRegionNode(0)), Box(-0.5, 0, -0.5, 1.5, 1, 1.5));
  EXPECT_EQ(Lines(render.GetRegionNode(1)).front().g, 1.0f);
  EXPECT_TRUE(Lines(render.GetRegionNode(2)).empty());
  ShowDebugShapes(0);
  for (int slot = 0; slot < RenderDestination::kSlots; ++slot)
    EXPECT_EQ(render.GetRegionNode(slot), nullptr);
}

TEST_F(TerrainGlTest, SensorsAreDrawnAsBoxesUntilHidden) {
  auto sensors = entity_->AddComponent<om::SensorList>();
  sensors->AddSensor("sight", 2);
  auto sight = sensors->GetSensors().Get("sight");
  ASSERT_TRUE(sight);
  sight->SetCube(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(4, 2, 4), 0));
  RenderSensorList render(entity_, sensors, Services());
  EXPECT_EQ(render.GetSensorNodeCount(), 0u);
  ShowDebugShapes(int(entity_->GetObjectId()));
  const auto node = render.GetSensorNode("sight");
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->GetName(), "sight");
  EXPECT_EQ(LineBounds(node), Box(-0.5, -0.5, -0.5, 3.5, 1.5, 3.5));
  EXPECT_EQ(Lines(node).front().g, 192.0f / 255);
  ShowDebugShapes(0);
  EXPECT_EQ(render.GetSensorNodeCount(), 0u);
  ShowDebugShapes(-1);
  EXPECT_NE(render.GetSensorNode("sight"), nullptr);
  EXPECT_NE(render.GetSensorNode("sight"), node);
}

// Green ground with a cut through it, under a red sky.
TEST_F(TerrainGlTest, TheTerrainIsDrawnWithItsCut) {
  const int kGreen = int(csg::Color4(0, 255, 0, 255).ToInteger());
  auto terrain = entity_->AddComponent<om::Terrain>();
  terrain->AddTile(csg::Region3(Box(-32, 0, -32, 32, 4, 32, kGreen)));
  RenderTerrain render(Root(), entity_, terrain, Services());
  auto cut = RegionBox(Box(-4, 1, -4, 4, 4, 4));
  render.AddCut(cut);
  const auto camera = renderer_->GetCamera();
  ASSERT_TRUE(camera);
  camera->SetPosition(Point3(0, 30, 40));
  camera->LookAt(Point3(0, 0, 0));
  Frame();
  Frame();
  const Image image = Screenshot("client_terrain.png");
  ASSERT_GT(image.width, 0);
  const uint8_t* ground = image.At(image.width / 2, image.height * 3 / 4);
  EXPECT_GT(ground[1], ground[0]) << int(ground[0]) << " " << int(ground[1]);
  const uint8_t* sky = image.At(image.width / 2, 2);
  EXPECT_GT(sky[0], sky[1]);
}

// A blue block; records how it was posed.
class IconTestSubject : public IconSubject {
 public:
  explicit IconTestSubject(std::shared_ptr<game_engine::RenderModel> model)
      : model_(std::move(model)) {}
  std::shared_ptr<game_engine::RenderNode> GetNode() override { return model_; }
  bool HasAnimation(const std::string& animation) override {
    asked.push_back(animation);
    return animation == "idle.json";
  }
  void ApplyCustomPose(const std::string& animation, int timeMs) override {
    posed.push_back(animation + " " + std::to_string(timeMs));
  }
  void Destroy() override { model_->Destroy(); }
  static std::vector<std::string> asked;
  static std::vector<std::string> posed;

 private:
  std::shared_ptr<game_engine::RenderModel> model_;
};
std::vector<std::string> IconTestSubject::asked;
std::vector<std::string> IconTestSubject::posed;

TEST_F(TerrainGlTest, AnIconIsRenderedCroppedAndWritten) {
  IconGenerator generator(
      *renderer_, res::ResourceManager::GetInstance(),
      core::System::GetInstance().GetTempDirectory(),
      [](const std::string&,
         const std::shared_ptr<game_engine::RenderNode>& root) -> std::unique_ptr<IconSubject> {
        csg::Mesh mesh;
        csg::RegionToMesh(csg::Region3i(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(2, 3, 2),
                                                    int(csg::Color4(0, 0, 255, 255).ToInteger()))),
                          mesh, Point3(-1, 0, -1), false, 0);
        return std::make_unique<IconTestSubject>(
            game_engine::GeometryCreationUtils::GetInstance().AddMeshNode(
                root, mesh, "materials/voxel.material.json"));
      });
  std::string path;
  bool ok = false;
  int answers = 0;
  generator.GenerateIcon("brindlemoor:test:block", [&](const std::string& p, bool o) {
    path = p;
    ok = o;
    ++answers;
  });
  for (int i = 0; i < 3 && answers == 0; ++i) Frame();
  ASSERT_EQ(answers, 1);
  ASSERT_TRUE(ok);
  // Without icon settings: the idle fall-backs, in order.
  EXPECT_EQ(IconTestSubject::asked, (std::vector<std::string>{"idle_breathe.json", "idle.json"}));
  EXPECT_EQ(IconTestSubject::posed, (std::vector<std::string>{"idle.json 0"}));
  EXPECT_EQ(path, "saved_objects/generated_icons/brindlemoor.test.block.png");
  const fs::path file = core::System::GetInstance().GetTempDirectory() / path;
  fs::copy_file(file, OutputFile("client_icon.png"), fs::copy_options::overwrite_existing);
  const Image icon = ReadPng(file);
  ASSERT_GT(icon.width, 0);
  EXPECT_EQ(icon.width, icon.height);
  EXPECT_LE(icon.width, 256);
  const uint8_t* centre = icon.At(icon.width / 2, icon.height / 2);
  EXPECT_EQ(centre[3], 255);
  EXPECT_GT(centre[2], centre[0]);  // blue, in RGBA order
  fs::remove(file);
}

TEST_F(TerrainGlTest, ThePerformanceDisplayDrawsBarsAndALegend) {
  PerfHud hud(Services(), *engine_);
  static const char kBig[] = "render fire traces";
  static const char kSmall[] = "update perfhud";
  for (int i = 0; i < 300; ++i) {
    perfmon::Frame frame;
    frame.GetCounter(kBig)->Add(uint64_t(perfmon::MillisecondsToCounter(60)));
    frame.GetCounter(kSmall)->Add(uint64_t(perfmon::MillisecondsToCounter(20)));
    hud.GetHistory().AddFrame(frame);
  }
  Frame();
  Frame();
  const Image image = Screenshot("client_perf_display.png");
  ASSERT_GT(image.width, 0);
  // The bottom of the graph is the largest counter, rank 0's colour.
  const csg::Rect2& rect = hud.GetRect();
  const double scale = image.height;
  const uint8_t* bar = image.At(int(rect.min.x * scale + 100), int(rect.max.y * scale) - 20);
  EXPECT_NEAR(bar[0], 0xbf, 8);
  EXPECT_NEAR(bar[1], 0x36, 8);
  EXPECT_NEAR(bar[2], 0x32, 8);
  // The first swatch of the legend has the same colour.
  const double xSplit = rect.min.x + 0.75 * (rect.max.x - rect.min.x);
  const uint8_t* swatch = image.At(int(xSplit * scale) + 8, int(rect.min.y * scale) + 8);
  EXPECT_NEAR(swatch[0], 0xbf, 8);
  // Its label, "render fire traces" in white over a black shadow, 21 pixels
  // right of the swatch: the game's font texture must give it strokes.
  int white = 0, shadow = 0;
  const int labelX = int(xSplit * scale) + 21, labelY = int(rect.min.y * scale);
  for (int y = labelY; y < labelY + 20; ++y) {
    for (int x = labelX; x < labelX + 10 * int(sizeof(kBig) - 1); ++x) {
      const uint8_t* p = image.At(x, y);
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++white;
      if (p[0] < 40 && p[1] < 40 && p[2] < 40) ++shadow;
    }
  }
  EXPECT_GT(white, 300) << "label strokes";
  EXPECT_GT(shadow, 100) << "label shadow";
  EXPECT_EQ(hud.GetReport(),
            "Timeline profile:\n  render fire traces: 60\n  update perfhud: 20\n"
            "  remaining counters...: 0\n");
}

// The real browser's page, a blue quarter and transparent elsewhere.
const char kQuarterPage[] = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; overflow: hidden; }
#quarter { position: absolute; left: 0; top: 0; width: 25%; height: 25%; background: #00f; }
</style></head><body><div id="quarter"></div></body></html>)";

TEST_F(TerrainGlTest, TheScreenshotShowsTheRealBrowsersPageOverTheWorld) {
  if (chromium::FindBrowserProgram("").empty()) GTEST_SKIP() << "no browser program";
  const int kGreen = int(csg::Color4(0, 255, 0, 255).ToInteger());
  auto terrain = entity_->AddComponent<om::Terrain>();
  terrain->AddTile(csg::Region3(Box(-32, 0, -32, 32, 4, 32, kGreen)));
  RenderTerrain render(Root(), entity_, terrain, Services());
  const auto camera = renderer_->GetCamera();
  ASSERT_TRUE(camera);
  camera->SetPosition(Point3(0, 30, 40));
  camera->LookAt(Point3(0, 0, 0));

  const csg::Point2i size = renderer_->GetScreenSize();
  ASSERT_GT(size.x, 0);
  // Tests before may have left a page in the renderer's buffer, and the
  // browser only sends what changes of its own frames: start from a clear one.
  const std::vector<uint32_t> clear(size_t(size.x) * size.y, 0);
  renderer_->UpdateUiBuffer(size, csg::Region2i(csg::Cube2i(csg::Point2i(0, 0), size)),
                            clear.data());
  // The world alone first: where the page is transparent it must stay so,
  // whatever sky the tests before left set.
  ImageFiles images(OutputFile("page_over_world"), [this](const fs::path& file, int) {
    if (!renderer_->SaveScreenshot(file.string())) throw std::runtime_error("no screenshot");
  });
  Frame();
  Frame();
  const std::string worldShot = images.TakeScreenshot("world");
  ASSERT_FALSE(worldShot.empty());
  const Image world = ReadPng(worldShot);
  fs::remove(worldShot);
  ASSERT_EQ(world.width, size.x);
  const csg::Point2i skyPoint(size.x * 7 / 8, 2);
  const std::vector<uint8_t> skyBefore(world.At(skyPoint.x, skyPoint.y),
                                       world.At(skyPoint.x, skyPoint.y) + 3);

  std::unique_ptr<chromium::IBrowser> browser =
      chromium::CreateBrowser(MakeBrowserWindow(renderer_->GetWindowHandle(), {}), size, 0);
  browser->SetRequestHandler([](const chromium::IBrowser::Request&, auto deferred) {
    deferred->ResolveWithContent(kQuarterPage, "text/html");
  });
  browser->Navigate("http://veldrin/ui/quarter.html");
  const csg::Point2i inside(size.x / 8, size.y / 8);
  const csg::Point2i outside(size.x / 2, size.y * 3 / 4);
  // Until a hand-over to the renderer carried the page: the browser may
  // first paint a frame of its own, opaque all over.
  const auto isPage = [&](const uint32_t* pixels) {
    const uint32_t quarter = pixels[size_t(inside.y) * size.x + inside.x];
    const bool blue = quarter >> 24 == 0xFF && (quarter & 0xFF) > 200 &&
                      (quarter >> 8 & 0xFF) < 40 && (quarter >> 16 & 0xFF) < 40;
    return blue && pixels[size_t(outside.y) * size.x + outside.x] >> 24 == 0;
  };
  bool handedOver = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!handedOver && std::chrono::steady_clock::now() < deadline) {
    browser->Work();
    browser->UpdateDisplay(
        [&](const csg::Point2i& view, const csg::Region2i& dirty, const uint32_t* pixels) {
          renderer_->UpdateUiBuffer(view, dirty, pixels);
          handedOver = view == size && isPage(pixels);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(handedOver);
  EXPECT_TRUE(browser->HasMouseFocus(inside.x, inside.y));
  EXPECT_FALSE(browser->HasMouseFocus(outside.x, outside.y));
  Frame();
  Frame();

  // As the screenshot key takes it.
  const std::string shot = images.TakeScreenshot("screenshot");
  ASSERT_FALSE(shot.empty());
  fs::copy_file(shot, OutputFile("client_page_over_world.png"),
                fs::copy_options::overwrite_existing);
  const Image image = ReadPng(shot);
  fs::remove(shot);  // kept once, under its fixed name
  ASSERT_EQ(image.width, size.x);
  const uint8_t* page = image.At(inside.x, inside.y);
  EXPECT_GT(page[2], 200);
  EXPECT_LT(page[0], 40);
  EXPECT_LT(page[1], 40);
  const uint8_t* ground = image.At(outside.x, outside.y);
  EXPECT_GT(ground[1], ground[0]) << int(ground[0]) << " " << int(ground[1]);
  const uint8_t* sky = image.At(skyPoint.x, skyPoint.y);
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_NEAR(sky[channel], skyBefore[channel], 8) << "channel " << channel;
  }
}

}  // namespace
}  // namespace veldrin::client
