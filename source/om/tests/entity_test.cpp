// The entity and its components in one store, without Lua.
#include "om/entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "dm/record_trace.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tracer.h"
#include "lib/json/node.h"
#include "om/components/all_components.h"
#include "om/components/data_store.h"
#include "om/components/register_object_types.h"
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

// Goes through the stream operator for shared pointers, so a null entity can be passed and prints
// a text of its own.
std::string Printed(const std::shared_ptr<Entity>& entity) {
  std::ostringstream text;
  text << entity;
  return text.str();
}

// The framework builds a new fixture for each test, so each one starts with an empty store and its
// ids count from the beginning.
class EntityTest : public ::testing::Test {
 protected:
  // The types are registered before a test body runs, so NewEntity and the components made by name
  // find their classes in the store.
  EntityTest() { RegisterObjectTypes(store_); }

  std::shared_ptr<Entity> NewEntity() { return store_.AllocObject<Entity>(); }

  dm::Store store_{1, "game"};
};

TEST_F(EntityTest, ANewEntityDeclaresItsFieldsInOrder) {
  const auto entity = NewEntity();
  EXPECT_EQ(FieldNames(*entity),
            (std::vector<std::string>{"components", "lua_components", "debug_text", "uri",
                                      "player_id", "removed_components"}));
  // The fields take the ids after the entity's own.
  EXPECT_EQ(entity->GetFields().front().id, entity->GetObjectId() + 1);
}

TEST_F(EntityTest, AddingByNameCreatesOnceAndCachesTheMob) {
  const auto entity = NewEntity();
  const std::shared_ptr<Component> mob = entity->AddComponent("mob");
  ASSERT_TRUE(mob);
  EXPECT_EQ(mob->GetObjectType(), Mob::kObjectType);
  EXPECT_EQ(&mob->GetStore(), &store_);
  EXPECT_EQ(mob->GetEntityPtr(), entity);
  // The map, the lookup by class and the raw peek must all lead to the one object that
  // AddComponent returned.
  EXPECT_EQ(entity->GetComponents().Get(core::StaticString("mob")), mob);
  EXPECT_EQ(entity->GetComponent<Mob>(), mob);
  EXPECT_EQ(entity->PeekComponent<Mob>(), mob.get());

  // Counted after the first add, so a second one that built a spare component would show, even if
  // it returned the old one.
  const size_t objects = store_.GetObjectCount();
  EXPECT_EQ(entity->AddComponent("mob"), mob);
  EXPECT_EQ(entity->AddComponent<Mob>(), mob);
  EXPECT_EQ(store_.GetObjectCount(), objects);
}

TEST_F(EntityTest, NamesOutsideTheTableAddNothing) {
  const auto entity = NewEntity();
  const size_t objects = store_.GetObjectCount();
  // The match is exact: "Mob" differs from "mob" only in case and "mobs" only by its last letter.
  for (const char* name : {"Mob", "mobs", "", "data_store", "entity"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(entity->AddComponent(name));
    EXPECT_FALSE(entity->HasComponent(name));
  }
  EXPECT_TRUE(entity->GetComponents().IsEmpty());
  // A refused name must not leave an object behind either; the empty map alone would not show
  // that.
  EXPECT_EQ(store_.GetObjectCount(), objects);
}

TEST_F(EntityTest, EveryComponentNameMakesItsOwnClass) {
  const auto entity = NewEntity();
  // The type numbers are written out instead of read from the classes' constants, so changing a
  // constant fails here.
  const struct {
    const char* name;
    int type;
  } kComponents[] = {
      {"clock", 1007},
      {"destination", 1019},
      {"effect_list", 1016},
      {"entity_container", 1008},
      {"item", 1021},
      {"mob", 1009},
      {"mod_list", 1022},
      {"model_variants", 1010},
      {"movement_guard_shape", 1012},
      {"movement_modifier_shape", 1013},
      {"region_collision_shape", 1011},
      {"render_info", 1017},
      {"sensor_list", 1018},
      {"terrain", 1014},
      {"unit_info", 1020},
      {"vertical_pathing_region", 1015},
  };
  for (const auto& c : kComponents) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<Component> component = entity->AddComponent(c.name);
    ASSERT_TRUE(component);
    EXPECT_EQ(component->GetObjectType(), c.type);
    // The class name is the same word as the name in the component map, so either can be used to
    // look a component up.
    EXPECT_STREQ(component->GetObjectClassName(), c.name);
    EXPECT_EQ(entity->GetComponent(c.name), component);
    EXPECT_TRUE(entity->HasComponent(c.name));
  }
  // The sixteen rows have different names, so this size also shows that no add replaced the entry
  // of another or brought in an extra component.
  EXPECT_EQ(entity->GetComponents().GetSize(), 16);
}

// A removed component held elsewhere must not stay reachable through a
// cache: it is in no map, so nothing of it would be saved or replicated.
TEST_F(EntityTest, RemovingACachedComponentResetsItsCache) {
  const auto entity = NewEntity();
  // These three pointers keep the components alive past their removal. Without them a forgotten
  // cache might look empty merely because its component had ended.
  const std::shared_ptr<Terrain> terrain = entity->AddComponent<Terrain>();
  const std::shared_ptr<Mob> mob = entity->AddComponent<Mob>();
  const std::shared_ptr<UnitInfo> unitInfo = entity->AddComponent<UnitInfo>();
  for (const char* name : {"terrain", "mob", "unit_info"}) entity->RemoveComponent(name);

  EXPECT_FALSE(entity->GetComponent("terrain"));
  EXPECT_FALSE(entity->GetComponent<Terrain>());
  EXPECT_FALSE(entity->GetComponent<Mob>());
  EXPECT_FALSE(entity->GetComponent<UnitInfo>());
  EXPECT_EQ(entity->PeekComponent<Mob>(), nullptr);
  EXPECT_EQ(entity->PeekComponent<Terrain>(), nullptr);
  EXPECT_FALSE(entity->HasComponent("terrain"));
  const std::shared_ptr<Terrain> fresh = entity->AddComponent<Terrain>();
  // The removed terrain is still alive and keeps its address, so a different pointer proves that a
  // new component was made.
  EXPECT_NE(fresh, terrain);
  EXPECT_EQ(entity->GetComponent<Terrain>(), fresh);

  // Removing another name leaves the caches alone; an absent one does nothing.
  const std::shared_ptr<Mob> again = entity->AddComponent<Mob>();
  entity->AddComponent<Item>();
  entity->RemoveComponent("item");
  entity->RemoveComponent("clock");
  EXPECT_EQ(entity->GetComponent<Mob>(), again);
  EXPECT_EQ(entity->PeekComponent<Mob>(), again.get());
}

// A removed component's end runs its traces' callbacks inside the removal,
// on its record and on its fields; they may remove it again or add it or
// another component, and find the map without it, whole.
TEST_F(EntityTest, AComponentsEndMayChangeTheComponentsAgain) {
  // The traces below are made under category 0, so its tracer has to be in place first. It is the
  // synchronous kind, which calls back during the change and not at a later flush.
  store_.AddTracer(std::make_shared<dm::TracerSync>("sync"), 0);
  const struct {
    const char* name;
    void (*onDestroyed)(Entity& entity);
    // Listed in alphabetical order, because the names found are sorted before the comparison.
    std::vector<std::string> left;
  } kCases[] = {
      {"removes it again", [](Entity& e) { e.RemoveComponent("mob"); }, {"clock"}},
      {"adds it again", [](Entity& e) { e.AddComponent("mob"); }, {"clock", "mob"}},
      {"adds another", [](Entity& e) { e.AddComponent("destination"); }, {"clock", "destination"}},
  };
  for (const auto& c : kCases) {
    for (const bool onField : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (onField ? ", on a field" : ", on the record"));
      const auto entity = NewEntity();
      entity->AddComponent("clock");
      std::shared_ptr<Mob> mob = entity->AddComponent<Mob>();
      int ended = 0;
      const auto changeAgain = [&] {
        // Only the first end makes the change. A second call would raise the count to 2 and fail
        // the check below instead of changing the components over and over.
        if (ended++ == 0) c.onDestroyed(*entity);
      };
      std::shared_ptr<dm::Trace> trace;
      if (onField) {
        trace = mob->TraceTransform("test", 0)->OnDestroyed(changeAgain);
      } else {
        trace = mob->TraceChanges("test", 0)->OnDestroyed(changeAgain);
      }
      // The test gives up its own reference first, so that the component ends during the removal.
      // Held here, it would outlive RemoveComponent and the callback would not run inside it.
      mob.reset();
      entity->RemoveComponent("mob");

      EXPECT_EQ(ended, 1);
      std::vector<std::string> names;
      for (const auto& entry : entity->GetComponents().GetContainer()) {
        names.push_back(entry.first.c_str());
        // An entry left half removed would show here as a null or an ended component.
        EXPECT_TRUE(entry.second && entry.second->IsValid()) << entry.first.c_str();
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.left);
      const std::shared_ptr<Mob> now = entity->GetComponent<Mob>();
      // The lookup by class and the map must agree: both find a mob in the row that adds it again,
      // and neither does in the other two.
      EXPECT_EQ(now != nullptr, entity->HasComponent("mob"));
      if (now) {
        EXPECT_TRUE(now->IsValid());
      }
    }
  }
}

// A peek that found no mob is remembered until the component map changes,
// so a mob that arrives by any way after it must be found, also one put
// straight into the map, which leaves the mob cache empty.
TEST_F(EntityTest, APeekThatFoundNoMobFindsOneAddedAfterIt) {
  const struct {
    const char* name;
    // Whether a trace of the whole store is alive while the mob arrives; the peek has to notice
    // the change of the map with it and without it.
    bool storeTrace;
    void (*add)(Entity& entity, dm::Store& store);
  } kCases[] = {
      {"by class", false, [](Entity& e, dm::Store&) { e.AddComponent<Mob>(); }},
      {"by name", false, [](Entity& e, dm::Store&) { e.AddComponent("mob"); }},
      {"into the map", false,
       [](Entity& e, dm::Store& store) {
         e.GetComponentsField().Add(core::StaticString("mob"), store.AllocObject<Mob>());
       }},
      {"into the map, store traced", true,
       [](Entity& e, dm::Store& store) {
         e.GetComponentsField().Add(core::StaticString("mob"), store.AllocObject<Mob>());
       }},
      {"after another component", false,
       [](Entity& e, dm::Store& store) {
         e.AddComponent<Item>();
         // The item changed the map, which ends the first remembered miss. This peek misses again,
         // so the mob added next has to undo a second miss and not just the first.
         EXPECT_EQ(e.PeekComponent<Mob>(), nullptr);
         e.GetComponentsField().Add(core::StaticString("mob"), store.AllocObject<Mob>());
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<dm::StoreTrace> trace;
    // Made before the entity, so the entity is allocated under the trace too, and held until the
    // end of the case.
    if (c.storeTrace) trace = store_.TraceStore();
    const auto entity = NewEntity();
    // The first peek has to find out that there is no mob; the second asks while that answer is
    // remembered.
    EXPECT_EQ(entity->PeekComponent<Mob>(), nullptr);
    EXPECT_EQ(entity->PeekComponent<Mob>(), nullptr);
    c.add(*entity, store_);
    // Read from the map and not through GetComponent<Mob>, which could fill the cache and hide a
    // peek that still answers from its old miss.
    const std::shared_ptr<Component> mob = entity->GetComponents().Get(core::StaticString("mob"));
    ASSERT_TRUE(mob);
    EXPECT_EQ(entity->PeekComponent<Mob>(), mob.get());

    // Gone and back again through the map.
    entity->RemoveComponent("mob");
    // The local pointer still holds the mob, so the null comes from the removal and not from the
    // component's end.
    EXPECT_EQ(entity->PeekComponent<Mob>(), nullptr);
    entity->GetComponentsField().Add(core::StaticString("mob"), mob);
    EXPECT_EQ(entity->PeekComponent<Mob>(), mob.get());
  }
}

TEST_F(EntityTest, LuaComponentsCountForHasComponentOnly) {
  const auto entity = NewEntity();
  const auto dataStore = store_.AllocObject<DataStore>();
  entity->AddLuaComponent("stonehearth:ai", dataStore);
  EXPECT_TRUE(entity->HasComponent("stonehearth:ai"));
  // HasComponent looks at both kinds, GetComponent at the native ones only. A true answer from the
  // first is therefore no promise of a pointer from the second.
  EXPECT_FALSE(entity->GetComponent("stonehearth:ai"));
  EXPECT_EQ(entity->GetLuaComponent("stonehearth:ai"), dataStore);
  EXPECT_FALSE(entity->GetLuaComponent("other"));
}

TEST_F(EntityTest, PrintsItsIdAndTheBestTextItHas) {
  // A second store with another name: its entities print "(tmp)" after their text, while those of
  // the store named "game" print no store name.
  dm::Store scratch(3, "tmp");
  RegisterObjectTypes(scratch);
  const struct {
    const char* name;
    dm::Store* store;
    const char* debugText;
    const char* uri;
    const char* expected;  // with %d for the id
  } kCases[] = {
      {"debug text wins", &store_, "bob", "mod:bob", "(%d bob)"},
      {"uri alone", &store_, "", "mod:bob", "(%d mod:bob)"},
      {"neither", &store_, "", "", "(%d)"},
      {"scratch store", &scratch, "", "mod:bob", "(%d mod:bob (tmp))"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto entity = c.store->AllocObject<Entity>();
    // Both setters run in every row, so an empty text has to count as no text: with "" and
    // "mod:bob" the uri is printed.
    entity->SetDebugText(c.debugText);
    entity->SetUri(c.uri);
    std::string expected = c.expected;
    // Two characters are replaced, the length of the placeholder: for id 5, "(%d bob)" becomes "(5
    // bob)".
    expected.replace(expected.find("%d"), 2, std::to_string(entity->GetObjectId()));
    EXPECT_EQ(Printed(entity), expected);
  }
  EXPECT_EQ(Printed(nullptr), "(invalid Entity)");
  std::ostringstream expired;
  // An empty weak pointer prints like a null shared one, while a null raw pointer has its own
  // wording. The cast gives the null the type that selects the entity's operator.
  expired << std::weak_ptr<Entity>() << static_cast<const Entity*>(nullptr);
  EXPECT_EQ(expired.str(), "(invalid Entity)(invalid entity reference)");
}

TEST_F(EntityTest, DebugJsonListsTheSetTextsAndEveryComponent) {
  const auto entity = NewEntity();
  json::Node fresh;
  entity->GetDebugJson(fresh);
  std::vector<std::string> keys;
  for (const json::Node& member : fresh) keys.push_back(member.GetName());
  // The whole list is compared, so an unset text or an empty component map must add no member at
  // all, not even an empty one.
  EXPECT_EQ(keys, (std::vector<std::string>{"__self", "__type"}));

  entity->SetUri("mod:thing");
  entity->SetPlayerId("player_2");
  const auto mob = entity->AddComponent<Mob>();
  const auto dataStore = store_.AllocObject<DataStore>();
  entity->AddLuaComponent("mod:brain", dataStore);
  json::Node node;
  entity->GetDebugJson(node);
  EXPECT_EQ(node.Get<std::string>("__type"), "entity");
  EXPECT_EQ(node.Get<std::string>("uri"), "mod:thing");
  EXPECT_EQ(node.Get<std::string>("player_id"), "player_2");
  EXPECT_TRUE(node.FindPath("debug_text") == node.end());
  // Native and Lua components stand beside the texts at the top level, each under its own name
  // with its object's address as the value.
  EXPECT_EQ(node.Get<std::string>("mob"), mob->GetObjectAddress());
  EXPECT_EQ(node.Get<std::string>("mod:brain"), dataStore->GetObjectAddress());
}

TEST_F(EntityTest, SettingTheSamePlayerChangesNothing) {
  const auto entity = NewEntity();
  entity->SetPlayerId("player_3");
  // The check needs the box itself: its modification stamp tells a skipped write from a repeated
  // one, while GetPlayerId returns the same text after both.
  const auto* box = FieldOf<StringBox>(*entity, "player_id");
  ASSERT_TRUE(box);
  const int32_t stamp = box->GetLastModified();
  entity->SetPlayerId("player_3");
  EXPECT_EQ(box->GetLastModified(), stamp);
  entity->SetPlayerId("player_4");
  EXPECT_NE(box->GetLastModified(), stamp);
  EXPECT_EQ(entity->GetPlayerId(), "player_4");
}

TEST_F(EntityTest, InTheWorldMeansBelowTheRoot) {
  const auto root = NewEntity();
  // The root is the entity with id 1, so it has to be the first object allocated here; the checks
  // below mean nothing otherwise.
  ASSERT_EQ(root->GetObjectId(), 1);
  const auto child = NewEntity();
  const auto grandchild = NewEntity();
  const auto loose = NewEntity();
  const auto looseChild = NewEntity();
  child->AddComponent<Mob>()->SetParent(root);
  grandchild->AddComponent<Mob>()->SetParent(child);
  looseChild->AddComponent<Mob>()->SetParent(loose);
  loose->AddComponent<Mob>();  // a mob without a parent

  EXPECT_TRUE(IsInWorld(root));
  EXPECT_TRUE(IsInWorld(child));
  EXPECT_TRUE(IsInWorld(grandchild));
  EXPECT_EQ(GetTopmostAncestor(grandchild), root);
  EXPECT_FALSE(IsInWorld(loose));
  EXPECT_FALSE(IsInWorld(looseChild));
  // An entity outside the world still has a topmost ancestor, so finding one does not show that
  // the entity is in the world.
  EXPECT_EQ(GetTopmostAncestor(looseChild), loose);

  // The temporary shared pointer ends with this statement, so the weak one has already expired
  // when it is tested.
  std::weak_ptr<Entity> gone = store_.AllocObject<Entity>();
  EXPECT_FALSE(IsRootEntity(gone));
  EXPECT_TRUE(IsRootEntity(std::weak_ptr<Entity>(root)));
}

TEST_F(EntityTest, ARingOfParentsIsNotInTheWorldAndTheWalkEnds) {
  // Takes id 1 although its pointer is dropped at once. Otherwise the first ring member would be
  // the root, and the ring would count as in the world.
  NewEntity();  // the root
  const auto a = NewEntity();
  const auto b = NewEntity();
  const auto mobA = a->AddComponent<Mob>();
  b->AddComponent<Mob>()->SetParent(a);
  mobA->SetParent(b);
  EXPECT_FALSE(IsInWorld(a));
  EXPECT_FALSE(IsInWorld(b));
  // An empty weak pointer means no parent; this opens the ring before the entities end.
  mobA->SetParent(std::weak_ptr<Entity>());
}

// Saves older than the entity's own player kept it in the unit information;
// saves with the field come back as saved.
TEST_F(EntityTest, APersistenceLoadMigratesUnitInformationAndSingleItemsOfTheOlderFormOnly) {
  const struct {
    const char* name;
    bool olderForm;
    dm::SerializationType type;
    const char* customName;
    int maxStacks;
    // The unit information's player is empty, so "" here means that it was taken over "player_2".
    // The replicated row ends with "player_1": the missing field gets a value of its own, and the
    // unit information is not asked.
    const char* player;
    // Unit information goes only if it has no custom name, and an item only if its stack limit is
    // 1. The second row breaks both conditions with "Bob" and 2, so it keeps both components
    // though its player still moves.
    bool keepsUnitInfo;
    bool keepsItem;
  } kCases[] = {
      {"older, no custom name, single item", true, dm::Persistence, "", 1, "", false, false},
      {"older, custom name, stack of two", true, dm::Persistence, "Bob", 2, "", true, true},
      {"older, replicated", true, dm::Replication, "", 1, "player_1", true, true},
      {"own player, no custom name, single item", false, dm::Persistence, "", 1, "player_2", true,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto entity = NewEntity();
    entity->SetPlayerId("player_2");
    const auto unitInfo = entity->AddComponent<UnitInfo>();
    FieldOf<StringBox>(*unitInfo, "custom_name")->Set(c.customName);
    // Taken whatever it is, an empty one too.
    FieldOf<StringBox>(*unitInfo, "player_id")->Set("");
    const auto item = entity->AddComponent<Item>();
    FieldOf<IntBox>(*item, "max_stacks")->Set(c.maxStacks);

    if (c.olderForm) {
      // Stands in for a load that finds no saved "player_id". It has to come before OnLoadObject,
      // which decides by it whether the entity has the older form.
      ASSERT_TRUE(entity->InitializeMissingRecordOnLoad(*FieldOf<StringBox>(*entity, "player_id")));
    }
    entity->OnLoadObject(c.type);
    EXPECT_EQ(entity->GetPlayerId(), c.player);
    EXPECT_EQ(entity->HasComponent("unit_info"), c.keepsUnitInfo);
    // The lookup by class must agree with the map, so a migration that drops the component has to
    // clear its cache as well.
    EXPECT_EQ(static_cast<bool>(entity->GetComponent<UnitInfo>()), c.keepsUnitInfo);
    EXPECT_EQ(entity->HasComponent("item"), c.keepsItem);
    // The form is the load's: a second load of the same entity keeps all.
    entity->OnLoadObject(dm::Persistence);
    // This holds for the replicated row too: its first load used up the mark of the older form
    // without migrating, so the persistence load after it finds nothing to migrate.
    EXPECT_EQ(entity->HasComponent("unit_info"), c.keepsUnitInfo);
  }
}

TEST_F(EntityTest, DestructionReleasesComponentsNothingElseHolds) {
  std::weak_ptr<Mob> mob;
  std::shared_ptr<Terrain> terrain;
  {
    const auto entity = NewEntity();
    mob = entity->AddComponent<Mob>();
    terrain = entity->AddComponent<Terrain>();
  }
  // The store and the entity's caches must not keep a component alive; only the map's reference
  // counted, and it went with the entity.
  EXPECT_TRUE(mob.expired());
  ASSERT_TRUE(terrain);
  // The terrain outlives its entity here, so code that holds a component must expect a null entity
  // from it.
  EXPECT_FALSE(terrain->GetEntityPtr());
}

}  // namespace
}  // namespace veldrin::om
