/*
 * Turns the bytes of a cursor file into one RGBA picture with its hot spot. DecodeCursorFile
 * checks the directory, picks an entry and hands its byte range to the PNG or the bitmap decoder,
 * whichever the signature calls for. Sizes and offsets come from the file, so they are compared
 * with the buffer before they are used. Failures go through Fail, and the caller's image is
 * assigned only after the last check.
 */
#include "client/ui/cursor_file.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace veldrin::client {
namespace {

constexpr size_t kDirectorySize = 6, kEntrySize = 16, kBitmapHeaderSize = 40;
constexpr int kMaxSide = 256;

// Little-endian reads inside a bounded buffer; the caller checks the range.
uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// The halves are unsigned 32-bit values before the shift, so the top byte is not shifted into a
// sign bit. The bytes 28 00 00 00 (hex) give 40.
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }
int32_t I32(const uint8_t* p) { return int32_t(U32(p)); }

bool Fail(std::string& error, const char* reason) {
  error = reason;
  return false;
}

bool IsPng(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

bool DecodePng(const uint8_t* data, size_t size, CursorImage& out, std::string& error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size)) return Fail(error, "bad png entry");
  // Checked before the buffer is allocated, which limits it to 256 * 256 * 4 = 262144 bytes.
  if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
    // A successful begin leaves read state in `png`; leaving without png_image_finish_read means
    // it has to be freed here.
    png_image_free(&png);
    return Fail(error, "png entry too large");
  }
  png.format = PNG_FORMAT_RGBA;
  out.width = int(png.width);
  out.height = int(png.height);
  // PNG_IMAGE_SIZE depends on the format, so the format must be set before this line.
  out.rgba.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr))
    return Fail(error, "bad png entry");
  return true;
}

// Rows are padded to whole 32-bit words: 33 pixels of 1 bit take (33 + 31) / 32 = 2 words, so 8
// bytes.
size_t RowBytes(size_t width, size_t bits) { return ((width * bits + 31) / 32) * 4; }

bool DecodeBitmap(const uint8_t* data, size_t size, CursorImage& out, std::string& error) {
  if (size < kBitmapHeaderSize) return Fail(error, "truncated bitmap header");
  const uint32_t headerSize = U32(data);
  const int32_t width = I32(data + 4);
  const int32_t doubledHeight = I32(data + 8);
  const uint32_t bits = U16(data + 14);
  const uint32_t compression = U32(data + 16);
  uint32_t colours = U32(data + 32);
  if (headerSize < kBitmapHeaderSize || headerSize > size) return Fail(error, "bad bitmap header");
  // The height counts the colour rows and the mask rows.
  const int32_t height = doubledHeight / 2;
  // A negative height, which marks a bitmap stored top first, is refused here too: -64 halves to
  // -32.
  if (width <= 0 || width > kMaxSide || height <= 0 || height > kMaxSide)
    return Fail(error, "bad bitmap size");
  if (compression != 0) return Fail(error, "compressed bitmap");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return Fail(error, "unsupported bit count");
  // A count of zero, or one larger than the bits can index, stands for the full palette: 16
  // colours at 4 bits.
  if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
  if (bits > 8) colours = 0;

  const size_t paletteAt = headerSize;
  // The parts lie one after another: header, palette, colour rows, mask rows. For 32 x 32 at 4
  // bits with a 40-byte header, the pixels start at 40 + 64 = 104, the mask at 104 + 32 * 16 =
  // 616, and the end is 616 + 32 * 4 = 744.
  const size_t pixelsAt = paletteAt + size_t(colours) * 4;
  const size_t colourRow = RowBytes(size_t(width), bits), maskRow = RowBytes(size_t(width), 1);
  const size_t maskAt = pixelsAt + colourRow * size_t(height);
  if (maskAt + maskRow * size_t(height) > size) return Fail(error, "truncated bitmap");

  out.width = width;
  out.height = height;
  out.rgba.assign(size_t(width) * height * 4, 0);
  bool anyAlpha = false;
  for (int32_t y = 0; y < height; ++y) {
    // Rows are stored bottom first.
    const uint8_t* row = data + pixelsAt + colourRow * size_t(height - 1 - y);
    const uint8_t* mask = data + maskAt + maskRow * size_t(height - 1 - y);
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* pixel = &out.rgba[(size_t(y) * width + x) * 4];
      const uint8_t* bgr = nullptr;
      uint8_t alpha = 255;
      if (bits == 32) {
        bgr = row + size_t(x) * 4;
        alpha = bgr[3];
        anyAlpha = anyAlpha || alpha != 0;
      } else if (bits == 24) {
        bgr = row + size_t(x) * 3;
      } else {
        const size_t bit = size_t(x) * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and shifts
        // byte 1 by 4, and x = 3 starts at bit 12 and shifts it by 0.
        const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // The palette may be shorter than the bits allow: with 10 colours at 4 bits, index 12
        // would read into the pixels.
        if (index >= colours) return Fail(error, "bad palette index");
        bgr = data + paletteAt + size_t(index) * 4;
      }
      const bool masked = (mask[x / 8] >> (7 - x % 8)) & 1;
      pixel[0] = bgr[2];
      pixel[1] = bgr[1];
      pixel[2] = bgr[0];
      // At 32 bits the picture's own alpha is kept for now; the mask counts only if every alpha
      // turns out to be zero.
      pixel[3] = bits == 32 ? alpha : (masked ? 0 : 255);
      if (bits != 32 && masked) pixel[0] = pixel[1] = pixel[2] = 0;
    }
  }
  // A 32-bit picture without any alpha takes its transparency from the mask.
  if (bits == 32 && !anyAlpha) {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* mask = data + maskAt + maskRow * size_t(height - 1 - y);
      for (int32_t x = 0; x < width; ++x)
        out.rgba[(size_t(y) * width + x) * 4 + 3] = ((mask[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
    }
  }
  return true;
}

}  // namespace

bool DecodeCursorFile(const std::string& bytes, CursorImage& out, std::string& error) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  if (size < kDirectorySize) return Fail(error, "truncated cursor directory");
  // Type 2 is a cursor; an icon file has the same layout with type 1 and is refused.
  if (U16(data) != 0 || U16(data + 2) != 2) return Fail(error, "not a cursor file");
  const uint32_t count = U16(data + 4);
  if (count == 0) return Fail(error, "no cursor images");
  if (kDirectorySize + size_t(count) * kEntrySize > size)
    return Fail(error, "truncated cursor directory");

  // The entry nearest 32 x 32; the first of equals.
  const uint8_t* best = nullptr;
  int bestDistance = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = data + kDirectorySize + size_t(i) * kEntrySize;
    // A side of 256 does not fit in a byte and is stored as 0. These sizes only guide the choice;
    // the decoders read the real ones from the picture. Entries of 16 x 16 and 48 x 48 are both 32
    // away, so the earlier one wins.
    const int w = entry[0] ? entry[0] : 256, h = entry[1] ? entry[1] : 256;
    const int distance = std::abs(w - 32) + std::abs(h - 32);
    if (!best || distance < bestDistance) {
      best = entry;
      bestDistance = distance;
    }
  }
  const uint32_t length = U32(best + 8), offset = U32(best + 12);
  // Comparing with `size - offset` avoids the sum of two 32-bit values, which could wrap round to
  // a small number.
  if (offset > size || length > size - offset) return Fail(error, "cursor image out of range");
  CursorImage image;
  image.hotX = int(U16(best + 4));
  image.hotY = int(U16(best + 6));
  const uint8_t* picture = data + offset;
  const bool decoded = IsPng(picture, length) ? DecodePng(picture, length, image, error)
                                              : DecodeBitmap(picture, length, image, error);
  if (!decoded) return false;
  // Compared with the decoded size, not the directory's. Both coordinates were read unsigned, so
  // only the upper bound needs a test.
  if (image.hotX >= image.width || image.hotY >= image.height)
    return Fail(error, "hot spot outside the image");
  out = std::move(image);
  return true;
}

}  // namespace veldrin::client
