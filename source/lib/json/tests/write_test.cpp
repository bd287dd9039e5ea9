#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/tests/log_file.h"
#include "lib/json/node.h"
#include "lib/json/tests/parsed.h"

namespace veldrin::json {
namespace {

using testing::Parsed;

TEST(JsonWrite, CompactHasNoWhiteSpaceOutsideStrings) {
  EXPECT_EQ(Parsed("{ \"a\" : [ 1 , \"x y\" , true , null ] }").Write(),
            "{\"a\":[1,\"x y\",true,null]}");
}

TEST(JsonWrite, FormattedPutsEachMemberOnItsLineWithTabs) {
  EXPECT_EQ(Parsed("{\"a\": 1, \"b\": [true, {}], \"c\": {\"d\": \"e\"}}").WriteFormatted(),
            "{\n\t\"a\" : 1,\n\t\"b\" : [\n\t\ttrue,\n\t\t{}\n\t],\n\t\"c\" : {\n\t\t\"d\" : "
            "\"e\"\n\t}\n}");
}

TEST(JsonWrite, ScalarsAreRefusedThroughTheErrorPath) {
  veldrin::testing::LogFile file;
  InstallParseErrorHandler();
  const Node number = Parsed("[1]").Get<Node>(0);
  EXPECT_THROW(number.Write(), InvalidJson);
  EXPECT_THROW(number.WriteFormatted(), InvalidJson);
  const auto lines = file.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("error parsing json: Writing a non-writable node"), std::string::npos);
}

TEST(JsonWrite, NumbersRoundTripExactly) {
  const double values[] = {0,   -0.0,      1,       -42,   1e15,      9007199254740993.0, 1e-6,
                           0.1, 0.1234567, 1.0 / 3, 1e300, -2.5e-300, 123456789012.5};
  for (const double value : values) {
    Node array(JSON_ARRAY);
    array.Add(value);
    const std::string text = array.Write();
    const Node back = Parsed(text);
    EXPECT_EQ(back.Get<double>(0), value) << text;
  }
  Node array(JSON_ARRAY);
  array.Add(1e15);
  array.Add(0.1f);
  array.Add(-3);
  EXPECT_EQ(array.Write(), "[1000000000000000,0.1,-3]");
  EXPECT_EQ(Parsed("[0.1]").Get<float>(0), 0.1f);
}

TEST(JsonWrite, NonFiniteNumbersAreRefused) {
  for (const double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Node object;
    object.Set("x", value);
    EXPECT_THROW(object.Write(), InvalidJson);
  }
}

TEST(JsonWrite, StringsAreEscapedAndReadBack) {
  Node object;
  const std::string text = std::string("q\"b\\n\n\t\x01\x1f") + "\xc3\xa9/";
  object.Set("s", text);
  EXPECT_EQ(object.Write(), "{\"s\":\"q\\\"b\\\\n\\n\\t\\u0001\\u001f\xc3\xa9/\"}");
  EXPECT_EQ(Parsed(object.Write()).Get<std::string>("s"), text);
}

// Long texts are gathered in pieces: every piece arrives, in order.
TEST(JsonWrite, LongDocumentsAreWrittenWhole) {
  Node array(JSON_ARRAY);
  std::string compact = "[", formatted = "[";
  for (int i = 0; i < 2000; ++i) {
    const std::string name(static_cast<size_t>(i % 700), 'n');
    Node member;
    member.Set(name, i * 0.5);
    array.Add(member);
    const std::string number = i % 2 ? std::to_string(i / 2) + ".5" : std::to_string(i / 2);
    compact += (i ? ",{\"" : "{\"") + name + "\":" + number + "}";
    formatted += std::string(i ? "," : "") + "\n\t{\n\t\t\"" + name + "\" : " + number + "\n\t}";
  }
  EXPECT_EQ(array.Write(), compact + "]");
  EXPECT_EQ(array.WriteFormatted(), formatted + "\n]");
}

}  // namespace
}  // namespace veldrin::json
