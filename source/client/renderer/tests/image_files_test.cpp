/*
 * Checks the naming, saving and logging rules of ImageFiles against folders on disk. Each fixture
 * test works in a fresh root_ with the image folder data_ inside it, so a file that climbs just
 * out of data_ is still found by counting under root_. The writer that MakeFiles plugs in records
 * its calls and can be told to fail, and log_ holds the lines that refused or failed images leave
 * behind.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/renderer/image_files.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts regular files at any depth. Folders do not count and a missing folder gives 0, so a test
// can ask even when nothing was written.
size_t CountFiles(const fs::path& folder) {
  if (!fs::exists(folder)) return 0;
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    count += entry.is_regular_file();
  return count;
}

class ImageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("image_files_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id and test name may have left.
    fs::remove_all(root_);
    data_ = root_ / "data";
    fs::create_directories(data_);
  }
  void TearDown() override { fs::remove_all(root_); }

  bool Logged(const std::string& text) const {
    for (const std::string& line : log_.Messages()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Writes what a renderer would, or throws when `failWith` is set.
  ImageFiles MakeFiles() {
    // The lambda keeps this and reads failWith_ at each call, so a test may change it after
    // MakeFiles, but the ImageFiles must not be used once the fixture is gone.
    return ImageFiles(data_, [this](const fs::path& file, int mode) {
      // Recorded before the throw, so a failed attempt still counts in writes_.
      writes_.push_back(file);
      modes_.push_back(mode);
      if (!failWith_.empty()) throw std::runtime_error(failWith_);
      std::ofstream(file, std::ios::binary) << "\x89PNG";
    });
  }

  veldrin::testing::LogFile log_;
  veldrin::testing::ScopedCategoryLevel level_{log::categories.lua.code, 1};
  fs::path root_;
  fs::path data_;
  std::vector<fs::path> writes_;
  std::vector<int> modes_;
  std::string failWith_;
};

TEST(ImageNameTest, AcceptsOnlyComponentsThatStayInTheirFolder) {
  // Two dots are refused only as a whole component: "a.b/c..d" passes and "a/../../b" does not.
  // The last row needs its explicit length of 3, or the string would stop at the zero byte and
  // read as the plain name "a".
  const std::pair<std::string, bool> cases[] = {
      {"icon", true},       {"generated_icons/stone.wall", true},
      {"a.b/c..d", true},   {"", false},
      {".", false},         {"..", false},
      {"../escape", false}, {"a/../../b", false},
      {"a/./b", false},     {"/etc/passwd", false},
      {"a//b", false},      {"a/", false},
      {"a\\..\\b", false},  {std::string("a\0b", 3), false},
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(ImageFiles::IsRelativeImageName(name), valid) << name;
  }
}

TEST(ImageNameTest, StampsLocalTimeWithALeadingBlank) {
  std::tm local{};
  // tm counts years from 1900 and months from 0, so month 4 prints as 05.
  local.tm_year = 2016 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 1;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 10;
  // -1 lets mktime work out daylight saving time, so 13:45 comes back as 13:45 in the zone the
  // test runs in.
  local.tm_isdst = -1;
  EXPECT_EQ(ImageFiles::TimeStamp(std::mktime(&local)), " 2016_05_01__13_45_10");
}

TEST_F(ImageFilesTest, OffscreenImagesKeepTheirBytesAndReplaceOldOnes) {
  ImageFiles files = MakeFiles();
  // The explicit length keeps the zero byte, and the line break pair would show a write that
  // treats the data as text.
  const std::string bytes("\x89PNG\r\n\0\x1a", 8);
  files.SaveOffscreenImage("generated_icons/stone", bytes);
  const fs::path written = data_ / "saved_objects" / "generated_icons" / "stone.png";
  EXPECT_EQ(ReadFile(written), bytes);
  files.SaveOffscreenImage("generated_icons/stone", "second");
  EXPECT_EQ(ReadFile(written), "second");
  EXPECT_EQ(CountFiles(data_), 1u);
}

TEST_F(ImageFilesTest, RefusesOffscreenNamesThatLeaveSavedObjects) {
  fs::create_directories(data_ / "saved_objects");
  fs::create_directories(root_ / "outside");
  // Names below the link are made of ordinary components; only following the link shows that they
  // lead out.
  fs::create_directory_symlink(root_ / "outside", data_ / "saved_objects" / "link");
  ImageFiles files = MakeFiles();
  for (const std::string name : {"../escape", "/tmp/escape", "", "link/escape", "link/sub/x"}) {
    files.SaveOffscreenImage(name, "bytes");
  }
  EXPECT_EQ(CountFiles(root_), 0u);
  // Also catches an empty folder such as "sub", which CountFiles passes over.
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  EXPECT_TRUE(Logged("failed to create \"" + (data_ / "saved_objects" / "../escape.png").string() +
                     "\": invalid image name"));
  EXPECT_TRUE(Logged("image name leaves its folder"));
}

TEST_F(ImageFilesTest, ScreenshotsCreateTheirFolderAndAreRenamedIntoPlace) {
  ImageFiles files = MakeFiles();
  const std::string path = files.TakeScreenshot("screenshot");
  ASSERT_FALSE(path.empty());
  const fs::path file(path);
  EXPECT_EQ(file.parent_path(), data_ / "screenshots");
  const std::string name = file.filename().string();
  EXPECT_EQ(name.rfind("screenshot 20", 0), 0u) << name;
  // The time is not known here, so only the length is compared: 10 for the name, 21 for the stamp
  // with its blank and 4 for ".png" make 35.
  EXPECT_EQ(name.size(), std::string("screenshot 2016_05_01__13_45_10.png").size()) << name;
  EXPECT_EQ(ReadFile(file), "\x89PNG");
  ASSERT_EQ(modes_.size(), 1u);
  EXPECT_EQ(modes_[0], 2);
  // The writer was given a path other than the final one, and a single file remains, so the image
  // was moved and not copied.
  EXPECT_NE(writes_[0], file);
  EXPECT_EQ(CountFiles(data_), 1u);
}

TEST_F(ImageFilesTest, AFailedOrRefusedScreenshotAnswersEmptyAndLeavesNothing) {
  ImageFiles files = MakeFiles();
  failWith_ = "no frame";
  EXPECT_EQ(files.TakeScreenshot("screenshot"), "");
  EXPECT_EQ(writes_.size(), 1u);
  EXPECT_TRUE(Logged(": no frame"));
  failWith_.clear();
  EXPECT_EQ(files.TakeScreenshot("../up"), "");
  // Still 1 from the failed attempt: a refused name does not reach the writer.
  EXPECT_EQ(writes_.size(), 1u);
  EXPECT_EQ(CountFiles(root_), 0u);
  EXPECT_TRUE(Logged("invalid image name"));
}

}  // namespace
}  // namespace veldrin::client
