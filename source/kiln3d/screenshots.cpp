/*
 * Reads the back buffer or a texture through the k3d API and turns it into TGA or PNG data or
 * plain pixels. Each read takes two calls: one for the size with no data pointer, then one into a
 * buffer of that size. Pixels are held in blue, green, red order, which TGA stores as it is and
 * encodePng swaps on the way out. TGA data goes out first row first, while PNG gets its rows
 * through bottomUpRows. libpng's long jumps end inside encodePng, which reports them as a
 * PngResult.
 */
#include "kiln3d/screenshots.h"

#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/assert.h"
#include "core/atomic_file.h"
#include "kiln3d/k3d_api.h"

namespace Kiln3DUtils {
namespace {

constexpr const char* kUtilsFile = "source/kiln3d/Source/Kiln3DUtils/main";
constexpr int kTgaHeaderSize = 18;
constexpr int kRenderableFlag = 32;

// Uncompressed true-colour header (type 2). Sizes are little-endian in two bytes: width 800 is
// 0x320, so byte 12 gets 0x20 and byte 13 gets 0x03. The descriptor byte stays zero, which puts
// the first stored row at the bottom of the picture.
void writeTgaHeader(uint8_t* header, int width, int height, int bitsPerPixel) {
  std::memset(header, 0, kTgaHeaderSize);
  header[2] = 2;
  header[12] = static_cast<uint8_t>(width & 0xFF);
  header[13] = static_cast<uint8_t>((width >> 8) & 0xFF);
  header[14] = static_cast<uint8_t>(height & 0xFF);
  header[15] = static_cast<uint8_t>((height >> 8) & 0xFF);
  header[16] = static_cast<uint8_t>(bitsPerPixel);
}

// Halves round to even under the default rounding mode.
uint8_t toByte(float component) {
  // The comparison order sends NaN to 0, as NaN > 0 is false. 0.5 gives 127.5 and so 128; 2.0 is
  // held to 1 and gives 255.
  const float clamped = component > 0.0f ? (component < 1.0f ? component : 1.0f) : 0.0f;
  return static_cast<uint8_t>(std::nearbyint(clamped * 255.0f));
}

bool endsWith(const std::string& text, const char* ending) {
  const size_t n = std::strlen(ending);
  // The length test comes first, since size() - n would wrap round for a text shorter than the
  // ending.
  return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

// libpng's error return long-jumps over this frame's caller chain, so no
// C++ object may be live here when png_error runs: the allocation failure
// leaves its catch block first.
void appendToString(png_structp png, png_bytep data, png_size_t length) {
  bool failed = false;
  try {
    static_cast<std::string*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (failed) png_error(png, "out of memory");
}

enum class PngResult { Written, NoWriteStruct, NoInfoStruct, LibpngError };

// rows: in file order. Nothing with a destructor lives in this frame.
PngResult encodePng(png_bytep* rows, int width, int height, int colourType, int compressionLevel,
                    std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return PngResult::NoWriteStruct;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return PngResult::NoInfoStruct;
  }
  // A libpng error in the calls below comes back here with a non-zero value, so the jump target
  // must be set before them. Bytes already appended to out stay there.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return PngResult::LibpngError;
  }
  png_set_write_fn(png, out, appendToString, nullptr);
  if (compressionLevel >= 0) png_set_compression_level(png, compressionLevel);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Stores the row pointers without copying pixels, so rows and the image behind them must last
  // until png_write_png returns.
  png_set_rows(png, info, rows);
  // The BGR transform turns the blue, green, red input into the red, green, blue order PNG stores;
  // alpha stays last.
  png_write_png(png, info, PNG_TRANSFORM_BGR, nullptr);
  png_destroy_write_struct(&png, &info);
  return PngResult::Written;
}

// The last image row first, as the file wants it.
std::vector<png_bytep> bottomUpRows(std::vector<uint8_t>& image, int width, int height,
                                    int bytesPerPixel) {
  // The pointers lead into image, so it must not be resized or freed while they are in use. With
  // height 3, k = 0, 1, 2 picks rows 2, 1, 0.
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int k = 0; k < height; ++k) {
    rows[static_cast<size_t>(k)] =
        image.data() + static_cast<size_t>(height - 1 - k) * width * bytesPerPixel;
  }
  return rows;
}

// Blue, green, red rows of the back buffer or a texture, or empty.
std::vector<uint8_t> readImage(int32_t textureRes, int& width, int& height) {
  std::vector<uint8_t> image;
  width = height = 0;
  const bool backBuffer = textureRes == 0;
  if (backBuffer) {
    k3dGetRenderTargetData(0, "", 0, &width, &height, nullptr, nullptr, 0);
  } else {
    k3dGetTextureData(textureRes, &width, &height, nullptr, nullptr, 0);
  }
  if (width <= 0 || height <= 0) return image;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  image.resize(pixels * 3);
  // Renderable textures and the back buffer are read as four floats a pixel, other textures as
  // four bytes, so the buffer size depends on the flag.
  if (!backBuffer && !(k3dGetResFlags(textureRes) & kRenderableFlag)) {
    // 8-bit texture data; its rows turn over.
    std::vector<uint8_t> read(pixels * 4);
    if (!k3dGetTextureData(textureRes, nullptr, nullptr, nullptr, read.data(),
                           static_cast<int>(read.size())))
      return {};
    for (int i = 0; i < height; ++i) {
      for (int j = 0; j < width; ++j) {
        const uint8_t* from = &read[(static_cast<size_t>(i) * width + j) * 4];
        // Row 0 of the texture becomes the last row of image: with height 4, i = 0 goes to row 3.
        // The fourth byte is dropped.
        uint8_t* to = &image[(static_cast<size_t>(height - 1 - i) * width + j) * 3];
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
      }
    }
    return image;
  }
  std::vector<float> read(pixels * 4);
  const int bytes = static_cast<int>(read.size() * sizeof(float));
  const bool ok =
      backBuffer ? k3dGetRenderTargetData(0, "", 0, nullptr, nullptr, nullptr, read.data(), bytes)
                 : k3dGetTextureData(textureRes, nullptr, nullptr, nullptr, read.data(), bytes);
  if (!ok) return {};
  for (size_t p = 0; p < pixels; ++p) {
    image[p * 3 + 0] = toByte(read[p * 4 + 2]);
    image[p * 3 + 1] = toByte(read[p * 4 + 1]);
    image[p * 3 + 2] = toByte(read[p * 4 + 0]);
  }
  return image;
}

}  // namespace

bool screenshot(const char* fileName, int32_t textureRes) {
  if (!fileName) return false;
  const std::string name = fileName;
  const bool tga = endsWith(name, ".tga");
  const bool png = endsWith(name, ".png");
  std::string file;
  if (tga || png) {
    // Nothing reaches the disk until the whole file is made, so a failure
    // leaves an older file as it was.
    int width = 0, height = 0;
    std::vector<uint8_t> image = readImage(textureRes, width, height);
    if (image.empty()) return false;
    if (tga) {
      file.resize(kTgaHeaderSize);
      // The header's bottom-up row order matches image, so the pixels follow unchanged.
      writeTgaHeader(reinterpret_cast<uint8_t*>(&file[0]), width, height, 24);
      file.append(reinterpret_cast<const char*>(image.data()), image.size());
    } else {
      std::vector<png_bytep> rows = bottomUpRows(image, width, height, 3);
      // A failed encode may have left part of a PNG in file, which is dropped by returning here.
      if (encodePng(rows.data(), width, height, PNG_COLOR_TYPE_RGB, 5, &file) != PngResult::Written)
        return false;
    }
  }
  // Another ending leaves an empty file.
  try {
    veldrin::core::ReplaceFileContents(name, file);
  } catch (const std::exception&) {
    return false;
  }
  return tga || png;
}

// Unlike readImage, keeps alpha and does not look at the resource flags: the read is taken as four
// floats a pixel. Empty when the size is zero or the read fails.
std::vector<uint8_t> getTexturePixels(int32_t textureRes) {
  int width = 0, height = 0;
  k3dGetTextureData(textureRes, &width, &height, nullptr, nullptr, 0);
  std::vector<uint8_t> pixels;
  if (width <= 0 || height <= 0) return pixels;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<float> read(count * 4);
  if (!k3dGetTextureData(textureRes, nullptr, nullptr, nullptr, read.data(),
                         static_cast<int>(read.size() * sizeof(float))))
    return pixels;
  pixels.resize(count * 4);
  for (size_t p = 0; p < count; ++p) {
    pixels[p * 4 + 0] = toByte(read[p * 4 + 2]);
    pixels[p * 4 + 1] = toByte(read[p * 4 + 1]);
    pixels[p * 4 + 2] = toByte(read[p * 4 + 0]);
    pixels[p * 4 + 3] = toByte(read[p * 4 + 3]);
  }
  return pixels;
}

void writeTextureImage(int32_t textureRes, std::string& out) {
  int width = 0, height = 0;
  // getTexturePixels returns no size, so it is asked for separately, for the rows and the PNG
  // header.
  k3dGetTextureData(textureRes, &width, &height, nullptr, nullptr, 0);
  std::vector<uint8_t> pixels = getTexturePixels(textureRes);
  if (pixels.empty()) return;
  std::vector<png_bytep> rows = bottomUpRows(pixels, width, height, 4);
  switch (encodePng(rows.data(), width, height, PNG_COLOR_TYPE_RGBA, -1, &out)) {
    case PngResult::Written:
      break;
    case PngResult::NoWriteStruct:
      veldrin::core::FailAssertion("p", kUtilsFile, __LINE__);
      break;
    case PngResult::NoInfoStruct:
      veldrin::core::FailAssertion("info_ptr", kUtilsFile, __LINE__);
      break;
    case PngResult::LibpngError:
      veldrin::core::FailAssertion("0 == setjmp(png_jmpbuf(p))", kUtilsFile, __LINE__);
      break;
  }
}

bool encodeTGA(const void* pixels, int width, int height, int bitsPerPixel, void** outData,
               int* outSize) {
  if (!pixels || !outData || !outSize) return false;
  *outData = nullptr;
  *outSize = 0;
  if (bitsPerPixel != 24 && bitsPerPixel != 32) return false;
  // Each side must fit the header's two bytes. Zero is allowed and gives 18 header bytes with no
  // pixels.
  if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return false;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) *
                       static_cast<size_t>(bitsPerPixel / 8);
  // malloc, because freeImageBuffer ends with free. A 2 by 2 image at 24 bits takes 12 + 18 = 30
  // bytes.
  auto* buffer = static_cast<uint8_t*>(std::malloc(bytes + kTgaHeaderSize));
  if (!buffer) return false;
  writeTgaHeader(buffer, width, height, bitsPerPixel);
  std::memcpy(buffer + kTgaHeaderSize, pixels, bytes);
  *outData = buffer;
  *outSize = static_cast<int>(bytes + kTgaHeaderSize);
  return true;
}

// Clears the caller's pointer, so a second call frees null, which does nothing.
void freeImageBuffer(void** data) {
  if (!data) return;
  std::free(*data);
  *data = nullptr;
}

}  // namespace Kiln3DUtils
