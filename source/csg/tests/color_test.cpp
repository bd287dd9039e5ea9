/*
 * Pins the exact channel values of colours as they pass through packed integers, hex text,
 * scaling, blending, the gradient and HSL. The cases centre on the limits: malformed text, factors
 * outside 0 to 1, NaN, and fractions that are cut off rather than rounded.
 */
#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "csg/color.h"

namespace veldrin::csg {
namespace {

TEST(Color, PackedFormHasRedInTheLowestByte) {
  const Color4 c(0x11223344u);
  EXPECT_EQ(c, Color4(0x44, 0x33, 0x22, 0x11));
  EXPECT_EQ(c.ToInteger(), 0x11223344u);
  // Color3 drops the top byte, 0x11, and packs back without it.
  const Color3 c3(0x11223344u);
  EXPECT_EQ(c3, Color3(0x44, 0x33, 0x22));
  EXPECT_EQ(c3.ToInteger(), 0x223344u);
}

TEST(Color, FromString) {
  struct Case {
    const char* text;
    Color4 expected;
  };
  // Text puts red first, unlike the packed form. A wrong length or a missing # gives opaque black.
  // For "#12G456" the digits read so far form the number 0x12, which lands in the lowest pair,
  // blue.
  const Case cases[] = {
      {"#ff0000", {255, 0, 0, 255}},
      {"#FF0000", {255, 0, 0, 255}},
      {"#80FF00FF", {128, 255, 0, 255}},
      {"#FF000080", {255, 0, 0, 128}},
      {"FF0000", {0, 0, 0, 255}},
      {"#F00", {0, 0, 0, 255}},
      {"", {0, 0, 0, 255}},
      {"#12345", {0, 0, 0, 255}},
      {"#12G456", {0, 0, 0x12, 255}},  // reading stops at the G
      {"#0x1234", {0, 0, 0, 255}},     // no C-style prefix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Color4::FromString(c.text), c.expected);
    const Color4& e = c.expected;
    EXPECT_EQ(Color3::FromString(c.text), Color3(e.r, e.g, e.b));
  }
}

TEST(Color, IsColorAcceptsOnlyUpperCaseSixDigits) {
  EXPECT_TRUE(IsColor("#FF0000"));
  EXPECT_TRUE(IsColor("#09AF3C"));
  EXPECT_FALSE(IsColor("#ff0000"));
  EXPECT_FALSE(IsColor("#FF000080"));
  // Seven characters, the right length, but no leading #.
  EXPECT_FALSE(IsColor("FF00000"));
  EXPECT_FALSE(IsColor("#FF00G0"));
  EXPECT_FALSE(IsColor(""));
}

TEST(Color, PrintsUpperCaseHexAndLeavesTheStreamAsItWas) {
  std::ostringstream out;
  // The plain numbers between the colours show that no hex formatting leaks: a stream left in hex
  // would print 10 as a letter.
  out << Color3(255, 0, 16) << ' ' << 10 << ' ' << Color4(1, 2, 171, 0) << ' ' << 11;
  EXPECT_EQ(out.str(), "#FF0010 10 #0102AB00 11");
  EXPECT_EQ(Color4(255, 0, 16, 9).ToString(), "#FF001009");
  for (const Color4 c : {Color4(1, 2, 3, 4), Color4(255, 128, 0, 255)}) {
    EXPECT_EQ(Color4::FromString(c.ToString()), c);
    const Color3 c3(c.r, c.g, c.b);
    EXPECT_EQ(Color3::FromString(c3.ToString()), c3);
  }
}

TEST(Color, Ordering) {
  // Compared as packed values: 255 against 0x000100 = 256.
  EXPECT_LT(Color3(255, 0, 0), Color3(0, 1, 0));  // blue is the high byte
  EXPECT_FALSE(Color3(1, 2, 3) < Color3(1, 2, 3));
  // Alpha 128 and above is negative as a signed packed value.
  EXPECT_LT(Color4(0, 0, 0, 200), Color4(0, 0, 0, 10));
  EXPECT_LT(Color4(0, 0, 0, 10), Color4(0, 0, 0, 11));
}

TEST(Color, ScalingLimitsTheFactor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Color3 c(255, 100, 1);
  // The factor is held to 0 to 1 and NaN counts as 0. Products are cut off: 255 * 0.5 = 127.5
  // gives 127, and 1 * 0.5 gives 0.
  EXPECT_EQ(c.Scaled(2.5f), c);
  EXPECT_EQ(c.Scaled(-1), Color3(0, 0, 0));
  EXPECT_EQ(c.Scaled(nan), Color3(0, 0, 0));
  EXPECT_EQ(c.Scaled(0.5f), Color3(127, 50, 0));
  Color4 c4(255, 100, 1, 255);
  // Color4 scales its alpha along with the other channels.
  c4.Scale(0.5f);
  EXPECT_EQ(c4, Color4(127, 50, 0, 127));
  c4.Scale(nan);
  EXPECT_EQ(c4, Color4(0, 0, 0, 0));
}

TEST(Color, Interpolate) {
  const Color4 a(0, 100, 255, 255), b(255, 200, 0, 0);
  EXPECT_EQ(Interpolate(a, b, 0), a);
  EXPECT_EQ(Interpolate(a, b, 1), b);
  EXPECT_EQ(Interpolate(a, b, 0.5f), Color4(127, 150, 127, 127));
  // t is not clamped, but a channel never wraps around.
  EXPECT_EQ(Interpolate(a, b, 2), Color4(255, 255, 0, 0));
}

TEST(Color, Gradient) {
  struct Case {
    float x;
    Color3 expected;
  };
  // Positions outside 0 to 1 take the nearest end colour, and NaN takes the upper end. 0.125 is
  // halfway to the stop at 0.25, so green is 165 / 2 = 82.5, cut to 82.
  const Case cases[] = {
      {0, {255, 0, 0}},
      {-3, {255, 0, 0}},
      {0.25f, {255, 165, 0}},
      {0.125f, {255, 82, 0}},
      {1, {0, 0, 205}},
      {7, {0, 0, 205}},
      {std::numeric_limits<float>::quiet_NaN(), {0, 0, 205}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(Color3::FromGradient(c.x), c.expected);
  }
}

TEST(Color, ToHsl) {
  const Point<double, 3> red = Color3(255, 0, 0).ToHsl();
  EXPECT_EQ(red.x, 0);
  EXPECT_EQ(red.y, 1);
  EXPECT_EQ(red.z, 0.5);
  // Grey has equal channels, so hue and saturation are 0 and lightness is 128 / 255.
  const Point<double, 3> grey = Color3(128, 128, 128).ToHsl();
  EXPECT_EQ(grey.x, 0);
  EXPECT_EQ(grey.y, 0);
  EXPECT_NEAR(grey.z, 0.502, 1e-3);
  const Point<double, 3> blue = Color3(0, 0, 255).ToHsl();
  EXPECT_DOUBLE_EQ(blue.x, 4.0 / 6);
  const Point<double, 3> magenta = Color3(255, 0, 128).ToHsl();
  // Hue is a fraction of the full circle. With red largest, (green - blue) / 255 is negative here,
  // so 6 is added before dividing by 6, giving about 0.916.
  EXPECT_NEAR(magenta.x, (6 - 128 / 255.0) / 6, 1e-12);
}

}  // namespace
}  // namespace veldrin::csg
