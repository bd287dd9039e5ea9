#include "core/system.h"

#include <gtest/gtest.h>

#include "core/exception.h"
#include "platform/tests/scoped_environment.h"

namespace veldrin::core {
namespace {

namespace fs = std::filesystem;

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("veldrin_system_" + std::to_string(::getpid()));
    fs::create_directories(base_);
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST_F(SystemTest, DataDirectoryIsCreatedWithItsParents) {
  testing::ScopedEnvironment data("XDG_DATA_HOME", (base_ / "a" / "b").c_str());
  EXPECT_EQ(System::ChooseDataDirectory(), base_ / "a" / "b" / "brindlemoor");
  EXPECT_TRUE(fs::is_directory(base_ / "a" / "b" / "brindlemoor"));
}

TEST_F(SystemTest, AnUnusableDataHomeFallsBackToTheHomeFolder) {
  testing::ScopedEnvironment data("XDG_DATA_HOME", "/dev/null/x");
  testing::ScopedEnvironment home("HOME", base_.c_str());
  EXPECT_EQ(System::ChooseDataDirectory(), base_ / ".local" / "share" / "brindlemoor");
}

TEST_F(SystemTest, NoUsableFolderNamesThePath) {
  testing::ScopedEnvironment data("XDG_DATA_HOME", "/dev/null/x");
  testing::ScopedEnvironment home("HOME", "/dev/null/y");
  try {
    System::ChooseDataDirectory();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()).find(
                  "Cannot create temp directory \"/dev/null/x/brindlemoor\":\n\n"),
              0u)
        << error.what();
  }
}

TEST_F(SystemTest, WritabilityTestLeavesNoFileBehind) {
  EXPECT_TRUE(System::IsDirectoryWritable(base_.string()));
  EXPECT_TRUE(fs::is_empty(base_));
  EXPECT_FALSE(System::IsDirectoryWritable((base_ / "missing").string()));
}

}  // namespace
}  // namespace veldrin::core
