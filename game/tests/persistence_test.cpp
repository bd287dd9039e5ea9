// A Lua component of the game saved with a server store and rebuilt after
// the load, its data handed back through persistence.lua.
#include <memory>
#include <string>

#include <luabind/luabind.hpp>

#include "dm/store.h"
#include "game/tests/game_mods_fixture.h"
#include "lib/lua/om/datastore_restore.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/data_store.h"
#include "om/components/mod_list.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"

namespace veldrin::game::testing {
namespace {

using ::veldrin::om::DataStore;
using ::veldrin::om::Entity;

// The test fills the first store and loads the file into a second one, so both crates exist side
// by side and can be compared.
class PersistenceTest : public GameStoreTest {
 protected:
  // The storage component has an empty body, so a new controller starts with its default capacity.
  // The alias is what lets the test create the entity as "testmod:crate".
  void AddTestMods() override {
    lua::testing::WriteModFile(root_, "testmod", "manifest.json", R"({
      "info": {"version": 3},
      "aliases": {"crate": "/testmod/crate.json"}
    })");
    lua::testing::WriteModFile(root_, "testmod", "crate.json",
                               R"({"components": {"brindlemoor:storage": {}}})");
  }
  // gtest calls TearDown before it destroys the fixture's members. Without the reset, the loaded
  // store would outlive everything the base TearDown takes down.
  void TearDown() override {
    loaded_.reset();
    GameStoreTest::TearDown();
  }

  std::unique_ptr<dm::Store> loaded_;
};

// Items are entities, and entity values inside saved data need the
// engine's value converters; the capacity and the items table travel now.
TEST_F(PersistenceTest, StorageComesBackWithItsSavedData) {
  store_->AllocObject<Entity>();  // the root
  const std::shared_ptr<Entity> crate = store_->AllocObject<Entity>();
  ::veldrin::om::InitEntity(L, crate, "testmod:crate");
  luabind::globals(L)["crate"] = host_->CastObjectToLua(crate);
  // The first capacity check proves that the crate starts at the default, and the write then moves
  // it to 2. Only with a value other than the default can the last chunk tell restored data from a
  // newly initialised controller.
  Expect(R"(
    local storage = crate:get_component('brindlemoor:storage')
    assert(type(storage) == 'table', 'no storage controller')
    assert(storage:get_capacity() == brindlemoor.constants.storage.DEFAULT_CAPACITY)
    storage._sv.capacity = 2
  )");

  const std::string file = (root_ / "server_state.bin").string();
  std::string error;
  // ASSERT rather than EXPECT, since nothing after a failed save or load would mean anything; the
  // message in error is printed with the failure.
  ASSERT_TRUE(store_->Save(file, error)) << error;
  loaded_ = MakeStore(3, false);
  dm::Store::ObjectMap objects;
  ASSERT_TRUE(loaded_->Load(file, error, objects, nullptr)) << error;
  lua::om::EntityMap entities;
  lua::om::DataStoreList dataStores;
  // The restore takes entities by id and data stores as a list, so the loaded objects are sorted
  // by type here. The static casts hold only because the type was compared first.
  for (const auto& [id, object] : objects) {
    if (object->GetObjectType() == Entity::GetObjectTypeStatic()) {
      entities[static_cast<int32_t>(id)] = std::static_pointer_cast<Entity>(object);
    } else if (object->GetObjectType() == DataStore::kObjectType) {
      dataStores.push_back(std::static_pointer_cast<DataStore>(object));
    }
  }
  // The crate has one component with saved data, so exactly one data store must come back from the
  // file.
  ASSERT_EQ(dataStores.size(), 1u);
  const std::shared_ptr<::veldrin::om::ModList> modList =
      loaded_->AllocObject<::veldrin::om::ModList>();
  // The lambda allocates from loaded_ and not from store_, so any data store made during the
  // restore belongs to the same store as the loaded entities.
  lua::om::RestoreDatastoreControllers(*host_, modList,
                                       [this] { return loaded_->AllocObject<DataStore>(); },
                                       entities, dataStores, {});

  // An object keeps its id through save and load, so the id of the original crate finds its loaded
  // counterpart.
  luabind::globals(L)["restored"] =
      host_->CastObjectToLua(entities.at(static_cast<int32_t>(crate->GetObjectId())));
  // Equivalent to crate:get_component(...) in Lua, with the crate passed explicitly as self. The
  // old controller is kept so that the next chunk can show the restored one is a different table.
  luabind::globals(L)["old"] = luabind::globals(L)["crate"]["get_component"](
      luabind::globals(L)["crate"], "brindlemoor:storage");
  Expect(R"(
    local storage = restored:get_component('brindlemoor:storage')
    assert(type(storage) == 'table' and storage ~= old, 'no new controller')
    assert(storage:get_capacity() == 2, tostring(storage:get_capacity()))
    assert(type(storage:get_items()) == 'table' and storage:get_num_items() == 0)
    local persistence = _host:require_script('/veldrin/lib/persistence.lua')
    assert(not persistence.is_locked(storage), 'the restore unlocks it')
    assert(storage._sv == storage.__saved_variables:get_data(), 'the data object is _sv')
  )");
}

}  // namespace
}  // namespace veldrin::game::testing
