/*
 * Checks the steps from the browser's encoded screenshots to changed rectangles on screen, namely
 * base64, PNG decoding and row comparison, and also the browser's command line. The PNG tests
 * encode known pixels, decode them and compare. ReadPlainRgbaPng, the fast reader, is also called
 * directly, because DecodePngFrame falls back to libpng and would hide a file that the fast reader
 * turned down. The tests share only constants and pure helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chromium/browser/base64.h"
#include "chromium/browser/browser_process.h"
#include "chromium/browser/png_frame.h"
#include "chromium/browser/png_rgba_reader.h"
#include "chromium/browser/row_diff.h"
#include "chromium/browser/tests/test_png.h"

namespace veldrin::chromium {
namespace {

// Large enough for the images that use it, so a refusal in those tests comes from the file's
// contents and not from its size.
const FrameLimit kAnySize{kMaxFrameSide, kMaxFrameSide};

TEST(Base64, RoundTripsEveryLengthAndRefusesWhatIsNotBase64) {
  // One, two and three bytes cover both paddings and none. The last case needs its explicit
  // length, as the string would otherwise end at its zero byte, and it yields the two digits that
  // are not alphanumeric, / and +.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\x00\xFF\xFE", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.first), c.second);
    std::string decoded;
    ASSERT_TRUE(DecodeBase64(c.second, decoded)) << c.second;
    EXPECT_EQ(decoded, c.first);
  }
  std::string out;
  // In turn: one padding sign too few, a character outside the alphabet, three padding signs, data
  // after the padding, and padding at the front.
  for (const char* bad : {"Zg=", "Zm9v!A==", "Z===", "Zg==Zm9v", "=Zm9"})
    EXPECT_FALSE(DecodeBase64(bad, out)) << bad;
}

TEST(PngFrame, DecodesToPremultipliedBgraAndRefusesDamagedFiles) {
  // Each value is 0xAARRGGBB, which lies in memory as B, G, R, A on a little-endian machine. No
  // colour here exceeds its alpha, so these are proper premultiplied pixels and must come back
  // unchanged.
  const std::vector<uint32_t> pixels = {0xFF0000FF, 0x80000080, 0x00000000, 0xFF123456};
  const std::string png = testing::EncodePng(2, 2, pixels);
  Frame frame;
  ASSERT_TRUE(DecodePngFrame(png, Alpha::Premultiplied, kAnySize, frame));
  EXPECT_EQ(frame.width, 2);
  EXPECT_EQ(frame.height, 2);
  EXPECT_EQ(frame.pixels, pixels);

  // Straight alpha is multiplied in: half-transparent white becomes half grey.
  const std::string straight = testing::EncodePng(1, 1, {0x80FFFFFF});
  ASSERT_TRUE(DecodePngFrame(straight, Alpha::Straight, kAnySize, frame));
  EXPECT_EQ(frame.pixels, std::vector<uint32_t>{0x80808080});

  // Rows wider than a few pixels, plain and interlaced, keep every pixel.
  std::vector<uint32_t> wide;
  // Alpha falls while the colours climb, so all 21 pixels differ. The last, i = 20, is 0xEBC8DCF0:
  // its blue, 0xF0, exceeds its alpha, 0xEB, and the premultiplied road must still pass it through
  // without clamping.
  for (uint32_t i = 0; i < 7 * 3; ++i) wide.push_back((0xFFu - i) << 24 | i * 0x0A0B0Cu);
  for (const std::string& encoded :
       {testing::EncodePng(7, 3, wide), testing::EncodeInterlacedPng(7, 3, wide)}) {
    ASSERT_TRUE(DecodePngFrame(encoded, Alpha::Premultiplied, kAnySize, frame));
    EXPECT_EQ(frame.pixels, wide);
  }
  const std::string straightRow = testing::EncodeInterlacedPng(
      5, 1, {0x80FFFFFF, 0x00FFFFFF, 0xFF102030, 0x40FF0000, 0x400000FF});
  ASSERT_TRUE(DecodePngFrame(straightRow, Alpha::Straight, kAnySize, frame));
  // Each colour becomes colour * alpha / 255: 0xFF at alpha 0x40 gives 0x40, fully transparent
  // white turns to zero, and the opaque pixel keeps its value.
  EXPECT_EQ(frame.pixels,
            (std::vector<uint32_t>{0x80808080, 0, 0xFF102030, 0x40400000, 0x40000040}));

  // The cuts leave nothing, part of the 8-byte signature, a file that ends just after its header
  // chunk (8 + 25 = 33 bytes), and a file that lacks only its last byte.
  for (size_t cut : {size_t(0), size_t(7), size_t(40), png.size() - 1}) {
    EXPECT_FALSE(DecodePngFrame(png.substr(0, cut), Alpha::Premultiplied, kAnySize, frame)) << cut;
  }
  std::string corrupt = png;
  corrupt[corrupt.size() / 2] ^= 0x55;
  EXPECT_FALSE(DecodePngFrame(corrupt, Alpha::Premultiplied, kAnySize, frame));
  EXPECT_FALSE(DecodePngFrame("not a png at all", Alpha::Premultiplied, kAnySize, frame));
}

// A header is held to the caller's size before any pixel is decoded, on
// the fast road (plain RGBA) and on libpng's (interlaced).
TEST(PngFrame, HeadersLargerThanTheCallersLimitAreRefusedWithTheirSize) {
  const std::vector<uint32_t> pixels(3 * 2, 0xFF336699);
  // Either side alone can break the limit, and a limit larger than the image is no error. A
  // negative side counts as zero, as the message for -5 shows.
  const struct {
    FrameLimit limit;
    bool decoded;
    const char* error;
  } cases[] = {
      {{3, 2}, true, ""},
      {{4, 9}, true, ""},
      {{2, 2}, false, "its header claims 3 by 2 pixels, more than the 2 by 2 that can be shown"},
      {{3, 1}, false, "its header claims 3 by 2 pixels, more than the 3 by 1 that can be shown"},
      {{0, 0}, false, "its header claims 3 by 2 pixels, more than the 0 by 0 that can be shown"},
      {{-5, 2}, false, "its header claims 3 by 2 pixels, more than the 0 by 2 that can be shown"},
  };
  for (const std::string& png :
       {testing::EncodePng(3, 2, pixels), testing::EncodeInterlacedPng(3, 2, pixels)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.limit.width) + " by " + std::to_string(c.limit.height));
      Frame frame;
      std::string error;
      EXPECT_EQ(DecodePngFrame(png, Alpha::Premultiplied, c.limit, frame, &error), c.decoded);
      // Compared for the accepted cases too, so a successful decode must leave the error text
      // empty.
      EXPECT_EQ(error, c.error);
      if (c.decoded) {
        EXPECT_EQ(frame.pixels, pixels);
      }
    }
  }
  // The largest side anyone may ask for still holds.
  std::string huge = testing::EncodePng(1, 1, {0});
  // The width is the big-endian number at bytes 16 to 19, after the signature (8), the chunk
  // length (4) and its type (4): 0x4001 is 16385. The header's CRC is left stale, so getting the
  // size message shows that the size is judged before the CRC.
  huge[16] = 0, huge[17] = 0, huge[18] = 0x40, huge[19] = 1;  // 16385 wide
  std::string error;
  Frame frame;
  // The caller allows 1048576 a side, yet the refusal names 16384: the decoder's own maximum caps
  // whatever is asked for.
  EXPECT_FALSE(DecodePngFrame(huge, Alpha::Premultiplied, {1 << 20, 1 << 20}, frame, &error));
  EXPECT_EQ(error,
            "its header claims 16385 by 1 pixels, more than the 16384 by 16384 that can be shown");
}

// Pixels that reach both ends of every channel, so the predictors wrap.
std::vector<uint32_t> NoisyPixels(int width, int height) {
  std::vector<uint32_t> pixels;
  uint32_t noise = 12345;
  for (int i = 0; i < width * height; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same pixels on each run,
    // so a failure can be repeated.
    noise = noise * 1664525u + 1013904223u;
    const uint32_t p = noise >> 8 & 0x00FFFFFF;
    // Pixels at multiples of 7 are opaque, other multiples of 5 are transparent, and the rest take
    // a noisy alpha. Index 35 is both and comes out opaque, as 7 is tested first. Transparent
    // pixels keep their colour bits, which a decoder must not lose in premultiplied mode.
    pixels.push_back((i % 7 == 0 ? 0xFF000000 : i % 5 == 0 ? 0u : (noise & 0xFF000000)) | p);
  }
  return pixels;
}

// libpng, reading the interlaced file of the same pixels, is the reference.
std::vector<uint32_t> ReferenceDecode(int width, int height, const std::vector<uint32_t>& pixels,
                                      Alpha alpha) {
  testing::PngLayout layout;
  // Interlacing is what keeps the fast reader out, so the reference does not come from the code
  // under test.
  layout.interlaced = true;
  Frame frame;
  // An ASSERT cannot be used in a function that returns a value. After a failure the caller still
  // gets the frame's pixels and its own comparison goes on.
  EXPECT_TRUE(DecodePngFrame(testing::EncodeLaidOutPng(width, height, pixels, layout), alpha,
                             kAnySize, frame));
  return frame.pixels;
}

TEST(PngFrame, TheBrowsersKindOfFileDecodesAsLibpngDecodesIt) {
  struct Case {
    const char* name;
    int width, height, filters;
    size_t chunk;
  };
  // PNG_FILTER_NONE, SUB, UP, AVG, PAETH are 0x08 to 0x80.
  const Case cases[] = {
      {"none", 37, 5, 0x08, 8192},
      {"sub", 37, 5, 0x10, 8192},
      {"up", 37, 5, 0x20, 8192},
      {"average", 37, 5, 0x40, 8192},
      {"paeth", 37, 5, 0x80, 8192},
      {"mixed", 37, 5, 0xF8, 8192},
      {"one pixel wide", 1, 6, 0x80, 8192},
      {"two pixels, seven rows", 2, 7, 0x80, 8192},
      {"three pixels, three rows", 3, 3, 0x80, 8192},
      {"a long row", 301, 2, 0xF8, 8192},
      {"many IDATs", 37, 9, 0xF8, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> pixels = NoisyPixels(c.width, c.height);
    testing::PngLayout layout;
    layout.filters = c.filters;
    // With 64 bytes to a chunk, the 9 rows of 1 + 37 * 4 = 149 raw bytes, which compress poorly,
    // spread over many IDATs, and a row's data can cross from one to the next.
    layout.chunk = c.chunk;
    const std::string png = testing::EncodeLaidOutPng(c.width, c.height, pixels, layout);
    Frame frame;
    size_t rows = 0;
    // Must succeed on its own, or the comparisons below could pass through libpng alone. The
    // callback counts rows and has to run once for each.
    ASSERT_TRUE(ReadPlainRgbaPng(png, frame, [&rows](uint32_t*, size_t) { ++rows; }));
    EXPECT_EQ(rows, size_t(c.height));
    for (Alpha alpha : {Alpha::Premultiplied, Alpha::Straight}) {
      ASSERT_TRUE(DecodePngFrame(png, alpha, kAnySize, frame));
      EXPECT_EQ(frame.width, c.width);
      EXPECT_EQ(frame.height, c.height);
      EXPECT_EQ(frame.pixels, ReferenceDecode(c.width, c.height, pixels, alpha));
    }
    EXPECT_EQ(frame.pixels.size(), pixels.size());
  }
}

TEST(PngFrame, OtherKindsAndDamagedFilesAreLeftToLibpng) {
  constexpr int kW = 9, kH = 4;
  std::vector<uint32_t> opaque = NoisyPixels(kW, kH);
  // RGB files carry no alpha, so the pixels are made opaque to let one expected result serve all
  // three kinds.
  for (uint32_t& p : opaque) p |= 0xFF000000;
  struct Case {
    const char* name;
    int colorType, bitDepth;
    bool interlaced;
  };
  // Colour type 2 is RGB and 6 is RGBA. Each case differs from the plain 8-bit RGBA file in one
  // respect.
  const Case cases[] = {
      {"RGB", 2, 8, false}, {"16 bits", 6, 16, false}, {"interlaced", 6, 8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PngLayout layout;
    layout.colorType = c.colorType;
    layout.bitDepth = c.bitDepth;
    layout.interlaced = c.interlaced;
    const std::string png = testing::EncodeLaidOutPng(kW, kH, opaque, layout);
    Frame frame;
    // The fast reader must decline these rather than misread them, and the full decoder must then
    // still return the same pixels, the 16-bit ones brought down to 8.
    EXPECT_FALSE(ReadPlainRgbaPng(png, frame, [](uint32_t*, size_t) {}));
    ASSERT_TRUE(DecodePngFrame(png, Alpha::Premultiplied, kAnySize, frame));
    EXPECT_EQ(frame.pixels, opaque);
  }

  const std::string png = testing::EncodeLaidOutPng(kW, kH, opaque, testing::PngLayout());
  Frame frame;
  // Shows that the undamaged file is accepted, so each refusal in the loop below is due to the
  // changed byte.
  ASSERT_TRUE(ReadPlainRgbaPng(png, frame, [](uint32_t*, size_t) {}));
  // Every single-byte change past the signature: both roads refuse it or
  // the file still decodes, never to other pixels than libpng's.
  for (size_t at = 8; at < png.size(); ++at) {
    std::string damaged = png;
    // The loop reaches chunk lengths, types, data and the stored CRCs themselves, and both readers
    // are expected to refuse at every position.
    damaged[at] ^= 0x21;
    Frame fast;
    if (ReadPlainRgbaPng(damaged, fast, [](uint32_t*, size_t) {})) {
      ADD_FAILURE() << "a changed byte at " << at << " passed its CRC";
    }
    EXPECT_FALSE(DecodePngFrame(damaged, Alpha::Premultiplied, kAnySize, frame)) << at;
  }
}

TEST(RowDiff, EachRunOfChangedRowsBecomesOneRectangle) {
  constexpr int kW = 5, kH = 6;
  struct Case {
    const char* name;
    // Neighbouring changed rows join into one band as wide as the union of their columns, and an
    // unchanged row between them starts a new band. In "two bands", (0,0) and (4,1) give {0, 0, 5,
    // 2}, while row 4 stands apart as {2, 4, 1, 1}.
    std::vector<std::pair<int, int>> changed;  // (x, y)
    std::vector<PaintRect> expected;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one pixel", {{2, 3}}, {{2, 3, 1, 1}}},
      {"corners", {{0, 0}, {4, 5}}, {{0, 0, 1, 1}, {4, 5, 1, 1}}},
      {"a band spans its widest row", {{1, 1}, {3, 2}, {2, 3}}, {{1, 1, 3, 3}}},
      {"two bands", {{0, 0}, {4, 1}, {2, 4}}, {{0, 0, 5, 2}, {2, 4, 1, 1}}},
      {"last row", {{0, 5}, {4, 5}}, {{0, 5, 5, 1}}},
      // Each way, a later row reaches further out than the first, and the
      // row furthest out lies between the first and the last.
      {"a later row further left", {{3, 1}, {1, 2}}, {{1, 1, 3, 2}}},
      {"a middle row furthest left", {{3, 1}, {0, 2}, {2, 3}}, {{0, 1, 4, 3}}},
      {"a later row further right", {{1, 1}, {3, 2}}, {{1, 1, 3, 2}}},
      {"a middle row furthest right", {{1, 1}, {4, 2}, {2, 3}}, {{1, 1, 4, 3}}},
      {"later rows inside the first", {{0, 2}, {4, 2}, {2, 3}, {1, 4}}, {{0, 2, 5, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> current(kW * kH, 7);
    std::vector<uint32_t> next = current;
    // Rows lie one after another, so (4, 1) is index 1 * 5 + 4 = 9.
    for (const auto& p : c.changed) next[p.second * kW + p.first] = 8;
    const std::vector<PaintRect> rects = DiffRows(current.data(), next.data(), kW, kH);
    EXPECT_EQ(rects, c.expected);
    // Copying the rectangles leaves no stale pixel.
    CopyRects(current.data(), next.data(), kW, rects);
    EXPECT_EQ(current, next);
  }
}

TEST(BrowserArguments, PipeOnlyWithTheSwitchesTheSettingsAskFor) {
  BrowserLaunch launch;
  launch.program = "/usr/lib/chromium/chromium-headless-shell";
  const std::vector<std::string> plain = BrowserArguments(launch);
  const auto has = [](const std::vector<std::string>& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
  };
  // The program's own path comes first, as a started process expects in its argument zero.
  EXPECT_EQ(plain[0], launch.program);
  for (const char* arg : {"--headless", "--remote-debugging-pipe", "--disable-gpu",
                          "--disable-gpu-compositing", "--disable-gpu-rasterization"})
    EXPECT_TRUE(has(plain, arg)) << arg;
  // With default settings the sandbox stays on, and neither a network debugging port nor logging
  // is opened; the pipe is the only way in.
  for (const std::string& arg : plain) {
    EXPECT_NE(arg, "--no-sandbox");
    EXPECT_EQ(arg.find("--remote-debugging-port"), std::string::npos);
    EXPECT_EQ(arg.find("--enable-logging"), std::string::npos);
  }

  launch.runningAsRoot = true;
  launch.disableGpu = false;
  launch.debuggingPort = 1338;
  launch.logSeverity = "warning";
  const std::vector<std::string> asked = BrowserArguments(launch);
  for (const char* arg :
       {"--no-sandbox", "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=1338",
        "--enable-logging=stderr", "--log-level=1"})
    EXPECT_TRUE(has(asked, arg)) << arg;
  // Checked for absence as well, since a switch left over from the default would override the
  // setting.
  EXPECT_FALSE(has(asked, "--disable-gpu"));
  launch.logSeverity = "Warning";  // exact words only: the default level
  EXPECT_TRUE(has(BrowserArguments(launch), "--log-level=0"));
}

}  // namespace
}  // namespace veldrin::chromium
