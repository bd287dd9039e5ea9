#include "dm/object_address.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/tests/random_texts.h"

namespace veldrin::dm {
namespace {

// The pattern the hand-written matcher stands in for, on texts short enough
// for std::regex: slashes, digits, line ends and a non-ASCII byte in every
// position.
TEST(ObjectAddress, AcceptsWhatTheAddressPatternAccepts) {
  const std::regex pattern(R"(^object://(.*)/(\d+)$)");
  auto texts = testing::RandomTexts("object://", "a/19\n\r\xB2x", 20000, 8);
  for (std::string& text : testing::RandomTexts("", "object:/1\n", 5000, 14, 2)) {
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::smatch match;
    const bool expected = std::regex_search(text, match, pattern);
    const std::optional<ObjectAddress> got = MatchObjectAddress(text);
    ASSERT_EQ(got.has_value(), expected);
    if (!expected) continue;
    EXPECT_EQ(got->storeName, match[1].str());
    EXPECT_EQ(got->digits, match[2].str());
  }
}

}  // namespace
}  // namespace veldrin::dm
