// The resource stream SFML reads, over a folder mod and a zip mod.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "audio/input_stream.h"
#include "audio/tests/audio_fixture.h"
#include "resources/exception.h"
#include "resources/tests/test_files.h"

namespace veldrin::audio {
namespace {

// Both mods hold the same ten bytes, one as a plain file and one inside a zip, so a test can run
// the same checks over either path and expect equal results.
class InputStreamTest : public testing::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    res::test::WriteFile(root_ / "mods/bytes/manifest.json", "{\"info\": {\"version\": 3}}");
    res::test::WriteFile(root_ / "mods/bytes/ten.bin", "0123456789");
    res::test::WriteZip(root_ / "mods/zipped.smod",
                        {{"zipped/manifest.json", "{\"info\": {\"version\": 3}}"},
                         {"zipped/ten.bin", "0123456789"}});
    // Has to follow the writes: the base SetUp ran before these two mods existed.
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
    // Asking for more than is left is no error: 16 wanted, 10 given.
    EXPECT_EQ(stream.read(buffer, 16), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // The end was reached; the next seek and read still work.
    EXPECT_EQ(stream.seek(0), 0);
    EXPECT_EQ(stream.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(stream.tell(), 4);

    EXPECT_EQ(stream.seek(7), 7);
    // Three of the ten bytes lie after position 7, so a request for 8 gives 3, and the next one
    // gives 0 at the end.
    EXPECT_EQ(stream.read(buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(stream.read(buffer, 8), 0);
    EXPECT_EQ(stream.read(buffer, 0), 0);
    EXPECT_EQ(stream.seek(9), 9);
    // Valid positions run from 0 to the size. 11 and -1 are refused with -1 and leave the position
    // at 9, while 10, just past the last byte, is accepted and reads nothing.
    EXPECT_EQ(stream.seek(11), -1);
    EXPECT_EQ(stream.seek(-1), -1);
    EXPECT_EQ(stream.tell(), 9);
    EXPECT_EQ(stream.seek(10), 10);
    EXPECT_EQ(stream.read(buffer, 1), 0);
  }
}

TEST_F(InputStreamTest, ReadsOfAnySizeAndPlaceGiveTheResourcesBytes) {
  std::string bytes(100000, '\0');
  // Neighbouring bytes differ, so a read that is off by one place shows up: i = 1 gives 989, whose
  // low eight bits are 221, and i = 2 gives 1979, which leaves 187.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  res::test::WriteFile(root_ / "mods/bytes/large.bin", bytes);
  res::test::WriteZip(
      root_ / "mods/zipped.smod",
      {{"zipped/manifest.json", "{\"info\": {\"version\": 3}}"}, {"zipped/large.bin", bytes}});
  Reload({});
  // Sizes below, at and beyond the stream's own buffer, and seeks back into
  // what was read already.
  const struct {
    sf::Int64 seekTo;  // -1: read on
    sf::Int64 size;
  } reads[] = {{-1, 1},     {-1, 7},     {-1, 4096},  {-1, 40000}, {-1, 3}, {5, 60000},
               {32760, 20}, {-1, 32768}, {99990, 64}, {0, 100000}, {-1, 5}};
  for (const char* path : {"bytes/large.bin", "zipped/large.bin"}) {
    SCOPED_TRACE(path);
    InputStream stream(path);
    ASSERT_EQ(stream.getSize(), 100000);
    sf::Int64 position = 0;
    std::string got(100000, '\0');
    for (const auto& r : reads) {
      // The first five reads go on from each other and end at 44107; then the seek goes back to 5.
      // Later, 99990 with size 64 leaves only 10 bytes to expect, and the last entry starts at the
      // end and expects 0.
      if (r.seekTo >= 0) position = stream.seek(r.seekTo);
      const sf::Int64 expected = std::min<sf::Int64>(r.size, 100000 - position);
      ASSERT_EQ(stream.read(got.data(), r.size), expected) << "at " << position;
      EXPECT_EQ(got.compare(0, expected, bytes, position, expected), 0) << "at " << position;
      position += expected;
      EXPECT_EQ(stream.tell(), position);
    }
  }
}

TEST_F(InputStreamTest, APathNoModHoldsFailsWithTheResourceManagersText) {
  // A file missing from a folder mod, a mod that does not exist, and a file missing from a zip.
  for (const char* path : {"bytes/missing.bin", "nomod/ten.bin", "zipped/missing.bin"}) {
    SCOPED_TRACE(path);
    try {
      InputStream stream(path);
      // Reached only when the constructor returns.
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
  // Position 0 is also the end here, and still a valid place to seek to.
  EXPECT_EQ(stream.seek(0), 0);
}

}  // namespace
}  // namespace veldrin::audio
