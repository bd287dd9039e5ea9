#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace veldrin::chromium {

// One decoded browser frame: width times height pixels, row by row from
// the top left, each a little-endian BGRA value (alpha in the top byte).
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

enum class Alpha {
  Premultiplied,  // the colour channels already carry the alpha
  Straight,       // they do not: decoding multiplies them in
};

// Any PNG kind becomes 8-bit premultiplied BGRA. False on a damaged or
// truncated file, or one larger than kMaxFrameSide on a side; `frame` is
// then unspecified.
constexpr int kMaxFrameSide = 16384;
bool DecodePngFrame(std::string_view png, Alpha alpha, Frame& frame);

}  // namespace veldrin::chromium
