#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Images of the back buffer and of textures: TGA and PNG files, PNG bytes
// and plain pixels. Client thread only.
namespace Kiln3DUtils {

// texture 0: the back buffer. The name's ending picks the format, ".tga" or
// ".png" (case-sensitive); another ending leaves an empty file and false.
// The file is written whole or not at all.
bool screenshot(const char* fileName, int32_t textureRes);

// 8-bit blue, green, red, alpha in the read order, for a texture that reads
// back as four floats a pixel (renderable, or formats 5 and 6).
std::vector<uint8_t> getTexturePixels(int32_t textureRes);

// Appends the texture as a PNG file, its last read row first.
void writeTextureImage(int32_t textureRes, std::string& out);

// A TGA file in a new buffer that freeImageBuffer gives back; 24 or 32 bits.
bool encodeTGA(const void* pixels, int width, int height, int bitsPerPixel, void** outData,
               int* outSize);
void freeImageBuffer(void** data);

}  // namespace Kiln3DUtils
