// The browser's screencast frames: any bytes through the frame decoder.
// When the fast reader takes a file, stb_image's decoder, where it reads
// the file too, must give the same pixels.
#include <stb/stb_image.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "chromium/browser/png_frame.h"
#include "chromium/browser/png_rgba_reader.h"

namespace chromium = veldrin::chromium;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view png(reinterpret_cast<const char*>(data), size);
  chromium::Frame fast;
  const bool read = chromium::ReadPlainRgbaPng(png, fast, [](uint32_t*, size_t) {});
  if (read) {
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(data, int(size), &width, &height, &channels, 4);
    if (pixels && (width != fast.width || height != fast.height ||
                   std::memcmp(pixels, fast.pixels.data(), fast.pixels.size() * 4) != 0))
      std::abort();
    stbi_image_free(pixels);
  }
  chromium::Frame frame;
  const bool decoded = chromium::DecodePngFrame(png, chromium::Alpha::Straight, frame);
  if (read && (!decoded || frame.width != fast.width || frame.height != fast.height)) std::abort();
  return 0;
}
