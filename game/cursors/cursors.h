#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veldrin::game {

// A cursor drawn in code: straight RGBA, rows top first.
struct DrawnCursor {
  int width = 32, height = 32;
  int hotX = 0, hotY = 0;
  std::vector<uint32_t> rgba;  // 0xRRGGBBAA
};

// The game's two default cursors: the arrow and the pointing hand.
DrawnCursor MakeDefaultCursor();
DrawnCursor MakeHoverCursor();

// A Windows cursor file of one 32-bit bitmap entry.
std::string WriteCursorFile(const DrawnCursor& cursor);

}  // namespace veldrin::game
