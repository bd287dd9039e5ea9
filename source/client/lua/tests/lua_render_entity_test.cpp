/*
 * Runs Lua snippets against a render entity, its skeleton, animation controller and visibility
 * handles, and compares the outcome with the C++ objects behind them. The fixture hands the render
 * entity and its entity to Lua as weak pointers, so a case can free the C++ side while Lua still
 * holds its values. Expressions leave their value in the Lua global `result`, from which the
 * helpers convert it. Effects are watched through a store trace that collects them as they are
 * allocated. Teardown clears the Lua globals before the engine behind them goes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/lua/lua_render_entity.h"
#include "client/lua/lua_renderer.h"
#include "client/lua/tests/stand_in_classes.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/skeleton.h"
#include "client/renderer/tests/effect_fixture.h"
#include "core/config.h"
#include "csg/lua/lua_csg.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/effect.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "resources/animation.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

using NodePtr = std::shared_ptr<game_engine::RenderNode>;

// The effect-list fixture's render entity (animation table, effect list)
// handed to Lua as the client hands render entities out, weakly, as `re`;
// its entity as `entity`.
class RenderEntityLuaTest : public testing::RenderEffectListTest {
 protected:
  void SetUp() override {
    // Comes first because the lines below use the Lua state, render entity, entity and authoring
    // store of the base fixture.
    RenderEffectListTest::SetUp();
    lua::csg::Open(L);
    lua::client::OpenRenderer(L);
    // Registered so that om::Entity pointers can cross into Lua, both for the global `entity` and
    // for what get_entity returns.
    lua::client::testing::RegisterStandInEntityClass(L);
    lua::client::OpenRenderEntity(L);
    Hand("re", renderEntity_);
    luabind::globals(L)["entity"] = std::weak_ptr<om::Entity>(entity_);
    // Lets the scripts write csg.Point3 for _veldrin.csg.Point3.
    ASSERT_EQ(Run("csg = _veldrin.csg"), "");
    // The effect lists keep no effect; these stay for the case to read.
    allocations_ =
        authoring_->TraceStore()->OnAlloced([this](const std::shared_ptr<dm::Object>& o) {
          // The trace reports objects of other types too; the cast lets effects alone through, and
          // the list then holds them strongly.
          if (auto effect = std::dynamic_pointer_cast<om::Effect>(o)) allocated_.push_back(effect);
        });
  }
  void TearDown() override {
    // Before the engine goes: the nodes Lua still holds.
    ASSERT_EQ(Run("result, re, painted, bare, skeleton, controller = nil collectgarbage()"), "");
    // The trace goes before the list its callback writes to, and the effects are let go before the
    // base fixture takes its stores down.
    allocations_.reset();
    allocated_.clear();
    RenderEffectListTest::TearDown();
  }

  void Hand(const char* name, const std::shared_ptr<RenderEntity>& renderEntity) {
    // Lua gets no ownership: once the last shared pointer in C++ is gone, the value in Lua has
    // expired.
    luabind::globals(L)[name] = std::weak_ptr<RenderEntity>(renderEntity);
  }
  // The value of a Lua expression.
  luabind::object Eval(const std::string& expression) {
    // The value stays in `result` until the next call overwrites it, so Lua goes on holding the
    // last node read. That is why TearDown clears this global as well.
    EXPECT_EQ(Run("result = " + expression), "") << expression;
    return luabind::globals(L)["result"];
  }
  template <typename T>
  T EvalAs(const std::string& expression) {
    return luabind::object_cast<T>(Eval(expression));
  }
  NodePtr NodeOf(const std::string& expression) {
    const luabind::object value = Eval(expression);
    // Turns Lua's nil into a null pointer, so that cases can compare a node that was not found
    // with nullptr.
    if (luabind::type(value) == LUA_TNIL) return nullptr;
    return luabind::object_cast<NodePtr>(value);
  }
  // The client-only effects of that name the "tmp" store made.
  std::vector<std::shared_ptr<om::Effect>> ClientEffects(const std::string& name) const {
    std::vector<std::shared_ptr<om::Effect>> effects;
    // Keeps the order of allocation, so the first element belongs to the first effect started
    // under that name.
    for (const auto& effect : allocated_) {
      if (effect->GetName() == name) effects.push_back(effect);
    }
    return effects;
  }
  std::shared_ptr<dm::StoreTrace> allocations_;
  std::vector<std::shared_ptr<om::Effect>> allocated_;

  // The x of bone b's local translation as the skeleton holds it, with the skeleton's scale
  // already in it.
  double BoneX() {
    return renderEntity_->GetSkeleton().GetBoneNode("b")->GetTransform().GetTranslation().x;
  }
};

TEST_F(RenderEntityLuaTest, MembersReadAndChangeTheRenderEntity) {
  EXPECT_EQ(EvalAs<std::string>("tostring(re)"),
            "[RenderEntity " + std::to_string(entity_->GetObjectId()) + "]");
  EXPECT_TRUE(EvalAs<bool>("re:is_valid()"));
  // Query flags are bits. Adding 1 + 4 = 5 sets two of them at once, 2 stays unset, and removing 1
  // leaves 4 in place.
  EXPECT_EQ(Run(R"(
    assert(re:get_material_override() == "")
    re:set_material_override("materials/ghost.material.json")
    assert(re:get_material_override() == "materials/ghost.material.json")
    assert(re:get_parent_override() == false)
    re:set_parent_override(true)
    assert(re:get_parent_override() == true)
    local unselectable = _veldrin.renderer.QueryFlags.UNSELECTABLE
    assert(unselectable == 1)
    assert(not re:has_query_flag(unselectable))
    re:add_query_flag(unselectable + 4)
    assert(re:has_query_flag(unselectable) and re:has_query_flag(4) and not re:has_query_flag(2))
    re:remove_query_flag(unselectable)
    assert(not re:has_query_flag(unselectable) and re:has_query_flag(4))
    -- No uri to look up: no path.
    assert(re:get_material_path("default") == "")
  )"),
            "");
  EXPECT_EQ(luabind::object_cast<std::weak_ptr<om::Entity>>(Eval("re:get_entity()")).lock(),
            entity_);
  // Read from C++ as well, so that a setter and getter which agree only within Lua would not pass.
  EXPECT_EQ(renderEntity_->GetMaterialOverride(), "materials/ghost.material.json");
  EXPECT_TRUE(renderEntity_->GetParentOverride());

  WriteFile("entities/painted.json", R"({"entity_data": {"brindlemoor:render_materials":
      {"default": "materials/shiny.material.json"}}})");
  // Follows the write so that the new entity file is there to be read when the entity is made.
  Reset();
  auto painted = MakeEntity("rtest/entities/painted.json");
  auto paintedRender = Render(painted);
  Hand("painted", paintedRender);
  EXPECT_EQ(EvalAs<std::string>("painted:get_material_path('default')"),
            "materials/shiny.material.json");
  // A name the entity's table lacks falls back to the voxel material. This differs from the entity
  // without a uri above, which gives an empty path.
  EXPECT_EQ(EvalAs<std::string>("painted:get_material_path('other')"),
            "materials/voxel.material.json");
  // Its entity gone: no path and no entity.
  painted.reset();
  EXPECT_EQ(EvalAs<std::string>("painted:get_material_path('default')"), "");
  // The render entity itself is still held by paintedRender; it refers to its entity weakly and
  // reports the loss as nil, without an error.
  EXPECT_EQ(luabind::type(Eval("painted:get_entity()")), LUA_TNIL);
}

TEST_F(RenderEntityLuaTest, NodesComeFromTheRenderEntitysOwnTree) {
  const std::string name = renderEntity_->GetName();
  EXPECT_EQ(NodeOf("re:get_node()"), renderEntity_->GetNode());
  EXPECT_EQ(NodeOf("re:get_model()"), renderEntity_->GetNode());
  // The group node carries the render entity's name, and the node get_node returns is found under
  // that name with " offset" added.
  EXPECT_EQ(NodeOf("re:find_node('" + name + "')"), renderEntity_->GetGroupNode());
  EXPECT_EQ(NodeOf("re:find_node('" + name + " offset')"), renderEntity_->GetNode());

  // Nodes of a render entity placed below this one are not its own.
  auto child = MakeEntity();
  auto childRender = renderHost_->CreateRenderEntity(renderEntity_->GetNode(), child, 0);
  childRender->FinishConstruction();
  // The same name as the node added further down, so a search that wandered into the child's tree
  // would find this one.
  childRender->GetNode()->AddGroupNode("mark");
  EXPECT_EQ(NodeOf("re:find_node('mark')"), nullptr);
  EXPECT_EQ(NodeOf("re:find_node('" + childRender->GetName() + "')"), nullptr);
  const NodePtr own = renderEntity_->GetNode()->AddGroupNode("mark");
  // The child's "mark" was there first, yet the search passes over it and returns the render
  // entity's own.
  EXPECT_EQ(NodeOf("re:find_node('mark')"), own);

  // The position is set on the group node, not on the node that get_node returns; get_position
  // reads it from there.
  renderEntity_->GetGroupNode()->SetPosition(csg::Point3(1, 2, 3));
  EXPECT_EQ(Run("local p = re:get_position() assert(p == csg.Point3(1, 2, 3), tostring(p))"), "");
}

TEST_F(RenderEntityLuaTest, DestroyTearsDownOnceAndTheValueStaysUsable) {
  // Taken before the destruction, for the message that the second call is expected to log.
  const std::string name = renderEntity_->GetName();
  ASSERT_EQ(Run("re:destroy()"), "");
  EXPECT_FALSE(renderEntity_->IsValid());
  // The first call must be silent; the message belongs to the repeat, which logs once and raises
  // no Lua error.
  EXPECT_TRUE(MessagesWith("render entity already destroyed").empty());
  ASSERT_EQ(Run("re:destroy()"), "");
  EXPECT_EQ(MessagesWith("render entity already destroyed " + name).size(), 1u);
  // The C++ object is still held by the fixture, so the calls get through: they answer false and
  // nil and do not fail as an expired reference would.
  EXPECT_EQ(Run("assert(not re:is_valid()) assert(re:get_node() == nil)"), "");
}

TEST_F(RenderEntityLuaTest, SkeletonBonesAndScale) {
  const NodePtr bone = NodeOf("re:get_skeleton():get_bone_node('arm')");
  ASSERT_NE(bone, nullptr);
  EXPECT_EQ(bone, renderEntity_->GetSkeleton().GetBoneNode("arm"));
  // Asking again gives the same node, so a position set on it is not lost to a fresh one.
  EXPECT_EQ(NodeOf("re:get_skeleton():get_bone_node('arm')"), bone);
  ASSERT_EQ(Run("skeleton = re:get_skeleton()"), "");
  EXPECT_EQ(EvalAs<float>("skeleton:get_scale()"), renderEntity_->GetSkeleton().GetScale());
  // Sets a known base before the bone is placed, so that the factors below do not depend on the
  // scale the skeleton started with.
  ASSERT_EQ(Run("skeleton:set_scale(1)"), "");
  bone->SetPosition(csg::Point3(1, 2, 3));
  ASSERT_EQ(Run("skeleton:set_scale(2)"), "");
  // Going from scale 1 to 2 multiplies the bone's position by 2: (1, 2, 3) becomes (2, 4, 6).
  EXPECT_EQ(bone->GetTransform().GetTranslation(), csg::Point3(2, 4, 6));
  ASSERT_EQ(Run("skeleton:set_scale(2) assert(skeleton:get_scale() == 2)"), "");
  // Setting the scale it already has changes nothing. Multiplying by the new scale itself would
  // have given (4, 8, 12).
  EXPECT_EQ(bone->GetTransform().GetTranslation(), csg::Point3(2, 4, 6));
  ASSERT_EQ(Run("skeleton:set_scale(0.5)"), "");
  // The factor is new over old, 0.5 / 2 = 0.25, so (2, 4, 6) becomes (0.5, 1, 1.5).
  EXPECT_EQ(bone->GetTransform().GetTranslation(), csg::Point3(0.5, 1, 1.5));
}

TEST_F(RenderEntityLuaTest, TheAnimationControllerPosesAndTurnsBones) {
  ASSERT_EQ(Run("controller = re:get_animation_controller()"), "");
  EXPECT_EQ(EvalAs<std::string>("tostring(controller)"),
            "[AnimationController for " + renderEntity_->GetName() + "]");
  const std::shared_ptr<res::Animation> wave =
      res::ResourceManager::GetInstance().LookupAnimation("rtest/animations/thing/wave.json");
  ASSERT_NE(wave, nullptr);
  // Passed to MoveNodes below so that the expected positions are in the same scale as the bones.
  const float scale = renderEntity_->GetSkeleton().GetScale();
  // Bone b's x in the animation at a time.
  const auto at = [&](int timeMs) {
    double x = 0;
    wave->MoveNodes(timeMs, scale,
                    [&](const std::string&, const csg::Transform& pose) { x = pose.position.x; });
    return x;
  };
  // The time a script asks for, and the time whose pose is expected after clamping.
  struct Pose {
    int timeMs;
    int posedAt;
  };
  // A time before the start gives the pose at 0, and one past the end gives the pose at the full
  // duration. The last entry also leaves the bone at the end pose, which the check on the missing
  // file relies on.
  for (const Pose& pose : {Pose{500, 500}, Pose{-20, 0}, Pose{60000, wave->GetDuration()}}) {
    ASSERT_EQ(Run("controller:apply_custom_pose('wave.json', " + std::to_string(pose.timeMs) + ")"),
              "");
    EXPECT_NEAR(BoneX(), at(pose.posedAt), 1e-4) << pose.timeMs;
  }
  // If both poses were alike, a change of pose could not be told from none, and the checks around
  // this line would prove nothing.
  ASSERT_NE(at(500), at(wave->GetDuration()));
  ASSERT_EQ(Run("controller:apply_custom_pose('missing.json', 0)"), "");
  // A missing animation raises no error and leaves the bones as the last pose put them.
  EXPECT_NEAR(BoneX(), at(wave->GetDuration()), 1e-4);

  // Facing +x from the mob turns b's x onto +z; clearing brings it back.
  entity_->AddComponent<om::Mob>()->MoveTo(csg::Point3(1, 0, 1));
  // From (1, 0, 1) to (6, 0, 1) the direction is (5, 0, 0), that is +x. The bones to turn and the
  // target are set before the pose is applied, and the turn shows in that pose.
  ASSERT_EQ(Run("controller:set_bone_transform_nodes({'b'})"
                " controller:rotate_bones_to_face(csg.Point3(6, 0, 1))"
                " controller:apply_custom_pose('wave.json', 500)"),
            "");
  const csg::Point3 turned =
      renderEntity_->GetSkeleton().GetBoneNode("b")->GetTransform().GetTranslation();
  // The whole offset has moved from x to z, with its length and sign kept.
  EXPECT_NEAR(turned.x, 0, 1e-4);
  EXPECT_NEAR(turned.z, at(500), 1e-4);
  // The pose is applied again after clearing, and b is back on its unturned x.
  ASSERT_EQ(
      Run("controller:clear_bone_transforms() controller:apply_custom_pose('wave.json', 500)"), "");
  EXPECT_NEAR(BoneX(), at(500), 1e-4);
  // A single name in place of a table is refused with an error, not taken as a list of one.
  EXPECT_NE(Run("controller:set_bone_transform_nodes('b')").find("table of bone names"),
            std::string::npos);
}

TEST_F(RenderEntityLuaTest, VisibilityHandlesVoteOnceEach) {
  // A new handle starts out visible, so merely asking for one hides nothing.
  ASSERT_EQ(Run("a = re:get_visibility_override_handle() b = re:get_visibility_override_handle()"
                " assert(a:get_visible() and b:get_visible())"),
            "");
  struct Step {
    const char* script;
    bool visible;
  };
  // Each step builds on the one before. In the third, b still hides the entity although a has
  // turned visible again; in the fourth, destroying b withdraws that vote; in the last, b ends up
  // hiding nothing.
  const std::vector<Step> steps = {
      {"a:set_visible(false) a:set_visible(false)", false},
      {"a:set_visible(true)", true},  // the repeat counted once
      {"a:set_visible(false) b:set_visible(false) a:set_visible(true)", false},
      {"b:destroy() assert(b:get_visible())", true},
      {"b:set_visible(false) b = nil collectgarbage()", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.script);
    // Asserted, because a step that failed halfway would leave the votes wrong for those after it.
    ASSERT_EQ(Run(step.script), "");
    EXPECT_EQ(renderEntity_->GetVisibilityOverride(), step.visible);
  }
}

TEST_F(RenderEntityLuaTest, ClientOnlyEffectsStartWithTheirArgumentsAndStop) {
  WriteFile("effects/loop.json", R"({"tracks": [{"type": "animation_effect",
      "animation": "wave.json", "loop": true}]})");
  Reset();
  const std::string effect = "rtest/effects/loop.json";
  // Covers the kinds of value an argument can have here, plus a key that is a number instead of a
  // string.
  EXPECT_EQ(EvalAs<int>("re:start_client_only_effect('" + effect +
                        "', {target = entity, text = 'hi', count = 3, on = true, [5] = false})"),
            1);
  const std::vector<std::shared_ptr<om::Effect>> started = ClientEffects(effect);
  ASSERT_EQ(started.size(), 1u);
  const std::shared_ptr<om::Effect>& first = started[0];
  EXPECT_EQ(first->GetEffectId(), 1);
  EXPECT_EQ(first->GetStartTime(), now_);
  // An entity is passed on as a list with its object id, not as a reference.
  EXPECT_EQ(first->GetParam("target").GetEntities(), std::vector<int32_t>{entity_->GetObjectId()});
  EXPECT_EQ(first->GetParam("text").GetString(), "hi");
  EXPECT_TRUE(first->GetParam("count").HasNumber());
  EXPECT_EQ(first->GetParam("count").GetNumber(), 3);
  // Booleans are stored as numbers, true as 1 and false as 0, and the numeric key 5 becomes the
  // name "5".
  EXPECT_EQ(first->GetParam("on").GetNumber(), 1);
  EXPECT_EQ(first->GetParam("5").GetNumber(), 0);
  // Five entries in the table, five parameters: none was dropped and none added.
  EXPECT_EQ(first->GetParams().GetSize(), 5);

  // Leaving the arguments out and passing nil both count as having none, and the ids run on from
  // the first effect's 1.
  EXPECT_EQ(EvalAs<int>("re:start_client_only_effect('" + effect + "')"), 2);
  EXPECT_EQ(EvalAs<int>("re:start_client_only_effect('" + effect + "', nil)"), 3);
  // Stopping tells whether there was something to stop: 1 is running, while 9 was never given out.
  EXPECT_EQ(Run(R"(
    assert(re:stop_client_only_effect(1) == true)
    assert(re:stop_client_only_effect(9) == false)
  )"),
            "");
  // Neither missing nor nil arguments are reported as a mistake, unlike the number passed in the
  // next case.
  EXPECT_EQ(MessagesWith("c++ exception").size(), 0u);

  // An entity without an effect list.
  auto bare = Render(MakeEntity());
  Hand("bare", bare);
  // Ids of started effects begin at 1, so 0 can stand for nothing started.
  EXPECT_EQ(Run("assert(bare:start_client_only_effect('" + effect +
                "', {}) == 0)"
                " assert(bare:stop_client_only_effect(1) == false)"),
            "");
}

TEST_F(RenderEntityLuaTest, BadEffectArgumentsAreReportedAndTheEffectStillStarts) {
  WriteFile("effects/still.json", R"({"tracks": [{"type": "hide_bone"}]})");
  Reset();
  const std::string effect = "'rtest/effects/still.json'";
  // The effect starts with its usual id although 5 is no table; the problem shows in the log
  // alone.
  EXPECT_EQ(EvalAs<int>("re:start_client_only_effect(" + effect + ", 5)"), 1);
  EXPECT_EQ(
      MessagesWith("c++ exception: Effect args not a table. Running effect with no args.").size(),
      1u);
  // Here the table is accepted and the single entry that cannot be passed on is reported by its
  // name and type.
  EXPECT_EQ(EvalAs<int>("re:start_client_only_effect(" + effect + ", {f = print})"), 2);
  EXPECT_EQ(MessagesWith("effect argument f of type function").size(), 1u);
  EXPECT_EQ(EvalAs<int>("re:start_client_only_effect(" + effect + ", {[{}] = 1})"), 3);
  EXPECT_EQ(MessagesWith("effect argument key of type table").size(), 1u);
  for (const auto& started : ClientEffects("rtest/effects/still.json")) {
    EXPECT_EQ(started->GetParams().GetSize(), 0) << started->GetEffectId();
  }
  // One effect for each of the three calls, which also shows that the loop above had effects to
  // look at.
  EXPECT_EQ(ClientEffects("rtest/effects/still.json").size(), 3u);
  // The effect's name is required: without it no overload fits, and this time the script itself
  // fails.
  const std::string noMatch = Run("re:start_client_only_effect()");
  EXPECT_NE(noMatch.find("No matching overload"), std::string::npos) << noMatch;
}

TEST_F(RenderEntityLuaTest, WithoutFilteringABadArgumentFailsTheScriptAndStartsNothing) {
  WriteFile("effects/still.json", R"({"tracks": [{"type": "hide_bone"}]})");
  Reset();
  veldrin::testing::ConfigFixture::WriteFile(RootFile(),
                                             R"({"lua": {"filter_exceptions": false}})");
  // The setting is loaded before the second script host is made, so that host runs with filtering
  // off.
  Load(core::Config::GetInstance());
  // A host with a Lua state of its own, so the classes and the global `re` have to be set up in it
  // again.
  lua::ScriptHost strict("client");
  lua_State* S = strict.GetInterpreter();
  lua::client::OpenRenderer(S);
  lua::client::testing::RegisterStandInEntityClass(S);
  lua::client::OpenRenderEntity(S);
  luabind::globals(S)["re"] = std::weak_ptr<RenderEntity>(renderEntity_);
  // luaL_dostring returns 1 on an error and leaves the message on top of the stack, where the next
  // check reads it and the pop removes it.
  ASSERT_EQ(luaL_dostring(S, "re:start_client_only_effect('rtest/effects/still.json', 5)"), 1);
  EXPECT_NE(std::string(lua_tostring(S, -1))
                .find("Effect args not a table. Running effect with no args."),
            std::string::npos);
  // The argument is refused before an effect is allocated, so nothing half started stays behind.
  EXPECT_TRUE(ClientEffects("rtest/effects/still.json").empty());
  lua_pop(S, 1);
  luabind::globals(S)["re"] = luabind::nil;
}

TEST_F(RenderEntityLuaTest, AFreedRenderEntityLeavesItsLuaValuesHarmless) {
  // The handle votes for hidden first, so that a vote is still standing when its render entity
  // goes.
  ASSERT_EQ(Run("skeleton = re:get_skeleton() controller = re:get_animation_controller()"
                " handle = re:get_visibility_override_handle() handle:set_visible(false)"),
            "");
  // The client's teardown: its maps let go, and no render entity is left
  // although Lua still holds all of these.
  renderHost_->DestroyRenderEntities();
  // The host has let go of its maps already; this drops the fixture's own reference.
  renderEntity_.reset();
  // Reaching zero while Lua holds the render entity, skeleton, controller and handle shows that
  // none of them owns it.
  EXPECT_EQ(RenderEntity::GetTotalObjectCount(), 0);
  renderHost_->CheckNoRenderEntities();

  // Turning the value into text and is_valid still answer after expiry, so a script can find out
  // without an error. The calls below raise one that names the class and method.
  EXPECT_EQ(EvalAs<std::string>("tostring(re)"), "[RenderEntity expired]");
  EXPECT_FALSE(EvalAs<bool>("re:is_valid()"));
  struct Call {
    const char* script;
    const char* error;
  };
  const std::vector<Call> calls = {
      {"re:get_node()", "invalid reference in render_entity::get_node"},
      {"re:destroy()", "invalid reference in render_entity::destroy"},
      {"re:set_material_override('x')",
       "invalid reference in render_entity::set_material_override"},
      {"re:get_skeleton()", "invalid reference in render_entity::get_skeleton"},
      {"re:start_client_only_effect('x', {})",
       "invalid reference in render_entity::start_client_only_effect"},
      {"re:get_visibility_override_handle()",
       "invalid reference in render_entity::get_visibility_override_handle"},
      {"skeleton:get_bone_node('b')", "invalid reference in skeleton::get_bone_node"},
      {"skeleton:set_scale(3)", "invalid reference in skeleton::set_scale"},
      {"controller:apply_custom_pose('wave.json', 0)",
       "invalid reference in animation_controller::apply_custom_pose"},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.script);
    EXPECT_NE(Run(call.script).find(call.error), std::string::npos);
  }
  EXPECT_EQ(EvalAs<std::string>("tostring(controller)"), "[AnimationController expired]");
  // The handle's vote has nothing left to change.
  EXPECT_EQ(Run("handle:set_visible(true) handle:set_visible(false) handle:destroy()"
                " re, skeleton, controller, handle = nil collectgarbage()"),
            "");
}

TEST_F(RenderEntityLuaTest, ADestroyedRenderEntitysControllerIsGoneFromLua) {
  ASSERT_EQ(Run("controller = re:get_animation_controller() skeleton = re:get_skeleton()"
                " re:destroy()"),
            "");
  // The render entity still exists here, held by the fixture, so it is destroy itself that lets go
  // of the controller.
  EXPECT_NE(Run("controller:clear_bone_transforms()")
                .find("invalid reference in animation_controller::clear_bone_transforms"),
            std::string::npos);
  // The skeleton lives as long as its render entity, without bones.
  EXPECT_EQ(Run("assert(skeleton:get_bone_node('b') == nil)"), "");
  EXPECT_EQ(EvalAs<float>("skeleton:get_scale()"), renderEntity_->GetSkeleton().GetScale());
}

}  // namespace
}  // namespace veldrin::client
