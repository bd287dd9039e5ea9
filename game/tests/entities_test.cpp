// The test game's entities made from their JSON as the server makes them.
#include <memory>
#include <string>
#include <utility>

#include <luabind/luabind.hpp>

#include "csg/region.h"
#include "game/tests/game_mods_fixture.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/destination.h"
#include "om/components/mob.h"
#include "om/components/model_variants.h"
#include "om/components/region_collision_shape.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"

namespace veldrin::game::testing {
namespace {

using ::veldrin::om::Entity;

// Makes entities from the mods' aliases and checks them from both C++ and Lua. Make allocates an
// entity in the store and fills it through InitEntity; tests then read its components directly, or
// hand it to Lua as a global. A root entity is allocated first in each test. BadEntitiesTest adds
// a mod with a broken entity, and the last test covers events raised on entities.
class EntitiesTest : public GameStoreTest {
 protected:
  std::shared_ptr<Entity> Make(const char* uri) {
    const std::shared_ptr<Entity> entity = store_->AllocObject<Entity>();
    ::veldrin::om::InitEntity(L, entity, uri);
    return entity;
  }
};

TEST_F(EntitiesTest, WalkerHasItsNativeAndLuaComponents) {
  store_->AllocObject<Entity>();  // the root
  // Counted before the walker is made, so the comparison covers errors from its making alone.
  const int errors = host_->GetErrorCount();
  const std::shared_ptr<Entity> walker = Make("brindlemoor:test:walker");
  EXPECT_EQ(host_->GetErrorCount(), errors);
  const auto mob = walker->GetComponent<::veldrin::om::Mob>();
  ASSERT_TRUE(mob);
  EXPECT_EQ(mob->GetMobCollisionType(), ::veldrin::om::Mob::HUMANOID);
  // These are looked up by name, the way a script asks for them.
  for (const char* name : {"model_variants", "render_info", "sensor_list", "destination"}) {
    EXPECT_TRUE(walker->GetComponent(name)) << name;
  }
  const auto destination = walker->GetComponent<::veldrin::om::Destination>();
  ASSERT_TRUE(destination);
  // The Lua checks below reach the entity through this global.
  luabind::globals(L)["walker"] = host_->CastObjectToLua(walker);
  // Without the engine's AI the AI component starts no thread; the storage
  // starts empty with the default capacity.
  Expect(R"(
    local ai = walker:get_component('brindlemoor:ai')
    assert(type(ai) == 'table' and ai._thread == nil, 'ai component')
    local storage = walker:get_component('brindlemoor:storage')
    assert(storage:get_capacity() == brindlemoor.constants.storage.DEFAULT_CAPACITY)
    assert(storage:get_num_items() == 0)
    local sight = walker:get_component('sensor_list'):get_sensor('sight')
    assert(sight ~= nil, 'no sight sensor')
  )");
}

TEST_F(EntitiesTest, BlockIsShapedFromItsModel) {
  store_->AllocObject<Entity>();  // the root
  const std::shared_ptr<Entity> block = Make("brindlemoor:test:block");
  const auto shape = block->GetComponent<::veldrin::om::RegionCollisionShape>();
  ASSERT_TRUE(shape);
  ASSERT_TRUE(shape->GetRegion());
  // The block is 3 x 3 x 3 voxels with none left empty, 18 of stone and 9 of moss, so its region
  // measures 27.
  EXPECT_EQ(shape->GetRegion()->Get().GetArea(), 27.0);
}

// Adds a mod whose alias bad_block leads to an entity that takes its region from gone.qb, a model
// that is not there.
class BadEntitiesTest : public EntitiesTest {
 protected:
  void AddTestMods() override {
    lua::testing::WriteModFile(root_, "testmod", "manifest.json", R"({
      "info": {"version": 3},
      "aliases": {"bad_block": "/testmod/bad_block.json"}
    })");
    lua::testing::WriteModFile(root_, "testmod", "bad_block.json", R"({"components": {
      "region_collision_shape": {"region_from_model": {"model": "/brindlemoor/models/gone.qb"}}}})");
  }
};

TEST_F(BadEntitiesTest, AnEntityNamingAMissingModelFailsWithItsPathAndOthersAreMade) {
  store_->AllocObject<Entity>();  // the root
  try {
    Make("testmod:bad_block");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    // Just the file name is looked for, so the rest of the message may change freely.
    EXPECT_NE(std::string(error.what()).find("gone.qb"), std::string::npos) << error.what();
  }
  // A good entity made after the failed one must still get its full shape.
  const std::shared_ptr<Entity> block = Make("brindlemoor:test:block");
  EXPECT_EQ(
      block->GetComponent<::veldrin::om::RegionCollisionShape>()->GetRegion()->Get().GetArea(),
      27.0);
}

// Engine objects reach Lua as a new value each time, so listeners on an
// entity must hear events the engine raises with another value of it.
TEST_F(EntitiesTest, ListenersOnAnEntityHearTheEnginesEventsOnIt) {
  store_->AllocObject<Entity>();  // the root
  const std::shared_ptr<Entity> block = Make("brindlemoor:test:block");
  // Made from the same alias as block, so a listener matched by kind instead of by entity would
  // wrongly hear its event.
  const std::shared_ptr<Entity> other = Make("brindlemoor:test:block");
  luabind::globals(L)["block"] = host_->CastObjectToLua(block);
  Expect(R"(
    heard = {}
    veldrin.events.listen(block, 'brindlemoor:probe', function(args) heard[#heard + 1] = args.n end)
  )");
  // The event on other sits between two on block: hearing 1 and 3 shows that 2 was skipped and
  // that the listener stays on after its first event.
  for (const auto& [entity, n] : {std::pair{block, 1}, std::pair{other, 2}, std::pair{block, 3}}) {
    luabind::object args = luabind::newtable(L);
    args["n"] = n;
    // The entity is cast again for each event, so the value raised on is not the one the listener
    // was given; the two must be matched by the entity behind them.
    host_->TriggerOn(host_->CastObjectToLua(entity), "brindlemoor:probe", args);
  }
  EXPECT_EQ(Eval("table.concat(heard, ' ')"), "1 3");
}

}  // namespace
}  // namespace veldrin::game::testing
