/*
 * Feeds small font descriptions to the engine through its C interface and checks the glyph table
 * and metrics that come out. FontTest::load() registers a fresh resource, hands it the bytes and
 * resolves the handle, so a test looks at the very object the resource manager holds. Tests build
 * their text from kFontLine and Glyph(), and the order of the lines matters: a later glyph
 * replaces an earlier one, and a bad line ends the parse.
 */
#include "kiln3d/font_resource.h"

#include <string>

#include <gtest/gtest.h>

#include "kiln3d/k3d_api.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/recorded_engine.h"

namespace Kiln3D::testing {
namespace {

// Shared by the tests of this process, so that no two calls of load() use the same resource name.
int nextFont = 0;

class FontTest : public RecordedEngineTest {
 protected:
  // The resource is returned even when parsing failed, so that a test can look at what was kept;
  // `loaded` takes the result.
  FontResource& load(const std::string& text, bool* loaded = nullptr) {
    const std::string name = "fonts/f" + std::to_string(nextFont++) + ".font";
    const int32_t res = k3dAddResource(FontResource::kType, name.c_str(), 256);
    // Exactly sized: a reader that wants a terminator reads past the end.
    std::vector<char> bytes(text.begin(), text.end());
    const bool ok = k3dLoadResource(res, bytes.data(), static_cast<int>(bytes.size()));
    if (loaded) *loaded = ok;
    return *static_cast<FontResource*>(Modules::resMan().resolveResHandle(uint32_t(res)));
  }
};

const char* const kFontLine =
    "<Font texWidth=\"256\" texHeight=\"128\" size=\"20\" family=\"Sans\" height=\"25\">\n";

// `code` goes in as it stands, so callers write entities such as &lt; themselves.
std::string Glyph(const char* code, int advance = 9) {
  return " <Char width=\"" + std::to_string(advance) +
         "\" offset=\"1 -2\" rect=\"10 20 8 12\" code=\"" + code + "\"/>\n";
}

TEST_F(FontTest, FontAndGlyphLinesFillTheTable) {
  bool loaded = false;
  const FontResource& font =
      load(std::string(kFontLine) + Glyph("A") + Glyph("&lt;") + Glyph("&quot;") + Glyph("&amp;") +
               Glyph("&nbsp;") + Glyph("") + "  <Char width=\"1\"/>\n" + Glyph("\xc3\xa9", 4) +
               "<Other/>\n" + Glyph("A", 11),
           &loaded);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(font.textureWidth(), 256.0f);
  EXPECT_EQ(font.textureHeight(), 128.0f);
  EXPECT_EQ(font.height(), 25);
  const FontGlyph& a = font.glyph('A');
  EXPECT_EQ(a.advance, 11);  // the later line wins
  EXPECT_EQ(a.offsetX, 1);
  EXPECT_EQ(a.offsetY, -2);
  EXPECT_EQ(a.rectX, 10);
  EXPECT_EQ(a.rectY, 20);
  EXPECT_EQ(a.rectWidth, 8);
  EXPECT_EQ(a.rectHeight, 12);
  for (int code : {'<', '"', '&'}) EXPECT_EQ(font.glyph(uint8_t(code)).advance, 9) << code;
  EXPECT_EQ(font.glyph(0xc3).advance, 4);  // filed under its first byte
  // &nbsp; files nothing under the space, nor under its own first letter.
  EXPECT_EQ(font.glyph(' ').advance, 0);
  EXPECT_EQ(font.glyph('n').advance, 0);
}

TEST_F(FontTest, AMalformedGlyphFailsButKeepsWhatCameBefore) {
  bool loaded = true;
  const FontResource& font =
      load(Glyph("B") + " <Char width=\"3\" offset=\"0 0\" code=\"C\"/>\n" + Glyph("D"), &loaded);
  // The C line has no rect, so the load fails there: B is kept and D is not reached.
  EXPECT_FALSE(loaded);
  EXPECT_EQ(font.glyph('B').advance, 9);
  EXPECT_EQ(font.glyph('D').advance, 0);
  EXPECT_TRUE(font.isLoaded());

  // A font line without its height keeps the height it had.
  const FontResource& noHeight =
      load("<Font texWidth=\"64\" texHeight=\"32\" size=\"9\" family=\"x\">\n", &loaded);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(noHeight.textureWidth(), 64.0f);
  EXPECT_EQ(noHeight.height(), 0);
}

TEST_F(FontTest, FontLineAttributesMayComeInAnyOrder) {
  struct Case {
    const char* line;
    float texWidth, texHeight;
    int32_t height;
  };
  // The last height is no number and reads as 0, while both texture sizes are still taken.
  const Case cases[] = {
      {"<Font height=\"25\" family=\"Sans\" size=\"20\" texHeight=\"128\" texWidth=\"256\">", 256,
       128, 25},
      {"<Font texHeight=\"32\"\theight=\"7\" texWidth=\"64\">", 64, 32, 7},
      // Without both texture sizes the height is not taken.
      {"<Font height=\"7\" texWidth=\"64\">", 64, 0, 0},
      {"<Font texWidth=\"64\" texHeight=\"32\" height=\"tall\">", 64, 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const FontResource& font = load(std::string(c.line) + "\n" + Glyph("A"));
    EXPECT_EQ(font.textureWidth(), c.texWidth);
    EXPECT_EQ(font.textureHeight(), c.texHeight);
    EXPECT_EQ(font.height(), c.height);
    EXPECT_EQ(font.glyph('A').advance, 9);
  }
}

TEST_F(FontTest, ALineOverTheLimitIsCutAndEndsTheFile) {
  // The glyph itself fits; only the 2000 spaces behind it push the line over the limit. L is
  // therefore read from the cut line, and M on the next line is lost.
  const std::string longLine = " <Char width=\"5\" offset=\"0 0\" rect=\"1 2 3 4\" code=\"L\"/>" +
                               std::string(2000, ' ') + "\n";
  const FontResource& font = load(longLine + Glyph("M"));
  EXPECT_EQ(font.glyph('L').advance, 5);
  EXPECT_EQ(font.glyph('M').advance, 0);
}

TEST_F(FontTest, ReloadsAndClonesCarryTheMetrics) {
  FontResource& font = load(std::string(kFontLine) + Glyph("A"));
  font.unload();
  const std::string second = Glyph("B");
  ASSERT_TRUE(font.load(second.data(), static_cast<int32_t>(second.size())));
  // The reload drops the old glyphs but not the metrics: the second text has no font line, yet the
  // height is still 25.
  EXPECT_EQ(font.glyph('A').advance, 0);
  EXPECT_EQ(font.glyph('B').advance, 9);
  EXPECT_EQ(font.height(), 25);

  const int32_t copy = k3dCloneResource(static_cast<int32_t>(font.getHandle()), "copy.font");
  ASSERT_NE(copy, 0);
  const auto& cloned =
      *static_cast<FontResource*>(Modules::resMan().resolveResHandle(uint32_t(copy)));
  EXPECT_EQ(cloned.glyph('B').rectHeight, 12);
  EXPECT_EQ(cloned.textureWidth(), 256.0f);
  EXPECT_EQ(cloned.height(), 25);
  EXPECT_EQ(cloned.getUserRefCount(), 1u);
}

}  // namespace
}  // namespace Kiln3D::testing
