#include "core/data_folder_lock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/start_error.h"

namespace veldrin::core {
namespace {

// Each case has folders of its own; the other game is a forked child that
// takes the lock and waits to be killed.
class DataFolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("data_folder_lock_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_ / "one");
    std::filesystem::create_directories(folder_ / "two");
  }
  void TearDown() override {
    if (other_ > 0) {
      ::kill(other_, SIGKILL);
      ::waitpid(other_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }

  // Another game on `folder`, running once this returns.
  void StartOtherGame(const std::filesystem::path& folder) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    other_ = ::fork();
    if (other_ == 0) {
      ::close(ready[0]);
      try {
        LockDataFolder(folder);
      } catch (...) {
        ::_exit(1);
      }
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other game could not lock " << folder;
    ::close(ready[0]);
  }

  void KillOtherGame() {
    ::kill(other_, SIGKILL);
    ::waitpid(other_, nullptr, 0);
    other_ = -1;
  }

  static std::string Refusal(const std::filesystem::path& folder) {
    try {
      LockDataFolder(folder);
    } catch (const StartError& error) {
      return error.what();
    }
    return "";
  }

  std::filesystem::path folder_;
  pid_t other_ = -1;
};

TEST_F(DataFolderLockTest, AFolderInUseIsRefusedNamingItAndAnotherFolderIsNot) {
  StartOtherGame(folder_ / "one");
  EXPECT_EQ(Refusal(folder_ / "one"),
            "the data folder " + (folder_ / "one").string() + " is in use by another game");
  EXPECT_EQ(Refusal(folder_ / "two"), "");
  // This process's second start on its own folder keeps its lock.
  EXPECT_EQ(Refusal(folder_ / "two"), "");
}

// The lock goes with its process, however it ends.
TEST_F(DataFolderLockTest, AKilledGameLeavesItsFolderFree) {
  StartOtherGame(folder_ / "one");
  ASSERT_NE(Refusal(folder_ / "one"), "");
  KillOtherGame();
  EXPECT_EQ(Refusal(folder_ / "one"), "");
}

TEST_F(DataFolderLockTest, AFolderThatCannotHoldTheLockFileIsNamed) {
  const std::filesystem::path missing = folder_ / "missing";
  EXPECT_EQ(Refusal(missing),
            "cannot lock the data folder " + missing.string() + ": No such file or directory");
}

}  // namespace
}  // namespace veldrin::core
