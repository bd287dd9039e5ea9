/*
 * Feeds texts, streams and files to the JSON parser and checks three results: the returned bool,
 * the target node and the error string. Accepted documents are mostly compared through their
 * compact written form, so these tests lean on Node::Write as well. Several refusals start from a
 * target holding [1] and expect it back unchanged. A failure message carries a line and column,
 * with an excerpt under a Source heading. The later tests pass a StringRewrite, which may replace
 * string values while they are being read.
 */
#include <locale.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/tests/log_file.h"
#include "lib/json/node.h"
#include "lib/json/tests/parsed.h"

namespace veldrin::json {
namespace {

using testing::Parsed;

TEST(JsonParse, EmptyTextFailsAndLeavesTheTargetAlone) {
  Node out = Parsed("[1]");
  std::string error = "old";
  EXPECT_FALSE(Node::Parse("", out, error));
  const std::string suffix = "\n\nSource:\n";
  // An empty text has nothing to echo, so the error must end right at the heading. This check also
  // guards the subtraction below: with an error shorter than the ten bytes of the suffix, the
  // unsigned difference would wrap and substr would throw.
  ASSERT_GT(error.size(), suffix.size());
  EXPECT_EQ(error.substr(error.size() - suffix.size()), suffix);
  EXPECT_EQ(out.Write(), "[1]");
}

// A text of megabytes that does not parse is echoed only around its fault.
TEST(JsonParse, TheErrorEchoesOnlyTheLinesAroundTheFault) {
  const std::string wide(1 << 20, 'x');
  std::string manyLines = "{\n";
  for (int i = 0; i < 100000; ++i) manyLines += "\"k" + std::to_string(i) + "\": 1,\n";
  manyLines += "\"bad\" 2\n}";
  struct Case {
    const char* name;
    std::string text;
    std::string shown;  // in the error
  };
  // The excerpt holds at most 120 bytes of a long line before the dots. In the wide line these are
  // the bracket, the quote and 118 letters. In the cut character case the bracket, quote and 117
  // letters make 119 bytes; the two-byte character would end at byte 121, so it is dropped whole.
  const Case cases[] = {
      {"a wide line", "[\"" + wide + "\" 2]", "> 1 | [\"" + std::string(118, 'x') + "..."},
      {"many lines", manyLines, "  100001 | \"k99999\": 1,\n> 100002 | \"bad\" 2\n  100003 | }"},
      {"deep nesting", std::string(1000000, '['), "> 1 | " + std::string(120, '[') + "..."},
      // Half a character is never shown.
      {"a cut character", "[\"" + std::string(117, 'x') + "\xc3\xa9\" 2]",
       "> 1 | [\"" + std::string(117, 'x') + "...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node out;
    std::string error;
    ASSERT_FALSE(Node::Parse(c.text, out, error));
    EXPECT_LT(error.size(), 1000u);
    EXPECT_NE(error.find("\n\nSource:\n"), std::string::npos) << error;
    // The added newline lets an expected text that ends in a line break match even where the
    // excerpt is the end of the error.
    EXPECT_NE((error + "\n").find(c.shown), std::string::npos) << error;
  }
}

TEST(JsonParse, SuccessEmptiesTheError) {
  Node out;
  // Starting from a filled string shows that a successful parse clears it, so a caller may reuse
  // one error string for many parses.
  std::string error = "left from before";
  EXPECT_TRUE(Node::Parse("{}", out, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(out.GetType(), JSON_NODE);
  EXPECT_EQ(out.GetSize(), 0u);
}

TEST(JsonParse, AcceptsTheInputRules) {
  struct Case {
    const char* name;
    // Held as std::string because one case contains a zero byte: its explicit length of 7 keeps
    // the text whole, where a plain C string would end after the letter a.
    std::string text;
    const char* written;  // nullptr: the parse must fail
  };
  // Comments are accepted in three forms, and a quote inside one opens no string. Bytes above ~
  // pass only inside strings, so even a comment may not hold them. The top level must be an object
  // or array, with nothing but white space or comments around it.
  const Case cases[] = {
      {"three comment forms", "// line\n{ # hash \"quote\n \"a\" /* block */ : 1 }", "{\"a\":1}"},
      {"hash inside a string", "{\"a\":\"x#y\"}", "{\"a\":\"x#y\"}"},
      {"comment markers inside a string", "{\"a\":\"//x/*\"}", "{\"a\":\"//x/*\"}"},
      {"byte above ~ inside a string", "[\"caf\xc3\xa9\"]", "[\"caf\xc3\xa9\"]"},
      {"byte above ~ outside a string", "[1] \xc3\xa9", nullptr},
      {"byte above ~ in a comment", "[1] // caf\xc3\xa9", nullptr},
      {"raw tab inside a string", "[\"a\tb\"]", "[\"a\\tb\"]"},
      {"zero byte inside a string", std::string("[\"a\0b\"]", 7), nullptr},
      {"bare number", "5", nullptr},
      {"bare string", "\"x\"", nullptr},
      {"trailing value", "{} {}", nullptr},
      {"duplicate names kept in order", "{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":1,\"b\":2,\"a\":3}"},
      {"too large a number", "[1e400]", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node out;
    std::string error;
    const bool parsed = Node::Parse(c.text, out, error);
    EXPECT_EQ(parsed, c.written != nullptr) << error;
    // The second condition keeps a null pointer out of the comparison when a text that should fail
    // is accepted; the check above has already reported that case.
    if (parsed && c.written) {
      EXPECT_EQ(out.Write(), c.written);
    }
  }
}

// Numbers read as the nearest double, also where a zero significand meets
// a large exponent or the value lies near the ends of the range.
TEST(JsonParse, NumbersReadAsTheNearestDouble) {
  struct Case {
    const char* text;
    double value;
  };
  // The last case is -(2^53 + 1), halfway between two doubles, and rounds to the even neighbour
  // -9007199254740992. The compiler rounds the literal beside it in the same way, so both sides
  // must agree.
  const Case cases[] = {
      {"[0e90]", 0.0},
      {"[0.000e-999]", 0.0},
      {"[-0e5]", -0.0},
      {"[1e-343]", 0.0},  // below the smallest denormal
      {"[1e-310]", 1e-310},
      {"[4.9e-324]", 4.9e-324},
      {"[2.2250738585072011e-308]", 2.2250738585072011e-308},
      {"[1.7976931348623157e308]", 1.7976931348623157e308},
      {"[0.1]", 0.1},
      {"[123456789012345678901234567890]", 123456789012345678901234567890.0},
      {"[-9007199254740993]", -9007199254740993.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Node out;
    std::string error;
    ASSERT_TRUE(Node::Parse(c.text, out, error)) << error;
    const double value = out.Get<double>(0u);
    EXPECT_EQ(value, c.value);
    // Since -0.0 == 0.0 holds, the comparison above can't tell them apart; the sign bit shows that
    // "[-0e5]" keeps its minus.
    EXPECT_EQ(std::signbit(value), std::signbit(c.value));
  }
  Node out = Parsed("[1]");
  std::string error;
  EXPECT_FALSE(Node::Parse("[1.8e308]", out, error));
  // Only the message before the position is compared, which leaves out the line, column and
  // excerpt.
  EXPECT_EQ(error.substr(0, error.find(" (line")), "Number too big to be stored in double.");
  EXPECT_EQ(out.Write(), "[1]");
}

// Random number texts of every shape JSON allows read as strtod reads them
// in the C locale, to the last bit.
TEST(JsonParse, NumbersReadAsStrtodReadsThem) {
  // Passing this locale to strtod_l keeps the reference independent of the process locale, where a
  // decimal comma would stop the conversion at the point.
  const locale_t classic = newlocale(LC_ALL_MASK, "C", nullptr);
  // The fixed seed repeats the same sequence on each run, so a failing number can be reproduced.
  std::mt19937 random(11);
  const auto digits = [&random](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string number = random() % 4 ? "" : "-";
    // JSON allows no leading zeros, so the whole part is either a lone "0" or starts with a digit
    // from 1 to 9, followed by up to 19 more.
    number += random() % 8 ? std::to_string(1 + random() % 9) + digits(random() % 20) : "0";
    // At least one digit follows the point, as JSON demands.
    if (random() % 2) number += "." + digits(1 + random() % 25);
    if (random() % 2) {
      number += random() % 2 ? "e" : "E";
      // The reader refuses exponents above 308 before any conversion.
      const bool negative = random() % 3 == 0;
      number += negative ? "-" : random() % 2 ? "+" : "";
      // Negative exponents run from 0 to 344 and others from 0 to 308. The first range reaches
      // denormals and zero; the second can still overflow, since twenty whole digits before e308
      // lie far beyond the largest double.
      number += std::to_string(random() % (negative ? 345 : 309));
    }
    SCOPED_TRACE(number);
    const double expected = strtod_l(number.c_str(), nullptr, classic);
    Node out;
    std::string error;
    // The parse must succeed exactly when the reference is finite. Underflow to a denormal or zero
    // is no failure; overflow to infinity is.
    ASSERT_EQ(Node::Parse("[" + number + "]", out, error), !std::isinf(expected)) << error;
    if (std::isinf(expected)) continue;
    const double value = out.Get<double>(0u);
    // Comparing bytes instead of values also tells -0.0 from 0.0.
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " != " << expected;
  }
  freelocale(classic);
}

TEST(JsonParse, RefusesDeepNestingWithoutExhaustingTheStack) {
  Node out;
  std::string error;
  EXPECT_TRUE(Node::Parse(std::string(500, '[') + std::string(500, ']'), out, error)) << error;
  // The brackets balance, so depth is the only thing left to refuse. The accepted text above pins
  // the lower side: a limit below 500 would break it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(Node::Parse(deep, out, error));
  EXPECT_NE(error.find("nests deeper"), std::string::npos) << error.substr(0, 200);
}

TEST(JsonParse, ErrorNamesLineAndColumnAndIsLogged) {
  veldrin::testing::LogFile file;
  InstallParseErrorHandler();
  Node out;
  std::string error;
  EXPECT_FALSE(Node::Parse("{\n  \"a\": 1\n  \"b\": 2\n}", out, error));
  EXPECT_EQ(error.find("Missing a comma or '}' after an object member. (line 3, column 3)"), 0u)
      << error;
  const auto entries = file.Entries();
  // One failed parse logs one entry. Stopping here on any other count keeps the indexing below
  // within bounds.
  ASSERT_EQ(entries.size(), 1u);
  // A log line like any other: level and category columns, then the text.
  EXPECT_EQ(entries[0].level, 0u);
  EXPECT_EQ(entries[0].category, "convert");
  EXPECT_EQ(
      entries[0].message,
      "error parsing json: Missing a comma or '}' after an object member. (line 3, column 3)");
}

TEST(JsonParse, PositionsAfterEscapedControlBytesAreThoseOfTheOriginal) {
  Node out;
  std::string error;
  // Counting from 1, the tabs are columns 3 and 4 and the x is column 8. Were each tab counted as
  // its two-character escape, the x would be reported at column 10.
  EXPECT_FALSE(Node::Parse("[\"\t\t\", x]", out, error));
  EXPECT_NE(error.find("(line 1, column 8)"), std::string::npos) << error;
}

TEST(JsonParse, StreamsAndFilesReadToTheirEnd) {
  std::istringstream in("{\"a\": [1, 2]}");
  Node out;
  std::string error;
  EXPECT_TRUE(Node::Parse(in, out, error)) << error;
  EXPECT_EQ(out.Write(), "{\"a\":[1,2]}");

  const std::string path = ::testing::TempDir() + "/json_parse_test.json";
  // The stream is a temporary destroyed at the end of this statement, so the text is flushed and
  // the file closed before ParseFile opens it.
  std::ofstream(path) << "[true, null]";
  EXPECT_TRUE(Node::ParseFile(path, out, error)) << error;
  EXPECT_EQ(out.Write(), "[true,null]");
  std::remove(path.c_str());
  // The file is gone now, so reading it must fail and leave the document of the previous parse in
  // the target.
  EXPECT_FALSE(Node::ParseFile(path, out, error));
  EXPECT_EQ(out.Write(), "[true,null]");
}

// Long runs are checked many bytes at a time: no rule may depend on where
// in the text a byte falls.
TEST(JsonParse, InputRulesHoldAtEveryOffsetOfALongText) {
  // Growing the padding one byte at a time moves each critical byte through 140 successive
  // offsets, so it meets block starts, block ends and the leftover tail.
  for (size_t pad = 0; pad < 140; ++pad) {
    SCOPED_TRACE(pad);
    const std::string spaces(pad, ' '), letters(pad, 'a');
    struct Case {
      std::string text;
      std::string written;  // empty: the parse must fail
    };
    // The cases put a byte on either side of a state change: control bytes inside and outside
    // strings, an escaped quote that must not end its string, and comment markers in a string
    // followed by a real comment.
    const Case cases[] = {
        {"[" + spaces + "\x01]", ""},
        {"[" + spaces + "\xc3\xa9]", ""},
        {"[" + spaces + "\"" + letters + "\"" + spaces + "\x7f]", ""},
        {"[\"" + letters + "\xc3\xa9\", " + spaces + "1]", "[\"" + letters + "\xc3\xa9\",1]"},
        {"[\"" + letters + "\t\"]", "[\"" + letters + "\\t\"]"},
        {"[\"" + letters + "\\\"" + letters + "\xc3\xa9\"]",
         "[\"" + letters + "\\\"" + letters + "\xc3\xa9\"]"},
        {"[" + spaces + "# " + letters + "\n1]", "[1]"},
        {"[\"" + letters + "/#\", " + spaces + "// c\n 2]", "[\"" + letters + "/#\",2]"},
        {"{\"" + letters + "\":" + spaces + "\"" + letters + "\"}",
         "{\"" + letters + "\":\"" + letters + "\"}"},
    };
    for (const Case& c : cases) {
      Node out;
      std::string error;
      const bool parsed = Node::Parse(c.text, out, error);
      EXPECT_EQ(parsed, !c.written.empty()) << c.text;
      if (parsed) {
        EXPECT_EQ(out.Write(), c.written);
      }
    }
    Node out;
    std::string error;
    // The bracket is column 1 and the spaces follow, so with a pad of 3 the bad byte is reported
    // at column 5.
    EXPECT_FALSE(Node::Parse("[" + spaces + "\x01]", out, error));
    EXPECT_EQ(error.find("Invalid character 0x01 outside a string. (line 1, column " +
                         std::to_string(pad + 2) + ")"),
              0u)
        << error;
  }
}

// Wraps every string that starts with "x" in brackets, and records what it
// was shown.
class BracketX : public StringRewrite {
 public:
  // Records the value before deciding, so seen also lists strings left as they are. Returning
  // false keeps the value and leaves the replacement untouched; returning true hands over the
  // replacement, as "x1" becomes "<x1>". The emptiness test must come first because front() on an
  // empty view is undefined.
  bool Rewrite(std::string_view value, std::string& replacement) override {
    seen.emplace_back(value);
    if (value.empty() || value.front() != 'x') return false;
    replacement = "<" + std::string(value) + ">";
    return true;
  }
  std::vector<std::string> seen;
};

TEST(JsonParse, RewriteReplacesStringValuesAsTheyAreRead) {
  struct Case {
    const char* text;
    const char* written;
    std::vector<std::string> seen;
  };
  // Member names are never offered to the rewrite: "x" and "xk" stay as written and are missing
  // from the expected list, although both start with x. Numbers, true and null are not offered
  // either.
  const Case cases[] = {
      {R"({"x": "x1", "y": "y1"})", R"({"x":"<x1>","y":"y1"})", {"x1", "y1"}},
      {R"(["x", ["xa", {"xk": "xb"}], 1, true, null, "ox"])",
       R"(["<x>",["<xa>",{"xk":"<xb>"}],1,true,null,"ox"])",
       {"x", "xa", "xb", "ox"}},
      // Escapes are decoded and control bytes unescaped before the rewrite sees them.
      {"{\"a\": \"\\u0078\\n\", \"b\": \"x\tq\"}",
       R"({"a":"<x\n>","b":"<x\tq>"})",
       {"x\n", "x\tq"}},
      // Same names and repeated values are each shown.
      {R"({"d": "x", "d": "x", "e": {}})", R"({"d":"<x>","d":"<x>","e":{}})", {"x", "x"}},
      {"[]", "[]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new object for each case, since the recorded values would otherwise pile up across cases.
    BracketX rewrite;
    Node out;
    std::string error;
    ASSERT_TRUE(Node::Parse(c.text, out, error, rewrite)) << error;
    EXPECT_EQ(out.Write(), c.written);
    EXPECT_EQ(rewrite.seen, c.seen);
    // The rewritten values read like any other parsed string, and copies
    // of them change on their own.
    Node copy = out;
    // Only objects whose first member is a string take part. The size test must precede begin(),
    // which has no member to point at in an empty object.
    if (copy.GetType() == JSON_NODE && copy.GetSize() > 0 &&
        copy.begin()->GetType() == JSON_STRING) {
      copy.FindMemberToChange(copy.begin()->GetName())->SetValue(std::string("changed"));
      EXPECT_EQ(out.Write(), c.written);
    }
  }
}

TEST(JsonParse, RewriteLeavesFailuresAsTheyWere) {
  // The first and third texts fail after a value that the rewrite would change, the second because
  // a bare string is no document. The error includes an excerpt of the source, so equality with
  // the plain parse shows that no replacement leaks into it.
  for (const char* text : {R"({"x": "x1", )", R"("x")", R"({"a": "x" "b"})"}) {
    SCOPED_TRACE(text);
    BracketX rewrite;
    Node out = Parsed("[1]");
    std::string error, plainError;
    Node plain;
    EXPECT_FALSE(Node::Parse(text, out, error, rewrite));
    EXPECT_FALSE(Node::Parse(text, plain, plainError));
    EXPECT_EQ(error, plainError);
    EXPECT_EQ(out.Write(), "[1]");
  }
}

}  // namespace
}  // namespace veldrin::json
