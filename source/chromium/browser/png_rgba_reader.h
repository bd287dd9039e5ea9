#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "chromium/browser/png_frame.h"

namespace veldrin::chromium {

// The browser's own frames are 8-bit RGBA, not interlaced: this reads
// those alone, inflating the whole image at once and unfiltering with SIMD,
// into `frame` as R, G, B, A bytes a pixel. Each finished row is handed to
// `onRow` while it is in cache. False for any other kind of file and for
// anything unusual or damaged (a CRC, the stream, a chunk), so that the
// general decoder decides those.
bool ReadPlainRgbaPng(std::string_view png, Frame& frame,
                      const std::function<void(uint32_t* row, size_t width)>& onRow);

}  // namespace veldrin::chromium
