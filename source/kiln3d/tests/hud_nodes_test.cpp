/*
 * Checks what HUD nodes report without drawing them: counts, bounding boxes, absolute matrices,
 * the length limit of a text and the errors of the API calls that create them. HudNodesTest loads
 * a small font before each test body, and tests that move a node call update() before they read
 * its matrix or world box. Tests of warnings and errors open a log first and count its entries
 * afterwards. A separate fixture covers text in an engine without a renderer.
 */
#include "kiln3d/hud_nodes.h"

#include <string>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/core_modules.h"
#include "kiln3d/tests/recorded_engine.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

// Glyphs "a" (advance 16) and "b" (advance 48, 24 tall).
void LoadTestFont() {
  const std::string fnt =
      "<Font texWidth=\"128\" texHeight=\"64\" size=\"16\" family=\"Sans\" height=\"20\">\n"
      " <Char width=\"16\" offset=\"0 4\" rect=\"0 0 8 16\" code=\"a\"/>\n"
      " <Char width=\"48\" offset=\"0 0\" rect=\"8 0 8 24\" code=\"b\"/>\n";
  // Text nodes are given no font by the caller, so these metrics only reach them under this name.
  const int32_t font =
      k3dAddResource(FontResource::kType, HudTextNode::kFontName, ResourceFlags::SkipLoader);
  EXPECT_TRUE(k3dLoadResource(font, fnt.data(), static_cast<int>(fnt.size() + 1)));
}

class HudNodesTest : public RecordedEngineTest {
 protected:
  // The constructor runs before each test body, so the font is in place before a text node is
  // made. The material is a bare handle without data.
  HudNodesTest() {
    LoadTestFont();
    material_ =
        k3dAddResource(MaterialResource::kType, "hud.material.json", ResourceFlags::SkipLoader);
  }
  template <typename T>
  static T* node(int32_t handle) {
    return dynamic_cast<T*>(Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(handle)));
  }
  // A transform set through the API shows in _absoluteMatrix and getBBox() once the scene has been
  // updated.
  static void update() { Modules::sceneMan().getScene(0)->updateNodes(); }
  int32_t material_ = 0;
};

TEST_F(HudNodesTest, TheTextIsCentredAndItsBoxInFontPixels) {
  auto* text = node<HudTextNode>(k3dAddHudTextNode(k3dGetSceneRootNode(0), "t", "ab"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->getType(), SceneNodeTypes::HudText);
  EXPECT_EQ(text->vertexCount(), 8);
  EXPECT_EQ(text->indexCount(), 12);
  EXPECT_NE(text->vertexBuffer(), 0u);
  // Advances sum to 64: from -32 to 32, as tall as the tallest glyph.
  EXPECT_EQ(text->localBox().min, (Vec3f{-32, 0, 0}));
  // "b" is 24 tall and decides the top, although the font's own height is 20. The depth of 0.01
  // keeps the box from being flat.
  EXPECT_EQ(text->localBox().max, (Vec3f{32, 24, 0.01f}));
  EXPECT_EQ(text->_material->getName(), "fonts/toast_text.material.json");
  const FontResource& font = *static_cast<FontResource*>(
      Modules::resMan().findResource(FontResource::kType, HudTextNode::kFontName));
  EXPECT_EQ(font.height(), 20);
}

// With no glyphs to measure, the box still gets an extent of 0.01 on each axis, so it is neither
// empty nor inverted.
TEST_F(HudNodesTest, AnEmptyTextHasNoBuffersAndATinyBox) {
  auto* text = node<HudTextNode>(k3dAddHudTextNode(k3dGetSceneRootNode(0), "t", ""));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->vertexCount(), 0);
  EXPECT_EQ(text->vertexBuffer(), 0u);
  EXPECT_EQ(text->indexBuffer(), 0u);
  EXPECT_EQ(text->localBox().min, (Vec3f{0, 0, 0}));
  EXPECT_EQ(text->localBox().max, (Vec3f{0.01f, 0.01f, 0.01f}));
}

// The limit of 16384 characters goes with 16-bit indices: at four vertices each it makes 65536
// vertices, numbered 0 to 65535. One more character would need indices that do not fit.
TEST_F(HudNodesTest, ALongTextIsCutOnceWithAWarning) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile log;
  const std::string text(HudTextNode::kMaxCharacters + 5, 'a');
  auto* node16 = node<HudTextNode>(k3dAddHudTextNode(k3dGetSceneRootNode(0), "t", text.c_str()));
  ASSERT_NE(node16, nullptr);
  EXPECT_EQ(node16->vertexCount(), 4 * 16384);
  EXPECT_EQ(node16->indexCount(), 6 * 16384);
  EXPECT_EQ(CountEntries(log, "HUD text of 16389 characters cut to 16384"), 1);
  // A text of exactly the limit is kept whole. The count below must therefore still be 1, and its
  // shorter search string would catch a warning that names any length.
  auto* exact = node<HudTextNode>(
      k3dAddHudTextNode(k3dGetSceneRootNode(0), "t", text.substr(0, 16384).c_str()));
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(exact->vertexCount(), 4 * 16384);
  EXPECT_EQ(CountEntries(log, "cut to 16384"), 1);
}

TEST_F(HudNodesTest, TextTurnsWithNothingButScalesWithItsParent) {
  const int32_t group = k3dAddGroupNode(k3dGetSceneRootNode(0), "g");
  k3dSetNodeTransform(group, 1, 2, 3, 0, 90, 0, 2, 2, 2);
  auto* text = node<HudTextNode>(k3dAddHudTextNode(group, "t", "ab"));
  ASSERT_NE(text, nullptr);
  update();
  // With the group's 90 degree turn about y, m[0] would be 0 and m[2] would have the size 2.
  // Finding 2 and 0 shows that the turn is dropped while the scale stays; m[12] is the x
  // translation.
  const float* m = text->_absoluteMatrix.x;
  EXPECT_FLOAT_EQ(m[0], 2.0f);
  EXPECT_NEAR(m[2], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(m[10], 2.0f);
  EXPECT_FLOAT_EQ(m[12], 1.0f);
  const BoundingBox box = text->getBBox();
  // The local box from -32 to 32 is doubled and moved to x = 1, giving -63 to 65. Its height of 24
  // becomes 48 above y = 2.
  EXPECT_FLOAT_EQ(box.min.x, 1.0f - 64.0f);
  EXPECT_FLOAT_EQ(box.max.x, 1.0f + 64.0f);
  EXPECT_FLOAT_EQ(box.max.y, 2.0f + 48.0f);
  // A second update at the same place gives the same box.
  text->markDirty(SceneNodeDirtyKind::Ancestors);
  // Marking the node dirty makes the update work on it again. Were the matrix applied to the
  // finished box instead of the local one, the right side would go from 65 to 131.
  update();
  EXPECT_EQ(text->getBBox(), box);
}

TEST_F(HudNodesTest, RectanglesWithoutACameraBoxTheirCorners) {
  const int32_t handle = k3dAddHudWorldspaceRectNode(k3dGetSceneRootNode(0), "r", 2, 1, 0.5f, 0, 1,
                                                     1, 1, 1, material_);
  auto* rect = node<HudRectNode>(handle);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->getType(), SceneNodeTypes::HudWorldspaceRect);
  k3dSetNodeTransform(handle, 10, 0, 0, 0, 0, 0, 1, 1, 1);
  update();
  // The node's x of 10 plus the offset 0.5 gives the left side, and the width 2 the right side at
  // 12.5.
  EXPECT_EQ(rect->getBBox().min, (Vec3f{10.5f, 0, 0}));
  EXPECT_EQ(rect->getBBox().max, (Vec3f{12.5f, 1, 0.01f}));
  auto* screen = node<HudRectNode>(k3dAddHudScreenspaceRectNode(k3dGetSceneRootNode(0), "s", 10, 10,
                                                                0, 0, 1, 1, 1, 1, material_));
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->getType(), SceneNodeTypes::HudScreenspaceRect);
}

TEST_F(HudNodesTest, TheApiChecksParentAndMaterial) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile log;
  const int32_t root = k3dGetSceneRootNode(0);
  // The font is an existing resource of the wrong type, so the calls below test the type of the
  // material and not just whether its handle resolves.
  const int32_t font = k3dFindResource(FontResource::kType, HudTextNode::kFontName);
  // Each call spoils one argument and keeps the others valid, so a result of 0 can be traced to
  // the parent or to the material.
  EXPECT_EQ(k3dAddHudWorldspaceRectNode(0, "r", 1, 1, 0, 0, 1, 1, 1, 1, material_), 0);
  EXPECT_EQ(k3dAddHudWorldspaceRectNode(root, "r", 1, 1, 0, 0, 1, 1, 1, 1, font), 0);
  EXPECT_EQ(k3dAddHudScreenspaceRectNode(0, "s", 1, 1, 0, 0, 1, 1, 1, 1, material_), 0);
  EXPECT_EQ(k3dAddHudScreenspaceRectNode(root, "s", 1, 1, 0, 0, 1, 1, 1, 1, font), 0);
  EXPECT_EQ(k3dAddHudTextNode(0, "t", "x"), 0);
  EXPECT_TRUE(k3dGetError());
  for (const char* fn : {"k3dAddHudWorldspaceRectNode", "k3dAddHudScreenspaceRectNode"})
    EXPECT_EQ(CountEntries(log, std::string("Invalid resource handle in ") + fn), 1) << fn;
  // The text node's parent check reports under the world-space rectangle.
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dAddHudWorldspaceRectNode"), 2);
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dAddHudScreenspaceRectNode"), 1);
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dAddHudTextNode"), 0);
  // The refused calls must not leave a world-space rectangle behind in the scene.
  EXPECT_EQ(k3dFindNodes(root, "", SceneNodeTypes::HudWorldspaceRect), 0);
}

// A client without a window runs the engine without a renderer, and so
// without fonts: its text nodes keep their geometry and make no buffers.
class HeadlessHudTextTest : public CoreModulesTest {};

TEST_F(HeadlessHudTextTest, TextWithoutARendererHasItsGeometryAndNoBuffers) {
  auto* text = dynamic_cast<HudTextNode*>(Modules::sceneMan().resolveNodeHandle(
      static_cast<uint32_t>(k3dAddHudTextNode(k3dGetSceneRootNode(0), "t", "ab"))));
  ASSERT_NE(text, nullptr);
  // Two characters still give 2 x 6 indices although this fixture loads no font. The counts come
  // with the text, while the buffers, which HudNodesTest finds created, stay 0.
  EXPECT_EQ(text->indexCount(), 12);
  EXPECT_EQ(text->vertexBuffer(), 0u);
  EXPECT_EQ(text->indexBuffer(), 0u);
}

}  // namespace
}  // namespace Kiln3D::testing
