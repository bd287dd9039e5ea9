#pragma once

#include <cstdint>

#include <GL/gl.h>

namespace Kiln3D {

// The engine's texture format ids, shared by every part of the engine.
namespace TextureFormats {
constexpr int32_t BGRA8 = 1;  // bytes in memory: blue, green, red, alpha
constexpr int32_t DXT1 = 2;
constexpr int32_t DXT3 = 3;
constexpr int32_t DXT5 = 4;
constexpr int32_t RGBA16F = 5;
constexpr int32_t RGBA32F = 6;
constexpr int32_t DEPTH = 7;
constexpr int32_t I8 = 8;
constexpr int32_t R32F = 9;
constexpr int32_t RG8 = 10;
constexpr int32_t R8 = 11;
}  // namespace TextureFormats

bool isCompressedFormat(int32_t format);

// Bytes a texture of the format holds (depth counts 0; unknown ids 0), in 64
// bits: a 16384² float texture passes 2^32.
uint64_t calcTextureSize(int32_t format, int32_t width, int32_t height, int32_t depth);

// GL internal format; depthFormat is the device's. 0 for an unknown id.
GLenum internalTextureFormat(int32_t format, bool sRGB, GLenum depthFormat);

struct UploadFormat {
  GLenum format;
  GLenum type;
};
// How pixels of the format are handed to glTexImage: formats outside 5-11
// go as BGRA bytes.
UploadFormat uploadFormat(int32_t format, GLenum depthFormat);

// The GL parameters a sampler-state word stands for.
struct SamplerParams {
  GLint minFilter;
  GLint magFilter;
  GLfloat maxAnisotropy;
  GLint wrapS;
  GLint wrapT;
  GLint wrapR;
  GLint compareMode;
};
SamplerParams decodeSamplerState(uint32_t state, bool hasMips);

namespace SamplerState {
constexpr uint32_t FilterMask = 0x7;
constexpr uint32_t Bilinear = 0;
constexpr uint32_t Trilinear = 1;
constexpr uint32_t Point = 2;
constexpr uint32_t PointMagTrilinearMin = 4;
constexpr uint32_t AnisoShift = 3;
constexpr uint32_t AnisoMask = 0xF << AnisoShift;
constexpr uint32_t AddrUShift = 7;
constexpr uint32_t AddrVShift = 9;
constexpr uint32_t AddrWShift = 11;
constexpr uint32_t AddrClamp = 0;
constexpr uint32_t AddrWrap = 1;
constexpr uint32_t AddrClampBorder = 2;
constexpr uint32_t DepthCompare = 1u << 13;
}  // namespace SamplerState

}  // namespace Kiln3D
