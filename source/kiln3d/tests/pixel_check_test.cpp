/*
 * Tests the image helpers themselves: their tolerance, the conversion from floats to bytes, and
 * the files they write. Tiny images with known bytes go in; a PNG written on a mismatch is found
 * through the failure message and read back with libpng. The last test looks for files under fixed
 * names in the output folder, so it has to delete older ones first.
 */
#include "kiln3d/tests/pixel_check.h"
#include "kiln3d/tests/quad_frame.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace Kiln3D::testing {
namespace {

// 2x2, bottom row first: the bottom row red, the top row blue.
Image TwoRows() {
  Image image;
  image.width = 2;
  image.height = 2;
  image.rgba = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  return image;
}

TEST(PixelCheck, ToleratesTwoPerChannel) {
  Image image = TwoRows();
  // Red is off by 2 and green by 2, which passes; the next call is off by 3 and fails. The
  // rectangle ends before y = 1, so the blue row is not looked at.
  EXPECT_TRUE(PixelsAre(image, 0, 0, 2, 1, {253, 2, 0, 255}, "tolerance"));
  EXPECT_FALSE(PixelsAre(image, 0, 0, 2, 1, {252, 0, 0, 255}, "tolerance"));
  EXPECT_EQ(toBytes(0.5f, 0, 1.5f, -1), (Rgba8{128, 0, 255, 0}));
  const float floats[] = {0.25f, 0.5f, 0.75f, 1.0f};
  // 0.25 gives 63.75 and so 64; 0.75 gives 191.25 and so 191.
  EXPECT_EQ(Image::fromFloats(1, 1, floats).at(0, 0), (Rgba8{64, 128, 191, 255}));
}

TEST(PixelCheck, AMismatchWritesTheImageTopRowFirst) {
  const ::testing::AssertionResult result = AllPixelsAre(TwoRows(), {255, 0, 0, 255}, "mismatch");
  ASSERT_FALSE(result);
  const std::string message = result.message();
  const size_t at = message.find("image: ");
  ASSERT_NE(at, std::string::npos) << message;
  // Skips the 7 characters of "image: ". The path must stay the last part of the message, as
  // everything after the label is taken for it.
  const std::string path = message.substr(at + 7);
  ASSERT_TRUE(std::filesystem::exists(path)) << path;

  png_image png{};
  // libpng's simplified reader needs the version set and the rest zeroed before the first call.
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str()));
  // Set before the buffer is sized, because PNG_IMAGE_SIZE depends on the format.
  png.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(png.width, 2u);
  EXPECT_EQ(pixels[2], 255);  // the file's first row is the image's top: blue
  EXPECT_EQ(pixels[8], 255);  // its second row the bottom: red
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace Kiln3D::testing

namespace Kiln3D::testing {
namespace {

TEST(QuadFrameCheck, KeepsEveryFrameAndOnAMismatchWhatWasExpected) {
  Image image;
  image.width = 2;
  image.height = 1;
  image.rgba = {10, 20, 30, 255, 10, 23, 30, 255};
  // Repeats the naming of TestOutputPath, suite, dot, test name and underscore, so renaming the
  // test means changing this text too.
  const std::string prefix = std::string(KILN3D_TEST_OUTPUT) +
                             "/QuadFrameCheck.KeepsEveryFrameAndOnAMismatchWhatWasExpected_";
  // Files left by an earlier run would fail the check that a match writes no expected image, and
  // would hide a mismatch that writes none.
  for (const char* suffix : {"", "_expected", "_difference"})
    std::filesystem::remove(prefix + "case" + suffix + ".png");
  EXPECT_TRUE(WithinOne(image, 0, 0, 1, 1, {11, 19, 30, 255}, "case"));
  EXPECT_TRUE(std::filesystem::exists(prefix + "case.png"));
  EXPECT_FALSE(std::filesystem::exists(prefix + "case_expected.png"));
  // The first pixel is off by 1 in green and passes; the second has 23 against 21, a difference of
  // 2.
  const ::testing::AssertionResult result = WithinOne(image, 0, 0, 2, 1, {10, 21, 30, 255}, "case");
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("pixel (1, 0) channel 1 is 23"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(prefix + "case_expected.png"));
  EXPECT_TRUE(std::filesystem::exists(prefix + "case_difference.png"));
}

}  // namespace
}  // namespace Kiln3D::testing
