#pragma once

#include <cstdint>
#include <string>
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

// The largest picture a caller can use. A header that claims more is
// refused before any pixel buffer is made: the claim costs a peer nothing
// and would cost us width times height times four bytes.
struct FrameLimit {
  int width = 0;
  int height = 0;
};

// Any PNG kind becomes 8-bit premultiplied BGRA. False on a damaged or
// truncated file, or one larger than `limit` (or kMaxFrameSide) on a side;
// `frame` is then unspecified and `error`, when given, says why for a
// header refused by its size.
constexpr int kMaxFrameSide = 16384;
bool DecodePngFrame(std::string_view png, Alpha alpha, const FrameLimit& limit, Frame& frame,
                    std::string* error = nullptr);

}  // namespace veldrin::chromium
