/*
 * Checks the geometry of HUD rectangles and text by reading their vertex and index buffers back
 * from OpenGL, then by drawing them. The buffer tests compare single vertices with corners worked
 * out by hand from the arguments or the glyph metrics. The last test renders one rectangle and one
 * text through the forward pipeline and compares the image with a software-rasterised one built
 * from the same corners. For that, HudMaterial supplies a plain vertex-colour material and AddQuad
 * the expected triangles.
 */
#include "kiln3d/hud_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiln3d/gl_loader.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/frame_scene.h"
#include "kiln3d/tests/pixel_check.h"
#include "kiln3d/tests/soft_raster.h"

namespace Kiln3D {
namespace {

class HudNodesGlTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Only the handle is needed to create a rectangle, so the material gets no data here.
    material_ =
        k3dAddResource(MaterialResource::kType, "hud.material.json", ResourceFlags::SkipLoader);
  }
  // T must match what the buffer stores, since the byte size is simply divided by sizeof(T) and a
  // remainder is dropped. The target is left with no buffer bound.
  template <typename T>
  static std::vector<T> contents(uint32_t buffer, GLenum target) {
    RenderDevice& device = Modules::renderDevice();
    std::vector<T> out(device.getBufferSize(buffer) / sizeof(T));
    gl::glBindBuffer(target, device.getBufferGLObj(buffer));
    gl::glGetBufferSubData(target, 0, static_cast<GLsizeiptr>(out.size() * sizeof(T)), out.data());
    gl::glBindBuffer(target, 0);
    return out;
  }
  template <typename T>
  static T* node(int32_t handle) {
    // A node of another type gives nullptr, which is why the tests assert the pointer before they
    // use it.
    return dynamic_cast<T*>(Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(handle)));
  }
  int32_t material_ = 0;
};

TEST_F(HudNodesGlTest, ScreenspaceCornersKeepPixelsAndOffsetsApart) {
  auto* rect = node<HudRectNode>(k3dAddHudScreenspaceRectNode(
      k3dGetSceneRootNode(0), "hud", 100, 20, -50, 10, 0.25f, 0.5f, 0.75f, 1.0f, material_));
  ASSERT_NE(rect, nullptr);
  const std::vector<float> v = contents<float>(rect->vertexBuffer(), GL_ARRAY_BUFFER);
  ASSERT_EQ(v.size(), 40u);
  // A vertex is ten floats: corner, offset, texture coordinates, colour. Vertex 2 therefore starts
  // at float 20. Its offset (-50, 10) stays in fields of its own; added to the corner (100, 20) it
  // would have given (50, 30).
  const float vertex2[10] = {100, 20, -50, 10, 1, 0, 0.25f, 0.5f, 0.75f, 1.0f};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(v[static_cast<size_t>(20 + i)], vertex2[i]) << i;
  EXPECT_EQ(v[4], 0.0f);  // vertex 0 samples the texture's bottom left
  EXPECT_EQ(v[5], 1.0f);
  const std::vector<uint16_t> indices =
      contents<uint16_t>(rect->indexBuffer(), GL_ELEMENT_ARRAY_BUFFER);
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 2, 1, 0, 3, 2}));
}

TEST_F(HudNodesGlTest, WorldspaceCornersAreInWorldUnits) {
  auto* rect = node<HudRectNode>(k3dAddHudWorldspaceRectNode(k3dGetSceneRootNode(0), "hud", 2, 1, 0,
                                                             0, 1, 1, 1, 0.5f, material_));
  ASSERT_NE(rect, nullptr);
  const std::vector<float> v = contents<float>(rect->vertexBuffer(), GL_ARRAY_BUFFER);
  ASSERT_EQ(v.size(), 36u);
  // Nine floats here: x, y, z, texture coordinates, colour, so vertex 2 starts at float 18. With
  // both offsets 0 the far corner is simply the size, 2 by 1.
  const float vertex2[9] = {2, 1, 0, 1, 0, 1, 1, 1, 0.5f};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v[static_cast<size_t>(18 + i)], vertex2[i]) << i;
}

TEST_F(HudNodesGlTest, TextQuadsFollowTheGlyphs) {
  // Glyphs of 8 x 16 pixels advancing 10; "b" sits 2 pixels right.
  const std::string fnt =
      "<Font texWidth=\"128\" texHeight=\"64\" size=\"16\" family=\"Sans\" height=\"20\">\n"
      " <Char width=\"10\" offset=\"0 4\" rect=\"0 0 8 16\" code=\"a\"/>\n"
      " <Char width=\"10\" offset=\"2 4\" rect=\"8 0 8 16\" code=\"b\"/>\n";
  // A text node takes no font argument, so the test font is registered under the name the node
  // class declares.
  const int32_t font =
      k3dAddResource(FontResource::kType, HudTextNode::kFontName, ResourceFlags::SkipLoader);
  // The extra byte hands over the string's terminating zero as well.
  ASSERT_TRUE(k3dLoadResource(font, fnt.data(), static_cast<int>(fnt.size() + 1)));
  auto* text = node<HudTextNode>(k3dAddHudTextNode(k3dGetSceneRootNode(0), "t", "aba"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->vertexCount(), 12);
  EXPECT_EQ(text->indexCount(), 18);
  const std::vector<uint16_t> indices =
      contents<uint16_t>(text->indexBuffer(), GL_ELEMENT_ARRAY_BUFFER);
  ASSERT_EQ(indices.size(), 18u);
  // The second glyph repeats the pattern 0 1 2, 2 3 0 with 4 added, because its vertices follow
  // the four of the first.
  EXPECT_EQ(std::vector<uint16_t>(indices.begin() + 6, indices.begin() + 12),
            (std::vector<uint16_t>{4, 5, 6, 6, 7, 4}));
  const std::vector<float> v = contents<float>(text->vertexBuffer(), GL_ARRAY_BUFFER);
  ASSERT_EQ(v.size(), 12u * 9);
  // Width 30: the pen starts at -15; "b" at -5 plus its offset 2.
  EXPECT_FLOAT_EQ(v[0], -15.0f / 32);
  EXPECT_FLOAT_EQ(v[1], 16.0f / 32);  // top = 20 - 4
  // Both edges of a glyph are moved by half a texel: the left edge 0 of "a" becomes 0.5, and
  // further down the right edge 8 + 8 of "b" becomes 16.5.
  EXPECT_FLOAT_EQ(v[3], 0.5f / 128);
  EXPECT_FLOAT_EQ(v[4], 0.5f / 64);
  // Four vertices of nine floats put the second glyph at float 36, and its vertex 2 another 18
  // floats on.
  EXPECT_FLOAT_EQ(v[36], -3.0f / 32);
  EXPECT_FLOAT_EQ(v[36 + 18 + 1], 0.0f);  // vertex 2 of "b": top - 16
  EXPECT_FLOAT_EQ(v[36 + 18 + 3], 16.5f / 128);
  EXPECT_FLOAT_EQ(v[36 + 18 + 4], 16.5f / 64);
  EXPECT_EQ(v[8], 1.0f);
}

// The vertex colours as they are, in the forward pipeline's ambient pass.
int32_t HudMaterial(const std::string& name) {
  ResourceManager& resources = Modules::resMan();
  resources.addResource(ShaderResource::kType, "s/hud.shader", ResourceFlags::SkipLoader, false);
  Resource* shader = resources.findResource(ShaderResource::kType, "s/hud.shader");
  // No texture is sampled, so a glyph is drawn as its whole quad in the vertex colour and can be
  // compared with a plain rectangle.
  const std::string fx = R"([[FX]]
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
void main() { gl_FragColor = vec4(colour.rgb, 1.0); }
)";
  // Both materials of the drawing test share this shader, so the second call finds it loaded and
  // leaves it alone.
  if (!shader->isLoaded()) shader->load(fx.data(), static_cast<int32_t>(fx.size()));
  const int32_t material = k3dAddResource(MaterialResource::kType, name.c_str(), 256);
  const std::string json =
      R"({"shaders": {"AMBIENT": {"shader": "s/hud.shader", "state": "s/opaque.state"}}})";
  EXPECT_TRUE(k3dLoadResource(material, json.data(), static_cast<int>(json.size())));
  return material;
}

void AddQuad(std::vector<testing::RasterTriangle>& out, float x0, float y0, float x1, float y1,
             const Vec3f& colour, int32_t object) {
  testing::RasterTriangle a, b;
  // The rectangle is split along the diagonal from (x0, y0) to (x1, y1). Both halves run
  // counter-clockwise seen from +z, provided x0 < x1 and y0 < y1, and carry the same object
  // number.
  a.p[0] = Vec3f(x0, y0, 0), a.p[1] = Vec3f(x1, y1, 0), a.p[2] = Vec3f(x0, y1, 0);
  b.p[0] = Vec3f(x0, y0, 0), b.p[1] = Vec3f(x1, y0, 0), b.p[2] = Vec3f(x1, y1, 0);
  a.albedo = b.albedo = colour;
  a.object = b.object = object;
  out.push_back(a);
  out.push_back(b);
}

TEST_F(HudNodesGlTest, ARectangleAndATextDrawWhereTheirCornersAre) {
  testing::FrameScene frame;
  const int32_t rectMaterial = HudMaterial("hud.pixels.material.json");
  // The handle is not needed: a text node finds its material by this name.
  HudMaterial("fonts/toast_text.material.json");
  const std::string fnt =
      "<Font texWidth=\"128\" texHeight=\"64\" size=\"16\" family=\"Sans\" height=\"20\">\n"
      " <Char width=\"10\" offset=\"0 4\" rect=\"0 0 8 16\" code=\"a\"/>\n"
      " <Char width=\"10\" offset=\"2 4\" rect=\"8 0 8 16\" code=\"b\"/>\n";
  const int32_t font =
      k3dAddResource(FontResource::kType, HudTextNode::kFontName, ResourceFlags::SkipLoader);
  ASSERT_TRUE(k3dLoadResource(font, fnt.data(), static_cast<int>(fnt.size() + 1)));
  // Looking down -z without a turn: world-space rectangles face it as laid out.
  CameraNode& camera = frame.camera(Vec3f(0, 0, 10), Vec3f(0, 0, 0));

  const int32_t root = k3dGetSceneRootNode(0);
  const int32_t rect = k3dAddHudWorldspaceRectNode(root, "rect", 3, 2, 0.5f, 0, 0.25f, 0.5f, 0.75f,
                                                   1.0f, rectMaterial);
  ASSERT_NE(rect, 0);
  k3dSetNodeTransform(rect, -4.5f, -4, 0, 0, 0, 0, 1, 1, 1);
  const int32_t text = k3dAddHudTextNode(root, "text", "ab");
  ASSERT_NE(text, 0);
  // The glyphs are 8 x 16 font units, 32 to a world unit: scaled up to see.
  k3dSetNodeTransform(text, 0, 1, 0, 0, 0, 0, 8, 8, 8);

  const testing::Image image = frame.render(frame.forward());
  std::vector<testing::RasterTriangle> expected;
  // The offset 0.5 plus the node's x of -4.5 puts the left edge at -4, and the width 3 puts the
  // right one at -1. In y the rectangle runs from -4 to -2.
  AddQuad(expected, -4, -4, -1, -2, Vec3f(0.25f, 0.5f, 0.75f), 1);
  const float unit = 8.0f / 32.0f;  // the node's scale over the font unit
  // "ab" advances 20 in total, so the pen starts at -10 and "a" covers -10 to -2. "b" starts at
  // pen 0 plus its offset 2 and ends at 10. Times 0.25 that is -2.5 to -0.5 and 0.5 to 2.5, both
  // from y = 1 to 5.
  AddQuad(expected, -10 * unit, 1, -2 * unit, 1 + 16 * unit, Vec3f(1, 1, 1), 2);
  AddQuad(expected, 2 * unit, 1, 10 * unit, 1 + 16 * unit, Vec3f(1, 1, 1), 3);
  const Matrix4f viewProj = camera.getProjMat() * camera.getViewMat();
  const testing::RasterFrame reference =
      testing::Rasterise(expected, viewProj, testing::FrameScene::kSize, testing::FrameScene::kSize,
                         Vec3f(1, 1, 1), {}, Vec3f(0.1f, 0.1f, 0.3f));
  EXPECT_TRUE(testing::MatchesOffEdges(image, reference, 2, "hud_rect_and_text"));
  // The gap between the glyphs stays background.
  const int middle = testing::FrameScene::kSize / 2;
  // The middle column is x = 0, inside the gap from -0.5 to 0.5. Pixel (2, 2) lies in a corner
  // that no quad reaches and so supplies the background colour; 11 pixels right of the middle is
  // already inside "b".
  EXPECT_EQ(image.at(middle, middle + 20), image.at(2, 2));
  EXPECT_EQ(image.at(middle + 11, middle + 20), (testing::Rgba8{255, 255, 255, 255}));
}

}  // namespace
}  // namespace Kiln3D
