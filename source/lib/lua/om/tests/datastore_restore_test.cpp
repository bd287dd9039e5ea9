// The Lua half of a saved game rebuilt after the load: a server store with
// an entity of Lua components and a free controller is saved, loaded into
// a second store of the same host and restored phase by phase.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "csg/point.h"
#include "dm/record.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/datastore_restore.h"
#include "lib/lua/om/tests/om_lua_host_fixture.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/data_store.h"
#include "om/components/mod_list.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"

namespace veldrin::lua::om {
namespace {

using ::veldrin::om::DataStore;
using ::veldrin::om::Entity;

// The maps of Lua values that a load driver hands over, as records hold them.
class LuaMaps : public ::veldrin::dm::Record {
 public:
  // GetObjectType and GetObjectTypeStatic both return this value, so an object and its class
  // report the same type.
  static constexpr ::veldrin::dm::ObjectType kType = 3202;
  static constexpr int GetObjectTypeStatic() { return kType; }
  static constexpr const char* GetObjectClassNameStatic() { return "record"; }
  ::veldrin::dm::ObjectType GetObjectType() const override { return kType; }
  // Has to equal the number of AddRecordField calls in InitializeRecordFields: three maps, three
  // calls.
  int GetRecordFieldCount() const override { return 3; }
  // The count goes by reference through each call, so the fields take their places in the order
  // points, names, numbers.
  void InitializeRecordFields(int& fieldCount) override {
    AddRecordField("points", points, fieldCount);
    AddRecordField("names", names, fieldCount);
    AddRecordField("numbers", numbers, fieldCount);
  }

  ::veldrin::dm::Point3Map points;
  ::veldrin::dm::StringMap names;
  ::veldrin::dm::NumberMap numbers;
};

// Tests build their objects in `store_`. Those that need a load call SaveAndLoad and then Restore,
// which work on the second store and the collections below. Both stores use the one interpreter of
// `host_`, so Lua globals set before the save can still be read after the restore.
class DatastoreRestoreTest : public testing::OmLuaHostTest {
 protected:
  void SetUp() override {
    OmLuaHostTest::SetUp();
    // The level is global to the process, so the old value is kept for TearDown to put back. It is
    // raised because the tests compare messages that the restore logs.
    scriptHostLevel_ = log::categories.script_host.level;
    log::categories.script_host.level = 7;
  }
  void TearDown() override {
    // Before the host: the loaded objects hold Lua values.
    modList_.reset();
    // These collections share ownership of objects that `loaded_` allocated, so they are emptied
    // before that store is released.
    dataStores_.clear();
    entities_.clear();
    objects_.clear();
    loaded_.reset();
    log::categories.script_host.level = scriptHostLevel_;
    OmLuaHostTest::TearDown();
  }

  // Saves the server store and loads it into `loaded_`, collecting the
  // entities and data stores as a load driver does.
  void SaveAndLoad() {
    // A failing ASSERT leaves only this helper, not the test that called it; the first test
    // therefore checks the sizes of both collections right after the call.
    const std::string file = (root_ / "server_state.bin").string();
    std::string error;
    ASSERT_TRUE(store_->Save(file, error)) << error;
    loaded_ = std::make_unique<::veldrin::dm::Store>(3, "game");
    // Interpreter and object types are both set before Load, which needs them to rebuild Lua
    // values and to allocate objects by type.
    loaded_->SetInterpreter(host_->GetCallbackThread());
    ::veldrin::om::RegisterObjectTypes(*loaded_);
    ASSERT_TRUE(loaded_->Load(file, error, objects_, nullptr)) << error;
    for (const auto& [id, object] : objects_) {
      if (object->GetObjectType() == Entity::GetObjectTypeStatic()) {
        // EntityMap is keyed by int32_t, so the id is narrowed here, and the tests look entities
        // up with the same cast.
        entities_[static_cast<int32_t>(id)] = std::static_pointer_cast<Entity>(object);
      } else if (object->GetObjectType() == DataStore::kObjectType) {
        dataStores_.push_back(std::static_pointer_cast<DataStore>(object));
      }
    }
    // Sorting by id gives the tests a fixed order to index into: in the first test
    // `dataStores_[0]` belongs to alpha and `dataStores_[1]` to the free controller, whose store
    // was allocated later.
    std::sort(dataStores_.begin(), dataStores_.end(),
              [](const auto& a, const auto& b) { return a->GetObjectId() < b->GetObjectId(); });
    modList_ = loaded_->AllocObject<::veldrin::om::ModList>();
  }

  // New data stores come from `loaded_` through the lambda, so they live beside the restored
  // objects. It needs SaveAndLoad to have run first, since `loaded_` is null until then.
  void Restore(const ContainerList& containers = {}) {
    RestoreDatastoreControllers(
        *host_, modList_, [this] { return loaded_->AllocObject<DataStore>(); }, entities_,
        dataStores_, containers);
  }

  std::unique_ptr<::veldrin::dm::Store> loaded_;
  ::veldrin::dm::Store::ObjectMap objects_;
  EntityMap entities_;
  DataStoreList dataStores_;
  std::shared_ptr<::veldrin::om::ModList> modList_;
  uint32_t scriptHostLevel_ = 0;
};

TEST_F(DatastoreRestoreTest, ControllersComeBackAndTheTemplatesNewComponentIsMade) {
  const std::shared_ptr<Entity> entity = store_->AllocObject<Entity>();
  ::veldrin::om::InitEntity(L, entity, "fixture:scout");
  // Saved before the template had beta.
  entity->RemoveComponent(L, "fixture:beta");
  const std::shared_ptr<DataStore> free = store_->AllocObject<DataStore>();
  // The data must be a table before the script below writes `count` into it through `_sv`.
  free->SetData(luabind::newtable(L));
  luabind::globals(L)["counter"] =
      free->CreateController(free, "controllers", "fixture:counter", 0);
  ASSERT_EQ(Run("counter._sv.count = 4"), "");
  SaveAndLoad();
  // The root entity and the scout.
  ASSERT_EQ(entities_.size(), 2u);
  // One store for alpha and one for the free controller; beta's went with its component before the
  // save.
  ASSERT_EQ(dataStores_.size(), 2u);
  // `calls` is emptied after the load, so lines from the first InitEntity don't count. Only events
  // sent by `veldrin` itself are noted, which gives one post_create line for each entity.
  ASSERT_EQ(Run(R"(
    calls = {}
    veldrin.events.listen('veldrin:entity:post_create', function(sender, args)
      if sender == veldrin then table.insert(calls, 'post_create ' .. args.entity:get_id()) end
    end)
  )"),
            "");

  Restore();

  // Restored controllers activate with true, the new one with false after
  // them; post_create for every entity, by id.
  EXPECT_EQ(List("calls"),
            "alpha.initialize false mob, beta.initialize false mob, beta.create, "
            "alpha.activate 2 true, beta.activate 2 false, alpha.post_activate, "
            "beta.post_activate, post_create " +
                std::to_string(root_entity_->GetObjectId()) + ", post_create " +
                std::to_string(entity->GetObjectId()));
  // Object ids survive the save, so the original's id finds its restored counterpart.
  const std::shared_ptr<Entity> restored =
      entities_.at(static_cast<int32_t>(entity->GetObjectId()));
  Push("restored", restored);
  // `counter` still names the controller made before the save, so `free ~= counter` below shows
  // that a new one was built, while a count of 4 shows that its data came from the file.
  luabind::globals(L)["free"] = dataStores_[1]->GetController();
  // Unlike `calls`, `locked` is not emptied after the load: its five entries include the two that
  // InitEntity added before the save.
  EXPECT_EQ(Run(R"(
    local alpha = restored:get_component('fixture:alpha')
    assert(type(alpha) == 'table' and alpha._entity == restored)
    assert(type(restored:get_component('fixture:beta')) == 'table')
    assert(type(free) == 'table' and free ~= counter and free._sv.count == 4 and free._sv.restored)
    assert(free.__saved_variables:get_controller_name() == 'fixture:counter')
    assert(#locked == 2 + 2 + 1, #locked)
    assert(fixture.side == 'server')
  )"),
            "");
  const std::vector<std::string> phases = {
      "restoring c++ components",
      "initializing datastores controllers",
      "restoring datastores controllers",
      "restoring datastores controller data",
      "removing keep alive references to datastores",
      "Creating modules -- this will start up services",
      "calling restore on datastores",
      "finished calling create and initialize for missing components on entities",
      "calling activate on datastores",
      "calling post_activate on datastores",
      "triggering post_create on all entities",
      "finished triggering post_create on all entities"};
  // Keeps only the texts listed in `phases`, in the order they were logged. Other messages don't
  // matter, but a phase that is absent, repeated or out of order makes the vectors differ.
  std::vector<std::string> seen;
  for (const std::string& text : Texts()) {
    if (std::find(phases.begin(), phases.end(), text) != phases.end()) seen.push_back(text);
  }
  EXPECT_EQ(seen, phases);
}

// Components that a script removed stay removed through the load; one the
// template gained since the save is still made, and one removed and added
// again is no longer counted as removed.
TEST_F(DatastoreRestoreTest, ComponentsAScriptRemovedStayRemovedAfterTheLoad) {
  const std::shared_ptr<Entity> entity = store_->AllocObject<Entity>();
  ::veldrin::om::InitEntity(L, entity, "fixture:scout");
  Push("scout", entity);
  ASSERT_EQ(Run(R"(
    scout:remove_component('fixture:alpha')
    scout:remove_component('unit_info')
    scout:remove_component('mob')
    scout:add_component('mob')
  )"),
            "");
  // Saved before the template had beta.
  entity->RemoveComponent(L, "fixture:beta");
  // Adding mob again dropped its entry. The direct RemoveComponent call above, unlike the script's
  // `remove_component`, doesn't keep beta from being made after the load.
  EXPECT_FALSE(entity->GetRemovedComponents().Contains("mob"));
  SaveAndLoad();
  // Otherwise the alpha and beta lines of the first InitEntity would still be found by the
  // searches below.
  ASSERT_EQ(Run("calls = {}"), "");

  Restore();

  const std::shared_ptr<Entity> restored =
      entities_.at(static_cast<int32_t>(entity->GetObjectId()));
  EXPECT_FALSE(restored->HasComponent("fixture:alpha"));
  EXPECT_FALSE(restored->HasComponent("unit_info"));
  EXPECT_TRUE(restored->HasComponent("mob"));
  EXPECT_TRUE(restored->HasComponent("fixture:beta"));
  // No line of alpha at all: its controller is not even initialized, let alone activated.
  EXPECT_EQ(List("calls").find("alpha."), std::string::npos) << List("calls");
  EXPECT_NE(List("calls").find("beta.create"), std::string::npos) << List("calls");
}

// Nothing is saved here. The maps are filled by hand in `store_`, and the entity and data store
// lists passed are empty, so the containers are what the restore has to work on.
TEST_F(DatastoreRestoreTest, ContainerValuesBecomeControllersWhereTheyHaveOne) {
  const std::shared_ptr<DataStore> bound = store_->AllocObject<DataStore>();
  bound->SetData(luabind::newtable(L));
  luabind::globals(L)["c"] = bound->CreateController(bound, "controllers", "fixture:counter", 0);
  const std::shared_ptr<DataStore> unbound = store_->AllocObject<DataStore>();
  store_->RegisterAllocator<LuaMaps>();
  const std::shared_ptr<LuaMaps> maps = store_->AllocObject<LuaMaps>();
  // Aliasing pointers: each points at a map inside the record but shares ownership of the whole
  // record, so `maps` lives as long as one of them does.
  const std::shared_ptr<::veldrin::dm::Point3Map> points(maps, &maps->points);
  const std::shared_ptr<::veldrin::dm::StringMap> names(maps, &maps->names);
  const std::shared_ptr<::veldrin::dm::NumberMap> numbers(maps, &maps->numbers);
  points->Add(csg::Point3(1, 2.5, -3), host_->CastObjectToLua(bound));
  points->Add(csg::Point3(0, 0, 0), host_->CastObjectToLua(unbound));
  points->Add(csg::Point3(4, 4, 4), luabind::object(L, 7));
  // The same data store held through a weak wrapper, which has to lead to its controller as the
  // strong value does.
  names->Add("weak", luabind::object(L, ::veldrin::om::DataStoreRefWrapper{bound}));
  numbers->Add(1, host_->CastObjectToLua(bound));
  modList_ = store_->AllocObject<::veldrin::om::ModList>();
  loaded_.reset();

  // Called directly because the Restore helper allocates from `loaded_`, which is null in this
  // test.
  RestoreDatastoreControllers(*host_, modList_, [this] { return store_->AllocObject<DataStore>(); },
                              {}, {}, {points, names, numbers});

  const luabind::object controller = luabind::globals(L)["c"];
  EXPECT_TRUE(points->Get(csg::Point3(1, 2.5, -3)) == controller);
  // A data store without a controller stays in the map as it was, and so does the plain number 7
  // below.
  EXPECT_EQ(luabind::type(points->Get(csg::Point3(0, 0, 0))), LUA_TUSERDATA);
  EXPECT_TRUE(points->Get(csg::Point3(4, 4, 4)) == luabind::object(L, 7));
  EXPECT_TRUE(names->Get("weak") == controller);
  // The value has a controller, yet it stays a data store, because number maps are not converted;
  // the last check expects the message for that.
  EXPECT_EQ(luabind::type(numbers->Get(1)), LUA_TUSERDATA);
  // Keys are logged with two decimals, so 2.5 appears as 2.50.
  EXPECT_EQ(MessagesWith("restoring pointmap'(1.00, 2.50, -3.00)' datastore with "
                         "'fixture:counter' id:" +
                         std::to_string(bound->GetObjectId()))
                .size(),
            1u);
  EXPECT_EQ(MessagesWith("pointmap key '(0.00, 0.00, 0.00)' datastore " +
                         std::to_string(unbound->GetObjectId()) + " has no controller.  ignoring")
                .size(),
            1u);
  // Entries of string maps are logged with the word pointmap too.
  EXPECT_EQ(MessagesWith("restoring pointmap'weak' datastore").size(), 1u);
  EXPECT_EQ(MessagesWith("unhandled container type: 6").size(), 1u);
}

}  // namespace
}  // namespace veldrin::lua::om
