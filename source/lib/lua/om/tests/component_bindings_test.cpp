// The component classes from Lua on the server's store and on the
// client's pair, with components loaded from a test mod's JSON.
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/luabind.h"
#include "lib/lua/om/tests/side_fixture.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/data_store.h"
#include "om/components/effect.h"
#include "om/components/entity_container.h"
#include "om/components/sensor.h"
#include "om/components/sensor_list.h"
#include "om/components/unit_info.h"

namespace veldrin::lua::om::testing {
namespace {

// The entity most tests start from. Its values are repeated in their assertions: the two material
// maps, the sensor "sight" of radius 2, the stacks of 3 and the default effect "idle" are all
// counted on below, so a change here changes expected numbers in several tests. The scale 0.5 is
// exact in binary, which lets a script compare it with ==.
const char* const kScout = R"({"components": {
  "unit_info": {"name": "Scout", "description": "looks around", "icon": "scout.png"},
  "item": {"stacks": 3, "category": "tools"},
  "sensor_list": {"sensors": {"sight": {"radius": 2}}},
  "effect_list": {"default": "idle", "initial_pose_animation": "stand"},
  "render_info": {"scale": 0.5, "material": "stone", "material_maps": ["a", "b"]},
  "entity_container": {},
  "mod_list": {},
  "clock": {}
}})";

// Gives each test one scout and three plain entities, known to scripts as e, a, b and c. The
// shared pointers here are what keeps the entities alive: a test that resets one of them destroys
// the entity while its Lua global stays, and so checks how stale references behave.
class ComponentBindingsTest : public SideTest {
 protected:
  void SetUp() override {
    // The base comes first, because defining, making and pushing entities needs the side it sets
    // up.
    SideTest::SetUp();
    Define("scout", kScout);
    Define("plain", R"({"components": {}})");
    scout_ = Make("scout");
    for (auto& other : others_) other = Make("plain");
    Push("e", scout_);
    Push("a", others_[0]);
    Push("b", others_[1]);
    Push("c", others_[2]);
  }
  void TearDown() override {
    // The entities go before the side they were made on, the reverse of the order in SetUp.
    scout_.reset();
    for (auto& other : others_) other.reset();
    SideTest::TearDown();
  }

  std::shared_ptr<::veldrin::om::Entity> scout_;
  std::shared_ptr<::veldrin::om::Entity> others_[3];
};

TEST_P(ComponentBindingsTest, ComponentsFromTheModReachLuaAsTheirClasses) {
  // Each row holds the Lua class name, the userdata type id and the tostring text, so one loop
  // checks the eight components alike. The lines after it check what the JSON became: stacks 3
  // also sets max_stacks to 3, the category can be read but is not saved, and the default effect
  // is already in line, so num_effects is 1.
  EXPECT_EQ(Run(R"(
    local expected = {
      unit_info = {'UnitInfo', 1020, '[UnitInfo Scout]'}, item = {'Item', 1021, '[Item]'},
      sensor_list = {'SensorList', 1018, '[SensorList]'},
      effect_list = {'EffectList', 1016, '[EffectList]'},
      render_info = {'RenderInfo', 1017, '[RenderInfo]'},
      entity_container = {'EntityContainer', 1008, '[EntityContainer]'},
      mod_list = {'ModList', 1022, '[ModList]'}, clock = {'Clock', 1007, '[Clock 0]'},
    }
    for name, row in pairs(expected) do
      local component = e:get_component(name)
      local class = _veldrin.om[row[1]]
      assert(component.__get_userdata_type_id() == row[2], name)
      assert(tostring(component) == row[3], tostring(component))
      assert(component:get_type_id() == class.get_type_id(), name)
      assert(component:is_valid() and component:get_address():find('object://game/') == 1)
      assert(component:save_to_json().__type == name, name)
    end
    local unit = e:get_component('unit_info')
    assert(unit:get_display_name() == 'Scout' and unit:get_description() == 'looks around')
    assert(unit:get_icon() == 'scout.png' and unit:get_custom_name() == '')
    local item = e:get_component('item')
    assert(item:get_stacks() == 3 and item:get_max_stacks() == 3 and item:get_category() == 'tools')
    assert(keys(item:save_to_json()) == '__self __type stacks', keys(item:save_to_json()))
    local sight = e:get_component('sensor_list'):get_sensor('sight')
    assert(sight:get_name() == 'sight' and sight:get_entity() == e)
    local fx = e:get_component('effect_list')
    assert(fx:get_initial_pose_animation() == 'stand' and fx:num_effects() == 1)
    assert(select(2, fx:first_effect()):get_name() == 'idle')
    local render = e:get_component('render_info')
    assert(render:get_scale() == 0.5 and render:get_material() == 'stone')
    assert(render:num_material_maps() == 2)
  )"),
            "");
}

TEST_P(ComponentBindingsTest, ContainerAddsMovesAndRemovesChildren) {
  // An entity has one parent, so adding it elsewhere moves it. The container holds b and c, loses
  // b to the other container, then takes it back as an attached item, which is counted apart from
  // the children. After b is removed, c is left. The refused self-adds and the load of {children =
  // 1} keep the count at 1. An ASSERT, since the next script uses the global container.
  ASSERT_EQ(Run(R"(
    container = e:get_component('entity_container')
    other = a:add_component('entity_container')
    assert(container:add_child(b):add_child(c) == container)
    assert(container:num_children() == 2 and container:contains_child(b:get_id()))
    assert(container:get_child(b:get_id()) == b)
    assert(b:get_component('mob'):get_parent() == e)
    other:add_child(b)
    assert(not container:contains_child(b:get_id()) and other:get_child(b:get_id()) == b)
    container:add_child_to_bone(b, 'hand')
    assert(container:get_attached_item(b:get_id()) == b and other:num_children() == 0)
    assert(b:get_component('mob'):get_bone() == 'hand')
    assert(container:remove_child(b:get_id()) == container)
    assert(container:num_attached_items() == 0 and b:get_component('mob'):get_parent() == nil)
    fails("std::logic_error: 'an entity cannot be a child of its own container'",
          container.add_child, container, e)
    fails("std::logic_error: 'an entity cannot be a child of its own container'",
          container.add_child_to_bone, container, e, 'hand')
    assert(container:num_children() == 1 and container:load_from_json({children = 1}) == container)
    container:add_child(a)
  )"),
            "");
  // Destroys a, which the script above has just added, while the container still has its entry.
  others_[0].reset();
  // Two entries went in, c and a, and one is walked. The garbage collection first drops Lua values
  // left over from the previous script. In the saved table the key is the entity id as a string,
  // while first_child answers with the id as a number.
  EXPECT_EQ(Run(R"(
    collectgarbage()
    -- A destroyed child lingers in the map only until its lifetime trace
    -- fires; it is never walked or saved.
    local walked = 0
    for id, child in container:each_child() do
      assert(child == c) walked = walked + 1
    end
    assert(walked == 1)
    local saved = container:save_to_json()
    assert(keys(saved.children) == tostring(c:get_id()), keys(saved.children))
    assert(saved.children[tostring(c:get_id())] == c)
    local key, child = container:first_child()
    assert(key == c:get_id() and child == c)
  )"),
            "");
}

TEST_P(ComponentBindingsTest, VariantsAndLayers) {
  // HAT and CLOTHING share the value 2, so a layer set to HAT reads back as CLOTHING. Models form
  // a set: adding a.qb twice leaves two models. Adding a variant under a name in use puts a new
  // layer in its place, with the old one's layer, transparency and models carried over, and the
  // count stays 1. Layers 5 and -1 lie just outside the range 0 to 4, and a refused one leaves the
  // old value.
  EXPECT_EQ(Run(R"(
    local Layer = _veldrin.om.ModelLayer
    assert(Layer.SKELETON == 0 and Layer.SKIN == 1 and Layer.HAT == 2 and Layer.CLOTHING == 2)
    assert(Layer.ARMOR == 3 and Layer.CLOAK == 4 and Layer.NUM__LAYERS == 5)
    local variants = e:add_component('model_variants')
    assert(variants:num_variants() == 0 and not variants:contains_variant('default'))
    assert(variants:get_variant('default') == nil and select('#', variants:first_variant()) == 0)
    for _ in variants:each_variant() do error('an empty map walked') end
    local first = variants:add_variant('default')
    assert(first:set_layer(Layer.HAT):set_transparent(true) == first)
    assert(first:add_model('a.qb'):add_model('b.qb'):add_model('a.qb') == first)
    assert(first:num_models() == 2 and first:first_model() == 'a.qb')
    local second = variants:add_variant('default')
    assert(second ~= first and variants:get_variant('default') == second)
    assert(variants:num_variants() == 1)
    assert(second:get_layer() == Layer.CLOTHING and second:get_transparent())
    local models = {}
    for model in second:each_model() do models[#models + 1] = model end
    assert(table.concat(models, ' ') == 'a.qb b.qb', table.concat(models, ' '))
    assert(tostring(second) == '[ModelLayer ' .. second:get_id() .. ']', tostring(second))
    assert(second.__get_userdata_type_id() == 1005 and second.is_valid == nil)
    fails("std::logic_error: 'model layer 5 is not between 0 and 4'", second.set_layer, second, 5)
    fails("std::logic_error: 'model layer -1 is not between 0 and 4'", second.set_layer, second, -1)
    assert(second:get_layer() == 2)
    -- A walk whose set shrinks under it ends instead of reading past it.
    local seen = 0
    for model in second:each_model() do
      seen = seen + 1
      second:remove_model('a.qb'):remove_model('b.qb')
    end
    assert(seen == 1 and second:num_models() == 0)
    assert(variants:remove_variant('default'):remove_variant('none') == variants)
    assert(variants:num_variants() == 0)
    kept = second
  )"),
            "");
  // Lua owns a model layer with a strong reference, unlike a sensor: the layer stays readable
  // after its variant is gone and garbage has been collected.
  EXPECT_EQ(Run("collectgarbage() assert(kept:get_layer() == 2 and kept:num_models() == 0)"), "");
}

TEST_P(ComponentBindingsTest, EffectsKeepTheDefaultInLine) {
  // The default effect is in line only while no other effect is. The count goes from 1 (idle) to 1
  // (walk in its place), 2 (walk and run), 1 (run) and back to 1 (idle again). Removing walk a
  // second time or removing nil changes nothing and still returns the list for chaining. An effect
  // that left the list stays readable, because Lua holds it strongly.
  EXPECT_EQ(Run(R"(
    local fx = e:get_component('effect_list')
    local _, idle = fx:first_effect()
    local walk = fx:add_effect('walk', 100)
    assert(fx:num_effects() == 1 and fx:get_effect(walk:get_effect_id()) == walk)
    assert(not fx:contains_effect(idle:get_effect_id()))
    local run = fx:add_effect('run', 200)
    assert(run:get_effect_id() > walk:get_effect_id() and run:get_start_time() == 200)
    assert(tostring(run) == '[Effect ' .. run:get_id() .. ' name:run]', tostring(run))
    assert(fx:remove_effect(walk) == fx and fx:remove_effect(walk) == fx)
    assert(fx:remove_effect(nil) == fx and fx:num_effects() == 1)
    fx:remove_effect(run)
    local ids = {}
    for id, effect in fx:each_effect() do ids[#ids + 1] = effect:get_name() end
    assert(#ids == 1 and ids[1] == 'idle', ids[1])
    -- A removed effect stays readable through Lua.
    assert(run:get_name() == 'run' and run.is_valid == nil)
    local s = run:serialize()
    assert(keys(s) == '__self __type name' and s.__type == 'effect' and s.__self == run)
  )"),
            "");
}

TEST_P(ComponentBindingsTest, EffectParamsAreSelections) {
  // Six adds leave five parameters, because the second "a" replaces the entity stored by the
  // first. A table, a function and an effect are refused, and the check on "bad" shows that a
  // refused value leaves no entry behind. The global effect hands the object to the C++ checks
  // below.
  EXPECT_EQ(Run(R"(
    local fx = e:get_component('effect_list'):add_effect('carry', 0)
    assert(fx:add_param('a', a):add_param('b', 'x') == fx)
    fx:add_param('c', 3):add_param('d', true):add_param('e', false):add_param('a', 'again')
    assert(fx:num_params() == 5 and fx:contains_params('a') and not fx:contains_params('z'))
    for _, bad in ipairs({{}, print, fx}) do
      fails("std::logic_error: 'add_param needs an entity, a string, a number or a boolean'",
            fx.add_param, fx, 'bad', bad)
    end
    assert(not fx:contains_params('bad'))
    effect = fx
  )"),
            "");
  luabind::object effect = luabind::globals(L)["effect"];
  const auto held = luabind::object_cast<std::shared_ptr<::veldrin::om::Effect>>(effect);
  // An ASSERT, because the checks below would dereference a null pointer if the cast had failed.
  ASSERT_TRUE(held);
  EXPECT_EQ(held->GetParam("a").GetString(), "again");
  EXPECT_EQ(held->GetParam("b").GetString(), "x");
  EXPECT_EQ(held->GetParam("c").GetNumber(), 3);
  // Booleans are kept as numbers: true became 1 and false 0.
  EXPECT_EQ(held->GetParam("d").GetNumber(), 1);
  EXPECT_EQ(held->GetParam("e").GetNumber(), 0);
}

TEST_P(ComponentBindingsTest, SensorsByNameWithTheirBoxesAndContents) {
  // The cube of radius r runs from -r to r + 1 with the upper corner outside it: radius 2 gives -2
  // to 3, five cells a side. The list key is the name given at add time, so set_name does not move
  // a sensor. Loading adds to the sensors already there. Saving writes them by name, without a
  // "sensors" level, and takes "x.y" as one key. A cube from 0 to 2 fits no radius, so its save
  // must fail.
  ASSERT_EQ(Run(R"(
    local Point3i, Cube3i = _veldrin.csg.Point3i, _veldrin.csg.Cube3i
    list = e:get_component('sensor_list')
    local near = list:add_sensor('near', 2)
    assert(near:get_cube().min == Point3i(-2, -2, -2) and near:get_cube().max == Point3i(3, 3, 3))
    assert(near:get_entity() == e and list:contains_sensor('near') and list:num_sensors() == 2)
    assert(tostring(near) == '[Sensor ' .. near:get_id() .. ' name:near]', tostring(near))
    assert(near.__get_userdata_type_id() == 1003 and near:equals(list:get_sensor('near')))
    assert(near == list:get_sensor('near') and not rawequal(near, list:get_sensor('near')))
    assert(list:get_sensor('far') == nil and list:remove_sensor('far') == list)
    assert(near:set_name('renamed'):get_name() == 'renamed' and list:get_sensor('near') == near)
    old = near
    list:add_sensor('near', 1)
    assert(list:num_sensors() == 2)
    list:load_from_json({sensors = {a = {radius = 1}}})
    assert(list:get_sensor('a'):get_cube().max == Point3i(2, 2, 2))
    local saved = list:save_to_json()
    assert(saved.a.radius == 1 and saved.sight.radius == 2 and saved.sensors == nil)
    list:add_sensor('x.y', 0)
    list:add_sensor('__self', 0)
    saved = list:save_to_json()
    assert(saved['x.y'].radius == 0 and saved.x == nil, keys(saved))
    assert(saved.__self == list and saved.__type == 'sensor_list')
    list:remove_sensor('__self')
    list:get_sensor('a'):set_cube(Cube3i(Point3i(0, 0, 0), Point3i(2, 2, 2)))
    local ok, message = pcall(list.save_to_json, list)
    assert(not ok and tostring(message):find('Cannot determine radius for sensor: a'),
           tostring(message))
    ok, message = pcall(list.load_from_json, list, {sensors = {b = {size = 1}}})
    assert(not ok and tostring(message):find("Error getting path 'radius'", 1, true),
           tostring(message))
  )"),
            "");
  // The script put a second sensor under "near", which dropped the one in the global old. Lua held
  // that one weakly, so it is now invalid, and tostring must still give a text instead of raising
  // an error.
  EXPECT_EQ(Run("collectgarbage() assert(not old:is_valid())"), "");
  EXPECT_EQ(Run("assert(tostring(old) == '[invalid sensor reference]', tostring(old))"), "");
  // The contents are filled from C++, as the Lua class has no member that adds to them.
  auto list = scout_->GetComponent<::veldrin::om::SensorList>();
  auto sight = list->GetSensors().Get("sight");
  sight->GetContents().Add(others_[0]->GetObjectId(), others_[0]);
  sight->GetContents().Add(others_[1]->GetObjectId(), others_[1]);
  // Leaves one expired and one live entity in the contents.
  others_[0].reset();
  // The expired entity is skipped by the walk but still counted and serialized: one entity is
  // walked, while num_contents and the saved list both say 2. Scripts that need the live ones have
  // to walk.
  EXPECT_EQ(Run(R"(
    collectgarbage()
    local sight = list:get_sensor('sight')
    local walked = {}
    for id, entity in sight:each_contents() do walked[#walked + 1] = entity end
    assert(#walked == 1 and walked[1] == b and sight:num_contents() == 2)
    assert(sight:get_contents(b:get_id()) == b and sight:contains_contents(b:get_id()))
    assert(select('#', sight:first_contents()) == 2)
    assert(#sight:serialize().contents == 2)
  )"),
            "");
}

TEST_P(ComponentBindingsTest, RenderInfoFieldsSetsAndAttachments) {
  // New components start with flags 16, the geometry bit. get_flag asks whether some bit is
  // shared, not whether the whole mask is set: 16 and 17 share bit 16, so the answer is true,
  // while 16 and 5 share none. The scale is stored as a float, so the default differs from Lua's
  // 0.1, though by less than 1e-7. There is no set_flags, because that member is left out at
  // registration.
  ASSERT_EQ(Run(R"(
    local RenderInfo = _veldrin.om.RenderInfo
    assert(RenderInfo.HAS_MODEL_VARIANTS == 1 and RenderInfo.CAN_ATTACH_ENTITIES == 4)
    assert(RenderInfo.HAS_MATERIALS == 8 and RenderInfo.CACHE_MODEL_GEOMETRY == 16)
    local fresh = a:add_component('render_info')
    assert(fresh:get_flags() == 16 and fresh:get_flag(RenderInfo.CACHE_MODEL_GEOMETRY))
    assert(fresh:get_scale() ~= 0.1 and math.abs(fresh:get_scale() - 0.1) < 1e-7)
    assert(fresh:get_visible() and fresh:get_flag(17) and not fresh:get_flag(5))
    assert(fresh.set_flags == nil)
  )"),
            "");
  // The maps are a set: "a" is already there, so adding "a" and "c" to "a" and "b" gives 3, and
  // removing "b" leaves "a c". The variants bit needs more than one variant: the flags stay 16
  // with one and become 16 + 1 = 17 with two, and a repeated call keeps them. Attaching b takes it
  // out of the container, since an entity is either a child or attached.
  EXPECT_EQ(Run(R"(
    render = e:get_component('render_info')
    assert(render:set_model_variant('tall'):get_model_variant() == 'tall')
    assert(render:set_color_map('cm'):set_animation_table('anim'):get_color_map() == 'cm')
    assert(not pcall(render.set_visible, render, 1))
    assert(render:add_material_map('a'):add_material_map('c'):num_material_maps() == 3)
    assert(render:remove_material_map('zz'):remove_material_map('b') == render)
    local maps = {}
    for map in render:each_material_map() do maps[#maps + 1] = map end
    assert(table.concat(maps, ' ') == 'a c' and render:first_material_map() == 'a')
    local variants = e:add_component('model_variants')
    variants:add_variant('one')
    assert(render:on_model_variants_added():get_flags() == 16)
    variants:add_variant('two')
    assert(render:on_model_variants_added():get_flags() == 17)
    assert(render:on_model_variants_added():get_flags() == 17)
    e:get_component('entity_container'):add_child(b)
    render:attach_entity(a):attach_entity(b):attach_entity(c)
    assert(not e:get_component('entity_container'):contains_child(b:get_id()))
    assert(render:num_attached_entities() == 3 and render:first_attached_entity() == a)
  )"),
            "");
  // Two attached entities now answer to one uri, so the next script can see which of them
  // remove_entity takes.
  others_[1]->SetUri("testmod:twin");
  others_[2]->SetUri("testmod:twin");
  others_[0].reset();
  // The walk skips the destroyed a and finds b and c, but first_attached_entity looks at the first
  // entry alone and gives nil. Of the two twins the one attached earlier is removed, so the three
  // entries become two, the expired one still counted. A walk function kept past the removal of
  // its component returns nil, which ends a for loop, instead of raising an error.
  EXPECT_EQ(Run(R"(
    collectgarbage()
    local walked = {}
    for entity in render:each_attached_entity() do walked[#walked + 1] = entity end
    assert(#walked == 2 and walked[1] == b and walked[2] == c, #walked)
    assert(render:first_attached_entity() == nil)
    assert(render:remove_entity('testmod:twin') == b and render:num_attached_entities() == 2)
    assert(render:remove_entity('testmod:plain') == nil and render:num_attached_entities() == 2)
    -- The walk ends once the component is gone.
    local f, state = render:each_attached_entity()
    e:remove_component('render_info')
    assert(f(state) == nil)
  )"),
            "");
}

TEST_P(ComponentBindingsTest, ClockTime) {
  // The time shows in the text of the clock but is not saved: the saved table has nothing beyond
  // its two marker keys, and loading an empty table is accepted.
  EXPECT_EQ(Run(R"(
    local clock = e:get_component('clock')
    assert(clock:get_time() == 0 and clock:set_time(1500) == clock and clock:get_time() == 1500)
    assert(tostring(clock) == '[Clock 1500]')
    assert(keys(clock:save_to_json()) == '__self __type' and clock:load_from_json({}) == clock)
  )"),
            "");
}

TEST_P(ComponentBindingsTest, PlayerAndStackChangesRaiseTheirEvents) {
  // Repeated calls with an unchanged value are there to show that they raise no event. Loading
  // sets max_stacks along with stacks: an empty table refills the 2 stacks to the maximum of 4,
  // and {stacks = 3} makes both 3. When a load has both name and display_name, display_name wins.
  // Setting max_stacks to 0 does not cut the 5 stacks.
  EXPECT_EQ(Run(R"(
    heard = {}
    for _, event in ipairs({'veldrin:unit_info:player_id_changed', 'veldrin:item:stacks_changed'}) do
      veldrin.events.listen(event, function(sender, args)
        assert(args.entity == e)
        heard[#heard + 1] = event:match(':([%w_]+):') .. (sender == e and ' on entity' or ' global')
      end)
    end
    local unit, item = e:get_component('unit_info'), e:get_component('item')
    unit:set_player_id('player_1'):set_player_id('player_1')
    item:set_stacks(5):set_stacks(5):set_max_stacks(0)
    assert(item:get_stacks() == 5 and item:get_max_stacks() == 0)
    unit:set_display_name('Scout'):load_from_json({player_id = 'player_2', name = 'Runner'})
    assert(unit:get_player_id() == 'player_2' and unit:get_display_name() == 'Runner')
    unit:load_from_json({name = 'a', display_name = 'b'})
    assert(unit:get_display_name() == 'b' and tostring(unit) == '[UnitInfo b]')
    item:set_max_stacks(4):set_stacks(2):load_from_json({})
    assert(item:get_stacks() == 4 and item:get_category() == 'tools')
    item:load_from_json({stacks = 3})
    assert(item:get_stacks() == 3 and item:get_max_stacks() == 3)
  )"),
            "");
  // One player change and two stack changes, 3 to 5 and later 4 to 2 after set_max_stacks(4) or a
  // load, are not all that was called, but they are what counts. Each is heard twice, first on the
  // entity and then globally, which makes six entries.
  EXPECT_EQ(Run(R"(
    local got = table.concat(heard, ', ')
    -- Loads assign directly and raise nothing.
    assert(got == 'unit_info on entity, unit_info global, item on entity, item global, ' ..
                  'item on entity, item global', got)
  )"),
            "");
}

TEST_P(ComponentBindingsTest, ModListWalksInNameOrderWhileTheBodyAddsMods) {
  // The walk goes on from the last name, not from a position. At "b" the body adds a, c and e: c
  // and e lie ahead and are met, a lies behind and is not. The g added at "c" is met as well.
  // Afterwards the list holds the seven names a to g, and the load adds none. The globals walk and
  // state keep a started walk for the next step.
  ASSERT_EQ(Run(R"(
    mods = e:get_component('mod_list')
    assert(select('#', mods:first_mod()) == 0 and mods:get_mod('none') == nil)
    for _ in mods:each_mod() do error('an empty list walked') end
    local t = {}
    assert(mods:add_mod('b', 1):add_mod('b', 2):add_mod('d', t):add_mod('f', 'text') == mods)
    assert(mods:num_mods() == 3 and mods:get_mod('b') == 2 and mods:get_mod('d') == t)
    assert(mods:contains_mod('f') and not mods:contains_mod('a'))
    local names = {}
    for name, value in mods:each_mod() do
      names[#names + 1] = name
      if name == 'b' then mods:add_mod('a', 0):add_mod('c', 0):add_mod('e', 0) end
      if name == 'c' then mods:add_mod('g', 0) end
    end
    assert(table.concat(names, ' ') == 'b c d e f g', table.concat(names, ' '))
    assert(mods:first_mod() == 'a' and select(2, mods:first_mod()) == 0)
    assert(mods:load_from_json({x = 1}) == mods and mods:num_mods() == 7)
    assert(keys(mods:save_to_json()) == '__self __type')
    walk, state = mods:each_mod()
    assert(walk(state) == 'a')
  )"),
            "");
  // Removes the component in the middle of the walk that the script has started.
  scout_->RemoveComponent("mod_list");
  // A walk in progress ends quietly with nil, while a direct call on the same gone component
  // raises an error.
  EXPECT_EQ(Run(R"(
    assert(walk(state) == nil and not mods:is_valid())
    fails("std::logic_error: 'invalid reference in native num'", mods.num_mods, mods)
  )"),
            "");
}

// Every class's members on a component that is gone, each with its text.
TEST_P(ComponentBindingsTest, ExpiredReferencesRaiseTheirTexts) {
  // The references go into globals so that they outlive both this script and the entity. The model
  // variants are added here, as the scout's JSON has none. The sensor is fetched while its list
  // still exists.
  ASSERT_EQ(Run(R"(
    container, render = e:get_component('entity_container'), e:get_component('render_info')
    variants = e:add_component('model_variants')
    fx, list = e:get_component('effect_list'), e:get_component('sensor_list')
    unit, item = e:get_component('unit_info'), e:get_component('item')
    mods, clock = e:get_component('mod_list'), e:get_component('clock')
    sensor = list:get_sensor('sight')
  )"),
            "");
  // Drops the entity and with it the components, so each global set above now refers to something
  // gone.
  scout_.reset();
  // Pairs a call with the place its error names. Generated members say "native", hand-written ones
  // mostly do not, though get_sensor does. The count members differ too: most say "native num"
  // without a class, but those of render_info name themselves in full.
  const struct {
    const char* call;
    const char* text;
  } cases[] = {
      {"container:get_child(1)", "native entity_container::get_child"},
      {"container:first_child()", "native entity_container::first_child"},
      {"container:each_attached_item()", "native entity_container::each_attached_item"},
      {"container:num_children()", "native num"},
      {"container:remove_child(1)", "native entity_container::remove_child"},
      {"container:trace_children('x')", "native entity_container::trace_children"},
      {"container:add_child(a)", "entity_container::add_child"},
      {"container:add_child_to_bone(a, 'x')", "entity_container::add_child_to_bone"},
      {"container:save_to_json()", "native entity_container::extend"},
      {"variants:get_variant('x')", "native model_variants::get_variant"},
      {"variants:each_variant()", "native model_variants::each_variant"},
      {"variants:remove_variant('x')", "native model_variants::remove_variant"},
      {"variants:add_variant('x')", "model_variants::add_variant"},
      {"variants:trace_variants('x', 4)", "native model_variants::trace_variants"},
      {"fx:get_initial_pose_animation()", "native effect_list::get_initial_pose_animation"},
      {"fx:first_effect()", "native effect_list::first_effect"},
      {"fx:num_effects()", "native num"},
      {"fx:add_effect('x', 1)", "effect_list::add_effect"},
      {"fx:remove_effect(nil)", "effect_list::remove_effect"},
      {"list:get_sensor('x')", "native sensor_list::get_sensor"},
      {"list:add_sensor('x', 1)", "sensor_list::add_sensor"},
      {"list:trace_sensors('x')", "native sensor_list::trace_sensors"},
      {"list:load_from_json({})", "native sensor_list::extend"},
      {"sensor:get_cube()", "native sensor::get_cube"},
      {"sensor:set_name('x')", "native sensor::set_name"},
      {"sensor:each_contents()", "native sensor::each_contents"},
      {"sensor:first_contents()", "native sensor::first_contents"},
      {"sensor:num_contents()", "native num"},
      {"sensor:trace_entity('x')", "native sensor::trace_entity"},
      {"render:get_animation_table()", "native render_info::get_animation_table"},
      {"render:each_attached_entity()", "native render_info::each_attached_entity"},
      {"render:add_material_map('x')", "native render_info::add_material_map"},
      {"render:num_material_maps()", "native render_info::num_material_maps"},
      {"render:num_attached_entities()", "native render_info::num_attached_entities"},
      {"render:trace_visible('x')", "native render_info::trace_visible"},
      {"render:attach_entity(a)", "render_info::attach_entity"},
      {"render:get_flag(1)", "render_info::get_flag"},
      {"render:on_model_variants_added()", "render_info::on_model_variants_added"},
      {"render:remove_entity('x')", "render_info::remove_entity"},
      {"clock:get_time()", "native clock::get_time"},
      {"clock:set_time(1)", "native clock::set_time"},
      {"clock:trace_time('x', 5)", "native clock::trace_time"},
      {"clock:load_from_json({})", "native clock::extend"},
      {"unit:get_icon()", "native unit_info::get_icon"},
      {"unit:set_player_id('x')", "native unit_info::set_player_id"},
      {"unit:trace_display_name('x')", "native unit_info::trace_display_name"},
      {"item:get_stacks()", "native item::get_stacks"},
      {"item:set_stacks(1)", "native item::set_stacks"},
      {"item:trace_max_stacks('x')", "native item::trace_max_stacks"},
      {"mods:add_mod('x', 1)", "native mod_list::add_mod"},
      {"mods:each_mod()", "native mod_list::each_mod"},
      {"mods:first_mod()", "native mod_list::first_mod"},
      {"mods:trace_mods('x')", "native mod_list::trace_mods"},
  };
  for (const auto& c : cases) {
    // Builds a script per row. The row for num_children becomes a call of fails with the text
    // "std::logic_error: 'invalid reference in native num'" and a function that runs the call. The
    // call is also printed on failure, since the line number is the same for all rows.
    EXPECT_EQ(Run(std::string("fails(\"std::logic_error: 'invalid reference in ") + c.text +
                  "'\", function() " + c.call + " end)"),
              "")
        << c.call;
  }
  // Some members must work without the component: is_valid answers false, __tojson gives null, and
  // tostring falls back to the bare class name, so the clock shows no time.
  EXPECT_EQ(Run(R"(
    for _, component in ipairs({container, render, variants, fx, list, unit, item, mods, clock}) do
      assert(not component:is_valid() and component:__tojson() == 'null')
    end
    assert(not sensor:is_valid() and tostring(item) == '[Item]' and tostring(mods) == '[ModList]')
    assert(tostring(clock) == '[Clock]' and tostring(unit) == '[UnitInfo]')
  )"),
            "");
}

TEST_P(ComponentBindingsTest, TracesHearTheirFieldsInEitherCategory) {
  // Traces of the SYNC category report during the change itself, so six notes are there when the
  // script ends, while the trace made without a category is still silent. The display name was
  // "Scout" before, and setting it to the same text is reported all the same. The traces sit in a
  // global table, which keeps them referenced for the check after the flush.
  ASSERT_EQ(Run(R"(
    local SYNC = _veldrin.dm.TraceCategories.SYNC_TRACE
    heard = {}
    local function note(text) heard[#heard + 1] = text end
    local clock, unit = e:get_component('clock'), e:get_component('unit_info')
    local fx, render = e:get_component('effect_list'), e:get_component('render_info')
    local variants = e:add_component('model_variants')
    traces = {
      clock:trace_time('t', SYNC):on_changed(function(v) note('time ' .. v) end),
      clock:trace_time('t'):on_changed(function(v) note('async time ' .. v) end),
      unit:trace_display_name('t', SYNC):on_changed(function(v) note('name ' .. v) end),
      fx:trace_effects('t', SYNC):on_added(function(id, effect)
        note('effect ' .. effect:get_name())
      end),
      render:trace_material_maps('t', SYNC):on_added(function(map) note('map ' .. map) end),
      variants:trace_variants('t', SYNC):on_added(function(name, layer)
        note('variant ' .. name .. ' ' .. tostring(layer.__get_userdata_type_id()))
      end),
      e:get_component('sensor_list'):trace_sensors('t', SYNC):on_added(function(name, sensor)
        note('sensor ' .. sensor:get_name())
      end),
    }
    clock:set_time(7)
    unit:set_display_name('Scout')
    fx:add_effect('walk', 0)
    render:add_material_map('z')
    variants:add_variant('v')
    e:get_component('sensor_list'):add_sensor('s', 1)
    local got = table.concat(heard, ', ')
    assert(got == 'time 7, name Scout, effect walk, map z, variant v 1005, sensor s', got)
  )"),
            "");
  // Delivers the asynchronous notes, so the one for time 7 arrives last although its change came
  // first.
  Flush();
  EXPECT_EQ(Run("assert(heard[#heard] == 'async time 7', heard[#heard])"), "");
}

// What neither a save nor a client update could write is refused where a
// script stores it, by a Lua error that names its kind, and nothing is kept.
TEST_P(ComponentBindingsTest, StoresRefuseValuesThatCannotBeWritten) {
  ::veldrin::dm::RegisterLuaMapAllocators(Game());
  // The stores are made in C++ and pushed as globals, since the script checks them next to the mod
  // list.
  Push("ds", Game().AllocObject<::veldrin::om::DataStore>());
  const luabind::object globals = luabind::globals(L);
  // The number given to AllocObject must belong to the map type in the cast on the same line:
  // static_pointer_cast does no check at run time, so a wrong pair would be undefined behaviour,
  // not a null pointer.
  globals["numbers"] = std::static_pointer_cast<::veldrin::dm::NumberMap>(Game().AllocObject(6));
  globals["strings"] = std::static_pointer_cast<::veldrin::dm::StringMap>(Game().AllocObject(7));
  globals["points"] = std::static_pointer_cast<::veldrin::dm::Point3Map>(Game().AllocObject(9));
  // Five stores, three kinds and two shapes, the bare value and one nested two tables deep, make
  // 30 refusals. The store must still be empty after each. The plain table goes in last, because
  // empty() would fail after it. The refused table has an __index that raises its own error, so a
  // check that looked keys up through it would give the wrong message. Functions are accepted, as
  // the last value shows.
  EXPECT_EQ(Run(R"(
    local mods = e:get_component('mod_list')
    local P3 = _veldrin.csg.Point3
    local kinds = {
      coroutine = function() return coroutine.create(function() end) end,
      userdata = function() return newproxy() end,
      table = function()
        return setmetatable({}, {__index = function() error('no lookups here') end})
      end,
    }
    local stores = {
      {'data_store', function(v) ds:set_data(v) end, function() return ds:get_data() == nil end},
      {'mod_list', function(v) mods:add_mod('x', v) end,
       function() return not mods:contains_mod('x') end},
      {'numbermap', function(v) numbers:add(1, v) end,
       function() return not numbers:contains(1) end},
      {'stringmap', function(v) strings:add('x', v) end,
       function() return not strings:contains('x') end},
      {'point3map', function(v) points:add(P3(1, 2, 3), v) end,
       function() return not points:contains(P3(1, 2, 3)) end},
    }
    for _, store in ipairs(stores) do
      local name, put, empty = store[1], store[2], store[3]
      for kind, make in pairs(kinds) do
        for _, value in ipairs({make(), {inner = {make()}}}) do
          local ok, message = pcall(put, value)
          assert(not ok, name .. ' kept a ' .. kind)
          local expected = 'cannot store a ' .. kind .. ' in ' .. name .. ': '
          assert(tostring(message):find(expected, 1, true), tostring(message))
          assert(empty(), name .. ' holds a ' .. kind)
        end
      end
      -- What can be written still is.
      put({n = 1, s = 'x', f = function() end, nested = {true}})
      assert(not empty(), name)
    end
  )"),
            "");
}

// Runs each test above once on the server side and once on the client side, so a script here must
// hold on both. SideName makes the two runs distinguishable in the test names.
INSTANTIATE_TEST_SUITE_P(Sides, ComponentBindingsTest,
                         ::testing::Values(Side::kServer, Side::kClient), SideName);

}  // namespace
}  // namespace veldrin::lua::om::testing
