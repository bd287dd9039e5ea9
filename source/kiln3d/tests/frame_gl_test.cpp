// Whole frames through the pipelines, read back and compared with the
// software rasteriser's picture of the same scene.
#include <gtest/gtest.h>

#include "kiln3d/engine_config.h"
#include "kiln3d/gl_loader.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/tests/counting_gl.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/frame_scene.h"

namespace Kiln3D::testing {
namespace {

// Used for each comparison with the software picture. Comparisons between two rendered pictures
// pass their own limit, 0 or 3.
constexpr int kTolerance = 2;
// Low from the left: the block's shadow falls where the camera sees it.
const Vec3f kSunDirection(0.8f, -1.0f, 0.1f);

int Count(const std::vector<uint8_t>& flags) {
  int n = 0;
  for (uint8_t f : flags) n += f != 0;
  return n;
}

class FrameTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Made only after the base fixture is up, because the constructor already creates buffers and
    // loads resources.
    scene = std::make_unique<FrameScene>();
  }
  void TearDown() override {
    // Goes before the base fixture is taken down: the destructor still calls the scene manager and
    // the render device.
    scene.reset();
    EngineTest::TearDown();
  }

  // A floor with a red block on it under a high sun.
  void BlockOnFloor(bool instancedBlock = false) {
    scene->add(TestShape::Plane, Vec3f(0, 0, 0), Vec3f(30, 1, 30), Vec3f(0.8f, 0.8f, 0.8f));
    // A unit cube scaled by 2 and centred at height 1 reaches down to 1 - 2 * 0.5 = 0, so it
    // stands exactly on the floor.
    scene->add(TestShape::Cube, Vec3f(0, 1, 0), Vec3f(2, 2, 2), Vec3f(0.9f, 0.3f, 0.2f),
               instancedBlock);
    camera = &scene->camera(Vec3f(6, 8, 10), Vec3f(0, 0, 0));
  }

  std::unique_ptr<FrameScene> scene;
  // Borrowed from the scene graph and not to be used after scene->reset(). It stays null in a test
  // that makes its camera without storing it.
  CameraNode* camera = nullptr;
};

TEST_F(FrameTest, ForwardSunCastsTheBlocksShadowOnTheFloor) {
  BlockOnFloor();
  LightNode& sun = scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection,
                                   Vec3f(0.7f, 0.7f, 0.7f), 1000.0f, 4);
  const bool shadows = renderer().shadowsEnabled();
  // A driver without shadows makes no cascade buffer; the frame is lit.
  EXPECT_EQ(sun.shadowBuffer != 0, shadows);
  // Without shadows both sides are 0, so this holds on either kind of driver.
  EXPECT_EQ(sun.shadowBuffer, renderer().cascadeBuffer());
  // The reference follows what addLight() found out about the light. Where the driver has no
  // shadows the expected picture has none either, and the comparison below needs no second case.
  const RasterFrame expected = scene->reference();
  // The block's shadow is in the picture, not only lit floor.
  if (shadows) {
    ASSERT_GT(Count(expected.shadowed), 100);
  }
  const uint32_t frame = renderer().frameId();
  EXPECT_TRUE(MatchesOffEdges(scene->render(scene->forward()), expected, kTolerance, "sun"));
  // A render advances the frame id by exactly one, through the single finalizeFrame() in
  // FrameScene::render().
  EXPECT_EQ(renderer().frameId(), frame + 1);
  EXPECT_EQ(Modules::stats().getStat(113, false) >= 1.0f, shadows);  // shadow passes
  EXPECT_EQ(Modules::stats().getStat(104, false), 1.0f);             // one light pass
}

TEST_F(FrameTest, WithoutShadowsTheSunLightsTheWholeFloor) {
  BlockOnFloor();
  scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection, Vec3f(0.7f, 0.7f, 0.7f),
                  1000.0f, 0);
  const RasterFrame expected = scene->reference();
  // No shadow maps were asked for, so addLight() left the light's shadow flag off and the
  // rasteriser must not darken a pixel.
  EXPECT_EQ(Count(expected.shadowed), 0);
  EXPECT_TRUE(MatchesOffEdges(scene->render(scene->forward()), expected, kTolerance, "unshadowed"));
}

TEST_F(FrameTest, SpotAndOmniLightsWithinTheirReach) {
  BlockOnFloor();
  scene->addLight(RasterLight::Spot, Vec3f(-4, 6, 4), Vec3f(0.5f, -1.0f, -0.5f),
                  Vec3f(0.6f, 0.5f, 0.3f), 30.0f, 0, 70.0f);
  // At height 3 a reach of 9 lights a circle of radius sqrt(81 - 9), about 8.5, on a floor that
  // extends 15 each way. The cut at the radius thus falls on the floor and is part of the
  // comparison.
  scene->addLight(RasterLight::Omni, Vec3f(4, 3, -2), Vec3f(0, -1, 0), Vec3f(0.2f, 0.4f, 0.6f),
                  9.0f, 0);
  EXPECT_TRUE(
      MatchesOffEdges(scene->render(scene->forward()), scene->reference(), kTolerance, "points"));
  EXPECT_EQ(Modules::stats().getStat(104, false), 2.0f);
}

TEST_F(FrameTest, DeferredGivesTheForwardFrame) {
  // deferred() is null where float textures are missing, since its targets hold world positions
  // and normals.
  if (!scene->deferred()) GTEST_SKIP() << "no float render targets";
  BlockOnFloor();
  scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection, Vec3f(0.7f, 0.7f, 0.7f),
                  1000.0f, 4);
  scene->addLight(RasterLight::Omni, Vec3f(4, 3, -2), Vec3f(0, -1, 0), Vec3f(0.2f, 0.4f, 0.6f),
                  9.0f, 0);
  const RasterFrame expected = scene->reference();
  const Image forward = scene->render(scene->forward());
  const Image deferred = scene->render(*scene->deferred());
  EXPECT_TRUE(MatchesOffEdges(deferred, expected, kTolerance, "deferred"));
  // Two pictures that are each within 2 of the reference could still be 4 apart; the limit of 3
  // holds them closer together.
  EXPECT_TRUE(SameOffEdges(deferred, forward, expected, 3, "deferred_vs_forward"));
}

TEST_F(FrameTest, InstancedAndSingleBlocksGiveTheSamePixels) {
  scene->add(TestShape::Plane, Vec3f(0, 0, 0), Vec3f(30, 1, 30), Vec3f(0.8f, 0.8f, 0.8f));
  // The centres lie at 1.5, 4.5 and 7.5 along x and z. The blocks share one colour on purpose:
  // add() then gives them one material, without which they could not end up in one batch.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      scene->add(TestShape::Cube, Vec3f(i * 3.0f + 1.5f, 0.5f, j * 3.0f + 1.5f), Vec3f(1, 1, 1),
                 Vec3f(0.2f, 0.7f, 0.3f), true);
  scene->camera(Vec3f(10, 9, 14), Vec3f(4.5f, 0, 4.5f));
  scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection, Vec3f(0.7f, 0.7f, 0.7f),
                  1000.0f, 0);
  const RasterFrame expected = scene->reference();
  // Called for its side effect: passing true clears the count, so the check below sees this render
  // only.
  Modules::stats().getStat(101, true);
  const Image instanced = scene->render(scene->forward());
  // Two geometry passes over one grid cell: the floor and the blocks, one
  // batch with hardware instancing, nine without.
  const float perPass = device().caps().instancing ? 2.0f : 10.0f;
  // The forward pipeline draws the geometry once for the ambient term and once for the one light.
  // That makes 2 * 2 = 4 with instancing and 2 * 10 = 20 without.
  EXPECT_EQ(Modules::stats().getStat(101, true), 2 * perPass);
  EXPECT_TRUE(MatchesOffEdges(instanced, expected, kTolerance, "instanced"));

  // Nodes, lights and camera go, while materials and geometry stay. The same scene is then built
  // again with blocks that are drawn singly.
  scene->reset();
  scene->add(TestShape::Plane, Vec3f(0, 0, 0), Vec3f(30, 1, 30), Vec3f(0.8f, 0.8f, 0.8f));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      scene->add(TestShape::Cube, Vec3f(i * 3.0f + 1.5f, 0.5f, j * 3.0f + 1.5f), Vec3f(1, 1, 1),
                 Vec3f(0.2f, 0.7f, 0.3f), false);
  scene->camera(Vec3f(10, 9, 14), Vec3f(4.5f, 0, 4.5f));
  scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection, Vec3f(0.7f, 0.7f, 0.7f),
                  1000.0f, 0);
  // No difference is allowed: both ways run the same shader text on the same matrices, which
  // merely arrive as an attribute or as a uniform.
  EXPECT_TRUE(SameOffEdges(scene->render(scene->forward()), instanced, expected, 0, "single"));
}

TEST_F(FrameTest, OmniShadowsNeedFloatTextures) {
  BlockOnFloor();
  LightNode& omni = scene->addLight(RasterLight::Omni, Vec3f(3, 4, 3), Vec3f(0, -1, 0),
                                    Vec3f(0.6f, 0.6f, 0.6f), 30.0f, 1);
  // Without float textures the map has size 0: no buffer, and a count of 0.
  EXPECT_EQ(omni.shadowMapCount, renderer().omniShadowsEnabled() ? 1u : 0u);
  // The count depends on omni shadows alone, but a buffer needs shadows to be enabled as well.
  EXPECT_EQ(omni.shadowBuffer != 0, renderer().omniShadowsEnabled() && renderer().shadowsEnabled());
  const uint32_t frame = renderer().frameId();
  EXPECT_TRUE(
      MatchesOffEdges(scene->render(scene->forward()), scene->reference(), kTolerance, "omni"));
  EXPECT_EQ(renderer().frameId(), frame + 1);
}

TEST_F(FrameTest, OmniFacesAreRedrawnOnlyWhenACasterMoves) {
  if (!renderer().omniShadowsEnabled() || !renderer().shadowsEnabled())
    GTEST_SKIP() << "no omni shadows";
  scene->add(TestShape::Plane, Vec3f(0, 0, 0), Vec3f(30, 1, 30), Vec3f(0.8f, 0.8f, 0.8f));
  SceneNode* block =
      scene->add(TestShape::Cube, Vec3f(0, 1, 0), Vec3f(2, 2, 2), Vec3f(0.9f, 0.3f, 0.2f));
  camera = &scene->camera(Vec3f(6, 8, 10), Vec3f(0, 0, 0));
  LightNode& omni = scene->addLight(RasterLight::Omni, Vec3f(3, 4, 3), Vec3f(0, -1, 0),
                                    Vec3f(0.6f, 0.6f, 0.6f), 30.0f, 1);
  StatManager& stats = Modules::stats();
  scene->render(scene->forward());
  // Reading with true also clears the count, so the next check sees only the render that follows.
  EXPECT_EQ(stats.getStat(113, true), 6.0f);  // every face once
  scene->render(scene->forward());
  EXPECT_EQ(stats.getStat(113, true), 0.0f);  // nothing changed
  block->setTransform(Vec3f(0.5f, 1, 0), Vec3f(), Vec3f(2, 2, 2));
  // The flags are counted between this update and the next render. That is where they tell of the
  // move, and the render must then redraw exactly as many faces.
  Modules::sceneMan().getScene(0)->updateNodes();
  int dirty = 0;
  for (bool face : omni.faceDirty) dirty += face;
  EXPECT_GT(dirty, 0);
  EXPECT_LT(dirty, 6);  // only the faces that see the block
  scene->render(scene->forward());
  EXPECT_EQ(stats.getStat(113, true), float(dirty));
}

TEST_F(FrameTest, TheDebugViewDrawsTheCapturedVolumes) {
  BlockOnFloor();
  scene->addLight(RasterLight::Spot, Vec3f(-4, 6, 4), Vec3f(0.5f, -1.0f, -0.5f),
                  Vec3f(0.6f, 0.5f, 0.3f), 30.0f, 0, 70.0f);
  // Has to come before the render, which fills the capture and closes it.
  device().debugCapture().beginCapture();
  scene->render(scene->forward());  // captures the view and ends the capture
  const DebugCapture& capture = device().debugCapture();
  ASSERT_EQ(capture.frustums().size(), 1u);
  // With shadows the light loop fitted its depth range to the visible
  // box's faces.
  ASSERT_EQ(capture.polygons().empty(), !renderer().shadowsEnabled());
  Modules::config().debugViewMode = true;
  // Created after the capturing frame, so that only the draws of the debug view are counted.
  CountingGl gl;
  scene->render(scene->forward());
  // The cells' geometry has no DEBUG_SHADOW_VIZ context: the captured
  // frustum, the captured faces and the spot's cone are what is drawn.
  EXPECT_EQ(gl.count("glDrawRangeElements"), 1u + capture.polygons().size() + 1u);
  Modules::config().debugViewMode = false;
  // GL_POLYGON_MODE reads back two values, front and back, hence the array. Filling must be on
  // again for the frames that follow.
  GLint modes[2] = {0, 0};
  gl::glGetIntegerv(GL_POLYGON_MODE, modes);
  EXPECT_EQ(GLenum(modes[0]), GLenum(GL_FILL));
}

// Mods' extreme values: the fallbacks hold and the frame still ends.
TEST_F(FrameTest, ManyLightsAreCutAtTheLimit) {
  BlockOnFloor();
  // Forty lights in rows of eight: i = 39 lands at x = 39 % 8 - 4 = 3 and z = 39 / 8 - 2 = 2.
  for (int i = 0; i < 40; ++i) {
    LightNode& light =
        scene->addLight(RasterLight::Omni, Vec3f(float(i % 8) - 4, 1.5f, float(i / 8) - 2),
                        Vec3f(0, -1, 0), Vec3f(0.01f, 0.01f, 0.01f), 3.0f, 1);
    light.setParamI(LightNodeParams::ImportanceI, 1);
  }
  const uint32_t frame = renderer().frameId();
  scene->render(scene->forward());
  // This relies on maxLights being at most 40; with a higher limit the number of lights itself
  // would be the count.
  EXPECT_EQ(Modules::stats().getStat(104, false), float(Modules::config().maxLights));
  // Only the first MaxShadowCasters lights drew their faces.
  EXPECT_LE(Modules::stats().getStat(113, false), 6.0f * float(Modules::config().maxShadowCasters));
  EXPECT_EQ(renderer().frameId(), frame + 1);
}

TEST_F(FrameTest, AShadowQualityBelowOneLeavesTheSunUnshadowed) {
  // Must follow the fixture's set-up, as the FrameScene constructor puts the quality to 1, and
  // must precede the reallocation that applies it.
  Modules::config().shadowQuality = -3;
  renderer().reallocateShadowBuffer();
  EXPECT_EQ(renderer().cascadeBuffer(), 0u);
  BlockOnFloor();
  LightNode& sun = scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection,
                                   Vec3f(0.7f, 0.7f, 0.7f), 1000.0f, 4);
  EXPECT_EQ(sun.shadowBuffer, 0u);
  // The light keeps its count of 4 and a map size although no buffer exists. Whether it has
  // shadows therefore has to be read from shadowBuffer, as addLight() does.
  EXPECT_EQ(sun.shadowMapCount, 4u);
  EXPECT_EQ(renderer().getShadowMapSize(sun), 256);
  EXPECT_TRUE(MatchesOffEdges(scene->render(scene->forward()), scene->reference(), kTolerance,
                              "no_cascades"));
  EXPECT_EQ(Modules::stats().getStat(113, false), 0.0f);
}

TEST_F(FrameTest, TargetsWithoutBuffersAreNotDrawnInto) {
  if (!scene->deferred()) GTEST_SKIP() << "no float render targets";
  BlockOnFloor();
  scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection, Vec3f(0.7f, 0.7f, 0.7f),
                  1000.0f, 0);
  // Takes the G-buffer away while the pipeline still names it. The frame must end all the same,
  // without a GL error and with no render buffer left bound.
  scene->deferred()->releaseRenderBuffers();
  const uint32_t frame = renderer().frameId();
  scene->render(*scene->deferred());
  EXPECT_EQ(renderer().frameId(), frame + 1);
  EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(device().currentRenderBuffer(), 0u);
}

TEST_F(FrameTest, DegeneratePlanesKeepTheLastPicture) {
  BlockOnFloor();
  scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection, Vec3f(0.7f, 0.7f, 0.7f),
                  1000.0f, 0);
  // Computed while the planes still differ, because reference() reads the camera's matrices at the
  // time of the call.
  const RasterFrame expected = scene->reference();
  const Image before = scene->render(scene->forward());
  // Near and far both at 5 leave a depth range of 0, by which a perspective matrix would have to
  // divide.
  camera->setParamF(CameraNodeParams::NearPlaneF, 0, 5.0f);
  camera->setParamF(CameraNodeParams::FarPlaneF, 0, 5.0f);
  Modules::sceneMan().getScene(0)->updateNodes();
  const Image after = scene->render(scene->forward());
  EXPECT_TRUE(SameOffEdges(after, before, expected, 0, "degenerate"));
  EXPECT_TRUE(MatchesOffEdges(after, expected, kTolerance, "degenerate_reference"));
}

}  // namespace
}  // namespace Kiln3D::testing
