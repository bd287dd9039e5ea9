#include "chromium/browser/png_frame.h"

#include <png.h>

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

void Premultiply(std::vector<uint32_t>& pixels) {
  for (uint32_t& p : pixels) {
    const uint32_t a = p >> 24;
    if (a == 255) continue;
    const auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
    p = a << 24 | mul((p >> 16) & 0xFF) << 16 | mul((p >> 8) & 0xFF) << 8 | mul(p & 0xFF);
  }
}

// No C++ object may live in this frame: libpng leaves it by longjmp.
bool Decode(png_structp png, png_infop info, Reader* reader, Frame& frame,
            std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, reader, &ReadBytes);
  png_set_user_limits(png, kMaxFrameSide, kMaxFrameSide);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  png_set_expand(png);  // palette, low bit depths, tRNS
  png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row size");
  frame.width = int(width);
  frame.height = int(height);
  frame.pixels.resize(size_t(width) * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = reinterpret_cast<png_bytep>(frame.pixels.data() + size_t(y) * width);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool DecodePngFrame(std::string_view bytes, Alpha alpha, Frame& frame) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8))
    return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, &Warn);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  Reader reader{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  std::vector<png_bytep> rows;
  const bool ok = Decode(png, info, &reader, frame, rows);
  png_destroy_read_struct(&png, &info, nullptr);
  if (ok && alpha == Alpha::Straight) Premultiply(frame.pixels);
  return ok;
}

}  // namespace veldrin::chromium
