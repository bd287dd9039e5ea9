// The browser's screencast frames: any bytes through the frame decoder,
// as given and again with every chunk's CRC made right (else mutations
// rarely get past the CRCs). When the fast reader takes a file,
// stb_image's decoder, where it reads the file too, must give the same
// pixels.
#include <stb/stb_image.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "chromium/browser/png_frame.h"
#include "chromium/browser/png_rgba_reader.h"

namespace chromium = veldrin::chromium;

namespace {

// The view of a 4K screen, with FitFrame's pixel to spare: the browser asks
// for no larger frame.
constexpr chromium::FrameLimit kView{3841, 2161};

uint32_t Crc32(const unsigned char* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string WithRightCrcs(std::string png) {
  auto* bytes = reinterpret_cast<unsigned char*>(png.data());
  for (size_t at = 8; png.size() >= 12 && at <= png.size() - 12;) {
    const uint32_t length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                            uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length > png.size() - at - 12) break;
    const uint32_t crc = Crc32(bytes + at + 4, size_t(length) + 4);
    for (int i = 0; i < 4; ++i) bytes[at + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
    at += size_t(length) + 12;
  }
  return png;
}

void Decode(const std::string& png) {
  const auto* data = reinterpret_cast<const unsigned char*>(png.data());
  chromium::Frame fast;
  const bool read = chromium::ReadPlainRgbaPng(png, fast, [](uint32_t*, size_t) {});
  if (read) {
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(data, int(png.size()), &width, &height, &channels, 4);
    if (pixels && (width != fast.width || height != fast.height ||
                   std::memcmp(pixels, fast.pixels.data(), fast.pixels.size() * 4) != 0))
      std::abort();
    stbi_image_free(pixels);
  }
  chromium::Frame frame;
  const bool decoded = chromium::DecodePngFrame(png, chromium::Alpha::Straight, kView, frame);
  const bool fits = fast.width <= kView.width && fast.height <= kView.height;
  if (decoded && (frame.width > kView.width || frame.height > kView.height)) std::abort();
  if (read && fits && (!decoded || frame.width != fast.width || frame.height != fast.height))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string png(reinterpret_cast<const char*>(data), size);
  Decode(png);
  Decode(WithRightCrcs(png));
  return 0;
}
