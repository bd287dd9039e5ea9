/*
 * Checks how settings reach a Config, from single arguments and merged trees up to whole loads
 * from disk. The first tests hand bare JSON trees to ParseArgument and MergeNodes; the later ones
 * write a root file and a user file, call the fixture's Load, and compare the values, error texts,
 * log lines or saved file that result. The two files and the log category's level outlive a single
 * Config, so files are rewritten or removed between loads and the level is put back by hand. One
 * test loads the process-wide Config instance instead of a local one.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/exception.h"
#include "core/issue_tracker.h"
#include "core/log.h"
#include "core/path_text.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "lib/json/invalid_json.h"

namespace veldrin::core {
namespace {

using ConfigTest = testing::ConfigFixture;

// The whole text decides first, so that 1.5 stays a real; a text that
// only begins with a number is that number ("800px" is 800).
TEST(ConfigArguments, ValuesAreTypedByTheirWholeTextElseByTheirLeadingNumber) {
  struct Case {
    const char* argument;
    const char* expected;  // the compact text of the tree
  };
  const Case cases[] = {
      {"x=1.5", "{\"x\":1.5}"},
      {"x=0.5", "{\"x\":0.5}"},
      {"x=1e5", "{\"x\":100000}"},
      {"x=.5", "{\"x\":0.5}"},
      {"x=-7", "{\"x\":-7}"},
      {"x=+3", "{\"x\":3}"},
      {"x=3000000000", "{\"x\":3000000000}"},
      {"x=10abc", "{\"x\":10}"},
      {"renderer.screen_width=800px", "{\"renderer\":{\"screen_width\":800}}"},
      {"x= 12 ", "{\"x\":12}"},
      {"x=-3rd", "{\"x\":-3}"},
      {"x=2.5x", "{\"x\":2.5}"},
      {"x=.5s", "{\"x\":0.5}"},
      {"x=3000000000px", "{\"x\":3000000000}"},
      {"x=+-5", "{\"x\":\"+-5\"}"},
      {"x=px800", "{\"x\":\"px800\"}"},
      {"x=nan", "{\"x\":\"nan\"}"},
      {"x=information", "{\"x\":\"information\"}"},
      {"x=1e999", "{\"x\":\"1e999\"}"},
      {"analytics_host=127.0.0.1:9", "{\"analytics_host\":\"127.0.0.1:9\"}"},
      {"x=1.2.3", "{\"x\":\"1.2.3\"}"},
      {"x=2nd3", "{\"x\":\"2nd3\"}"},
      {"x=True", "{\"x\":\"True\"}"},
      {"x=false", "{\"x\":false}"},
      {"x=", "{\"x\":\"\"}"},
      {"a=b=c", "{\"a\":\"b=c\"}"},
      {"=5", "{}"},
      {"---fullscreen", "{\"fullscreen\":true}"},
      {"foo", "{\"foo\":true}"},
      {"renderer.enable_shadows=false", "{\"renderer\":{\"enable_shadows\":false}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // Each row needs a tree of its own, because ParseArgument adds to the tree it is given and
    // earlier keys would show up in the compact text.
    json::Node tree;
    Config::ParseArgument(tree, c.argument);
    EXPECT_EQ(tree.Write(), c.expected);
  }
}

// "a" already holds the number 3, so "a.b" would have to step into something that has no members.
// The throw must come before any change, which the unchanged tree confirms.
TEST(ConfigArguments, ATextThatCannotBeSetThroughAValueFails) {
  json::Node tree;
  Config::ParseArgument(tree, "a=3");
  EXPECT_THROW(Config::ParseArgument(tree, "a.b=1"), json::InvalidJson);
  EXPECT_EQ(tree.Write(), "{\"a\":3}");
}

// Parses a literal or a file's text for the tests below. It uses EXPECT_TRUE because ASSERT_TRUE
// returns without a value and cannot compile in a function that returns a node; after a parse
// failure the test is marked failed but goes on.
json::Node Tree(const std::string& text) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

// The number 0 may not replace the boolean true, nor 1 the text "x", so both old values stay.
// Going from 1 to 2.5 is allowed, since whole and real numbers count as one kind. Objects merge
// member by member, whereas "mods" ends as ["c"] with nothing kept of ["a", "b"].
TEST(ConfigMerge, KindsMustAgreeArraysReplaceAndNewKeysAreAdded) {
  json::Node destination =
      Tree(R"({"renderer": {"enable_shadows": true}, "x": "text", "mods": ["a", "b"], "n": 1})");
  Config::MergeNodes(destination, Tree(R"({"renderer": {"enable_shadows": 0, "new": 2},
      "x": 1, "mods": ["c"], "n": 2.5, "only_here": {"k": null}})"));
  EXPECT_EQ(destination.Write(),
            R"({"renderer":{"enable_shadows":true,"new":2},"x":"text","mods":["c"],"n":2.5,)"
            R"("only_here":{"k":null}})");
}

// "c" is set in all three places, as 1, 2 and 3, and must end as 3. "b" stops at the user file's
// 2, and "a" keeps the root file's 1.
TEST_F(ConfigTest, CommandLineOverridesUserSettingsWhichOverrideTheRootFile) {
  WriteFile(RootFile(), R"({"a": 1, "b": 1, "c": 1, "s": {"t": "root"}})");
  WriteFile(UserFile(), R"({"b": 2, "c": 2, "user_id": "u-1"})");
  Config config;
  Load(config, {"c=3", "s.t=cli", "d=4"});
  EXPECT_EQ(config.Get("a", 0), 1);
  EXPECT_EQ(config.Get("b", 0), 2);
  EXPECT_EQ(config.Get("c", 0), 3);
  EXPECT_EQ(config.Get("d", 0), 4);
  EXPECT_EQ(config.Get("s.t", "none"), "cli");
  EXPECT_EQ(config.Get("missing", "none"), "none");
  // The default's type decides what is asked for: a text read with a whole-number default yields
  // the default.
  EXPECT_EQ(config.Get("s.t", 7), 7);
  EXPECT_TRUE(config.Has("s.t"));
  EXPECT_FALSE(config.Has("s.u"));
  EXPECT_EQ(config.GetRootDirectory(), root_);
  EXPECT_EQ(config.GetUserId(), "u-1");
  // None of the three sources sets this key, so the value is one that Load supplies.
  EXPECT_EQ(config.Get("game.mod", ""), "brindlemoor");
  // With no default to fall back on, a missing key throws.
  EXPECT_THROW(config.Get<json::Node>("nothing"), json::InvalidJson);
}

TEST_F(ConfigTest, FirstRunCreatesTheUserFileWithOnlyTheUserId) {
  std::string firstUser, firstSession;
  {
    // This Config is gone before the second one loads, so the second can learn the user id only
    // from the file.
    Config config;
    Load(config);
    firstUser = config.GetUserId();
    firstSession = config.GetSessionId();
    EXPECT_EQ(firstUser.size(), 36u);
    EXPECT_EQ(firstSession.size(), 36u);
  }
  json::Node user;
  std::string error;
  ASSERT_TRUE(json::Node::ParseFile(UserFile().string(), user, error)) << error;
  // Comparing the whole text shows that neither the session id nor any setting supplied by Load
  // was saved along with the user id.
  EXPECT_EQ(user.Write(), "{\"user_id\":\"" + firstUser + "\"}");
  Config again;
  Load(again);
  EXPECT_EQ(again.GetUserId(), firstUser);
  EXPECT_NE(again.GetSessionId(), firstSession);
}

TEST_F(ConfigTest, SetWritesOnlyTheChangedKeyToTheUserFile) {
  WriteFile(RootFile(), R"({"renderer": {"enable_shadows": true, "fov": 60}})");
  WriteFile(UserFile(), R"({"user_id": "u-2", "kept": [1, 2]})");
  Config config;
  Load(config, {"cli_only=1"});
  config.Set("renderer.enable_shadows", false);
  EXPECT_FALSE(config.Get("renderer.enable_shadows", true));
  EXPECT_EQ(config.Get("renderer.fov", 0), 60);
  // The file is parsed and written again so that its spacing does not matter, though the order of
  // members does. "fov" from the root file and "cli_only" from the command line must both be
  // absent, and "kept" must survive.
  EXPECT_EQ(Tree(ReadFile(UserFile())).Write(),
            R"({"user_id":"u-2","kept":[1,2],"renderer":{"enable_shadows":false}})");
}

TEST_F(ConfigTest, AFailedWriteKeepsTheOldFileAndIsLogged) {
  WriteFile(UserFile(), R"({"user_id": "u-3"})");
  Config config;
  Load(config);
  // Opened after Load, so that the single message expected below can come only from Set.
  veldrin::testing::LogFile log;
  const uint32_t old = log::categories.core.config.level;
  log::categories.core.config.level = 1;
  // A directory where the temporary file would go makes the write fail.
  std::filesystem::path blocker = UserFile();
  // This must match the temporary name Config itself uses, for example
  // "user_settings.json.1234.tmp" for pid 1234. With any other name the directory blocks nothing,
  // the write succeeds and the checks below fail.
  blocker += "." + std::to_string(::getpid()) + ".tmp";
  std::filesystem::create_directory(blocker);
  config.Set("volume", 3);
  // The blocker and the level are both undone before the checks, since TearDown does not remove
  // this directory and the ASSERT below may return early.
  std::filesystem::remove(blocker);
  log::categories.core.config.level = old;
  // The value in memory changes even though saving it failed.
  EXPECT_EQ(config.Get("volume", 0), 3);
  EXPECT_EQ(Tree(ReadFile(UserFile())).Write(), R"({"user_id":"u-3"})");
  const auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("core.config | Error writing " + QuotePath(UserFile())),
            std::string::npos)
      << messages[0];
}

TEST_F(ConfigTest, MissingOrMalformedFilesStopTheLoadAndTouchNothing) {
  Config config;
  std::filesystem::remove(RootFile());
  try {
    Load(config);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), QuotePath(RootFile()) + "does not exist");
  }

  // The third line is two spaces, "b" in quotes, a space and then 2, which puts the error at
  // column 7. Only the start of the message is compared here; the excerpt that follows it is
  // checked in full below.
  WriteFile(RootFile(), "{\n  \"a\": 1,\n  \"b\" 2\n}");
  try {
    Load(config);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what())
                  .find("Error reading file " + QuotePath(RootFile()) +
                        ":\n\nMissing a colon after a name of object "
                        "member. (line 3, column 7)"),
              0u)
        << error.what();
  }

  // The lines around the error, each clipped, in place of the whole file.
  const std::string wide(500, 'x');
  WriteFile(RootFile(),
            "{\n\"a\": 1,\n\"w\": \"" + wide + "\",\n\"b\" 2,\n\"c\": 3,\n\"d\": 4,\n\"e\": 5\n}");
  try {
    Load(config);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Error reading file " + QuotePath(RootFile()) +
                  ":\n\nMissing a colon after a name of object member. (line 4, column 5)\n\n"
                  "  2 | \"a\": 1,\n"
                  "  3 | \"w\": \"" +
                  std::string(114, 'x') +
                  "...\n"
                  "> 4 | \"b\" 2,\n"
                  "  5 | \"c\": 3,\n"
                  "  6 | \"d\": 4,");
  }

  // A folder where the user's file belongs is named as no file.
  WriteFile(RootFile(), "{}");
  std::filesystem::remove(UserFile());
  std::filesystem::create_directories(UserFile());
  try {
    Load(config);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), QuotePath(UserFile()) + " is not a file");
  }
  // The folder has to go before a file can be written under the same name.
  std::filesystem::remove(UserFile());

  const std::string userText = "{\"user_id\": \"u-4\", oops}";
  WriteFile(UserFile(), userText);
  EXPECT_THROW(Load(config), Exception);
  // A user file that cannot be parsed must stay as it is, not be replaced by a first-run one.
  EXPECT_EQ(ReadFile(UserFile()), userText);

  WriteFile(RootFile(), "[1, 2]");
  EXPECT_THROW(Load(config), Exception);
}

// A "game" that is no object fails before the first-run user id is written
// or the settings change, naming where it came from.
TEST_F(ConfigTest, AGameKeyThatIsNoObjectStopsTheLoadNamingItsSource) {
  // The expected message is put together from "where" and "kind". "where" is a std::string because
  // it holds the root or user path, which is known only at run time.
  struct Case {
    const char* rootFile;
    const char* userFile;  // nullptr: none
    const char* argument;  // nullptr: none
    std::string where;
    const char* kind;
  };
  // In the second row the command line sets "game.mod", yet the root file must be blamed, because
  // its 5 is what cannot hold a member.
  const Case cases[] = {
      {R"({"game": 5})", nullptr, nullptr, "Error reading file " + QuotePath(RootFile()),
       "a number"},
      {R"({"game": 5})", nullptr, "game.mod=x", "Error reading file " + QuotePath(RootFile()),
       "a number"},
      {"{}", R"({"game": "text"})", nullptr, "Error reading file " + QuotePath(UserFile()),
       "a text"},
      {"{}", nullptr, "game=1", "Error in the command line", "a number"},
      {"{}", nullptr, "game", "Error in the command line", "a boolean"},
      {"{}", nullptr, "game=text", "Error in the command line", "a text"},
  };
  Config config;
  // One good load first, so that every failed load has an earlier setting it could wrongly
  // discard.
  Load(config, {"kept=1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where + " " + (c.argument ? c.argument : ""));
    WriteFile(RootFile(), c.rootFile);
    // The good load above wrote a first-run user file. Without this removal the existence check
    // below could not tell whether a failing load had written one.
    std::filesystem::remove(UserFile());
    if (c.userFile) WriteFile(UserFile(), c.userFile);
    try {
      Load(config, c.argument ? std::vector<std::string>{c.argument} : std::vector<std::string>{});
      ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
      EXPECT_EQ(std::string(error.what()), c.where + ": \"game\" must be an object, not " + c.kind);
    }
    EXPECT_EQ(std::filesystem::exists(UserFile()), c.userFile != nullptr);
    EXPECT_EQ(config.Get<int>("kept", 0), 1);
  }
}

// A command-line value of another kind than the setting's is dropped, with
// one line naming its key once the log exists.
TEST_F(ConfigTest, ACommandLineValueDroppedForItsKindIsLoggedOnce) {
  struct Case {
    const char* argument;
    const char* renderer;  // the compact text of "renderer" afterwards
    const char* line;      // nullptr: none
  };
  // In the first row 800 meets another number and is accepted, so nothing is logged. In the last a
  // text meets a whole object, and both of its members must survive.
  const Case cases[] = {
      {"renderer.screen_width=800px", R"({"enable_shadows":true,"screen_width":800})", nullptr},
      {"renderer.enable_shadows=0", R"({"enable_shadows":true,"screen_width":1024})",
       R"(ignoring the command line's "renderer.enable_shadows": a number where the setting )"
       "is a boolean"},
      {"renderer=wide", R"({"enable_shadows":true,"screen_width":1024})",
       R"(ignoring the command line's "renderer": a text where the setting is an object)"},
  };
  WriteFile(RootFile(), R"({"renderer": {"enable_shadows": true, "screen_width": 1024}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Config config;
    Load(config, {c.argument});
    EXPECT_EQ(config.Get<json::Node>("renderer").Write(), c.renderer);
    // The log file is opened only after Load, so a line found in it was held by the Config until
    // LogHeldMessages wrote it out.
    veldrin::testing::LogFile log;
    const uint32_t old = log::categories.core.config.level;
    log::categories.core.config.level = 1;
    config.LogHeldMessages();
    // The second call must add nothing, which shows that the held messages are dropped once
    // written.
    config.LogHeldMessages();
    log::categories.core.config.level = old;
    std::vector<std::string> lines;
    for (const auto& entry : log.Entries()) {
      EXPECT_EQ(entry.level, 1u);
      lines.push_back(entry.message);
    }
    EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }
}

TEST_F(ConfigTest, ModOrderAndVersion) {
  Config config;
  Load(config);
  EXPECT_TRUE(config.GetModOrder().empty());
  WriteFile(RootFile(), R"({"mod_order": ["base", "extra"]})");
  // Loading the same Config again must pick up the changed root file.
  Load(config);
  EXPECT_EQ(config.GetModOrder(), (std::vector<std::string>{"base", "extra"}));
  EXPECT_EQ(Config::GetVersionString(), "release-735 (x64)");
  EXPECT_EQ(config.GetSaveDirectory(), System::GetInstance().GetTempDirectory() / "saved_games");
}

TEST_F(ConfigTest, TheIssueTrackerHostIsASettingWithADefault) {
  struct Case {
    const char* rootFile;
    const char* host;
  };
  // A value that is not a text, such as 7, gives the default host and not an error.
  const Case cases[] = {
      {"{}", "issues.brindlemoor.com"},
      {R"({"issue_tracker_host": "bugs.example.org"})", "bugs.example.org"},
      {R"({"issue_tracker_host": ""})", "issues.brindlemoor.com"},
      {R"({"issue_tracker_host": 7})", "issues.brindlemoor.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rootFile);
    WriteFile(RootFile(), c.rootFile);
    // GetIssueTrackerHost takes no Config, so the settings have to be loaded into the shared
    // instance. That instance keeps the last row's settings after the test ends.
    Load(Config::GetInstance());
    EXPECT_EQ(GetIssueTrackerHost(), c.host);
  }
}

// The fixture's root is named by the pid, which a later process can get
// again: what an earlier process left there (here a mod of its own) must
// not reach the next test.
TEST(ConfigFixtureRoot, ARootLeftByAnEarlierProcessStartsEmpty) {
  // Makes the fixture's protected members public, so that the test can run SetUp and TearDown
  // itself. Under TEST_F the fixture's SetUp would have run before the leftover files could be put
  // in place.
  struct Probe : testing::ConfigFixture {
    using ConfigFixture::ReadFile;
    using ConfigFixture::root_;
    using ConfigFixture::RootFile;
    using ConfigFixture::SetUp;
    using ConfigFixture::TearDown;
    using ConfigFixture::WriteFile;
    // Pure virtual in the gtest base class, so Probe could not be created without it.
    void TestBody() override {}
  };
  // Repeats the fixture's own naming rule. The check of root_ below guards against the two
  // drifting apart, in which case the leftover would lie elsewhere and the test would prove
  // nothing.
  const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                     ("veldrin_config_root_" + std::to_string(::getpid()));
  const std::filesystem::path leftover = root / "mods" / "veldrin" / "server.lua";
  std::filesystem::create_directories(leftover.parent_path());
  Probe::WriteFile(leftover, "return {}");
  Probe::WriteFile(root / "brindlemoor.json", R"({"mod_order": ["old"]})");

  Probe probe;
  probe.SetUp();
  EXPECT_EQ(probe.root_, root);
  EXPECT_FALSE(std::filesystem::exists(root / "mods"));
  EXPECT_EQ(Probe::ReadFile(probe.RootFile()), "{}");
  probe.TearDown();
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace veldrin::core
