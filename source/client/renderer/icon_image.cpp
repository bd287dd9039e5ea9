#include "client/renderer/icon_image.h"

#include <png.h>

#include <algorithm>
#include <new>
#include <vector>

#include "core/assert.h"
#include "core/log.h"
#include "core/path_names.h"

namespace veldrin::client {

namespace {

constexpr int kBytesPerPixel = 4;

bool Visible(const std::string& pixels, int x, int y) {
  return pixels[size_t(y * kIconRenderSize + x) * kBytesPerPixel + 3] != 0;
}

// libpng's error return long-jumps over the frames above, so no C++ object
// may be live when png_error runs: the failure leaves its catch block first.
void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  bool failed = false;
  try {
    static_cast<std::string*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (failed) png_error(png, "out of memory");
}

// Only trivially destructible locals: a libpng error jumps back here.
// libpng fails only for want of memory: the icon is not made, and the
// line names the step, in place of a check that would end the game.
bool WriterFailed(const char* check) {
  LOG(renderer.renderer, 1) << "icon png writer failed: " << check;
  return false;
}

bool WritePng(png_bytep* rows, int side, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return WriterFailed("p");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return WriterFailed("info_ptr");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return WriterFailed("0 == setjmp(png_jmpbuf(p))");
  }
  png_set_write_fn(png, out, AppendToString, nullptr);
  png_set_IHDR(png, info, png_uint_32(side), png_uint_32(side), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_bgr(png);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int CropIcon(const std::string& pixels, std::string& square) {
  const int n = kIconRenderSize;
  int minX = -1;
  for (int x = 0; x < n && minX < 0; ++x) {
    for (int y = 0; y < n; ++y) {
      if (Visible(pixels, x, y)) {
        minX = x;
        break;
      }
    }
  }
  int maxX = -1, minY = -1, maxY = -1;
  if (minX < 0) {
    minX = minY = 0;
    maxX = maxY = n;
  } else {
    for (int x = n - 1; x >= minX && maxX < 0; --x) {
      for (int y = 0; y < n; ++y) {
        if (Visible(pixels, x, y)) {
          maxX = x + 1;
          break;
        }
      }
    }
    auto rowVisible = [&](int y) {
      for (int x = minX; x < maxX; ++x) {
        if (Visible(pixels, x, y)) return true;
      }
      return false;
    };
    for (int y = 0; y < n; ++y) {
      if (rowVisible(y)) {
        minY = y;
        break;
      }
    }
    for (int y = n - 1; y >= 0; --y) {
      if (rowVisible(y)) {
        maxY = y + 1;
        break;
      }
    }
    // Column minX has a visible pixel, so each search ends on one.
    ASSERT(maxX != -1);
    ASSERT(minY != -1);
    ASSERT(maxY != -1);
  }

  const int half = std::max(maxX - minX, maxY - minY) / 2;
  const int cx = (minX + maxX) / 2;
  const int cy = (minY + maxY) / 2;
  const int side = 2 * half;
  square.assign(size_t(side) * side * kBytesPerPixel, '\0');
  for (int row = 0; row < side; ++row) {
    const int y = cy - half + row;
    if (y < 0 || y >= n) continue;
    const int x0 = std::max(0, cx - half);
    const int x1 = std::min(n, cx + half);
    if (x0 >= x1) continue;
    pixels.copy(&square[(size_t(row) * side + (x0 - (cx - half))) * kBytesPerPixel],
                size_t(x1 - x0) * kBytesPerPixel, (size_t(y) * n + x0) * kBytesPerPixel);
  }
  return side;
}

bool EncodeIconPng(const std::string& square, int side, std::string& png) {
  if (side <= 0 || square.size() != size_t(side) * side * kBytesPerPixel) return false;
  std::vector<png_bytep> rows(static_cast<size_t>(side));
  std::string pixels = square;
  // The file's first row is the buffer's last: the buffer runs bottom-up.
  for (int row = 0; row < side; ++row)
    rows[size_t(row)] =
        reinterpret_cast<png_bytep>(&pixels[size_t(side - 1 - row) * side * kBytesPerPixel]);
  png.clear();
  return WritePng(rows.data(), side, &png);
}

std::string GetIconPath(const std::string& uri) {
  std::string name = uri;
  std::replace(name.begin(), name.end(), ':', '.');
  std::replace(name.begin(), name.end(), '/', '.');
  name += ".png";
  if (uri.empty() || !core::IsPathComponent(name)) return "";
  return "saved_objects/generated_icons/" + name;
}

}  // namespace veldrin::client
