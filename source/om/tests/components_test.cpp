// The record classes of the object model: what each store can create, the
// field lists and the values of new objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/tests/failed_checks.h"
#include "dm/record.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "om/components/all_components.h"
#include "om/components/data_store.h"
#include "om/components/effect.h"
#include "om/components/model_layer.h"
#include "om/components/register_object_types.h"
#include "om/components/sensor.h"
#include "om/entity.h"
#include "om/om_containers.h"
#include "om/tests/om_test_support.h"

namespace veldrin::om {
namespace {

using testing::BoolBox;
using testing::FieldNames;
using testing::FieldOf;
using testing::FloatBox;
using testing::IntBox;
using testing::PointBox;
using testing::RegionRefBox;
using testing::StringBox;
using testing::TransformBox;

// Each test gets a store of its own with the types already registered. The test of a second
// registration depends on the constructor having done the first.
class ComponentsTest : public ::testing::Test {
 protected:
  // The store is declared further down but, as a member, is constructed before this body runs.
  ComponentsTest() { RegisterObjectTypes(store_); }

  dm::Store store_{1, "game"};
};

// Class name and field count, by object type id; the boxes of their own
// (1023 to 1027) have no field list.
struct TypeRow {
  int type;
  const char* name;
  // The count includes the "entity" field of a component: the 2 for the clock is that field and
  // one more.
  int fields;
};
// The numbers are written out by hand, so adding a field to a class or removing one means changing
// its row here.
const TypeRow kTypes[] = {
    {1001, "entity", 6},
    {1002, "effect", 4},
    {1003, "sensor", 4},
    {1004, "data_store", 5},
    {1005, "model_layer", 3},
    {1006, "error_browser", 1},
    {1007, "clock", 2},
    {1008, "entity_container", 3},
    {1009, "mob", 10},
    {1010, "model_variants", 2},
    {1011, "region_collision_shape", 3},
    {1012, "movement_guard_shape", 2},
    {1013, "movement_modifier_shape", 4},
    {1014, "terrain", 9},
    {1015, "vertical_pathing_region", 3},
    {1016, "effect_list", 6},
    {1017, "render_info", 10},
    {1018, "sensor_list", 2},
    {1019, "destination", 6},
    {1020, "unit_info", 6},
    {1021, "item", 4},
    {1022, "mod_list", 2},
};

TEST_F(ComponentsTest, EveryObjectTypeIdCreatesItsClass) {
  // This loop also covers the boxes 1023 to 1027, which have no row in the table and are checked
  // just for being created under the right id.
  for (int type = 1001; type <= 1027; ++type) {
    SCOPED_TRACE(type);
    const std::shared_ptr<dm::Object> object = store_.AllocObject(type);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetObjectType(), type);
  }
  for (const TypeRow& row : kTypes) {
    SCOPED_TRACE(row.name);
    // The cast gives null for an object that is no record, so a row for a plain box would stop at
    // the assertion.
    const auto record = std::dynamic_pointer_cast<dm::Record>(store_.AllocObject(row.type));
    ASSERT_TRUE(record);
    EXPECT_STREQ(record->GetObjectClassName(), row.name);
    EXPECT_EQ(static_cast<int>(record->GetFields().size()), row.fields);
    // The list was reserved for exactly its fields (the entity reserves none).
    if (row.type != 1001) {
      EXPECT_EQ(record->GetRecordFieldCount(), row.fields);
    }
  }
}

TEST_F(ComponentsTest, ASecondRegistrationFailsAtTheFirstId) {
  // Throwing from the failed check ends the registration at the first duplicate id; that is why a
  // single text is expected below.
  veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::Throw);
  EXPECT_THROW(RegisterObjectTypes(store_), veldrin::testing::FailedCheck);
  ASSERT_EQ(checks.texts.size(), 1u);
}

TEST_F(ComponentsTest, ComponentsDeclareTheirEntityFirstThenTheirFieldsInByteOrder) {
  for (const TypeRow& row : kTypes) {
    SCOPED_TRACE(row.name);
    // The error browser is passed over too; with one field it has no order to check.
    if (row.type == 1001 || row.type == 1006) continue;  // the entity's order is its own
    const auto record = std::dynamic_pointer_cast<dm::Record>(store_.AllocObject(row.type));
    std::vector<std::string> names = FieldNames(*record);
    // From 1007 on a class must begin with "entity". That name is taken out before the order is
    // checked, because it stands first regardless of its spelling: in the destination it comes
    // ahead of "adjacent".
    const bool component = row.type >= 1007;
    if (component) {
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.front(), "entity");
      names.erase(names.begin());
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // In a sorted list equal names are neighbours, so this finds a name that was declared twice.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    // Two objects of one class differ only in their ids.
    const auto other = std::dynamic_pointer_cast<dm::Record>(store_.AllocObject(row.type));
    EXPECT_EQ(FieldNames(*other), FieldNames(*record));
  }
}

TEST_F(ComponentsTest, ACreatorAloneMakesAnEmptyRecord) {
  // This clock is constructed directly and not allocated by a store. Its field list is empty, and
  // asking for its entity must give null or an expired reference.
  const Clock clock;
  EXPECT_TRUE(clock.GetFields().empty());
  EXPECT_FALSE(clock.GetEntityPtr());
  EXPECT_TRUE(clock.GetEntityRef().expired());
}

// Which fields a new object assigns, and to what: an assignment stamps the
// box, a field left as constructed keeps stamp 0.
TEST_F(ComponentsTest, NewObjectsAssignTheirInitialValues) {
  const auto renderInfo = store_.AllocObject<RenderInfo>();
  // FieldOf returns a pointer to the box, so the first star reaches the box and the second its
  // value.
  EXPECT_FLOAT_EQ(**FieldOf<FloatBox>(*renderInfo, "scale"), 0.1f);
  EXPECT_TRUE(**FieldOf<BoolBox>(*renderInfo, "visible"));
  EXPECT_EQ(**FieldOf<IntBox>(*renderInfo, "flags"), 16);
  for (const char* assigned : {"scale", "visible", "flags"})
    EXPECT_NE(FieldOf<dm::Object>(*renderInfo, assigned)->GetLastModified(), 0) << assigned;
  // These are left as constructed. Assigning them in the class, even to the same value, would
  // stamp the box and fail this check.
  for (const char* kept : {"material", "model_variant", "color_map"})
    EXPECT_EQ(FieldOf<dm::Object>(*renderInfo, kept)->GetLastModified(), 0) << kept;

  const auto destination = store_.AllocObject<Destination>();
  EXPECT_EQ(**FieldOf<IntBox>(*destination, "adjacency_flags"), 29);
  // The value in such a box is itself a reference, and for a new destination it is null.
  for (const char* region : {"adjacent", "region", "reserved"})
    EXPECT_FALSE(**FieldOf<RegionRefBox>(*destination, region)) << region;

  const auto item = store_.AllocObject<Item>();
  EXPECT_EQ(**FieldOf<IntBox>(*item, "stacks"), 1);
  EXPECT_EQ(item->GetMaxStacks(), 1);

  const auto effects = store_.AllocObject<EffectList>();
  EXPECT_EQ(**FieldOf<IntBox>(*effects, "next_id"), 1);
  EXPECT_EQ(**FieldOf<IntBox>(*effects, "default_effect_id"), 0);

  const auto shape = store_.AllocObject<RegionCollisionShape>();
  using CollisionBox = dm::Boxed<RegionCollisionShape::RegionCollisionTypes, 5>;
  EXPECT_EQ(**FieldOf<CollisionBox>(*shape, "region_collision_type"), RegionCollisionShape::SOLID);

  const auto modifier = store_.AllocObject<MovementModifierShape>();
  EXPECT_EQ(**FieldOf<FloatBox>(*modifier, "nav_preference_modifier"), 0.0f);
  const auto pathing = store_.AllocObject<VerticalPathingRegion>();
  EXPECT_EQ(**FieldOf<PointBox>(*pathing, "normal"), csg::Point3());

  const auto dataStore = store_.AllocObject<DataStore>();
  EXPECT_EQ(dataStore->GetFlags(), 0);
  EXPECT_FALSE(dataStore->IsDestroyed());
  // The value 0 alone would not tell an assigned field from an untouched one; the stamp does.
  EXPECT_NE(FieldOf<dm::Object>(*dataStore, "flags")->GetLastModified(), 0);
}

TEST_F(ComponentsTest, EachClassCountsWhatItAddsToTheRecord) {
  const auto mob = store_.AllocObject<Mob>();
  const auto entity = store_.AllocObject<Entity>();
  // Both objects report into one profile, which files sizes by class name and then by object.
  dm::MemoryProfile profile;
  mob->GetMemoryProfile(profile);
  entity->GetMemoryProfile(profile);
  // The size of dm::Record is subtracted because the base class makes an entry of its own under
  // "Record", checked below; adding the whole size here would count that part twice.
  EXPECT_EQ(profile["Mob"][mob.get()], sizeof(Mob) - sizeof(dm::Record));
  EXPECT_EQ(profile["om::Entity"][entity.get()], sizeof(Entity) - sizeof(dm::Record));
  EXPECT_EQ(profile["Record"].count(mob.get()), 1u);
  EXPECT_EQ(profile["Record"].count(entity.get()), 1u);
}

TEST_F(ComponentsTest, ADataStoreIsNeverMadeFromJson) {
  const auto dataStore = store_.AllocObject<DataStore>();
  // A try block is used because the message is checked as well as the type; the failure inside it
  // is reached only if nothing was thrown.
  try {
    dataStore->LoadFromJson(json::Node());
    ADD_FAILURE() << "loaded";
  } catch (const std::logic_error& error) {
    // The text is compared whole, including the place named at its end.
    EXPECT_EQ(std::string(error.what()), "not yet implemented: source/om/components/data_store:98");
  }
  // The controller's name is put straight into its box, which is enough for the debug JSON to
  // report it under "__controller".
  FieldOf<StringBox>(*dataStore, "controller_name")->Set("mod:brain");
  json::Node node;
  dataStore->GetDebugJson(node);
  EXPECT_EQ(node.Get<std::string>("__controller"), "mod:brain");
  EXPECT_EQ(node.Get<std::string>("__type"), "data_store");
}

}  // namespace
}  // namespace veldrin::om
