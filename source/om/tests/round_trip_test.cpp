// Every saved field of an entity, of each native component and of a Lua
// component, set to a value other than a new object's, through a save and a
// load of the store: each comes back as saved.
#include <gtest/gtest.h>

#include <unistd.h>

#include <google/protobuf/util/message_differencer.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "csg/quaternion.h"
#include "csg/util.h"
#include "dm/map_iterator.h"
#include "dm/region_boxes.h"
#include "dm/tracer.h"
#include "om/components/all_components.h"
#include "om/components/data_store.h"
#include "om/components/model_layer.h"
#include "om/components/register_object_types.h"
#include "om/om_containers.h"
#include "om/tests/om_store_fixture.h"
#include "om/tests/om_test_support.h"
#include "om/tests/save_file.h"

namespace veldrin::om {
namespace {

using testing::FieldOf;
using testing::FloatBox;
using testing::IntBox;
using testing::PointBox;
using testing::RegionRefBox;
using testing::StringBox;
using testing::TransformBox;

// The saved form of one field; sets and maps compare as sets, since their
// order is the order of a hash table.
std::string SavedForm(const dm::Object& field) {
  // The bytes depend on the order of a set's elements, so two equal sets may give different
  // strings. That is why the test uses this form just to tell a set field from a new one, and
  // SameValue to show that two are equal.
  Protocol::Value value;
  field.SaveValue(dm::Persistence, &value);
  return value.SerializeAsString();
}

bool SameValue(const dm::Object& a, const dm::Object& b, std::string& report) {
  Protocol::Value left, right;
  a.SaveValue(dm::Persistence, &left);
  b.SaveValue(dm::Persistence, &right);
  google::protobuf::util::MessageDifferencer differ;
  // This holds for each repeated field within the value, so [a, b] equals [b, a] in lists too, and
  // a load that merely reorders elements passes.
  differ.set_repeated_field_comparison(google::protobuf::util::MessageDifferencer::AS_SET);
  // The report string has to be registered before Compare, which fills it while it runs.
  differ.ReportDifferencesToString(&report);
  return differ.Compare(left, right);
}

class RoundTripTest : public testing::OmStoreTest {
 protected:
  // Gives a flat slab one unit high, with size * size cells: 4 for size 2, 9 for size 3. The rows
  // each pass a different size, so a region that came back in the wrong field would show as a
  // different region.
  std::shared_ptr<dm::Region3Box> Region(int size) {
    const auto box = store_->AllocObject<dm::Region3Box>();
    csg::Region3 region;
    region.Add(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(size, 1, size)));
    box->Set(region);
    return box;
  }
  // The fixture's save and load, with the client's tracer of category 0 in
  // place before the loaded objects are told, as the client has it.
  std::shared_ptr<Entity> SaveAndLoadEntity(dm::ObjectId id) {
    // The process id keeps test processes that run at the same time from writing to one another's
    // file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("om_round_trip_" + std::to_string(::getpid()) + ".bin");
    std::string error;
    // The checks here are EXPECT, since the ASSERT macros return without a value and so cannot
    // stand in a function that returns a pointer. A failed load returns null instead, and the
    // caller asserts on that.
    EXPECT_TRUE(store_->Save(file.string(), error)) << error;
    client_ = std::make_unique<dm::Store>(2, "game");
    client_->SetInterpreter(host_->GetCallbackThread());
    RegisterObjectTypes(*client_);
    dm::Store::ObjectMap objects;
    const bool loaded = client_->Load(file.string(), error, objects, nullptr);
    // The file goes before the result is looked at, so that a failed load leaves none behind
    // either.
    std::filesystem::remove(file);
    EXPECT_TRUE(loaded) << error;
    if (!loaded) return nullptr;
    // The loaded objects move into the fixture first, so the map outlives this function and is in
    // place when OnLoaded runs.
    loaded_ = std::move(objects);
    client_->AddTracer(std::make_shared<dm::TracerSync>("client objects"), kSync);
    client_->OnLoaded();
    return client_->FetchObject<Entity>(id);
  }
};

// The world the rows set values in.
struct World {
  // The rows are built once, outside the fixture, and so cannot call its Region and Eval. The test
  // hands them over as functions, together with the entities that rows link to the one under test.
  std::shared_ptr<Entity> thing, other, child, attached;
  std::function<std::shared_ptr<dm::Region3Box>(int)> region;
  std::function<luabind::object(const std::string&)> eval;
};

template <typename C>
void SetComponent(const World& world, const std::function<void(C&, const World&)>& set) {
  set(*world.thing->AddComponent<C>(), world);
}

// A row hides the component's type behind a function. The name alone is enough to add an untouched
// component to the fresh entity, while `set` adds the component to `thing` and fills it.
struct Row {
  const char* component;
  std::function<void(const World&)> set;
};

// The name and the type both come from C, so they cannot disagree. The inner lambda copies `set`,
// because the row outlives this call.
template <typename C>
Row RowOf(std::function<void(C&, const World&)> set) {
  return {C::kClassName, [set](const World& world) { SetComponent<C>(world, set); }};
}

// A quarter turn about z combined with a sixth of a turn about y leaves no part of the quaternion
// at zero: the sizes are about 0.61, 0.35, 0.35 and 0.61. A part lost in the save would therefore
// show. The x argument tells a mob's transform from its velocity.
csg::Transform Tilted(double x) {
  csg::Transform t;
  t.position = csg::Point3(x, 2, 3);
  t.orientation = csg::Quaternion(csg::Point3(0, 0, 1), csg::kPi / 2) *
                  csg::Quaternion(csg::Point3(0, 1, 0), csg::kPi / 3);
  t.scale = csg::Point3(2, 2, 2);
  return t;
}

// One row for each native component under test, built on the first call. A value may be arbitrary
// as long as it differs from a new component's. A new saved field needs a value here or an entry
// in NotSet or RebuiltAtLoad, or the test fails on it.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      RowOf<Clock>([](Clock& c, const World&) { c.SetTime(90210); }),
      RowOf<Destination>([](Destination& d, const World& w) {
        FieldOf<IntBox>(d, "adjacency_flags")->Set(3);
        FieldOf<RegionRefBox>(d, "adjacent")->Set(w.region(2));
        FieldOf<dm::Boxed<bool, 5>>(d, "auto_update_adjacent")->Set(true);
        FieldOf<RegionRefBox>(d, "region")->Set(w.region(3));
        FieldOf<RegionRefBox>(d, "reserved")->Set(w.region(4));
      }),
      RowOf<EffectList>([](EffectList& e, const World&) {
        FieldOf<StringBox>(e, "default")->Set("idle");
        FieldOf<StringBox>(e, "initial_pose_animation")->Set("sit");
        // The running effects are listed in RebuiltAtLoad, so they go into the save but are not
        // compared afterwards; the two texts above are.
        e.AddEffect("wave", 40);
        e.AddEffect("dance", 50);
      }),
      RowOf<EntityContainer>([](EntityContainer& c, const World& w) {
        // Two different entities are used, one as a plain child and one on a bone, so that both
        // ways of holding an entity have content to save.
        c.AddChild(w.child);
        c.AddChildToBone(w.attached, "hand");
      }),
      RowOf<Item>([](Item& i, const World&) {
        FieldOf<StringBox>(i, "category")->Set("tool");
        FieldOf<IntBox>(i, "max_stacks")->Set(5);
        i.SetStacks(4);
      }),
      RowOf<Mob>([](Mob& m, const World& w) {
        FieldOf<IntBox>(m, "align_to_grid_flags")->Set(5);
        FieldOf<StringBox>(m, "bone")->Set("shoulder");
        m.SetFlag(Mob::IGNORE_GRAVITY | Mob::SKIP_INTERPOLATION, true);
        m.SetMobCollisionType(Mob::CLUTTER);
        FieldOf<PointBox>(m, "model_origin")->Set(csg::Point3(0.5, 0, 0.5));
        m.SetParent(w.other);
        FieldOf<PointBox>(m, "region_origin")->Set(csg::Point3(-0.5, 1, 0));
        FieldOf<TransformBox>(m, "transform")->Set(Tilted(1));
        FieldOf<TransformBox>(m, "velocity")->Set(Tilted(-1));
      }),
      RowOf<ModList>([](ModList& m, const World& w) {
        FieldOf<dm::StringLuaMap>(m, "mods")->Add("fixture", w.eval("{version = 3, name = 'f'}"));
      }),
      RowOf<ModelVariants>([](ModelVariants& v, const World&) {
        // The layer is an object of its own, and the fields listed for the component do not
        // include the layer's. The end of the test therefore looks at these two values separately.
        const auto layer = v.AddVariant("open");
        FieldOf<dm::Set<std::string>>(*layer, "models")->Insert("lid.qb");
        FieldOf<dm::Boxed<bool, 5>>(*layer, "transparent")->Set(true);
      }),
      RowOf<MovementGuardShape>(
          [](MovementGuardShape& g, const World& w) { g.SetRegion(w.region(5)); }),
      RowOf<MovementModifierShape>([](MovementModifierShape& m, const World& w) {
        m.SetModifier(0.75f);
        m.SetNavPreferenceModifier(0.9f);  // outside what a definition may give
        m.SetRegion(w.region(6));
      }),
      RowOf<RegionCollisionShape>([](RegionCollisionShape& r, const World& w) {
        FieldOf<RegionRefBox>(r, "region")->Set(w.region(7));
        r.SetRegionCollisionType(RegionCollisionShape::PLATFORM);
      }),
      RowOf<RenderInfo>([](RenderInfo& r, const World& w) {
        FieldOf<StringBox>(r, "animation_table")->Set("anims.json");
        // The set is filled directly, because AttachEntity would also take the entity out of its
        // parent and so change more than this field.
        FieldOf<dm::Set<std::weak_ptr<Entity>>>(r, "attached_entities")->Insert(w.other);
        FieldOf<StringBox>(r, "color_map")->Set("colors.json");
        // An empty definition already gives 16, so the added 4 is what makes the value differ.
        FieldOf<IntBox>(r, "flags")->Set(4 | 16);
        FieldOf<StringBox>(r, "material")->Set("wood");
        FieldOf<dm::Set<std::string>>(r, "material_maps")->Insert("a.json");
        FieldOf<StringBox>(r, "model_variant")->Set("open");
        FieldOf<FloatBox>(r, "scale")->Set(0.25f);
        FieldOf<dm::Boxed<bool, 5>>(r, "visible")->Set(false);
      }),
      RowOf<SensorList>([](SensorList& s, const World&) { s.AddSensor("sight", 4); }),
      RowOf<Terrain>([](Terrain& t, const World&) {
        t.AddTile(csg::Region3(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(40, 2, 40))));
        FieldOf<dm::Boxed<csg::Region3, 5>>(t, "delta_region")
            ->Set(csg::Region3(csg::Cube3(csg::Point3(1, 1, 1), csg::Point3(2, 2, 2))));
      }),
      RowOf<UnitInfo>([](UnitInfo& u, const World&) {
        FieldOf<StringBox>(u, "description")->Set("a walker");
        FieldOf<StringBox>(u, "display_name")->Set("Alice");  // without a custom name
        FieldOf<StringBox>(u, "icon")->Set("alice.png");
        u.SetPlayerId("player_3");
      }),
      RowOf<VerticalPathingRegion>([](VerticalPathingRegion& v, const World& w) {
        v.SetNormal(csg::Point3(1, 0, 0));
        v.SetRegion(w.region(8));
      }),
  };
  return rows;
}

// Fields that a new value cannot reach from here, with why; every other
// field must differ from a new object's and come back as saved.
const std::map<std::string, const char*>& NotSet() {
  // These fields are excused just from having to differ from a new object's. They are still
  // compared after the load, so even an unset value must come back unchanged. The keys have the
  // form that FieldsOf builds, component name, dot, field name.
  static const std::map<std::string, const char*> fields = {
      {"unit_info.custom_name", "a custom name would keep the unit information in the older form"},
      {"terrain.block_types_config_file", "the load reads the named file"},
      {"terrain.ring_tesselator_config_file", "the load reads the named file"},
      {"terrain.interior_tiles", "filled by the tesselation of a configured terrain"},
      {"terrain.mined_region_tiles", "filled by the tesselation of a configured terrain"},
      {"data_store.destroyed", "a destroyed store keeps no controller"},
  };
  return fields;
}

// Fields that a load builds anew from the rest by design, not from the save.
const std::map<std::string, const char*>& RebuiltAtLoad() {
  // A field listed here skips both the check for a new value and the comparison by name, so an
  // entry gives up more than one in NotSet. It still counts towards the number of fields.
  static const std::map<std::string, const char*> fields = {
      {"effect_list.effects", "running effects end with the game that ran them"},
      {"effect_list.default_effect_id", "the default effect starts again"},
      {"effect_list.next_id", "counts on from the default effect started again"},
      {"terrain.water_tight_region_delta", "made fresh from the tiles"},
  };
  return fields;
}

// The object is borrowed from the store that holds the record and must not be used after that
// store is gone. The test checks for null before it reads a saved field.
struct Field {
  std::string name;
  const dm::Object* object;
};

std::vector<Field> FieldsOf(const std::string& prefix, const dm::Record& record) {
  std::vector<Field> fields;
  // The record lists its fields by name and id, and the store resolves the id to the object. With
  // the prefix "mob", the field "bone" becomes "mob.bone". Fields registered with the record are
  // found this way without being named in the test.
  for (const dm::Record::Field& field : record.GetFields()) {
    fields.push_back(
        {prefix + "." + field.name.c_str(), record.GetStore().FetchStaticObject(field.id)});
  }
  return fields;
}

// The entity's fields, each component's and the Lua component's, by name.
std::vector<Field> AllFields(const Entity& entity) {
  std::vector<Field> fields = FieldsOf("entity", entity);
  for (const auto& [name, component] : entity.GetComponents()) {
    if (!component) continue;
    for (Field& field : FieldsOf(name.c_str(), *component)) {
      // A component's own "entity" field, such as "mob.entity", is left out, so neither the
      // comparisons nor the count of fields include it.
      if (field.name != std::string(name.c_str()) + ".entity") fields.push_back(std::move(field));
    }
  }
  // The prefix is "data_store" and not the component's name "mod:brain", which is what the key
  // "data_store.destroyed" in NotSet relies on.
  if (const auto brain = entity.GetLuaComponent("mod:brain")) {
    for (Field& field : FieldsOf("data_store", *brain)) fields.push_back(std::move(field));
  }
  return fields;
}

TEST_F(RoundTripTest, EverySavedFieldComesBackAsSaved) {
  World world;
  world.other = MakeEntity();  // the root
  world.thing = MakeEntity();
  world.child = MakeEntity();
  world.attached = MakeEntity();
  world.region = [this](int size) { return Region(size); };
  world.eval = [this](const std::string& text) { return Eval(text); };

  // A new entity with every component, for the values of new fields.
  const std::shared_ptr<Entity> fresh = MakeEntity();
  // The components are added by name and no row's `set` runs, so their fields keep the values of
  // new objects. The forms are stored as strings, ready for comparison with `thing`.
  for (const Row& row : Rows()) fresh->AddComponent(row.component);
  fresh->AddLuaComponent("mod:brain", store_->AllocObject<DataStore>());
  std::map<std::string, std::string> newValues;
  for (const Field& field : AllFields(*fresh)) newValues[field.name] = SavedForm(*field.object);

  // A save keeps only removed components its template lists.
  WriteModJson("entities/thing.json", R"({"components": {"mod:gone": {}}})");
  world.thing->SetUri("fixture/entities/thing.json");
  world.thing->SetDebugText("thing");
  world.thing->SetPlayerId("player_2");
  FieldOf<dm::Set<std::string>>(*world.thing, "removed_components")->Insert("mod:gone");
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.component);
    row.set(world);
  }
  const auto brain = store_->AllocObject<DataStore>();
  FieldOf<StringBox>(*brain, "controller_name")->Set("mod:brain");
  FieldOf<StringBox>(*brain, "controller_type")->Set("components");
  FieldOf<IntBox>(*brain, "flags")->Set(1);
  brain->SetData(Eval("{n = 1, list = {1, 2, 3}, name = 'brain'}"));
  world.thing->AddLuaComponent("mod:brain", brain);

  // The list is taken after the rows have run and the Lua component is added, since components
  // added later would be missing from it.
  const std::vector<Field> saved = AllFields(*world.thing);
  std::map<std::string, std::string> before;
  for (const Field& field : saved) {
    SCOPED_TRACE(field.name);
    ASSERT_TRUE(field.object);
    before[field.name] = SavedForm(*field.object);
    if (NotSet().count(field.name) || RebuiltAtLoad().count(field.name)) continue;
    // Without this check, the lookup below would insert an empty string for an unknown name, and
    // the comparison could then pass without a real value to compare with.
    ASSERT_TRUE(newValues.count(field.name)) << "a new entity has no such field";
    EXPECT_NE(before[field.name], newValues[field.name]) << "the row leaves it as new";
  }

  // The id from the saving store also finds the entity in the new store. The original stays alive
  // in the first store, so the two can be compared field by field.
  const auto loaded = SaveAndLoadEntity(world.thing->GetObjectId());
  ASSERT_TRUE(loaded);
  std::map<std::string, const dm::Object*> after;
  for (const Field& field : AllFields(*loaded)) after[field.name] = field.object;
  for (const Field& field : saved) {
    SCOPED_TRACE(field.name);
    if (RebuiltAtLoad().count(field.name)) continue;
    // This has to stop the test: the lookup below would otherwise insert a null pointer for the
    // missing name and dereference it.
    ASSERT_TRUE(after.count(field.name)) << "gone after the load";
    std::string report;
    EXPECT_TRUE(SameValue(*field.object, *after[field.name], report)) << report;
  }
  // The loop finds the saved fields that it compares, but not extra ones or a missing rebuilt one.
  // Equal counts rule out a field that is simply added or lost.
  EXPECT_EQ(after.size(), saved.size());

  // What the fields point to: the regions, the layer and the sensor.
  for (const Field& field : saved) {
    const auto* box = dynamic_cast<const RegionRefBox*>(field.object);
    // Fields of other types give null from the cast, and a box that refers to no region has
    // nothing to follow, so both are passed over.
    if (!box || !box->Get()) continue;
    SCOPED_TRACE(field.name);
    // RebuiltAtLoad is not consulted in this loop, so a rebuilt field that refers to a region must
    // still end up with an equal one.
    const auto* loadedBox = dynamic_cast<const RegionRefBox*>(after[field.name]);
    ASSERT_TRUE(loadedBox && loadedBox->Get());
    // The first Get gives the region box that the field refers to and the second its region, so
    // this compares the shapes and not just the references.
    EXPECT_EQ(loadedBox->Get()->Get(), box->Get()->Get());
  }
  // The variant is looked up by the name its row gave it, and then the layer's own fields are read
  // from the loaded store.
  const auto layer = loaded->GetComponent<ModelVariants>()->GetVariants().Get("open");
  ASSERT_TRUE(layer);
  EXPECT_TRUE(FieldOf<dm::Set<std::string>>(*layer, "models")->Contains("lid.qb"));
  using BoolBox = dm::Boxed<bool, 5>;
  EXPECT_TRUE(**FieldOf<BoolBox>(*layer, "transparent"));
  // The table is checked by a Lua expression, with the data as `value`. The length of `list` shows
  // that the nested table came back too, not just the plain members.
  EXPECT_TRUE(Check(loaded->GetLuaComponent("mod:brain")->GetData(),
                    "return value.n == 1 and #value.list == 3 and value.name == 'brain'"));
}

}  // namespace
}  // namespace veldrin::om
