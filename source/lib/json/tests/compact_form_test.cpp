/*
 * Holds IsCompactForm to one promise: a text it accepts parses and is written back byte for byte.
 * Fixed lists pin accepted and refused spellings, and two randomized tests take the answer from
 * the parser and the writer and compare it in both directions. The random generators have fixed
 * seeds, so a failure comes back on the next run.
 */
#include "lib/json/compact_form.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/json/node.h"

namespace veldrin::json {
namespace {

// What the check promises: an accepted text parses, and writes back as
// itself.
void ExpectWritesBackAsItself(const std::string& text) {
  Node node;
  std::string error;
  // A failed ASSERT leaves only this helper; the calling test goes on with its next text.
  ASSERT_TRUE(Node::Parse(text, node, error)) << text << ": " << error;
  EXPECT_EQ(node.Write(), text);
}

TEST(JsonCompactForm, WrittenTextsAreAccepted) {
  Node object;
  object.Set("a", 1);
  object.Set("b", -42);
  object.Set("c", 0.1);
  object.Set("d", 1e20);
  object.Set("e", 1.5e-7);
  // 2^53 + 1 has no double of its own; the literal becomes 9007199254740992, and that is what gets
  // written.
  object.Set("f", 9007199254740993.0);
  object.Set("g", std::string("q\"b\\n\n\r\t\b\f\x01\x1f\x7f") + "\xc3\xa9/");
  object.Set("h", true);
  object.Set("i.j", false);
  // A bare -0 is refused further down, so the writer has to spell negative zero in a form the
  // check takes.
  object.Set("k", -0.0);
  Node array(JSON_ARRAY);
  array.Add(object);
  array.Add(Node(JSON_ARRAY));
  array.Add(Node());
  array.Add(Node(JSON_NULL));
  array.Add(std::string());
  array.Add(123456789012345.0);
  array.Add(1234567890123456.0);
  for (const Node& node : {object, array, Node(), Node(JSON_ARRAY)}) {
    const std::string text = node.Write();
    EXPECT_TRUE(IsCompactForm(text)) << text;
    ExpectWritesBackAsItself(text);
  }
}

TEST(JsonCompactForm, TextsThatWouldChangeOrFailAreRefused) {
  const std::vector<std::string> refused = {
      "",
      "1",
      "\"a\"",
      "null",
      "{} ",
      " []",
      "[1, 2]",
      "{\"a\" : 1}",
      "[1]]",
      "[[1]",
      "[1,]",
      "[,1]",
      "{\"a\"}",
      "{\"a\":}",
      "{1:2}",
      "[01]",
      "[-0]",
      "[1.0]",
      "[1E5]",
      "[1e5]",
      "[.5]",
      "[0.10]",
      "[1e999]",
      "[9007199254740993]",
      "[tru]",
      "[True]",
      "[\"a\\/b\"]",
      "[\"\\u0041\"]",
      "[\"\\u000a\"]",
      "[\"\\u001F\"]",
      "[\"a\nb\"]",
      "[\"a",
      "[\"a\\",
      "[\"a\\u00\"]",
      "[\"a\\x\"]",
      std::string("[\"a\0b\"]", 7),
      "[1]#",
      "[1]//",
      "[/*x*/1]",
      "[NaN]",
  };
  for (const std::string& text : refused) EXPECT_FALSE(IsCompactForm(text)) << text;
}

TEST(JsonCompactForm, EveryAcceptedTextWritesBackAsItself) {
  // Duplicate names survive a round trip, and so do the raw bytes 0x7f and 0xff inside a string.
  const std::vector<std::string> accepted = {
      "[]",
      "{}",
      "[0,-1,999999999999999,-999999999999999]",
      "[1234567890123456,9007199254740992,1e+20,0.1,-2.5e-300]",
      "{\"a\":{\"b\":[[],{}]},\"a\":null}",
      "[\"\\u0000\\u001f\\\"\\\\\\n\\r\\t\\b\\f\x7f\xff\"]",
      "[true,false,null,\"\"]",
  };
  for (const std::string& text : accepted) {
    EXPECT_TRUE(IsCompactForm(text)) << text;
    ExpectWritesBackAsItself(text);
  }
}

bool WritesBackAsItself(const std::string& text) {
  Node node;
  std::string error;
  return Node::Parse(text, node, error) && node.Write() == text;
}

// Arrays of numbers are read a block at a time: elements of every
// kind, valid or not, at every offset from those blocks, give
// the answer the parser and the writer give.
TEST(JsonCompactForm, NumberArraysAreJudgedAsTheParserAndWriterJudgeThem) {
  const std::vector<std::string> elements = {"0",
                                             "7",
                                             "10",
                                             "05",
                                             "00",
                                             "123456789012345",
                                             "1234567890123456",
                                             "-3",
                                             "-0",
                                             "1.5",
                                             "0.25",
                                             "1e+20",
                                             "",
                                             "\"s\"",
                                             "[]",
                                             "x",
                                             "1.0"};
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, elements.size() - 1);
  std::uniform_int_distribution<int> count(1, 12), pad(0, 9), doubled(0, 15);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    // With a pad of 3 the text opens with [[[[, so the elements start at offset 4, and depth makes
    // the same number of brackets close it.
    std::string text = "[" + std::string(static_cast<size_t>(pad(random)), '[');
    const size_t depth = text.size();
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
      // A doubled comma, about one in 16, leaves a gap no array may have. The empty element does
      // the same, except alone, where it gives a valid [].
      if (i > 0) text += doubled(random) == 0 ? ",," : ",";
      text += elements[pick(random)];
    }
    text += std::string(depth, ']');
    EXPECT_EQ(IsCompactForm(text), WritesBackAsItself(text)) << text;
    accepted += IsCompactForm(text);
  }
  EXPECT_GT(accepted, 1000);  // the valid cases were there
}

// Long arrays of integers span several of the widest blocks: numbers of
// every length up to 20 digits (16 and more are no plain integers), and
// now and then a fault, anywhere in the run.
TEST(JsonCompactForm, LongIntegerArraysAreJudgedAsTheParserAndWriterJudgeThem) {
  // 1.5 is no fault to the parser or the writer: it only breaks the run of plain integers, and the
  // array stays acceptable.
  const std::vector<std::string> faults = {"05", "-0", "", "1.5", "x", "00"};
  std::mt19937 random(13);
  std::uniform_int_distribution<int> count(20, 200), digits(1, 20), fault(0, 299);
  std::uniform_int_distribution<size_t> pickFault(0, faults.size() - 1);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text = "[";
    const int n = count(random);
    // Most arrays hold short numbers only; some hold long ones too.
    const int longest = round % 4 == 0 ? 20 : 15;
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      if (fault(random) == 0) {
        text += faults[pickFault(random)];
        continue;
      }
      // In the capped rounds a draw of 16 to 20 becomes 15, so numbers of 15 digits come up most
      // often there.
      const int length = std::min(digits(random), longest);
      // A first digit of 1 to 9 leaves leading zeros to the fault list.
      text += static_cast<char>('1' + random() % 9);
      for (int d = 1; d < length; ++d) text += static_cast<char>('0' + random() % 10);
    }
    text += ']';
    const bool compact = IsCompactForm(text);
    ASSERT_EQ(compact, WritesBackAsItself(text)) << text;
    (compact ? accepted : refused) += 1;
  }
  EXPECT_GT(accepted, 500);
  EXPECT_GT(refused, 500);
}

TEST(JsonCompactForm, NestingIsAcceptedOnlyWellInsideTheParsersLimit) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(IsCompactForm(nested(256)));
  ExpectWritesBackAsItself(nested(256));
  // 257 and 600 are put to the check alone; only 256 also goes through the parser.
  EXPECT_FALSE(IsCompactForm(nested(257)));
  EXPECT_FALSE(IsCompactForm(nested(600)));
}

}  // namespace
}  // namespace veldrin::json
