/*
 * Follows an adapter's name to the settings it brings about: a driver's text is cut down to a
 * name, the name is scored, and ApplyGpuDefaults fills a RendererConfig to suit the adapter. Later
 * tests take that record through the capability gate and through configuration files, in both
 * directions. A setting holds a value and an allowed flag, and the gate can change both. Reading
 * applies the gate as well, so a value in a file isn't necessarily the value in the record.
 */
#include "game_engine/legacy_game_engine/renderer_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/tests/config_fixture.h"
#include "game_engine/legacy_game_engine/gpu_defaults.h"
#include "lib/json/node.h"

namespace veldrin::game_engine {
namespace {

// The longer name has to win over its own prefix even when it scores lower: the 760 gives 4969,
// the 760 Ti 4852. Taking the best score met on the way down would fail here.
TEST(GpuScore, AdapterNamesThroughTheTree) {
  struct Case {
    const char* name;
    int score;
  };
  const Case cases[] = {
      {"NVIDIA GeForce GTX 970", 8603},
      {"NVIDIA GeForce GTX 980", 9693},
      {"GeForce GTX 750 Ti", 3684},
      // A name that is scored and has longer names below it.
      {"NVIDIA GeForce GTX 760", 4969},
      {"NVIDIA GeForce GTX 760 Ti", 4852},
      // Words may come in any order once their node is reached.
      {"GTX GeForce Ti 760", 4852},
      // The single-child chain below TNT2 leads to its score.
      {"RIVA TNT2", 3},
      {"SiS 630/730", 1},
      // Two blanks make an empty word, which the tree knows.
      {"Some  Card", 12},
      {"Intel(R) HD Graphics 4000", 0},
      {"llvmpipe", 0},
      {"unknown", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetGpuPerformanceScore(c.name), c.score) << c.name;
}

// The cases cut the text at a slash or at a bracket that follows a blank, so "Intel(R)" keeps its
// bracket while "(KBL GT2)" goes. A leading "Mesa" is dropped too.
TEST(GpuScore, RendererTextsBecomeTreeNames) {
  struct Case {
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      {"NVIDIA GeForce GTX 970/PCIe/SSE2", "NVIDIA GeForce GTX 970"},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe"},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "Intel(R) UHD Graphics 620"},
      {"AMD Radeon R9 290X (radeonsi, hawaii)", "AMD Radeon R9 290X"},
      // A failed probe must not look like the tree's empty word.
      {"", "unknown"},
      {"/PCIe", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeGpuName(c.text), c.name) << c.text;
  // Both steps together: a failed probe ends at 0, not at the 12 points an empty word earns in
  // "Some  Card".
  EXPECT_EQ(GetGpuPerformanceScore(NormalizeGpuName("")), 0);
}

// Scoring lowest is worse than "No Such Card": the SiS, with its score of 1, loses shadows and
// gets a draw distance of 500, while "No Such Card" keeps shadows at quality 1 and 1000.
TEST(GpuDefaults, RowsByScore) {
  struct Case {
    const char* adapter;
    bool highQuality, ssao;
    int msaa;
    bool shadows;
    int shadowQuality, width, height;
    float drawDistance;
  };
  // The record starts with SSAO on, 4 samples and quality 3, so rows that
  // leave them alone show it.
  const Case cases[] = {
      {"SiS 630/730", false, true, 4, false, 3, 1280, 720, 500},
      {"No Such Card", false, true, 4, true, 1, 1280, 720, 1000},
      {"Intel Iris Pro Graphics 5200", false, true, 4, true, 2, 1920, 1080, 1000},
      {"GeForce GT 740", true, false, 0, true, 2, 1920, 1080, 1000},
      {"GeForce GTX 750", true, false, 1, true, 3, 1920, 1080, 1000},
      {"NVIDIA GeForce GTX 970", true, true, 1, true, 4, 1920, 1080, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    RendererConfig config;
    config.enable_ssao.value = true;
    config.msaa_samples.value = 4;
    // Starts on, so that the check after the call proves the defaults turn it off in each row.
    config.enable_vsync.value = true;
    ApplyGpuDefaults(config, c.adapter);
    EXPECT_FALSE(config.enable_vsync.value);
    EXPECT_EQ(config.use_high_quality.value, c.highQuality);
    EXPECT_EQ(config.enable_ssao.value, c.ssao);
    EXPECT_EQ(config.msaa_samples.value, c.msaa);
    EXPECT_EQ(config.enable_shadows.value, c.shadows);
    EXPECT_EQ(config.shadow_quality.value, c.shadowQuality);
    EXPECT_EQ(config.screen_width.value, c.width);
    EXPECT_EQ(config.screen_height.value, c.height);
    // Exact comparison is fine here, as 500 and 1000 have exact float values.
    EXPECT_EQ(config.draw_distance.value, c.drawDistance);
  }
}

TEST(RendererGates, QualityAndCapabilities) {
  RendererConfig config;
  // These start on, so that what is still set after the first call was left alone by the gate.
  config.use_high_quality.value = true;
  config.enable_ssao.value = true;
  config.msaa_samples.value = 2;
  // Judging by the effects, the second argument tells whether high quality is available and the
  // third whether shadows are.
  GateByCapabilities(config, true, false);
  EXPECT_TRUE(config.use_high_quality.value);
  EXPECT_TRUE(config.enable_ssao.value);
  EXPECT_EQ(config.msaa_samples.value, 2);
  // Only the flag is checked; the test doesn't fix what happens to the value of a setting that is
  // not allowed.
  EXPECT_FALSE(config.enable_shadows.allowed);
  EXPECT_TRUE(config.enable_ssao.allowed);

  // A device without high quality turns it, SSAO and multisampling off.
  GateByCapabilities(config, false, true);
  EXPECT_FALSE(config.use_high_quality.value);
  EXPECT_FALSE(config.use_high_quality.allowed);
  EXPECT_FALSE(config.enable_ssao.value);
  EXPECT_FALSE(config.enable_ssao.allowed);
  EXPECT_EQ(config.msaa_samples.value, 0);
  // The flag was false after the first call, so the gate sets it afresh each time and a record can
  // be gated again.
  EXPECT_TRUE(config.enable_shadows.allowed);
  // The other settings are always allowed.
  EXPECT_TRUE(config.max_lights.allowed);
}

class RendererConfigFileTest : public testing::ConfigFixture {};

// No file is written first, so the values read are the defaults.
TEST_F(RendererConfigFileTest, TwentyTwoKeysWithTheirDefaults) {
  core::Config config;
  Load(config);
  const RendererConfig read = ReadRendererConfig(config);
  const RendererConfig defaults;
  std::vector<std::string> keys;
  // The visitor is generic because the settings differ in type; only the key matters here.
  ForEachRendererSetting(read, [&keys](const char* key, const auto&) { keys.push_back(key); });
  // Stops the test on a wrong count, as the checks below index the list.
  ASSERT_EQ(keys.size(), 22u);
  EXPECT_EQ(keys.front(), "renderer.enable_ssao");
  // This key has no "renderer." prefix because it sits at the root of the file, as the JSON in the
  // next test shows.
  EXPECT_EQ(keys[17], "enable_debug_keys");
  EXPECT_EQ(keys.back(), "renderer.dump_compiled_shaders");
  EXPECT_TRUE(read.enable_shadows.value);
  EXPECT_TRUE(read.enable_vsync.value);
  EXPECT_EQ(read.shadow_quality.value, 3);
  EXPECT_EQ(read.max_lights.value, 50);
  EXPECT_EQ(read.max_shadows.value, 3);
  EXPECT_EQ(read.draw_distance.value, 1000.0f);
  EXPECT_EQ(read.screen_width.value, 1280);
  EXPECT_EQ(read.screen_height.value, 720);
  EXPECT_FALSE(read.run_once.value);
  EXPECT_EQ(read.msaa_samples.value, defaults.msaa_samples.value);
}

// The file doesn't ask for high quality, so SSAO comes back off and the 4 samples as 0, while
// max_lights passes through as 7.
TEST_F(RendererConfigFileTest, ReadValuesAreGatedByQuality) {
  WriteFile(RootFile(),
            R"({"renderer": {"enable_ssao": true, "msaa_samples": 4, "max_lights": 7,
                "draw_distance": 250.5}, "enable_debug_keys": true})");
  core::Config config;
  Load(config);
  const RendererConfig read = ReadRendererConfig(config);
  EXPECT_FALSE(read.enable_ssao.value);
  EXPECT_EQ(read.msaa_samples.value, 0);
  EXPECT_EQ(read.max_lights.value, 7);
  EXPECT_EQ(read.draw_distance.value, 250.5f);
  EXPECT_TRUE(read.enable_debug_keys.value);
}

TEST_F(RendererConfigFileTest, PersistingWritesSeventeenKeysRunOnceFirst) {
  core::Config config;
  Load(config);
  RendererConfig settings;
  settings.run_once.value = true;
  settings.screen_width.value = 1600;
  settings.shadow_quality.value = 4;
  settings.enable_debug_keys.value = true;
  // Set, like the debug keys, to show that neither reaches the file.
  settings.minimized.value = true;
  // Passing 2 while the record says 4 lets the test tell which of the two is written.
  WriteRendererConfig(settings, 2, config);

  json::Node user;
  std::string error;
  // Parsing the user file directly shows exactly which members were written and in what order,
  // which reading through Config would not.
  ASSERT_TRUE(json::Node::ParseFile(UserFile().string(), user, error)) << error;
  const json::Node* renderer = user.FindMember("renderer");
  ASSERT_NE(renderer, nullptr);
  std::vector<std::string> names;
  for (const json::Node& member : *renderer) names.push_back(member.GetName());
  const std::vector<std::string> expected = {
      "run_once",       "use_high_quality", "enable_ssao",   "enable_shadows", "msaa_samples",
      "shadow_quality", "max_lights",       "max_shadows",   "enable_vsync",   "enable_fullscreen",
      "screen_width",   "screen_height",    "draw_distance", "last_window_x",  "last_window_y",
      "last_screen_x",  "last_screen_y"};
  // Vectors compare element by element, so a key out of place fails just like a missing one.
  EXPECT_EQ(names, expected);
  // The engine's shadow quality, not the record's.
  EXPECT_EQ(user.Get<int>("renderer.shadow_quality", 0), 2);
  EXPECT_EQ(user.Get<int>("renderer.screen_width", 0), 1600);
  EXPECT_TRUE(user.FindPath("enable_debug_keys") == user.end());
  // Read back, the file gives the same settings.
  core::Config again;
  // A second Config has nothing in memory from the first, so the values must come from the files.
  Load(again);
  EXPECT_TRUE(again.Get<bool>("renderer.run_once", false));
  EXPECT_EQ(ReadRendererConfig(again).screen_width.value, 1600);
}

}  // namespace
}  // namespace veldrin::game_engine
