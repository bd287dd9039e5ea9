/*
 * Tests what the cubemitter, light, attached item, activity overlay and unit status tracks of an
 * effect put into the scene, when, and what is left when the effect ends. A test writes an effect
 * as JSON, starts it through Start or StartWith, steps the clock with Frame and then looks for
 * engine nodes of the track's type below the entity or a bone. After Remove or
 * StopClientOnlyEffect at least one more frame runs before the nodes are checked to be gone. Log
 * lines add up over a test, so they are counted before and compared after.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "client/renderer/render_effect_list.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/skeleton.h"
#include "client/renderer/tests/effect_fixture.h"
#include "dm/store.h"
#include "game_engine/render_node.h"
#include "kiln3d/animated_light_node.h"
#include "kiln3d/cubemitter_node.h"
#include "kiln3d/hud_nodes.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/light_node.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "om/components/effect.h"
#include "om/components/effect_list.h"
#include "om/components/model_layer.h"
#include "om/components/model_variants.h"
#include "om/components/render_info.h"
#include "om/entity.h"
#include "om/selection.h"

namespace veldrin::client {
namespace {

using testing::RenderEffectListTest;
using Transform = std::array<float, 9>;

constexpr const char* kStatusMaterial = R"({"name": "materials/status.material.json"})";

// The engine nodes of a type in the subtree of `node`.
std::vector<int32_t> NodesOfType(const std::shared_ptr<game_engine::RenderNode>& node,
                                 int32_t type) {
  // The matches are kept with the scene and read back by index, so they are copied out before
  // another search is made.
  const int count = k3dFindNodes(node->GetNode(), "", type);
  std::vector<int32_t> nodes;
  for (int i = 0; i < count; ++i) {
    nodes.push_back(k3dGetNodeFindResult(k3dGetNodeSceneId(node->GetNode()), i));
  }
  return nodes;
}

// Nine values in the order translation, rotation in degrees, scale, three each; t[4] is the turn
// about y.
Transform TransformOf(int32_t node) {
  Transform t{};
  k3dGetNodeTransform(node, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8]);
  return t;
}

std::string Tracks(const std::string& track) {
  // The bone-less hide keeps the effect running until it is removed.
  return R"({"tracks": [{"type": "hide_bone"}, )" + track + "]}";
}

// A scene's node type whose first nodes its factory refuses, as the
// engine does for a parent it cannot take them; restored when it goes.
class RefusedNodes {
 public:
  // Keeps the real factory before putting the counting one in its place. With a count of 2, calls
  // 1 and 2 give null and call 3 reaches the real factory. The lambda holds this object's address,
  // so the object must stay where it is until the destructor puts the factory back.
  RefusedNodes(Kiln3D::NodeTypeEntry* type, int count) : _type(type), _factory(type->factoryFunc) {
    type->factoryFunc = [this, count](const Kiln3D::SceneNodeTpl& tpl) -> Kiln3D::SceneNode* {
      return ++_calls <= count ? nullptr : _factory(tpl);
    };
  }
  ~RefusedNodes() { _type->factoryFunc = _factory; }
  RefusedNodes(const RefusedNodes&) = delete;
  RefusedNodes& operator=(const RefusedNodes&) = delete;

 private:
  Kiln3D::NodeTypeEntry* _type;
  Kiln3D::NodeTypeEntry::FactoryFunc _factory;
  int _calls = 0;
};

class EffectTrackKindsTest : public RenderEffectListTest {
 protected:
  // An empty bone name searches from the entity's own node, which also covers nodes hung on its
  // bones. A named bone is created when it is missing.
  std::vector<int32_t> Below(const std::string& bone, int32_t type) {
    return NodesOfType(
        bone.empty() ? renderEntity_->GetNode() : renderEntity_->GetSkeleton().GetBoneNode(bone),
        type);
  }
  // A client-only effect with parameters, started now.
  int StartWith(const std::string& name, const std::string& json, const EffectParams& params) {
    WriteFile("effects/" + name + ".json", json);
    Reset();
    return renderEntity_->StartClientOnlyEffect("rtest/effects/" + name + ".json", params);
  }
  // Null when the handle resolves to nothing or to another kind of node.
  static Kiln3D::CubemitterNode* Emitter(int32_t node) {
    return dynamic_cast<Kiln3D::CubemitterNode*>(
        Kiln3D::Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(node)));
  }
};

TEST_F(EffectTrackKindsTest, CubemitterRunsFromAfterItsStartAndStopsAfterItsEnd) {
  ReadCubemitter("rtest/cubemitters/puff.json",
                 R"({"emission": {"rate": {"kind": "CONSTANT", "values": [10]}}})");
  struct Case {
    const char* bone;
    int start;
    int end;  // 0: until the effect ends
  };
  // Covers a late start on the entity, a start at 0 on a bone, and an emitter without an end.
  for (const Case& c : {Case{"", 200, 500}, Case{"b", 0, 300}, Case{"", 100, 0}}) {
    SCOPED_TRACE(std::string(c.bone) + " " + std::to_string(c.start));
    const std::string track = std::string(R"({"type": "cubemitter",
        "cubemitter": "rtest/cubemitters/puff.json", "bone": ")") +
                              c.bone + R"(", "start_time": )" + std::to_string(c.start) +
                              R"(, "end_time": )" + std::to_string(c.end) +
                              R"(, "transforms": {"x": 1, "y": 2, "z": 3, "ry": 90}})";
    // The search text must match the log letter for letter, which has no space between the word
    // effect and the path.
    const char* stopping = "stopping cubemitter effectrtest/cubemitters/puff.json(end_time: ";
    const size_t stops = MessagesWith(stopping).size();
    auto effect = Start("puff", Tracks(track));
    Frame(c.start);  // not after the start yet
    EXPECT_TRUE(Below(c.bone, Kiln3D::SceneNodeTypes::Cubemitter).empty());
    // The start is exclusive: with a start of 200 nothing exists at 200 and the emitter appears at
    // 201.
    Frame(1);
    const std::vector<int32_t> emitters = Below(c.bone, Kiln3D::SceneNodeTypes::Cubemitter);
    ASSERT_EQ(emitters.size(), 1u);
    const Transform t = TransformOf(emitters[0]);
    EXPECT_FLOAT_EQ(t[0], 1);
    EXPECT_FLOAT_EQ(t[1], 2);
    EXPECT_FLOAT_EQ(t[2], 3);
    EXPECT_NEAR(t[4], 90, 1e-3);
    EXPECT_FLOAT_EQ(t[6], 1);
    // Brings the clock exactly to the end: 200 + 1 + 299 = 500 in the first case. The end itself
    // still emits, and the next millisecond stops it. Without an end, the clock runs to 100000 ms
    // instead and the emitter stays active.
    Frame((c.end ? c.end : 100000) - c.start - 1);
    EXPECT_TRUE(Emitter(emitters[0])->isActive());
    Frame(1);
    // Stopped past its end, but in the scene until the whole effect ends.
    EXPECT_EQ(Emitter(emitters[0])->isActive(), c.end == 0);
    EXPECT_EQ(Below(c.bone, Kiln3D::SceneNodeTypes::Cubemitter).size(), 1u);
    EXPECT_EQ(MessagesWith(stopping).size(), stops + (c.end ? 1 : 0));
    Remove(effect);
    Frame(16);
    EXPECT_TRUE(Below(c.bone, Kiln3D::SceneNodeTypes::Cubemitter).empty());
    EXPECT_EQ(List().GetEffectCount(), 0u);
  }
}

TEST_F(EffectTrackKindsTest, LightIsMadeAtOnceAndGoesWithTheEffect) {
  for (const bool shadows : {true, false}) {
    SCOPED_TRACE(shadows);
    auto effect = Start("glow", Tracks(std::string(R"({"type": "light",
        "light": "rtest/lights/glow.json", "transforms": {"x": 1, "y": 2, "z": 3},
        "shadows": )") + (shadows ? "true" : "false") +
                                       "}"));
    const std::vector<int32_t> lights = Below("", Kiln3D::SceneNodeTypes::AnimatedLight);
    ASSERT_EQ(lights.size(), 1u);
    const Transform t = TransformOf(lights[0]);
    EXPECT_FLOAT_EQ(t[0], 1);
    EXPECT_FLOAT_EQ(t[1], 2);
    EXPECT_FLOAT_EQ(t[2], 3);
    // The animated light node holds the real light as its first child, and the shadow setting is
    // found on that child.
    const int32_t light = k3dGetNodeChild(lights[0], 0);
    ASSERT_EQ(k3dGetNodeType(light), Kiln3D::SceneNodeTypes::Light);
    EXPECT_EQ(k3dGetNodeParamI(light, Kiln3D::LightNodeParams::ShadowMapCountI), shadows ? 1 : 0);
    Frame(100000);  // never finishes by itself
    EXPECT_EQ(Below("", Kiln3D::SceneNodeTypes::AnimatedLight).size(), 1u);
    Remove(effect);
    Frame(16);
    EXPECT_TRUE(Below("", Kiln3D::SceneNodeTypes::AnimatedLight).empty());
  }
}

TEST_F(EffectTrackKindsTest, ATrackWithoutItsRequiredKeyIsDroppedAndLeavesNothing) {
  WriteFile("entities/stick.json", R"({"type": "entity"})");
  // The tracks in turn give no cubemitter, neither transforms nor shadows, no item, and no bone.
  const char* tracks[] = {
      R"({"type": "cubemitter", "start_time": 0})",
      R"({"type": "light", "light": "rtest/lights/glow.json"})",
      R"({"type": "attach_item_effect", "bone": "b"})",
      R"({"type": "attach_item_effect", "item": "rtest/entities/stick.json"})",
  };
  for (const char* track : tracks) {
    SCOPED_TRACE(track);
    const size_t failures = MessagesWith("failed to create effect: ").size();
    auto effect = Start("bad", Tracks(track));
    EXPECT_EQ(MessagesWith("failed to create effect: ").size(), failures + 1);
    EXPECT_TRUE(Below("", Kiln3D::SceneNodeTypes::AnimatedLight).empty());
    EXPECT_TRUE(authoringEntities_->GetEntities().empty());
    // Emitters are made during a frame and not at the start, so their absence means something only
    // after one has run.
    Frame(16);
    EXPECT_TRUE(Below("", Kiln3D::SceneNodeTypes::Cubemitter).empty());
    Remove(effect);
    Frame(16);
  }
}

TEST_F(EffectTrackKindsTest, AnItemFromAUriWaitsParkedThenHangsOnTheBoneUntilTheEnd) {
  WriteFile("entities/stick.json", R"({"type": "entity"})");
  auto effect = Start("attach", Tracks(R"({"type": "attach_item_effect",
      "item": "rtest/entities/stick.json", "bone": "b", "start_time": 100,
      "render_info": {"model_variant": "lit"}})"));
  // The item is made and rendered as soon as the effect starts, though it is due on the bone at
  // 100 ms.
  ASSERT_EQ(authoringEntities_->GetEntities().size(), 1u);
  const std::shared_ptr<om::Entity> item = authoringEntities_->GetEntities().begin()->second;
  const std::shared_ptr<RenderEntity> itemRender = renderHost_->GetRenderEntity(item);
  ASSERT_TRUE(itemRender);
  const int32_t bone = renderEntity_->GetSkeleton().GetBoneNode("b")->GetNode();
  Frame(99);
  EXPECT_NE(k3dGetNodeParent(itemRender->GetGroupNode()->GetNode()), bone);
  EXPECT_EQ(itemRender->GetModelVariantOverride(), "");
  // The start is inclusive here, unlike the cubemitter's: at 99 ms the item is still parked, at
  // 100 it hangs on the bone and has its variant.
  Frame(1);
  EXPECT_EQ(k3dGetNodeParent(itemRender->GetGroupNode()->GetNode()), bone);
  EXPECT_EQ(itemRender->GetModelVariantOverride(), "lit");
  Frame(5000);
  EXPECT_EQ(k3dGetNodeParent(itemRender->GetGroupNode()->GetNode()), bone);
  EXPECT_EQ(authoringEntities_->GetEntities().size(), 1u);
  Remove(effect);
  Frame(16);
  // The item the track made goes with the effect, override cleared first.
  EXPECT_EQ(itemRender->GetModelVariantOverride(), "");
  EXPECT_TRUE(authoringEntities_->GetEntities().empty());
  // The host has forgotten the item, while the pointer held by the test keeps the render entity
  // readable for the check above.
  EXPECT_FALSE(renderHost_->GetRenderEntity(item));
}

TEST_F(EffectTrackKindsTest, AGameEntityNamedByAParameterStaysOnTheBone) {
  const std::shared_ptr<om::Entity> sword = MakeEntity();
  const std::shared_ptr<RenderEntity> swordRender = Render(sword);
  om::Selection held;
  held.AddEntity(sword->GetObjectId());
  // The selection carries the sword's id, which the track looks up in the game store in place of
  // making an entity from a URI.
  const int id = StartWith("hold", Tracks(R"({"type": "attach_item_effect",
      "item": "{{weapon}}", "bone": "b"})"),
                           {{"weapon", held}});
  ASSERT_NE(id, 0);
  Frame(16);
  const int32_t bone = renderEntity_->GetSkeleton().GetBoneNode("b")->GetNode();
  EXPECT_EQ(k3dGetNodeParent(swordRender->GetGroupNode()->GetNode()), bone);
  EXPECT_TRUE(renderEntity_->StopClientOnlyEffect(id));
  Frame(16);
  EXPECT_EQ(List().GetEffectCount(), 0u);
  // The track did not make the sword, so the end of the effect neither destroys it nor takes it
  // off the bone.
  EXPECT_EQ(k3dGetNodeParent(swordRender->GetGroupNode()->GetNode()), bone);
  EXPECT_EQ(renderHost_->GetRenderEntity(sword), swordRender);
  EXPECT_TRUE(authoringEntities_->GetEntities().empty());
}

TEST_F(EffectTrackKindsTest, AnItemThatCannotBeFoundIsLoggedAndTheTrackEnds) {
  om::Selection missing;
  missing.AddEntity(999);
  om::Selection none;
  om::Selection slot;
  slot.SetString("rtest/entities/nothing_here.json");
  struct Case {
    const char* track;
    EffectParams params;
    std::vector<std::string> lines;
  };
  // In turn: an id no entity has, a selection with nothing in it, a URI with no file behind it,
  // and a URI that arrives through the item_in_slot parameter. The first message quotes the
  // placeholder as written, the others the resolved text.
  const Case cases[] = {
      {R"({"type": "attach_item_effect", "item": "{{weapon}}", "bone": "b"})",
       {{"weapon", missing}},
       {"failed to attach {{weapon}} item with id 999 does not exist."}},
      {R"({"type": "attach_item_effect", "item": "{{weapon}}", "bone": "b"})",
       {{"weapon", none}},
       {"failed to attach \"\"."}},
      {R"({"type": "attach_item_effect", "item": "rtest/entities/nothing_here.json",
           "bone": "b"})",
       {},
       {"failed to initialize entity:", "failed to attach \"rtest/entities/nothing_here.json\"."}},
      {R"({"type": "attach_item_effect", "item_in_slot": "yes", "bone": "b"})",
       {{"item_in_slot", slot}},
       {"failed to attach \"rtest/entities/nothing_here.json\"."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track);
    std::vector<size_t> seen;
    for (const std::string& line : c.lines) seen.push_back(MessagesWith(line).size());
    // Written without the hide_bone track of Tracks, so that the failed track is the whole effect
    // and its end is the effect's end.
    WriteFile("effects/missing.json", std::string(R"({"tracks": [)") + c.track + "]}");
    Reset();
    // The effect itself starts and gets an id; the failure shows in the log and in the effect
    // being gone after a frame.
    ASSERT_NE(renderEntity_->StartClientOnlyEffect("rtest/effects/missing.json", c.params), 0);
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(MessagesWith(c.lines[i]).size(), seen[i] + 1) << c.lines[i];
    }
    Frame(16);
    EXPECT_EQ(List().GetEffectCount(), 0u);
    EXPECT_TRUE(authoringEntities_->GetEntities().empty());
  }
}

TEST_F(EffectTrackKindsTest, ActivityOverlayWaitsForBoundsThenSitsAboveThem) {
  const std::string track = R"({"tracks": [{"type": "activity_overlay_effect",
      "material": {"name": "materials/status.material.json"}, "width": 7}]})";
  // The fixture's entity has no model, so its node has no bounds.
  const int id = StartWith("busy", track, {});
  // Taken after the start and before the first frame. Missing bounds are logged again in each
  // frame they are tried, so two frames add two lines.
  const size_t misses = MessagesWith("could not compute bounds of render entity node").size();
  Frame(16);
  Frame(16);
  EXPECT_EQ(MessagesWith("could not compute bounds of render entity node").size(), misses + 2);
  EXPECT_TRUE(Below("", Kiln3D::SceneNodeTypes::HudScreenspaceRect).empty());
  EXPECT_TRUE(renderEntity_->StopClientOnlyEffect(id));

  WriteFile("models/box.qb", testing::QubicleOfBoxes({{"body", {2, 6, 2}, {0, 0, 0}, 0xff0000}}));
  Reset();
  const std::shared_ptr<om::Entity> boxed = MakeEntity();
  boxed->AddComponent<om::ModelVariants>()->AddVariant("default")->AddModel("rtest/models/box.qb");
  boxed->AddComponent<om::RenderInfo>();
  boxed->AddComponent<om::EffectList>();
  const std::shared_ptr<RenderEntity> render = Render(boxed);
  const csg::Cube<double, 3> bounds = render->GetNode()->GetAABB();
  ASSERT_LT(bounds.min.y, bounds.max.y);
  const int boxedId = render->StartClientOnlyEffect("rtest/effects/busy.json", {});
  Frame(16);
  const std::vector<int32_t> overlays =
      NodesOfType(render->GetNode(), Kiln3D::SceneNodeTypes::HudScreenspaceRect);
  ASSERT_EQ(overlays.size(), 1u);
  const Transform t = TransformOf(overlays[0]);
  EXPECT_FLOAT_EQ(t[0], 0);
  // The overlay sits at the bounds' height plus 4: bounds from 0 to 6 would put it at 10.
  EXPECT_FLOAT_EQ(t[1], static_cast<float>(bounds.max.y - bounds.min.y + 4));
  Frame(16);  // made once
  EXPECT_EQ(NodesOfType(render->GetNode(), Kiln3D::SceneNodeTypes::HudScreenspaceRect).size(), 1u);
  EXPECT_TRUE(render->StopClientOnlyEffect(boxedId));
  Frame(16);
  EXPECT_TRUE(NodesOfType(render->GetNode(), Kiln3D::SceneNodeTypes::HudScreenspaceRect).empty());
}

TEST_F(EffectTrackKindsTest, UnitStatusShowsOnItsBoneAndPlaysItsExitBeforeItGoes) {
  om::Selection name;
  name.SetString("status");
  struct Case {
    const char* keys;
    const char* parentBone;  // empty: on the entity's node
    int exitMs;
  };
  // Without a bone the billboard goes on the head. Detach puts it on the entity's node although a
  // bone is named, and an exit of 0 ms counts as no exit.
  const Case cases[] = {
      {R"("exitAnimation": {"duration": 300})", "head", 300},
      {R"("bone": "b", "detach": true)", "", 0},
      {R"("bone": "b", "exitAnimation": {"duration": 0})", "b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const int id = StartWith("status",
                             std::string(R"({"tracks": [{"type": "unit_status_effect",
        "material": )") + kStatusMaterial +
                                 ", " + c.keys + "}]}",
                             {{"renderNodeName", name}});
    Frame(16);
    const std::vector<int32_t> billboards =
        NodesOfType(*c.parentBone ? renderEntity_->GetSkeleton().GetBoneNode(c.parentBone)
                                  : renderEntity_->GetNode(),
                    Kiln3D::SceneNodeTypes::HudWorldspaceRect);
    ASSERT_EQ(billboards.size(), 1u);
    // The name comes from the renderNodeName parameter, which the track's JSON does not mention.
    EXPECT_STREQ(k3dGetNodeParamStr(billboards[0], 1), "status");
    Frame(100000);
    EXPECT_EQ(List().GetEffectCount(), 1u);
    EXPECT_TRUE(renderEntity_->StopClientOnlyEffect(id));
    // Searches from the entity's node, so the same count serves the bone cases and the detached
    // one.
    const auto billboardCount = [this] {
      return NodesOfType(renderEntity_->GetNode(), Kiln3D::SceneNodeTypes::HudWorldspaceRect)
          .size();
    };
    // The exit begins in the first frame after the stop and not at the stop itself: 16 ms start
    // it, 300 more reach its end, another 16 still draw, and the frame after removes it.
    if (c.exitMs > 0) {
      Frame(16);        // the exit starts
      Frame(c.exitMs);  // at its end
      Frame(16);        // a frame past it still draws
      EXPECT_EQ(billboardCount(), 1u);
    }
    Frame(16);
    EXPECT_EQ(billboardCount(), 0u);
    EXPECT_EQ(List().GetEffectCount(), 0u);
  }
}

// The entry animation drives the billboard's own material: the pivot and
// the two scale curves, and the alpha curve. The y offset grows with the
// skeleton's scale; the pivot keeps the offset as read.
TEST_F(EffectTrackKindsTest, UnitStatusAnimatesItsMaterialsPivotScaleAndAlpha) {
  const char* materialName = "materials/pivot.material.json";
  const std::string material =
      R"({"inputs": [{"name": "billboardPivotAndScale"}, {"name": "alpha"}],
      "shaders": {"AMBIENT": {"inputs": [
        {"name": "u_pivot", "bind_to_material_input": "billboardPivotAndScale"},
        {"name": "u_alpha", "bind_to_material_input": "alpha"}]}}})";
  // Loaded into the engine under the name the track uses, before the effect starts, so no material
  // file is needed.
  const int32_t base = k3dAddResource(Kiln3D::MaterialResource::kType, materialName, 0);
  ASSERT_TRUE(k3dLoadResource(base, material.data(), static_cast<int>(material.size())));
  renderEntity_->GetSkeleton().SetScale(0.2f);
  StartWith("status", R"({"tracks": [{"type": "unit_status_effect",
      "material": {"name": "materials/pivot.material.json"}, "detach": true,
      "width": 4, "height": 2, "xOffset": 1, "yOffset": 3, "yScalePivot": 1,
      "entryAnimation": {"duration": 200,
        "scaleXCurve": {"kind": "CURVE", "values": [[0, 0], [1, 10]]},
        "alphaCurve": {"kind": "CURVE", "values": [[0, 1], [1, 0]]}}}]})",
            {});
  Frame(16);
  const std::vector<int32_t> billboards =
      NodesOfType(renderEntity_->GetNode(), Kiln3D::SceneNodeTypes::HudWorldspaceRect);
  ASSERT_EQ(billboards.size(), 1u);
  auto* copy = dynamic_cast<Kiln3D::MaterialResource*>(Kiln3D::Modules::resMan().resolveResHandle(
      static_cast<uint32_t>(k3dGetNodeParamI(billboards[0], 4))));
  ASSERT_NE(copy, nullptr);
  // The billboard must have its own copy, or animating it would change other billboards with the
  // same material.
  ASSERT_NE(static_cast<int32_t>(copy->getHandle()), base);
  const auto uniform = [copy](const char* name) {
    const Kiln3D::MaterialInput* input = copy->findInput("AMBIENT", name);
    // A missing uniform gives an empty vector, so the comparison fails instead of reading through
    // null.
    return input ? std::vector<float>(input->values, input->values + 4) : std::vector<float>();
  };
  // Pivot x = 0.5 * 4 + (1 - 4 * 0.5); pivot y = 1 * 2 + 3.
  const std::pair<int, std::vector<float>> frames[] = {
      {0, {1, 5, 0, 1}}, {100, {1, 5, 5, 1}}, {100, {1, 5, 10, 1}}};
  const float alphas[] = {1, 0.5f, 0};
  for (size_t i = 0; i < 3; ++i) {
    // The entry clock starts with the frame that made the billboard, so these steps fall at 0, 100
    // and 200 of its 200 ms. Scale x runs 0, 5, 10 and alpha 1, 0.5, 0; scale y has no curve and
    // stays 1.
    Frame(frames[i].first);
    EXPECT_EQ(uniform("u_pivot"), frames[i].second) << i;
    EXPECT_EQ(uniform("u_alpha"), (std::vector<float>{alphas[i], 0, 0, 0})) << i;
  }
  // After the entry the billboard stays as it was.
  Frame(101);
  EXPECT_EQ(uniform("u_pivot"), (std::vector<float>{1, 5, 10, 1}));
  // Placed at the bone, the rectangle starts 3 * (0.2 / 0.1) above it.
  float minY = 0, maxY = 0;
  k3dGetNodeAABB(billboards[0], nullptr, &minY, nullptr, nullptr, &maxY, nullptr);
  EXPECT_FLOAT_EQ(minY - TransformOf(billboards[0])[1], 6);
  // The height is the track's own 2, so the skeleton's scale moves the rectangle without resizing
  // it.
  EXPECT_FLOAT_EQ(maxY - minY, 2);
}

// A billboard the engine refuses at first is made on a later frame, its
// offset scaled by the skeleton once, from the value read.
TEST_F(EffectTrackKindsTest, UnitStatusRetriedScalesItsOffsetOnce) {
  Kiln3D::Scene* scene = Kiln3D::Modules::sceneMan().sceneForNode(
      static_cast<Kiln3D::NodeHandle>(renderEntity_->GetNode()->GetNode()));
  ASSERT_NE(scene, nullptr);
  Kiln3D::NodeTypeEntry* rects = scene->findType(Kiln3D::SceneNodeTypes::HudWorldspaceRect);
  ASSERT_NE(rects, nullptr);
  // In place before the effect starts, so its first two tries at a billboard are refused and the
  // third frame's succeeds. It ends with the test, before the fixture takes the scene down.
  RefusedNodes refused(rects, 2);
  renderEntity_->GetSkeleton().SetScale(0.2f);
  StartWith("status",
            std::string(R"({"tracks": [{"type": "unit_status_effect", "material": )") +
                kStatusMaterial + R"(, "detach": true, "yOffset": 3}]})",
            {});
  const auto billboards = [this] {
    return NodesOfType(renderEntity_->GetNode(), Kiln3D::SceneNodeTypes::HudWorldspaceRect);
  };
  Frame(16);
  Frame(16);
  EXPECT_TRUE(billboards().empty());
  Frame(16);
  ASSERT_EQ(billboards().size(), 1u);
  // 3 * (0.2 / 0.1) above the bone, not 3 * 2 * 2 * 2.
  float minY = 0;
  k3dGetNodeAABB(billboards()[0], nullptr, &minY, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FLOAT_EQ(minY - TransformOf(billboards()[0])[1], 6);
}

TEST_F(EffectTrackKindsTest, UnitStatusWithoutABillboardSaysSoOnceAndEndsWhenStopped) {
  // No material name: the engine makes no billboard node.
  const char* noBillboard = "got null billboard.  was our parent not in the scene?";
  const size_t before = MessagesWith(noBillboard).size();
  const int id = StartWith("status", R"({"tracks": [{"type": "unit_status_effect",
      "exitAnimation": {"duration": 300}}]})",
                           {});
  // Five frames without a billboard log one line, not five, and leave the effect running.
  for (int i = 0; i < 5; ++i) Frame(16);
  EXPECT_EQ(MessagesWith(noBillboard).size(), before + 1);
  EXPECT_TRUE(
      NodesOfType(renderEntity_->GetNode(), Kiln3D::SceneNodeTypes::HudWorldspaceRect).empty());
  EXPECT_EQ(List().GetEffectCount(), 1u);
  EXPECT_TRUE(renderEntity_->StopClientOnlyEffect(id));
  Frame(16);  // no exit to play
  // With nothing drawn, the 300 ms exit is skipped and one frame is enough to end the effect.
  EXPECT_EQ(List().GetEffectCount(), 0u);
}

}  // namespace
}  // namespace veldrin::client
