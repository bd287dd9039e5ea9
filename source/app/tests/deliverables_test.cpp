// The two deliverables as a user and a host see them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/tests/run_program.h"

namespace veldrin {
namespace {

using testing::RunProgram;

class Deliverables : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("brindlemoor_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // The launcher runs in the game folder with a private home and data dir.
  testing::ProgramResult Launch(std::vector<std::string> args) {
    return LaunchWith(std::move(args), {"HOME=" + home_.string(),
                                        "XDG_DATA_HOME=" + (home_ / "data").string()});
  }
  testing::ProgramResult LaunchWith(std::vector<std::string> args,
                                    const std::vector<std::string>& environment) {
    args.insert(args.begin(), VELDRIN_LAUNCHER_PATH);
    return RunProgram(args, VELDRIN_GAME_DIR, environment);
  }

  std::filesystem::path DataDirectory() const { return home_ / "data" / "brindlemoor"; }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  std::filesystem::path home_;
};

TEST_F(Deliverables, LauncherExitsWithZero) {
  const auto result = Launch({});
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(Deliverables, HelpIsShownAndEndsWithZero) {
  const auto result = Launch({"help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.output.find("To show this message again use:"), std::string::npos)
      << result.output;
}

TEST_F(Deliverables, StartWritesAWellFormedLogInTheDataDirectory) {
  const auto result = Launch({"logging.log_level=9"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::istringstream log(ReadFile(DataDirectory() / "brindlemoor.log"));
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \| +[a-z0-9]+ \| +\d+ \| +[a-z_.]+ \| .*)");
  std::vector<std::string> lines;
  for (std::string text; std::getline(log, text);) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    lines.push_back(text.substr(27));
  }
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "|   main |  0 |                         core.log | setting default log level to 9");
  EXPECT_EQ(lines[1], "| server |  1 |                              app | Brindlemoor Version 0.22.0.735 (x64)");
  EXPECT_EQ(lines[2].find("| server |  1 |                      core.config | user id is    "), 0u);
  EXPECT_EQ(lines[3].find("| server |  1 |                      core.config | session id is "), 0u);
  // The first run keeps the new user id in the user settings.
  const std::string userId = lines[2].substr(lines[2].size() - 36);
  EXPECT_NE(ReadFile(DataDirectory() / "user_settings.json").find("\"user_id\" : \"" + userId + "\""),
            std::string::npos);
}

TEST_F(Deliverables, AMalformedSettingsFileEndsTheStartNamingFileAndPosition) {
  const std::filesystem::path root = home_ / "root";
  WriteFile(root / "brindlemoor.json", "{\n  \"a\": 1\n  \"b\": 2\n}");
  const std::string userSettings = "{\"user_id\": \"kept\"}";
  WriteFile(DataDirectory() / "user_settings.json", userSettings);
  const auto result = Launch({"root-dir=" + root.string()});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.output.find("Error starting application:\n\nError reading file \"" +
                               (root / "brindlemoor.json").string() +
                               "\":\n\nMissing a comma or '}' after an object member. (line 3, "
                               "column 3)"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(ReadFile(DataDirectory() / "user_settings.json"), userSettings);
  EXPECT_FALSE(std::filesystem::exists(DataDirectory() / "brindlemoor.log"));
}

TEST_F(Deliverables, AMalformedUserFileIsNamedAndLeftAsItWas) {
  const std::string userSettings = "{\"user_id\": \"kept\",}";
  WriteFile(DataDirectory() / "user_settings.json", userSettings);
  const auto result = Launch({});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.output.find("Error reading file \"" +
                               (DataDirectory() / "user_settings.json").string() + "\""),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("(line 1, column 20)"), std::string::npos) << result.output;
  EXPECT_EQ(ReadFile(DataDirectory() / "user_settings.json"), userSettings);
}

TEST_F(Deliverables, AnOldConfigIdIsWrittenBackAsOne) {
  WriteFile(DataDirectory() / "user_settings.json", "{\"user_id\": \"u\", \"config_id\": 2}");
  const auto result = Launch({});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(ReadFile(DataDirectory() / "user_settings.json").find("\"config_id\" : 1"),
            std::string::npos);
}

TEST_F(Deliverables, AnUnusableDataDirectoryIsNamed) {
  const auto result = LaunchWith({}, {"HOME=/dev/null/home", "XDG_DATA_HOME=/dev/null/data"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.output.find("Cannot create temp directory \"/dev/null/data/brindlemoor\""),
            std::string::npos)
      << result.output;
}

// Only the entry points leave the library, no engine internals.
TEST_F(Deliverables, EngineLibraryExportsOnlyItsEntryPoints) {
  const auto result = RunProgram({"/usr/bin/nm", "-D", "--defined-only", "--format=posix",
                                  VELDRIN_ENGINE_LIBRARY_PATH},
                                 ".");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::set<std::string> symbols;
  std::istringstream lines(result.output);
  std::string name, kind, rest;
  while (lines >> name >> kind && std::getline(lines, rest)) symbols.insert(name);
  const std::set<std::string> allowed = {"lua_main", "_Z18CreateDllInterfacev"};
  for (const std::string& symbol : symbols) {
    EXPECT_TRUE(allowed.count(symbol)) << "unexpected export " << symbol;
  }
  EXPECT_TRUE(symbols.count("lua_main"));
}

}  // namespace
}  // namespace veldrin
