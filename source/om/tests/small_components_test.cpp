// Clock, unit info, item and mod list: JSON loads, debug output, the two
// setters that tell scripts, and a save.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dm/boxed_trace.h"
#include "lib/lua/luabind.h"
#include "om/components/all_components.h"
#include "om/om_containers.h"
#include "om/tests/om_store_fixture.h"
#include "om/tests/om_test_support.h"

namespace veldrin::om {
namespace {

using testing::FieldOf;
using testing::IntBox;
using testing::StringBox;

template <typename T>
std::string Printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The member names of a debug output, in order.
std::vector<std::string> Keys(const json::Node& node) {
  std::vector<std::string> keys;
  for (const json::Node& member : node) keys.push_back(member.GetName());
  return keys;
}

// Adds a notification counter to the store fixture, so that a test can tell an assignment that
// reached a field's box from one that was skipped.
class SmallComponentsTest : public testing::OmStoreTest {
 protected:
  // Counts the notifications of one field box.
  template <typename Box>
  std::shared_ptr<dm::Trace> Count(dm::Record& record, const char* field, int& count) {
    // The callback holds count by reference, so the caller's variable must outlive the returned
    // trace.
    return FieldOf<Box>(record, field)->TraceChanges("test", kSync)->OnModified([&count] {
      ++count;
    });
  }
};

// Every text field starts as "keep", so a field that the JSON leaves out, or gives as something
// other than text, shows itself by still holding that word. "name" only stands in for a missing
// "display_name": the case "named" ends as Hob, while "both" ends as Hobson.
TEST_F(SmallComponentsTest, UnitInfoTakesEachTextItFindsAndKeepsTheRest) {
  WriteModJson("units.json", R"json({
    "named": {"name": "Hob"},
    "both": {"name": "Hob", "display_name": "Hobson", "icon": "hob.png"},
    "wrong kinds": {"name": 4, "display_name": ["x"], "description": {}, "icon": true},
    "all": {"display_name": "D", "custom_name": "C", "description": "about",
            "player_id": "player_2", "icon": "i.png"}
  })json");
  const json::Node units = LookupJson("units.json");
  const struct {
    const char* name;
    const char *display, *custom, *description, *player, *icon;
  } kCases[] = {
      {"named", "Hob", "keep", "keep", "keep", "keep"},
      {"both", "Hobson", "keep", "keep", "keep", "hob.png"},
      {"wrong kinds", "keep", "keep", "keep", "keep", "keep"},
      {"all", "D", "C", "about", "player_2", "i.png"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<Entity> entity = MakeEntity();
    const auto unit = entity->AddComponent<UnitInfo>();
    // Writes the boxes directly by field name, which avoids setters such as SetPlayerId.
    for (const char* key : {"display_name", "custom_name", "description", "player_id", "icon"})
      FieldOf<StringBox>(*unit, key)->Set("keep");
    unit->LoadFromJson(units.Get<json::Node>(c.name));
    EXPECT_EQ(unit->GetDisplayName(), c.display);
    EXPECT_EQ(unit->GetCustomName(), c.custom);
    EXPECT_EQ(unit->GetDescription(), c.description);
    EXPECT_EQ(unit->GetPlayerId(), c.player);
    EXPECT_EQ(unit->GetIcon(), c.icon);
  }
}

// A load assigns a box even when the JSON has nothing for it: the definition has no icon, yet two
// loads notify the icon twice. The second load also repeats the same player id and still counts.
// Unlike SetPlayerId, the load raises no event, so the listener hears nothing.
TEST_F(SmallComponentsTest, AUnitInfoLoadAssignsEveryFieldAndRaisesNoEvent) {
  Listen({"veldrin:unit_info:player_id_changed"});
  const std::shared_ptr<Entity> entity = MakeEntity();
  const auto unit = entity->AddComponent<UnitInfo>();
  int icons = 0, players = 0;
  const auto iconTrace = Count<StringBox>(*unit, "icon", icons);
  const auto playerTrace = Count<StringBox>(*unit, "player_id", players);
  WriteModJson("entities/hob.json",
               R"({"components": {"unit_info": {"name": "Hob", "player_id": "player_3"}}})");
  unit->LoadFromJson(ComponentJson("entities/hob.json", "unit_info"));
  unit->LoadFromJson(ComponentJson("entities/hob.json", "unit_info"));
  EXPECT_EQ(icons, 2);
  EXPECT_EQ(players, 2);
  EXPECT_EQ(unit->GetPlayerId(), "player_3");
  EXPECT_TRUE(Heard().empty());

  json::Node debug;
  unit->GetDebugJson(debug);
  // The names are compared as a list, so a change in their order fails the test as well as a
  // missing member.
  EXPECT_EQ(Keys(debug), (std::vector<std::string>{"__self", "__type", "custom_name", "description",
                                                   "player_id", "display_name", "icon"}));
  EXPECT_EQ(debug.Get<std::string>("display_name"), "Hob");
  EXPECT_EQ(Printed(*unit), "[UnitInfo Hob]");
}

// SetPlayerId compares before it assigns. A new component already holds an empty id, so setting ""
// does nothing, and the second "player_2" does nothing either. The one real change is heard twice,
// first from the entity and then from the sender "veldrin".
TEST_F(SmallComponentsTest, ANewPlayerIdIsAssignedOnceAndHeardTwice) {
  Listen({"veldrin:unit_info:player_id_changed"});
  const std::shared_ptr<Entity> entity = MakeEntity();
  const auto unit = entity->AddComponent<UnitInfo>();
  int changes = 0;
  const auto trace = Count<StringBox>(*unit, "player_id", changes);
  unit->SetPlayerId("");
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(Heard().empty());
  unit->SetPlayerId("player_2");
  unit->SetPlayerId("player_2");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(unit->GetPlayerId(), "player_2");
  const std::string sender = "entity " + std::to_string(entity->GetObjectId());
  EXPECT_EQ(Heard(), (std::vector<std::string>{"veldrin:unit_info:player_id_changed " + sender,
                                               "veldrin:unit_info:player_id_changed veldrin"}));
}

TEST_F(SmallComponentsTest, AnItemStackCountIsBothCountAndMaximum) {
  WriteModJson("items.json", R"({
    "five": {"stacks": 5, "category": "food"},
    "float five": {"stacks": 5.0},
    "none": {},
    "text": {"stacks": "5", "category": 7},
    "fraction": {"stacks": 2.5}
  })");
  const json::Node items = LookupJson("items.json");
  const struct {
    const char* name;
    int stacks;
    const char* category;
  } kCases[] = {
      // The item starts with max_stacks 3 and stacks 2.
      {"five", 5, "food"}, {"float five", 5, "old"}, {"none", 3, "old"},
      {"text", 3, "old"},  {"fraction", 3, "old"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto item = MakeEntity()->AddComponent<Item>();
    EXPECT_EQ(item->GetStacks(), 1);
    EXPECT_EQ(item->GetMaxStacks(), 1);
    // The two start values differ on purpose: with equal ones, a count that was filled from the
    // maximum would look the same as a count left untouched.
    FieldOf<IntBox>(*item, "max_stacks")->Set(3);
    FieldOf<IntBox>(*item, "stacks")->Set(2);
    FieldOf<StringBox>(*item, "category")->Set("old");
    item->LoadFromJson(items.Get<json::Node>(c.name));
    EXPECT_EQ(item->GetStacks(), c.stacks);
    EXPECT_EQ(item->GetMaxStacks(), c.stacks);
    EXPECT_EQ(item->GetCategory(), c.category);
  }
}

// SetStacks accepts 0 and changes the count alone. Setting the value already held, here the 1 of a
// new item, neither notifies the box nor raises the event.
TEST_F(SmallComponentsTest, SettingStacksLeavesTheMaximumAndTellsScripts) {
  Listen({"veldrin:item:stacks_changed"});
  const std::shared_ptr<Entity> entity = MakeEntity();
  const auto item = entity->AddComponent<Item>();
  int changes = 0;
  const auto trace = Count<IntBox>(*item, "stacks", changes);
  item->SetStacks(1);
  EXPECT_EQ(changes, 0);
  item->SetStacks(0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(item->GetStacks(), 0);
  EXPECT_EQ(item->GetMaxStacks(), 1);
  const std::string sender = "entity " + std::to_string(entity->GetObjectId());
  EXPECT_EQ(Heard(), (std::vector<std::string>{"veldrin:item:stacks_changed " + sender,
                                               "veldrin:item:stacks_changed veldrin"}));

  json::Node debug;
  item->GetDebugJson(debug);
  // The item also has the fields max_stacks and category, but its debug output names the count
  // alone.
  EXPECT_EQ(Keys(debug), (std::vector<std::string>{"__self", "__type", "stacks"}));
  EXPECT_EQ(debug.Get<int>("stacks"), 0);
  EXPECT_EQ(Printed(*item), "[Item]");
}

// Without a Lua state, or once the owner is gone, a setter only assigns.
TEST_F(SmallComponentsTest, SettersWithoutAnAudienceOnlyAssign) {
  // Both events are listened to from the start, so the silence checked at the end is not for want
  // of a listener.
  Listen({"veldrin:item:stacks_changed", "veldrin:unit_info:player_id_changed"});
  std::shared_ptr<Entity> entity = MakeEntity();
  const auto orphan = entity->AddComponent<Item>();
  // The component lives on through orphan after the test lets go of its entity, so SetStacks has
  // to manage without an owner to name as sender.
  entity.reset();
  orphan->SetStacks(4);
  EXPECT_EQ(orphan->GetStacks(), 4);

  // The second reason for silence: here the entities are alive, but the store has no Lua state to
  // call. The values must still arrive.
  store_->SetInterpreter(nullptr);
  const std::shared_ptr<Entity> quiet = MakeEntity();
  quiet->AddComponent<Item>()->SetStacks(7);
  quiet->AddComponent<UnitInfo>()->SetPlayerId("player_9");
  EXPECT_EQ(quiet->GetComponent<Item>()->GetStacks(), 7);
  EXPECT_EQ(quiet->GetComponent<UnitInfo>()->GetPlayerId(), "player_9");
  EXPECT_TRUE(Heard().empty());
}

// The clock takes no time from its definition: the JSON says 5 and GetTime stays at 0. The debug
// output of both components is limited to the two object keys, so the time can be seen in the
// printed form but not there.
TEST_F(SmallComponentsTest, AClockAndAModListWriteOnlyTheObjectKeys) {
  const std::shared_ptr<Entity> entity = MakeEntity();
  const auto clock = entity->AddComponent<Clock>();
  const auto mods = entity->AddComponent<ModList>();
  EXPECT_EQ(Printed(*clock), "[Clock 0]");
  EXPECT_EQ(Printed(*mods), "[ModList]");
  WriteModJson("entities/root.json",
               R"({"components": {"clock": {"time": 5}, "mod_list": {"mods": {"a": 1}}}})");
  clock->LoadFromJson(ComponentJson("entities/root.json", "clock"));
  mods->LoadFromJson(ComponentJson("entities/root.json", "mod_list"));
  EXPECT_EQ(clock->GetTime(), 0);
  // The casts give both list elements one type; from a Clock pointer and a ModList pointer the
  // loop could not deduce one.
  for (const dm::Record* record :
       {static_cast<dm::Record*>(clock.get()), static_cast<dm::Record*>(mods.get())}) {
    json::Node debug;
    record->GetDebugJson(debug);
    EXPECT_EQ(Keys(debug), (std::vector<std::string>{"__self", "__type"}));
  }
  clock->SetTime(90000);
  EXPECT_EQ(Printed(*clock), "[Clock 90000]");
}

// The values come in by different routes, through setters, a JSON load and a field box, and all of
// them must be found again in the loaded store.
TEST_F(SmallComponentsTest, TheFourComponentsSurviveASaveAndALoad) {
  const std::shared_ptr<Entity> entity = MakeEntity();
  entity->AddComponent<Clock>()->SetTime(123456);
  const auto unit = entity->AddComponent<UnitInfo>();
  WriteModJson("entities/hob.json", R"({"components": {"unit_info": {
      "display_name": "Hob", "custom_name": "Hobby", "description": "a hob",
      "player_id": "player_2", "icon": "hob.png"}, "item": {"stacks": 4, "category": "tool"}}})");
  unit->LoadFromJson(ComponentJson("entities/hob.json", "unit_info"));
  const auto item = entity->AddComponent<Item>();
  item->LoadFromJson(ComponentJson("entities/hob.json", "item"));
  // The load set count and maximum to 4. Lowering the count alone makes the two differ, so the 2
  // and 4 read back below prove that each is saved for itself.
  item->SetStacks(2);
  const auto mods = entity->AddComponent<ModList>();
  // The value is a Lua table, so the save has to carry its contents. The check at the end runs Lua
  // on the loaded value and reads both members.
  FieldOf<dm::StringLuaMap>(*mods, "mods")->Add("fixture", Eval("{version = 3, name = 'f'}"));

  ASSERT_TRUE(SaveAndLoad());
  // The lookup uses the id from before the save, so the test also needs object ids to survive the
  // load.
  const auto loaded = client_->FetchObject<Entity>(entity->GetObjectId());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->GetComponent<Clock>());
  EXPECT_EQ(loaded->GetComponent<Clock>()->GetTime(), 123456);
  const auto loadedUnit = loaded->GetComponent<UnitInfo>();
  ASSERT_TRUE(loadedUnit);
  EXPECT_EQ(loadedUnit->GetDisplayName(), "Hob");
  EXPECT_EQ(loadedUnit->GetCustomName(), "Hobby");
  EXPECT_EQ(loadedUnit->GetDescription(), "a hob");
  EXPECT_EQ(loadedUnit->GetPlayerId(), "player_2");
  EXPECT_EQ(loadedUnit->GetIcon(), "hob.png");
  const auto loadedItem = loaded->GetComponent<Item>();
  ASSERT_TRUE(loadedItem);
  EXPECT_EQ(loadedItem->GetStacks(), 2);
  EXPECT_EQ(loadedItem->GetMaxStacks(), 4);
  EXPECT_EQ(loadedItem->GetCategory(), "tool");
  const auto loadedMods = loaded->GetComponent<ModList>();
  ASSERT_TRUE(loadedMods);
  const auto* map = FieldOf<dm::StringLuaMap>(*loadedMods, "mods");
  ASSERT_TRUE(map);
  EXPECT_TRUE(Check(map->Get("fixture"), "return value.version == 3 and value.name == 'f'"));
}

}  // namespace
}  // namespace veldrin::om
