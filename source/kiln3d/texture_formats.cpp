/*
 * Translates the engine's format ids and sampler-state words into OpenGL values and works out how
 * many bytes a texture takes. The functions depend on nothing but their arguments, so they can be
 * called in any order. Unknown input has a defined result: size and internal format give 0, pixel
 * upload falls back to BGRA bytes, and sampler fields fall back to bilinear filtering or edge
 * clamping.
 */
#include "kiln3d/texture_formats.h"

#include <GL/glext.h>

#include <algorithm>

namespace Kiln3D {

namespace F = TextureFormats;

// Relies on the three DXT ids being consecutive, 2 to 4.
bool isCompressedFormat(int32_t format) { return format >= F::DXT1 && format <= F::DXT5; }

uint64_t calcTextureSize(int32_t format, int32_t width, int32_t height, int32_t depth) {
  // Negative sizes become 0 before widening; cast directly, -1 would turn into a huge unsigned
  // number.
  const uint64_t w = static_cast<uint64_t>(std::max(width, 0));
  const uint64_t h = static_cast<uint64_t>(std::max(height, 0));
  const uint64_t d = static_cast<uint64_t>(std::max(depth, 0));
  // DXT stores blocks of 4 x 4 texels, and a smaller mip level still takes a whole block: a 2 x 2
  // DXT1 level is 1 block, 8 bytes.
  const uint64_t blocks = std::max<uint64_t>(w / 4, 1) * std::max<uint64_t>(h / 4, 1) * d;
  switch (format) {
    case F::BGRA8:
      return w * h * d * 4;
    case F::DXT1:
      return blocks * 8;
    case F::DXT3:
    case F::DXT5:
      return blocks * 16;
    // Four half floats. Host copies are larger, because uploadFormat passes this format as 32-bit
    // floats.
    case F::RGBA16F:
      return w * h * d * 8;
    case F::RGBA32F:
      return w * h * d * 16;
    case F::I8:
    case F::R8:
      return w * h * d;
    case F::R32F:
      return w * h * d * 4;
    case F::RG8:
      return w * h * d * 2;
    default:
      return 0;  // depth and unknown ids
  }
}

// The sRGB flag matters for BGRA8 and the DXT formats; the others ignore it.
GLenum internalTextureFormat(int32_t format, bool sRGB, GLenum depthFormat) {
  switch (format) {
    case F::BGRA8:
      return sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    case F::DXT1:
      return sRGB ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT : GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    case F::DXT3:
      return sRGB ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT : GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    case F::DXT5:
      return sRGB ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    case F::RGBA16F:
      return GL_RGBA16F;
    case F::RGBA32F:
      return GL_RGBA32F;
    case F::DEPTH:
      return depthFormat;
    case F::I8:
      return GL_INTENSITY8;
    case F::R32F:
      return GL_R32F;
    case F::RG8:
      return GL_RG8;
    case F::R8:
      return GL_R8;
    default:
      return 0;
  }
}

UploadFormat uploadFormat(int32_t format, GLenum depthFormat) {
  switch (format) {
    case F::RGBA16F:
    case F::RGBA32F:
      return {GL_RGBA, GL_FLOAT};
    case F::DEPTH:
      // A combined depth-stencil texture needs the packed pair. Either pair takes four bytes a
      // texel, so host buffers have one size for both.
      if (depthFormat == GL_DEPTH24_STENCIL8) return {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
      return {GL_DEPTH_COMPONENT, GL_FLOAT};
    case F::I8:
      return {GL_LUMINANCE, GL_UNSIGNED_BYTE};
    case F::R32F:
      return {GL_RED, GL_FLOAT};
    case F::RG8:
      return {GL_RG, GL_UNSIGNED_BYTE};
    case F::R8:
      return {GL_RED, GL_UNSIGNED_BYTE};
    default:
      return {GL_BGRA, GL_UNSIGNED_BYTE};
  }
}

namespace {

// Takes a two-bit field already shifted down; 0 and the unassigned 3 both clamp to the edge.
GLint WrapMode(uint32_t field) {
  switch (field) {
    case SamplerState::AddrWrap:
      return GL_REPEAT;
    case SamplerState::AddrClampBorder:
      return GL_CLAMP_TO_BORDER;
    default:
      return GL_CLAMP_TO_EDGE;
  }
}

}  // namespace

// Splits the word into its fields. For example 0x91 is trilinear (1), anisotropy field 2 (0x10)
// and U wrap (0x80): linear filters, 4x anisotropy, repeat on S and edge clamp on T and R.
SamplerParams decodeSamplerState(uint32_t state, bool hasMips) {
  SamplerParams params{};
  switch (state & SamplerState::FilterMask) {
    case SamplerState::Trilinear:
      params.magFilter = GL_LINEAR;
      // A mipmap filter on a texture without a mip chain makes it incomplete in OpenGL, so each
      // case has a plain variant.
      params.minFilter = hasMips ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
      break;
    case SamplerState::Point:
      params.magFilter = GL_NEAREST;
      params.minFilter = hasMips ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
      break;
    case SamplerState::PointMagTrilinearMin:
      params.magFilter = GL_NEAREST;
      params.minFilter = hasMips ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST;
      break;
    // Bilinear is 0; filter values without a case of their own land here too.
    default:
      params.magFilter = GL_LINEAR;
      params.minFilter = hasMips ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR;
  }
  const uint32_t aniso = (state & SamplerState::AnisoMask) >> SamplerState::AnisoShift;
  // The field is a power of two: 0 gives 1x, 3 gives 8x, and anything from 4 up stops at 16x.
  params.maxAnisotropy = static_cast<GLfloat>(1u << std::min<uint32_t>(aniso, 4));
  params.wrapS = WrapMode((state >> SamplerState::AddrUShift) & 3);
  params.wrapT = WrapMode((state >> SamplerState::AddrVShift) & 3);
  params.wrapR = WrapMode((state >> SamplerState::AddrWShift) & 3);
  // With comparison on, a shadow sampler gets the result of the depth test instead of the stored
  // depth.
  params.compareMode = (state & SamplerState::DepthCompare) ? GL_COMPARE_R_TO_TEXTURE : GL_NONE;
  return params;
}

}  // namespace Kiln3D
