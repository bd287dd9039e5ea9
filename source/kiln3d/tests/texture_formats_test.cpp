/*
 * Feeds literal format codes and sampler words to the functions that work out texture byte counts,
 * GL sampler settings and GL upload formats, and compares the results with literal values. The
 * tests share no state and make no GL calls of their own; the GL header supplies the enum names.
 */
#include "kiln3d/texture_formats.h"

#include <GL/glext.h>
#include <gtest/gtest.h>

namespace Kiln3D {
namespace {

struct SizeCase {
  int32_t format;
  int32_t width, height, depth;
  uint64_t bytes;
};

TEST(TextureFormats, SizesPerFormat) {
  namespace F = TextureFormats;
  // DXT sizes count 4x4 blocks, rounded up: 64x64 DXT1 is 16 * 16 blocks of 8 bytes = 2048, and
  // 2x2 still takes one block of 8. DEPTH and the unknown codes 12 and 0 give 0.
  const SizeCase cases[] = {
      {F::BGRA8, 32, 32, 1, 4096},
      {F::DXT1, 64, 64, 1, 2048},
      {F::DXT1, 2, 2, 1, 8},
      {F::DXT3, 8, 4, 2, 64},
      {F::DXT5, 1, 1, 1, 16},
      {F::RGBA16F, 4, 4, 1, 128},
      {F::RGBA32F, 4, 4, 1, 256},
      {F::DEPTH, 64, 64, 1, 0},
      {F::I8, 3, 5, 1, 15},
      {F::R32F, 4, 4, 1, 64},
      {F::RG8, 4, 4, 4, 128},
      {F::R8, 7, 1, 1, 7},
      {12, 4, 4, 1, 0},
      {0, 4, 4, 1, 0},
      // Beyond 32 bits.
      {F::RGBA32F, 16384, 16384, 1, uint64_t{16384} * 16384 * 16},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "format " << c.format << " " << c.width << "x" << c.height << "x" << c.depth);
    EXPECT_EQ(calcTextureSize(c.format, c.width, c.height, c.depth), c.bytes);
  }
}

TEST(TextureFormats, SamplerStateBits) {
  namespace S = SamplerState;
  SamplerParams p = decodeSamplerState(S::Bilinear, true);
  EXPECT_EQ(p.minFilter, GL_LINEAR_MIPMAP_NEAREST);
  EXPECT_EQ(p.magFilter, GL_LINEAR);
  EXPECT_EQ(p.maxAnisotropy, 1.0f);
  EXPECT_EQ(p.wrapS, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(p.compareMode, GL_NONE);

  // The anisotropy field is an exponent of two: 4 here gives 16, 2 further down gives 4, and the
  // state without it above gave 1.
  p = decodeSamplerState(
      S::PointMagTrilinearMin | (4u << S::AnisoShift) | (S::AddrWrap << S::AddrUShift) |
          (S::AddrClampBorder << S::AddrVShift) | (S::AddrWrap << S::AddrWShift) | S::DepthCompare,
      true);
  EXPECT_EQ(p.minFilter, GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(p.magFilter, GL_NEAREST);
  EXPECT_EQ(p.maxAnisotropy, 16.0f);
  EXPECT_EQ(p.wrapS, GL_REPEAT);
  EXPECT_EQ(p.wrapT, GL_CLAMP_TO_BORDER);
  EXPECT_EQ(p.wrapR, GL_REPEAT);
  EXPECT_EQ(p.compareMode, GL_COMPARE_R_TO_TEXTURE);

  // The second argument says whether there are mipmaps; without them the filter must be a
  // non-mipmap one, or GL treats the texture as incomplete.
  EXPECT_EQ(decodeSamplerState(S::Trilinear, false).minFilter, GL_LINEAR);
  EXPECT_EQ(decodeSamplerState(S::Point, true).minFilter, GL_NEAREST_MIPMAP_NEAREST);
  EXPECT_EQ(decodeSamplerState(2u << S::AnisoShift, false).maxAnisotropy, 4.0f);
}

TEST(TextureFormats, UploadFormats) {
  EXPECT_EQ(uploadFormat(TextureFormats::DEPTH, GL_DEPTH24_STENCIL8).type, GL_UNSIGNED_INT_24_8);
  EXPECT_EQ(uploadFormat(TextureFormats::DEPTH, GL_DEPTH_COMPONENT24).type, GL_FLOAT);
  EXPECT_EQ(uploadFormat(TextureFormats::I8, 0).format, GL_LUMINANCE);
  EXPECT_EQ(uploadFormat(TextureFormats::DXT1, 0).format, GL_BGRA);
  EXPECT_EQ(internalTextureFormat(TextureFormats::BGRA8, true, 0), GL_SRGB8_ALPHA8);
  // An unknown format maps to 0, not to some default format.
  EXPECT_EQ(internalTextureFormat(42, false, 0), 0u);
}

}  // namespace
}  // namespace Kiln3D
