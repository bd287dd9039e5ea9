// Mobs, containers, render info and model variants through a save file:
// their values, the watches a container keeps, and saves of older layouts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "csg/quaternion.h"
#include "csg/util.h"
#include "dm/tracer.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/model_layer.h"
#include "om/components/model_variants.h"
#include "om/components/register_object_types.h"
#include "om/components/render_info.h"
#include "om/om_containers.h"
#include "om/tests/component_fixture.h"
#include "om/tests/om_test_support.h"
#include "om/tests/save_file.h"

namespace veldrin::om {
namespace {

namespace fs = std::filesystem;
using testing::FieldNames;
using testing::FieldOf;
using testing::SaveFile;

// The entry of a record's saved field list, by name.
Protocol::Record::Entry* SavedField(Protocol::Object& record, const char* name) {
  // The list belongs to the record's own message, so a change made through the returned entry
  // edits the save in place.
  auto* fields = record.mutable_value()->MutableRepeatedExtension(Protocol::Record::record_fields);
  for (Protocol::Record::Entry& field : *fields) {
    if (field.field() == name) return &field;
  }
  // The name must be one the record was saved with: callers use the result at once, and null comes
  // back only together with a recorded failure.
  ADD_FAILURE() << "no field " << name;
  return nullptr;
}

// Tests build objects in store_, write them with Save, may edit the file through SaveFile, and
// read it with Load into client_. The originals stay alive beside the loaded ones, so the two can
// be compared.
class ComponentSaveLoadTest : public testing::ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    // The process id in the name keeps test processes that run side by side from writing to the
    // same file.
    file_ = fs::temp_directory_path() / ("om_components_" + std::to_string(::getpid()) + ".bin");
  }
  void TearDown() override {
    // A test that saved nothing has no file; remove then returns false and does not throw.
    fs::remove(file_);
    // The loaded objects go before the store they belong to, and both go before the base class's
    // teardown, because client_ was given an interpreter from host_.
    loaded_.clear();
    client_.reset();
    ComponentTest::TearDown();
  }

  void Save() {
    std::string error;
    ASSERT_TRUE(store_->Save(file_.string(), error)) << error;
  }
  // Into a fresh store of the client's kind, with its tracer of category 0
  // in place before the loaded objects are told.
  bool Load(std::string& error) {
    // A test may load twice, so objects of the earlier load are released before their store is
    // replaced on the next line.
    loaded_.clear();
    client_ = std::make_unique<dm::Store>(2, "game");
    client_->SetInterpreter(host_->GetCallbackThread());
    // The types must be known before the load, which has to create each object from its type id.
    RegisterObjectTypes(*client_);
    dm::Store::ObjectMap objects;
    // Objects are read into a local map, so a failed load leaves loaded_ empty.
    if (!client_->Load(file_.string(), error, objects, nullptr)) return false;
    // This map keeps the loaded objects alive for the test; erasing an entity from it destroys
    // that entity.
    loaded_ = std::move(objects);
    client_->AddTracer(std::make_shared<dm::TracerSync>("client objects"), kSync);
    client_->OnLoaded();
    return true;
  }
  // The original supplies nothing but its id and its type; the object returned is the one in
  // client_.
  template <typename T>
  std::shared_ptr<T> Loaded(const std::shared_ptr<T>& original) {
    return client_->FetchObject<T>(original->GetObjectId());
  }

  fs::path file_;
  std::unique_ptr<dm::Store> client_;
  dm::Store::ObjectMap loaded_;
};

TEST_F(ComponentSaveLoadTest, EveryComponentKeepsItsValues) {
  const auto root = NewEntity();
  const auto holder = NewEntity("testmod/cart.json");
  // The chain runs from the child to the holder to the root, which lets the world transform check
  // below climb two levels after the load.
  holder->AddComponent<Mob>()->SetParent(root);
  const auto container = holder->AddComponent<EntityContainer>();
  const auto child = NewEntity("testmod/crate.json");
  const auto item = NewEntity("testmod/lamp.json");
  container->AddChild(child);
  // The item first hangs on a bone of the container. Attaching it to the render info further down
  // takes it out again, so the loaded container is expected to have no attached items.
  container->AddChildToBone(item, "hook");

  const auto mob = child->GetComponent<Mob>();
  mob->LoadFromJson(Definition("mob", R"({"align_to_grid": ["y"], "mob_collision_type": "titan",
      "region_origin": {"x": 0.5, "y": 0, "z": 0.5}, "has_free_will": true})"));
  // One flag comes from the definition and the other from a setter; both must be in the loaded
  // value.
  mob->SetIgnoreGravity(true);
  mob->MoveTo(csg::Point3(1, 2, 3));
  mob->TurnTo(90);

  const auto info = child->AddComponent<RenderInfo>();
  info->LoadFromJson(Definition("info", R"({"scale": 0.5, "material": "wood",
      "material_maps": ["a", "b"], "can_attach_entities": true})"));
  info->AttachEntity(item);
  const auto variants = child->AddComponent<ModelVariants>();
  variants->LoadFromJson(Definition("variants", R"({"default": {"models": ["crate.qb"]},
      "open": {"models": ["crate.qb", "lid.qb"]}})"));

  Save();
  std::string error;
  ASSERT_TRUE(Load(error)) << error;

  const auto loadedMob = Loaded(mob);
  ASSERT_TRUE(loadedMob);
  EXPECT_EQ(loadedMob->GetFlags(), Mob::HAS_FREE_WILL | Mob::IGNORE_GRAVITY);
  EXPECT_EQ(loadedMob->GetMobCollisionType(), Mob::TITAN);
  // Aligning along y alone gives the value 2.
  EXPECT_EQ(loadedMob->GetAlignToGridFlags(), 2);
  EXPECT_EQ(loadedMob->GetRegionOrigin(), csg::Point3(0.5, 0, 0.5));
  EXPECT_EQ(loadedMob->GetLocation(), csg::Point3(1, 2, 3));
  // The facing is stored as part of a rotation and turned back into degrees, so it is compared
  // with a tolerance.
  EXPECT_NEAR(loadedMob->GetFacing(), 90, 1e-4);
  // Comparing pointers shows that the link leads to the holder of the loaded store and not to the
  // original one.
  EXPECT_EQ(loadedMob->GetParent().lock(), Loaded(holder));
  std::weak_ptr<Entity> topmost;
  loadedMob->GetWorldTransform(topmost);
  EXPECT_EQ(topmost.lock(), Loaded(root));

  const auto loadedContainer = Loaded(container);
  ASSERT_TRUE(loadedContainer);
  EXPECT_EQ(loadedContainer->GetChildren().Get(child->GetObjectId()).lock(), Loaded(child));
  EXPECT_TRUE(loadedContainer->GetAttachedItems().IsEmpty());  // attaching took it out

  const auto loadedInfo = Loaded(info);
  ASSERT_TRUE(loadedInfo);
  EXPECT_FLOAT_EQ(loadedInfo->GetScale(), 0.5f);
  EXPECT_EQ(loadedInfo->GetMaterial(), "wood");
  // A new render info starts with 16; the 4 and the 1 were added by the definition and the
  // attachment, 21 in all.
  EXPECT_EQ(loadedInfo->GetFlags(), 16 | 4 | 1);
  EXPECT_EQ(loadedInfo->GetMaterialMaps().GetSize(), 2u);
  // Removal looks the entity up by its uri, so this checks both that the attachment was saved and
  // that the item kept its uri.
  EXPECT_TRUE(loadedInfo->RemoveEntity("testmod/lamp.json").lock() == Loaded(item));

  const auto loadedVariants = Loaded(variants);
  ASSERT_TRUE(loadedVariants);
  ASSERT_EQ(loadedVariants->GetVariants().GetSize(), 2);
  const auto open = loadedVariants->GetVariants().Get("open");
  ASSERT_TRUE(open);
  const auto* models = FieldOf<dm::Set<std::string>>(*open, "models");
  ASSERT_TRUE(models);
  // Both sides are sets because the order of the models does not matter here.
  EXPECT_EQ(std::set<std::string>(models->begin(), models->end()),
            (std::set<std::string>{"crate.qb", "lid.qb"}));
}

// Both maps are watched again after a save was loaded, so neither keeps a
// destroyed entity.
TEST_F(ComponentSaveLoadTest, ALoadedContainerForgetsDestroyedEntitiesOfBothMaps) {
  const auto holder = NewEntity();
  const auto container = holder->AddComponent<EntityContainer>();
  const auto child = NewEntity();
  const auto item = NewEntity();
  container->AddChild(child);
  container->AddChildToBone(item, "belt");
  Save();
  std::string error;
  ASSERT_TRUE(Load(error)) << error;
  const auto loaded = Loaded(container);
  ASSERT_TRUE(loaded);
  // Both entries have to be present first, or the empty maps at the end would prove nothing about
  // the watches.
  ASSERT_EQ(loaded->GetChildren().GetSize(), 1);
  ASSERT_EQ(loaded->GetAttachedItems().GetSize(), 1);
  // Erasing the entity from loaded_ destroys it. The maps are read right afterwards without any
  // update in between, so the container must hear of it during the erase.
  loaded_.erase(child->GetObjectId());
  loaded_.erase(item->GetObjectId());
  EXPECT_TRUE(loaded->GetChildren().IsEmpty());
  EXPECT_TRUE(loaded->GetAttachedItems().IsEmpty());
}

// Older saves kept one boolean per mob flag and the render info's cache flag
// on its own; their values are not carried over.
TEST_F(ComponentSaveLoadTest, SavesWithTheOldFlagFieldsLoadWithTheDefaults) {
  const auto entity = NewEntity();
  const auto mob = entity->AddComponent<Mob>();
  // Free will is switched on, and the cache flag below switched off, because these differ from the
  // defaults: a value carried over from the old fields would show.
  mob->SetHasFreeWill(true);
  mob->MoveTo(csg::Point3(4, 0, 4));
  const auto info = entity->AddComponent<RenderInfo>();
  info->RefreshFromJson(Definition("info", R"({"cache_model_geometry": false,
                                               "has_material_maps": true})"));
  info->SetMaterial("glass");
  // The layouts are taken from records that never went through a migration, as the standard for
  // the migrated ones.
  const std::vector<std::string> mobFields = FieldNames(*mob);
  const std::vector<std::string> infoFields = FieldNames(*info);
  Save();
  {
    // The inner scope ends the edit, with the file written, before Load opens it.
    SaveFile save(file_);
    Protocol::Object& mobRecord = save.ObjectOf(mob->GetObjectId());
    // Renaming the entry does two things at once: the current "flags" field is missing from the
    // save, and the first old field is there, pointing to a box that exists.
    SavedField(mobRecord, "flags")->set_field("interpolate_movement");
    // Stand-alone ids for the four added fields, 900000 to 900003; the test creates no boxes for
    // them.
    int spare = 900000;
    for (const char* old :
         {"in_free_motion", "ignore_gravity", "has_free_will", "allow_vertical_adjacent"}) {
      auto* entry = mobRecord.mutable_value()->AddExtension(Protocol::Record::record_fields);
      entry->set_field(old);
      entry->set_value(spare++);
    }
    // The render info had a single old field, so a rename is enough and no entries are added.
    SavedField(save.ObjectOf(info->GetObjectId()), "flags")->set_field("cache_model_geometry");
    save.Write();
  }
  std::string error;
  ASSERT_TRUE(Load(error)) << error;
  const auto loadedMob = Loaded(mob);
  ASSERT_TRUE(loadedMob);
  // The mob was saved with free will on; zero shows that the default was used. The location, in a
  // field left alone, must come through.
  EXPECT_EQ(loadedMob->GetFlags(), 0);
  EXPECT_EQ(loadedMob->GetLocation(), csg::Point3(4, 0, 4));
  const auto loadedInfo = Loaded(info);
  ASSERT_TRUE(loadedInfo);
  EXPECT_EQ(loadedInfo->GetFlags(), RenderInfo::CACHE_MODEL_GEOMETRY);
  EXPECT_EQ(loadedInfo->GetMaterial(), "glass");

  // The migrated records have the current layout, and save and load again.
  std::multiset<std::string> expectedMob(mobFields.begin(), mobFields.end());
  // The names are compared as multisets: a migrated record may list its fields in another order,
  // but an old name left behind or a field registered twice would show.
  const std::vector<std::string> nowMob = FieldNames(*loadedMob);
  EXPECT_EQ(std::multiset<std::string>(nowMob.begin(), nowMob.end()), expectedMob);
  std::multiset<std::string> expectedInfo(infoFields.begin(), infoFields.end());
  const std::vector<std::string> nowInfo = FieldNames(*loadedInfo);
  EXPECT_EQ(std::multiset<std::string>(nowInfo.begin(), nowInfo.end()), expectedInfo);
  // The flag is set on the migrated record, so the second round trip proves that its new field is
  // really saved. The client's store overwrites the file and is then replaced by a fresh one.
  loadedMob->SetHasFreeWill(true);
  ASSERT_TRUE(client_->Save(file_.string(), error)) << error;
  ASSERT_TRUE(Load(error)) << error;
  EXPECT_EQ(Loaded(mob)->GetFlags(), Mob::HAS_FREE_WILL);
}

TEST_F(ComponentSaveLoadTest, ASavedCollisionTypeOutsideTheEnumerationReadsAsNone) {
  veldrin::testing::ScopedCategoryLevel level(log::categories.om.mob, 1);
  const auto entity = NewEntity("testmod/odd.json");
  const auto mob = entity->AddComponent<Mob>();
  // The value is valid when saved; the edit of the file below is what puts it out of range.
  mob->SetMobCollisionType(Mob::HUMANOID);
  // A second mob with a valid type shows that the replacement touches just the bad value, and it
  // must add no message to the count at the end.
  const auto other = NewEntity()->AddComponent<Mob>();
  other->SetMobCollisionType(Mob::TITAN);
  Save();
  {
    SaveFile save(file_);
    // A record's entry holds the id of the field's box, not its value. The edit therefore takes
    // two steps: read the id here, then change the integer in the box's own object.
    const dm::ObjectId box =
        SavedField(save.ObjectOf(mob->GetObjectId()), "mob_collision_type")->value();
    save.ObjectOf(box).mutable_value()->SetExtension(Protocol::integer, 9);
    save.Write();
  }
  std::string error;
  ASSERT_TRUE(Load(error)) << error;
  const auto loaded = Loaded(mob);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetMobCollisionType(), Mob::NONE);
  EXPECT_TRUE(loaded->GetMobCollisionRegion().IsEmpty());
  EXPECT_EQ(Loaded(other)->GetMobCollisionType(), Mob::TITAN);
  EXPECT_EQ(
      MessagesWith("has the unknown mob_collision_type 9 in the save; it is read as none").size(),
      1u);
}

// A hand-edited orientation that is no rotation loads as a unit quaternion,
// keeping what direction it has; a tilt a script set is kept as saved.
TEST_F(ComponentSaveLoadTest, ASavedOrientationLoadsAsAUnitQuaternionKeepingATilt) {
  veldrin::testing::ScopedCategoryLevel level(log::categories.om.mob, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A quarter turn about y has w and y of about 0.7071 and x and z of 0. Scaled by 3 they become
  // about 2.1213, and dividing by the length 3 gives the quarter turn back.
  const csg::Quaternion quarter(csg::Point3(0, 1, 0), csg::kPi / 2);
  const csg::Quaternion tilted = quarter * csg::Quaternion(csg::Point3(1, 0, 0), csg::kPi / 6);
  const csg::Quaternion onItsSide(csg::Point3(0, 0, 1), csg::kPi / 2);
  // The saved value is written into the file, the loaded one is expected back, and the last field
  // tells whether a message is due. A finite, nonzero length is scaled to one; the remaining bad
  // cases fall back to the default quaternion. 1e200 belongs to these because its square, 1e400,
  // overflows a double to infinity.
  const struct {
    const char* name;
    csg::Quaternion saved;
    csg::Quaternion loaded;
    bool repaired;
  } kCases[] = {
      {"scaled", 3 * quarter, quarter, true},
      {"scaled tilt", 0.5 * tilted, tilted, true},
      {"zero", csg::Quaternion(0, 0, 0, 0), csg::Quaternion(), true},
      {"not a number", csg::Quaternion(nan, 0, 1, 0), csg::Quaternion(), true},
      {"infinite", csg::Quaternion(1, inf, 0, 0), csg::Quaternion(), true},
      {"too large to square", csg::Quaternion(1e200, 0, 0, 0), csg::Quaternion(), true},
      {"tilted", tilted, tilted, false},
      {"laid on its side", onItsSide, onItsSide, false},
      {"pitched straight up", csg::Quaternion(csg::Point3(1, 0, 0), csg::kPi / 2),
       csg::Quaternion(csg::Point3(1, 0, 0), csg::kPi / 2), false},
  };
  std::vector<std::shared_ptr<Mob>> mobs;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    mobs.push_back(NewEntity()->AddComponent<Mob>());
    // None of the cases expects a turn of 45 degrees, so an edit that failed to reach the file
    // would be noticed.
    mobs.back()->TurnTo(45);
  }
  Save();
  {
    SaveFile save(file_);
    for (size_t i = 0; i < mobs.size(); ++i) {
      // As with the collision type, the record leads to the box, and the box holds the transform.
      const dm::ObjectId box =
          SavedField(save.ObjectOf(mobs[i]->GetObjectId()), "transform")->value();
      Protocol::Value* value = save.ObjectOf(box).mutable_value();
      auto* q = value->MutableExtension(Protocol::transform)->mutable_orientation();
      q->set_w(kCases[i].saved.w);
      q->set_x(kCases[i].saved.x);
      q->set_y(kCases[i].saved.y);
      q->set_z(kCases[i].saved.z);
    }
    save.Write();
  }
  // Set up just before the load, so it catches checks that fail while the bad orientations are
  // read; none may.
  veldrin::testing::FailedChecks checks;
  std::string error;
  ASSERT_TRUE(Load(error)) << error;
  size_t repairs = 0;
  for (size_t i = 0; i < mobs.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    const auto loaded = Loaded(mobs[i]);
    ASSERT_TRUE(loaded);
    const csg::Quaternion q = loaded->GetRotation();
    const csg::Quaternion& expected = kCases[i].loaded;
    EXPECT_NEAR(q.w, expected.w, 1e-9);
    EXPECT_NEAR(q.x, expected.x, 1e-9);
    EXPECT_NEAR(q.y, expected.y, 1e-9);
    EXPECT_NEAR(q.z, expected.z, 1e-9);
    if (kCases[i].repaired) {
      ++repairs;
    } else {
      // Exact equality is asked for on top of the tolerance above: a valid rotation must not be
      // scaled again, which could change its last digits.
      EXPECT_EQ(q, kCases[i].saved) << "a valid tilt comes back as saved";
    }
  }
  // The text after << is evaluated only when the expectation fails, so texts[0] is not read from
  // an empty list.
  EXPECT_TRUE(checks.texts.empty()) << checks.texts[0];
  // The count comes from the table, six of nine cases here, so there is one message for each
  // repaired mob and none for the valid ones.
  EXPECT_EQ(
      MessagesWith("has an orientation in the save that is no unit quaternion; it is read as one")
          .size(),
      repairs);
}

}  // namespace
}  // namespace veldrin::om
