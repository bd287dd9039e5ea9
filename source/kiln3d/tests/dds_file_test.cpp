/*
 * Builds small DDS files in memory and checks what the reader makes of them: the layout, the pixel
 * conversion and the reason for a refusal. ReadDdsLayout returns null when the file can be used
 * and an error text otherwise. The last tests turn to sizes, where the rule is that an accepted
 * layout needs no more bytes than follow the 128-byte header. They try lengths that are one byte
 * short, counts and sizes that would overflow, and then each cut of the data and each single
 * flipped bit after the magic.
 */
#include "kiln3d/dds_file.h"

#include <gtest/gtest.h>

#include <GL/glext.h>

#include <cstring>
#include <string>

#include "kiln3d/tests/texture_files.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {
namespace {

using testing::DdsFile;
using testing::DdsSpec;
using testing::FourCCOf;

// The largest texture side the device is said to allow; the reader refuses anything above it.
constexpr uint32_t kMax = 16384;

DdsSpec Dxt1(uint32_t width, uint32_t height, uint32_t mips) {
  DdsSpec spec;
  spec.width = width;
  spec.height = height;
  spec.mipCount = mips;
  spec.fourCC = FourCCOf("DXT1");
  return spec;
}

// The green mask is the same for each layout tried here, so only red and blue tell the byte orders
// apart. 0x40 marks uncompressed RGB and 0x1 says that the alpha mask counts.
DdsSpec Rgb(uint32_t bits, uint32_t red, uint32_t blue, uint32_t alphaMask, bool alphaFlag) {
  DdsSpec spec;
  spec.pixelFlags = 0x40 | (alphaFlag ? 0x1u : 0u);
  spec.bitCount = bits;
  spec.masks[0] = red;
  spec.masks[1] = 0xFF00;
  spec.masks[2] = blue;
  spec.masks[3] = alphaMask;
  return spec;
}

// Passes on the reader's result, null for success or the error text. The layout is the caller's,
// so it can be looked at after a refusal too.
const char* Read(const std::string& file, DdsLayout& layout) {
  EXPECT_TRUE(IsDdsFile(file.data(), int32_t(file.size())));
  return ReadDdsLayout(file.data(), int32_t(file.size()), kMax, layout);
}

// The magic and the header take 4 + 124 = 128 bytes, so a file of exactly that size has no pixels
// and is not accepted; 129 is the least. The magic is compared with regard to case.
TEST(DdsFile, OnlyMoreThanAHeaderOfDdsIsOne) {
  const std::string header = DdsFile(DdsSpec(), "");
  EXPECT_FALSE(IsDdsFile(header.data(), 128));
  EXPECT_TRUE(IsDdsFile((header + "x").data(), 129));
  EXPECT_FALSE(IsDdsFile(("DDs " + header.substr(4) + "x").data(), 129));
}

TEST(DdsFile, FormatsAndConversions) {
  using C = DdsConversion;
  namespace F = TextureFormats;
  struct Case {
    const char* what;
    DdsSpec spec;
    // 0 stands for a format the reader must refuse.
    int32_t format;
    uint32_t blockBytes;
    C conversion;
  };
  DdsSpec half, full, dxt3, dxt5, other, alphaOnly;
  // Float formats have no letters in the FourCC field but a plain number.
  half.fourCC = 113;
  full.fourCC = 116;
  dxt3.fourCC = FourCCOf("DXT3");
  dxt5.fourCC = FourCCOf("DXT5");
  other.fourCC = FourCCOf("ATI2");
  alphaOnly.pixelFlags = 0x2;
  // For the DXT formats blockBytes counts a 4x4 block, for the others one pixel as stored in the
  // file; 24-bit pixels therefore have 3 although they end up as BGRA8. A 32-bit file whose alpha
  // has no flag or an empty mask still needs a conversion, as its fourth byte may hold anything.
  const Case cases[] = {
      {"RGBA16F", half, F::RGBA16F, 8, C::None},
      {"RGBA32F", full, F::RGBA32F, 16, C::None},
      {"DXT1", Dxt1(4, 4, 1), F::DXT1, 8, C::None},
      {"DXT3", dxt3, F::DXT3, 16, C::None},
      {"DXT5", dxt5, F::DXT5, 16, C::None},
      {"other FourCC", other, 0, 0, C::None},
      {"alpha only", alphaOnly, F::I8, 1, C::None},
      {"BGR 24", Rgb(24, 0xFF0000, 0xFF, 0, false), F::BGRA8, 3, C::BgrToBgrx},
      {"BGRA 32", Rgb(32, 0xFF0000, 0xFF, 0xFF000000, true), F::BGRA8, 4, C::None},
      {"BGRA 32, alpha mask 0", Rgb(32, 0xFF0000, 0xFF, 0, true), F::BGRA8, 4, C::BgrxToBgrx},
      {"BGRA 32, no alpha flag", Rgb(32, 0xFF0000, 0xFF, 0xFF000000, false), F::BGRA8, 4,
       C::BgrxToBgrx},
      {"RGB 24", Rgb(24, 0xFF, 0xFF0000, 0, false), F::BGRA8, 3, C::RgbToBgrx},
      {"RGBA 32", Rgb(32, 0xFF, 0xFF0000, 0xFF000000, true), F::BGRA8, 4, C::RgbaToBgra},
      {"RGBX 32", Rgb(32, 0xFF, 0xFF0000, 0, false), F::BGRA8, 4, C::RgbxToBgrx},
      {"16-bit RGB", Rgb(16, 0xF800, 0x1F, 0, false), 0, 0, C::None},
      {"odd masks", Rgb(32, 0xFF00, 0xFF, 0, false), 0, 0, C::None},
  };
  for (const Case& c : cases) {
    DdsLayout layout;
    // 256 bytes are enough for a 4x4 level at 16 bytes a pixel, the widest format here, so no case
    // fails for want of data.
    const char* error = Read(DdsFile(c.spec, std::string(4 * 4 * 16, '\0')), layout);
    if (c.format == 0) {
      EXPECT_STREQ(error, "Unsupported DDS pixel format") << c.what;
      continue;
    }
    ASSERT_EQ(error, nullptr) << c.what << ": " << error;
    EXPECT_EQ(layout.format, c.format) << c.what;
    EXPECT_EQ(layout.blockBytes, c.blockBytes) << c.what;
    EXPECT_EQ(layout.conversion, c.conversion) << c.what;
  }
}

TEST(DdsFile, ConversionsWriteBlueLowestWords) {
  const uint8_t three[] = {1, 2, 3, 4, 5, 6};
  const uint8_t four[] = {1, 2, 3, 4};
  // Room for two converted pixels: 3 bytes in the file become 4, the added one being 0xFF for full
  // alpha.
  uint8_t out[8];
  ConvertDdsPixels(DdsConversion::BgrToBgrx, three, 2, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), std::string("\1\2\3\xFF\4\5\6\xFF"));
  ConvertDdsPixels(DdsConversion::RgbToBgrx, three, 2, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), std::string("\3\2\1\xFF\6\5\4\xFF"));
  // Red and blue change places and the fourth byte is kept; the two conversions from four-byte
  // pixels that follow write 0xFF over it.
  ConvertDdsPixels(DdsConversion::RgbaToBgra, four, 1, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("\3\2\1\4"));
  ConvertDdsPixels(DdsConversion::RgbxToBgrx, four, 1, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("\3\2\1\xFF"));
  ConvertDdsPixels(DdsConversion::BgrxToBgrx, four, 1, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("\1\2\3\xFF"));
}

TEST(DdsFile, TypesAndHeaderChecks) {
  struct Case {
    const char* what;
    uint32_t caps2;
    uint32_t depth;
    uint32_t headerSize;
    const char* error;
    GLenum type;
    uint32_t layoutDepth;
  };
  // 0x200 marks a cube map and the bits of 0xFC00 its six faces; 0x7C00 has one of them less. The
  // depth field counts only for volumes, so the 7 in the first row must come out as 1.
  const Case cases[] = {
      {"2-D ignores the depth field", 0, 7, 124, nullptr, GL_TEXTURE_2D, 1},
      {"cube", 0x200 | 0xFC00, 0, 124, nullptr, GL_TEXTURE_CUBE_MAP, 1},
      {"cube missing a face", 0x200 | 0x7C00, 0, 124, "DDS cubemap does not contain all cube sides",
       GL_TEXTURE_CUBE_MAP, 1},
      {"volume", 0x200000, 2, 124, nullptr, GL_TEXTURE_3D, 2},
      {"volume of depth 0", 0x200000, 0, 124, "Corrupt DDS", GL_TEXTURE_3D, 0},
      {"unrelated caps", 0x1000, 0, 124, "Unsupported DDS texture type", GL_TEXTURE_2D, 1},
      {"header size", 0, 0, 123, "Invalid DDS header", GL_TEXTURE_2D, 1},
  };
  for (const Case& c : cases) {
    DdsSpec spec = Dxt1(4, 4, 1);
    spec.caps2 = c.caps2;
    spec.depth = c.depth;
    spec.headerSize = c.headerSize;
    // 96 bytes cover the largest case: six cube faces of one 8-byte block each need 48.
    DdsLayout layout;
    const char* error = Read(DdsFile(spec, std::string(6 * 8 * 2, '\0')), layout);
    if (c.error) {
      EXPECT_STREQ(error, c.error) << c.what;
    } else {
      EXPECT_EQ(error, nullptr) << c.what << ": " << error;
      EXPECT_EQ(layout.depth, c.layoutDepth) << c.what;
      EXPECT_EQ(layout.slices, c.type == GL_TEXTURE_CUBE_MAP ? 6 : 1) << c.what;
    }
    // A wrong header size is refused without a claim about the type. The other refusals must still
    // report the type they found.
    if (c.headerSize == 124) {
      EXPECT_EQ(layout.type, c.type) << c.what;
    }
  }
}

TEST(DdsFile, SizesAreCheckedAgainstTheDataAndTheDevice) {
  struct Case {
    const char* what;
    DdsSpec spec;
    size_t dataBytes;
    const char* error;
    int32_t levels;
  };
  DdsSpec noFlag = Dxt1(8, 8, 4);
  noFlag.mipCountFlag = false;
  // A 1x1 level takes one 8-byte block, so the 8000 bytes given below hold 1000 levels and not the
  // two thousand million claimed.
  DdsSpec forgedCount = Dxt1(1, 1, 0x7FFFFFFF);
  // Read as a signed number this count is -1, so a loop over the levels never runs.
  DdsSpec negativeCount = Dxt1(4, 4, 0xFFFFFFFF);
  DdsSpec huge = Dxt1(0xFFFFFFFF, 0xFFFFFFFF, 1);
  // The row above the device maximum has just the data it needs: 32768x4 is 8192 blocks of 8
  // bytes, or 65536. Only the limit can refuse it.
  const Case cases[] = {
      // 8x8, 4x4, 2x2 and 1x1: 4 + 1 + 1 + 1 blocks.
      {"full chain", Dxt1(8, 8, 4), 7 * 8, nullptr, 4},
      {"one byte short", Dxt1(8, 8, 4), 7 * 8 - 1, "Corrupt DDS", 4},
      {"2x2 DXT1 is one block", Dxt1(2, 2, 1), 8, nullptr, 1},
      {"no mip-count flag reads one level", noFlag, 4 * 8, nullptr, 1},
      {"forged level count", forgedCount, 8 * 1000, "Corrupt DDS", 0x7FFFFFFF},
      {"negative level count uploads nothing", negativeCount, 8, nullptr, -1},
      {"width 0", Dxt1(0, 4, 1), 8, "Corrupt DDS", 1},
      {"height 0", Dxt1(4, 0, 1), 8, "Corrupt DDS", 1},
      {"above the device maximum", Dxt1(kMax * 2, 4, 1), 1 << 16, "Corrupt DDS", 1},
      {"sizes that wrap 32 bits", huge, 8, "Corrupt DDS", 1},
  };
  for (const Case& c : cases) {
    DdsLayout layout;
    const char* error = Read(DdsFile(c.spec, std::string(c.dataBytes, '\0')), layout);
    if (c.error)
      EXPECT_STREQ(error, c.error) << c.what;
    else
      EXPECT_EQ(error, nullptr) << c.what << ": " << error;
    // The level count is checked for refused files as well, so it has to be filled in before the
    // sizes are found wrong.
    EXPECT_EQ(layout.levels, c.levels) << c.what;
  }
}

// Whatever the bytes, a layout that reads fits inside the data.
uint64_t NeededBytes(const DdsLayout& layout) {
  // Summed in 64 bits, so that large sizes from a damaged header do not wrap to a small total.
  uint64_t needed = 0;
  // Each slice, such as a cube face, holds a full chain of levels of its own.
  for (int32_t s = 0; s < layout.slices; ++s) {
    uint32_t w = layout.width, h = layout.height, d = layout.depth;
    for (int32_t level = 0; level < layout.levels; ++level) {
      needed += DdsLevelSize(layout, w, h, d);
      // Each side is halved, rounding down, and stays at 1 once it gets there: 4x2, 2x1, 1x1.
      w = w > 1 ? w / 2 : w, h = h > 1 ? h / 2 : h, d = d > 1 ? d / 2 : d;
    }
  }
  return needed;
}

TEST(DdsFile, EveryCutAndHeaderBitFlipIsRefusedOrFits) {
  DdsSpec cube = Dxt1(8, 8, 4);
  cube.caps2 = 0x200 | 0xFC00;
  DdsSpec rgb = Rgb(24, 0xFF0000, 0xFF, 0, false);
  rgb.width = 4, rgb.height = 2, rgb.mipCount = 3;
  // Both files hold exactly the data they need: six faces of 4 + 1 + 1 + 1 blocks of 8 bytes, and
  // 8 + 2 + 1 pixels of 3 bytes. Any cut is therefore too short.
  const std::string files[] = {DdsFile(cube, std::string(6 * 7 * 8, '\x5A')),
                               DdsFile(rgb, std::string(3 * (8 + 2 + 1), '\x33'))};
  for (const std::string& file : files) {
    // Starts at 129, the shortest length that still counts as a DDS file.
    for (size_t cut = 129; cut < file.size(); ++cut) {
      DdsLayout layout;
      EXPECT_STREQ(ReadDdsLayout(file.data(), int32_t(cut), kMax, layout), "Corrupt DDS") << cut;
    }
    // Leaves out the four bytes of the magic and flips each bit of the 124 header bytes in turn,
    // always on a fresh copy.
    for (size_t at = 4; at < 128; ++at) {
      for (unsigned bit = 0; bit < 8; ++bit) {
        std::string flipped = file;
        flipped[at] = char(flipped[at] ^ (1u << bit));
        DdsLayout layout;
        const char* error = ReadDdsLayout(flipped.data(), int32_t(flipped.size()), kMax, layout);
        // A refusal is a good outcome here. Only a layout that was accepted has to keep to the
        // data and the device limit.
        if (error) continue;
        EXPECT_LE(NeededBytes(layout), flipped.size() - 128) << at << ":" << bit;
        EXPECT_GT(layout.width, 0u);
        EXPECT_LE(layout.width, kMax);
        EXPECT_LE(layout.height, kMax);
      }
    }
  }
}

}  // namespace
}  // namespace Kiln3D
