// The records that components hold: effects with their parameters, sensors
// and model layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "dm/map_trace.h"
#include "om/components/all_components.h"
#include "om/components/effect.h"
#include "om/components/model_layer.h"
#include "om/components/sensor.h"
#include "om/om_containers.h"
#include "om/tests/om_store_fixture.h"
#include "om/tests/om_test_support.h"

namespace veldrin::om {
namespace {

using testing::BoolBox;
using testing::FieldOf;

// Anything with an operator<< can be passed, so a record and a shared pointer to one, null
// included, go through the same helper.
template <typename T>
std::string Printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The copy keeps the layer's own iteration order, so comparing it with a vector checks the order
// as well as the content.
std::vector<std::string> Models(const ModelLayer& layer) {
  return std::vector<std::string>(layer.GetModels().begin(), layer.GetModels().end());
}

// DestructionOrder tells what happens inside a record's destructor from the log alone: it notes
// the ids of the fields, releases the record and then sorts the new log entries into "line" and
// "field".
class ComponentRecordsTest : public testing::OmStoreTest {
 protected:
  // What destroying a new T logs at level 9: "line" for its destruction
  // line, "field" for each of its fields leaving the store, in order.
  template <typename T>
  std::vector<std::string> DestructionOrder() {
    // This pointer has to be the sole owner, because the reset below must destroy the record on
    // the spot.
    std::shared_ptr<T> record = store_->AllocObject<T>();
    std::vector<std::string> fields;
    // The expected texts are built while the record is alive; after the reset its field list can
    // no longer be asked for.
    for (const dm::Record::Field& field : record->GetFields())
      fields.push_back("unregistering object " + std::to_string(field.id));
    // Entries up to this count belong to the allocation or to earlier records and are skipped.
    const std::size_t start = log_->Entries().size();
    record.reset();
    const auto entries = log_->Entries();
    std::vector<std::string> order;
    for (std::size_t i = start; i < entries.size(); ++i) {
      const std::string& message = entries[i].message;
      // Leading spaces are dropped so that an indented message still matches. Both comparisons
      // take the whole text, so a message about object 123 is not mistaken for one about object
      // 12.
      const std::string text = message.substr(message.find_first_not_of(' '));
      if (text == std::string("destroying object ") + T::kClassName) order.push_back("line");
      if (std::find(fields.begin(), fields.end(), text) != fields.end()) order.push_back("field");
    }
    return order;
  }
};

// The line comes once, before any field is unregistered.
TEST_F(ComponentRecordsTest, ADestroyedRecordLogsItsLineBeforeItsFieldsGo) {
  // Both levels must be raised before the table below is built, since its initializers already
  // destroy the records.
  const veldrin::testing::ScopedCategoryLevel object(log::categories.om.object, 9);
  const veldrin::testing::ScopedCategoryLevel store(log::categories.dm.store, 9);
  // Each row runs DestructionOrder while the table is being filled; the loop afterwards looks at
  // finished results.
  const std::pair<const char*, std::vector<std::string>> kCases[] = {
      {"clock", DestructionOrder<Clock>()},   {"mob", DestructionOrder<Mob>()},
      {"item", DestructionOrder<Item>()},     {"effect", DestructionOrder<Effect>()},
      {"sensor", DestructionOrder<Sensor>()}, {"model_layer", DestructionOrder<ModelLayer>()},
  };
  for (const auto& [name, order] : kCases) {
    SCOPED_TRACE(name);
    // One line and at least one field are needed for the order to mean anything, and the assertion
    // keeps order[0] from being read in an empty list.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "line");
    // Together with order[0] being the line, a count of one means that the rest of the list
    // consists of fields.
    EXPECT_EQ(std::count(order.begin(), order.end(), "line"), 1);
  }
}

TEST_F(ComponentRecordsTest, AModelLayerTakesItsLayerAndTransparencyFromJson) {
  // The odd cases cover missing keys, an empty or unknown layer name, a layer that is no string,
  // capitals, and transparency given as a number or as text.
  WriteModJson("layers.json", R"({
    "hat": {"layer": "hat"},
    "clothing": {"layer": "clothing", "transparent": false},
    "empty": {},
    "empty name": {"layer": ""},
    "unknown": {"layer": "wig", "transparent": false},
    "number": {"layer": 3, "transparent": "false"},
    "skeleton": {"layer": "skeleton", "transparent": 1},
    "capitals": {"layer": "ARMOR"},
    "cloak": {"layer": "cloak", "transparent": "true"}
  })");
  // The name is the key in the JSON above, followed by the expected layer and transparency and the
  // layer name that the debug JSON writes. "hat" is written back as "clothing", so the debug
  // output names the resulting layer and not the text that was read.
  const struct {
    const char* name;
    ModelLayer::Layer layer;
    bool transparent;
    const char* written;
  } kCases[] = {
      {"hat", ModelLayer::CLOTHING, true, "clothing"},
      {"clothing", ModelLayer::CLOTHING, false, "clothing"},
      {"empty", ModelLayer::SKIN, true, "skin"},
      {"empty name", ModelLayer::SKIN, true, "skin"},
      {"unknown", ModelLayer::SKIN, false, "skin"},
      {"number", ModelLayer::SKIN, false, "skin"},
      {"skeleton", ModelLayer::SKELETON, true, "skeleton"},
      {"capitals", ModelLayer::SKIN, true, "skin"},
      {"cloak", ModelLayer::CLOAK, true, "cloak"},
  };
  const json::Node layers = LookupJson("layers.json");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto layer = store_->AllocObject<ModelLayer>();
    // A new layer is an opaque skeleton, so "empty" coming out as a transparent skin shows that
    // loading sets both fields even when their keys are missing. For "number", the layer 3 falls
    // back to skin while the text "false" still counts as false.
    layer->LoadFromJson(layers.Get<json::Node>(c.name));
    EXPECT_EQ(layer->GetLayer(), c.layer);
    EXPECT_EQ(layer->IsTransparent(), c.transparent);
    EXPECT_TRUE(layer->GetModels().IsEmpty());
    json::Node debug;
    layer->GetDebugJson(debug);
    EXPECT_EQ(debug.Get<std::string>("layer"), c.written);
    EXPECT_EQ(debug.Get<bool>("transparent"), c.transparent);
    // A layer without models writes an empty list; the key is not left out.
    EXPECT_EQ(debug.Get<json::Node>("models").Write(), "[]");
    EXPECT_EQ(debug.Get<std::string>("__type"), "model_layer");
  }
}

TEST_F(ComponentRecordsTest, ANewModelLayerIsAnOpaqueSkeleton) {
  const auto layer = store_->AllocObject<ModelLayer>();
  EXPECT_EQ(layer->GetLayer(), ModelLayer::SKELETON);
  EXPECT_FALSE(layer->IsTransparent());
  // A save older than transparency.
  BoolBox& transparent = *FieldOf<BoolBox>(*layer, "transparent");
  // The return value reports that the missing field was given a value. The box goes from false to
  // true here, so a layer from such a save is transparent although a new one is opaque.
  EXPECT_TRUE(layer->InitializeMissingRecordOnLoad(transparent));
  EXPECT_TRUE(layer->IsTransparent());
}

TEST_F(ComponentRecordsTest, CopyingALayerKeepsEachModelOnce) {
  const auto target = store_->AllocObject<ModelLayer>();
  target->AddModel("m");
  const auto source = store_->AllocObject<ModelLayer>();
  // An empty node turns the source into a transparent skin. Both values differ from those of the
  // new target, so the checks below can tell that they were copied.
  source->LoadFromJson(json::Node());
  source->AddModel("m");
  source->AddModel("n");
  // Layer and transparency are overwritten, but the models are merged: {m} with {m, n} gives {m,
  // n}.
  target->CopyFrom(*source);
  EXPECT_EQ(Models(*target), (std::vector<std::string>{"m", "n"}));
  EXPECT_EQ(target->GetLayer(), ModelLayer::SKIN);
  EXPECT_TRUE(target->IsTransparent());
  json::Node debug;
  target->GetDebugJson(debug);
  EXPECT_EQ(debug.Get<json::Node>("models").Write(), R"(["m","n"])");
}

TEST_F(ComponentRecordsTest, EffectParametersReplaceByNameAndEmptyOneByOne) {
  const auto effect = store_->AllocObject<Effect>();
  effect->Init(4, "glow", 250);
  EXPECT_EQ(effect->GetEffectId(), 4);
  EXPECT_EQ(effect->GetName(), "glow");
  EXPECT_EQ(effect->GetStartTime(), 250);
  // Asking for a parameter that was not set gives a selection without flags, not a failure.
  EXPECT_EQ(effect->GetParam("never").GetFlags(), 0u);

  // The trace is synchronous, so its callbacks have run by the time the changing call returns and
  // the list can be read right after it.
  std::vector<std::string> changes;
  const auto trace =
      FieldOf<dm::Map<std::string, Selection>>(*effect, "params")
          ->TraceChanges("test", kSync)
          ->OnAdded([&](const std::string& key, const Selection&) { changes.push_back("+" + key); })
          ->OnRemoved([&](const std::string& key) { changes.push_back("-" + key); });
  effect->AddParam("color", Eval("'red'"));
  // The second "color" replaces the value of the first, so the three calls leave two parameters.
  effect->AddParam("color", Eval("'blue'"));
  effect->AddParam("size", Eval("3"));
  EXPECT_EQ(effect->GetParams().GetSize(), 2);
  EXPECT_EQ(effect->GetParam("color").GetString(), "blue");
  EXPECT_EQ(effect->GetParam("size").GetNumber(), 3);

  // What AddParam caused is dropped, so that the count below covers SetParams alone.
  changes.clear();
  Selection one;
  one.SetNumber(1);
  effect->SetParams({{"b", one}, {"a", one}});
  // Two removals, color and size, and two additions make four. The assertion also guards the
  // begin() + 2 that follows.
  ASSERT_EQ(changes.size(), 4u);
  // The additions come in key order although "b" was passed first. The order of the two removals
  // is left open.
  EXPECT_EQ(std::vector<std::string>(changes.begin() + 2, changes.end()),
            (std::vector<std::string>{"+a", "+b"}));
  EXPECT_EQ(effect->GetParam("color").GetFlags(), 0u);
  effect->SetParams({});
  EXPECT_TRUE(effect->GetParams().IsEmpty());
  // Emptying reports each entry by itself: the four changes from before and the removals of a and
  // b make six.
  EXPECT_EQ(changes.size(), 6u);
}

TEST_F(ComponentRecordsTest, SensorContentsListEveryIdInOrderLiveOrNot) {
  const auto sensor = store_->AllocObject<Sensor>();
  const std::shared_ptr<Entity> live = MakeEntity();
  std::shared_ptr<Entity> gone = MakeEntity();
  // 12 before 7 as text, after it as a number.
  sensor->GetContents().Add(12, gone);
  // The keys are plain numbers chosen for the test and need not be the object ids of the entities
  // stored under them.
  sensor->GetContents().Add(7, live);
  // This gives up the test's hold on the entity under 12; its key must still be listed below.
  gone.reset();
  json::Node debug;
  sensor->GetDebugJson(debug);
  EXPECT_EQ(debug.Get<json::Node>("contents").Write(), R"(["object://game/7","object://game/12"])");
  EXPECT_EQ(debug.Get<std::string>("__type"), "sensor");
}

TEST_F(ComponentRecordsTest, RecordsPrintTheirIdAndName) {
  const auto effect = store_->AllocObject<Effect>();
  effect->Init(1, "glow", 0);
  const auto sensor = store_->AllocObject<Sensor>();
  sensor->SetName("sight");
  const auto layer = store_->AllocObject<ModelLayer>();
  EXPECT_EQ(Printed(*effect), "[Effect " + std::to_string(effect->GetObjectId()) + " name:glow]");
  EXPECT_EQ(Printed(sensor), "[Sensor " + std::to_string(sensor->GetObjectId()) + " name:sight]");
  // A null pointer prints a fixed text, so logging a missing sensor needs no test beforehand.
  EXPECT_EQ(Printed(std::shared_ptr<Sensor>()), "[invalid sensor reference]");
  EXPECT_EQ(Printed(*layer), "[ModelLayer " + std::to_string(layer->GetObjectId()) + "]");
}

// A save keeps everything but a sensor's contents, which the trackers find
// again; a replica keeps those too.
TEST_F(ComponentRecordsTest, RecordsSurviveASaveAndALoad) {
  const std::shared_ptr<Entity> entity = MakeEntity();
  const auto effect = store_->AllocObject<Effect>();
  effect->Init(3, "glow", 120);
  effect->AddParam("color", Eval("'red'"));
  const auto sensor = store_->AllocObject<Sensor>();
  sensor->SetName("sight");
  sensor->SetEntity(entity);
  sensor->SetCube(csg::Cube3i(csg::Point3i(-1, -1, -1), csg::Point3i(2, 2, 2)));
  // The contents are filled before the save, so finding them empty after the load shows that they
  // were dropped.
  sensor->GetContents().Add(entity->GetObjectId(), entity);
  const auto layer = store_->AllocObject<ModelLayer>();
  WriteModJson("layer.json", R"({"layer": "armor", "transparent": false})");
  layer->LoadFromJson(LookupJson("layer.json"));
  // The names go in against alphabetical order, so a load that sorted them would fail the last
  // check.
  layer->AddModel("b.qb");
  layer->AddModel("a.qb");

  ASSERT_TRUE(SaveAndLoad());
  // Object ids survive the save, so the original's id finds its counterpart in the client's store.
  const auto loadedEffect = client_->FetchObject<Effect>(effect->GetObjectId());
  ASSERT_TRUE(loadedEffect);
  EXPECT_EQ(loadedEffect->GetEffectId(), 3);
  EXPECT_EQ(loadedEffect->GetName(), "glow");
  EXPECT_EQ(loadedEffect->GetStartTime(), 120);
  EXPECT_EQ(loadedEffect->GetParam("color").GetString(), "red");

  const auto loadedSensor = client_->FetchObject<Sensor>(sensor->GetObjectId());
  ASSERT_TRUE(loadedSensor);
  EXPECT_EQ(loadedSensor->GetName(), "sight");
  EXPECT_EQ(loadedSensor->GetCube(), sensor->GetCube());
  const auto owner = loadedSensor->GetEntity().lock();
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->GetObjectId(), entity->GetObjectId());
  EXPECT_TRUE(loadedSensor->GetContents().IsEmpty());
  // The contents are refilled by hand and the load hook is called again with the replication kind,
  // which must leave the one entry in place.
  loadedSensor->GetContents().Add(owner->GetObjectId(), owner);
  loadedSensor->OnLoadObject(dm::Replication);
  EXPECT_EQ(loadedSensor->GetContents().GetSize(), 1);

  const auto loadedLayer = client_->FetchObject<ModelLayer>(layer->GetObjectId());
  ASSERT_TRUE(loadedLayer);
  EXPECT_EQ(loadedLayer->GetLayer(), ModelLayer::ARMOR);
  EXPECT_FALSE(loadedLayer->IsTransparent());
  EXPECT_EQ(Models(*loadedLayer), (std::vector<std::string>{"b.qb", "a.qb"}));
}

}  // namespace
}  // namespace veldrin::om
