#pragma once

#include <cstdint>

#include <GL/gl.h>

namespace Kiln3D {

// How a BGRA8 level of a DDS file becomes blue-lowest 32-bit words.
enum class DdsConversion { None, BgrToBgrx, BgrxToBgrx, RgbToBgrx, RgbaToBgra, RgbxToBgrx };

// What a DDS header says, after its sizes were checked against the data.
struct DdsLayout {
  GLenum type = GL_TEXTURE_2D;
  int32_t format = 0;
  uint32_t width = 0, height = 0, depth = 1;
  // Levels per slice from the header; 0 or less uploads nothing.
  int32_t levels = 1;
  int32_t slices = 1;
  uint32_t block = 1;  // pixels per block side
  uint32_t blockBytes = 0;
  DdsConversion conversion = DdsConversion::None;
};

// Only for data of more than 128 bytes starting "DDS ". Null when the file
// reads, else the failure text. The texture type is set before the checks
// that can fail after it (a failed load keeps it). Every level of every
// slice must lie inside the data and the sizes within maxSize.
const char* ReadDdsLayout(const char* data, int32_t size, uint32_t maxSize, DdsLayout& layout);

// Bytes of one level (64-bit: forged sizes must not wrap).
uint64_t DdsLevelSize(const DdsLayout& layout, uint32_t width, uint32_t height, uint32_t depth);

// out holds 4 bytes a pixel.
void ConvertDdsPixels(DdsConversion conversion, const uint8_t* in, uint64_t pixels, uint8_t* out);

bool IsDdsFile(const char* data, int32_t size);

}  // namespace Kiln3D
