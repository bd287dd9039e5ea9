/*
 * Checks how the "logging" section of the configuration turns into category, default, console and
 * mod levels. Each test hands a root file to Configure(), which loads it, applies the levels and
 * returns the texts logged meanwhile; the test then looks at the global categories. Because those
 * levels are shared by the whole process, the fixture saves them before a test and restores them
 * after it.
 */
#include "core/log_levels.h"

#include <gtest/gtest.h>

#include <map>

#include "core/log.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"

namespace veldrin::log {
namespace {

// Loads the process-wide configuration from a root file and reads the
// levels; puts every level back afterwards.
class LogLevelsTest : public testing::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    for (const CategoryEntry& entry : GetCategoryTree()) {
      // Entries with a null category have no level of their own, so there is nothing to save or
      // restore for them.
      if (entry.category) saved_[entry.category] = entry.category->level;
    }
    savedDefault_ = GetDefaultLevel();
    savedConsole_ = GetConsoleLevel();
  }
  void TearDown() override {
    for (const auto& [category, level] : saved_) category->level = level;
    SetDefaultLevel(savedDefault_);
    SetConsoleLevel(savedConsole_);
    ConfigFixture::TearDown();
  }

  // The "setting" and level lines written while the levels are read.
  std::vector<std::string> Configure(const std::string& rootFile) {
    WriteFile(RootFile(), rootFile);
    Load(core::Config::GetInstance());
    // Opened after Load(), so the file holds just what is logged from here on, while the levels
    // are applied.
    veldrin::testing::LogFile file;
    ConfigureLevels();
    std::vector<std::string> texts;
    for (const std::string& message : file.Messages()) {
      // Keeps what follows the last separator, so a setting text that held " | " itself would come
      // back cut.
      texts.push_back(message.substr(message.rfind(" | ") + 3));
    }
    return texts;
  }

  std::map<Category*, uint32_t> saved_;
  uint32_t savedDefault_ = 0, savedConsole_ = 0;
};

TEST_F(LogLevelsTest, WithoutKeysEveryLeafTakesTheDefault) {
  EXPECT_TRUE(Configure("{}").empty());
  EXPECT_EQ(GetDefaultLevel(), 2u);
  EXPECT_EQ(GetConsoleLevel(), 2u);
  for (const CategoryEntry& entry : GetCategoryTree()) {
    if (entry.category) {
      EXPECT_EQ(entry.category->level, 2u) << entry.category->text;
    }
  }
}

TEST_F(LogLevelsTest, RootLevelsTakeNumbersOnly) {
  EXPECT_TRUE(Configure(R"({"logging": {"log_level": "info"}})").empty());
  EXPECT_EQ(GetDefaultLevel(), 2u);

  // The number reaches both the default and a leaf without a key of its own, and the console level
  // is set apart from them.
  const auto lines = Configure(R"({"logging": {"log_level": 5, "console_log_severity": 9}})");
  EXPECT_EQ(lines,
            (std::vector<std::string>{"console log severity 9", "setting default log level to 5"}));
  EXPECT_EQ(categories.protobuf.level, 5u);
  EXPECT_EQ(GetConsoleLevel(), 9u);

  Configure(R"({"logging": {"log_level": -1}})");
  EXPECT_EQ(GetDefaultLevel(), 0xffffffffu);
}

// Numbers past the level's range end at a bound of it, never at a level
// the cast happened to give (1e20 was level 0, which hides every line).
TEST_F(LogLevelsTest, LevelsPastTheRangeAreClampedForTheRootAndForCategories) {
  struct Case {
    const char* number;
    uint32_t level;
  };
  const Case cases[] = {
      {"1e20", 0xffffffffu},
      {"1.8446744073709552e19", 0xffffffffu},  // just past 64 bits
      {"4294967301", 0xffffffffu},             // past 32 bits by 5
      {"-1", 0xffffffffu},
      {"-1e20", 0x80000000u},
      {"7.9", 7u},
  };
  // 4294967301 is 2^32 + 5, which a bare 32-bit cast would turn into 5. -1 fits a signed 32-bit
  // value and keeps its bits, -1e20 stops at the lowest signed value, whose bits are 0x80000000,
  // and 7.9 loses its fraction.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Configure(std::string(R"({"logging": {"log_level": )") + c.number + "}}");
    EXPECT_EQ(GetDefaultLevel(), c.level);
    // Covers both ways to give a category level: a number directly on the leaf app, and a
    // "log_level" member on the group csg, seen through its leaf region.
    Configure(std::string(R"({"logging": {"app": )") + c.number + R"(, "csg": {"log_level": )" +
              c.number + "}}}");
    EXPECT_EQ(categories.app.level, c.level);
    EXPECT_EQ(categories.csg.region.level, c.level);
  }
}

TEST_F(LogLevelsTest, AGroupLevelReachesEveryLeafBelowIt) {
  const auto lines = Configure(R"({"logging": {"simulation": "detail"}})");
  EXPECT_EQ(lines.size(), 17u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "setting logging.simulation.pathfinder.bfs to 8"),
            lines.end());
  EXPECT_EQ(lines.front(), "setting logging.simulation.remote_client to 8");
  EXPECT_EQ(categories.simulation.topology.level, 8u);
  EXPECT_EQ(categories.csg.region.level, 2u);
}

TEST_F(LogLevelsTest, GroupsGiveTheirOwnLevelInALogLevelMember) {
  // The nearest level above a leaf wins. Under simulation, astar takes 9 from pathfinder while
  // core takes the group's 7. "debug" (7) passes through trace, which names no level, to boxed,
  // but map has its own 9. The ai group names none, so thread keeps the default 2.
  Configure(R"({"logging": {"simulation": {"log_level": 7, "pathfinder": 9},
                            "dm": {"log_level": "debug", "trace": {"map": "spam"}},
                            "ai": {"execution_frame": "spam"}}})");
  EXPECT_EQ(categories.simulation.pathfinder.astar.level, 9u);
  EXPECT_EQ(categories.simulation.core.level, 7u);
  EXPECT_EQ(categories.dm.store.level, 7u);
  EXPECT_EQ(categories.dm.trace.boxed.level, 7u);
  EXPECT_EQ(categories.dm.trace.map.level, 9u);
  EXPECT_EQ(categories.ai.execution_frame.level, 9u);
  EXPECT_EQ(categories.ai.thread.level, 2u);
}

TEST_F(LogLevelsTest, UnknownValuesFallBackSilently) {
  const auto lines = Configure(R"({"logging": {"app": true, "csg": {"region": "Info",
      "churn": [1], "meshtools": null}, "audio": "always", "rpc": 3551376191}})");
  EXPECT_EQ(lines, (std::vector<std::string>{"setting logging.audio to 0"}));
  EXPECT_EQ(categories.app.level, 2u);
  EXPECT_EQ(categories.csg.region.level, 2u);
  EXPECT_EQ(categories.audio.level, 0u);
  EXPECT_EQ(categories.rpc.level, 2u);
}

TEST_F(LogLevelsTest, ModLoggersTryEachShorterPrefix) {
  // "stone.ai.other" has no entry and stone.ai has no "log_level", so the search ends at stone
  // with 6. "wood.x" matches no prefix and takes the default 4.
  Configure(R"({"logging": {"log_level": 4, "mods": {"stone": {"log_level": 6,
      "ai": {"planner": "spam"}}}}})");
  EXPECT_EQ(GetModLoggerLevel("stone.ai.planner"), 9u);
  EXPECT_EQ(GetModLoggerLevel("stone.ai.other"), 6u);
  EXPECT_EQ(GetModLoggerLevel("stone"), 6u);
  EXPECT_EQ(GetModLoggerLevel("wood.x"), 4u);
}

}  // namespace
}  // namespace veldrin::log
