/*
 * Builds small node trees in the fixture's scene and checks what a node stores and how it reacts
 * to change: its starting state, typed parameter slots, material binding, flag inheritance,
 * transform marks and memory counting. Tests read the node's fields directly after a call, next to
 * the value its getter returns. Where a log message matters, the category level is set and a
 * LogFile opened before the call, because the test then searches only what that file captured.
 * updateNodes() settles a new tree first wherever a later dirty state has to come from the call
 * under test.
 */
#include "kiln3d/scene_node.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/scene_fixture.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

// Exposes the bit pattern, because the expected 0xFFFFFFFF is a NaN and a NaN never compares
// equal, even to itself. Copying the bytes avoids reading a float through an unrelated pointer
// type.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Matches a substring, so whatever else a log line carries around the text does not matter. No
// lines at all gives false.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class SceneNodeTest : public SceneTest {};

TEST_F(SceneNodeTest, FreshNodeStartsDirtyUnfiledAndWithAnEmptyBox) {
  const GroupNode node(GroupNodeTpl("n"));
  // The box starts inside out, so the first point merged by min and max replaces both ends: with x
  // = 5, min(FLT_MAX, 5) and max(-FLT_MAX, 5) are both 5.
  EXPECT_EQ(node._bBox.min, Vec3f(FLT_MAX, FLT_MAX, FLT_MAX));
  EXPECT_EQ(node._bBox.max, Vec3f(-FLT_MAX, -FLT_MAX, -FLT_MAX));
  EXPECT_EQ(node._absoluteMatrix, Matrix4f());
  EXPECT_EQ(node._gridId, 3);
  EXPECT_EQ(node._gridPos, -1);
  EXPECT_EQ(node._parentPos, -1);
  EXPECT_EQ(node._dirtyState, 2);
  EXPECT_TRUE(node._transformed);
  // The largest 64-bit value stands for "no change yet"; the material test relies on it moving
  // away from this.
  EXPECT_EQ(node._lastChangeTime, ~uint64_t{0});
  EXPECT_EQ(node._renderKey.owner, &node);
  EXPECT_EQ(node._renderKey.modelScale, -1.0f);
}

TEST_F(SceneNodeTest, TemplateBuildsTheRelativeMatrixAndCopiesTexts) {
  GroupNodeTpl tpl("named");
  tpl.trans = Vec3f(1, 2, 3);
  tpl.rot = Vec3f(90, 0, 0);
  tpl.attachmentString = "<Attachment/>";
  const GroupNode node(tpl);
  // Subtracting the translation leaves the rotation alone: 90 degrees about x turns +y into +z.
  // Were the translation applied before the rotation, the result would be (0, -5, 0).
  const Vec3f y = node._relativeMatrix * Vec3f(0, 1, 0) - Vec3f(1, 2, 3);
  EXPECT_NEAR(y.x, 0.0f, 1e-6f);
  EXPECT_NEAR(y.y, 0.0f, 1e-6f);
  EXPECT_NEAR(y.z, 1.0f, 1e-6f);
  EXPECT_EQ(node._name, "named");
  EXPECT_EQ(node._attachment, "<Attachment/>");
}

// Every slot with an id the base does not serve: the fixed text, the
// neutral answer, and the node unchanged.
TEST_F(SceneNodeTest, UnknownParametersReportAndChangeNothing) {
  SceneNode& node = *addGroup(root(), "g");
  struct Case {
    const char* text;
    std::function<void()> call;
  };
  // Getters check their neutral answer inside the lambda; setters return nothing, so the loop's
  // checks cover them. An id that is valid for one slot is still unknown to another, as NameStr is
  // to the float getter.
  const Case cases[] = {
      {"Invalid param in k3dGetNodeParamI", [&] { EXPECT_EQ(node.getParamI(9999), INT32_MIN); }},
      {"Invalid param in k3dSetNodeParamI", [&] { node.setParamI(-1, 5); }},
      {"Invalid param in k3dGetNodeParamF",
       [&] { EXPECT_EQ(Bits(node.getParamF(SceneNodeParams::NameStr, 0)), 0xFFFFFFFFu); }},
      {"Invalid param in k3dSetNodeParamF", [&] { node.setParamF(1, 0, 2.0f); }},
      {"Invalid param in k3dGetNodeParamStr", [&] { EXPECT_EQ(node.getParamStr(3), ""); }},
      {"Invalid param in k3dSetNodeParamStr", [&] { node.setParamStr(4, "x"); }},
      {"Invalid param in k3dMapParamV", [&] { EXPECT_EQ(node.mapParamV(1), nullptr); }},
      {"Invalid param in k3dUnmapParamV", [&] { node.unmapParamV(1, 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
    // A new capture for each case, so a text found below comes from this call and not from an
    // earlier one.
    LogFile file;
    c.call();
    EXPECT_TRUE(Modules::getError());
    EXPECT_TRUE(Contains(file.Messages(), c.text));
    EXPECT_EQ(node._name, "g");
    EXPECT_EQ(node._queryFlags, 0);
  }
}

TEST_F(SceneNodeTest, NamesAndAttachmentsOfAnyLength) {
  SceneNode& node = *addGroup(root(), "g");
  const std::string longText(100000, 'n');
  node.setParamStr(SceneNodeParams::NameStr, longText);
  // An empty text is a legal value, yet it reads back just like the answer for an unknown id. The
  // error check at the end tells the two apart.
  node.setParamStr(SceneNodeParams::AttachmentStr, "");
  EXPECT_EQ(node.getParamStr(SceneNodeParams::NameStr), longText);
  EXPECT_EQ(node.getParamStr(SceneNodeParams::AttachmentStr), "");
  node.setParamI(SceneNodeParams::QueryFlagsI, 6);
  EXPECT_EQ(node.getParamI(SceneNodeParams::QueryFlagsI), 6);
  EXPECT_FALSE(Modules::getError());
}

TEST_F(SceneNodeTest, MaterialParameterTakesOnlyMaterials) {
  ResourceManager& resMan = Modules::resMan();
  auto* material = new TestMaterial("mat");
  const uint32_t matHandle = resMan.addNonExistingResource(material, false);
  SceneNode& node = *addGroup(root(), "g");
  EXPECT_EQ(node.getParamI(SceneNodeParams::MatResI), 0);

  node.setParamI(SceneNodeParams::MatResI, static_cast<int32_t>(matHandle));
  EXPECT_FALSE(Modules::getError());
  EXPECT_EQ(node.getParamI(SceneNodeParams::MatResI), static_cast<int32_t>(matHandle));
  // The one reference belongs to the node; registering the material added none.
  EXPECT_EQ(material->getRefCount(), 1u);
  EXPECT_EQ(node._renderKey.material, material);
  EXPECT_NE(node._lastChangeTime, ~uint64_t{0});

  // A resource of another type, and a handle that names nothing.
  struct Wrong : Resource {
    Wrong() : Resource(7, "texture", 0) {}
  };
  const uint32_t textureHandle = resMan.addNonExistingResource(new Wrong(), false);
  // Handle 0 is what an unset material reads as, but setting it is refused too, so it cannot be
  // used to clear the material.
  for (uint32_t bad : {textureHandle, 0u, 123456u}) {
    ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
    LogFile file;
    node.setParamI(SceneNodeParams::MatResI, static_cast<int32_t>(bad));
    EXPECT_TRUE(Modules::getError());
    EXPECT_TRUE(Contains(file.Messages(),
                         "Invalid handle in k3dSetNodeParamI for SceneNodeParams::MatResI"));
    // A refused handle leaves the earlier binding in place, and its single reference too, or the
    // count could not end at 0 below.
    EXPECT_EQ(node.getParamI(SceneNodeParams::MatResI), static_cast<int32_t>(matHandle));
  }
  // Do not use the node reference after this. The material is still read, so reaching a count of 0
  // does not free it at once.
  sceneMan().removeNode(node);
  EXPECT_EQ(material->getRefCount(), 0u);
}

TEST(FlagText, NamesTheFirstThreeFlags) {
  // 5 is 1 + 4, so the second name is left out. Each name brings its own trailing space, hence the
  // gap before the bracket.
  EXPECT_EQ(flagText(5), "(flags (5): NoDraw NoRayQuery )");
  EXPECT_EQ(flagText(0), "(flags (0): )");
  // 31 also holds bits 8 and 16; they show in the number but have no name.
  EXPECT_EQ(flagText(31), "(flags (31): NoDraw NoCastShadow NoRayQuery )");
}

TEST_F(SceneNodeTest, FlagChangesLogTheirTextsAndRefreshTheSubtree) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.scene, 8);
  SceneNode& parent = *addGroup(root(), "p");
  SceneNode& child = *addGroup(parent, "c");
  SceneNode& grandchild = *addGroup(child, "gc");
  // Clears the dirty state left by building the tree, so the 2 expected later is caused by the
  // flag calls.
  scene0().updateNodes();
  const std::string handle = std::to_string(parent._handle);

  LogFile file;
  // The parent's flags go 0, then 1, then 1 | 4 = 5, then 5 without 1 = 4. The second argument of
  // toggleFlags chooses between setting and clearing, the last one recursion.
  parent.setFlags(SceneNodeFlags::NoDraw, false);
  parent.toggleFlags(SceneNodeFlags::NoRayQuery, true, false);
  parent.toggleFlags(SceneNodeFlags::NoDraw, false, false);
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_NE(
      messages[0].find("kiln.scene | setting flags on node " + handle + " to (flags (1): NoDraw )"),
      std::string::npos)
      << messages[0];
  EXPECT_NE(messages[1].find("twiddling (flags (4): NoRayQuery ) flags on node " + handle +
                             " (was:(flags (1): NoDraw ) now:(flags (5): NoDraw NoRayQuery )"),
            std::string::npos)
      << messages[1];
  EXPECT_NE(messages[2].find("(was:(flags (5): NoDraw NoRayQuery ) now:(flags (4): NoRayQuery )"),
            std::string::npos)
      << messages[2];
  // Not recursive: only the parent's own flags change, every effective set follows.
  EXPECT_EQ(parent._flags, 4u);
  EXPECT_EQ(child._flags, 0u);
  // The grandchild inherits 4 through a child whose own flags are 0.
  EXPECT_EQ(grandchild._effectiveFlags, 4u);
  EXPECT_EQ(parent._dirtyState, 2);

  // The recursive call replaces the flags on every level, so the effective set is 8 and not 4 | 8
  // = 12.
  parent.setFlags(8, true);
  EXPECT_EQ(grandchild._flags, 8u);
  EXPECT_EQ(grandchild._effectiveFlags, 8u);
}

TEST_F(SceneNodeTest, SettingTheSameFlagsWithoutRecursionDoesNothing) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.scene, 8);
  SceneNode& node = *addGroup(root(), "n");
  SceneNode& child = *addGroup(node, "c");
  node.setFlags(2, false);
  // A value unlike the parent's, so that any write reaching the child would show.
  child.setFlags(16, false);
  scene0().updateNodes();
  LogFile file;
  node.setFlags(2, false);
  // The early exit happens before any marking, so the node stays clean; it still logs one line.
  EXPECT_EQ(node._dirtyState, 0);
  EXPECT_EQ(child._flags, 16u);
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("ignorning identity, non-recursive set flags on node " +
                             std::to_string(node._handle) + " to (flags (2): NoCastShadow )"),
            std::string::npos);
  // Recursive: the same value still goes down the subtree.
  node.setFlags(2, true);
  EXPECT_EQ(child._flags, 2u);
  // Recursion marks the node dirty even though its own value did not change.
  EXPECT_EQ(node._dirtyState, 2);
}

TEST_F(SceneNodeTest, TransformedFlagIsReadOnceUntilTheNextMarking) {
  SceneNode& node = *addGroup(root(), "n");
  // The argument says whether reading also clears the mark. A new node starts marked, so the first
  // read is true and the second false.
  EXPECT_TRUE(node.checkTransformed(true));
  EXPECT_FALSE(node.checkTransformed(true));
  EXPECT_FALSE(node.checkTransformed(false));
  node.markDirty(0);
  // Reading with false leaves the mark set, which is why the next read is still true.
  EXPECT_TRUE(node.checkTransformed(false));
  EXPECT_TRUE(node.checkTransformed(true));
  EXPECT_FALSE(node.checkTransformed(true));
}

TEST_F(SceneNodeTest, MemoryEstimateCountsTheNodesStorage) {
  SceneNode& node = *addGroup(root(), std::string(200, 'x'));
  const uint64_t bytes = node.getMemoryUsage();
  // A lower bound only, since a string may reserve more than its 200 characters.
  EXPECT_GE(bytes, sizeof(SceneNode) + 200);
  addGroup(node, "c");
  // The child adds at least one 8-byte pointer to its parent's storage.
  EXPECT_GE(node.getMemoryUsage(), bytes + 8);
  EXPECT_EQ(sceneMan().getMemoryUsage(), scene0().getMemoryUsage());
}

TEST_F(SceneNodeTest, GroupFactoryBuildsOnlyGroups) {
  const GroupNodeTpl group("g");
  const SceneNodeTpl other(5, "l", {});
  // The factory hands back a raw pointer to a node that joins no scene, so the test has to own and
  // delete it.
  std::unique_ptr<SceneNode> made(GroupNode::factoryFunc(group));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->_nodeType, SceneNodeTypes::Group);
  EXPECT_EQ(GroupNode::factoryFunc(other), nullptr);
}

}  // namespace
}  // namespace Kiln3D::testing
