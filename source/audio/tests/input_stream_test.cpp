// The resource stream SFML reads, over a folder mod and a zip mod.
#include <string>

#include <gtest/gtest.h>

#include "audio/input_stream.h"
#include "audio/tests/audio_fixture.h"
#include "resources/exception.h"
#include "resources/tests/test_files.h"

namespace veldrin::audio {
namespace {

class InputStreamTest : public testing::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    res::test::WriteFile(root_ / "mods/bytes/manifest.json", "{\"info\": {\"version\": 3}}");
    res::test::WriteFile(root_ / "mods/bytes/ten.bin", "0123456789");
    res::test::WriteZip(root_ / "mods/zipped.smod",
                        {{"zipped/manifest.json", "{\"info\": {\"version\": 3}}"},
                         {"zipped/ten.bin", "0123456789"}});
    Reload({});
  }
};

TEST_F(InputStreamTest, ReadsSeeksAndTellsOverBothKindsOfMod) {
  for (const char* path : {"bytes/ten.bin", "zipped/ten.bin"}) {
    SCOPED_TRACE(path);
    InputStream stream(path);
    EXPECT_EQ(stream.getSize(), 10);
    EXPECT_EQ(stream.tell(), 0);

    char buffer[16] = {};
    EXPECT_EQ(stream.read(buffer, 16), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // The end was reached; the next seek and read still work.
    EXPECT_EQ(stream.seek(0), 0);
    EXPECT_EQ(stream.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(stream.tell(), 4);

    EXPECT_EQ(stream.seek(7), 7);
    EXPECT_EQ(stream.read(buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(stream.read(buffer, 8), 0);
    EXPECT_EQ(stream.read(buffer, 0), 0);
    EXPECT_EQ(stream.seek(9), 9);
  }
}

TEST_F(InputStreamTest, APathNoModHoldsFailsWithTheResourceManagersText) {
  for (const char* path : {"bytes/missing.bin", "nomod/ten.bin", "zipped/missing.bin"}) {
    SCOPED_TRACE(path);
    try {
      InputStream stream(path);
      ADD_FAILURE() << "nothing thrown";
    } catch (const res::InvalidFilePath& e) {
      EXPECT_EQ(std::string(e.what()), std::string("invalid file path '") + path + "'.");
    }
  }
}

TEST_F(InputStreamTest, AnEmptyResourceHasSizeZero) {
  InputStream stream("audio_test/clips/empty.wav");
  char buffer[4];
  EXPECT_EQ(stream.getSize(), 0);
  EXPECT_EQ(stream.read(buffer, 4), 0);
  EXPECT_EQ(stream.seek(0), 0);
}

}  // namespace
}  // namespace veldrin::audio
