#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "client/client.h"
#include "client/core/game_stores.h"
#include "client/lua/client_parts.h"
#include "client/lua/lua_renderer.h"
#include "client/lua/lua_scene_casts.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "csg/lua/lua_csg.h"
#include "csg/matrix4.h"
#include "dm/boxed.h"
#include "dm/store.h"
#include "dm/tracer_buffered.h"
#include "dm/types/value_type_names.h"
#include "game_engine/camera.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/game_engine.h"
#include "game_engine/material.h"
#include "game_engine/render_model.h"
#include "game_engine/scene.h"
#include "game_engine/tests/recording_renderer.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene_manager.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "om/tiled_region.h"

namespace veldrin::client {
namespace {

using game_engine::RenderNode;

// What the renderer functions hand the renderer, a camera of its own, and
// the hits the test sets for every cast.
class ProbeRenderer : public game_engine::testing::RecordingRenderer {
 public:
  // One hit as the engine would report it. The node is shared, so a test's hits keep their nodes
  // alive until TearDown clears the list.
  struct Hit {
    csg::Point3 point;
    csg::Point3 normal;
    std::shared_ptr<RenderNode> node;
  };
  std::shared_ptr<game_engine::Camera> camera;
  std::map<std::string, float> uniforms;
  std::vector<std::pair<csg::Point3, csg::Point3>> skies;
  std::vector<float> starfields;
  std::vector<bool> perfLogging;
  std::vector<csg::Region2> fog;
  std::vector<std::pair<int, int>> screenPoints;
  std::vector<std::tuple<csg::Point3, csg::Point3, int>> casts;
  std::vector<Hit> hits;
  // Handed out for each pixel asked for: a ray that starts at (1, 20, 3) and points straight down.
  // The pixel itself is only recorded.
  csg::Ray3 screenRay{csg::Point3(1, 20, 3), csg::Point3(0, -1, 0)};

  void SetupScenes() override {
    RecordingRenderer::SetupScenes();
    // The camera hangs under the root of the default scene, so it is added after the base class
    // has done its own setup.
    camera = game_engine::GameEngine::GetInstance()->GetScene("default")->GetRootNode()->AddCamera(
        "probe camera");
  }
  void Shutdown() override {
    // Dropped before the base shuts down, so that this renderer does not carry a node past the end
    // of its scene. SetupScenes makes a new one when the engine starts again.
    camera.reset();
    RecordingRenderer::Shutdown();
  }
  std::shared_ptr<game_engine::Camera> GetCamera() override { return camera; }
  csg::Point<int, 2> GetScreenSize() override { return {640, 480}; }
  void SetGlobalUniform(const char* name, float value) override { uniforms[name] = value; }
  void SetSkyColors(const csg::Point3& start, const csg::Point3& end) override {
    skies.emplace_back(start, end);
  }
  void SetStarfieldBrightness(float brightness) override { starfields.push_back(brightness); }
  void EnablePerfLogging(bool on) override { perfLogging.push_back(on); }
  void UpdateFogOfWar(const csg::Region2& explored) override { fog.push_back(explored); }
  int GetTriangleCount() override { return 1234; }
  csg::Ray3 GetScreenRay(int x, int y) override {
    screenPoints.emplace_back(x, y);
    return screenRay;
  }
  // The hits are reported in the order the test listed them, whatever the ray. This lets a test
  // choose points and normals freely, and it also means that a match says nothing about geometry.
  void CastRay(const csg::Point3& origin, const csg::Point3& direction, int flags,
               RayHitCallback callback) override {
    casts.emplace_back(origin, direction, flags);
    for (const Hit& hit : hits) callback(hit.point, hit.normal, hit.node);
  }
};

// A material that keeps what it was given.
class ProbeMaterial : public game_engine::Material {
 public:
  // A log in call order. std::to_string writes six decimals, so a uniform of 0.5 appears as
  // 0.500000 in the expected strings.
  std::vector<std::string> calls;
  void DrawOverlay(const csg::Rect2&, const csg::Color3&) override {}
  bool SetUniform(const char* name, float a, float b, float c, float d) override {
    calls.push_back(std::string("uniform ") + name + " " + std::to_string(a) + " " +
                    std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d));
    return true;
  }
  bool SetSampler(const char* sampler, const char* texture, int frames, float rate,
                  int loops) override {
    calls.push_back(std::string("sampler ") + sampler + " " + texture + " " +
                    std::to_string(frames) + " " + std::to_string(rate) + " " +
                    std::to_string(loops));
    return true;
  }
};

// What C++ functions of other bindings hand Lua, and what they keep.
std::shared_ptr<RenderNode> probeModelNode;
// These are globals because luabind is given plain functions, which carry no state of their own.
// They outlive each test, so TearDown has to reset them.
std::shared_ptr<ProbeMaterial> probeMaterial;
std::shared_ptr<RenderNode> keptNode;

// The declared type is the base class although the object is a model, so the binding has to find
// the kind by itself; Model below returns the same object under its own type.
std::shared_ptr<RenderNode> ModelAsNode() { return probeModelNode; }
std::shared_ptr<game_engine::RenderModel> Model() {
  return std::dynamic_pointer_cast<game_engine::RenderModel>(probeModelNode);
}
std::shared_ptr<game_engine::Material> GetProbeMaterial() { return probeMaterial; }
void Keep(const std::shared_ptr<RenderNode>& node) { keptNode = node; }
// The fixture's client, while a test runs.
Client* testClient = nullptr;
// Allocates in the client's game store, so it may be called only after SetUp has set testClient
// and created the stores.
std::shared_ptr<dm::Region3Box> Cut() {
  return testClient->GetGameStores().GetStore()->AllocObject<dm::Region3Box>();
}
std::shared_ptr<dm::Region3Box> CutOf(const csg::Region3& region) {
  auto box = Cut();
  box->Set(region);
  return box;
}
// Ids are handed over as double, the number type of Lua, since the script only prints or compares
// them.
double CutId(const dm::Region3Box& box) { return static_cast<double>(box.GetObjectId()); }
double EntityId(const om::Entity& entity) { return static_cast<double>(entity.GetObjectId()); }

class LuaRendererTest : public testing::RendererTest {
 protected:
  // The renderer is replaced in the constructor because the base SetUp already starts the engine
  // with it. probe_ has its initializer, so it exists before this body runs.
  LuaRendererTest() { engineRenderer_ = probe_; }

  void SetUp() override {
    RendererTest::SetUp();
    client_ = std::make_unique<Client>();
    testClient = client_.get();
    client_->GetRenderHost().SetProcess(Process());
    // As the main loop does: the teardown releases the render entities
    // before the script host goes.
    client_->SetRenderEntityHost(&client_->GetRenderHost());
    // The stores have to exist before a test allocates an entity, region or cut; the tracers are
    // left to the tests that need them.
    client_->CreateStores();
    // The tables run in the fixture's state, not the client's own.
    lua::client::SetClientParts(L, client_->GetLuaParts());
    lua::csg::Open(L);
    // The object model's entity class as far as the entries need it.
    luabind::module(L)[luabind::class_<om::Entity, std::shared_ptr<om::Entity>>("Entity").def(
        "get_id", &EntityId)];
    // Registering these classes lets their shared pointers pass through Lua. Region3Tiled has no
    // members because the tests only ask whether they got one.
    luabind::module(
        L)[luabind::class_<om::Region3Tiled, std::shared_ptr<om::Region3Tiled>>("Region3Tiled"),
           luabind::class_<dm::Region3Box, std::shared_ptr<dm::Region3Box>>("Region3Boxed")
               .def("get_id", &CutId)];
    lua::client::OpenRenderer(L);
    // cut is registered twice and chosen by its arguments: without any it makes an unset region,
    // with a Region3 it makes one holding that value.
    luabind::module(
        L, "probe")[luabind::def("model_as_node", &ModelAsNode), luabind::def("model", &Model),
                    luabind::def("material", &GetProbeMaterial), luabind::def("keep", &Keep),
                    luabind::def("cut", &Cut), luabind::def("cut", &CutOf)];
    // Short names for the scripts: R for the renderer table, and the geometry classes as globals.
    ASSERT_EQ(Run(R"(
      R = _veldrin.renderer
      for _, name in ipairs({'Point2', 'Point3', 'Cube3', 'Region3', 'Quaternion', 'Color4'}) do
        _G[name] = _veldrin.csg[name]
      end)"),
              "");
  }

  // Lets go of each node that C++ code holds, then collects what Lua no longer uses, and takes the
  // engine away from the client before the client itself goes. testClient is cleared last, as
  // nothing may allocate through it afterwards.
  void TearDown() override {
    probe_->hits.clear();
    probeModelNode.reset();
    probeMaterial.reset();
    keptNode.reset();
    Run("collectgarbage()");
    client_->SetGameEngine(nullptr);
    client_.reset();
    testClient = nullptr;
    RendererTest::TearDown();
  }

  // The value of a Lua expression.
  luabind::object Eval(const std::string& expression) {
    // Run returns the error text, so an empty string means success. The value stays in probe.value
    // until the next Eval and counts as a reference: a test that wants a node collected has to
    // clear that field first.
    EXPECT_EQ(Run("probe.value = " + expression), "") << expression;
    return luabind::globals(L)["probe"]["value"];
  }
  // Going through tostring makes nil, booleans and objects comparable as text; a missing value
  // reads "nil" instead of failing the cast.
  std::string Text(const std::string& expression) {
    return luabind::object_cast<std::string>(Eval("tostring(" + expression + ")"));
  }
  // The pointer owns nothing. It stays good only while Lua, the scene or the test holds the node.
  RenderNode* NodeAt(const std::string& expression) {
    return luabind::object_cast<RenderNode*>(Eval(expression));
  }
  // Looks the handle up in the engine itself, so it can still be asked after the wrapper is gone.
  // That is why tests save handles before they destroy nodes.
  static bool InScene(game_engine::K3DNode handle) {
    return Kiln3D::Modules::sceneMan().resolveNodeHandle(handle) != nullptr;
  }

  // The "game" store's root, drawn, with the tracers a game has.
  std::shared_ptr<RenderEntity> DrawRoot(std::shared_ptr<om::Entity>& root) {
    // The tracers are created before the entity, and the entity is the first object of the store,
    // which the check on id 1 confirms. The result is null when no render entity was made, so
    // callers assert it before use.
    client_->GetGameStores().CreateTracers();
    root = client_->GetGameStores().GetStore()->AllocObject<om::Entity>();
    EXPECT_EQ(root->GetObjectId(), 1);
    client_->GetRenderHost().CreateRootRenderEntity(root);
    std::shared_ptr<RenderEntity> drawn = client_->GetRenderHost().GetRenderEntity(root);
    if (drawn) drawn->FinishConstruction();
    return drawn;
  }
  // Changes in the store are buffered, and the render side hears of them at this call. A test that
  // alters a component or region has to flush before it looks at the effect.
  void FlushClient() { client_->GetGameStores().GetRenderTracer()->Flush(); }

  std::shared_ptr<ProbeRenderer> probe_ = std::make_shared<ProbeRenderer>();
  std::unique_ptr<Client> client_;
};

TEST_F(LuaRendererTest, TheTablesClassesAndTheRootNodeAreInPlace) {
  for (const char* table : {"R", "R.screen", "R.sky", "R.visibility", "R.perf", "R.scene"}) {
    EXPECT_EQ(Text("type(" + std::string(table) + ")"), "table") << table;
  }
  for (const char* global :
       {"RenderNode", "RenderModel", "TextNode", "Light", "Billboard", "Camera", "Material"}) {
    // A luabind class is a userdata in Lua, while the function groups above are ordinary tables.
    EXPECT_EQ(Text("type(" + std::string(global) + ")"), "userdata") << global;
  }
  // Plain registrations: no type members of the service scheme.
  EXPECT_EQ(Text("pcall(function() return RenderNode.get_type_id end)"), "false");
  // On an instance a missing member reads as nil, whereas the same question to the class, just
  // above, raises an error and makes pcall answer false.
  EXPECT_EQ(Text("RenderRootNode.get_type_id"), "nil");
  EXPECT_EQ(Text("RenderRootNode:get_type()"), "group");
  const std::string text = Text("RenderRootNode");
  EXPECT_EQ(text, "[RenderNode(group)  #" + std::to_string(Root()->GetNode()) + " \"" +
                      Root()->GetName() + "\"]");
  // A scene name not used before also gives a usable root, and it is a different node from the
  // default scene's.
  EXPECT_EQ(Text("R.get_root_node('elsewhere'):get_type()"), "group");
  EXPECT_NE(NodeAt("R.get_root_node('elsewhere')"), Root().get());
}

// Pointers are compared, so the test is about the C++ object behind each value: roots, conversions
// and setters must lead back to one wrapper for a node and not make a second.
TEST_F(LuaRendererTest, EveryLookupOfANodeGivesTheSameWrapper) {
  RenderNode* root = Root().get();
  EXPECT_EQ(NodeAt("RenderRootNode"), root);
  EXPECT_EQ(NodeAt("R.get_root_node('default')"), root);
  ASSERT_EQ(Run("light = RenderRootNode:add_directional_light('sun')"), "");
  RenderNode* light = NodeAt("light");
  for (const char* same : {"light:as_light()", "light:set_position(Point3(1, 2, 3))",
                           "light:as_light():set_name('moon')"}) {
    EXPECT_EQ(NodeAt(same), light) << same;
  }
  // Setters give the value itself, so a kind keeps its own members.
  EXPECT_EQ(Text("rawequal(light:set_name('x'), light)"), "true");
  // set_position also exists on plain nodes, but the chain goes on with set_color, which only
  // works if the light itself came back and not a base view of it.
  EXPECT_EQ(Run("light:set_position(Point3(0, 1, 0)):set_color(Point3(1, 0, 0))"), "");
  EXPECT_EQ(NodeAt("R.get_camera()"), probe_->camera.get());
}

// Values of different kinds are made in three ways: by a script, by a C++ function declared to
// return the base class, and by one declared to return the model. All must report their true kind.
TEST_F(LuaRendererTest, KindsConvertBothWaysAndOtherFunctionsShareTheOwner) {
  probeModelNode = Root()->AddRenderModel("probe model");
  ASSERT_EQ(Run(R"(
    group = RenderRootNode:add_group_node('g')
    light = group:add_directional_light('sun')
    as_node = probe.model_as_node()
  )"),
            "");
  struct Case {
    const char* expression;
    const char* text;
  };
  // A conversion to the node's own kind gives the node, and one to a different kind gives nil
  // rather than an error, so scripts can use it as a test.
  const Case cases[] = {
      {"group:get_type()", "group"},
      {"light:get_type()", "light"},
      {"as_node:get_type()", "model"},
      {"R.get_camera():get_type()", "camera"},
      {"group:as_light()", "nil"},
      {"group:as_model()", "nil"},
      {"light:as_camera()", "nil"},
      {"RenderRootNode:as_billboard()", "nil"},
      {"group:as_debug_shapes()", "nil"},
      {"light:as_light():get_name()", "sun"},
      {"as_node:as_model():get_name()", "probe model"},
      {"probe.model():get_name()", "probe model"},
      {"R.get_camera():as_camera():get_type()", "camera"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.expression), c.text) << c.expression;
  // The conversion must lead to the very node that C++ made, not to a new wrapper around its
  // handle.
  EXPECT_EQ(NodeAt("as_node:as_model()"), probeModelNode.get());
  EXPECT_EQ(Run("as_node:as_model():set_model_scale(2)"), "");
  EXPECT_EQ(Text("(function(m) return rawequal(m:set_material('materials/probe.json'), m) "
                 "end)(probe.model())"),
            "true");
  EXPECT_EQ(Text("light"),
            "[RenderNode(light)  #" + std::to_string(NodeAt("light")->GetNode()) + " \"sun\"]");

  // A function taking a node shares the real owner whatever kind the value
  // is: the node outlives the Lua value.
  ASSERT_EQ(Run("probe.keep(light)"), "");
  // The pointer is used below, so an empty one has to stop the test here.
  ASSERT_TRUE(keptNode);
  // For a type it knows only by pointer, luabind can build a shared_ptr whose deleter merely holds
  // on to the Lua value. Finding no such deleter shows that this pointer shares the node's
  // original ownership.
  EXPECT_EQ(std::get_deleter<luabind::detail::shared_ptr_deleter>(keptNode), nullptr);
  const game_engine::K3DNode handle = keptNode->GetNode();
  // The script's last name for the light is dropped and two collections run. The handle still
  // resolves because keptNode now holds the node.
  ASSERT_EQ(Run("light = nil; collectgarbage(); collectgarbage()"), "");
  EXPECT_TRUE(InScene(handle));
}

// Three things are followed through one small tree: the transform, the flags, and who keeps a node
// in the scene. The script holds group, child, dropped and dropped_child separately, which matters
// for the last part.
TEST_F(LuaRendererTest, NodesAreBuiltMovedAndDestroyedAsTheirOwnershipSays) {
  ASSERT_EQ(Run(R"(
    group = RenderRootNode:add_group_node('g')
      :set_transform(1, 2, 3, 0, 90, 0, 1, 1, 1)
      :set_position(Point3(4, 5, 6))
      :set_scale(Point3(2, 2, 2))
    child = group:add_group_node('child')
    dropped = RenderRootNode:add_group_node('dropped')
    dropped_child = dropped:add_group_node('dropped child')
  )"),
            "");
  RenderNode* group = NodeAt("group");
  float t[3], r[3], s[3];
  // set_transform gave position (1, 2, 3), rotation (0, 90, 0) and scale 1. The calls after it
  // replace the position with (4, 5, 6) and the scale with 2, so only the 90 degrees about y are
  // left from the first call.
  group->GetTransformComponents(&t[0], &t[1], &t[2], &r[0], &r[1], &r[2], &s[0], &s[1], &s[2]);
  EXPECT_FLOAT_EQ(t[0], 4);
  EXPECT_FLOAT_EQ(t[2], 6);
  EXPECT_NEAR(r[1], 90, 1e-3);
  EXPECT_FLOAT_EQ(s[1], 2);
  EXPECT_EQ(Text("group:set_name('renamed'):get_name()"), "renamed");

  constexpr int kNoDraw = 1, kNoShadow = 2, kNoQuery = 4;
  ASSERT_EQ(Run("group:set_visible(false)"), "");
  // Hiding the group sets 1 | 4 = 5 on it, so a hidden node can not be hit by queries either. The
  // child keeps 0: the flags are set on the node alone and not passed down.
  EXPECT_EQ(k3dGetNodeFlags(group->GetNode()), kNoDraw | kNoQuery);
  EXPECT_EQ(k3dGetNodeFlags(NodeAt("child")->GetNode()), 0);
  // Showing the group clears both of those flags first. The shadow flag then goes to the children
  // as well, while the query flag stays on the group, so the group ends at 2 | 4 = 6 and the child
  // at 2.
  ASSERT_EQ(Run("group:set_visible(true):set_casts_shadows(false):set_can_query(false)"), "");
  EXPECT_EQ(k3dGetNodeFlags(group->GetNode()), kNoShadow | kNoQuery);
  EXPECT_EQ(k3dGetNodeFlags(NodeAt("child")->GetNode()), kNoShadow);

  // The box is given tag 7 and reads back with 0, so a node keeps the extent of its box and not
  // the tag.
  ASSERT_EQ(Run("group:set_aabb(Cube3(Point3(-1, -2, -3), Point3(1, 2, 3), 7))"), "");
  EXPECT_EQ(Text("group:get_aabb().tag"), "0");

  // Owned nodes leave the scene on destroy and with their last reference.
  const game_engine::K3DNode groupHandle = group->GetNode();
  const game_engine::K3DNode childHandle = NodeAt("child")->GetNode();
  const game_engine::K3DNode droppedHandle = NodeAt("dropped")->GetNode();
  const game_engine::K3DNode droppedChildHandle = NodeAt("dropped_child")->GetNode();
  // destroy takes the node out at once although the script still holds child; the second call must
  // find nothing left to do.
  ASSERT_EQ(Run("child:destroy(); child:destroy()"), "");
  EXPECT_FALSE(InScene(childHandle));
  EXPECT_TRUE(InScene(groupHandle));
  // probe.value is cleared as well, because the last Eval left a node there. Only then does the
  // collection release the final reference to dropped.
  ASSERT_EQ(Run("dropped = nil; probe.value = nil; collectgarbage(); collectgarbage()"), "");
  EXPECT_FALSE(InScene(droppedHandle));
  // The child is still held: it waits, unseen, instead of going with its parent.
  EXPECT_TRUE(InScene(droppedChildHandle));

  // The root's wrapper owns nothing: destroy leaves the scene whole.
  const game_engine::K3DNode rootHandle = Root()->GetNode();
  ASSERT_EQ(Run("RenderRootNode:destroy()"), "");
  EXPECT_TRUE(InScene(rootHandle));
  EXPECT_TRUE(InScene(groupHandle));
  EXPECT_EQ(NodeAt("R.get_root_node('default')")->GetNode(), rootHandle);
}

// Indices run down the columns, so 12 to 14 hold the translation. Column 0 is (0, 0, -2): the x
// axis turned onto -z and doubled. A new Matrix4 is the identity, which is why the script sets
// elements 0 and 10 to 0 and leaves 15 at 1.
TEST_F(LuaRendererTest, AScriptBuiltMatrixBecomesTheNodesRelativeTransform) {
  // A rotation of 90 degrees about y, scaled by 2, moved to (1, 2, 3).
  ASSERT_EQ(Run(R"(
    m = Matrix4()
    m:set(0, 0) m:set(2, -2) m:set(5, 2) m:set(8, 2) m:set(10, 0)
    m:set(12, 1) m:set(13, 2) m:set(14, 3)
    node = RenderRootNode:add_group_node('placed')
    same = rawequal(node:set_transform(m), node)
  )"),
            "");
  EXPECT_EQ(Text("same"), "true");
  const csg::Matrix4 got = NodeAt("node")->GetTransform();
  const float want[16] = {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 1, 2, 3, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << "element " << i;
  float t[3], r[3], s[3];
  // Taking the matrix apart again must give the parts it was made from: y 2 from the translation,
  // 90 degrees about y, and scale 2.
  NodeAt("node")->GetTransformComponents(&t[0], &t[1], &t[2], &r[0], &r[1], &r[2], &s[0], &s[1],
                                         &s[2]);
  EXPECT_FLOAT_EQ(t[1], 2);
  EXPECT_NEAR(r[1], 90, 1e-3);
  EXPECT_FLOAT_EQ(s[0], 2);

  EXPECT_EQ(Text("Matrix4():get(0) .. ' ' .. Matrix4():get(1) .. ' ' .. m:get(14)"), "1 0 3");
  // Elements past the sixteen are refused, not read or written beside the matrix.
  for (const char* outside : {"m:get(16)", "m:get(-1)", "m:set(16, 1)", "m:set(-1, 1)"}) {
    EXPECT_NE(Run(outside).find("matrix element index out of range"), std::string::npos) << outside;
  }
}

// A script keeps a node while the engine is shut down and started again. The new engine may hand
// out the same handle numbers, so a held wrapper that still acted on its handle would move or
// remove a node of the new scene.
TEST_F(LuaRendererTest, NodesHeldAcrossAnEngineShutdownLeaveTheNextScenesAlone) {
  ASSERT_EQ(Run("held = RenderRootNode:add_group_node('held'); probe.value = nil"), "");
  game_engine::GameEngine* engine = game_engine::GameEngine::GetInstance();
  engine->Shutdown();
  engine->Initialize();
  // Reading the engine's error flag also clears it, so what the restart left behind is not
  // mistaken for a result below.
  Kiln3D::Modules::getError();
  std::vector<std::shared_ptr<RenderNode>> fresh;
  // Several nodes are made so that one of them is likely to get the handle the held node used to
  // have.
  for (int i = 0; i < 8; ++i) fresh.push_back(Root()->AddGroupNode("next game"));
  EXPECT_EQ(Text("held:get_type()"), "unknown");
  ASSERT_EQ(Run("held:set_position(Point3(1, 1, 1))"), "");
  // Cleared again, so that the check after the collection speaks only for the release of the held
  // node and not for the call before it.
  Kiln3D::Modules::getError();
  ASSERT_EQ(Run("held = nil; collectgarbage(); collectgarbage()"), "");
  // Its release asks nothing of the engine.
  EXPECT_FALSE(Kiln3D::Modules::getError());
  // Each new node must still be there and still sit at the origin. A translation of (1, 1, 1)
  // would mean that the held node's set_position had reached it.
  for (const auto& node : fresh) {
    EXPECT_TRUE(InScene(node->GetNode()));
    EXPECT_EQ(node->GetTransform().GetTranslation(), csg::Point3(0, 0, 0));
  }
}

TEST_F(LuaRendererTest, ACameraAndALightArePlaced) {
  // translate adds to the position: (0, 10, 0) plus (1, 2, 3) is (1, 12, 3), and a move by zero
  // changes nothing.
  ASSERT_EQ(Run(R"(
    camera = R.get_camera()
    camera:set_position(Point3(0, 10, 0))
    camera:translate(Point3(1, 2, 3))
    camera:translate(Point3(0, 0, 0))
  )"),
            "");
  EXPECT_EQ(Text("camera:get_position()"), Text("Point3(1, 12, 3)"));
  // The target lies ten units along -z from the camera. get_forward answers (0, 0, 1), which
  // points away from the target: it is the camera's own z axis, and the view runs against it.
  ASSERT_EQ(Run("camera:look_at(Point3(1, 12, -7))"), "");
  // It looks along -z at the target, with world up.
  EXPECT_EQ(Text("camera:get_forward()"), Text("Point3(0, 0, 1)"));
  EXPECT_EQ(Text("camera:get_left()"), Text("Point3(1, 0, 0)"));
  EXPECT_EQ(Text("camera:get_position()"), Text("Point3(1, 12, 3)"));
  // Straight down is a top-down view, not a broken matrix.
  ASSERT_EQ(Run("camera:look_at(Point3(1, 0, 3))"), "");
  EXPECT_EQ(Text("camera:get_forward()"), Text("Point3(0, 1, 0)"));
  // When the view is parallel to world up, their cross product is zero and can not give a sideways
  // axis. A left vector of length near 1 shows that another one was chosen.
  EXPECT_EQ(Text("camera:get_left():length() > 0.99"), "true");

  // A turn by pi / 2 has w = cos(pi / 4) = sqrt(0.5). Turning the camera must leave its position
  // as it was.
  ASSERT_EQ(Run("camera:set_orientation(Quaternion(Point3(0, 1, 0), math.pi / 2))"), "");
  EXPECT_EQ(Text("camera:get_position()"), Text("Point3(1, 12, 3)"));
  EXPECT_EQ(Text("math.abs(camera:get_orientation().w - math.sqrt(0.5)) < 1e-6"), "true");

  const game_engine::K3DNode camera = probe_->camera->GetNode();
  ASSERT_EQ(Run("camera:set_fov(45); camera:set_is_orthographic(true)"), "");
  EXPECT_FLOAT_EQ(k3dGetNodeParamF(camera, 607, 0), 2.0f);
  EXPECT_FLOAT_EQ(k3dGetNodeParamF(camera, 608, 0), 500.0f);
  EXPECT_FLOAT_EQ(k3dGetNodeParamF(camera, 604, 0), k3dGetNodeParamF(camera, 606, 0));
  EXPECT_EQ(k3dGetNodeParamI(camera, 613), 1);
  // Only the kind of the result is checked here, not where on the screen the point lands.
  EXPECT_EQ(
      Text("getmetatable(camera:world_to_screen(Point3(0, 0, 0))) == getmetatable(Point2(0, 0))"),
      "true");

  ASSERT_EQ(Run(R"(
    light = RenderRootNode:add_directional_light('sun')
    light:set_color(Point3(1, 0.5, 0.25))
    light:set_ambient_color(Point3(0.1, 0.2, 0.3))
    light:set_radius_1(7)
    light:set_shadow_map_count(3)
    light:set_importance(2)
  )"),
            "");
  EXPECT_EQ(Text("light:get_color()"), Text("Point3(1, 0.5, 0.25)"));
  const game_engine::K3DNode light = NodeAt("light")->GetNode();
  // This reads component 1 of the ambient colour (0.1, 0.2, 0.3). The tolerance covers the step
  // from double to float.
  EXPECT_NEAR(k3dGetNodeParamF(light, 505, 1), 0.2f, 1e-6);
  EXPECT_FLOAT_EQ(k3dGetNodeParamF(light, 500, 0), 7.0f);
  // Without a renderer there is no map size, so the count reads 0; the
  // engine's check on a count above 4 shows the call reaches the light.
  EXPECT_EQ(k3dGetNodeParamI(light, 506), 0);
  // Empties the error flag, so that an error read after the next call can only come from the count
  // of 5.
  k3dGetError();
  ASSERT_EQ(Run("light:set_shadow_map_count(5)"), "");
  EXPECT_TRUE(k3dGetError());
  EXPECT_EQ(k3dGetNodeParamI(light, 512), 2);
  // Other flags set before do not survive a switch off and on.
  ASSERT_EQ(Run("light:set_casts_shadows(false); light:set_active(false)"), "");
  // 7 is all three flags, 1 + 2 + 4. Switching the light on again clears the shadow flag with the
  // rest, although set_casts_shadows(false) had set it before the switch.
  EXPECT_EQ(k3dGetNodeFlags(light), 7);
  ASSERT_EQ(Run("light:set_active(true)"), "");
  EXPECT_EQ(k3dGetNodeFlags(light), 0);
}

// The material writes down what reaches it, so the test can see the path after the binding has
// worked on it. The texture file is written before the reset and the script runs after it.
TEST_F(LuaRendererTest, MaterialsTakeUniformsAndTexturesByCanonicalPath) {
  WriteFile("textures/x.png", "png");
  Reset();
  probeMaterial = std::make_shared<ProbeMaterial>();
  ASSERT_EQ(Run(R"(
    m = probe.material()
    m:set_vector_parameter('tint', 1, 0.5, 0, 1)
    m:set_texture_parameter('diffuse', 'rtest/textures/x.png')
    m:set_texture_parameter('fire', 'rtest/textures/x.png', 3, 12, -1)
    m:set_texture_parameter('diffuse', 'nowhere/y.png')
  )"),
            "");
  EXPECT_EQ(Text("m"), "[Material]");
  // A path that exists arrives in canonical form with a leading slash, and one that does not,
  // nowhere/y.png, arrives as written without an error. Leaving out the frame count, rate and loop
  // count gives 0 for each.
  const std::vector<std::string> expected = {
      "uniform tint 1.000000 0.500000 0.000000 1.000000",
      "sampler diffuse /rtest/textures/x.png 0 0.000000 0",
      "sampler fire /rtest/textures/x.png 3 12.000000 -1",
      "sampler diffuse nowhere/y.png 0 0.000000 0",
  };
  EXPECT_EQ(probeMaterial->calls, expected);
}

TEST_F(LuaRendererTest, RendererWideFunctionsReachTheRenderer) {
  ASSERT_EQ(Run(R"(
    R.set_global_uniform('fogDensity', 0.25)
    R.draw_gridlines(true)
    R.sky.set_sky_colors(Point3(0.1, 0.2, 0.3), Point3(1, 1, 1))
    R.sky.set_starfield_brightness(0.75)
    R.enable_perf_logging(true)
  )"),
            "");
  // draw_gridlines has no renderer call of its own: it sets the uniform gridActive to 1 or 0,
  // which is why it is read from the same map.
  EXPECT_FLOAT_EQ(probe_->uniforms["fogDensity"], 0.25f);
  EXPECT_FLOAT_EQ(probe_->uniforms["gridActive"], 1.0f);
  ASSERT_EQ(Run("R.draw_gridlines(false)"), "");
  EXPECT_FLOAT_EQ(probe_->uniforms["gridActive"], 0.0f);
  ASSERT_EQ(probe_->skies.size(), 1u);
  EXPECT_EQ(probe_->skies[0].first, csg::Point3(0.1, 0.2, 0.3));
  EXPECT_EQ(probe_->starfields, std::vector<float>{0.75f});
  EXPECT_EQ(probe_->perfLogging, std::vector<bool>{true});
  EXPECT_EQ(Text("R.screen.get_width() .. 'x' .. R.screen.get_height()"), "640x480");
  EXPECT_EQ(Text("R.perf.get_tri_count()"), "1234");
  // Arguments of the wrong type fail before the renderer sees them.
  EXPECT_NE(Run("R.set_global_uniform(5, 'x')"), "");
  EXPECT_NE(Run("R.draw_gridlines('yes')"), "");
  // Still just fogDensity and gridActive. A rejected call that had got through would have added a
  // third name, such as "5".
  EXPECT_EQ(probe_->uniforms.size(), 2u);
}

// The test builds up what the terrain functions need one step at a time: a root entity, its render
// entity, then the terrain component. After each step the same calls must fail with the message
// for the next one.
TEST_F(LuaRendererTest, TerrainFunctionsNameTheStepThatIsMissing) {
  const char* const calls[] = {
      "R.has_color_map()",    "R.get_color(1)",           "R.mark_dirty(Point3(1, 2, 3))",
      "R.set_clip_height(4)", "R.enable_xray_mode(true)", "R.get_xray_tiles()"};
  // Runs each call against one expected message. The availability question must answer false at
  // each stage without raising, so scripts can ask it before they call the others.
  const auto expectEvery = [&](const std::string& error) {
    EXPECT_EQ(Text("R.render_terrain_is_available()"), "false");
    for (const char* call : calls) {
      EXPECT_NE(Run(call).find(error), std::string::npos) << call << " " << error;
    }
  };
  expectEvery("root entity does not exist yet.");

  client_->GetGameStores().CreateTracers();
  std::shared_ptr<om::Entity> root = client_->GetGameStores().GetStore()->AllocObject<om::Entity>();
  // The first object allocated in the store gets id 1. From here on the functions find a root, and
  // the message moves on to its render entity.
  ASSERT_EQ(root->GetObjectId(), 1);
  expectEvery("render entity for root not yet created");
  // Taking a cut away is quiet whatever is missing; adding one is not.
  ASSERT_EQ(Run("cut = probe.cut()"), "");
  EXPECT_EQ(Run("R.remove_terrain_cut(cut)"), "");
  EXPECT_NE(Run("R.add_terrain_cut(cut)").find("render entity for root not yet created"),
            std::string::npos);

  // The render entity alone is not enough: the terrain component is still missing, so the calls
  // fail with a third message.
  client_->GetRenderHost().CreateRootRenderEntity(root);
  std::shared_ptr<RenderEntity> drawn = client_->GetRenderHost().GetRenderEntity(root);
  ASSERT_TRUE(drawn);
  drawn->FinishConstruction();
  expectEvery("terrain rendering component not yet created");

  root->AddComponent<om::Terrain>();
  // The flush brings the new component to the render entity, after which terrain is reported as
  // available.
  FlushClient();
  // Raises the log level of the terrain category for the rest of the test, because the messages
  // checked below are written at a detailed level.
  const veldrin::testing::ScopedCategoryLevel level(log::categories.renderer.terrain, 5);
  ASSERT_EQ(Text("R.render_terrain_is_available()"), "true");
  EXPECT_EQ(Text("R.has_color_map()"), "false");
  // Without a colour map, each tag counts as unmapped. The script gets opaque black and no error,
  // and the log names the tag.
  EXPECT_EQ(Text("R.get_color(9)"), Text("Color4(0, 0, 0, 255)"));
  EXPECT_FALSE(MessagesWith("No color mapped for tag 9").empty());
  // Fractions such as 1.4 are accepted. What is refused, in the two checks below, is a value no
  // int can hold: 0/0 is nan, and 2^31 is one more than the largest int.
  EXPECT_EQ(Run("R.mark_dirty(Point3(1.4, 2, 3)); R.mark_dirty_index(Point3(1, 0, 1))"), "");
  EXPECT_NE(Run("R.mark_dirty(Point3(0/0, 2, 3))")
                .find("mark_dirty needs coordinates within the integer range, not nan"),
            std::string::npos);
  EXPECT_NE(Run("R.mark_dirty_index(Point3(1, 2^31, 1))")
                .find("mark_dirty_index needs coordinates within the integer range, not "),
            std::string::npos);
  EXPECT_EQ(Run("R.enable_xray_mode(true)"), "");
  EXPECT_EQ(Text("R.get_xray_tiles() ~= nil"), "true");
  EXPECT_EQ(Run("R.add_terrain_cut(cut)"), "");
  EXPECT_FALSE(MessagesWith("adding cut for region " + Text("cut:get_id()")).empty());
  EXPECT_EQ(Run("R.remove_terrain_cut(cut)"), "");
}

// A cut that no int range holds would be saturated into one that cuts
// away terrain it never covered: the call refuses it, and nothing is added.
TEST_F(LuaRendererTest, ACutNoIntRangeHoldsIsRefused) {
  client_->GetGameStores().CreateTracers();
  std::shared_ptr<om::Entity> root = client_->GetGameStores().GetStore()->AllocObject<om::Entity>();
  client_->GetRenderHost().CreateRootRenderEntity(root);
  client_->GetRenderHost().GetRenderEntity(root)->FinishConstruction();
  root->AddComponent<om::Terrain>();
  FlushClient();
  const veldrin::testing::ScopedCategoryLevel level(log::categories.renderer.terrain, 5);
  // Builds two cubes: a unit cube that fits the range, and a bar at (4, 4) that stretches from 0
  // up to v, or from v up to 1 when v is negative. The bad coordinate is thus in just one cube and
  // on one axis, so a check of a single cube could miss it.
  ASSERT_EQ(Run(R"(
    function region(v)
      local low, high = 0, v
      if v < 0 then low, high = v, 1 end
      local r = Region3(Cube3(Point3(0, 0, 0), Point3(1, 1, 1)))
      r:add_cube(Cube3(Point3(4, low, 4), Point3(5, high, 5)))
      return r
    end)"),
            "");
  // The values are nan, both infinities, a huge finite number, and the first whole numbers beyond
  // each end of the int range. nan is not below 0, so it lands in the upper corner.
  for (const char* bad : {"0/0", "1/0", "-1/0", "1e300", "2^31", "-2^31 - 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(Run(std::string("R.add_terrain_cut(probe.cut(region(") + bad + ")))")
                  .find("add_terrain_cut needs coordinates within the integer range, not "),
              std::string::npos);
  }
  // No message about adding a cut means the refusal came before anything was added, not part of
  // the way through.
  EXPECT_TRUE(MessagesWith("adding cut for region").empty());
  EXPECT_NE(Run("R.add_terrain_cut(nil)").find("add_terrain_cut needs a region, not nil"),
            std::string::npos);
  EXPECT_NE(Run("R.remove_terrain_cut(nil)").find("remove_terrain_cut needs a region, not nil"),
            std::string::npos);
  // The edges of the range still make a cut.
  EXPECT_EQ(Run("R.add_terrain_cut(probe.cut(region(2^31 - 1)))"), "");
  EXPECT_EQ(Run("R.add_terrain_cut(probe.cut(region(-2^31)))"), "");
  // One message for each of the two accepted cuts; the refused ones before them left none.
  EXPECT_EQ(MessagesWith("adding cut for region").size(), 2u);
}

TEST_F(LuaRendererTest, VisibilityTracesOnlyRegionsOfTheGameStore) {
  client_->GetGameStores().CreateTracers();
  // Set here because the regions are traced for the engine; TearDown takes it away again before
  // the client is destroyed.
  client_->SetGameEngine(game_engine::GameEngine::GetInstance());
  // An address that leads to no object is answered with false and a log message, not with a Lua
  // error. The two functions use separate messages, so different ids are asked for.
  EXPECT_EQ(Text("R.visibility.set_explored_region('object://game/999')"), "false");
  EXPECT_FALSE(MessagesWith("invalid explored region reference: object://game/999").empty());
  EXPECT_EQ(Text("R.visibility.set_visible_region('object://game/998')"), "false");
  EXPECT_FALSE(MessagesWith("invalid visible region reference: object://game/998").empty());
  auto region = client_->GetGameStores().GetStore()->AllocObject<dm::Region2Box>();
  region->Set(csg::Region2(csg::Rect2(csg::Point2(0, 0), csg::Point2(4, 4))));
  // Regions are named by address: the store's name followed by the object's id.
  const std::string address = "object://game/" + std::to_string(region->GetObjectId());
  EXPECT_EQ(Text("R.visibility.set_explored_region('" + address + "')"), "true");
  // Setting the visible region adds no fog update, so the list checked next holds just the one
  // from the explored region.
  EXPECT_EQ(Text("R.visibility.set_visible_region('" + address + "')"), "true");
  // The fog of war gets the explored region at once and with every change.
  ASSERT_EQ(probe_->fog.size(), 1u);
  // A square of 4 by 4 has area 16; after the change to 2 by 2 and a flush, the second update has
  // area 4.
  EXPECT_EQ(probe_->fog[0].GetArea(), 16);
  region->Set(csg::Region2(csg::Rect2(csg::Point2(0, 0), csg::Point2(2, 2))));
  FlushClient();
  ASSERT_EQ(probe_->fog.size(), 2u);
  EXPECT_EQ(probe_->fog[1].GetArea(), 4);
}

TEST_F(LuaRendererTest, CastsFindNothingBeforeTheRootIsDrawnAndRefuseBadIndices) {
  // A hit is ready before anything is drawn. The empty results below therefore show that the
  // renderer was not asked, and not that it found nothing.
  probe_->hits = {{{0, 0, 0}, {0, 1, 0}, Root()}};
  ASSERT_EQ(Run("early = R.scene.cast_ray(Point3(0, 5, 0), Point3(0, 0, 10))"), "");
  EXPECT_EQ(Text("early"), "[RaycastResult of 0 results]");
  EXPECT_EQ(Text("early:get_result_count()"), "0");
  // The result keeps its ray even without hits, with the direction (0, 0, 10) brought to unit
  // length.
  EXPECT_EQ(Text("early:get_ray().direction"), Text("Point3(0, 0, 1)"));
  EXPECT_EQ(Text("R.scene.cast_screen_ray(3, 4):get_result_count()"), "0");
  EXPECT_TRUE(probe_->casts.empty());
  // Index 0 is a valid number that lies outside this empty result, so the function itself raises,
  // with its own message.
  EXPECT_NE(Run("early:get_result(0)").find("requesting raycast result out-of-bounds 0"),
            std::string::npos);
  // These values do not convert to an index at all. luabind refuses them before the function runs,
  // so the message is about the overload and names get_result.
  for (const char* index : {"-1", "2^32", "0 / 0"}) {
    const std::string error = Run(std::string("early:get_result(") + index + ")");
    EXPECT_NE(error.find("No matching overload"), std::string::npos) << index << ": " << error;
    EXPECT_NE(error.find("get_result"), std::string::npos) << index << ": " << error;
  }
  EXPECT_NE(Run("R.scene.cast_screen_ray(0 / 0, 1)"), "");
  // The iterator has to end before its first step; the loop body raises if it is ever entered.
  EXPECT_EQ(Run("for entry in early:each_result() do error('no hits expected') end"), "");
  EXPECT_EQ(Text("R.scene.RaycastResult.get_type_name()"), "class veldrin::client::RaycastResult");
}

TEST_F(LuaRendererTest, CastsHitNodesAndNameTheirEntities) {
  std::shared_ptr<om::Entity> root;
  std::shared_ptr<RenderEntity> drawn = DrawRoot(root);
  ASSERT_TRUE(drawn);
  ASSERT_EQ(Run("loose = RenderRootNode:add_group_node('loose')"), "");
  // This node hangs below the root entity's own node, and loose hangs directly in the scene. The
  // first must lead back to an entity and the second to none.
  const std::shared_ptr<RenderNode> inside = drawn->GetNode()->AddGroupNode("inside");
  probe_->hits = {{{3.2, 6, 7.1}, {0, 1, 0}, inside},
                  {{0.5, 1, 0.5}, {1, 0, 0}, NodeAt("loose")->shared_from_this()}};

  // Both the iterated entries and the one fetched by index are kept while the result is dropped
  // and collected. What is read from them below has to be theirs and not borrowed from the result.
  ASSERT_EQ(Run(R"(
    result = R.scene.cast_ray(Point3(3, 20, 7), Point3(0, -10, 0))
    kept = {}
    for entry in result:each_result() do table.insert(kept, entry) end
    first = result:get_result(0)
    result = nil
    collectgarbage()
    collectgarbage()
  )"),
            "");
  ASSERT_EQ(probe_->casts.size(), 1u);
  // The cast gets the direction as given, the result's ray the unit one.
  EXPECT_EQ(std::get<1>(probe_->casts[0]), csg::Point3(0, -10, 0));
  // A script that passes no flags makes a cast with flags 0.
  EXPECT_EQ(std::get<2>(probe_->casts[0]), 0);
  EXPECT_EQ(Text("#kept"), "2");
  // The top face of the voxel at (3, 5, 7).
  EXPECT_EQ(Text("kept[1].brick"), Text("Point3(3, 5, 7)"));
  EXPECT_EQ(Text("kept[1].normal"), Text("Point3(0, 1, 0)"));
  EXPECT_EQ(Text("kept[1].node_name"), "inside");
  EXPECT_EQ(Text("kept[1].entity:get_id()"), "1");
  EXPECT_EQ(Text("kept[2].node_name"), "loose");
  EXPECT_EQ(Text("kept[2].entity"), "nil");
  EXPECT_EQ(Text("first.node_name"), "inside");
  // The normal (1, 0, 0) steps back along x, which ends at 0, and z 0.5 comes out as 1, so the
  // brick is (0, 1, 1) and not the cut-off (0, 1, 0). The part for the entity is the text of an
  // empty weak pointer, the same as any other missing entity gives.
  EXPECT_EQ(Text("kept[2]"), "[intersection:" + Text("Point3(0.5, 1, 0.5)") + " normal:" +
                                 Text("Point3(1, 0, 0)") + " brick: " + Text("Point3(0, 1, 1)") +
                                 " entity:" + lua::ToText(std::weak_ptr<om::Entity>()) + "]");
  // The entry's fields can be written from Lua, and the new value is read back from the same
  // entry.
  ASSERT_EQ(Run("kept[2].node_name = 'renamed'"), "");
  EXPECT_EQ(Text("kept[2].node_name"), "renamed");

  // The window point is cut to whole pixels; the client's own query gets
  // the same hits.
  ASSERT_EQ(Run("screen = R.scene.cast_screen_ray(12.7, 30.2)"), "");
  ASSERT_EQ(probe_->screenPoints.size(), 1u);
  EXPECT_EQ(probe_->screenPoints[0], std::make_pair(12, 30));
  // Builds the query that C++ code of the client uses. It comes as an optional, so it is asserted
  // before it is used.
  const std::optional<SceneQuery> query = lua::client::MakeClientSceneQuery(L);
  ASSERT_TRUE(query);
  const RaycastResult direct = query->QueryScene(12, 30, 0);
  ASSERT_EQ(Text("screen:get_result_count()"), std::to_string(direct.GetNumResults()));
  // Index 1 is the second hit, as get_result counts from 0, while the kept table above counts from
  // 1 in the manner of Lua.
  EXPECT_EQ(Text("screen:get_result(1).node_name"), direct.GetResult(1).node_name);
  EXPECT_EQ(Text("R.scene.get_screen_ray(5, 6).origin"), Text("Point3(1, 20, 3)"));
}

}  // namespace
}  // namespace veldrin::client
