// Effect lists with their default effect, and sensor lists with their
// radii, from entity definitions of a test mod.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "dm/receiver.h"
#include "dm/streamer.h"
#include "dm/tests/receiver_handler.h"
#include "dm/tests/wire.h"
#include "lib/json/node.h"
#include "om/components/all_components.h"
#include "om/components/effect.h"
#include "om/components/register_object_types.h"
#include "om/components/sensor.h"
#include "om/om_containers.h"
#include "om/tests/om_store_fixture.h"
#include "om/tests/om_test_support.h"
#include "protocols/update_dispatch.h"

namespace veldrin::om {
namespace {

using veldrin::testing::ScopedCategoryLevel;

// id -> name of every effect.
std::map<int, std::string> Effects(const EffectList& list) {
  std::map<int, std::string> effects;
  // The map sorts by id, so the expectations below don't depend on the order in which the
  // container is walked.
  for (const auto& [id, effect] : list.GetEffects().GetContainer()) effects[id] = effect->GetName();
  return effects;
}

// The box has the same two corners on all three axes, and max lies one past the last cell: a
// sensor of radius 2 is expected as Cube(-2, 3), five cells wide.
csg::Cube3i Cube(int min, int max) {
  return csg::Cube3i(csg::Point3i(min, min, min), csg::Point3i(max, max, max));
}

// Gives each test an entity with an empty effect list and five definitions to load into it. The
// definitions differ in whether they have a default, further effects or a bad entry, so a test
// picks its case by path.
class EffectListTest : public testing::OmStoreTest {
 protected:
  void SetUp() override {
    OmStoreTest::SetUp();
    WriteModJson("entities/torch.json", R"({"components": {"effect_list": {
        "default": "flicker", "initial_pose_animation": "idle.json"}}})");
    WriteModJson("entities/lamp.json", R"({"components": {"effect_list": {
        "default": "glow"}}})");
    WriteModJson("entities/dancer.json", R"({"components": {"effect_list": {
        "default": "idle", "effects": ["dance", "sing"]}}})");
    WriteModJson("entities/plain.json", R"({"components": {"effect_list": {}}})");
    // There is no default here, and the number stands between two good names, so a test can tell
    // the effects before it from those after it.
    WriteModJson("entities/broken.json", R"({"components": {"effect_list": {
        "effects": ["dance", 5, "sing"]}}})");
    entity_ = MakeEntity();
    list_ = entity_->AddComponent<EffectList>();
  }

  // A definition is applied on top of whatever the list already holds, and a json::InvalidJson
  // from the load passes through to the test.
  void Load(const char* path) { list_->LoadFromJson(ComponentJson(path, "effect_list")); }
  // The messages of "om.effects_list" lines.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& entry : log_->Entries()) {
      // This tests for a prefix, not equality, because the category column also carries the
      // owner's id in brackets after the name.
      if (entry.category.rfind("om.effects_list", 0) == 0) lines.push_back(entry.message);
    }
    return lines;
  }

  std::shared_ptr<Entity> entity_;
  std::shared_ptr<EffectList> list_;
};

TEST_F(EffectListTest, TheDefaultEffectPlaysExactlyWhileNothingElseDoes) {
  Load("entities/torch.json");
  // With nothing else to play, the load itself starts the default, which takes id 1 and moves the
  // next id to 2.
  EXPECT_EQ(Effects(*list_), (std::map<int, std::string>{{1, "flicker"}}));
  EXPECT_EQ(list_->GetDefaultEffectId(), 1);
  EXPECT_EQ(list_->GetNextId(), 2);
  EXPECT_EQ(list_->GetInitialPoseAnimation(), "idle.json");

  const std::shared_ptr<Effect> burn = list_->AddEffect("burn", 40);
  EXPECT_EQ(burn->GetEffectId(), 2);
  EXPECT_EQ(burn->GetStartTime(), 40);
  // Adding burn drops flicker, and the default's id falls back to 0, which stands for "not
  // playing".
  EXPECT_EQ(Effects(*list_), (std::map<int, std::string>{{2, "burn"}}));
  EXPECT_EQ(list_->GetDefaultEffectId(), 0);

  list_->RemoveEffect(burn);
  // The default returns as a new effect with id 3. Ids count upwards and are not reused, so an id
  // remembered from before no longer finds it.
  EXPECT_EQ(Effects(*list_), (std::map<int, std::string>{{3, "flicker"}}));
  EXPECT_EQ(list_->GetDefaultEffectId(), 3);
  EXPECT_EQ(list_->GetNextId(), 4);

  // Removing null changes nothing; the running default keeps its id 3 and is not restarted.
  list_->RemoveEffect(nullptr);
  EXPECT_EQ(Effects(*list_), (std::map<int, std::string>{{3, "flicker"}}));
}

// A script may remove the default effect itself; it comes back as soon as
// nothing else plays.
TEST_F(EffectListTest, ARemovedDefaultEffectComesBack) {
  Load("entities/torch.json");
  // Id 1 is the default that the load has just started. Its replacement comes within the same
  // call, under id 2.
  list_->RemoveEffect(list_->GetEffects().Get(1));
  EXPECT_EQ(Effects(*list_), (std::map<int, std::string>{{2, "flicker"}}));
  EXPECT_EQ(list_->GetDefaultEffectId(), 2);

  const std::shared_ptr<Effect> burn = list_->AddEffect("burn", 0);
  list_->RemoveEffect(burn);
  list_->RemoveEffect(list_->GetEffects().Get(list_->GetDefaultEffectId()));
  // The ids tell the whole sequence: burn takes 3 and ends flicker 2, removing burn starts flicker
  // 4, and removing that one starts flicker 5.
  EXPECT_EQ(Effects(*list_), (std::map<int, std::string>{{5, "flicker"}}));
}

TEST_F(EffectListTest, DefinitionEffectsStartInOrderAfterTheDefault) {
  // Level 9 lets the step-by-step lines through. At level 5, which other tests here use, adding or
  // dropping the default leaves no line.
  ScopedCategoryLevel level(log::categories.om.effects_list, 9);
  Load("entities/dancer.json");
  // The default idle starts first and takes id 1, then gives way to dance. That is why the
  // definition's own effects begin at 2.
  EXPECT_EQ(Effects(*list_), (std::map<int, std::string>{{2, "dance"}, {3, "sing"}}));
  EXPECT_EQ(list_->GetDefaultEffectId(), 0);
  // The sizes count the effects at the moment of the check. Dance makes two together with idle, so
  // idle goes and one is left; sing makes two again, but by then no default is playing and nothing
  // needs removing.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "adding default effect (size: 0)", "added effect idle",
                         "added effect dance", "removing default effect (size: 2)",
                         "added effect sing", "still don't need default effect (size: 2)"}));
  // The owner stands in the category column.
  const std::string category = "om.effects_list (" + std::to_string(entity_->GetObjectId()) + ")";
  bool found = false;
  for (const auto& entry : log_->Entries()) found |= entry.category == category;
  EXPECT_TRUE(found);
}

TEST_F(EffectListTest, WithoutADefaultAnEmptyListStaysEmptyAndQuiet) {
  // The most detailed level used here is set on purpose, so that the empty log below shows that
  // the load took no step at all, rather than that its lines were filtered out.
  ScopedCategoryLevel level(log::categories.om.effects_list, 9);
  Load("entities/plain.json");
  EXPECT_TRUE(list_->GetEffects().IsEmpty());
  EXPECT_TRUE(Lines().empty());
  const std::shared_ptr<Effect> dance = list_->AddEffect("dance", 0);
  list_->RemoveEffect(dance);
  EXPECT_TRUE(list_->GetEffects().IsEmpty());
  // Neither the add nor the remove mentions a default, since an empty default leaves nothing to
  // start or stop.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"added effect dance", "removing effect dance"}));
}

TEST_F(EffectListTest, AnEffectNameThatIsNoTextFailsTheLoadAfterTheEarlierOnes) {
  try {
    Load("entities/broken.json");
    // ADD_FAILURE doesn't end the test, so the check of the list's contents after the catch runs
    // either way.
    ADD_FAILURE() << "loaded";
  } catch (const json::InvalidJson& error) {
    EXPECT_STREQ(error.what(), "expected string value for node");
  }
  // The load isn't undone when it throws: dance was added as id 1 before the 5 was reached, and
  // sing after it never was.
  EXPECT_EQ(Effects(*list_), (std::map<int, std::string>{{1, "dance"}}));
}

TEST_F(EffectListTest, ARefreshWithAnotherDefaultReplacesThePlayingOne) {
  ScopedCategoryLevel level(log::categories.om.effects_list, 5);
  Load("entities/torch.json");
  // The same default again leaves the playing effect alone. It keeps id 1, so a refresh doesn't
  // restart it.
  list_->RefreshFromJson(ComponentJson("entities/torch.json", "effect_list"));
  EXPECT_EQ(Effects(*list_), (std::map<int, std::string>{{1, "flicker"}}));
  EXPECT_TRUE(Lines().empty());

  list_->RefreshFromJson(ComponentJson("entities/lamp.json", "effect_list"));
  // Flicker is swapped for glow under the fresh id 2. The pose is taken over as well, and as
  // lamp.json names none, the old idle.json is cleared.
  EXPECT_EQ(Effects(*list_), (std::map<int, std::string>{{2, "glow"}}));
  EXPECT_EQ(list_->GetDefaultEffectId(), 2);
  EXPECT_EQ(list_->GetInitialPoseAnimation(), "");
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "default effect path has changed. updating effect list with updated "
                         "effect"}));

  // While another effect plays, the new default waits.
  list_->AddEffect("burn", 0);
  list_->RefreshFromJson(ComponentJson("entities/torch.json", "effect_list"));
  // Burn took id 3 and ended glow. The refresh changes the stored default to flicker but starts
  // nothing, so no id is used up.
  EXPECT_EQ(Effects(*list_), (std::map<int, std::string>{{3, "burn"}}));
  EXPECT_EQ(list_->GetDefault(), "flicker");
}

TEST_F(EffectListTest, DebugJsonHoldsTheDefaultAndEachEffectUnderItsId) {
  Load("entities/dancer.json");
  json::Node debug;
  list_->GetDebugJson(debug);
  EXPECT_EQ(debug.Get<std::string>("default"), "idle");
  // The dot in the path steps from the member named after the id into that effect's own node.
  EXPECT_EQ(debug.Get<std::string>("2.name"), "dance");
  EXPECT_EQ(debug.Get<std::string>("3.name"), "sing");
  EXPECT_EQ(debug.Get<std::string>("3.__type"), "effect");
  // Id 1 belonged to idle, which ended when dance started, so it has no node although "default"
  // still names it.
  EXPECT_EQ(debug.FindPath("1"), debug.end());
}

// A loaded game starts with the default effect alone; a replica keeps what
// the server plays.
TEST_F(EffectListTest, ASaveGameRestartsTheDefaultEffectUnderAFreshId) {
  ScopedCategoryLevel level(log::categories.om.effects_list, 5);
  Load("entities/dancer.json");
  ASSERT_TRUE(SaveAndLoad());
  const auto loaded = client_->FetchObject<EffectList>(list_->GetObjectId());
  ASSERT_TRUE(loaded);
  // Dance 2 and sing 3 were playing when the game was saved, with 4 as the next id. Loading clears
  // them and starts idle as 4, so the counter carries on from the saved value instead of starting
  // over.
  EXPECT_EQ(Effects(*loaded), (std::map<int, std::string>{{4, "idle"}}));
  EXPECT_EQ(loaded->GetDefaultEffectId(), 4);
  EXPECT_EQ(loaded->GetNextId(), 5);
  EXPECT_EQ(loaded->GetDefault(), "idle");
  EXPECT_EQ(loaded->GetEntityPtr()->GetObjectId(), entity_->GetObjectId());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"clearing all effects on load"}));

  // The same hook called for replication must not clear or restart anything, hence the unchanged
  // id 4.
  loaded->OnLoadObject(dm::Replication);
  EXPECT_EQ(Effects(*loaded), (std::map<int, std::string>{{4, "idle"}}));

  // A save older than the initial pose.
  auto* pose = testing::FieldOf<testing::StringBox>(*loaded, "initial_pose_animation");
  // A non-empty value is set first, so that the reset to the empty string can be seen.
  pose->Set("old");
  EXPECT_TRUE(loaded->InitializeMissingRecordOnLoad(*pose));
  EXPECT_EQ(loaded->GetInitialPoseAnimation(), "");
}

TEST_F(EffectListTest, DefinitionsOfTheWrongShapeGiveTheDefaults) {
  // Each member has the wrong type: a number for the default, text for the effects and an array
  // for the pose. These are passed over without an exception, unlike a wrong entry inside a proper
  // effects array, which fails the load.
  WriteModJson("entities/odd.json", R"({"components": {"effect_list": {
      "default": 5, "effects": "dance", "initial_pose_animation": ["idle"]}}})");
  Load("entities/odd.json");
  EXPECT_TRUE(list_->GetEffects().IsEmpty());
  EXPECT_EQ(list_->GetDefault(), "");
  EXPECT_EQ(list_->GetInitialPoseAnimation(), "");
  // The next id is still 1, so no effect was started and dropped again along the way.
  EXPECT_EQ(list_->GetNextId(), 1);
}

// The client's replica plays what the server plays, parameters included.
TEST_F(EffectListTest, EffectsReachTheClientsReplica) {
  client_ = std::make_unique<dm::Store>(2, "game");
  RegisterObjectTypes(*client_);
  // The wire is declared before the streamer that holds its send queue, so it is also destroyed
  // after it.
  dm::testing::Wire wire;
  dm::Streamer streamer(*store_, 1000, wire.GetSendQueue());
  dm::Receiver receiver(*client_);
  // One round trip: the streamer writes the server's pending changes to the wire, then each
  // delivered update is dispatched to the receiver, which applies it to the client's store. Until
  // this runs, the replica shows the earlier state.
  const auto sync = [&] {
    streamer.Flush();
    dm::testing::ReceiverHandler side(receiver);
    for (const dm::testing::Wire::Update& update : wire.Deliver())
      EXPECT_TRUE(protocol::DispatchUpdate(update, side));
  };
  Load("entities/torch.json");
  sync();
  const auto replica = client_->FetchObject<EffectList>(list_->GetObjectId());
  ASSERT_TRUE(replica);
  EXPECT_EQ(Effects(*replica), (std::map<int, std::string>{{1, "flicker"}}));

  // The parameter is set before the next sync, so the effect and its parameter arrive in the same
  // round.
  list_->AddEffect("burn", 75)->AddParam("target", Eval("'door'"));
  sync();
  EXPECT_EQ(Effects(*replica), (std::map<int, std::string>{{2, "burn"}}));
  const std::shared_ptr<Effect> burn = replica->GetEffects().Get(2);
  // The replica's effect is an object of the client's own store, not a pointer to the server's.
  EXPECT_EQ(&burn->GetStore(), client_.get());
  EXPECT_EQ(burn->GetStartTime(), 75);
  EXPECT_EQ(burn->GetParam("target").GetString(), "door");
  EXPECT_EQ(replica->GetDefaultEffectId(), 0);
}

// Gives each test an entity with an empty sensor list; definitions are written by the tests that
// need them.
class SensorListTest : public testing::OmStoreTest {
 protected:
  void SetUp() override {
    OmStoreTest::SetUp();
    entity_ = MakeEntity();
    list_ = entity_->AddComponent<SensorList>();
  }

  std::shared_ptr<Entity> entity_;
  std::shared_ptr<SensorList> list_;
};

TEST_F(SensorListTest, DefinitionSensorsWatchTheOwnersCellAndItsRadius) {
  // The name "far.away" checks that a dot in a sensor's name is kept and not taken as a path, and
  // 3.0 that a whole number written as a fraction is read as 3.
  WriteModJson("entities/watcher.json", R"({"components": {"sensor_list": {"sensors": {
      "sight": {"radius": 2}, "touch": {"radius": 0}, "far.away": {"radius": 3.0}}}}})");
  list_->LoadFromJson(ComponentJson("entities/watcher.json", "sensor_list"));
  EXPECT_EQ(list_->GetSensors().GetSize(), 3);
  // A radius r gives corners -r and r + 1, so radius 0 is still one cell, from 0 to 1.
  const struct {
    const char* name;
    csg::Cube3i cube;
    int radius;
  } kCases[] = {
      {"sight", Cube(-2, 3), 2},
      {"touch", Cube(0, 1), 0},
      {"far.away", Cube(-3, 4), 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<Sensor> sensor = list_->GetSensors().GetOrDefault(c.name, nullptr);
    ASSERT_TRUE(sensor);
    EXPECT_EQ(sensor->GetName(), c.name);
    EXPECT_EQ(sensor->GetCube(), c.cube);
    EXPECT_EQ(sensor->GetCube().tag, 0);
    EXPECT_EQ(sensor->GetEntity().lock(), entity_);
    EXPECT_EQ(SensorList::GetSensorRadius(*sensor), c.radius);
  }

  json::Node debug;
  list_->GetDebugJson(debug);
  std::vector<std::string> names;
  for (const json::Node& member : debug) names.push_back(member.GetName());
  // The names come out sorted, not in the definition's order of sight, touch, far.away.
  EXPECT_EQ(names, (std::vector<std::string>{"__self", "__type", "far.away", "sight", "touch"}));
  const json::Node* sight = debug.FindMember("sight");
  ASSERT_TRUE(sight);
  EXPECT_EQ(sight->Get<int>("radius"), 2);
  EXPECT_EQ(sight->Get<std::string>("__type"), "sensor");
  EXPECT_EQ(sight->Get<json::Node>("contents").Write(), "[]");
}

// Any radius makes its box, a negative one inside out; only the two ends
// of the range, which make none, are refused with a line.
TEST_F(SensorListTest, EveryRadiusButTheEndsOfTheRangeMakesItsBox) {
  ScopedCategoryLevel level(log::categories.om.object, 3);
  // A null line means that nothing may be logged; kept is compared only where added is true. With
  // corners -r and r + 1, radius -1 runs from 1 to 0, and 2147483646 still fits as its upper
  // corner is 2147483647. One more overflows r + 1, and -2147483648 can't be negated in an int.
  // That last value is spelled as a subtraction because 2147483648 is no int literal.
  const struct {
    int radius;
    bool added;
    int kept;
    const char* line;
  } kCases[] = {
      {-1, true, -1, nullptr},
      {-2147483647, true, -2147483647, nullptr},
      {-2147483647 - 1, false, 0, "radius -2147483648 makes no box"},
      {257, true, 257, nullptr},
      {2147483646, true, 2147483646, nullptr},
      {2147483647, false, 0, "radius 2147483647 makes no box"},
  };
  // The lines about the probe so far.
  const auto lines = [this] {
    std::vector<std::string> found;
    for (const auto& entry : log_->Entries()) {
      if (entry.message.find("sensor probe") != std::string::npos) found.push_back(entry.message);
    }
    return found;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.radius);
    // The log keeps growing over the cases, so each one compares the count before and after its
    // own call.
    const size_t before = lines().size();
    const std::weak_ptr<Sensor> sensor = list_->AddSensor("probe", c.radius);
    // A refused sensor comes back as an empty weak pointer, which counts as expired.
    EXPECT_EQ(!sensor.expired(), c.added);
    EXPECT_EQ(list_->GetSensors().Contains("probe"), c.added);
    if (c.added) {
      EXPECT_EQ(SensorList::GetSensorRadius(*sensor.lock()), c.kept);
    }
    const std::vector<std::string> now = lines();
    // This has to be an ASSERT: the call to now.back() below needs at least one line to be there.
    ASSERT_EQ(now.size(), before + (c.line ? 1 : 0));
    if (c.line) {
      EXPECT_NE(now.back().find(c.line), std::string::npos) << now.back();
    }
    // The name is freed for the next case; a leftover probe would make Contains true for a radius
    // that was refused.
    list_->GetSensors().Remove("probe");
  }
}

TEST_F(SensorListTest, ASensorWithoutARadiusFailsTheLoadAfterTheEarlierOnes) {
  // Smell has a range but no radius and stands in the middle, so sight is loaded before the
  // failure and touch is never reached.
  WriteModJson("entities/blind.json", R"({"components": {"sensor_list": {"sensors": {
      "sight": {"radius": 2}, "smell": {"range": 4}, "touch": {"radius": 0}}}}})");
  try {
    list_->LoadFromJson(ComponentJson("entities/blind.json", "sensor_list"));
    ADD_FAILURE() << "loaded";
  } catch (const json::InvalidJson& error) {
    EXPECT_STREQ(error.what(), "Error getting path 'radius'.");
  }
  EXPECT_EQ(list_->GetSensors().GetSize(), 1);
  EXPECT_TRUE(list_->GetSensors().Contains("sight"));

  WriteModJson("entities/odd.json", R"({"components": {"sensor_list": {"sensors": [1, 2]}}})");
  list_->LoadFromJson(ComponentJson("entities/odd.json", "sensor_list"));
  // An array in place of the sensors object adds nothing and doesn't throw. The one sensor is
  // sight, still there from the failed load, as loading doesn't empty the list first.
  EXPECT_EQ(list_->GetSensors().GetSize(), 1);
}

TEST_F(SensorListTest, AddingUnderATakenNameReplacesTheSensor) {
  // The test holds no strong pointer to the first sensor, so its expiry shows that the list has
  // let go of it.
  std::weak_ptr<Sensor> first = list_->AddSensor("sight", 1);
  const std::weak_ptr<Sensor> second = list_->AddSensor("sight", 4);
  EXPECT_TRUE(first.expired());
  ASSERT_FALSE(second.expired());
  EXPECT_EQ(list_->GetSensors().GetSize(), 1);
  EXPECT_EQ(list_->GetSensors().Get("sight"), second.lock());
  EXPECT_EQ(SensorList::GetSensorRadius(*second.lock()), 4);
}

// The list's own members are read into the same table as its sensors.
TEST_F(SensorListTest, SensorsNamedLikeTheListsOwnMembersAreNotSaved) {
  list_->AddSensor("__self", 1);
  list_->AddSensor("__type", 1);
  list_->AddSensor("sight", 1);
  json::Node debug;
  list_->GetDebugJson(debug);
  std::vector<std::string> names;
  for (const json::Node& member : debug) names.push_back(member.GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"__self", "__type", "sight"}));
  // The list's own type stands here, not the node of the sensor with that name.
  EXPECT_EQ(debug.Get<std::string>("__type"), "sensor_list");
  // The two sensors are left out of the debug output only; the list itself still holds them.
  EXPECT_EQ(list_->GetSensors().GetSize(), 3);
}

TEST_F(SensorListTest, AnOffCentreCubeHasNoRadius) {
  const std::shared_ptr<Sensor> sensor = list_->AddSensor("sight", 2).lock();
  ASSERT_TRUE(sensor);
  // Each box breaks the rule differently: the first reaches 4 instead of 3 on one axis, the second
  // has radius 1 on one axis and 2 on the others, and the third is equal on all axes but would
  // need to end at 1 for a lower corner of 0.
  const csg::Cube3i kCubes[] = {
      csg::Cube3i(csg::Point3i(-2, -2, -2), csg::Point3i(3, 3, 4)),
      csg::Cube3i(csg::Point3i(-2, -1, -2), csg::Point3i(3, 2, 3)),
      Cube(0, 2),
  };
  for (const csg::Cube3i& cube : kCubes) {
    sensor->SetCube(cube);
    try {
      SensorList::GetSensorRadius(*sensor);
      ADD_FAILURE() << "a radius";
    } catch (const core::Exception& error) {
      EXPECT_STREQ(error.what(), "Cannot determine radius for sensor: sight");
    }
    json::Node debug;
    // The debug output writes each sensor's radius, so one such box makes the whole call throw.
    EXPECT_THROW(list_->GetDebugJson(debug), core::Exception);
  }
}

TEST_F(SensorListTest, SensorsSurviveASaveWithoutTheirContents) {
  const std::shared_ptr<Sensor> sensor = list_->AddSensor("sight", 5).lock();
  // Something is put into the contents first, so that finding them empty after the load means they
  // were dropped.
  sensor->GetContents().Add(entity_->GetObjectId(), entity_);
  ASSERT_TRUE(SaveAndLoad());
  const auto loaded = client_->FetchObject<SensorList>(list_->GetObjectId());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->GetSensors().GetSize(), 1);
  const std::shared_ptr<Sensor> loadedSensor = loaded->GetSensors().Get("sight");
  ASSERT_TRUE(loadedSensor);
  EXPECT_EQ(&loadedSensor->GetStore(), client_.get());
  EXPECT_EQ(SensorList::GetSensorRadius(*loadedSensor), 5);
  // The sensor's link leads to the entity in the loaded store, not to the one it was saved from.
  EXPECT_EQ(loadedSensor->GetEntity().lock(), loaded->GetEntityPtr());
  EXPECT_TRUE(loadedSensor->GetContents().IsEmpty());
}

}  // namespace
}  // namespace veldrin::om
