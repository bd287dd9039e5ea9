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
#include "kiln3d/tests/engine_fixture.h"

namespace Kiln3D {
namespace {

class HudNodesGlTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    material_ =
        k3dAddResource(MaterialResource::kType, "hud.material.json", ResourceFlags::SkipLoader);
  }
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
  const float vertex2[9] = {2, 1, 0, 1, 0, 1, 1, 1, 0.5f};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v[static_cast<size_t>(18 + i)], vertex2[i]) << i;
}

TEST_F(HudNodesGlTest, TextQuadsFollowTheGlyphs) {
  // Glyphs of 8 x 16 pixels advancing 10; "b" sits 2 pixels right.
  const std::string fnt =
      "<Font texWidth=\"128\" texHeight=\"64\" size=\"16\" family=\"Sans\" height=\"20\">\n"
      " <Char width=\"10\" offset=\"0 4\" rect=\"0 0 8 16\" code=\"a\"/>\n"
      " <Char width=\"10\" offset=\"2 4\" rect=\"8 0 8 16\" code=\"b\"/>\n";
  const int32_t font =
      k3dAddResource(FontResource::kType, HudTextNode::kFontName, ResourceFlags::SkipLoader);
  ASSERT_TRUE(k3dLoadResource(font, fnt.data(), static_cast<int>(fnt.size() + 1)));
  auto* text = node<HudTextNode>(k3dAddHudTextNode(k3dGetSceneRootNode(0), "t", "aba"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->vertexCount(), 12);
  EXPECT_EQ(text->indexCount(), 18);
  const std::vector<uint16_t> indices =
      contents<uint16_t>(text->indexBuffer(), GL_ELEMENT_ARRAY_BUFFER);
  ASSERT_EQ(indices.size(), 18u);
  EXPECT_EQ(std::vector<uint16_t>(indices.begin() + 6, indices.begin() + 12),
            (std::vector<uint16_t>{4, 5, 6, 6, 7, 4}));
  const std::vector<float> v = contents<float>(text->vertexBuffer(), GL_ARRAY_BUFFER);
  ASSERT_EQ(v.size(), 12u * 9);
  // Width 30: the pen starts at -15; "b" at -5 plus its offset 2.
  EXPECT_FLOAT_EQ(v[0], -15.0f / 32);
  EXPECT_FLOAT_EQ(v[1], 16.0f / 32);  // top = 20 - 4
  EXPECT_FLOAT_EQ(v[3], 0.5f / 128);
  EXPECT_FLOAT_EQ(v[4], 0.5f / 64);
  EXPECT_FLOAT_EQ(v[36], -3.0f / 32);
  EXPECT_FLOAT_EQ(v[36 + 18 + 1], 0.0f);  // vertex 2 of "b": top - 16
  EXPECT_FLOAT_EQ(v[36 + 18 + 3], 16.5f / 128);
  EXPECT_FLOAT_EQ(v[36 + 18 + 4], 16.5f / 64);
  EXPECT_EQ(v[8], 1.0f);
}

}  // namespace
}  // namespace Kiln3D
