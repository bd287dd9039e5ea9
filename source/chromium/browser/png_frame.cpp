#include "chromium/browser/png_frame.h"

#include <png.h>

#include "chromium/browser/png_rgba_reader.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace veldrin::chromium {
namespace {

struct Reader {
  const unsigned char* data;
  size_t size;
  size_t offset;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
  Reader* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->offset) png_error(png, "truncated");
  std::memcpy(out, reader->data + reader->offset, count);
  reader->offset += count;
}

// libpng reports through longjmp; its warnings (unknown chunks) are no
// failure and go nowhere.
void Warn(png_structp, png_const_charp) {}

// libpng gives R, G, B, A in memory; a frame holds B, G, R, A. Swapped a
// row at a time while the row is in cache, by whole pixels, instead of
// libpng's byte by byte swap.
void ConvertRow(uint32_t* row, size_t width, Alpha alpha) {
  if (alpha == Alpha::Premultiplied) {
    size_t x = 0;
#ifdef __SSE2__
    // Red and blue are bytes 0 and 2: turning them by 16 bits swaps them.
    const __m128i greenAlpha = _mm_set1_epi32(int(0xFF00FF00u));
    for (; x + 4 <= width; x += 4) {
      auto* at = reinterpret_cast<__m128i*>(row + x);
      const __m128i p = _mm_loadu_si128(at);
      const __m128i redBlue = _mm_andnot_si128(greenAlpha, p);
      const __m128i swapped =
          _mm_or_si128(_mm_slli_epi32(redBlue, 16), _mm_srli_epi32(redBlue, 16));
      _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(p, greenAlpha), swapped));
    }
#endif
    for (; x < width; ++x) {
      const uint32_t p = row[x];
      row[x] = (p & 0xFF00FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
    }
    return;
  }
  for (size_t x = 0; x < width; ++x) {
    const uint32_t p = row[x], a = p >> 24;
    const auto mul = [a](uint32_t c) { return a == 255 ? c : (c * a + 127) / 255; };
    row[x] = a << 24 | mul(p & 0xFF) << 16 | mul((p >> 8) & 0xFF) << 8 | mul((p >> 16) & 0xFF);
  }
}

// No C++ object may live in this frame: libpng leaves it by longjmp.
bool Decode(png_structp png, png_infop info, Reader* reader, Alpha alpha, const FrameLimit& limit,
            Frame& frame, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, reader, &ReadBytes);
  png_set_user_limits(png, png_uint_32(limit.width), png_uint_32(limit.height));
#ifdef PNG_IGNORE_ADLER32
  // The chunks' CRCs already cover the compressed bytes.
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  png_set_expand(png);  // palette, low bit depths, tRNS
  png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row size");
  frame.width = int(width);
  frame.height = int(height);
  frame.pixels.resize(size_t(width) * height);
  uint32_t* const pixels = frame.pixels.data();
  if (passes == 1) {
    for (png_uint_32 y = 0; y < height; ++y) {
      uint32_t* row = pixels + size_t(y) * width;
      png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
      ConvertRow(row, width, alpha);
    }
  } else {
    // An interlaced image is whole only after its last pass.
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
      rows[y] = reinterpret_cast<png_bytep>(pixels + size_t(y) * width);
    png_read_image(png, rows.data());
    for (png_uint_32 y = 0; y < height; ++y) ConvertRow(pixels + size_t(y) * width, width, alpha);
  }
  png_read_end(png, nullptr);
  return true;
}

uint32_t ReadBigEndian(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The size the first chunk claims, when it is a header: the file must
// begin with one, and a file that does not is left to the decoders to
// refuse.
bool ClaimsMoreThan(std::string_view bytes, const FrameLimit& limit, std::string* error) {
  if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return false;
  const auto* header = reinterpret_cast<const unsigned char*>(bytes.data()) + 16;
  const uint32_t width = ReadBigEndian(header), height = ReadBigEndian(header + 4);
  if (width <= uint32_t(limit.width) && height <= uint32_t(limit.height)) return false;
  if (error) {
    *error = "its header claims " + std::to_string(width) + " by " + std::to_string(height) +
             " pixels, more than the " + std::to_string(limit.width) + " by " +
             std::to_string(limit.height) + " that can be shown";
  }
  return true;
}

}  // namespace

bool DecodePngFrame(std::string_view bytes, Alpha alpha, const FrameLimit& wanted, Frame& frame,
                    std::string* error) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8))
    return false;
  const FrameLimit limit{std::clamp(wanted.width, 0, kMaxFrameSide),
                         std::clamp(wanted.height, 0, kMaxFrameSide)};
  if (ClaimsMoreThan(bytes, limit, error)) return false;
  // The browser's frames take the fast road; libpng reads every other kind
  // and has the last word on a file the fast road refuses.
  if (ReadPlainRgbaPng(bytes, frame,
                       [alpha](uint32_t* row, size_t width) { ConvertRow(row, width, alpha); }))
    return true;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, &Warn);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  Reader reader{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  std::vector<png_bytep> rows;
  const bool ok = Decode(png, info, &reader, alpha, limit, frame, rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace veldrin::chromium
