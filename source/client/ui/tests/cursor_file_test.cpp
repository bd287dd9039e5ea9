/*
 * Builds small cursor files in memory and checks what DecodeCursorFile makes of them. Pictures
 * from Bitmap32, Bitmap1 or the local PNG helper are wrapped by CursorFile in a directory, and the
 * decoder then fills either a CursorImage or an error text. The first tests pin down pixels, hot
 * spot and the choice between entries, the later ones the refusal of damaged bytes. Several tests
 * patch bytes at fixed offsets, so they depend on the exact layout that CursorFile writes.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/ui/cursor_file.h"
#include "client/ui/tests/cursor_bytes.h"

namespace veldrin::client {
namespace {

using testing::Bitmap1;
using testing::Bitmap32;
using testing::CursorFile;

// Encodes tightly packed RGBA bytes, top row first, through libpng's simplified API. The checks
// are EXPECT and not ASSERT because ASSERT can only be used in a function returning void.
std::string Png(int width, int height, const std::vector<uint8_t>& rgba) {
  png_image png;
  // libpng wants the whole struct zeroed, its internal pointer included, before the version is
  // set.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = uint32_t(width);
  png.height = uint32_t(height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer nothing is written; the call only stores the needed size, which the string
  // below is then given.
  EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr));
  return out;
}

// Colours are 0xRRGGBBAA as Bitmap32 reads them, so 0xFF alone is opaque black, not blue.
std::vector<uint32_t> Solid(int width, int height, uint32_t rgba) {
  return std::vector<uint32_t>(size_t(width) * height, rgba);
}

TEST(CursorFile, ThirtyTwoBitPicturesKeepAlphaRowsAndHotSpot) {
  std::vector<uint32_t> pixels = Solid(4, 3, 0x00000000);
  pixels[0] = 0xFF000080;   // top left: half-transparent red
  pixels[11] = 0x0000FFFF;  // bottom right: opaque blue
  CursorImage image;
  std::string error;
  ASSERT_TRUE(DecodeCursorFile(CursorFile({{4, 3, 1, 2, Bitmap32(4, 3, pixels)}}), image, error))
      << error;
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(image.height, 3);
  EXPECT_EQ(image.hotX, 1);
  EXPECT_EQ(image.hotY, 2);
  // Bitmap32 stores the bottom row first while CursorImage holds the top row first, so a decoder
  // that forgot to flip the rows would fail on these two corners.
  const std::vector<uint8_t> topLeft(image.rgba.begin(), image.rgba.begin() + 4);
  const std::vector<uint8_t> bottomRight(image.rgba.end() - 4, image.rgba.end());
  EXPECT_EQ(topLeft, (std::vector<uint8_t>{255, 0, 0, 0x80}));
  EXPECT_EQ(bottomRight, (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(CursorFile, OneBitPicturesTakeTransparencyFromTheMask) {
  // 9 wide, so rows need padding; pixel (8, 0) white, (0, 1) masked.
  std::vector<bool> white(18, false), masked(18, false);
  // Indexes are y * 9 + x: 8 is the last pixel of the top row and lands in the second byte of its
  // bit row, 9 is the first pixel of the row below. Each 9-bit row is padded to 4 bytes.
  white[8] = true;
  masked[9] = true;
  CursorImage image;
  std::string error;
  ASSERT_TRUE(
      DecodeCursorFile(CursorFile({{9, 2, 0, 0, Bitmap1(9, 2, white, masked)}}), image, error))
      << error;
  auto at = [&](int x, int y) {
    const uint8_t* p = &image.rgba[(size_t(y) * 9 + x) * 4];
    return std::vector<uint8_t>(p, p + 4);
  };
  EXPECT_EQ(at(8, 0), (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(at(0, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
  // Only alpha is checked, so the colour under a masked pixel is left open.
  EXPECT_EQ(at(0, 1)[3], 0);
}

TEST(CursorFile, TheEntryNearest32IsChosenAndPngEntriesDecode) {
  std::vector<uint8_t> red(32 * 32 * 4, 0);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
  // The wanted entry sits in the middle and alone has a red picture and a hot spot other than 0,
  // 0, so taking the first or the largest entry fails the checks.
  const std::string file = CursorFile({{16, 16, 0, 0, Bitmap32(16, 16, Solid(16, 16, 0xFF))},
                                       {32, 32, 5, 6, Png(32, 32, red)},
                                       {48, 48, 0, 0, Bitmap32(48, 48, Solid(48, 48, 0xFF))}});
  CursorImage image;
  std::string error;
  ASSERT_TRUE(DecodeCursorFile(file, image, error)) << error;
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.hotX, 5);
  EXPECT_EQ(image.hotY, 6);
  EXPECT_EQ(image.rgba, red);
}

TEST(CursorFile, MalformedFilesAreRefusedWithTheirReason) {
  const std::string good = CursorFile({{4, 4, 1, 1, Bitmap32(4, 4, Solid(4, 4, 0xFF))}});
  // Offsets follow CursorFile: type at 2, count at 4, the single directory entry from 6 to 21 and
  // the picture from 22. In the entry the hot spot starts at +4 and the picture offset at +12.
  auto patched = [&](size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  std::string badBits = good;
  badBits[22 + 14] = 16;  // bit count of the bitmap header
  std::string hugeOffset = good;
  // This is the top byte of the little-endian picture offset, turning 22 into 0x7F000016, far
  // beyond the end of the file.
  hugeOffset[6 + 15] = char(0x7F);
  const struct {
    const char* why;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", "truncated cursor directory"},
      {"an icon", patched(2, 1), "not a cursor file"},
      {"no entries", patched(4, 0), "no cursor images"},
      {"directory cut", good.substr(0, 12), "truncated cursor directory"},
      {"picture cut", good.substr(0, good.size() - 10), "cursor image out of range"},
      {"offset far away", hugeOffset, "cursor image out of range"},
      {"bit count", badBits, "unsupported bit count"},
      {"hot spot outside", patched(6 + 4, 9), "hot spot outside the image"},
      {"png garbage", CursorFile({{32, 32, 0, 0, std::string("\x89PNG\r\n\x1a\n", 8) + "garbage"}}),
       "bad png entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    CursorImage image;
    std::string error;
    EXPECT_FALSE(DecodeCursorFile(c.bytes, image, error));
    EXPECT_EQ(error, c.error);
  }
}

// Outside input: every cut and every flipped bit of good files ends with an
// answer, and a picture it accepts is whole (overreads are what the
// sanitizer build looks for).
TEST(CursorFile, EveryCutAndBitFlipEnds) {
  std::vector<bool> white(36, true), masked(36, false);
  std::vector<uint8_t> rgba(3 * 3 * 4, 200);
  const std::string files[] = {
      CursorFile({{6, 6, 1, 1, Bitmap1(6, 6, white, masked)}}),
      CursorFile(
          {{3, 3, 0, 0, Bitmap32(3, 3, Solid(3, 3, 0x11223344))}, {3, 3, 2, 2, Png(3, 3, rgba)}}),
  };
  // Counts accepted variants, so the test cannot pass by the decoder refusing everything.
  int accepted = 0;
  // Being refused is a fine outcome here; only an accepted picture has to be consistent, with four
  // bytes for each pixel and the hot spot inside.
  const auto check = [&accepted](const std::string& bytes) {
    CursorImage image;
    std::string error;
    if (!DecodeCursorFile(bytes, image, error)) return;
    ++accepted;
    EXPECT_EQ(image.rgba.size(), size_t(image.width) * image.height * 4);
    EXPECT_LT(image.hotX, image.width);
    EXPECT_LT(image.hotY, image.height);
  };
  for (const std::string& file : files) {
    for (size_t cut = 0; cut < file.size(); ++cut) check(file.substr(0, cut));
    for (size_t at = 0; at < file.size(); ++at)
      for (unsigned bit = 0; bit < 8; ++bit) {
        std::string flipped = file;
        flipped[at] = char(flipped[at] ^ (1u << bit));
        check(flipped);
      }
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace veldrin::client
