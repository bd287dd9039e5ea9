/*
 * Drives the engine's log through Modules and checks both of its outlets: lines in the core's log
 * file, and records handed to a callback. The file tests first set the level of the kiln.general
 * category, then write, then read the lines back from a LogFile. The record tests install
 * callbacks before and after reporting to see what is kept. Modules::setError joins in because it
 * writes a log line as well as raising the error flag.
 */
#include "kiln3d/engine_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/tests/core_modules.h"

namespace Kiln3D {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

std::string Text(const EngineLog::Record& record) { return record.summary.value_or("<none>"); }

EngineLog::Record Summary(const std::string& text) {
  EngineLog::Record record;
  record.summary = text;
  return record;
}

class EngineLogTest : public testing::CoreModulesTest {};

TEST_F(EngineLogTest, WritesEachLevelOnKilnGeneralUpToTheCategoryLevel) {
  // Level 3 is inclusive: errors (1), warnings (2) and info (3) pass, debug info (4) does not.
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 3);
  LogFile file;
  EngineLog& log = Modules::log();
  log.writeError("e %d", 1);
  log.writeWarning("w %s", "two");
  log.writeInfo("i");
  log.writeDebugInfo("hidden at level 4");
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_NE(messages[0].find("|  1 |                     kiln.general | e 1"), std::string::npos)
      << messages[0];
  EXPECT_NE(messages[1].find("|  2 |                     kiln.general | w two"), std::string::npos)
      << messages[1];
  // Kiln's info is the core's warning number.
  EXPECT_NE(messages[2].find("|  3 |                     kiln.general | i"), std::string::npos)
      << messages[2];
}

TEST_F(EngineLogTest, CutsLongMessagesTo2047Characters) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 5);
  LogFile file;
  const std::string text(3000, 'x');
  Modules::log().writeError("%s", text.c_str());
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The category prefix belongs to the expected tail, which pins the length exactly: with 2048
  // characters an x would stand where the blank before the text is expected.
  const std::string expected = "kiln.general | " + std::string(2047, 'x');
  // Guards the subtraction below, which is unsigned and would wrap on a shorter line.
  ASSERT_GE(messages[0].size(), expected.size());
  EXPECT_EQ(messages[0].substr(messages[0].size() - expected.size()), expected);
}

TEST_F(EngineLogTest, DetailOnlyWhileOption14IsOn) {
  // Level 9 lets detail through, as it is written at number 5, so option 14 alone decides here.
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 9);
  LogFile file;
  Modules::log().writeDetail("off %d", 1);
  Modules::config().setOption(14, 1);
  Modules::log().writeDetail("on %d", 2);
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("|  5 |                     kiln.general | on 2"), std::string::npos)
      << messages[0];
}

TEST_F(EngineLogTest, OptionsSettleTheLevelOnlyWithoutAConfiguredKey) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 7);
  // With a configured key the options would leave the level alone and the check below would not
  // apply.
  ASSERT_FALSE(veldrin::core::Config::GetInstance().Has("logging.kiln.general"));
  // Built only for its side effect: the constructor moves the category from 7 to 2.
  const EngineConfig options;
  EXPECT_EQ(veldrin::log::categories.kiln.general.level, 2u);
}

TEST_F(EngineLogTest, KeepsRecordsUntilACallbackIsInstalledThenDeliversInOrder) {
  EngineLog& log = Modules::log();
  log.reportRecord(Summary("first"));
  log.reportRecord(Summary("second"));
  std::vector<std::string> seen;
  // Installing the callback hands over the two waiting records, oldest first, before the third is
  // reported.
  log.setRecordCallback([&](const EngineLog::Record& record) { seen.push_back(Text(record)); });
  log.reportRecord(Summary("third"));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], Text(Summary("first")));
  EXPECT_EQ(seen[1], Text(Summary("second")));
  EXPECT_EQ(seen[2], Text(Summary("third")));

  // A second callback gets only what comes after it.
  std::vector<std::string> later;
  log.setRecordCallback([&](const EngineLog::Record& record) { later.push_back(Text(record)); });
  EXPECT_TRUE(later.empty());
}

TEST_F(EngineLogTest, AnEmptyCallbackKeepsTheRecords) {
  EngineLog& log = Modules::log();
  log.reportRecord(Summary("kept"));
  // An empty callback must not count as a receiver; if it drained the queue, "kept" would be lost
  // and one record would arrive below instead of two.
  log.setRecordCallback(nullptr);
  log.reportRecord(Summary("also kept"));
  std::vector<std::string> seen;
  log.setRecordCallback([&](const EngineLog::Record& record) { seen.push_back(Text(record)); });
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(EngineLogTest, SetErrorJoinsMessageAndNameAndRaisesTheFlagOnce) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile file;
  Modules::setError("Invalid node handle in ", "k3dGetNodeType");
  EXPECT_TRUE(Modules::getError());
  // Reading the flag clears it, so the second read is false and the next setError is seen on its
  // own.
  EXPECT_FALSE(Modules::getError());
  // Null for both parts still raises the flag and writes a line, whose text is empty.
  Modules::setError(nullptr, nullptr);
  EXPECT_TRUE(Modules::getError());
  // A message is not a format.
  Modules::setError("100%s done", nullptr);
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_NE(messages[0].find("|  4 |                     kiln.general | Invalid node handle in "
                             "k3dGetNodeType"),
            std::string::npos)
      << messages[0];
  // The 15 characters are the whole of "kiln.general | ", so nothing follows the separator.
  EXPECT_EQ(messages[1].substr(messages[1].size() - 15), "kiln.general | ");
  EXPECT_EQ(messages[2].substr(messages[2].size() - 10), "100%s done");
}

// A plain TEST without the fixture, so no modules are set up for it. Reading the flag also clears
// it for later tests in the same process.
TEST(Modules, SetErrorWorksBeforeTheEngineExists) {
  Modules::setError("no log yet", nullptr);
  EXPECT_TRUE(Modules::getError());
}

}  // namespace
}  // namespace Kiln3D
