// Whole frames through the pipelines, read back and compared with the
// software rasteriser's picture of the same scene.
#include <gtest/gtest.h>

#include "kiln3d/engine_config.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/frame_scene.h"

namespace Kiln3D::testing {
namespace {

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
    scene = std::make_unique<FrameScene>();
  }
  void TearDown() override {
    scene.reset();
    EngineTest::TearDown();
  }

  // A floor with a red block on it under a high sun.
  void BlockOnFloor(bool instancedBlock = false) {
    scene->add(TestShape::Plane, Vec3f(0, 0, 0), Vec3f(30, 1, 30), Vec3f(0.8f, 0.8f, 0.8f));
    scene->add(TestShape::Cube, Vec3f(0, 1, 0), Vec3f(2, 2, 2), Vec3f(0.9f, 0.3f, 0.2f),
               instancedBlock);
    scene->camera(Vec3f(6, 8, 10), Vec3f(0, 0, 0));
  }

  std::unique_ptr<FrameScene> scene;
};

TEST_F(FrameTest, ForwardSunCastsTheBlocksShadowOnTheFloor) {
  BlockOnFloor();
  LightNode& sun = scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection,
                  Vec3f(0.7f, 0.7f, 0.7f), 1000.0f, 4);
  const bool shadows = renderer().shadowsEnabled();
  // A driver without shadows makes no cascade buffer; the frame is lit.
  EXPECT_EQ(sun.shadowBuffer != 0, shadows);
  EXPECT_EQ(sun.shadowBuffer, renderer().cascadeBuffer());
  const RasterFrame expected = scene->reference();
  // The block's shadow is in the picture, not only lit floor.
  if (shadows) {
    ASSERT_GT(Count(expected.shadowed), 100);
  }
  const uint32_t frame = renderer().frameId();
  EXPECT_TRUE(MatchesOffEdges(scene->render(scene->forward()), expected, kTolerance, "sun"));
  EXPECT_EQ(renderer().frameId(), frame + 1);
  EXPECT_EQ(Modules::stats().getStat(113, false) >= 1.0f, shadows);  // shadow passes
  EXPECT_EQ(Modules::stats().getStat(104, false), 1.0f);  // one light pass
}

TEST_F(FrameTest, WithoutShadowsTheSunLightsTheWholeFloor) {
  BlockOnFloor();
  scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection,
                  Vec3f(0.7f, 0.7f, 0.7f), 1000.0f, 0);
  const RasterFrame expected = scene->reference();
  EXPECT_EQ(Count(expected.shadowed), 0);
  EXPECT_TRUE(MatchesOffEdges(scene->render(scene->forward()), expected, kTolerance, "unshadowed"));
}

TEST_F(FrameTest, SpotAndOmniLightsWithinTheirReach) {
  BlockOnFloor();
  scene->addLight(RasterLight::Spot, Vec3f(-4, 6, 4), Vec3f(0.5f, -1.0f, -0.5f),
                  Vec3f(0.6f, 0.5f, 0.3f), 30.0f, 0, 70.0f);
  scene->addLight(RasterLight::Omni, Vec3f(4, 3, -2), Vec3f(0, -1, 0), Vec3f(0.2f, 0.4f, 0.6f),
                  9.0f, 0);
  EXPECT_TRUE(
      MatchesOffEdges(scene->render(scene->forward()), scene->reference(), kTolerance, "points"));
  EXPECT_EQ(Modules::stats().getStat(104, false), 2.0f);
}

TEST_F(FrameTest, DeferredGivesTheForwardFrame) {
  if (!scene->deferred()) GTEST_SKIP() << "no float render targets";
  BlockOnFloor();
  scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection,
                  Vec3f(0.7f, 0.7f, 0.7f), 1000.0f, 4);
  scene->addLight(RasterLight::Omni, Vec3f(4, 3, -2), Vec3f(0, -1, 0), Vec3f(0.2f, 0.4f, 0.6f),
                  9.0f, 0);
  const RasterFrame expected = scene->reference();
  const Image forward = scene->render(scene->forward());
  const Image deferred = scene->render(*scene->deferred());
  EXPECT_TRUE(MatchesOffEdges(deferred, expected, kTolerance, "deferred"));
  EXPECT_TRUE(SameOffEdges(deferred, forward, expected, 3, "deferred_vs_forward"));
}

TEST_F(FrameTest, InstancedAndSingleBlocksGiveTheSamePixels) {
  scene->add(TestShape::Plane, Vec3f(0, 0, 0), Vec3f(30, 1, 30), Vec3f(0.8f, 0.8f, 0.8f));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      scene->add(TestShape::Cube, Vec3f(i * 3.0f + 1.5f, 0.5f, j * 3.0f + 1.5f), Vec3f(1, 1, 1),
                 Vec3f(0.2f, 0.7f, 0.3f), true);
  scene->camera(Vec3f(10, 9, 14), Vec3f(4.5f, 0, 4.5f));
  scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection,
                  Vec3f(0.7f, 0.7f, 0.7f), 1000.0f, 0);
  const RasterFrame expected = scene->reference();
  Modules::stats().getStat(101, true);
  const Image instanced = scene->render(scene->forward());
  // Two geometry passes over one grid cell: the floor and the blocks, one
  // batch with hardware instancing, nine without.
  const float perPass = device().caps().instancing ? 2.0f : 10.0f;
  EXPECT_EQ(Modules::stats().getStat(101, true), 2 * perPass);
  EXPECT_TRUE(MatchesOffEdges(instanced, expected, kTolerance, "instanced"));

  scene->reset();
  scene->add(TestShape::Plane, Vec3f(0, 0, 0), Vec3f(30, 1, 30), Vec3f(0.8f, 0.8f, 0.8f));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      scene->add(TestShape::Cube, Vec3f(i * 3.0f + 1.5f, 0.5f, j * 3.0f + 1.5f), Vec3f(1, 1, 1),
                 Vec3f(0.2f, 0.7f, 0.3f), false);
  scene->camera(Vec3f(10, 9, 14), Vec3f(4.5f, 0, 4.5f));
  scene->addLight(RasterLight::Directional, Vec3f(0, 50, 0), kSunDirection,
                  Vec3f(0.7f, 0.7f, 0.7f), 1000.0f, 0);
  EXPECT_TRUE(SameOffEdges(scene->render(scene->forward()), instanced, expected, 0, "single"));
}

TEST_F(FrameTest, OmniShadowsNeedFloatTextures) {
  BlockOnFloor();
  LightNode& omni = scene->addLight(RasterLight::Omni, Vec3f(3, 4, 3), Vec3f(0, -1, 0),
                                    Vec3f(0.6f, 0.6f, 0.6f), 30.0f, 1);
  if (renderer().omniShadowsEnabled()) {
    EXPECT_EQ(omni.shadowMapCount, 1u);
    EXPECT_NE(omni.shadowBuffer, 0u);
  } else {
    EXPECT_EQ(omni.shadowMapCount, 0u);
    EXPECT_EQ(omni.shadowBuffer, 0u);
  }
  const uint32_t frame = renderer().frameId();
  EXPECT_TRUE(
      MatchesOffEdges(scene->render(scene->forward()), scene->reference(), kTolerance, "omni"));
  EXPECT_EQ(renderer().frameId(), frame + 1);
}

}  // namespace
}  // namespace Kiln3D::testing
