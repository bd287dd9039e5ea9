/*
 * Checks the exact text MapSerializer streams for members, nested objects, escapes and non-finite
 * numbers, and that the stream's own locale neither leaks into the text nor gets lost. Each
 * outermost serializer lives in an inner block, and the stream is read only after it is destroyed.
 */
#include "lib/json/map_serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "lib/json/node.h"

namespace veldrin::json {
namespace {

// Groups thousands with '.' and writes ',' as the decimal point, as a
// German user locale would.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Groups of three, repeated leftwards: 1234567 prints as 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

template <typename Fill>
std::string Write(Fill fill) {
  std::ostringstream out;
  {
    // No call closes the outermost object, so the map must be destroyed before the text is
    // complete.
    MapSerializer map(out);
    fill(map);
  }
  return out.str();
}

TEST(MapSerializer, WritesMembersInOrderWithNestedObjects) {
  const std::string text = Write([](MapSerializer& map) {
    map.Add("status", "active");
    map.Add("last_ticked", 1234567);
    map.Add("priority", 2.5f);
    map.Add("tasks", [](MapSerializer& tasks) {
      tasks.Add("7", [](MapSerializer& task) { task.Add("id", 7); });
      tasks.Add("empty", [](MapSerializer&) {});
    });
    map.Add("after", std::string("x"));
  });
  EXPECT_EQ(text, R"({"status":"active","last_ticked":1234567,"priority":2.5,)"
                  R"("tasks":{"7":{"id":7},"empty":{}},"after":"x"})");
}

TEST(MapSerializer, EscapesNamesAndStringsSoTheTextParses) {
  const std::string tricky = "say \"hi\" \\ path\\\n\tend";
  const std::string text = Write([&](MapSerializer& map) {
    map.Add(tricky, tricky);
    // A backslash just before the closing quote: left unescaped, it would take the quote into the
    // string.
    map.Add("trailing\\", "\\");
  });
  EXPECT_EQ(text, R"({"say \"hi\" \\ path\\\u000a\u0009end":"say \"hi\" \\ path\\\u000a\u0009end",)"
                  R"("trailing\\":"\\"})");
  Node parsed;
  std::string error;
  ASSERT_TRUE(Node::Parse(text, parsed, error)) << error;
  const Node* member = parsed.FindMember(tricky);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->As<std::string>(), tricky);
}

// JSON has no spelling for infinity or NaN, and null keeps the text parseable.
TEST(MapSerializer, NumbersThatAreNotFiniteAreNull) {
  const std::string text = Write([](MapSerializer& map) {
    map.Add("inf", std::numeric_limits<float>::infinity());
    map.Add("minus_inf", -std::numeric_limits<double>::infinity());
    map.Add("nan", std::nanf(""));
    map.Add("finite", -0.125);
  });
  EXPECT_EQ(text, R"({"inf":null,"minus_inf":null,"nan":null,"finite":-0.125})");
  Node parsed;
  std::string error;
  EXPECT_TRUE(Node::Parse(text, parsed, error)) << error;
}

TEST(MapSerializer, IgnoresTheStreamsLocaleAndPutsItBack) {
  // The locale owns the facet and deletes it, so the bare new needs no delete.
  const std::locale comma(std::locale::classic(), new CommaDecimal);
  std::ostringstream out;
  out.imbue(comma);
  {
    MapSerializer map(out);
    map.Add("big", 1234567);
    map.Add("real", 1234.5);
    map.Add("nested", [](MapSerializer& inner) { inner.Add("n", 98765); });
  }
  EXPECT_EQ(out.str(), R"({"big":1234567,"real":1234.5,"nested":{"n":98765}})");
  // Emptying the buffer leaves the imbued locale in place, so the next number shows whether
  // grouping is back.
  out.str("");
  out << 1234567;
  EXPECT_EQ(out.str(), "1.234.567");
}

}  // namespace
}  // namespace veldrin::json
