/*
 * Runs ReplaceFileContents against real files in a temporary folder: a plain write and overwrite,
 * a rename that fails, and a temporary that cannot be created. Listing the folder afterwards
 * reveals a temporary left behind.
 */
#include "core/atomic_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace veldrin::core {
namespace {

namespace fs = std::filesystem;

class ReplaceFileContentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once apart; the removal below clears what an
    // earlier process with the same id may have left.
    folder_ = fs::temp_directory_path() / ("veldrin_atomic_file_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Directory order is unspecified, so compare the result directly only where one name is
  // expected.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path folder_;
};

TEST_F(ReplaceFileContentsTest, WritesANewFileAndReplacesAnOldOneWhole) {
  const fs::path file = folder_ / "state.json";
  // The explicit length of 11 carries the text past its embedded NUL; without it the string would
  // end after "first".
  ReplaceFileContents(file, std::string("first\0line\n", 11));
  EXPECT_EQ(Read(file), std::string("first\0line\n", 11));
  // Shorter than the old contents, so a leftover tail would show.
  ReplaceFileContents(file, "2");
  EXPECT_EQ(Read(file), "2");
  EXPECT_EQ(Names(), std::vector<std::string>{"state.json"});
}

// A folder in the way cannot be renamed over: the step fails after the
// temporary was written, which must not stay behind.
TEST_F(ReplaceFileContentsTest, FailedRenameLeavesWhatWasThereAndNoTemporary) {
  const fs::path blocked = folder_ / "blocked";
  // The inner folder lets the test see that the blocked folder's contents survive.
  fs::create_directories(blocked / "inside");
  try {
    ReplaceFileContents(blocked, "text");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    // Tests for a prefix, since the reason that follows is not fixed here.
    EXPECT_EQ(std::string(error.what()).rfind("cannot replace " + blocked.string() + ": ", 0), 0u)
        << error.what();
  }
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(Names(), std::vector<std::string>{"blocked"});
}

TEST_F(ReplaceFileContentsTest, UnwritableTemporaryIsReported) {
  // The parent folder does not exist, and the call must fail without making it.
  const fs::path file = folder_ / "missing" / "state.json";
  EXPECT_THROW(ReplaceFileContents(file, "text"), std::runtime_error);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

}  // namespace
}  // namespace veldrin::core
