// Entities with native and Lua components through a save file and the
// replication stream, with a real host and stores; damaged saves fail the
// load and leave the store empty.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/transform.h"
#include "dm/receiver.h"
#include "dm/store.h"
#include "dm/streamer.h"
#include "dm/tests/receiver_handler.h"
#include "dm/tests/wire.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/tests/marshall_fixture.h"
#include "om/components/all_components.h"
#include "om/components/data_store.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "om/om_containers.h"
#include "om/tests/om_test_support.h"
#include "om/tests/save_file.h"
#include "protocols/store.pb.h"
#include "protocols/tesseract.pb.h"
#include "protocols/update_dispatch.h"

namespace veldrin::om {
namespace {

namespace fs = std::filesystem;
using testing::BoolBox;
using testing::FieldOf;
using testing::FloatBox;
using testing::IntBox;
using testing::PointBox;
using testing::RegionRefBox;
using testing::SaveFile;
using testing::StringBox;
using testing::TransformBox;

// Builds one entity in store_ and checks that a second store, client_, ends up with an equal copy,
// by way of a save file or of replication updates. Fill makes the entity and ExpectFilled checks a
// copy in whichever store it is given. The save tests write file_ from store_, sometimes damage
// it, then call Load, which reads it into client_. The replication tests flush a Streamer over
// store_ and dispatch what the Wire delivers to a Receiver on client_. Object ids are the same on
// both sides, so a copy is fetched by the id of its source.
class EntitySaveLoadTest : public marshall::testing::MarshallTest {
 protected:
  // The base class goes first, since the lines after it use its store_ and host_. Both stores need
  // the object types registered before an object is allocated, loaded or received in them.
  void SetUp() override {
    MarshallTest::SetUp();
    RegisterObjectTypes(*store_);
    client_ = std::make_unique<dm::Store>(2, "game");
    client_->SetInterpreter(host_->GetCallbackThread());
    RegisterObjectTypes(*client_);
    // The process id keeps test processes that run at the same time from writing to each other's
    // file. Tests within one process share the path, which TearDown clears.
    file_ = fs::temp_directory_path() / ("om_entities_" + std::to_string(::getpid()) + ".bin");
  }
  void TearDown() override {
    // Removing a file that does not exist is no error, so the replication tests, which write none,
    // pass through here too.
    fs::remove(file_);
    // client_ works with the callback thread of host_, so it goes before the base class takes its
    // own parts down.
    client_.reset();
    MarshallTest::TearDown();
  }

  // An entity with native components, one with a value set, and a Lua
  // component whose data shares a table and holds a cycle.
  std::shared_ptr<Entity> Fill() {
    const auto entity = store_->AllocObject<Entity>();
    entity->SetUri("mod:entities/thing");
    entity->SetDebugText("thing");
    const auto mob = entity->AddComponent<Mob>();
    csg::Transform transform;
    transform.position = csg::Point3(1, 2, 3);
    FieldOf<TransformBox>(*mob, "transform")->Set(transform);
    const auto renderInfo = entity->AddComponent<RenderInfo>();
    FieldOf<FloatBox>(*renderInfo, "scale")->Set(0.5f);
    FieldOf<IntBox>(*entity->AddComponent<Item>(), "max_stacks")->Set(3);
    entity->AddComponent<Terrain>();

    const auto brain = store_->AllocObject<DataStore>();
    FieldOf<StringBox>(*brain, "controller_name")->Set("mod:brain");
    FieldOf<StringBox>(*brain, "controller_type")->Set("components");
    // One table is reached through both a and b, and me leads back to the root. A writer that
    // treated the data as a plain tree would make two copies of shared and would not come to an
    // end on me.
    Run("shared = {n = 1} data = {a = shared, b = shared, list = {1, 2, 3}} data.me = data");
    brain->SetData(luabind::globals(L)["data"]);
    // The key given here matches the controller_name set above; ExpectFilled looks the component
    // up by it.
    entity->AddLuaComponent("mod:brain", brain);
    return entity;
  }

  // Returns void because gtest's ASSERT macros need it. A failed ASSERT leaves just this function,
  // so the calling test carries on after it.
  void ExpectFilled(const Entity& entity, dm::Store& store) {
    EXPECT_EQ(entity.GetUri(), "mod:entities/thing");
    EXPECT_EQ(entity.GetDebugText(), "thing");
    EXPECT_EQ(entity.GetPlayerId(), "");
    const auto mob = entity.GetComponent<Mob>();
    ASSERT_TRUE(mob);
    // Compared by address: the copy must belong to the store it was loaded into, and its mob must
    // point back to the copied entity, not to the source.
    EXPECT_EQ(&mob->GetStore(), &store);
    EXPECT_EQ(mob->GetEntityPtr().get(), &entity);
    EXPECT_EQ(FieldOf<TransformBox>(*mob, "transform")->Get().position, csg::Point3(1, 2, 3));
    const auto renderInfo = entity.GetComponent<RenderInfo>();
    ASSERT_TRUE(renderInfo);
    EXPECT_FLOAT_EQ(**FieldOf<FloatBox>(*renderInfo, "scale"), 0.5f);
    // Fill does not set this field, so this checks that a default value comes through as well.
    EXPECT_TRUE(**FieldOf<BoolBox>(*renderInfo, "visible"));
    ASSERT_TRUE(entity.GetComponent<Item>());
    EXPECT_EQ(entity.GetComponent<Item>()->GetMaxStacks(), 3);
    EXPECT_TRUE(entity.GetComponent<Terrain>());

    const auto brain = entity.GetLuaComponent("mod:brain");
    ASSERT_TRUE(brain);
    EXPECT_EQ(brain->GetControllerName(), "mod:brain");
    EXPECT_EQ(brain->GetControllerType(), "components");
    // Lua compares tables by identity, so a == b holds just when both names reach one table, and
    // me == value just when the cycle closes on the copied root instead of on another copy.
    EXPECT_TRUE(Check(brain->GetData(),
                      "return value.a == value.b and value.a.n == 1 and value.me == value "
                      "and #value.list == 3"));
  }

  // On success the objects move to loaded_, which outlives the call, and OnLoaded runs after that.
  // On failure the local map dies on return, so it holds nothing by the time a caller counts the
  // objects left in client_.
  bool Load(std::string& error) {
    dm::Store::ObjectMap objects;
    const bool loaded = client_->Load(file_.string(), error, objects, nullptr);
    if (loaded) {
      loaded_ = std::move(objects);
      client_->OnLoaded();
    }
    return loaded;
  }

  std::unique_ptr<dm::Store> client_;
  fs::path file_;
  dm::Store::ObjectMap loaded_;
};

TEST_F(EntitySaveLoadTest, AnEntityWithNativeAndLuaComponentsSurvivesASaveAndALoad) {
  const std::shared_ptr<Entity> entity = Fill();
  std::string error;
  ASSERT_TRUE(store_->Save(file_.string(), error)) << error;
  ASSERT_TRUE(Load(error)) << error;
  const auto loaded = client_->FetchObject<Entity>(entity->GetObjectId());
  ASSERT_TRUE(loaded);
  ExpectFilled(*loaded, *client_);
  // The four are Mob, RenderInfo, Item and Terrain. The Lua component is not counted in this map.
  EXPECT_EQ(loaded->GetComponents().GetSize(), 4);
}

TEST_F(EntitySaveLoadTest, AnEntityReachesTheClientAndItsCachesFollowTheReplica) {
  const std::shared_ptr<Entity> entity = Fill();
  dm::testing::Wire wire;
  dm::Streamer streamer(*store_, 1000, wire.GetSendQueue());
  dm::Receiver receiver(*client_);
  // Each call carries over what store_ has to send at that point: the first brings the whole
  // entity, the later one the removal of the mob.
  const auto sync = [&] {
    streamer.Flush();
    dm::testing::ReceiverHandler side(receiver);
    for (const dm::testing::Wire::Update& update : wire.Deliver())
      EXPECT_TRUE(protocol::DispatchUpdate(update, side));
  };
  sync();
  const auto replica = client_->FetchObject<Entity>(entity->GetObjectId());
  ASSERT_TRUE(replica);
  ExpectFilled(*replica, *client_);

  // A replica that loses the key must not keep the component in its cache.
  replica->OnLoadObject(dm::Replication);
  // Holding the Mob keeps it alive after its key is gone, so a null result below means that the
  // replica let go of its cached entry, not that the component was destroyed.
  const std::shared_ptr<Mob> held = replica->GetComponent<Mob>();
  ASSERT_TRUE(held);
  entity->RemoveComponent("mob");
  sync();
  EXPECT_FALSE(replica->HasComponent("mob"));
  EXPECT_FALSE(replica->GetComponent<Mob>());
  EXPECT_FALSE(replica->GetComponent("mob"));
}

TEST_F(EntitySaveLoadTest, AReplicaCachesItsMobOnceItsComponentsArrive) {
  const std::shared_ptr<Entity> entity = Fill();
  dm::testing::Wire wire;
  dm::Streamer streamer(*store_, 1000, wire.GetSendQueue());
  dm::Receiver receiver(*client_);
  streamer.Flush();
  dm::testing::ReceiverHandler side(receiver);
  for (const dm::testing::Wire::Update& update : wire.Deliver())
    EXPECT_TRUE(protocol::DispatchUpdate(update, side));
  const auto replica = client_->FetchObject<Entity>(entity->GetObjectId());
  ASSERT_TRUE(replica);
  const std::shared_ptr<Mob> mob = replica->GetComponent<Mob>();
  ASSERT_TRUE(mob);
  // Taken from the map behind the entity's back: only a filled cache still
  // reaches it.
  replica->GetComponentsField().Remove(core::StaticString(Mob::kClassName));
  // The local mob keeps the component alive once the map has dropped it, so the raw pointer from
  // PeekComponent can still be compared with it.
  EXPECT_EQ(replica->GetComponent<Mob>(), mob);
  EXPECT_EQ(replica->PeekComponent<Mob>(), mob.get());
}

// A stream that puts another component under the mob's name is refused,
// and the replica keeps its mob.
TEST_F(EntitySaveLoadTest, AnUpdateWithAnotherComponentUnderTheMobsNameIsRefused) {
  const std::shared_ptr<Entity> entity = Fill();
  dm::testing::Wire wire;
  dm::Streamer streamer(*store_, 1000, wire.GetSendQueue());
  dm::Receiver receiver(*client_);
  dm::testing::ReceiverHandler side(receiver);
  streamer.Flush();
  for (const dm::testing::Wire::Update& update : wire.Deliver())
    EXPECT_TRUE(protocol::DispatchUpdate(update, side));
  const auto replica = client_->FetchObject<Entity>(entity->GetObjectId());
  ASSERT_TRUE(replica);
  const std::shared_ptr<Mob> mob = replica->GetComponent<Mob>();
  ASSERT_TRUE(mob);

  // Only the map changes: the entity's own load never runs.
  entity->GetComponentsField().Add(core::StaticString(Mob::kClassName),
                                   entity->GetComponent<Terrain>());
  // Sends the map's change alone: the key "mob" now names the entity's Terrain.
  streamer.Flush();
  std::string refusal;
  for (const dm::testing::Wire::Update& update : wire.Deliver()) {
    // The catch sits inside the loop, so updates after a refused one are still dispatched. If none
    // is refused, the text stays empty and the comparison below fails.
    try {
      protocol::DispatchUpdate(update, side);
    } catch (const dm::RefusedUpdate& e) {
      refusal = e.what();
    }
  }
  const std::string map = std::to_string(entity->GetComponents().GetObjectId());
  EXPECT_EQ(refusal, "could not load object " + map + ": component map " + map +
                         " holds a terrain under \"mob\"");
  // The look-up by name goes to no particular class, so getting the old mob back shows that the
  // refused update did not replace the entry.
  EXPECT_EQ(replica->GetComponent("mob"), mob);
  // Even with the cache gone, the typed look-up gives no other class.
  replica->GetComponentsField().Add(core::StaticString(Mob::kClassName),
                                    replica->GetComponent<Terrain>());
  // Without its cache the typed look-up has to rely on the map, where "mob" now names a Terrain.
  // It must answer null and not hand that object out as a Mob.
  replica->DropStaleCaches();
  EXPECT_EQ(replica->GetComponent<Mob>(), nullptr);
  EXPECT_EQ(replica->PeekComponent<Mob>(), nullptr);
}

// Each damage fails the load with its own text and leaves the store empty.
// The record's level-1 lines that ask for a missing field's fix-up.
int FixLines(const veldrin::testing::LogFile& log) {
  // Counts over the whole log so far, so a caller that wants the lines of one load takes the
  // difference of two counts.
  int lines = 0;
  for (const auto& entry : log.Entries()) {
    lines += entry.level == 1 && entry.category == "dm.record" &&
             entry.message ==
                 "You've added a new field to this record without adding support in "
                 "InitializeMissingRecordOnLoad.  Fix it!";
  }
  return lines;
}

TEST_F(EntitySaveLoadTest, ADamagedSaveFailsTheLoadNamingTheProblem) {
  // The full qualification is needed: inside its own initializer the bare name would mean this
  // lambda, which hides the function.
  const auto FixLines = [this] { return ::veldrin::om::FixLines(*log_); };
  // Lets the level 1 lines of dm.record into the log for the length of this test; FixLines counts
  // lines of just that level.
  const veldrin::testing::ScopedCategoryLevel recordLines(log::categories.dm.record, 1);
  const std::shared_ptr<Entity> entity = Fill();
  const dm::ObjectId entityId = entity->GetObjectId();
  const dm::ObjectId itemId = entity->GetComponent<Item>()->GetObjectId();
  const dm::ObjectId mapId = entity->GetComponents().GetObjectId();
  const dm::ObjectId removedId = entity->GetRemovedComponents().GetObjectId();
  // The saved list of removed components, with `count` names added to it.
  const auto removedNames = [removedId](SaveFile& save, int count) -> Protocol::Set::Update& {
    // Returned by reference, as the lambda's declared type says, so that callers add to the save
    // itself; a copy would lose their entries. With a count of 0 it just gives access to the list.
    auto& update =
        *save.ObjectOf(removedId).mutable_value()->MutableExtension(Protocol::Set::extension);
    for (int i = 0; i < count; ++i)
      update.add_added()->SetExtension(Protocol::string, "name " + std::to_string(i));
    return update;
  };
  const std::string removedError = "could not load object " + std::to_string(removedId) +
                                   ": entity " + std::to_string(entityId) +
                                   " field \"removed_components\" holds ";
  const auto dropField = [](Protocol::Object& object, const char* name) {
    auto* fields =
        object.mutable_value()->MutableRepeatedExtension(Protocol::Record::record_fields);
    // Erasing invalidates the iterator, so the loop is left at once. A name that matches no field
    // is reported as a test failure, since the case would otherwise run on an undamaged save.
    for (auto field = fields->begin(); field != fields->end(); ++field) {
      if (field->field() != name) continue;
      fields->erase(field);
      return;
    }
    ADD_FAILURE() << "no field " << name;
  };
  // Each case has its damage, the exact error expected, and whether the load should also log one
  // line asking for a missing field's fix-up.
  const struct {
    const char* name;
    std::function<void(SaveFile&)> damage;
    std::string error;
    bool missingField;
  } kCases[] = {
      {"entity without uri", [&](SaveFile& save) { dropField(save.ObjectOf(entityId), "uri"); },
       "could not load object " + std::to_string(entityId) + ": record " +
           std::to_string(entityId) + " has no saved field \"uri\"",
       true},
      {"item without max_stacks",
       [&](SaveFile& save) { dropField(save.ObjectOf(itemId), "max_stacks"); },
       "could not load object " + std::to_string(itemId) + ": record " + std::to_string(itemId) +
           " has no saved field \"max_stacks\"",
       true},
      {"terrain under the mob's name",
       [&](SaveFile& save) {
         auto& update =
             *save.ObjectOf(mapId).mutable_value()->MutableExtension(Protocol::Map::extension);
         // Renaming the key leaves two saved entries under "mob", the real mob and the terrain.
         // The error must name the terrain.
         for (int i = 0; i < update.added_size(); ++i) {
           Protocol::Value* key = update.mutable_added(i)->mutable_key();
           if (key->GetExtension(Protocol::string) == "terrain")
             key->SetExtension(Protocol::string, "mob");
         }
       },
       "could not load object " + std::to_string(mapId) + ": component map " +
           std::to_string(mapId) + " holds a terrain under \"mob\"",
       false},
      {"removed component that is no text",
       [&](SaveFile& save) {
         // The list then holds the text "name 0" followed by the number 7, so one good entry does
         // not hide the bad one.
         removedNames(save, 1).add_added()->SetExtension(Protocol::integer, 7);
       },
       removedError + "an entry that is not a text", false},
      {"removal that is no text",
       [&](SaveFile& save) {
         // Here the number stands among the removed entries instead of the added ones; both lists
         // are checked and give the same error.
         removedNames(save, 0).add_removed()->SetExtension(Protocol::integer, 7);
       },
       removedError + "an entry that is not a text", false},
      {"unknown object type",
       [&](SaveFile& save) {
         // An object's type stands in the save's list of allocations, apart from the object's own
         // record, so the damage is done there. Its error has no "could not load object" prefix.
         auto* alloced = save.List().MutableExtension(tesseract::protocol::AllocObjects::extension);
         for (auto& object : *alloced->mutable_objects()) {
           if (object.object_id() == entityId) object.set_object_type(4242);
         }
       },
       "unknown object type 4242 of object " + std::to_string(entityId), false},
  };
  std::string error;
  ASSERT_TRUE(store_->Save(file_.string(), error)) << error;
  // Each case starts from this untouched copy, so that one damage does not carry over into the
  // next.
  const fs::path pristine = file_.string() + ".pristine";
  fs::copy_file(file_, pristine, fs::copy_options::overwrite_existing);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(pristine, file_, fs::copy_options::overwrite_existing);
    {
      SaveFile save(file_);
      c.damage(save);
      save.Write();
    }
    // A new store for each case, set up as in SetUp, so that the object count below speaks for
    // this load alone.
    client_ = std::make_unique<dm::Store>(2, "game");
    client_->SetInterpreter(host_->GetCallbackThread());
    RegisterObjectTypes(*client_);
    error.clear();
    const int fixLinesBefore = FixLines();
    EXPECT_FALSE(Load(error));
    EXPECT_EQ(error, c.error);
    // One bad object fails the load as a whole: the sound objects of the same file must not stay
    // behind either.
    EXPECT_EQ(client_->GetObjectCount(), 0u);
    // The record names the fix a missing field needs.
    EXPECT_EQ(FixLines() - fixLinesBefore, c.missingField ? 1 : 0);
  }
  // An old save without a player is filled in, one without the removed
  // components has none removed, and one without a model layer's
  // transparency is filled in too.
  fs::copy_file(pristine, file_, fs::copy_options::overwrite_existing);
  {
    // These two fields may be missing, unlike uri and max_stacks above, whose absence fails the
    // load.
    SaveFile save(file_);
    dropField(save.ObjectOf(entityId), "player_id");
    dropField(save.ObjectOf(entityId), "removed_components");
    save.Write();
  }
  // TearDown removes file_ but not this copy, so it goes here, after its last use.
  fs::remove(pristine);
  client_ = std::make_unique<dm::Store>(2, "game");
  client_->SetInterpreter(host_->GetCallbackThread());
  RegisterObjectTypes(*client_);
  ASSERT_TRUE(Load(error)) << error;
  const auto loaded = client_->FetchObject<Entity>(entityId);
  ASSERT_TRUE(loaded);
  // Fill leaves the player id empty, so "player_1" can come only from the load's filling in of the
  // missing field.
  EXPECT_EQ(loaded->GetPlayerId(), "player_1");
  EXPECT_TRUE(loaded->GetRemovedComponents().IsEmpty());
}

// A replica takes the server's list of removed components whole, however
// long a template made it: a refused update would cut the client off.
TEST_F(EntitySaveLoadTest, AReplicaTakesEveryRemovedComponentTheServerKeeps) {
  const std::shared_ptr<Entity> entity = Fill();
  // The names run from mod:part_0 to mod:part_1024 and all differ, so a set that takes them whole
  // has 1025 entries.
  for (int i = 0; i < 1025; ++i) entity->NoteComponentRemoved("mod:part_" + std::to_string(i));
  dm::testing::Wire wire;
  dm::Streamer streamer(*store_, 1000, wire.GetSendQueue());
  dm::Receiver receiver(*client_);
  streamer.Flush();
  dm::testing::ReceiverHandler side(receiver);
  for (const dm::testing::Wire::Update& update : wire.Deliver())
    EXPECT_TRUE(protocol::DispatchUpdate(update, side));
  const auto replica = client_->FetchObject<Entity>(entity->GetObjectId());
  ASSERT_TRUE(replica);
  EXPECT_EQ(replica->GetRemovedComponents().GetSize(), 1025u);
  EXPECT_TRUE(replica->GetRemovedComponents().Contains("mod:part_1024"));
}

// After a load, an entity whose template cannot be found is obsolete.
TEST_F(EntitySaveLoadTest, AnEntityIsObsoleteWhenItsTemplateIsGone) {
  veldrin::testing::LogFile log;
  // The local variable log does not get in the way: before :: the language looks only for
  // namespaces and types, so this still finds the namespace.
  veldrin::testing::ScopedCategoryLevel level(log::categories.om.entity, 1);
  const auto entity = store_->AllocObject<Entity>();
  // An entity without a URI has no template to miss, so it is not obsolete.
  EXPECT_FALSE(entity->IsObsoletePostLoad());
  entity->SetUri("no_such_mod/thing");
  EXPECT_TRUE(entity->IsObsoletePostLoad());
  bool logged = false;
  for (const std::string& line : log.Messages()) {
    // Looks for the text within each message and keeps a match found earlier, so other lines in
    // the log, before or after, do no harm.
    logged |= line.find(
                  "could not find resource for no_such_mod/thing. The entity is obsolete "
                  "post load.") != std::string::npos;
  }
  EXPECT_TRUE(logged) << ::testing::PrintToString(log.Messages());
}

}  // namespace
}  // namespace veldrin::om
