/*
 * Draws debug shapes through the forward pipeline and checks the pixels. A shape list is decoded
 * into a node, the scene is rendered to an image, and pixels of each colour are counted in regions
 * that follow from the camera's geometry. The debug shader and material are put into the resource
 * manager before the node is added, since the node draws with the material of that name. At the
 * end the node is cleared and committed, and a second image must hold none of the quad's or the
 * box's colour.
 */
#include "kiln3d/debug_shapes_node.h"

#include <gtest/gtest.h>

#include <string>

#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/frame_scene.h"
#include "kiln3d/tests/pixel_check.h"
#include "protocols/veldrin.pb.h"

namespace Kiln3D {
namespace {

using testing::FrameScene;
using testing::Image;
using testing::Rgba8;

constexpr int kSize = FrameScene::kSize;

// The vertex colours as they are, in the forward pipeline's ambient pass.
void LoadDebugMaterial() {
  // Both resources are added without the loader and then filled from memory. The shader comes
  // first, because the material's JSON refers to it by name.
  ResourceManager& resources = Modules::resMan();
  resources.addResource(ShaderResource::kType, "s/debug.shader", ResourceFlags::SkipLoader, false);
  const std::string shader = R"([[FX]]
[[VS]]
#version 120
uniform mat4 viewProjMat;
uniform mat4 worldMat;
attribute vec3 vertPos;
attribute vec4 color;
varying vec4 colour;
void main() {
  colour = color;
  gl_Position = viewProjMat * worldMat * vec4(vertPos, 1.0);
}
[[FS]]
#version 120
varying vec4 colour;
void main() { gl_FragColor = colour; }
)";
  resources.findResource(ShaderResource::kType, "s/debug.shader")
      ->load(shader.data(), static_cast<int32_t>(shader.size()));
  const char* name = "materials/debug_shape.material.json";
  resources.addResource(MaterialResource::kType, name, ResourceFlags::SkipLoader, false);
  const std::string json =
      R"({"shaders": {"AMBIENT": {"shader": "s/debug.shader", "state": "s/opaque.state"}}})";
  resources.findResource(MaterialResource::kType, name)
      ->load(json.data(), static_cast<int32_t>(json.size()));
}

void SetPoint(veldrin::protocol::point3f* p, double x, double y, double z) {
  p->set_x(x);
  p->set_y(y);
  p->set_z(z);
}

void SetColour(veldrin::protocol::color* c, int r, int g, int b) {
  c->set_r(static_cast<uint32_t>(r));
  c->set_g(static_cast<uint32_t>(g));
  c->set_b(static_cast<uint32_t>(b));
}

// The upper bounds are exclusive, so neighbouring regions can share a bound without counting a
// pixel twice.
int Count(const Image& image, const Rgba8& colour, int x0, int y0, int x1, int y1) {
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) count += image.at(x, y) == colour;
  return count;
}

class DebugShapesFrameTest : public testing::EngineTest {};

TEST_F(DebugShapesFrameTest, BoxesRegionsAndQuadsDrawInTheirColours) {
  FrameScene scene;
  LoadDebugMaterial();
  // 60 degrees over 128 pixels from 10 units away: a unit spans about 11 pixels.
  scene.camera(Vec3f(0, 0, 10), Vec3f(0, 0, 0));
  const int32_t node = k3dVeldrinAddDebugShapes(k3dGetSceneRootNode(0), "frame");
  ASSERT_NE(node, 0);

  veldrin::protocol::shapelist list;
  auto* quad = list.add_quad();  // a green square at the centre, facing the camera
  SetPoint(quad->mutable_p0(), -1, -1, 0);
  SetPoint(quad->mutable_p1(), 1, -1, 0);
  SetPoint(quad->mutable_p2(), 1, 1, 0);
  SetPoint(quad->mutable_p3(), -1, 1, 0);
  // No alpha is set; it defaults to 255, as the opaque colours compared below expect.
  SetColour(quad->mutable_color(), 0, 255, 0);
  auto* box = list.add_box();  // a red wire box on the left, no fill
  // Minimum and maximum share z = 0, so this box is flat: its outline is a square from about 44 to
  // 22 pixels left of the centre.
  SetPoint(box->mutable_minimum(), -4, -1, 0);
  SetPoint(box->mutable_maximum(), -2, 1, 0);
  SetColour(box->mutable_color(), 255, 0, 0);
  auto* region = list.add_region();  // a blue wire cube on the right
  auto* cube = region->add_cubes();
  // Decoding moves region cubes by -0.5 on each axis, so x runs from 2.5 to 4.5, still well to the
  // right of the quad.
  SetPoint(cube->mutable_min(), 3, 0, 0);
  SetPoint(cube->mutable_max(), 5, 2, 1);
  SetColour(region->mutable_color(), 0, 0, 255);
  ASSERT_TRUE(k3dVeldrinDecodeDebugShapes(node, list));

  const Image frame = scene.render(scene.forward());
  testing::WriteImagePng(frame, testing::TestOutputPath("shapes", ""));
  const Rgba8 green{0, 255, 0, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  // The quad fills the middle; the boxes are outlines with empty insides.
  EXPECT_TRUE(testing::PixelsAre(frame, kSize / 2 - 6, kSize / 2 - 6, kSize / 2 + 6, kSize / 2 + 6,
                                 green, "quad"));
  // The quad reaches about 11 pixels from the centre, so 12 marks off the middle: red must lie
  // wholly to the left of it and blue wholly to the right.
  const int half = kSize / 2;
  EXPECT_GT(Count(frame, red, 0, 0, half - 12, kSize), 20);
  EXPECT_EQ(Count(frame, red, half - 12, 0, kSize, kSize), 0);
  EXPECT_GT(Count(frame, blue, half + 12, 0, kSize, kSize), 20);
  EXPECT_EQ(Count(frame, blue, 0, 0, half + 12, kSize), 0);
  // The red box's middle stays the background.
  const Rgba8 inside = frame.at(half - 33, half);
  // 33 pixels left of the centre is x = -3, the middle of the red box; (2, 2) lies in a corner
  // that no shape reaches.
  EXPECT_NE(inside, red);
  EXPECT_EQ(inside, frame.at(2, 2));

  // A cleared commit draws nothing.
  ASSERT_TRUE(k3dVeldrinClearDebugShape(node));
  // Clearing empties the pending shapes; the commit is what takes them out of the drawn buffer.
  ASSERT_TRUE(k3dVeldrinCommitDebugShape(node));
  const Image empty = scene.render(scene.forward());
  EXPECT_EQ(Count(empty, green, 0, 0, kSize, kSize) + Count(empty, red, 0, 0, kSize, kSize), 0);
}

}  // namespace
}  // namespace Kiln3D
