// Entities made from their templates with native and Lua components, the
// Lua component members of Entity, and destruction, from Lua in a server
// host with the fixture mods.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/tests/om_lua_host_fixture.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"
#include "om/components/unit_info.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"

namespace veldrin::lua::om {
namespace {

using ::veldrin::om::Entity;

// The entity events go to `calls` as "<event> on entity" or
// "<event> global", with the argument keys they carry.
const char* const kListenToEvents = R"(
for _, name in ipairs({'post_create', 'stop', 'pre_destroy', 'destroy', 'post_destroy'}) do
  veldrin.events.listen('veldrin:entity:' .. name, function(sender, args)
    local where = sender == veldrin and 'global' or 'on entity'
    if sender ~= veldrin and sender ~= args.entity then where = 'elsewhere' end
    local keys = (args.entity and ' entity' or '') .. (args.entity_id and ' entity_id' or '')
    table.insert(calls, name .. ' ' .. where .. keys)
  end)
end
)";

// Each test starts with an entity that has no template applied, reachable from Lua as the global
// `e`. The fixture's components write their phases to the Lua table `calls`, which the tests
// compare as one joined string.
class EntityLifecycleTest : public testing::OmLuaHostTest {
 protected:
  void SetUp() override {
    OmLuaHostTest::SetUp();
    entity_ = store_->AllocObject<Entity>();
    Push("e", entity_);
  }
  void TearDown() override {
    // Let go before the host, as components may hold Lua values. After DestroyEntity the pointer
    // is already null and the reset does nothing.
    entity_.reset();
    OmLuaHostTest::TearDown();
  }

  std::shared_ptr<Entity> entity_;
};

TEST_F(EntityLifecycleTest, TemplateRunsNativeThenLuaComponentsPhaseByPhase) {
  // Listening has to start before InitEntity, or its post_create events would be missed.
  ASSERT_EQ(Run(kListenToEvents), "");
  ::veldrin::om::InitEntity(L, entity_, "fixture:scout");

  // Each phase finishes for both components before the next begins, and `mob` in the initialize
  // lines shows that the native component was there first. post_create is raised twice: on the
  // entity, then globally.
  EXPECT_EQ(List("calls"),
            "alpha.initialize true mob, beta.initialize true mob, alpha.create, beta.create, "
            "alpha.activate 2 false, beta.activate 2 false, alpha.post_activate, "
            "beta.post_activate, post_create on entity entity, post_create global entity");
  EXPECT_EQ(entity_->GetUri(), "fixture:scout");
  EXPECT_EQ(entity_->GetPlayerId(), "player_3");
  // The flag is up only while components are being made; a failed InitEntity lowers it as well.
  EXPECT_FALSE(entity_->IsInitializingComponents());
  ASSERT_NE(entity_->GetComponent<::veldrin::om::UnitInfo>(), nullptr);
  EXPECT_EQ(entity_->GetComponent<::veldrin::om::UnitInfo>()->GetCustomName(), "scout");
  // Adding a component that is present returns its controller instead of making a second one, so
  // alpha is the same table from `locked`, `get_component` and `add_component`.
  EXPECT_EQ(Run(R"(
    assert(#locked == 2)
    local alpha = e:get_component('fixture:alpha')
    assert(type(alpha) == 'table' and alpha == locked[1], tostring(alpha))
    assert(alpha._entity == e and not e:is_initializing_components())
    -- Natively managed: the controller holds its data store weakly.
    assert(tostring(alpha.__saved_variables):find('DataStoreRefWrapper'))
    assert(alpha._sv == alpha.__saved_variables:get_data())
    assert(e:add_component('fixture:alpha') == alpha)
    assert(e:get_component('mob') ~= nil and e:get_component('nothing') == nil)
  )"),
            "");
}

// One template mixes components that fail in different ways with a working alpha, to show that a
// failure stays with its own component.
TEST_F(EntityLifecycleTest, FaultyComponentsAddNothingAndTheOthersGoOn) {
  ::veldrin::om::InitEntity(L, entity_, "fixture:faulty");

  // broken's create raises; its activate and alpha's phases still run.
  EXPECT_EQ(List("calls"),
            "alpha.initialize true no mob, broken.create, alpha.create, broken.activate, "
            "alpha.activate 2 false, alpha.post_activate");
  // broken was already attached when its create raised, so it stays on the entity; the names in
  // the loop below never got that far.
  EXPECT_TRUE(entity_->HasComponent("fixture:broken"));
  EXPECT_TRUE(entity_->HasComponent("fixture:alpha"));
  for (const char* name : {"fixture:missing", "no_such_component", "fixture:raises"}) {
    EXPECT_FALSE(entity_->HasComponent(name)) << name;
  }
  EXPECT_EQ(MessagesWith("broken create").size(), 1u);
  EXPECT_EQ(MessagesWith("factory failed").size(), 1u);
}

TEST_F(EntityLifecycleTest, TemplateThatCannotBeReadLeavesTheEntityUninitialized) {
  ASSERT_EQ(Run(kListenToEvents), "");
  // The alias names a file that is not there; the uris outside the mods are
  // refused before any lookup.
  for (const char* uri : {"fixture:gone", "/fixture/../../outside.json", "fixture\\scout.json"}) {
    // The error reaches the caller, but by then the uri is set and the initializing flag is down
    // again, as the next two checks show.
    EXPECT_THROW(::veldrin::om::InitEntity(L, entity_, uri), std::exception) << uri;
    EXPECT_FALSE(entity_->IsInitializingComponents()) << uri;
    EXPECT_EQ(entity_->GetUri(), uri);
  }
  // Not even post_create is raised when the template can't be read.
  EXPECT_EQ(List("calls"), "");
  // Asking for the template of such an entity gives an empty node rather than an exception.
  EXPECT_TRUE(::veldrin::om::GetEntityTemplateJson(entity_).begin() ==
              ::veldrin::om::GetEntityTemplateJson(entity_).end());
}

TEST_F(EntityLifecycleTest, TemplateWithoutAComponentObjectStillSetsThePlayer) {
  ASSERT_EQ(Run(kListenToEvents), "");
  ::veldrin::om::InitEntity(L, entity_, "fixture:listed");
  EXPECT_EQ(entity_->GetPlayerId(), "7");
  EXPECT_FALSE(entity_->HasComponent("mob"));

  // No uri: nothing applied, post_create all the same.
  const std::shared_ptr<Entity> bare = store_->AllocObject<Entity>();
  // Drops the post_create lines of the first entity; the listeners stay and look up the new table
  // by its global name.
  ASSERT_EQ(Run("calls = {}"), "");
  ::veldrin::om::InitEntity(L, bare, "");
  EXPECT_EQ(List("calls"), "post_create on entity entity, post_create global entity");
  EXPECT_EQ(bare->GetPlayerId(), "");
}

TEST_F(EntityLifecycleTest, LuaComponentsAreAddedAtOnceAndRemovedWithTheirDestructor) {
  // `add_component` runs all four phases before it returns, and initialize gets false where a
  // template's gets true. `calls` then acts as a counter: it stays at 4 when alpha is added again,
  // goes to 5 with the destructor, and stays there when the removal is repeated. The local `alpha`
  // keeps the table reachable so that its `__destroyed` mark can be read.
  EXPECT_EQ(Run(R"(
    local alpha = e:add_component('fixture:alpha')
    assert(type(alpha) == 'table')
    assert(table.concat(calls, ', ') ==
           'alpha.initialize false no mob, alpha.create, alpha.activate 2 false, ' ..
           'alpha.post_activate', table.concat(calls, ', '))
    assert(#locked == 1 and e:add_component('fixture:alpha') == alpha and #calls == 4)
    assert(e:add_component('fixture:missing') == nil)
    assert(e:add_component('no_such_component') == nil)
    local mob = e:add_component('mob')
    assert(mob ~= nil and e:add_component('mob') == mob)

    e:remove_component('fixture:alpha')
    assert(calls[5] == 'alpha.destroy' and #calls == 5, calls[5])
    assert(alpha.__destroyed == 1)
    assert(e:get_component('fixture:alpha') == nil)
    e:remove_component('fixture:alpha')
    assert(#calls == 5)
  )"),
            "");
  EXPECT_FALSE(entity_->HasComponent("fixture:alpha"));
  // A component whose creation failed leaves no empty entry behind.
  EXPECT_FALSE(entity_->HasComponent("fixture:missing"));
}

TEST_F(EntityLifecycleTest, DestructionRaisesItsEventsAroundTheDestructors) {
  ::veldrin::om::InitEntity(L, entity_, "fixture:scout");
  // Listeners are added only now, and `calls` is emptied in the same chunk, so the list holds
  // nothing from the creation.
  ASSERT_EQ(Run(std::string(kListenToEvents) + "calls = {}"), "");

  ::veldrin::om::DestroyEntity(L, entity_);

  // DestroyEntity takes the pointer by reference and clears it, so the caller's own pointer
  // doesn't count as a remaining reference.
  EXPECT_EQ(entity_, nullptr);
  // Destructors by component name; post_destroy only globally, by id.
  EXPECT_EQ(List("calls"),
            "stop on entity entity entity_id, stop global entity entity_id, "
            "pre_destroy on entity entity entity_id, pre_destroy global entity entity_id, "
            "destroy on entity entity entity_id, destroy global entity entity_id, "
            "alpha.destroy, beta.destroy, post_destroy global entity_id");
  // `entity_` was the last strong reference, so there is nothing to warn about.
  EXPECT_TRUE(MessagesWith("Reference still exists to ").empty());
  // Only the Lua value held it, and that holds it weakly.
  EXPECT_EQ(Run("assert(not e:is_valid() and e:get_component('fixture:alpha') == nil)"), "");
}

TEST_F(EntityLifecycleTest, DestroyingAnEntityStillHeldWarnsOnce) {
  // A second strong reference that DestroyEntity can't clear. It keeps the object alive past the
  // call, which brings the warning, and ends with the test body, before the host goes.
  std::shared_ptr<Entity> holder = entity_;
  ::veldrin::om::InitEntity(L, entity_, "fixture:scout");
  ::veldrin::om::DestroyEntity(L, entity_);

  const auto warnings = MessagesWith("Reference still exists to ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("after destroy_entity was called"), std::string::npos);
  // The object outlives its destruction here, so `e` is still valid and the controller can still
  // be read, with its destructor having run once.
  EXPECT_EQ(Run(R"(
    assert(e:is_valid())
    -- The destructors ran; the controller was handed to the destroyed hook.
    assert(e:get_component('fixture:alpha').__destroyed == 1)
  )"),
            "");
}

TEST_F(EntityLifecycleTest, RestoringMakesOnlyTheMissingComponentsWithoutActivating) {
  // Uri, player and mob are set by hand, the state in which a loaded entity would arrive.
  entity_->SetUri("fixture:scout");
  entity_->SetPlayerId("player_9");
  entity_->AddComponent("mob");
  ::veldrin::om::ControllerList controllers = ::veldrin::om::LoadEntityComponents(L, entity_, true);

  // Only the two Lua components were missing. Their controllers are returned because this call
  // stops after create and leaves activation to the caller.
  EXPECT_EQ(controllers.size(), 2u);
  // The template names player_3, but a restore keeps the player the entity already has.
  EXPECT_EQ(entity_->GetPlayerId(), "player_9");
  EXPECT_EQ(List("calls"),
            "alpha.initialize false mob, beta.initialize false mob, alpha.create, beta.create");
}

// The client reads the "client_" sections: of the template's Lua
// components only alpha has a client script.
TEST_F(EntityLifecycleTest, ClientEntitiesGetTheClientsComponents) {
  // The callback gets the client's own host and store. `L`, `store_` and `entity_` belong to the
  // server, so everything inside has to use `CL` and `store`.
  RunOnClient([](ScriptHost& host, ::veldrin::dm::Store& store) {
    lua_State* CL = host.GetInterpreter();
    // luaL_dostring returns 0 on success; on failure the error message is on top of the stack,
    // where the output reads it.
    ASSERT_EQ(luaL_dostring(CL, kListenToEvents), 0) << lua_tostring(CL, -1);
    std::shared_ptr<Entity> entity = store.AllocObject<Entity>();
    ::veldrin::om::InitEntity(CL, entity, "fixture:scout");
    EXPECT_TRUE(entity->HasComponent("fixture:alpha"));
    EXPECT_FALSE(entity->HasComponent("fixture:beta"));
    EXPECT_EQ(List(CL, "calls"),
              "alpha.initialize true mob, alpha.create, alpha.activate 2 false, "
              "alpha.post_activate, post_create on entity entity, post_create global entity");

    ASSERT_EQ(luaL_dostring(CL, "calls = {}"), 0);
    ::veldrin::om::DestroyEntity(CL, entity);
    // The same order of events as on the server, with alpha's destructor alone because beta was
    // never made here.
    EXPECT_EQ(List(CL, "calls"),
              "stop on entity entity entity_id, stop global entity entity_id, "
              "pre_destroy on entity entity entity_id, pre_destroy global entity entity_id, "
              "destroy on entity entity entity_id, destroy global entity entity_id, "
              "alpha.destroy, post_destroy global entity_id");
  });
}

}  // namespace
}  // namespace veldrin::lua::om
