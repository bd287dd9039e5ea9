// A cubemitter's cubes as the renderer draws them, against the software
// rasteriser fed with the node's own instance arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/c_rand.h"
#include "kiln3d/cubemitter_node.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/render_device.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/frame_scene.h"
#include "kiln3d/tests/voxel_materials.h"

namespace Kiln3D::testing {
namespace {

constexpr int kTolerance = 2;
const Vec3f kClear(0.1f, 0.1f, 0.3f);

// Holds a FrameScene on top of the engine fixture and turns a node's instance arrays into
// triangles for the software rasteriser. The expected picture thus comes from the same matrices
// and colours the node hands the renderer, so the comparison is about drawing and not about
// simulation.
class CubemitterFrameTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    frame_ = std::make_unique<FrameScene>();
    InstanceMaterial();
    // Every advance simulates: no 16 ms wait between steps.
    k3dSetOption(20, 1.0f);
    // A fixed seed makes the random draws of the emission repeat from run to run, so a mismatch
    // can be reproduced.
    veldrin::core::SeedCRand(7);
  }
  void TearDown() override {
    // The frame scene goes first, while the engine it was built on is still up. The instancing
    // switch is put back here as well, because a failed ASSERT leaves the test with the switch
    // still forced.
    frame_.reset();
    Modules::renderDevice().forceNoInstancing(false);
    EngineTest::TearDown();
  }

  // The live particles' cubes, each with its instance matrix and colour.
  static std::vector<RasterTriangle> Cubes(CubemitterNode& node) {
    const InstanceNodeGeometryResource& cube = *node.getGeometry();
    const auto* transforms = static_cast<float*>(node.mapParamV(InstanceNodeParams::TransformsV));
    const auto* colors = static_cast<float*>(node.mapParamV(InstanceNodeParams::ColorsV));
    std::vector<RasterTriangle> triangles;
    for (size_t i = 0; i < node.particles().size(); ++i) {
      // Dead slots stay in the arrays, so they are skipped here; the index i still has to count
      // them to keep the matrices and colours in step.
      if (!(node.particles()[i].lifeLeft > 0.0f)) continue;
      Matrix4f world;
      std::copy(transforms + i * 16, transforms + i * 16 + 16, world.x);
      // Three indices make a triangle: the cube's 36 give 12 for each live particle.
      for (uint32_t k = 0; k + 2 < cube.getIndexCount(); k += 3) {
        RasterTriangle t;
        for (int c = 0; c < 3; ++c) t.p[c] = world * cube.getVertices()[cube.getIndices()[k + c]];
        t.albedo = Vec3f(colors[i * 4], colors[i * 4 + 1], colors[i * 4 + 2]);
        // The slot number tells one particle's triangles from another's.
        t.object = static_cast<int32_t>(i);
        triangles.push_back(t);
      }
    }
    return triangles;
  }

  std::unique_ptr<FrameScene> frame_;
};

TEST_F(CubemitterFrameTest, CubesDrawWhereTheirParticlesAreWithAndWithoutInstancing) {
  const std::string json = R"({"material": "m/instance.json",
    "emission": {"rate": {"kind": "CONSTANT", "values": [30]},
                 "angle": {"kind": "CONSTANT", "values": [40]}},
    "particle": {"speed": {"start": {"kind": "CONSTANT", "values": [3]}},
                 "scale": {"start": {"kind": "CONSTANT", "values": [0.6]}},
                 "color": {"over_lifetime_g": {"kind": "CONSTANT", "values": [0.5]}},
                 "rotation": {"over_lifetime_y": {"kind": "CONSTANT", "values": [30]}}}})";
  const int32_t res = k3dAddResource(CubemitterResource::kType, "pixel.cubemitter.json", 256);
  ASSERT_TRUE(k3dLoadResource(res, json.data(), static_cast<int>(json.size())));
  CameraNode& camera = frame_->camera(Vec3f(7, 3, 2), Vec3f(0, 0, -2));

  for (bool instancing : {false, true}) {
    SCOPED_TRACE(instancing);
    // Without instancing first: a device without it never set attribute
    // divisors, and forcing it off later would leave them set.
    Modules::renderDevice().forceNoInstancing(!instancing);
    const int32_t handle = k3dVeldrinAddCubemitterNode(k3dGetSceneRootNode(0), "cubes", res);
    auto* node = dynamic_cast<CubemitterNode*>(
        Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(handle)));
    ASSERT_NE(node, nullptr);
    // Rate 30 over 0.2 s owes 6 particles a step, so four steps make about 24 cubes of 12
    // triangles. That is some 288, above the 240 asked for below.
    for (int i = 0; i < 4; ++i) {
      k3dAdvanceCubemitterTime(0.2f, 0, 0);
      Modules::sceneMan().getScene(0)->updateNodes();
    }
    // Nothing advances between this copy and the render, so both pictures show the same moment.
    const std::vector<RasterTriangle> triangles = Cubes(*node);
    ASSERT_GE(triangles.size(), 12u * 20);
    const Image image = frame_->render(frame_->forward());
    const Matrix4f viewProj = camera.getProjMat() * camera.getViewMat();
    const RasterFrame expected = Rasterise(triangles, viewProj, FrameScene::kSize,
                                           FrameScene::kSize, Vec3f(1, 1, 1), {}, kClear);
    EXPECT_TRUE(MatchesOffEdges(image, expected, kTolerance,
                                instancing ? "cubemitter_instanced" : "cubemitter_fallback"));
    // Something was drawn: the particle colour covers part of the frame.
    int lit = 0;
    for (int y = 0; y < FrameScene::kSize; ++y)
      for (int x = 0; x < FrameScene::kSize; ++x) lit += image.at(x, y)[0] > 200;
    // Without this check two empty frames would match. The particles' red is 1, while the
    // background's 0.1 comes to about 26 of 255, far below the 200 that counts as lit.
    EXPECT_GT(lit, 200);
    // The next pass adds its own emitter; cubes left over from this one would be drawn but be
    // missing from the expected image.
    k3dRemoveNode(handle);
  }
}

}  // namespace
}  // namespace Kiln3D::testing
