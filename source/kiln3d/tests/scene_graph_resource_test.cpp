/*
 * Checks how scene graph XML becomes a tree of node templates, and how those templates become
 * nodes. Each test loads text through the public functions, then either reads the templates
 * directly or adds them under the root and finds the nodes by name. Graphs refer to each other by
 * resource name, so one can be named before its own text is loaded. Refused elements are
 * recognized by the log line they cause.
 */
#include "kiln3d/scene_graph_resource.h"

#include <string>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/camera_node.h"
#include "kiln3d/joint_node.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/light_node.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/recorded_engine.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

class SceneGraphTest : public RecordedEngineTest {
 protected:
  // The level is held in a member so that it covers the whole test, loading included.
  SceneGraphTest() : level_(veldrin::log::categories.kiln.general, 4) {}

  // The handle comes back even when loading fails; the outcome is reported only through the
  // optional pointer.
  int32_t load(const char* name, const std::string& xml, bool* loaded = nullptr) {
    const int32_t res = k3dAddResource(SceneGraphResource::kType, name, 256);
    const bool ok = k3dLoadResource(res, xml.data(), static_cast<int>(xml.size()));
    if (loaded) *loaded = ok;
    return res;
  }
  // Nothing is checked here, so the handle has to be that of an existing scene graph resource. The
  // returned template belongs to that resource.
  const SceneNodeTpl& rootOf(int32_t res) {
    return *static_cast<SceneGraphResource*>(
                Modules::resMan().resolveResHandle(static_cast<uint32_t>(res)))
                ->getRootNode();
  }
  // Builds the text of the log entry for one element in one resource, so a count covers refusals
  // of that element name only.
  static std::string unknown(const char* resource, const char* element) {
    return std::string("SceneGraph resource '") + resource +
           "': Unknown node type or missing attribute for '" + element + "'";
  }
  int32_t root() const { return k3dGetSceneRootNode(0); }
  // Every node these graphs make is a group.
  int32_t named(const char* name) {
    // Gives the first match, or 0 when there is none. A model or camera of the same name is not
    // found.
    return k3dFindNodes(root(), name, SceneNodeTypes::Group) > 0 ? k3dGetNodeFindResult(0, 0) : 0;
  }

  ScopedCategoryLevel level_;
};

TEST_F(SceneGraphTest, ElementsBecomeTemplatesAndUnknownOnesAreLeftOut) {
  // Opened before loading, because refused elements are reported while the text is read.
  LogFile log;
  const int32_t res = load("a.scene.xml", R"(<Group name="a" tx="1" ry="90" sz="3">
  <Model name="m" geometry="g.geo"/>
  <Foo name="f"><Group name="underFoo"/></Foo>
  <Model name="noGeometry"><Mesh name="lost" material="x" batchStart="0" batchCount="3"
      vertRStart="0" vertREnd="2"/></Model>
  <DebugShapesRenderable name="noParser"/>
  <ProjectorNode name="p" tz="4"/>
</Group>)");
  const SceneNodeTpl& a = rootOf(res);
  EXPECT_EQ(a.type, SceneNodeTypes::Group);
  EXPECT_EQ(a.name, "a");
  // Attributes left out keep their defaults, 0 for position and rotation and 1 for scale, so
  // sz="3" alone gives (1, 1, 3).
  EXPECT_EQ(a.trans, Vec3f(1, 0, 0));
  EXPECT_EQ(a.rot, Vec3f(0, 90, 0));
  EXPECT_EQ(a.scale, Vec3f(1, 1, 3));
  // Of the five child elements, Foo, the model without geometry and the debug shapes are refused.
  // The two that remain close up, so the projector is at index 1.
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_EQ(a.children[0]->type, SceneNodeTypes::Model);
  EXPECT_EQ(a.children[0]->name, "m");
  // A projector from a file has no material.
  EXPECT_EQ(a.children[1]->type, SceneNodeTypes::ProjectorNode);
  EXPECT_EQ(a.children[1]->trans, Vec3f(0, 0, 4));
  EXPECT_FALSE(a.children[1]->material);
  EXPECT_EQ(CountEntries(log, unknown("a.scene.xml", "Foo")), 1);
  // One entry for two top-level models: "m" has its geometry and passes, "noGeometry" does not.
  EXPECT_EQ(CountEntries(log, unknown("a.scene.xml", "Model")), 1);
  EXPECT_EQ(CountEntries(log, unknown("a.scene.xml", "DebugShapesRenderable")), 1);
  // Nothing below a refused element is read.
  EXPECT_EQ(CountEntries(log, unknown("a.scene.xml", "Mesh")), 0);
  EXPECT_EQ(CountEntries(log, unknown("a.scene.xml", "Group")), 0);
}

TEST_F(SceneGraphTest, ARepeatedAttributeTakesItsLastValue) {
  // Repeats are placed next to each other and also with another attribute between them, and they
  // cover text, float and integer values.
  const int32_t res = load("twice.scene.xml", R"(<Group name="first" name="g" tx="1" tx="2">
  <Joint name="j" jointIndex="1" jointIndex="5"/>
  <Camera name="c" farPlane="10" orthographic="true" farPlane="20"/>
  <Light name="l" lightingContext="A" shadowContext="S" lightingContext="B"/>
</Group>)");
  const SceneNodeTpl& g = rootOf(res);
  EXPECT_EQ(g.name, "g");
  EXPECT_EQ(g.trans, Vec3f(2, 0, 0));
  ASSERT_EQ(g.children.size(), 3u);
  // The children keep the order of the elements, which is what makes these casts by index valid.
  EXPECT_EQ(static_cast<const JointNodeTpl&>(*g.children[0]).jointIndex, 5u);
  const auto& camera = static_cast<const CameraNodeTpl&>(*g.children[1]);
  EXPECT_EQ(camera.farPlane, 20.0f);
  // The attribute between the two farPlane values must survive the second one.
  EXPECT_TRUE(camera.orthographic);
  EXPECT_EQ(static_cast<const LightNodeTpl&>(*g.children[2]).lightingContext, "B");
}

TEST_F(SceneGraphTest, AttachmentsAreKeptAsTextAndMakeNoNode) {
  const int32_t res = load("att.scene.xml", R"(<Group name="holder">
<Attachment><Point name="p"><Offset x="1"/></Point></Attachment>
</Group>)");
  const SceneNodeTpl& holder = rootOf(res);
  EXPECT_TRUE(holder.children.empty());
  const std::string& text = holder.attachmentString;
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text.
  EXPECT_EQ(text.rfind("<Attachment>", 0), 0u) << text;
  // The source has these elements on one line. The stored text is laid out anew, with a line break
  // and tabs for each level.
  EXPECT_NE(text.find("\n\t<Point name=\"p\">\n\t\t<Offset x=\"1\"/>"), std::string::npos) << text;
  // The text must also reach the node unchanged when the template is instantiated.
  k3dAddNodes(root(), res);
  EXPECT_EQ(k3dGetNodeParamStr(named("holder"), SceneNodeParams::AttachmentStr), text);
}

TEST_F(SceneGraphTest, ReferencesInsertAnotherGraphUnderTheirOwnName) {
  load("other.scene.xml", R"(<Group name="top"><Group name="inner"/></Group>)");
  const int32_t main = load("main.scene.xml", R"(<Group name="main">
  <Reference sceneGraph="other.scene.xml" name="r" sx="2"><Group name="below"/></Reference>
</Group>)");
  ASSERT_NE(k3dAddNodes(root(), main), 0);
  const int32_t r = named("r");
  ASSERT_NE(r, 0);
  EXPECT_EQ(k3dGetNodeParent(r), named("main"));
  // The referenced root becomes the node "r" itself and not a child of it, so no node is called
  // "top".
  EXPECT_EQ(named("top"), 0);
  float sx = 0;
  k3dGetNodeTransform(r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &sx, nullptr,
                      nullptr);
  EXPECT_FLOAT_EQ(sx, 2.0f);
  // "inner" comes from the referenced graph and "below" from the reference element, yet both end
  // up as children of the same node.
  EXPECT_EQ(k3dGetNodeParent(named("inner")), r);
  EXPECT_EQ(k3dGetNodeParent(named("below")), r);
  // Instantiated again, the same templates give new nodes.
  EXPECT_NE(k3dAddNodes(root(), main), 0);
  EXPECT_EQ(k3dFindNodes(root(), "inner", SceneNodeTypes::Group), 2);
}

TEST_F(SceneGraphTest, AGraphThatReachesItselfStopsAtTheRepeat) {
  LogFile log;
  // Ping names pong before pong has any text. Once both are loaded each refers to the other, and
  // instantiating them without a stop would never end.
  load("ping.scene.xml", R"(<Group name="ping"><Reference sceneGraph="pong.scene.xml"/></Group>)");
  const int32_t pong = load(
      "pong.scene.xml", R"(<Group name="pong"><Reference sceneGraph="ping.scene.xml"/></Group>)");
  ASSERT_NE(k3dAddNodes(root(), pong), 0);
  EXPECT_EQ(k3dFindNodes(root(), "pong", SceneNodeTypes::Group), 1);
  EXPECT_EQ(k3dFindNodes(root(), "ping", SceneNodeTypes::Group),
            0);  // the reference's own empty name
  EXPECT_EQ(CountEntries(log, unknown("pong.scene.xml", "Reference")), 1);
}

TEST_F(SceneGraphTest, EmptyAndUnloadedGraphsGiveTheDefaultGroup) {
  bool loaded = true;
  // Text without any element makes the load fail, yet the resource can still be added and gives a
  // group named after it.
  const int32_t empty = load("empty.scene.xml", "just text", &loaded);
  EXPECT_FALSE(loaded);
  ASSERT_NE(k3dAddNodes(root(), empty), 0);
  EXPECT_NE(named("empty.scene.xml"), 0);

  // A referenced graph that never loaded still stands in as its group.
  const int32_t outer =
      load("outer.scene.xml", R"(<Reference sceneGraph="never.scene.xml" name="stand-in"/>)");
  // Here the reference is itself the root of the graph, and the group takes the name of the
  // reference, not of the resource.
  ASSERT_NE(k3dAddNodes(root(), outer), 0);
  EXPECT_EQ(k3dGetNodeType(named("stand-in")), SceneNodeTypes::Group);

  LogFile log;
  const int32_t unloaded = k3dAddResource(SceneGraphResource::kType, "unloaded.scene.xml", 256);
  // Adding an unloaded graph directly gives handle 0 and a log line but sets no error, unlike the
  // reference above, which gets a group.
  EXPECT_EQ(k3dAddNodes(root(), unloaded), 0);
  EXPECT_FALSE(k3dGetError());
  EXPECT_EQ(CountEntries(log, "Unloaded SceneGraph resource passed to k3dAddNodes"), 1);
  // A resource that is not a scene graph does set the error.
  EXPECT_EQ(k3dAddNodes(root(), k3dAddResource(4, "m.material.json", 256)), 0);
  EXPECT_TRUE(k3dGetError());
}

}  // namespace
}  // namespace Kiln3D::testing
