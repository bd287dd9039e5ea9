/*
 * Checks that IsUtf8 accepts well-formed text, including empty text and zero bytes, and refuses
 * stray, truncated, overlong, surrogate and out-of-range sequences.
 */
#include "lib/json/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace veldrin::json {
namespace {

TEST(Utf8, WellFormedTextOnly) {
  const struct {
    const char* name;
    // A std::string can carry a zero byte. One literal below is split before its "a", which would
    // otherwise be read as another digit of the hex escape.
    std::string text;
    bool utf8;
  } kCases[] = {
      {"empty", "", true},
      {"ASCII with a zero byte", std::string("a\0b", 3), true},
      {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"the last code point", "\xf4\x8f\xbf\xbf", true},
      {"the bytes 255 254", "[\"\xff\xfe\"]", false},
      {"a lone continuation byte", "a\x80", false},
      {"a lead byte at the end", "a\xc3", false},
      {"a lead byte before ASCII",
       "\xe2\x82"
       "a",
       false},
      {"an overlong slash", "\xc0\xaf", false},
      {"an overlong three-byte form", "\xe0\x80\xaf", false},
      {"a surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsUtf8(c.text), c.utf8);
  }
}

}  // namespace
}  // namespace veldrin::json
