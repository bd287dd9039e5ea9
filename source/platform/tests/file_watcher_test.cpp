#include "platform/file_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace veldrin::platform {
namespace {

namespace fs = std::filesystem;

struct Change {
  std::string folder;
  std::string file;
  FileWatcher::Action action;
};

class FileWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("veldrin_watch_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "a" / "b");
  }
  void TearDown() override { fs::remove_all(root_); }

  int Watch(bool recursive) {
    return watcher_.AddWatch(
        root_.string() + "/",
        [this](int id, const std::string& folder, const std::string& file,
               FileWatcher::Action action) {
          ids_.push_back(id);
          changes_.push_back({folder, file, action});
        },
        recursive);
  }
  void Write(const fs::path& path) { std::ofstream(path) << "x"; }
  // As the watcher names folders: without a trailing slash.
  std::string Folder(const std::string& relative) const {
    return relative.empty() ? root_.string() : (root_ / relative).string();
  }

  fs::path root_;
  FileWatcher watcher_;
  std::vector<int> ids_;
  std::vector<Change> changes_;
};

TEST_F(FileWatcherTest, NothingArrivesBeforeUpdate) {
  ASSERT_GT(Watch(true), 0);
  Write(root_ / "a" / "x.json");
  EXPECT_TRUE(changes_.empty());
  watcher_.Update();
  EXPECT_FALSE(changes_.empty());
  changes_.clear();
  watcher_.Update();
  EXPECT_TRUE(changes_.empty());
}

TEST_F(FileWatcherTest, ARecursiveWatchReportsEveryFolderAndFollowsNewOnes) {
  const int id = Watch(true);
  Write(root_ / "top.xml");
  Write(root_ / "a" / "b" / "deep.png");
  watcher_.Update();
  // Made after the watch began; its files count once the folder is seen.
  fs::create_directories(root_ / "new");
  watcher_.Update();
  Write(root_ / "new" / "late.shader");
  fs::remove(root_ / "top.xml");
  watcher_.Update();

  auto has = [this](const std::string& folder, const std::string& file,
                    FileWatcher::Action action) {
    for (const Change& c : changes_)
      if (c.folder == folder && c.file == file && c.action == action) return true;
    return false;
  };
  EXPECT_TRUE(has(Folder(""), "top.xml", FileWatcher::ADD));
  EXPECT_TRUE(has(Folder(""), "top.xml", FileWatcher::MODIFIED));
  EXPECT_TRUE(has(Folder("a/b"), "deep.png", FileWatcher::MODIFIED));
  EXPECT_TRUE(has(Folder(""), "new", FileWatcher::ADD));
  EXPECT_TRUE(has(Folder("new"), "late.shader", FileWatcher::MODIFIED));
  EXPECT_TRUE(has(Folder(""), "top.xml", FileWatcher::DELETE));
  for (int seen : ids_) EXPECT_EQ(seen, id);
}

TEST_F(FileWatcherTest, APlainWatchSeesOnlyItsOwnFolder) {
  Watch(false);
  Write(root_ / "a" / "inner.json");
  Write(root_ / "outer.json");
  watcher_.Update();
  ASSERT_FALSE(changes_.empty());
  for (const Change& c : changes_) EXPECT_EQ(c.file, "outer.json");
}

TEST_F(FileWatcherTest, AMissingFolderIsRefused) {
  EXPECT_EQ(watcher_.AddWatch((root_ / "none").string(), {}, true), -1);
}

}  // namespace
}  // namespace veldrin::platform
