/*
 * Checks the text that nodes are written as, compact and formatted, and that reading it back gives
 * the same values. Expected texts are built by hand or with the standard library beside the nodes,
 * so they do not depend on the writer. Large random and patterned arrays exercise buffering and
 * order, while scalars at the top level and non-finite numbers must be refused by an exception.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/tests/log_file.h"
#include "lib/json/detail/number_text.h"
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
  // Formatted text puts a space on both sides of the colon and indents one tab per level, while an
  // empty object stays closed on its line.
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
  // Write and WriteFormatted each log their refusal before throwing, which makes two lines.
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
  // A float is written by its own short digits: widened to double, 0.1f would need
  // 0.10000000149011612.
  array.Add(0.1f);
  array.Add(-3);
  EXPECT_EQ(array.Write(), "[1000000000000000,0.1,-3]");
  EXPECT_EQ(Parsed("[0.1]").Get<float>(0), 0.1f);
}

// Whole numbers below 2^53 are written as the digits of the integer: at
// every change of digit count, the ends of the range and random ones, of
// either sign.
TEST(JsonWrite, WholeNumbersAreWrittenAsTheirDigits) {
  std::vector<int64_t> values = {0, 9007199254740991, 4294967295, 4294967296};
  // For a power of 100 this adds 99, 100 and 101, covering the step from two digits to three. The
  // last power is 10^15, still below 2^53.
  for (int64_t power = 1; power <= 1000000000000000; power *= 10) {
    for (const int64_t near : {power - 1, power, power + 1}) values.push_back(near);
  }
  std::mt19937_64 random(3);
  for (int i = 0; i < 20000; ++i) {
    // Spread over every bit length.
    values.push_back(static_cast<int64_t>(random() >> (11 + random() % 53)));
  }
  for (const int64_t value : values) {
    for (const int64_t signedValue : {value, -value}) {
      char expected[32];
      // to_chars writes no terminating zero, so the returned end is needed to build the expected
      // string.
      char* const end = std::to_chars(expected, expected + sizeof expected, signedValue).ptr;
      std::string text;
      detail::WriteNumber(static_cast<double>(signedValue), text);
      ASSERT_EQ(text, std::string(expected, end)) << signedValue;
    }
  }
}

// Long arrays of numbers among other elements, across many fills of the
// writer's buffer, read as the elements written one by one.
TEST(JsonWrite, NumbersAmongOtherElementsAreWrittenInOrder) {
  std::mt19937 random(11);
  Node array(JSON_ARRAY);
  std::string expected = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i) expected += ',';
    // Five of the eight outcomes reach the default, so whole numbers often stand in runs, broken
    // up by strings, inner arrays and fractions.
    switch (random() % 8) {
      case 0:
        array.Add(std::string("s") + std::to_string(i));
        expected += "\"s" + std::to_string(i) + "\"";
        break;
      case 1: {
        Node inner(JSON_ARRAY);
        inner.Add(i);
        inner.Add(0.5);
        array.Add(inner);
        expected += "[" + std::to_string(i) + ",0.5]";
        break;
      }
      case 2:
        // A quarter is exact in binary, so the text is known beforehand: 7 gives "7.25".
        array.Add(i + 0.25);
        expected += std::to_string(i) + ".25";
        break;
      default: {
        // Widening to a signed type before subtracting gives values from -2^31 to 2^31 - 1 instead
        // of wrapping below zero.
        const auto value = static_cast<int64_t>(random()) - (int64_t{1} << 31);
        array.Add(static_cast<double>(value));
        expected += std::to_string(value);
      }
    }
  }
  expected += "]";
  EXPECT_EQ(array.Write(), expected);
}

TEST(JsonWrite, NonFiniteNumbersAreRefused) {
  for (const double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Node object;
    // Setting the value is accepted; the refusal comes at writing, as JSON has no form for NaN or
    // infinity.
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
    // Name lengths run from 0 to 699 and start over, so the boundaries between pieces fall at
    // changing places within the members.
    const std::string name(static_cast<size_t>(i % 700), 'n');
    Node member;
    member.Set(name, i * 0.5);
    array.Add(member);
    // Halves are exact, so integer division gives the text: 3 becomes "1.5" and 4 becomes "2".
    const std::string number = i % 2 ? std::to_string(i / 2) + ".5" : std::to_string(i / 2);
    compact += (i ? ",{\"" : "{\"") + name + "\":" + number + "}";
    formatted += std::string(i ? "," : "") + "\n\t{\n\t\t\"" + name + "\" : " + number + "\n\t}";
  }
  EXPECT_EQ(array.Write(), compact + "]");
  EXPECT_EQ(array.WriteFormatted(), formatted + "\n]");
}

}  // namespace
}  // namespace veldrin::json
