/*
 * Checks the renderer through frames drawn on a real OpenGL context, from its settings and window
 * to fog, resource reloads, input and closing. A usual case calls Start, changes something through
 * renderer_, draws with Frame and then compares engine parameters, log lines or pixels of a saved
 * picture. Cases whose start must fail build their own engine and leave the fixture's empty.
 * DISPLAY, the working directory and the global engine instance belong to the whole process, so a
 * case that changes one puts it back before it ends.
 */
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <SFML/Audio/Listener.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/config.h"
#include "core/exit_order.h"
#include "core/tests/category_level.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "csg/mesh.h"
#include "csg/region_tools.h"
#include "game_engine/camera.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/legacy_game_engine/window_icon.h"
#include "game_engine/render_mesh.h"
#include "game_engine/render_model.h"
#include "game_engine/scene.h"
#include "game_engine/staged_render_task.h"
#include "game_engine/tests/renderer_gl_fixture.h"
#include "game_engine/tests/window_property.h"
#include "game_engine/window_events.h"
#include "kiln3d/engine_utils.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/tests/headless_gl.h"
#include "resources/resource_manager.h"

namespace veldrin::game_engine {
namespace {

namespace fs = std::filesystem;

// An empty settings object stands for a first run: run_once comes out true though the file never
// set it. The window opens on the UI-only pipeline while the forward one is already named as the
// main pipeline.
TEST_F(RendererGlTest, AFirstRunChoosesSettingsFromTheGpuAndOpensTheWindow) {
  Start();
  const RendererConfig& config = renderer_->GetConfig();
  // llvmpipe is not in the score tree: the 750 row.
  EXPECT_TRUE(config.run_once.value);
  EXPECT_FALSE(config.enable_vsync.value);
  EXPECT_FALSE(config.use_high_quality.value);
  EXPECT_TRUE(config.enable_shadows.value);
  EXPECT_EQ(config.shadow_quality.value, 1);
  EXPECT_EQ(config.draw_distance.value, 1000.0f);
  EXPECT_EQ(renderer_->GetScreenSize(), (csg::Point<int, 2>(1280, 720)));
  ASSERT_NE(renderer_->GetWindowHandle(), nullptr);
  EXPECT_EQ(renderer_->GetCurrentPipelineName(), KilnRenderer::kUiOnlyPipeline);
  EXPECT_EQ(renderer_->GetMainPipelineName(), KilnRenderer::kForwardPipeline);
  EXPECT_TRUE(Logged("Finished OpenGL Initialization"));

  const SystemStats stats = renderer_->GetStats();
  EXPECT_NE(stats.gpu_renderer.find("llvmpipe"), std::string::npos) << stats.gpu_renderer;
  EXPECT_NE(stats.gl_version, "undefined");
  // No frame yet: no frame time to divide by.
  EXPECT_EQ(stats.frame_rate, 0);
}

TEST_F(RendererGlTest, TheWindowCarriesTheIconAtEverySize) {
  Start();
  // Per picture: its width and height, then one ARGB value a pixel.
  const std::vector<unsigned long> property =
      testing::ReadCardinalProperty(renderer_->GetWindowHandle(), "_NET_WM_ICON");
  const std::vector<WindowIconImage> drawn = DrawWindowIcon();
  std::vector<int> sizes;
  size_t at = 0;
  // Walks the flat list picture by picture: a 16 by 16 picture would take 2 + 256 = 258 values,
  // after which the next header starts. The checks below end the walk before a size that runs past
  // the end is used to read pixels.
  while (at + 2 <= property.size()) {
    const size_t width = property[at], height = property[at + 1];
    at += 2;
    ASSERT_EQ(width, height);
    ASSERT_LE(at + width * height, property.size());
    const size_t image = sizes.size();
    sizes.push_back(int(width));
    ASSERT_LT(image, drawn.size());
    ASSERT_EQ(size_t(drawn[image].size), width);
    int differ = 0;
    for (size_t i = 0; i < width * height; ++i) {
      const uint8_t* p = &drawn[image].rgba[i * 4];
      // RGBA bytes are packed to ARGB: red 0x11, green 0x22, blue 0x33 and alpha 0xFF make
      // 0xFF112233. The cast to unsigned matters for alpha, as an int shifted left by 24 could run
      // into the sign bit.
      const uint32_t argb = unsigned(p[3]) << 24 | unsigned(p[0]) << 16 | p[1] << 8 | p[2];
      // Xlib widens each value to a long, sign and all.
      differ += uint32_t(property[at + i]) != argb;
    }
    EXPECT_EQ(differ, 0) << width;
    at += width * height;
  }
  EXPECT_EQ(at, property.size());
  EXPECT_EQ(sizes, std::vector<int>(kWindowIconSizes.begin(), kWindowIconSizes.end()));
}

TEST_F(RendererGlTest, SavedSettingsAreKeptAndClampedToTheMonitor) {
  struct Case {
    const char* settings;
    int width, height;
    bool unknownMonitor;
  };
  // A size too large comes out as 1280 by 720 and one too small as 320 by 240, while 640 by 480 is
  // kept. The last case also names a screen position, 5000, where no monitor is, so the primary
  // one is used and the saved window offset 40 becomes 0.
  const Case cases[] = {
      {R"({"renderer": {"run_once": true, "screen_width": 4000, "screen_height": 3000}})", 1280,
       720, false},
      {R"({"renderer": {"run_once": true, "screen_width": 100, "screen_height": 100}})", 320, 240,
       false},
      {R"({"renderer": {"run_once": true, "screen_width": 640, "screen_height": 480,
           "last_screen_x": 5000, "last_window_x": 40, "last_window_y": 30}})",
       640, 480, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Start makes a new log as well as a new engine, so the monitor warning is looked for among
    // this case's messages.
    Start(c.settings);
    EXPECT_EQ(renderer_->GetScreenSize(), (csg::Point<int, 2>(c.width, c.height)));
    EXPECT_EQ(renderer_->GetConfig().screen_width.value, c.width);
    EXPECT_EQ(Logged("Could not find monitor.  Using primary."), c.unknownMonitor);
    if (c.unknownMonitor) {
      EXPECT_EQ(renderer_->GetConfig().last_window_x.value, 0);
    }
    // A saved run keeps its own vsync.
    EXPECT_TRUE(renderer_->GetConfig().enable_vsync.value);
    Stop();
  }
}

TEST_F(RendererGlTest, ApplyingSettingsPicksThePipelineAndItsStages) {
  Start();
  bool caps[3] = {};
  k3dGetCapabilities(caps, nullptr);
  RendererConfig config = renderer_->GetConfig();
  config.use_high_quality.value = false;
  config.enable_ssao.value = true;
  config.msaa_samples.value = 2;
  config.max_lights.value = 9;
  renderer_->UpdateConfig(config, Renderer::APPLY_CONFIG);
  EXPECT_FALSE(renderer_->GetConfig().enable_ssao.value);
  EXPECT_EQ(renderer_->GetConfig().msaa_samples.value, 0);
  EXPECT_EQ(renderer_->GetMainPipelineName(), KilnRenderer::kForwardPipeline);
  EXPECT_EQ(k3dGetOption(16), 9.0f);
  EXPECT_EQ(renderer_->GetPostProcessTexture(0), nullptr);

  if (!caps[0]) GTEST_SKIP() << "the device offers no high quality";
  renderer_->SetDrawWorld(true);
  config.use_high_quality.value = true;
  config.enable_ssao.value = true;
  config.msaa_samples.value = 1;
  renderer_->UpdateConfig(config, Renderer::APPLY_CONFIG);
  EXPECT_EQ(renderer_->GetCurrentPipelineName(), KilnRenderer::kPostProcessPipeline);
  const K3DRes pipeline = renderer_->GetPipeline(KilnRenderer::kPostProcessPipeline);
  // FSAA and Composite take turns: with msaa_samples at 1 FSAA is on and Composite off, and with 0
  // it is the other way round, as checked further down.
  EXPECT_TRUE(StageOn(pipeline, "Collect SSAO"));
  EXPECT_TRUE(StageOn(pipeline, "FSAA"));
  EXPECT_FALSE(StageOn(pipeline, "Composite"));
  // Holding the shared pointers keeps the four textures alive, so a texture made anew by the
  // second apply could not happen to have the same address and pass for the old one.
  std::shared_ptr<Texture> first[4];
  for (int i = 0; i < 4; ++i) {
    first[i] = renderer_->GetPostProcessTexture(i);
    ASSERT_NE(first[i], nullptr) << i;
  }
  // A second apply makes no new look-ups; the stages follow the settings.
  config.enable_ssao.value = false;
  config.msaa_samples.value = 0;
  renderer_->UpdateConfig(config, Renderer::APPLY_CONFIG);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(renderer_->GetPostProcessTexture(i), first[i]) << i;
  EXPECT_FALSE(StageOn(pipeline, "Collect SSAO"));
  EXPECT_FALSE(StageOn(pipeline, "FSAA"));
  EXPECT_TRUE(StageOn(pipeline, "Composite"));
  // The frame goes on with the high-quality pipeline.
  Frame();
  EXPECT_TRUE(k3dIsResLoaded(pipeline));
}

// PERSIST_CONFIG without APPLY_CONFIG writes the file but must leave the running engine as it is,
// so the engine's option is compared with its value from before.
TEST_F(RendererGlTest, PersistingAloneWritesTheKeysAndLeavesTheEngine) {
  Start();
  const float shadows = k3dGetOption(13);
  RendererConfig config = renderer_->GetConfig();
  config.enable_shadows.value = !config.enable_shadows.value;
  config.screen_width.value = 1111;
  renderer_->UpdateConfig(config, Renderer::PERSIST_CONFIG);
  EXPECT_EQ(k3dGetOption(13), shadows);
  // A separate Config reads the file afresh, so the values do not come from the one in memory. The
  // defaults passed below differ from the expected values (false, 0 and the old shadow setting),
  // so a key missing from the file fails the check too.
  core::Config again;
  Load(again);
  EXPECT_TRUE(again.Get<bool>("renderer.run_once", false));
  EXPECT_EQ(again.Get<int>("renderer.screen_width", 0), 1111);
  EXPECT_EQ(again.Get<bool>("renderer.enable_shadows", shadows != 0), shadows == 0);
}

// Tells the two pipelines apart by a red sky: the UI-only frame must stay black although the sky
// is set, and the world frame must show it. The bounds leave room for small colour differences.
TEST_F(RendererGlTest, UiOnlyAndForwardFramesReachTheScreenshot) {
  Start();
  renderer_->SetSkyColors(csg::Point<double, 3>(1, 0, 0), csg::Point<double, 3>(1, 0, 0));
  // The UI alone: nothing but the cleared screen.
  Frame(2);
  ASSERT_TRUE(renderer_->SaveScreenshot(OutputFile("renderer_ui_only.png").string()));
  const Image ui = ReadPng(OutputFile("renderer_ui_only.png"));
  ASSERT_EQ(ui.width, 1280);
  ASSERT_EQ(ui.height, 720);
  for (int y : {0, 360, 719})
    for (int x : {0, 640, 1279}) {
      const uint8_t* p = ui.At(x, y);
      EXPECT_LT(p[0] + p[1] + p[2], 10) << x << "," << y;
    }

  // The world: the camera sits inside the sky sphere, which is red.
  renderer_->SetDrawWorld(true);
  EXPECT_EQ(renderer_->GetCurrentPipelineName(), KilnRenderer::kForwardPipeline);
  Frame(2);
  ASSERT_TRUE(renderer_->SaveScreenshot(OutputFile("renderer_forward.png").string()));
  const Image world = ReadPng(OutputFile("renderer_forward.png"));
  ASSERT_EQ(world.width, 1280);
  const uint8_t* centre = world.At(640, 360);
  EXPECT_GT(centre[0], 200);
  EXPECT_LT(centre[1], 40);
  EXPECT_LT(centre[2], 40);
  EXPECT_TRUE(k3dIsResLoaded(renderer_->GetPipeline(KilnRenderer::kFogPipeline)));
  // A frame to the window swaps and goes on.
  Frame(0);
  EXPECT_GT(renderer_->GetTriangleCount(), 0);
}

// A dark slab turned 20 degrees against the red sky: its long edges are
// stairs without anti-aliasing. The edge-smoothing stage blends them: the
// stairs' pixels take shares of both colours, the rest stays as it was, and
// nothing comes out darker or brighter than the two colours it mixes.
TEST_F(RendererGlTest, HighQualitySmoothsAnEdgeWithoutDarkeningIt) {
  Start(R"({"renderer": {"run_once": true, "screen_width": 320, "screen_height": 240}})");
  bool caps[3] = {};
  k3dGetCapabilities(caps, nullptr);
  if (!caps[0]) GTEST_SKIP() << "the device offers no high quality";
  renderer_->SetSkyColors(csg::Point<double, 3>(1, 0, 0), csg::Point<double, 3>(1, 0, 0));
  renderer_->SetDrawWorld(true);
  // The slab spans x from 0 to 40 in front of the camera, so unturned its left edge would run down
  // the middle of the picture. The turn makes that edge cross pixel columns row by row, which
  // gives the stairs the test needs.
  csg::Mesh mesh;
  const csg::Region<double, 3> slab(
      csg::Cube<double, 3>(csg::Point<double, 3>(0, -40, -31), csg::Point<double, 3>(40, 40, -30)));
  csg::RegionTools<double, 3>().ForEachPlane(
      slab, [&](const csg::Region<double, 2>& plane, const csg::PlaneInfo<double, 3>& info) {
        mesh.AddRegion(plane, info, 0);
      });
  std::shared_ptr<RenderModel> model = GeometryCreationUtils::GetInstance().AddMeshNode(
      engine_->GetScene("default")->GetRootNode(), mesh, "materials/voxel.material.json");
  ASSERT_TRUE(model);
  model->SetTransform(0, 0, 0, 0, 0, 20, 1, 1, 1);

  // Takes the same scene at a given msaa_samples, so the two pictures differ in that setting
  // alone. SSAO stays off because its shading could change pixels away from the edge, which must
  // match.
  const auto shoot = [this](int msaa, const char* name) {
    RendererConfig config = renderer_->GetConfig();
    config.use_high_quality.value = true;
    config.enable_ssao.value = false;
    config.msaa_samples.value = msaa;
    renderer_->UpdateConfig(config, Renderer::APPLY_CONFIG);
    Frame(2);
    Frame(2);
    return Screenshot(name);
  };
  const Image hard = shoot(0, "renderer_edge_hard.png");
  const Image smooth = shoot(1, "renderer_edge_smooth.png");
  ASSERT_EQ(hard.width, 320);
  ASSERT_EQ(smooth.width, 320);
  ASSERT_EQ(smooth.height, hard.height);
  // Row 120 is the middle of 240 rows. The slab starts near column 160, half of 320, so column 200
  // lies on it and column 20 in the sky. Red alone tells them apart.
  const int dark = hard.At(200, 120)[0], sky = hard.At(20, 120)[0];
  ASSERT_GT(sky - dark, 100) << "no edge to smooth";

  int stairs = 0, blended = 0;
  // The outermost rows and columns are left out, so the three by three neighbourhood read below
  // stays inside the picture.
  for (int y = 1; y + 1 < hard.height; ++y)
    for (int x = 1; x + 1 < hard.width; ++x) {
      const uint8_t* h = hard.At(x, y);
      const uint8_t* s = smooth.At(x, y);
      int low = 255, high = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          low = std::min<int>(low, hard.At(x + dx, y + dy)[0]);
          high = std::max<int>(high, hard.At(x + dx, y + dy)[0]);
        }
      if (high - low < 100) {
        // Away from the edge: untouched.
        EXPECT_NEAR(s[0], h[0], 2) << x << "," << y;
        continue;
      }
      ++stairs;
      EXPECT_GE(s[0] + 2, low) << x << "," << y;
      EXPECT_LE(s[0], high + 2) << x << "," << y;
      // Blended means clearly inside the range: with low 20 and high 255, red from 31 to 244
      // counts.
      if (s[0] > low + 10 && s[0] + 10 < high) ++blended;
    }
  // More than 100 stair pixels are needed before the share means anything; with 200 of them at
  // least 51 must be blended.
  ASSERT_GT(stairs, 100);
  EXPECT_GT(blended, stairs / 4) << blended << " of " << stairs;
}

// A device that cannot read back what it draws (a virtual machine's
// driver, here Mesa told to name such a vendor) saves the game's fixed
// picture instead of the frame.
TEST_F(RendererGlTest, ADeviceLimitedEngineSavesTheFixedPicture) {
  {
    // Read when the context is made; the run's own value comes back after.
    const char* const runs = std::getenv("force_gl_vendor");
    // Copied, since setenv may make the pointer from getenv invalid. The pointer itself still
    // tells below whether the variable was set at all, because an empty value and no value are put
    // back differently.
    const std::string kept = runs ? runs : "";
    setenv("force_gl_vendor", "Parallels", 1);
    Start();
    if (runs)
      setenv("force_gl_vendor", kept.c_str(), 1);
    else
      unsetenv("force_gl_vendor");
  }
  ASSERT_TRUE(engine_->GetCapabilities().deviceLimited) << "the driver did not take the vendor";
  // The sky is made red so that the frame cannot pass for the stored picture, whose top must be
  // blue with red below 120.
  renderer_->SetSkyColors(csg::Point<double, 3>(1, 0, 0), csg::Point<double, 3>(1, 0, 0));
  renderer_->SetDrawWorld(true);
  Frame(1);
  const Image saved = Screenshot("renderer_limited.png");
  // textures/save_screenshot.jpg: sky above, grass below.
  ASSERT_EQ(saved.width, 256);
  ASSERT_EQ(saved.height, 144);
  const uint8_t* sky = saved.At(128, 4);
  EXPECT_GT(sky[2], 150);
  EXPECT_LT(sky[0], 120);
  const uint8_t* grass = saved.At(128, 140);
  EXPECT_GT(grass[1], grass[0] + 20);
  EXPECT_GT(grass[1], grass[2] + 20);
}

TEST_F(RendererGlTest, SkyStarsAndListenerFollowTheCamera) {
  Start();
  renderer_->GetCamera()->SetPosition(csg::Point<double, 3>(3, 4, 5));
  Frame();
  // With a draw distance of 1000 the sky sits at y = 4 - 200 = -196 with a vertical scale of 400,
  // while the stars sit at the camera's own height with scale 900.
  const float d = renderer_->GetConfig().draw_distance.value;
  float t[3], r[3], sc[3];
  renderer_->GetSkyMesh()->GetTransformComponents(&t[0], &t[1], &t[2], &r[0], &r[1], &r[2], &sc[0],
                                                  &sc[1], &sc[2]);
  EXPECT_FLOAT_EQ(t[0], 3);
  EXPECT_FLOAT_EQ(t[1], 4 - 0.2f * d);
  EXPECT_FLOAT_EQ(t[2], 5);
  EXPECT_NEAR(r[0], 25, 1e-3);
  EXPECT_NEAR(sc[1], 0.4f * d, 1e-2);
  renderer_->GetStarfieldMesh()->GetTransformComponents(&t[0], &t[1], &t[2], &r[0], &r[1], &r[2],
                                                        &sc[0], &sc[1], &sc[2]);
  EXPECT_FLOAT_EQ(t[1], 4);
  EXPECT_NEAR(r[0], 0, 1e-3);
  EXPECT_NEAR(sc[0], 0.9f * d, 1e-2);
  const sf::Vector3f heard = sf::Listener::getPosition();
  EXPECT_EQ(heard, sf::Vector3f(3, 4, 5));
  const sf::Vector3f facing = sf::Listener::getDirection();
  EXPECT_NEAR(facing.z, -1, 1e-5);
}

TEST_F(RendererGlTest, AResizeMovesTheViewportAndTellsTheClient) {
  Start();
  std::vector<csg::Cube<int, 2>> told;
  renderer_->SetScreenResizeCallback([&told](csg::Cube<int, 2> rect) { told.push_back(rect); });
  // Read before the resize, because Resize must replace the screenshot texture by a new one rather
  // than keep the old handle.
  const K3DRes before = renderer_->GetScreenshotTexture();
  renderer_->Resize(1600, 900);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].min, (csg::Point<int, 2>(0, 0)));
  EXPECT_EQ(told[0].max, (csg::Point<int, 2>(1600, 900)));
  const K3DNode camera = renderer_->GetCamera()->GetNode();
  EXPECT_EQ(k3dGetNodeParamI(camera, 611), 1600);
  EXPECT_EQ(k3dGetNodeParamI(camera, 612), 900);
  EXPECT_FLOAT_EQ(k3dGetNodeParamF(camera, 608, 0), 1000.0f);
  EXPECT_FLOAT_EQ(k3dGetNodeParamF(camera, 607, 0), 2.0f);
  EXPECT_NE(renderer_->GetScreenshotTexture(), 0);
  EXPECT_NE(renderer_->GetScreenshotTexture(), before);
  EXPECT_TRUE(Logged("Window resized to "));

  // The same size again and a size of zero are both ignored, with a log line of their own; the
  // client hears nothing and the last real size stays.
  renderer_->Resize(1600, 900);
  renderer_->Resize(0, 0);
  EXPECT_EQ(told.size(), 1u);
  EXPECT_TRUE(Logged("ignoring duplicate screen resize to "));
  EXPECT_TRUE(Logged("ignoring screen resize to "));
  EXPECT_EQ(renderer_->GetScreenSize(), (csg::Point<int, 2>(1600, 900)));
}

// GetScreenRay takes pixels counted from the top left, pickRay takes shares of the viewport
// counted from the bottom left, so y is turned over: pixel (0, 0) is (0, 1) and (1280, 720) is (1,
// 0).
TEST_F(RendererGlTest, ScreenRaysRunThroughTheViewportCorners) {
  Start();
  const K3DNode camera = renderer_->GetCamera()->GetNode();
  struct Case {
    int x, y;
    float nx, ny;
  };
  const Case cases[] = {{0, 0, 0, 1}, {1280, 720, 1, 0}, {640, 360, 0.5f, 0.5f}};
  for (const Case& c : cases) {
    float o[3], d[3];
    Kiln3DUtils::pickRay(camera, c.nx, c.ny, &o[0], &o[1], &o[2], &d[0], &d[1], &d[2]);
    const csg::Ray3 ray = renderer_->GetScreenRay(c.x, c.y);
    csg::Point<double, 3> expected(d[0], d[1], d[2]);
    expected.Normalize();
    EXPECT_NEAR(ray.origin.x, o[0], 1e-5);
    EXPECT_NEAR(ray.origin.z, o[2], 1e-5);
    EXPECT_NEAR(ray.direction.x, expected.x, 1e-5) << c.x;
    EXPECT_NEAR(ray.direction.y, expected.y, 1e-5) << c.y;
  }
}

TEST_F(RendererGlTest, ARayReportsAtMostTenHits) {
  Start();
  std::shared_ptr<RenderNode> root = engine_->GetScene("default")->GetRootNode();
  // Voxel cubes one behind the other along -z.
  std::vector<std::shared_ptr<RenderModel>> walls;
  // Cube i spans z from -11 - 2i to -10 - 2i: the first lies at -11 to -10, the twelfth at -33 to
  // -32, with a gap of 1 between neighbours. The ray towards z = -100 has all twelve in its way,
  // more than may be reported.
  for (int i = 0; i < 12; ++i) {
    csg::Mesh mesh;
    const csg::Region<double, 3> cube(csg::Cube<double, 3>(
        csg::Point<double, 3>(-1, -1, -11.0 - 2 * i), csg::Point<double, 3>(1, 1, -10.0 - 2 * i)));
    csg::RegionTools<double, 3>().ForEachPlane(
        cube, [&](const csg::Region<double, 2>& plane, const csg::PlaneInfo<double, 3>& info) {
          mesh.AddRegion(plane, info, 0);
        });
    walls.push_back(GeometryCreationUtils::GetInstance().AddMeshNode(
        root, mesh, "materials/voxel.material.json"));
    ASSERT_TRUE(walls.back());
  }
  // The walls' boxes are brought up to date by a frame.
  renderer_->SetDrawWorld(true);
  Frame();
  int hits = 0;
  renderer_->CastRay(
      csg::Point<double, 3>(0, 0, 0), csg::Point<double, 3>(0, 0, -100), 0,
      [&hits](const Point3f& point, const Point3f& normal, std::shared_ptr<RenderNode>) {
        ++hits;
        EXPECT_NEAR(point.x, 0, 1e-4);
        const double length = normal.Length();
        EXPECT_TRUE(length == 0 || std::abs(length - 1) < 1e-5);
      });
  EXPECT_EQ(hits, KilnRenderer::kMaxRayHits);
}

TEST_F(RendererGlTest, FogOfWarTakesUpToTenThousandBoxes) {
  Start();
  auto aabb = [this] {
    float b[6];
    k3dGetNodeAABB(renderer_->GetFogNode(), &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    return std::vector<float>(b, b + 6);
  };
  // The first update covers (-1000, -1000) to (1000, 1000).
  EXPECT_EQ(aabb(), (std::vector<float>{-1000, -50, -1000, 1000, 50, 1000}));

  // Boxes of width 1 with gaps of 1 between them, which cannot be merged into fewer: box i runs
  // from x = 2i to 2i + 1.
  auto rows = [](int count) {
    csg::Region<double, 2> region;
    for (int i = 0; i < count; ++i)
      region.AddUnique(csg::Cube<double, 2>(csg::Point<double, 2>(i * 2, 0),
                                            csg::Point<double, 2>(i * 2 + 1, 3)));
    return region;
  };
  // The last box, i = 9998, ends at x = 19997, and the region's second axis, 0 to 3, becomes z.
  // The height stays at -50 to 50, as it was for the first update.
  renderer_->UpdateFogOfWar(rows(9999));
  EXPECT_EQ(aabb(), (std::vector<float>{0, -50, 0, 19997, 50, 3}));
  renderer_->SetDrawWorld(true);
  Frame();
  EXPECT_FALSE(Logged("Reached limit on fow nodes!"));

  // One box more reaches the limit. It would have ended at x = 19999, so bounds that still end at
  // 19997 show that it was not added.
  renderer_->UpdateFogOfWar(rows(10000));
  EXPECT_TRUE(Logged("Reached limit on fow nodes!  Is region optimization broken?"));
  EXPECT_EQ(aabb(), (std::vector<float>{0, -50, 0, 19997, 50, 3}));
  // The fog camera looks straight down over the main camera's frustum.
  const K3DNode fog = renderer_->GetFogCamera()->GetNode();
  EXPECT_EQ(k3dGetNodeParamI(fog, 613), 1);
  EXPECT_LT(k3dGetNodeParamF(fog, 603, 0), k3dGetNodeParamF(fog, 604, 0));
}

// A white field under the default sky light, half of it explored: the
// explored half is drawn at the full ambient light, the rest dimmed.
TEST_F(RendererGlTest, TheExploredPartOfAFieldIsDrawnAtFullLight) {
  Start(R"({"renderer": {"run_once": true, "screen_width": 320, "screen_height": 240}})");
  renderer_->SetDrawWorld(true);
  csg::Mesh mesh;
  // White, so the pixel shows the light alone rather than light times a colour of the mesh.
  mesh.SetOverrideColor(csg::Color4(255, 255, 255, 255));
  const csg::Region<double, 3> field(csg::Cube<double, 3>(csg::Point<double, 3>(-200, -1, -200),
                                                          csg::Point<double, 3>(200, 0, 200)));
  csg::RegionTools<double, 3>().ForEachPlane(
      field, [&](const csg::Region<double, 2>& plane, const csg::PlaneInfo<double, 3>& info) {
        mesh.AddRegion(plane, info, 0);
      });
  const std::shared_ptr<RenderModel> model = GeometryCreationUtils::GetInstance().AddMeshNode(
      engine_->GetScene("default")->GetRootNode(), mesh, "materials/voxel.material.json");
  ASSERT_TRUE(model);
  const std::shared_ptr<Camera> camera = renderer_->GetCamera();
  // The camera stands above the field and looks down at its centre, so that the line x = 0 runs
  // down the middle of the picture, near column 160, and splits it into an explored and an
  // unexplored half.
  camera->SetPosition(csg::Point<double, 3>(0, 60, 40));
  camera->LookAt(csg::Point<double, 3>(0, 0, 0));
  // World x < 0, the left of the screen, explored.
  renderer_->UpdateFogOfWar(csg::Region<double, 2>(
      csg::Cube<double, 2>(csg::Point<double, 2>(-1000, -1000), csg::Point<double, 2>(0, 1000))));
  Frame(2);
  Frame(2);
  const Image shot = Screenshot("renderer_explored_field.png");
  ASSERT_EQ(shot.width, 320);
  // voxel.shader: white times its ambient (0.45, 0.45, 0.5) on a face turned
  // up, times 0.35 where unexplored.
  for (const auto& [x, y, factor] : std::vector<std::tuple<int, int, double>>{
           {60, 120, 1.0}, {100, 200, 1.0}, {260, 120, 0.35}, {220, 200, 0.35}}) {
    const uint8_t* pixel = shot.At(x, y);
    // Red is 0.45 * 255 = 114.75 on the explored side and about 40.2 on the other, blue 127.5 and
    // about 44.6. The tolerance of 6 is far too small to confuse the two sides.
    EXPECT_NEAR(pixel[0], 0.45 * 255 * factor, 6) << x << "," << y;
    EXPECT_NEAR(pixel[2], 0.5 * 255 * factor, 6) << x << "," << y;
  }
}

// Answers the image it is handed; renders nothing of its own.
class RecordingTask : public StagedRenderTask {
 public:
  // The format is taken as a bare number so that a test can also hand in one the renderer does not
  // know.
  RecordingTask(int size, uint8_t format) : size_(size), format_(format) {}
  csg::Point<int, 2> GetSize() const override { return {size_, size_}; }
  uint8_t GetFormat() const override { return format_; }
  void PreRender(std::shared_ptr<RenderNode> root, std::shared_ptr<Camera> camera) override {
    EXPECT_TRUE(root && camera);
    ++rendered;
  }
  void PostRender(std::shared_ptr<RenderNode>, std::shared_ptr<Camera>) override {}
  void OnImage(const std::string& bytes) override { images.push_back(bytes); }

  int rendered = 0;
  std::vector<std::string> images;

 private:
  int size_;
  uint8_t format_;
};

// One task is worked on at a time, in the order queued: PreRender comes in one frame and OnImage
// in the next. Frames 1 and 2 belong to first, 3 and 4 to second, 5 and 6 to odd.
TEST_F(RendererGlTest, StagedTasksTakeTwoFramesEach) {
  Start();
  auto first = std::make_shared<RecordingTask>(32, StagedRenderTask::RAW_PIXELS);
  auto second = std::make_shared<RecordingTask>(32, StagedRenderTask::PNG);
  auto odd = std::make_shared<RecordingTask>(16, 7);
  renderer_->QueueStagedRenderTask(first);
  renderer_->QueueStagedRenderTask(second);
  renderer_->QueueStagedRenderTask(odd);
  Frame();
  EXPECT_EQ(first->rendered, 1);
  EXPECT_TRUE(first->images.empty());
  EXPECT_EQ(second->rendered, 0);
  Frame();
  ASSERT_EQ(first->images.size(), 1u);
  EXPECT_EQ(first->images[0].size(), 32u * 32u * 4u);
  EXPECT_EQ(second->rendered, 0);
  Frame();
  EXPECT_EQ(second->rendered, 1);
  Frame();
  ASSERT_EQ(second->images.size(), 1u);
  // A PNG file begins with one non-text byte before these letters, hence the offset of 1.
  EXPECT_EQ(second->images[0].substr(1, 3), "PNG");
  Frame();
  Frame();
  // An unknown format still gets its answer, an empty string, so whoever waits for the image is
  // not left waiting.
  ASSERT_EQ(odd->images.size(), 1u);
  EXPECT_TRUE(odd->images[0].empty());
  EXPECT_TRUE(Logged(" Invalid StagedRenderTask format."));
}

TEST_F(RendererGlTest, ResourcesResolveBelowTheResourcePathOrFromTheRoot) {
  Start();
  // A leading slash names a path from the mods' root.
  const K3DRes rooted =
      k3dAddResource(9, "/brindlemoor/data/kiln/pipelines/ui_only.pipeline.xml", 0);
  // This name has no leading slash, so it is looked up below the resource path, where the file is
  // not found. LoadResources must log that and still load the other one.
  const K3DRes missing = k3dAddResource(4, "materials/no_such.material.json", 0);
  renderer_->LoadResources();
  EXPECT_TRUE(k3dIsResLoaded(rooted));
  EXPECT_TRUE(Logged("failed to find render resource materials/no_such.material.json reason: "));
  EXPECT_EQ(k3dQueryUnloadedResource(0), 0);

  // Reloading unloads what came from files; the next pass reads it again.
  const K3DRes forward = renderer_->GetPipeline(KilnRenderer::kForwardPipeline);
  ASSERT_TRUE(k3dIsResLoaded(forward));
  renderer_->ReloadResources();
  EXPECT_FALSE(k3dIsResLoaded(forward));
  // The screenshot texture does not come from a file, so a reload has to leave it loaded; the next
  // pass would have nothing to read it from.
  EXPECT_NE(renderer_->GetScreenshotTexture(), 0);
  EXPECT_TRUE(k3dIsResLoaded(renderer_->GetScreenshotTexture()));
  renderer_->LoadResources();
  EXPECT_TRUE(k3dIsResLoaded(forward));
  (void)missing;
}

TEST_F(RendererGlTest, ASecondInitializeBuildsTheScenesAgain) {
  Start();
  // While this pointer holds the old camera, the new one cannot be given its address, so unequal
  // pointers below really mean two cameras.
  const std::shared_ptr<Camera> first = renderer_->GetCamera();
  // The client initialises the engine twice during its start-up.
  engine_->Initialize();
  ASSERT_NE(renderer_->GetCamera(), nullptr);
  EXPECT_NE(renderer_->GetCamera(), first);
  EXPECT_NE(renderer_->GetFogNode(), 0);
  renderer_->SetSkyColors(csg::Point<double, 3>(0, 1, 0), csg::Point<double, 3>(0, 1, 0));
  renderer_->SetDrawWorld(true);
  Frame(2);
  ASSERT_TRUE(renderer_->SaveScreenshot(OutputFile("renderer_second_setup.png").string()));
  const Image image = ReadPng(OutputFile("renderer_second_setup.png"));
  ASSERT_EQ(image.width, 1280);
  EXPECT_GT(image.At(640, 360)[1], 200);
  // After the engine's shutdown the renderer holds no scene objects.
  engine_->Shutdown();
  EXPECT_EQ(renderer_->GetCamera(), nullptr);
  EXPECT_EQ(renderer_->GetFogNode(), 0);
  engine_->Initialize();
  EXPECT_NE(renderer_->GetCamera(), nullptr);
}

TEST_F(RendererGlTest, WithoutADisplayTheStartFailsWithTheWindowLibrarysError) {
  // DISPLAY must be set here, since a string cannot be built from a null pointer. It is copied
  // before unsetenv and put back at the end for the cases that follow.
  const std::string display = getenv("DISPLAY");
  unsetenv("DISPLAY");
  WriteFile(RootFile(), "{}");
  Load(core::Config::GetInstance());
  // A local engine, not the fixture's: engine_ stays empty, so TearDown has nothing to shut down.
  // GetRenderer alone must already bring the failure, without a call to Initialize.
  LegacyGameEngine engine;
  GameEngine::SetInstance(&engine);
  try {
    engine.GetRenderer();
    ADD_FAILURE() << "the renderer started without a display";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Unable to initialize glfw: ", 0), 0u)
        << error.what();
    EXPECT_NE(std::string(error.what()).find("DISPLAY"), std::string::npos) << error.what();
  }
  GameEngine::SetInstance(nullptr);
  setenv("DISPLAY", display.c_str(), 1);
}

// The window library starts on a display whose server has no GLX; the
// window's context is what it cannot give.
TEST_F(RendererGlTest, ADisplayWithoutOpenGlFailsTheWindowAfterTheWindowLibraryStarted) {
  std::string bare;
  ASSERT_EQ(Kiln3D::testing::HeadlessGl::startDisplayWithoutGl(bare), "");
  const std::string display = getenv("DISPLAY");
  setenv("DISPLAY", bare.c_str(), 1);
  WriteFile(RootFile(), R"({"renderer": {"run_once": true}})");
  Load(core::Config::GetInstance());
  log_ = std::make_unique<testing::LogFile>();
  std::string error;
  {
    // The block destroys the engine while DISPLAY still names the bare server and that server
    // still runs; after that the two are undone.
    LegacyGameEngine engine;
    GameEngine::SetInstance(&engine);
    try {
      engine.GetRenderer();
    } catch (const std::runtime_error& failure) {
      error = failure.what();
    }
    GameEngine::SetInstance(nullptr);
  }
  setenv("DISPLAY", display.c_str(), 1);
  Kiln3D::testing::HeadlessGl::stopDisplayWithoutGl();

  EXPECT_EQ(error, "Unable to create glfw window: GLX: GLX extension not found (code: 65542)");
  // The creation's failure, then the displays, all before the exception.
  const std::vector<std::string> lines = log_->Messages();
  // Gives the first line holding the text, or end. As end is greater than the position of any
  // line, the order checks below also fail when an earlier message is missing.
  const auto at = [&](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  const auto failed = at("Error trying to create glfw window.  (size:(1280, 720)  fullscreen:0)");
  const auto device = at(" Display device 0: ");
  ASSERT_NE(failed, lines.end());
  ASSERT_NE(device, lines.end());
  EXPECT_LT(at("Initializing OpenGL"), at("Creating OpenGL Window"));
  EXPECT_LT(at("Creating OpenGL Window"), failed);
  EXPECT_LT(failed, device);
  EXPECT_EQ(at("Creating OpenGL Context"), lines.end());
}

TEST_F(RendererGlTest, WithoutItsResourcesTheRendererLogsAndFramesGoOn) {
  // The path names a folder that holds none of the resources, so look-ups fail as they come: the
  // font by the end of the start, the UI pipeline by the first frame. Neither may stop the
  // renderer.
  Start(R"({"renderer": {"resource_path": "brindlemoor/nowhere"}})");
  EXPECT_TRUE(Logged("failed to find render resource overlays/font.material.json reason: "));
  Frame();
  EXPECT_TRUE(Logged("failed to find render resource pipelines/ui_only.pipeline.xml reason: "));
  renderer_->SetDrawWorld(true);
  Frame();
  Frame(2);
  // Nothing is left waiting: the missing files were offered once.
  EXPECT_EQ(k3dQueryUnloadedResource(0), 0);
  EXPECT_TRUE(renderer_->SaveScreenshot(OutputFile("renderer_no_resources.png").string()));
}

// A pipeline with one stage of the given name.
std::string PipelineWithStage(const std::string& stage) {
  return "<Pipeline name=\"scratch\"><CommandQueue><Stage id=\"" + stage +
         "\"><SwitchTarget/></Stage></CommandQueue></Pipeline>\n";
}

TEST_F(RendererGlTest, AWatchedChangeReloadsTheEngineResources) {
  // A copy of the game mod's manifest and engine resources, with a
  // scratch folder beside them.
  fs::remove(root_ / "mods");
  const fs::path source = fs::path(VELDRIN_GAME_MODS) / "brindlemoor";
  const fs::path game = root_ / "mods" / "brindlemoor";
  fs::create_directories(game / "scratch" / "pipelines");
  fs::create_directory_symlink(fs::path(VELDRIN_GAME_MODS) / "veldrin", root_ / "mods" / "veldrin");
  fs::copy_file(source / "manifest.json", game / "manifest.json");
  fs::copy(source / "data", game / "data", fs::copy_options::recursive);
  // Written through a second name outside the mods, so that changing it
  // is no change the watcher sees.
  const fs::path pipelineFile = root_ / "p.pipeline.xml";
  WriteFile(pipelineFile, PipelineWithStage("First"));
  // Two names for one file: a write to p.pipeline.xml in root_ changes what the engine reads below
  // scratch. This relies on WriteFile writing into the existing file, as a replaced one would no
  // longer be shared.
  fs::create_hard_link(pipelineFile, game / "scratch" / "pipelines" / "p.pipeline.xml");
  const fs::path oldDirectory = fs::current_path();
  fs::current_path(root_);
  Start(R"({"enable_renderer_file_watcher": true})");
  const K3DRes pipeline = renderer_->GetPipeline("/brindlemoor/scratch/pipelines/p.pipeline.xml");
  auto stage = [pipeline] { return std::string(k3dGetResParamStr(pipeline, 900, 0, 901)); };
  EXPECT_EQ(stage(), "First");

  // The new content now lies ready without a sign to the watcher, so the stage name tells whether
  // a reload took place: First means none, Second means one.
  WriteFile(pipelineFile, PipelineWithStage("Second"));
  // A script is no engine resource: nothing is read again.
  WriteFile(game / "scratch" / "a.lua", "return 1");
  Frame();
  EXPECT_EQ(stage(), "First");
  // A folder made during play is watched too.
  fs::create_directories(game / "scratch" / "later");
  // This frame lets the renderer take note of the new folder before a file is written into it.
  Frame();
  WriteFile(game / "scratch" / "later" / "a.json", "{}");
  Frame();
  EXPECT_EQ(stage(), "Second");
  EXPECT_TRUE(k3dIsResLoaded(renderer_->GetPipeline(KilnRenderer::kUiOnlyPipeline)));
  // The engine's fallback textures are no files and stay.
  EXPECT_TRUE(k3dIsResLoaded(k3dFindResource(7, "$Tex2D")));
  EXPECT_FALSE(Logged("failed to find render resource $Tex2D"));
  Stop();
  fs::current_path(oldDirectory);
}

// Premultiplied BGRA as the browser paints: 0xAARRGGBB in memory order.
TEST_F(RendererGlTest, TheUiPictureLiesOverTheWorldBlendedPremultiplied) {
  Start();
  renderer_->SetSkyColors(csg::Point<double, 3>(1, 0, 0), csg::Point<double, 3>(1, 0, 0));
  renderer_->SetDrawWorld(true);
  const csg::Point<int, 2> size(1280, 720);
  // Zero is fully transparent, so the top right and bottom left quarters are left for the world to
  // show through.
  std::vector<uint32_t> picture(size_t(size.x) * size.y, 0);
  for (int y = 0; y < size.y; ++y)
    for (int x = 0; x < size.x; ++x) {
      if (x < 640 && y < 360) picture[size_t(y) * size.x + x] = 0xFF0000FF;    // opaque blue
      if (x >= 640 && y >= 360) picture[size_t(y) * size.x + x] = 0x80008000;  // half green
    }
  csg::Region<int, 2> dirty;
  dirty.Add(csg::Cube<int, 2>(csg::Point<int, 2>(0, 0), size));
  renderer_->UpdateUiBuffer(size, dirty, picture.data());
  ASSERT_NE(renderer_->GetUiBuffer().GetMaterial(), 0);
  Frame(2);
  ASSERT_TRUE(renderer_->SaveScreenshot(OutputFile("renderer_ui_over_world.png").string()));
  const Image image = ReadPng(OutputFile("renderer_ui_over_world.png"));
  ASSERT_EQ(image.width, 1280);
  const uint8_t* blue = image.At(100, 100);
  EXPECT_GT(blue[2], 200);
  EXPECT_LT(blue[0], 40);
  const uint8_t* sky = image.At(1000, 100);
  EXPECT_GT(sky[0], 200);
  EXPECT_LT(sky[2], 40);
  // Green added whole, the sky behind kept by one minus the alpha.
  const uint8_t* half = image.At(1000, 600);
  // An alpha of 0x80 is 128 of 255, so about half of the sky stays: red 255 becomes about 127.
  EXPECT_NEAR(half[1], 128, 12);
  EXPECT_NEAR(half[0], sky[0] / 2, 12);
  // Frames without the overlays leave the picture out.
  Frame(1);
  ASSERT_TRUE(renderer_->SaveScreenshot(OutputFile("renderer_world_only.png").string()));
  EXPECT_GT(ReadPng(OutputFile("renderer_world_only.png")).At(100, 100)[0], 200);
}

struct ThrownFromInput {};

TEST_F(RendererGlTest, WindowCallbacksSendRawMessagesFirstAndKeepWhatTheyThrow) {
  Start();
  GLFWwindow* window = renderer_->GetWindowHandle();
  std::vector<Input> seen;
  renderer_->SetInputCallback([&seen](const Input& input) { seen.push_back(input); });
  // The installed callback, taken and put back.
  const GLFWkeyfun key = glfwSetKeyCallback(window, nullptr);
  glfwSetKeyCallback(window, key);
  ASSERT_NE(key, nullptr);
  key(window, GLFW_KEY_A, 38, GLFW_PRESS, 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, Input::RAW_INPUT);
  EXPECT_EQ(seen[0].raw_input.msg, 0x100u);
  EXPECT_EQ(seen[0].raw_input.wparam, 0x41u);
  EXPECT_EQ(seen[1].type, Input::KEYBOARD);
  EXPECT_TRUE(seen[1].keyboard.down);
  seen.clear();
  key(window, GLFW_KEY_A, 38, GLFW_REPEAT, 0);
  ASSERT_EQ(seen.size(), 1u) << "a repeat is only a raw message";

  const GLFWcursorenterfun enter = glfwSetCursorEnterCallback(window, nullptr);
  glfwSetCursorEnterCallback(window, enter);
  seen.clear();
  enter(window, GLFW_FALSE);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].raw_input.msg, 0x2A3u);
  EXPECT_FALSE(seen[1].mouse.in_client_area);

  // GLFW is a C library, so an exception must not travel through it. The callback keeps it, the
  // next PollWindowEvents throws it, and the call after that shows that it is thrown just once.
  renderer_->SetInputCallback([](const Input&) { throw ThrownFromInput(); });
  key(window, GLFW_KEY_B, 56, GLFW_PRESS, 0);  // returns into the window library
  EXPECT_THROW(PollWindowEvents(), ThrownFromInput);
  EXPECT_NO_THROW(PollWindowEvents());
  EXPECT_FALSE(renderer_->IsJoystickButtonDown(0));
}

// With the debug keys on, a frame under a held left Alt captures its
// culling volumes; the debug view of later frames shows them.
TEST_F(RendererGlTest, LeftAltCapturesTheFramesCullingVolumes) {
  Start(R"({"enable_debug_keys": true})");
  const Kiln3D::DebugCapture& capture = Kiln3D::Modules::renderDevice().debugCapture();
  GLFWwindow* window = renderer_->GetWindowHandle();
  Frame();
  EXPECT_TRUE(capture.frustums().empty());

  testing::SendLeftAlt(window, true);
  // The event comes back through the display server.
  for (int wait = 0; wait < 200 && glfwGetKey(window, GLFW_KEY_LEFT_ALT) != GLFW_PRESS; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    PollWindowEvents();
  }
  ASSERT_EQ(glfwGetKey(window, GLFW_KEY_LEFT_ALT), GLFW_PRESS);
  Frame();
  EXPECT_FALSE(capture.capturing()) << "the frame's end stops it";
  EXPECT_FALSE(capture.frustums().empty());

  testing::SendLeftAlt(window, false);
  PollWindowEvents();
  // The volumes of the Alt frame are kept: the frame after the key's release neither adds to them
  // nor clears them.
  const size_t kept = capture.frustums().size();
  Frame();
  EXPECT_EQ(capture.frustums().size(), kept);
}

// What the closing window keeps, before the process ends.
TEST_F(RendererGlTest, ClosingTheWindowKeepsItsPlacementAndSize) {
  Start(R"({"renderer": {"run_once": true, "screen_width": 800, "screen_height": 600}})");
  // Called directly, because OnWindowClose would end the process before the file could be read.
  renderer_->SaveWindowSettings();
  const std::string saved = ReadFile(UserFile());
  EXPECT_NE(saved.find("\"last_screen_x\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"screen_width\" : 800"), std::string::npos) << saved;
}

// The close then ends the process at once, with code 1 and without the
// exit-time destruction of the process's objects. The renderer starts in
// the child, which so has an X connection of its own.
TEST_F(RendererGlTest, ClosingTheWindowEndsTheProcessAtOnce) {
  // The fast style forks the test process without running the program anew, so the child goes
  // straight on from here.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The statement runs in the child, so the parent's engine_ stays empty and its TearDown has
  // nothing to stop. Text is sent with write, which bypasses buffers that an abrupt end would
  // lose. Had the registered function run, "destroyed" would follow "closing: " and the $ in the
  // pattern would fail the match.
  EXPECT_EXIT(
      {
        core::RegisterExitDestruction(core::ExitSlot::kOther,
                                      [] { (void)!write(STDERR_FILENO, "destroyed", 9); });
        Start(R"({"renderer": {"run_once": true}})");
        (void)!write(STDERR_FILENO, "closing: ", 9);
        renderer_->OnWindowClose();
      },
      ::testing::ExitedWithCode(1), "closing: $");
}

}  // namespace
}  // namespace veldrin::game_engine
