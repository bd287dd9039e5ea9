/*
 * Checks how a cubemitter resource turns JSON into its data, its curves and the flat channel table
 * that the emitters evaluate. Each test adds a resource, loads a text into it directly and then
 * looks at data() and channelTable(). Fields that are missing or of the wrong type take defaults,
 * while broken JSON or a surface that is not a string fails the load as a whole. The later tests
 * follow the load count through reload, unload and clone.
 */
#include "kiln3d/cubemitter_resource.h"

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/recorded_engine.h"
#include "lib/json/node.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

// Keeps the names apart for as long as the process runs, so a test does not meet a resource added
// by an earlier one.
int nextName = 0;

class CubemitterResourceTest : public RecordedEngineTest {
 protected:
  int32_t add() {
    const std::string name = "cubes" + std::to_string(nextName++) + ".json";
    return k3dAddResource(CubemitterResource::kType, name.c_str(), ResourceFlags::SkipLoader);
  }
  // Returns the outcome instead of checking it, since some tests expect the load to fail.
  static bool load(int32_t res, const std::string& json) {
    return k3dLoadResource(res, json.data(), static_cast<int>(json.size()));
  }
  static CubemitterResource& of(int32_t res) {
    return *static_cast<CubemitterResource*>(
        Modules::resMan().resolveResHandle(static_cast<uint32_t>(res)));
  }
  // Reports a failed load but still returns the resource. The reference points at the engine's own
  // object, so the tests may keep references into its data after the call.
  CubemitterResource& loaded(const std::string& json) {
    const int32_t res = add();
    EXPECT_TRUE(load(res, json));
    return of(res);
  }
};

TEST_F(CubemitterResourceTest, AnEmptyObjectGivesTheDefaults) {
  CubemitterResource& res = loaded("{}");
  const CubemitterData& d = res.data();
  EXPECT_EQ(res.getLoadCount(), 1);
  EXPECT_EQ(d.duration, 10.0f);
  EXPECT_TRUE(d.loops);
  EXPECT_EQ(d.emissionRate->Evaluate(0.5f), 5.0f);
  EXPECT_EQ(d.emissionAngle->Evaluate(0.5f), 25.0f);
  EXPECT_EQ(d.surface, CubemitterData::Point);
  EXPECT_EQ(d.lifetimeStart->Evaluate(0.0f), 5.0f);
  EXPECT_EQ(d.speedStart->Evaluate(0.0f), 5.0f);
  // A null curve means the colour over the lifetime is not given; the table then takes the start
  // colour instead.
  for (const auto& curve : d.colorOverLifetime) EXPECT_EQ(curve, nullptr);
  EXPECT_EQ(res.materialName(), "materials/cubemitter.material.json");

  // Fifteen constant channels of one sample each; colour from the start curves.
  const CubemitterChannelTable& table = res.channelTable();
  ASSERT_EQ(table.samples.size(), 15u);
  // Channels 6 to 9 are red, green, blue and alpha, so the default colour is an opaque red.
  // Channel 10 is the scale, 1 by default.
  const float expected[15] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0};
  for (int c = 0; c < 15; ++c) {
    SCOPED_TRACE(c);
    // A channel entry holds the index of its first sample and the number of its samples. With one
    // sample each, the index equals the channel.
    EXPECT_EQ(table.channels[static_cast<size_t>(c)][0], c);
    EXPECT_EQ(table.channels[static_cast<size_t>(c)][1], 1);
    // A sample holds its time, then the lower and the upper value; a constant has the same value
    // in both.
    EXPECT_EQ(table.samples[static_cast<size_t>(c)][1], expected[c]);
    EXPECT_EQ(table.samples[static_cast<size_t>(c)][2], expected[c]);
  }
}

TEST_F(CubemitterResourceTest, CurvesFillTheTableInChannelOrder) {
  CubemitterResource& res = loaded(R"({"duration": 3, "loops": false, "material": "m.json",
      "emission": {"origin": {"surface": "RECT", "values": [4, 2]}},
      "particle": {
        "acceleration": {"over_lifetime_y": {"kind": "CURVE", "values": [[0, 1], [0.5, 2], [1, 3]]}},
        "color": {"over_lifetime_g": {"kind": "BETWEEN", "values": [[[0, 0], [1, 0]], [[0.5, 1]]]}},
        "scale": {"over_lifetime": {"values": [7]}}}})");
  const CubemitterData& d = res.data();
  EXPECT_EQ(d.duration, 3.0f);
  EXPECT_FALSE(d.loops);
  EXPECT_EQ(res.materialName(), "m.json");
  EXPECT_EQ(d.surface, CubemitterData::Rectangle);
  EXPECT_EQ(d.originWidth, 4.0f);
  EXPECT_EQ(d.originHeight, 2.0f);
  // No "kind": the scale curve stays the constant 1.
  EXPECT_EQ(d.scaleOverLifetime->Evaluate(0.5f), 1.0f);

  const CubemitterChannelTable& table = res.channelTable();
  EXPECT_EQ(table.channels[0][0], 0);
  // Channel 0 takes sample 0, channel 1 takes samples 1 to 3 for its three points, and so channel
  // 2 starts at 4.
  EXPECT_EQ(table.channels[1][0], 1);
  EXPECT_EQ(table.channels[1][1], 3);
  EXPECT_EQ(table.channels[2][0], 4);
  EXPECT_EQ(table.samples[2][0], 0.5f);
  EXPECT_EQ(table.samples[2][1], 2.0f);
  // Green lies between two lists sampled at 0, 0.5 and 1.
  const auto green = table.channels[7];
  ASSERT_EQ(green[1], 3);
  const auto& middle = table.samples[static_cast<size_t>(green[0] + 1)];
  EXPECT_EQ(middle[0], 0.5f);
  EXPECT_EQ(middle[1], 0.0f);
  EXPECT_EQ(middle[2], 1.0f);
  EXPECT_EQ(table.channels[8][0], green[0] + 3);
  // 13 channels of one sample and two of three: 13 + 6 = 19.
  EXPECT_EQ(table.samples.size(), 19u);
}

TEST_F(CubemitterResourceTest, ThePointOriginIgnoresItsValues) {
  const CubemitterData& d =
      loaded(R"({"emission": {"origin": {"surface": "POINT", "values": [4, 2]}}})").data();
  EXPECT_EQ(d.surface, CubemitterData::Point);
  EXPECT_EQ(d.originWidth, 0.0f);
  EXPECT_EQ(d.originHeight, 0.0f);
}

TEST_F(CubemitterResourceTest, ARandomStartColourDrawsEachComponent) {
  // Each component has its own curve between the two colours. Red runs from 1 down to 0, so the
  // bounds also hold when the first value is the larger one; green and alpha are equal at both
  // ends and cannot vary.
  const CubemitterData& d = loaded(R"({"particle": {"color": {"start":
      {"kind": "RANDOM_BETWEEN", "values": [[1, 0, 0, 1], [0, 0, 1, 1]]}}}})")
                                .data();
  bool redVaries = false;
  const float firstRed = d.colorStart[0]->EvaluateRandom(0.0f);
  for (int i = 0; i < 200; ++i) {
    const float r = d.colorStart[0]->EvaluateRandom(0.0f);
    const float b = d.colorStart[2]->EvaluateRandom(0.0f);
    EXPECT_GE(r, 0.0f);
    EXPECT_LE(r, 1.0f);
    EXPECT_GE(b, 0.0f);
    EXPECT_LE(b, 1.0f);
    EXPECT_EQ(d.colorStart[1]->EvaluateRandom(0.0f), 0.0f);
    EXPECT_EQ(d.colorStart[3]->EvaluateRandom(0.0f), 1.0f);
    // One draw that differs from the first is enough; 200 equal ones would mean that nothing is
    // drawn at random.
    redVaries |= r != firstRed;
  }
  EXPECT_TRUE(redVaries);
}

TEST_F(CubemitterResourceTest, WrongTypesReadAsTheFallbacks) {
  CubemitterData data;
  // The fields start away from the defaults, so the 10 and the true below show that the reader
  // writes its fallbacks and does not leave the fields as they were.
  data.duration = 4.0f;
  data.loops = false;
  veldrin::json::Node doc;
  std::string error;
  ASSERT_TRUE(veldrin::json::Node::Parse(R"({"duration": "long", "loops": 1})", doc, error));
  CubemitterResource::readCubemitterData(doc, data);
  EXPECT_EQ(data.duration, 10.0f);
  EXPECT_TRUE(data.loops);
}

TEST_F(CubemitterResourceTest, ADurationOfZeroOrLessIsRefused) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  for (const char* json : {R"({"duration": 0})", R"({"duration": -2})"}) {
    SCOPED_TRACE(json);
    LogFile log;
    // A refused duration does not fail the load: loaded() expects success, the value falls back to
    // 10 and one entry is logged.
    EXPECT_EQ(loaded(json).data().duration, 10.0f);
    EXPECT_EQ(CountEntries(log, "Cubemitter duration"), 1);
  }
}

TEST_F(CubemitterResourceTest, BadJsonLeavesTheLoadUndone) {
  // Text that is no JSON is logged by the reader; a surface of the wrong
  // type only raises its conversion error.
  const std::pair<const char*, int> cases[] = {{"not json", 1},
                                               {R"({"emission": {"origin": {"surface": 3}}})", 0}};
  for (const auto& [json, logged] : cases) {
    SCOPED_TRACE(json);
    LogFile log;
    const int32_t res = add();
    EXPECT_FALSE(load(res, json));
    // A failed load is not counted and leaves no table behind, so nothing half read can be
    // evaluated.
    EXPECT_EQ(of(res).getLoadCount(), 0);
    EXPECT_TRUE(of(res).channelTable().samples.empty());
    int parseErrors = 0;
    for (const std::string& line : log.Lines())
      parseErrors += line.find("error parsing json: ") != std::string::npos;
    EXPECT_EQ(parseErrors, logged);
  }
}

TEST_F(CubemitterResourceTest, ReloadAfterUnloadCountsAgain) {
  const int32_t res = add();
  ASSERT_TRUE(load(res, R"({"duration": 2})"));
  // A loaded resource refuses a second load and keeps its count; it has to be unloaded first.
  EXPECT_FALSE(load(res, "{}"));
  EXPECT_EQ(of(res).getLoadCount(), 1);
  k3dUnloadResource(res);
  // Unloading brings the default data back but not the count, which goes on from 1 to 2 with the
  // next load.
  EXPECT_EQ(of(res).data().duration, 10.0f);
  ASSERT_TRUE(load(res, R"({"duration": 6})"));
  EXPECT_EQ(of(res).getLoadCount(), 2);
  EXPECT_EQ(of(res).data().duration, 6.0f);
}

TEST_F(CubemitterResourceTest, ACloneCopiesTheCurvesAndStartsItsCount) {
  CubemitterResource& res = loaded(R"({"duration": 2, "material": "m.json", "particle":
      {"color": {"over_lifetime_b": {"kind": "CONSTANT", "values": [0.5]}}}})");
  // clone() hands over a plain pointer that the caller owns.
  std::unique_ptr<Resource> copy(res.clone());
  auto& typed = static_cast<CubemitterResource&>(*copy);
  EXPECT_EQ(typed.getType(), CubemitterResource::kType);
  EXPECT_TRUE(typed.isLoaded());
  // The copy counts as loaded although no load of its own has taken place, so its count starts at
  // 0.
  EXPECT_EQ(typed.getLoadCount(), 0);
  EXPECT_EQ(typed.data().duration, 2.0f);
  EXPECT_EQ(typed.materialName(), "m.json");
  EXPECT_EQ(typed.data().colorOverLifetime[0], nullptr);
  ASSERT_NE(typed.data().colorOverLifetime[2], nullptr);
  // The curves are held by owning pointers, so the copy needs objects of its own and not the
  // original's addresses.
  EXPECT_NE(typed.data().colorOverLifetime[2].get(), res.data().colorOverLifetime[2].get());
  // Blue is channel 8, and with one sample for each channel it is also sample 8.
  EXPECT_EQ(typed.channelTable().samples[8][1], 0.5f);
}

}  // namespace
}  // namespace Kiln3D::testing
