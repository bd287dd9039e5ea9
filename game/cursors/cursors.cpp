/*
 * Draws two cursors from rows of text and encodes a drawn cursor as the bytes of a Windows cursor
 * file. FromRows turns characters into 0xRRGGBBAA pixels; WriteCursorFile builds the bitmap first,
 * because the directory entry in front of it has to state its size. Numbers pass through Put16 and
 * Put32, which append the low byte first, as the format wants, whatever the byte order of the
 * machine.
 */
#include "game/cursors/cursors.h"

#include <algorithm>

namespace veldrin::game {
namespace {

// The low byte is alpha. The 0 in kClear is also what WriteCursorFile tests when it builds the
// mask.
constexpr uint32_t kClear = 0x00000000, kInk = 0x101010FF, kPaper = 0xF4EEDCFF;

void Put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}

// 0x12345678 comes out as 78 56 34 12.
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Rows of a picture as text: '#' ink, '.' paper, anything else clear.
DrawnCursor FromRows(const std::vector<const char*>& rows, int hotX, int hotY) {
  DrawnCursor cursor;
  cursor.hotX = hotX;
  cursor.hotY = hotY;
  cursor.rgba.assign(size_t(cursor.width) * cursor.height, kClear);
  // Rows below the height and characters right of the width are dropped. A short row ends at its
  // terminator, and the rest of its line stays clear.
  for (size_t y = 0; y < rows.size() && y < size_t(cursor.height); ++y)
    for (size_t x = 0; rows[y][x] && x < size_t(cursor.width); ++x) {
      const char c = rows[y][x];
      if (c == '#' || c == '.') cursor.rgba[y * cursor.width + x] = c == '#' ? kInk : kPaper;
    }
  return cursor;
}

}  // namespace

// The pictures stay drawn row under row.
// clang-format off
DrawnCursor MakeDefaultCursor() {
  return FromRows({"#",
                   "##",
                   "#.#",
                   "#..#",
                   "#...#",
                   "#....#",
                   "#.....#",
                   "#......#",
                   "#.......#",
                   "#........#",
                   "#.........#",
                   "#......#####",
                   "#...#..#",
                   "#..##..#",
                   "#.#  #..#",
                   "##   #..#",
                   "#     #..#",
                   "      #..#",
                   "       ##"},
                  0, 0);
}

DrawnCursor MakeHoverCursor() {
  // The hot spot, column 5 of row 0, is the left pixel of the fingertip.
  return FromRows({"     ##",
                   "    #..#",
                   "    #..#",
                   "    #..#",
                   "    #..#",
                   "    #..###",
                   "    #..#..###",
                   "    #..#..#..##",
                   "    #..#..#..#.#",
                   "### #..#..#..#..#",
                   "#..##........#..#",
                   "#...#...........#",
                   " #..............#",
                   "  #.............#",
                   "  #............#",
                   "   #...........#",
                   "   #..........#",
                   "    #.........#",
                   "    #........#",
                   "     ########"},
                  5, 0);
}
// clang-format on

std::string WriteCursorFile(const DrawnCursor& cursor) {
  const int w = cursor.width, h = cursor.height;
  // Mask rows hold one bit a pixel, padded to whole 32-bit words: 32 pixels take 4 bytes, 33 take
  // 8.
  const size_t maskRow = ((size_t(w) + 31) / 32) * 4;
  std::string picture;
  Put32(picture, 40);
  Put32(picture, uint32_t(w));
  Put32(picture, uint32_t(h * 2));  // the colour rows and the mask rows
  Put16(picture, 1);
  Put16(picture, 32);
  // These 24 zero bytes complete the 40-byte header: 4 + 4 + 4 + 2 + 2 + 24.
  for (int i = 0; i < 6; ++i) Put32(picture, 0);
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = cursor.rgba[size_t(y) * w + x];
      picture += char((p >> 8) & 0xFF);   // blue
      picture += char((p >> 16) & 0xFF);  // green
      picture += char((p >> 24) & 0xFF);  // red
      picture += char(p & 0xFF);          // alpha
    }
  // The mask marks the clear pixels, for readers without alpha.
  for (int y = h - 1; y >= 0; --y) {
    std::string row(maskRow, '\0');
    // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
    for (int x = 0; x < w; ++x)
      if ((cursor.rgba[size_t(y) * w + x] & 0xFF) == 0)
        row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
    picture += row;
  }

  std::string file;
  Put16(file, 0);
  Put16(file, 2);  // a cursor, not an icon
  Put16(file, 1);
  // The entry has one byte for each dimension, so larger sizes are capped here; the bitmap header
  // carries the full ones.
  file += char(std::min(w, 255));
  file += char(std::min(h, 255));
  file += '\0';
  file += '\0';
  // A cursor entry keeps its hot spot where an icon entry has planes and bit depth.
  Put16(file, uint32_t(cursor.hotX));
  Put16(file, uint32_t(cursor.hotY));
  Put32(file, uint32_t(picture.size()));
  // The picture starts after the 6-byte header and one 16-byte entry.
  Put32(file, 6 + 16);
  return file + picture;
}

}  // namespace veldrin::game
