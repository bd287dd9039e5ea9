// Entities and mobs from Lua in a real server host and store: the common
// members, expired references and the Mob members with their checks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/map.h"
#include "dm/map_trace.h"
#include "dm/region_boxes.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "om/components/data_store.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "om/selection.h"

namespace veldrin::lua::om {
namespace {

// Runs Lua snippets against objects of a real store; their asserts come back as the text Run
// returns, so an empty string means they held. The fixture builds the host, the store with its
// tracers and the bindings, then publishes objects as Lua globals. Tests hold strong references in
// C++ and drop them to see what the Lua values answer afterwards. Expected errors go through
// `fails`, which compares the whole message, so rewording one in the bindings breaks a test.
// Errors inside callbacks may not reach Run and are then read from the host's error count, reports
// or log.
const char* const kHelpers = R"(
function fails(text, f, ...)
  local ok, message = pcall(f, ...)
  if ok then error('no error, expected: ' .. text, 2) end
  if tostring(message) ~= text then
    error('error "' .. tostring(message) .. '", expected: ' .. text, 2)
  end
  return true
end
)";

// The engine mod answers the events the components raise.
class ObjectBindingsTest : public lua::testing::ScriptHostTest {
 protected:
  // The order matters: the host must exist before the store can take its callback thread, and the
  // libraries are opened on L before any object is handed to Lua.
  void SetUp() override {
    ScriptHostTest::SetUp();
    // Failures inside Lua callbacks are logged at level 1.
    codeLevel_ = log::categories.lua.code.level;
    // The level is global to the process, so the old one is kept in codeLevel_ and put back in
    // TearDown for the tests that follow.
    log::categories.lua.code.level = 1;
    MakeHost();
    lua::testing::InstallFixtureMods(root_);
    luabind::globals(L)["veldrin"] = host_->Require("veldrin.main");
    store_ = std::make_unique<::veldrin::dm::Store>(1, "game");
    // The store is given the host's callback thread, not the state L on which the snippets are set
    // up.
    store_->SetInterpreter(host_->GetCallbackThread());
    // Category 4 delivers a change at once. Tests that pass 4 or SYNC_TRACE rely on this to read a
    // callback's effect in the next statement.
    store_->AddTracer(std::make_shared<::veldrin::dm::TracerSync>("sim objects"), 4);
    // Category 5 holds changes back until Flush, so the fixture keeps its own pointer to this
    // tracer for tests that flush by hand.
    buffered_ = std::make_shared<::veldrin::dm::TracerBuffered>("sim lua", *store_);
    store_->AddTracer(buffered_, 5);
    ::veldrin::om::RegisterObjectTypes(*store_);
    csg::Open(L);
    math::Open(L);
    dm::Open(L);
    Open(L);
    // Defined after the bindings are open and asserted fatally, since most later snippets would
    // otherwise fail for want of `fails`.
    ASSERT_EQ(Run(kHelpers), "");
    // A mob has a world location only when its chain of parents leads to this entity, so it is
    // made first and kept apart from the entity under test.
    root_entity_ = store_->AllocObject<::veldrin::om::Entity>();
    entity_ = store_->AllocObject<::veldrin::om::Entity>();
    entity_->SetUri("veldrin:scout");
    Push("root", root_entity_);
    Push("e", entity_);
    // Lua gets the id as a plain number, so snippets can compare it with get_id and build the
    // expected address text from it.
    luabind::globals(L)["id"] = static_cast<int>(entity_->GetObjectId());
  }
  // Releases in reverse: the objects and the tracer, then the store they belong to, and only then
  // the host whose callback thread the store was given.
  void TearDown() override {
    entity_.reset();
    root_entity_.reset();
    buffered_.reset();
    store_.reset();
    ScriptHostTest::TearDown();
    log::categories.lua.code.level = codeLevel_;
  }

  // How long the object lives afterwards depends on its class. The Lua value of an entity is weak,
  // so the C++ side must hold the entity; that of a data store or a box keeps it alive, which lets
  // tests push a fresh one without storing it.
  template <typename T>
  void Push(const char* name, std::shared_ptr<T> object) {
    luabind::globals(L)[name] = host_->CastObjectToLua(std::move(object));
  }

  std::unique_ptr<::veldrin::dm::Store> store_;
  // Shared with the store, which has it as a tracer as well.
  std::shared_ptr<::veldrin::dm::TracerBuffered> buffered_;
  std::shared_ptr<::veldrin::om::Entity> root_entity_;
  // The strong reference that tests reset to make the Lua global `e` expire; its components go
  // with it unless something else holds them.
  std::shared_ptr<::veldrin::om::Entity> entity_;
  // The log level found at SetUp, restored at the end.
  uint32_t codeLevel_ = 0;
};

TEST_F(ObjectBindingsTest, EntityCommonMembersWhileAlive) {
  // One real change of the player id is heard twice, first with the entity as sender and then
  // globally. The count therefore goes from 0 to 2 for 'player_2', stays at 2 when the same id is
  // set again, and reaches 4 when the id is cleared. The debug text, once set, replaces the uri in
  // tostring.
  EXPECT_EQ(Run(R"(
    local Entity = _veldrin.om.Entity
    assert(e:is_valid())
    assert(e:get_id() == id and e:get_store_id() == 1, e:get_id())
    assert(e:get_address() == 'object://game/' .. id, e:get_address())
    assert(e:__tojson() == e:get_address())
    assert(e.__get_userdata_type_id() == 1001)
    assert(e:get_type_id() == Entity.get_type_id() and e:get_type_id() ~= 1001)
    assert(e:get_type_name() == Entity.get_type_name())
    assert(tostring(e) == '(' .. id .. ' veldrin:scout)', tostring(e))
    local s = e:serialize()
    assert(s.uri == 'veldrin:scout' and s.__type == 'entity', s.__type)
    assert(e:get_uri() == 'veldrin:scout' and e:get_player_id() == '')
    local changed = {}
    veldrin.events.listen('veldrin:entity:player_id_changed', function(sender, args)
      changed[#changed + 1] = args.entity == e and (sender == e and 'on entity' or 'global')
    end)
    e:set_player_id('player_2')
    assert(e:get_player_id() == 'player_2')
    assert(#changed == 2 and changed[1] == 'on entity' and changed[2] == 'global', #changed)
    -- The same player again is no change: nothing more is heard.
    e:set_player_id('player_2')
    assert(#changed == 2, #changed)
    e:set_player_id('')
    assert(e:get_player_id() == '' and #changed == 4, #changed)
    e:set_debug_text('hero')
    assert(e:get_debug_text() == 'hero' and tostring(e) == '(' .. id .. ' hero)')
  )"),
            "");
}

TEST_F(ObjectBindingsTest, TwoValuesOfOneEntityAreEqualButDistinct) {
  // Pushing again makes a second Lua value for the same entity. Equality compares the entities
  // behind the values, while rawequal compares the values themselves, so a script should not use
  // such values as table keys and expect them to meet.
  Push("again", entity_);
  EXPECT_EQ(Run(R"(
    assert(again == e and again:equals(e))
    assert(not rawequal(again, e))
    assert(root ~= e and not root:equals(e))
  )"),
            "");
}

TEST_F(ObjectBindingsTest, ExpiredEntityGivesNeutralResultsOrItsErrors) {
  // A second value made while the entity lives, to show later that two expired references still
  // compare equal.
  Push("again", entity_);
  // The mob is fetched beforehand because an expired entity gives no components any more.
  ASSERT_EQ(Run("m = e:add_component('mob')"), "");
  // Drops the last strong reference; the mob is owned through the entity and expires with it.
  entity_.reset();
  // Two families of answers are pinned down. Members with a natural empty answer give it: an empty
  // uri, a nil component, 'null' as JSON. Members without one raise, each with its own exact text;
  // some arrive as std::logic_error and some as std::exception, and the prefix is part of what
  // `fails` compares. The members are still found on the expired value, so it is the call that
  // raises, not the lookup.
  EXPECT_EQ(Run(R"(
    collectgarbage()
    assert(not e:is_valid() and not m:is_valid())
    assert(e:__tojson() == 'null' and e:serialize() == nil)
    assert(tostring(e) == '(invalid entity reference)')
    assert(e == again and e:equals(again))
    assert(e.__get_userdata_type_id() == 1001)
    assert(e:get_type_name() == _veldrin.om.Entity.get_type_name())
    assert(e:get_uri() == '' and e:get_player_id() == '')
    assert(e:get_component('mob') == nil and e:add_component('mob') == nil)
    e:remove_component('mob')
    assert(e:is_initializing_components() == false)
    fails("std::logic_error: 'invalid reference in native get_id'", e.get_id, e)
    fails("std::logic_error: 'invalid reference in native get_store_id'", e.get_store_id, e)
    fails("std::logic_error: 'invalid reference in native get_address'", e.get_address, e)
    fails("std::logic_error: 'invalid reference in native :trace_changes'", e.trace, e, 'x')
    fails("std::exception: 'cannot trace expired entity reference'", e.trace_object, e, 'x')
    fails("std::exception: 'cannot set player id on expired entity reference'",
          e.set_player_id, e, 'p')
    fails("std::logic_error: 'invalid reference in native entity::trace_player_id'",
          e.trace_player_id, e, 'x')
    fails("std::logic_error: 'invalid reference in native entity::trace_components'",
          e.trace_components, e, 'x', 4)
    fails("std::logic_error: 'invalid reference in entity::get_debug_text'",
          e.get_debug_text, e)
    fails("std::logic_error: 'invalid reference in entity::set_debug_text'",
          e.set_debug_text, e, 't')
    fails("std::logic_error: 'invalid reference in native mob::get_transform'",
          m.get_transform, m)
    fails("std::logic_error: 'invalid reference in native mob::extend'", m.save_to_json, m)
    fails("std::logic_error: 'invalid reference in mob::move_to'",
          m.move_to, m, _veldrin.csg.Point3(0, 0, 0))
  )"),
            "");
}

// An effect's selection made from an entity's Lua value holds the entity
// while it lives; once it is gone the selection is empty, and no error.
TEST_F(ObjectBindingsTest, ASelectionOfAnEntityValueHoldsOnlyALiveEntity) {
  ::veldrin::om::Selection live;
  // Takes the Lua value itself, as a script would pass it.
  live.SetLuaValue(luabind::globals(L)["e"]);
  EXPECT_EQ(live.GetFlags(), 0u) << "entities are no flag of their own";
  EXPECT_EQ(live.GetEntities(), std::vector<int32_t>{int32_t(entity_->GetObjectId())});

  entity_.reset();
  // Counted after the entity is gone and before the selection is made, so the later comparison
  // covers just the expired value.
  const int32_t reports = host_->GetErrorCount();
  ::veldrin::om::Selection expired;
  // The selection is given content first, so the expired value meets one that is not fresh.
  expired.SetString("earlier");
  expired.SetLuaValue(luabind::globals(L)["e"]);
  EXPECT_EQ(expired.GetFlags(), 0u);
  EXPECT_FALSE(expired.HasEntities());
  EXPECT_EQ(host_->GetErrorCount(), reports);
}

TEST_F(ObjectBindingsTest, ComponentsAreFoundAddedAndRemoved) {
  // Adding is repeatable: a second add returns the component already there. An unknown name gives
  // nil and raises nothing. The removed component's Lua value is weak, so it turns invalid at once
  // without a garbage collection.
  EXPECT_EQ(Run(R"(
    assert(e:get_component('mob') == nil)
    local m = e:add_component('mob')
    assert(tostring(m) == '[Mob]' and m.__get_userdata_type_id() == 1009)
    assert(e:add_component('mob') == m and e:get_component('mob') == m)
    assert(e:add_component('no_such_component') == nil)
    assert(e:serialize().mob == m:get_address())
    e:remove_component('mob')
    assert(e:get_component('mob') == nil and not m:is_valid())
  )"),
            "");
}

TEST_F(ObjectBindingsTest, TracesUseTheAsyncCategoryUnlessGiven) {
  // The synchronous trace hears the change at once; the buffered one only
  // at the flush.
  EXPECT_EQ(Run(R"(
    heard = {}
    sync = e:trace_player_id('test', _veldrin.dm.TraceCategories.SYNC_TRACE)
      :on_changed(function(v) heard[#heard + 1] = 'sync ' .. v end)
    async = e:trace_player_id('test')
      :on_changed(function(v) heard[#heard + 1] = 'async ' .. v end)
    e:set_player_id('player_2')
    assert(#heard == 1 and heard[1] == 'sync player_2', heard[1])
  )"),
            "");
  // Only now does the trace made without a category hear the change, which shows that its default
  // is the buffered tracer.
  buffered_->Flush();
  EXPECT_EQ(Run("assert(#heard == 2 and heard[2] == 'async player_2', heard[2])"), "");
}

TEST_F(ObjectBindingsTest, ComponentsDeliveredAsComponentKeepTheirClass) {
  // The trace hands components out by their common base, yet the value must have the mob's own
  // members, or get_location would not be found. Being synchronous, the callback has filled
  // `added` before add_component's caller reads it.
  EXPECT_EQ(Run(R"(
    added = {}
    trace = e:trace_components('test', _veldrin.dm.TraceCategories.SYNC_TRACE)
      :on_added(function(name, component) added[tostring(name)] = component end)
    e:add_component('mob'):move_to(_veldrin.csg.Point3(1, 2, 3))
    assert(added.mob:get_location() == _veldrin.csg.Point3(1, 2, 3))
    assert(added.mob == e:get_component('mob'))
    -- Held weakly: once removed, its members say it is gone.
    e:remove_component('mob')
    collectgarbage()
    assert(not added.mob:is_valid())
    fails("std::logic_error: 'invalid reference in native mob::get_transform'",
          added.mob.get_transform, added.mob)
  )"),
            "");
}

// Objects held as plain data-model objects (a map of objects of any type,
// or a single reference) reach scripts with the class of their own type,
// whose members work on them; the map's values are weak references.
TEST_F(ObjectBindingsTest, ObjectsHeldAsDataModelObjectsKeepTheirOwnClassWeakly) {
  using Object = ::veldrin::dm::Object;
  using ObjectMap = ::veldrin::dm::Map<std::string, std::shared_ptr<Object>>;
  // Made directly and not by the store's AllocObject, so it gets its id and store and is
  // registered by hand before it is traced.
  const auto map = std::make_shared<ObjectMap>();
  map->SetObjectMetadata(store_->GetNextObjectId(), *store_);
  store_->RegisterObject(*map);
  const auto mob = entity_->AddComponent<::veldrin::om::Mob>();
  auto data = store_->AllocObject<::veldrin::om::DataStore>();
  map->Add("entity", entity_);
  map->Add("mob", mob);
  map->Add("store", data);
  // The trace is made in category 4, the synchronous tracer, and wrapped so that Lua can attach
  // its callback.
  luabind::globals(L)["w"] = std::make_shared<MapTraceWrapper<::veldrin::dm::MapTrace<ObjectMap>>>(
      map->TraceChanges("test", 4));
  // Assigned as pointers to the base class and not through Push, so the class Lua sees must come
  // from the object's own type and not from the pointer's.
  luabind::globals(L)["shared"] = std::shared_ptr<Object>(entity_);
  luabind::globals(L)["weak"] = std::weak_ptr<Object>(mob);
  luabind::globals(L)["store_id"] = static_cast<int>(data->GetObjectId());
  // The entries were added before the trace existed, so push_object_state is what brings them to
  // on_added. `shared` is a strong reference held by Lua; clearing it and collecting leaves the
  // entity to its C++ owners again.
  ASSERT_EQ(Run(R"(
    got = {}
    w:on_added(function(name, object) got[name] = object end):push_object_state()
    assert(got.entity:get_uri() == 'veldrin:scout' and got.entity:get_id() == id)
    assert(got.entity == e and got.entity:equals(e))
    assert(shared:get_uri() == 'veldrin:scout' and shared == e)
    got.mob:move_to(_veldrin.csg.Point3(1, 2, 3))
    assert(e:get_component('mob'):get_location() == _veldrin.csg.Point3(1, 2, 3))
    assert(weak:get_location() == _veldrin.csg.Point3(1, 2, 3) and weak == got.mob)
    assert(got.store:get_id() == store_id and got.store:is_valid())
    got.store:set_data({hp = 3})
    assert(got.store:get_data().hp == 3)
    shared = nil
    collectgarbage()
  )"),
            "");

  // Lua's value does not keep the data store, whose own class holds it
  // strongly.
  const std::weak_ptr<::veldrin::om::DataStore> watched = data;
  // With the map's entry and the local pointer gone, the value in `got` is the last trace of the
  // data store, and being weak it must not keep it.
  map->Remove("store");
  data.reset();
  EXPECT_TRUE(watched.expired());
  // Lua lets go of the trace wrapper while the map it watches is still alive.
  ASSERT_EQ(Run("w, got, weak = nil collectgarbage()"), "");
}

// Once gone, such an object still reaches its own class's members, which
// answer as for any expired reference.
TEST_F(ObjectBindingsTest, ObjectsHeldAsDataModelObjectsAnswerAsExpiredOnceGone) {
  using Object = ::veldrin::dm::Object;
  // This local pointer owns the mob as well as the entity does, so both must be reset before the
  // mob can expire.
  auto mob = entity_->AddComponent<::veldrin::om::Mob>();
  auto data = store_->AllocObject<::veldrin::om::DataStore>();
  // Weak references to the base class, assigned while the objects live; the values keep their
  // classes after the objects are gone.
  luabind::globals(L)["entity"] = std::weak_ptr<Object>(entity_);
  luabind::globals(L)["mob"] = std::weak_ptr<Object>(mob);
  luabind::globals(L)["data"] = std::weak_ptr<Object>(data);
  // Shows the references valid first, so the false answers below come from the expiry and not from
  // a failed conversion.
  ASSERT_EQ(Run("assert(entity:is_valid() and mob:is_valid() and data:is_valid())"), "");
  mob.reset();
  entity_.reset();
  data.reset();
  // Entity and mob answer with the same texts as values that were pushed with their own class, and
  // the data store gives nil for its data.
  EXPECT_EQ(Run(R"(
    assert(entity:is_valid() == false and mob:is_valid() == false)
    assert(data:is_valid() == false and data:get_data() == nil)
    assert(tostring(entity) == '(invalid entity reference)', tostring(entity))
    assert(entity:get_uri() == '' and entity:__tojson() == 'null')
    fails("std::logic_error: 'invalid reference in native get_id'", entity.get_id, entity)
    fails("std::logic_error: 'invalid reference in native mob::get_transform'",
          mob.get_transform, mob)
  )"),
            "");
}

TEST_F(ObjectBindingsTest, MobFieldsAndFlags) {
  // Flags combine as bits: 5 is 1 + 4, and adding IGNORE_GRAVITY, 8, makes 13. The location keeps
  // its fractions, while the grid location rounds to the nearest cell with halves going up: 1.5
  // becomes 2, 2.4 becomes 2 and -0.5 becomes 0. Setters return the mob, which lets calls be
  // chained. The facing is compared with a tolerance because it is recovered from a rotation.
  EXPECT_EQ(Run(R"(
    local Mob = _veldrin.om.Mob
    assert(Mob.NONE == 0 and Mob.TITAN == 4 and Mob.X == 1 and Mob.Y == 2 and Mob.Z == 4)
    assert(Mob.SKIP_INTERPOLATION == 64 and Mob.IGNORE_GRAVITY == 8)
    local m = e:add_component('mob')
    assert(m:set_bone('head'):get_bone() == 'head')
    m:set_flags(5)
    assert(m:get_interpolate_movement() and m:get_in_free_motion() and not m:get_ignore_gravity())
    assert(m:set_flag(Mob.IGNORE_GRAVITY, true):get_ignore_gravity())
    assert(m:get_flag(Mob.IGNORE_GRAVITY) and m:get_flags() == 13)
    assert(m:set_mob_collision_type(Mob.TITAN):get_mob_collision_type() == 4)
    m:move_to(_veldrin.csg.Point3(1.5, 2.4, -0.5))
    assert(m:get_location() == _veldrin.csg.Point3(1.5, 2.4, -0.5))
    assert(m:get_grid_location() == _veldrin.csg.Point3(2, 2, 0), tostring(m:get_grid_location()))
    assert(m:get_transform().position == m:get_location())
    m:turn_to(90)
    assert(math.abs(m:get_facing() - 90) < 1e-4, m:get_facing())
  )"),
            "");
}

TEST_F(ObjectBindingsTest, WorldMembersNeedAChainToTheRoot) {
  // Without a parent the mob has no world placement, and the members give nil and no error. Under
  // the root the offsets add up: 10 + 1 = 11 along x.
  EXPECT_EQ(Run(R"(
    local m = e:add_component('mob'):move_to(_veldrin.csg.Point3(1, 0, 0))
    assert(m:get_world_location() == nil and m:get_world_transform() == nil)
    assert(m:get_world_grid_location() == nil)
    root:add_component('mob'):move_to(_veldrin.csg.Point3(10, 0, 0))
    assert(m:set_parent(root):get_parent() == root)
    assert(m:get_world_location() == _veldrin.csg.Point3(11, 0, 0),
           tostring(m:get_world_location()))
  )"),
            "");
}

// A mod lays an entity on its side; only the facing, a turn about the
// vertical axis, has no answer then.
TEST_F(ObjectBindingsTest, MobTakesATiltedOrientationAndThenHasNoFacing) {
  // The rotation is built from an axis and an angle. A quarter turn about x is stored and returned
  // unchanged, and the location is untouched, but get_facing raises. A quarter turn about y gives
  // a facing of 90 again, so the tilt leaves nothing behind.
  EXPECT_EQ(Run(R"(
    local Q, P = _veldrin.csg.Quaternion, _veldrin.csg.Point3
    local m = e:add_component('mob'):move_to(P(3, 0, 0))
    local tilted = Q(P(1, 0, 0), math.pi / 2)
    assert(m:set_rotation(tilted) == m)
    assert(m:get_rotation() == tilted and m:get_transform().orientation == tilted)
    assert(m:get_location() == P(3, 0, 0))
    fails("std::logic_error: 'get_facing of a mob turned about a tilted axis'", m.get_facing, m)
    m:set_rotation(Q(P(0, 1, 0), math.pi / 2))
    assert(math.abs(m:get_facing() - 90) < 1e-4, m:get_facing())
  )"),
            "");
}

TEST_F(ObjectBindingsTest, MobRefusesWhatWouldFailItsChecks) {
  // Calls paired with their exact errors. The range is judged after rounding to a cell: 2^31 - 0.5
  // rounds up to 2^31, one past the largest int, and -2^31 - 1 lies one below the smallest. In Lua
  // 0 / 0 is nan and -1 / 0 is negative infinity, so both reach the checks as ordinary numbers.
  const struct {
    const char* call;
    const char* error;
  } cases[] = {
      {"m:set_mob_collision_type(5)",
       "std::logic_error: 'mob collision type 5 is not between 0 and 4'"},
      {"m:set_mob_collision_type(-1)",
       "std::logic_error: 'mob collision type -1 is not between 0 and 4'"},
      {"m:turn_to(0 / 0)", "std::logic_error: 'turn_to needs a finite angle'"},
      {"m:set_rotation(_veldrin.csg.Quaternion(2, 0, 0, 0))",
       "std::logic_error: 'set_rotation needs a unit rotation'"},
      // A place whose grid cell no int holds.
      {"m:move_to(_veldrin.csg.Point3(0 / 0, 0, 0))",
       "std::logic_error: 'move_to needs coordinates within the integer range, not nan'"},
      {"m:move_to(_veldrin.csg.Point3(0, 1e300, 0))",
       "std::logic_error: 'move_to needs coordinates within the integer range, not "
       "1.0000000000000001e+300'"},
      {"m:move_to(_veldrin.csg.Point3(0, 0, 2^31 - 0.5))",
       "std::logic_error: 'move_to needs coordinates within the integer range, not 2147483647.5'"},
      {"m:move_to(_veldrin.csg.Point3(-2^31 - 1, 0, 0))",
       "std::logic_error: 'move_to needs coordinates within the integer range, not -2147483649'"},
      {"m:move_to_grid_aligned(_veldrin.csg.Point3(0, -1 / 0, 0))",
       "std::logic_error: 'move_to_grid_aligned needs coordinates within the integer range, not "
       "-inf'"},
      {"m:move_to_grid_aligned(_veldrin.csg.Point3(2^31, 0, 0))",
       "std::logic_error: 'move_to_grid_aligned needs coordinates within the integer range, not "
       "2147483648'"},
  };
  // A global, since each case below runs as a snippet of its own.
  ASSERT_EQ(Run("m = e:add_component('mob')"), "");
  for (const auto& c : cases) {
    // The call is wrapped in a function so that its arguments are also evaluated inside the pcall
    // of `fails`. The message stands in double quotes because it contains single ones.
    EXPECT_EQ(Run(std::string("fails(\"") + c.error + "\", function() " + c.call + " end)"), "")
        << c.call;
  }
  // The refused calls must have changed nothing: type and location are still the defaults. Then
  // the outermost accepted values: -2^31 - 0.5 rounds up to -2^31, and 2^31 - 0.6 rounds down to
  // 2^31 - 1. move_to keeps the fractions, move_to_grid_aligned stores the rounded cell.
  EXPECT_EQ(Run(R"(
    assert(m:get_mob_collision_type() == 0)
    local up = _veldrin.csg.Quaternion(_veldrin.csg.Point3(0, 1, 0), 1)
    assert(m:set_rotation(up):get_rotation() == up)
    local P = _veldrin.csg.Point3
    assert(m:get_location() == P(0, 0, 0), tostring(m:get_location()))
    -- The edges of the range still place it.
    local edge = P(2^31 - 1, -2^31 - 0.5, 2^31 - 0.6)
    assert(m:move_to(edge):get_location() == edge)
    assert(m:get_grid_location() == P(2^31 - 1, -2^31, 2^31 - 1), tostring(m:get_grid_location()))
    assert(m:move_to_grid_aligned(edge):get_location() == P(2^31 - 1, -2^31, 2^31 - 1))
  )"),
            "");
}

// A mob's regions are placed in whole cells through its parents: each
// setter that changes the placement refuses one no int holds, and the mob
// keeps what it had.
TEST_F(ObjectBindingsTest, MobRefusesPlacementsNoIntHoldsThroughItsFieldsAndParents) {
  // Held here for the whole test, because the Lua value alone would let the entity expire.
  const auto third = store_->AllocObject<::veldrin::om::Entity>();
  Push("third", third);
  // `far` is chosen to fit an int once but not twice: 2000000000 is below 2147483647, 4000000000
  // is above. `m` stays without a parent, while `c` sits at zero under the root and so is already
  // placed at `far`.
  ASSERT_EQ(Run(R"(
    P = _veldrin.csg.Point3
    far = 2 * 10^9
    m = e:add_component('mob'):move_to(P(far, 0, 0))
    root:add_component('mob'):move_to(P(far, 0, 0))
    c = third:add_component('mob'):set_parent(root)
  )"),
            "");
  // The number in a message is the resulting placement where the given value itself fits. An
  // origin is subtracted, so -far gives 2000000000 + 2000000000; a parent's location is added, so
  // putting `m` under the root, or moving `c` to `far`, gives the same 4000000000.
  const struct {
    const char* call;
    const char* error;
  } cases[] = {
      {"m:set_transform(_veldrin.csg.Transform(P(0 / 0, 0, 0), _veldrin.csg.Quaternion()))",
       "set_transform needs coordinates within the integer range, not nan"},
      {"m:set_transform(_veldrin.csg.Transform(P(0, 0, 3e9), _veldrin.csg.Quaternion()))",
       "set_transform needs coordinates within the integer range, not 3000000000"},
      {"m:set_region_origin(P(0, 1 / 0, 0))",
       "set_region_origin needs coordinates within the integer range, not inf"},
      // Each value fits, the placement they make does not.
      {"m:set_region_origin(P(-far, 0, 0))",
       "set_region_origin needs coordinates within the integer range, not 4000000000"},
      {"m:set_parent(root)",
       "set_parent needs coordinates within the integer range, not 4000000000"},
      {"c:set_transform(_veldrin.csg.Transform(P(far, 0, 0), _veldrin.csg.Quaternion()))",
       "set_transform needs coordinates within the integer range, not 4000000000"},
      {"c:move_to(P(far, 0, 0))",
       "move_to needs coordinates within the integer range, not 4000000000"},
      {"c:move_to_grid_aligned(P(far, 0, 0))",
       "move_to_grid_aligned needs coordinates within the integer range, not 4000000000"},
  };
  for (const auto& c : cases) {
    // The table leaves out the error's type, which is the same for each case and is added here.
    EXPECT_EQ(Run(std::string("fails(\"std::logic_error: '") + c.error + "'\", function() " +
                  c.call + " end)"),
              "")
        << c.call;
  }
  // After the refusals the location, origin and parent are as before. With the origin at `far`,
  // `m` lies at 0 before the parent's 2000000000 is added, so the parent is now accepted. `c` may
  // move by 2^31 - 1 - far = 147483647, which puts it exactly on the largest int.
  EXPECT_EQ(Run(R"(
    assert(m:get_location() == P(far, 0, 0), tostring(m:get_location()))
    assert(m:get_region_origin() == P(0, 0, 0) and m:get_parent() == nil)
    assert(c:get_location() == P(0, 0, 0))
    -- An origin that brings the placement back lets the parent in.
    assert(m:set_region_origin(P(far, 0, 0)):set_parent(root):get_parent() == root)
    assert(c:move_to(P(2^31 - 1 - far, 0, 0)):get_location() == P(2^31 - 1 - far, 0, 0))
  )"),
            "");
}

TEST_F(ObjectBindingsTest, DataStoreHoldsItsDataAndReportsFailedModifies) {
  // Nothing in C++ holds this store; the Lua global keeps it alive.
  Push("ds", store_->AllocObject<::veldrin::om::DataStore>());
  // set_data and mark_changed each signal one change, hence 2. The failing modify brings it to 3:
  // what the function wrote before its error stays, so hp is 4, the change is still signalled, and
  // the script goes on. Serializing puts the data's own fields beside __type and __controller.
  EXPECT_EQ(Run(R"(
    assert(tostring(ds) == '[DataStore]' and ds.__get_userdata_type_id() == 1004)
    assert(ds:is_valid() and ds:get_data_object_id() ~= ds:get_id())
    changes = 0
    trace = ds:trace_data('test', _veldrin.dm.TraceCategories.SYNC_TRACE)
      :on_changed(function(data) changes = changes + 1 seen = tostring(data) end)
    local t = {hp = 3}
    assert(ds:set_data(t):mark_changed() == ds and ds:get_data() == t)
    assert(changes == 2 and seen == '[DataObject]', seen)
    ds:modify_data(function(data) data.hp = 4 error('bad modify') end)
    assert(ds:get().hp == 4 and changes == 3)
    local s = ds:serialize()
    assert(s.__type == 'data_store' and s.__controller == '' and s.hp == 4, s.__type)
    assert(ds:get_controller_name() == '')
  )"),
            "");
  // The error did not end the script, so the host's count is where it shows.
  EXPECT_GT(host_->GetErrorCount(), 0);
}

// A coroutine's modify runs its function on that coroutine, which is
// running: the thread that resumed it is in the middle of the resume, and a
// call on it would run over that resume's own frames.
TEST_F(ObjectBindingsTest, AModifyFromACoroutineRunsOnTheCoroutine) {
  Push("ds", store_->AllocObject<::veldrin::om::DataStore>());
  Push("box", store_->AllocObject<::veldrin::dm::Region3Box>());
  // Each resume runs one kind of modify: modify_data, modify, and a box's modify. `ran` is cleared
  // before each step, so a function that did not run can't pass on the previous step's value. The
  // first two steps raise hp from 1 to 3; the third touches only the box.
  EXPECT_EQ(Run(R"(
    ds:set_data({hp = 1})
    local co = coroutine.create(function()
      ds:modify_data(function(data) data.hp = data.hp + 1 ran = {coroutine.running()} end)
      coroutine.yield()
      ds:modify(function(data) data.hp = data.hp + 1 ran = {coroutine.running()} end)
      coroutine.yield()
      box:modify(function(region) ran = {coroutine.running()} end)
    end)
    for step = 1, 3 do
      ran = nil
      local ok, error = coroutine.resume(co)
      assert(ok, error)
      assert(ran and ran[1] == co, 'step ' .. step .. ': ' .. tostring(ran and ran[1]))
    end
    assert(ds:get().hp == 3)
  )"),
            "");
}

TEST_F(ObjectBindingsTest, LuaComponentWithoutControllerIsAWrapperThatExpires) {
  // This local pointer is a second owner beside the entity, so expiry below needs both to be
  // dropped.
  auto dataStore = store_->AllocObject<::veldrin::om::DataStore>();
  entity_->AddLuaComponent("pet", dataStore);
  const std::string id = std::to_string(dataStore->GetObjectId());
  // `w` is made while the component exists and is kept as a global for the checks after it is
  // gone.
  ASSERT_EQ(Run("w = e:get_component('pet') w:set_data({name = 'rex'})"), "");
  // A wrapper differs from a data store pushed directly: its type id is 10000 and not 1004, and it
  // serializes to its address, not to a table. Adding a component that is already there returns an
  // equal wrapper.
  EXPECT_EQ(Run(R"(
    assert(tostring(w) == '[DataStoreRefWrapper )" +
                id + R"(]', tostring(w))
    assert(w.__get_userdata_type_id() == 10000 and w:is_valid())
    assert(w:serialize() == w:get_address() and w:__tojson() == w:get_address())
    assert(w:get_data().name == 'rex' and e:add_component('pet') == w)
  )"),
            "");
  entity_.reset();
  dataStore.reset();
  // An expired wrapper accepts set_data without an error and returns a wrapper that is just as
  // invalid, so chained calls go on. Serializing gives the text 'null', where an expired entity
  // gives nil. Asking for the id or a trace raises.
  EXPECT_EQ(Run(R"(
    assert(tostring(w) == '[DataStoreRefWrapper invalid]' and not w:is_valid())
    assert(w:get_data() == nil and w:get_controller_name() == '' and w:serialize() == 'null')
    local again = w:set_data({})
    assert(again ~= nil and not again:is_valid() and again == w)
    fails("std::logic_error: 'invalid reference in native get_id'", w.get_id, w)
    fails("std::logic_error: 'invalid reference in native :trace_changes'", w.trace, w, 'x')
  )"),
            "");
}

TEST_F(ObjectBindingsTest, BoxedRegionsAreReadAndChangedInPlace) {
  auto box = store_->AllocObject<::veldrin::dm::Region3Box>();
  auto other = store_->AllocObject<::veldrin::dm::Region3Box>();
  Push("box", box);
  // `again` is a second value of the same box and must equal it, while `other` has equal content,
  // both being empty, and must not.
  Push("again", box);
  Push("other", other);
  // The cube measures 2 by 1 by 1, hence the area of 2. A modify whose function fails still
  // signals a change, so the count reaches 2 while the region stays the same. `kept` shows that a
  // script can't hold on to the writable region, and `held` is left for the end of the test.
  EXPECT_EQ(Run(R"(
    local Point3, Cube3 = _veldrin.csg.Point3, _veldrin.csg.Cube3
    assert(box.__get_userdata_type_id() == 1026 and box == again and box ~= other)
    assert(tostring(box) == '[Region<double,3>,1026>]', tostring(box))
    assert(box:serialize().__type == 'boxed' and box:__tojson() == box:get_address())
    changes = 0
    trace = box:trace('test', _veldrin.dm.TraceCategories.SYNC_TRACE)
      :on_changed(function() changes = changes + 1 end)
    box:modify(function(region)
      region:add_cube(Cube3(Point3(0, 0, 0), Point3(2, 1, 1)))
      kept = region
    end)
    assert(changes == 1 and box:get():get_area() == 2, box:get():get_area())
    -- The region handed to modify is gone once it returns; get's is
    -- read-only.
    assert(not pcall(function() return kept:get_area() end))
    assert(not pcall(function() box:get():add_point(Point3(5, 5, 5)) end))
    box:modify(function(region) error('quiet') end)
    assert(changes == 2 and box:get():get_area() == 2)
    held = box:get()
  )"),
            "");
  // The script's error reaches the host with its traceback; the line says
  // only that the call failed.
  std::vector<ErrorRecord> reports;
  // The callback refers to a local vector, so it is taken off again as soon as the one call is
  // over.
  host_->SetNotifyErrorCb([&reports](const ErrorRecord& record) { reports.push_back(record); });
  ASSERT_EQ(Run("box:modify(function(region) error('bad region') end)"), "");
  host_->SetNotifyErrorCb(nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].summary.find("bad region"), std::string::npos) << reports[0].summary;
  EXPECT_NE(reports[0].backtrace.find("stack traceback"), std::string::npos)
      << reports[0].backtrace;
  // Two failing modifies, 'quiet' and 'bad region', must have left one line each, and neither line
  // carries the script's own text.
  int lines = 0;
  for (const std::string& text : Texts()) {
    if (text.find("error modifying boxed object: ") == std::string::npos) continue;
    EXPECT_NE(text.find("error modifying boxed object: lua runtime error"), std::string::npos)
        << text;
    ++lines;
  }
  EXPECT_EQ(lines, 2);
  // The region from get keeps its box.
  box.reset();
  // Both Lua values of the box are cleared and collected, so `held` is the last thing that refers
  // to it.
  EXPECT_EQ(Run("box = nil again = nil collectgarbage() assert(held:get_area() == 2)"), "");
}

TEST_F(ObjectBindingsTest, TheIntegerPlaneRegionHasNoLuaValue) {
  Push("box", store_->AllocObject<::veldrin::dm::Region2iBox>());
  // Reading raises an error, but modify returns quietly without calling the function, so a script
  // learns nothing from the call itself.
  EXPECT_EQ(Run(R"(
    assert(box.__get_userdata_type_id() == 1023)
    assert(not pcall(box.get, box))
    called = false
    box:modify(function() called = true end)
    assert(not called)
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::om
