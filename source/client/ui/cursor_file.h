#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veldrin::client {

// One picture of a Windows cursor file (".cur"): straight RGBA, rows top
// first, and the hot spot in its pixels.
struct CursorImage {
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  std::vector<uint8_t> rgba;
};

// Decodes the entry nearest 32 x 32 of a cursor file held in memory. Its
// pictures may be BMP (1, 4, 8, 24 or 32 bits with the AND mask) or PNG.
// The bytes are outside input: false with the reason in `error` for
// anything malformed, never an assertion.
bool DecodeCursorFile(const std::string& bytes, CursorImage& out, std::string& error);

}  // namespace veldrin::client
