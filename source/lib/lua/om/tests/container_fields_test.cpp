// The map and set accessor families, on the entity container's children and
// the render info's two sets, registered here under classes of the test.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/container_fields.h"
#include "lib/lua/om/register_lua_type.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "om/components/entity_container.h"
#include "om/components/register_object_types.h"
#include "om/components/render_info.h"
#include "om/entity.h"

// Registers two components under Lua class names of the test's own and drives their generated
// accessors from scripts, most checks being Lua asserts. The fixture puts both components on one
// holder entity and publishes them, with three more entities, as Lua globals. Those globals do not
// keep the objects alive: the tests drop the C++ pointers to see how accessors and walks treat
// elements, or a whole component, that have gone. The last test instead removes the component from
// inside its own trace callback.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::EntityContainer", veldrin::om::EntityContainer)
VELDRIN_LUA_TYPE_NAME("class veldrin::om::RenderInfo", veldrin::om::RenderInfo)

namespace veldrin::lua::om {
namespace {

using ::veldrin::om::Entity;
using ::veldrin::om::EntityContainer;
using ::veldrin::om::RenderInfo;

// Field indexes in the classes' field tables.
constexpr size_t kChildren = 1;
// Equal to kChildren without a clash: each index is passed beside its class, so 1 selects a field
// of RenderInfo here and one of EntityContainer there.
constexpr size_t kAttachedEntities = 1;
constexpr size_t kMaterialMaps = 5;

class ContainerFieldsTest : public lua::testing::ScriptHostTest {
 protected:
  // The order matters: the host comes first because the store takes its callback thread, and the
  // Lua classes are registered before any entity or component is cast to Lua.
  void SetUp() override {
    ScriptHostTest::SetUp();
    MakeHost();
    lua::testing::InstallFixtureMods(root_);
    luabind::globals(L)["veldrin"] = host_->Require("veldrin.main");
    store_ = std::make_unique<::veldrin::dm::Store>(1, "game");
    store_->SetInterpreter(host_->GetCallbackThread());
    // The scripts of the last test pass this same 4 when they ask for a trace. With a synchronous
    // tracer there, on_added runs inside the add call itself, which the nested additions depend
    // on.
    store_->AddTracer(std::make_shared<::veldrin::dm::TracerSync>("sim objects"), 4);
    ::veldrin::om::RegisterObjectTypes(*store_);
    csg::Open(L);
    math::Open(L);
    dm::Open(L);
    // Not Open: the real classes of these two components would take their
    // convertors. Only what the test classes stand on.
    auto container = RegisterObjectClass<EntityContainer, ObjectForm::kComponent>(L, "Container");
    // The singular name is the stem of the whole family: "child" gives add_child and each_child,
    // but num_children for the count, as "attached_entity" gives num_attached_entities.
    AddContainerField<EntityContainer, kChildren>(container, "child", kAllItemMembers);
    auto render = RegisterObjectClass<RenderInfo, ObjectForm::kComponent>(L, "Render");
    AddContainerField<RenderInfo, kAttachedEntities>(render, "attached_entity", kAllItemMembers);
    AddContainerField<RenderInfo, kMaterialMaps>(render, "material_map", kAllItemMembers);
    luabind::module(L, "test")[RegisterLuaType<::veldrin::om::Component>(L),
                               RegisterLuaType<Entity>(L), container, render];
    luabind::object test = luabind::globals(L)["test"];
    // Iteration is set on the finished class object, read back from the module table, so this has
    // to follow the module registration above.
    SetContainerIteration<EntityContainer, kChildren>(L, test["Container"], "child",
                                                      kAllItemMembers);
    SetContainerIteration<RenderInfo, kAttachedEntities>(L, test["Render"], "attached_entity",
                                                         kAllItemMembers);
    SetContainerIteration<RenderInfo, kMaterialMaps>(L, test["Render"], "material_map",
                                                     kAllItemMembers);
    holder_ = store_->AllocObject<Entity>();
    for (auto& child : children_) child = store_->AllocObject<Entity>();
    // Both components live on holder_, so resetting that one pointer later expires c and r
    // together while the Lua globals still exist.
    luabind::globals(L)["c"] = host_->CastObjectToLua(holder_->AddComponent<EntityContainer>());
    luabind::globals(L)["r"] = host_->CastObjectToLua(holder_->AddComponent<RenderInfo>());
    for (int i = 0; i < 3; ++i) {
      // Lua names count from 1 and the array from 0: children_[1] is child2 in the scripts.
      luabind::globals(L)["child" + std::to_string(i + 1)] = host_->CastObjectToLua(children_[i]);
    }
  }
  // Undoes SetUp backwards: the entities go before the store that allocated them, and the store
  // before the base class takes down its own part.
  void TearDown() override {
    for (auto& child : children_) child.reset();
    holder_.reset();
    store_.reset();
    ScriptHostTest::TearDown();
  }

  std::unique_ptr<::veldrin::dm::Store> store_;
  std::shared_ptr<Entity> holder_;
  std::shared_ptr<Entity> children_[3];
};

TEST_F(ContainerFieldsTest, MapFamilyReadsWritesAndWalks) {
  // Run returns the script's error text, so an empty string means that each assert held. On an
  // empty map first_child returns no values at all, not two nils, which is why select('#') is
  // compared with 0.
  EXPECT_EQ(Run(R"(
    local a, b = c:first_child()
    assert(a == nil and b == nil and select('#', c:first_child()) == 0)
    assert(c:add_child(1, child1):add_child(2, child2) == c)
    assert(c:num_children() == 2 and c:contains_child(2) and not c:contains_child(3))
    assert(c:get_child(1) == child1 and c:get_child(3) == nil)
    local walked = {}
    for key, child in c:each_child() do walked[key] = child end
    assert(walked[1] == child1 and walked[2] == child2)
    assert(c:remove_child(1):num_children() == 1 and c:get_child(1) == nil)
    assert(select('#', c:first_child()) == 2)
  )"),
            "");
}

// Three children are added and the second expires. The walk then yields two, yet num_children
// stays 3 and contains_child(2) stays true: an expired child keeps its entry and is only passed
// over.
TEST_F(ContainerFieldsTest, MapWalkSkipsExpiredChildrenAndEndsWithItsContainer) {
  ASSERT_EQ(Run("c:add_child(1, child1):add_child(2, child2):add_child(3, child3)"), "");
  children_[1].reset();
  EXPECT_EQ(Run(R"(
    collectgarbage()
    local count = 0
    for key, child in c:each_child() do
      assert(child:is_valid())
      count = count + 1
    end
    assert(count == 2 and c:num_children() == 3 and c:contains_child(2))
    f, walk = c:each_child()
  )"),
            "");
  // f and walk were left as globals to outlive the container. The saved iterator then ends quietly
  // with nil, whereas each named method raises an error.
  holder_.reset();
  EXPECT_EQ(Run(R"(
    assert(f(walk) == nil)
    fails = {}
    for _, call in ipairs({
      {'get_child', 1}, {'first_child'}, {'each_child'}, {'add_child', 1, child1},
      {'remove_child', 1}, {'trace_children', 'x'}, {'num_children'}}) do
      local ok, message = pcall(c[call[1]], c, unpack(call, 2))
      fails[#fails + 1] = message
    end
  )"),
            "");
  const char* expected[] = {
      "invalid reference in native entity_container::get_child",
      "invalid reference in native entity_container::first_child",
      "invalid reference in native entity_container::each_child",
      "invalid reference in native entity_container::add_child",
      "invalid reference in native entity_container::remove_child",
      "invalid reference in native entity_container::trace_children",
      "invalid reference in native num",
  };
  // The messages were collected in the order of the calls, so expected[0] belongs to fails[1] in
  // Lua's counting. A call that returned nothing instead of raising would shift the later ones.
  for (size_t i = 0; i < std::size(expected); ++i) {
    const std::string message =
        luabind::object_cast<std::string>(luabind::globals(L)["fails"][i + 1]);
    EXPECT_NE(message.find(expected[i]), std::string::npos) << message;
  }
}

// Adding b, a, b leaves two elements walked as "b a": the order is that of insertion, not sorted,
// and the repeated b neither counts again nor moves.
TEST_F(ContainerFieldsTest, SetFamilyKeepsOrderAndSkipsDeadElements) {
  ASSERT_EQ(Run(R"(
    r:add_material_map('b'):add_material_map('a'):add_material_map('b')
    assert(r:num_material_maps() == 2 and r:first_material_map() == 'b')
    local order = {}
    for name in r:each_material_map() do order[#order + 1] = name end
    assert(table.concat(order, ' ') == 'b a')
    r:add_attached_entity(child1):add_attached_entity(child2):add_attached_entity(child3)
  )"),
            "");
  // With child1 and child2 gone, the walk yields child3 alone while the count stays 3, as in the
  // map.
  children_[0].reset();
  children_[1].reset();
  EXPECT_EQ(Run(R"(
    collectgarbage()
    local seen = {}
    for entity in r:each_attached_entity() do seen[#seen + 1] = entity end
    assert(#seen == 1 and seen[1] == child3 and r:num_attached_entities() == 3)
    assert(r:remove_material_map('b'):num_material_maps() == 1)
  )"),
            "");
  holder_.reset();
  EXPECT_EQ(Run(R"(
    local ok, message = pcall(r.num_material_maps, r)
    assert(message:find('invalid reference in native render_info::num_material_maps', 1, true),
           message)
  )"),
            "");
}

// A script's synchronous trace whose notice of an addition adds again, and
// innermost removes the component, one, two and three deep: each addition
// finishes on the component it holds, and the component then goes.
TEST_F(ContainerFieldsTest, AnAdditionWhoseNoticeRemovesTheComponentFinishesOnIt) {
  // The script needs the entity itself to add and remove components. At depth 2, add(1) triggers a
  // notice that calls add(2), whose notice removes the component, and both additions then unwind
  // on it. Each round ends with both components removed, so the next adds them afresh.
  luabind::globals(L)["holder"] = host_->CastObjectToLua(holder_);
  EXPECT_EQ(Run(R"(
    for depth = 1, 3 do
      local r = holder:add_component('render_info')
      local c = holder:add_component('entity_container')
      local children = {child1, child2, child3}
      -- A full array: the addition's growth would move what the end freed.
      r:add_material_map('m0')
      local cases = {
        {component = r, name = 'render_info', trace = r:trace_material_maps('test', 4),
         add = function(n) r:add_material_map('m' .. n) end},
        {component = c, name = 'entity_container', trace = c:trace_children('test', 4),
         add = function(n) c:add_child(n, children[n]) end},
      }
      for _, case in ipairs(cases) do
        local heard = 0
        case.trace:on_added(function()
          heard = heard + 1
          if heard < depth then
            case.add(heard + 1)
          else
            holder:remove_component(case.name)
          end
        end)
        case.add(1)
        assert(heard == depth, case.name .. ' ' .. depth .. ': ' .. heard)
        assert(not case.component:is_valid(), case.name)
      end
    end
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::om
