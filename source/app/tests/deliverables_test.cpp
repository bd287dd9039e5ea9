// The two deliverables as a user and a host see them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
    args.insert(args.begin(), VELDRIN_LAUNCHER_PATH);
    return RunProgram(args, VELDRIN_GAME_DIR,
                      {"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / "data").string()});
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
