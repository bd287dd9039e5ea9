// The icon's crop, its PNG and its file name.
#include "client/renderer/icon_image.h"

#include <png.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/failed_checks.h"

namespace veldrin::client {
namespace {

constexpr int kN = kIconRenderSize;

// A raw render (BGRA, bottom row first) with the given pixels opaque.
struct Render {
  std::string pixels = std::string(size_t(kN) * kN * 4, '\0');
  void Set(int x, int y, uint8_t b, uint8_t g, uint8_t r) {
    char* p = &pixels[(size_t(y) * kN + x) * 4];
    p[0] = char(b);
    p[1] = char(g);
    p[2] = char(r);
    p[3] = char(255);
  }
  void Fill(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y, 1, 2, 3);
  }
};

bool Opaque(const std::string& square, int side, int x, int y) {
  return square[(size_t(y) * side + x) * 4 + 3] != 0;
}

TEST(IconImage, TheCropIsASquareAroundTheVisiblePixels) {
  const struct {
    const char* name;
    int x0, y0, x1, y1;
    int side;
  } kCases[] = {
      {"a centred box", 100, 110, 140, 130, 40},
      {"a wide strip along the bottom edge", 0, 0, 200, 10, 200},
      {"no visible pixel", 0, 0, 0, 0, 256},
      // The searches from the far edges find it at once.
      {"a box in the far corner", 254, 254, 256, 256, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Render render;
    render.Fill(c.x0, c.y0, c.x1, c.y1);
    std::string square;
    veldrin::testing::FailedChecks checks;
    EXPECT_EQ(CropIcon(render.pixels, square), c.side);
    EXPECT_EQ(square.size(), size_t(c.side) * c.side * 4);
    EXPECT_TRUE(checks.texts.empty());
  }
}

TEST(IconImage, PartsOfTheSquareOutsideTheRenderAreTransparent) {
  Render render;
  render.Fill(0, 0, 200, 10);
  std::string square;
  const int side = CropIcon(render.pixels, square);
  ASSERT_EQ(side, 200);
  // Centre row 5, so the square runs from y = -95: the strip sits at rows
  // 95 to 104 and everything below the render's bottom is clear.
  EXPECT_TRUE(Opaque(square, side, 0, 95));
  EXPECT_TRUE(Opaque(square, side, 199, 104));
  EXPECT_FALSE(Opaque(square, side, 0, 94));
  EXPECT_FALSE(Opaque(square, side, 0, 105));
  EXPECT_EQ(square[(size_t(95) * side) * 4 + 2], 3);  // red stays in the BGRA layout
}

// Decodes a PNG back to RGBA rows, top first.
std::vector<std::vector<uint8_t>> Decode(const std::string& png, int& width, int& height,
                                         int& colourType) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  colourType = image.format;
  image.format = PNG_FORMAT_RGBA;
  width = int(image.width);
  height = int(image.height);
  std::vector<uint8_t> buffer(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr));
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < height; ++y)
    rows.emplace_back(buffer.begin() + y * width * 4, buffer.begin() + (y + 1) * width * 4);
  return rows;
}

TEST(IconImage, ThePngHoldsRgbaWithTheRendersTopFirst) {
  const int side = 4;
  std::string square(size_t(side) * side * 4, '\0');
  // Bottom row (first in the buffer) blue, top row (last) red.
  for (int x = 0; x < side; ++x) {
    square[size_t(x) * 4 + 0] = char(255);
    square[size_t(x) * 4 + 3] = char(255);
    square[(size_t(3) * side + x) * 4 + 2] = char(255);
    square[(size_t(3) * side + x) * 4 + 3] = char(255);
  }
  std::string png;
  ASSERT_TRUE(EncodeIconPng(square, side, png));
  int width = 0, height = 0, format = 0;
  const auto rows = Decode(png, width, height, format);
  EXPECT_EQ(width, side);
  EXPECT_EQ(height, side);
  EXPECT_TRUE(format & PNG_FORMAT_FLAG_ALPHA);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(rows[0].begin(), rows[0].begin() + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(rows[3].begin(), rows[3].begin() + 4),
            (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(IconImage, ASideOfZeroIsAFailedWrite) {
  std::string png = "old";
  EXPECT_FALSE(EncodeIconPng("", 0, png));
  // One visible pixel makes half 0.
  Render render;
  render.Set(7, 9, 1, 1, 1);
  std::string square;
  EXPECT_EQ(CropIcon(render.pixels, square), 0);
}

TEST(IconImage, TheFileNameIsTheUriAsOnePathComponent) {
  EXPECT_EQ(GetIconPath("a:b/c"), "saved_objects/generated_icons/a.b.c.png");
  EXPECT_EQ(GetIconPath("brindlemoor:entities/trees/oak"),
            "saved_objects/generated_icons/brindlemoor.entities.trees.oak.png");
  EXPECT_EQ(GetIconPath(".."), "saved_objects/generated_icons/...png");
  EXPECT_EQ(GetIconPath(""), "");
  EXPECT_EQ(GetIconPath(std::string("a\0b", 3)), "");
}

}  // namespace
}  // namespace veldrin::client
