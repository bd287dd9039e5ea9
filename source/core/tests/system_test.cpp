/*
 * Checks how the data directory is chosen: the given root if files can be created in it, otherwise
 * a folder for the user under XDG_DATA_HOME. The tests work on real folders below a temporary base
 * and point the environment variables into it, so the user's own folders stay untouched. They also
 * check the console message, the exception and that no probe file remains.
 */
#include "core/system.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/exception.h"
#include "core/path_text.h"
#include "platform/tests/scoped_environment.h"

namespace veldrin::core {
namespace {

namespace fs = std::filesystem;

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    base_ = fs::temp_directory_path() / ("veldrin_system_" + std::to_string(::getpid()));
    fs::create_directories(base_);
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST_F(SystemTest, DataDirectoryIsAWritableRootElseTheUserFolder) {
  fs::create_directories(base_ / "game");
  std::ofstream(base_ / "file") << "not a folder";
  const fs::path userFolder = base_ / "data" / "a" / "brindlemoor";
  struct Case {
    const char* name;
    fs::path root;
    bool rootIsUsed;
    const char* refusal;  // what the console says of a refused game folder
  };
  const Case cases[] = {
      {"writable game folder", base_ / "game", true, ""},
      {"a file, not a folder", base_ / "file", false, "is not a folder"},
      {"missing folder", base_ / "missing", false, "does not exist"},
      {"below a missing folder", base_ / "missing" / "game", false, "does not exist"},
      {"a folder no one may create files in", "/proc", false, "is not writable"},
      {"no root directory yet", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the user folder of the previous case, so its existence below tells what this case
    // did.
    fs::remove_all(base_ / "data");
    testing::ScopedEnvironment data("XDG_DATA_HOME", (base_ / "data" / "a").c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(System::ChooseDataDirectory(c.root), c.rootIsUsed ? c.root : userFolder);
    const std::string console = ::testing::internal::GetCapturedStdout();
    // The user folder is made, with its missing parents, only when it is used.
    EXPECT_EQ(fs::is_directory(userFolder), !c.rootIsUsed);
    // A game folder given and refused is said on the console, with both folders.
    const bool refused = !c.rootIsUsed && !c.root.empty();
    EXPECT_EQ(console, refused ? "the game folder " + QuotePath(c.root) + " " + c.refusal +
                                     ": using " + QuotePath(userFolder) + " as the data folder\n"
                               : "");
  }
  // The game folder was tested for writing and chosen, yet nothing may be left in it.
  EXPECT_TRUE(fs::is_empty(base_ / "game"));
}

TEST_F(SystemTest, AUserFolderThatCannotBeMadeIsNamed) {
  // /dev/null is not a directory, so no folder can be created below it, whatever rights the test
  // runs with.
  testing::ScopedEnvironment data("XDG_DATA_HOME", "/dev/null/x");
  // Points the home folder into the base, where a wrong fallback would show as a .local folder.
  testing::ScopedEnvironment home("HOME", base_.c_str());
  try {
    System::ChooseDataDirectory("");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& error) {
    // Position 0 means the message starts with this text; what follows it is left open.
    EXPECT_EQ(std::string(error.what())
                  .find("Cannot create temp directory \"/dev/null/x/brindlemoor\":\n\n"),
              0u)
        << error.what();
  }
  // $XDG_DATA_HOME is the user's folder: the home folder is not tried instead.
  EXPECT_FALSE(fs::exists(base_ / ".local"));
}

TEST_F(SystemTest, WritabilityTestLeavesNoFileBehind) {
  EXPECT_TRUE(System::IsDirectoryWritable(base_.string()));
  EXPECT_TRUE(fs::is_empty(base_));
  EXPECT_FALSE(System::IsDirectoryWritable((base_ / "missing").string()));
}

}  // namespace
}  // namespace veldrin::core
