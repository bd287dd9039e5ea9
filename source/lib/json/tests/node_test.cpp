/*
 * Pins how a Node behaves towards its callers: conversions and their error texts, defaults,
 * copies, iteration, setters and the storage behind parsed documents. Many cases parse a short
 * text, read or change the result and compare what is written, so the parser and the writer are
 * exercised along the way. The later tests aim at parsed storage: shared names, large texts, zero
 * bytes and nodes that outlive their document.
 */
#include "lib/json/node.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "lib/json/tests/parsed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldrin::json {
namespace {

using testing::Parsed;

// The element at an index of a parsed array, as the caller sees it.
Node Element(const std::string& array, unsigned int index) {
  // The array is a temporary that ends with this statement; the returned node stays readable
  // without it.
  return Parsed(array).Get<Node>(index);
}

TEST(JsonNode, DefaultIsAnEmptyObjectAndKindsAreNumbered) {
  EXPECT_EQ(Node().GetType(), JSON_NODE);
  EXPECT_EQ(Node(JSON_ARRAY).Write(), "[]");
  EXPECT_EQ(Node().Write(), "{}");
  EXPECT_EQ(static_cast<int>(JSON_NULL), 0);
  EXPECT_EQ(static_cast<int>(JSON_NODE), 5);
}

TEST(JsonNode, IntegersMustBeIntegralAndInsideTheRange) {
  struct Case {
    const char* number;
    bool converts;
    int value;
  };
  // The last int on each side converts and the next number out does not. The smallest is written
  // as -2147483647 - 1 because 2147483648 does not fit an int literal. 3.0 counts as integral: the
  // value decides, not the spelling.
  const Case cases[] = {{"3.0", true, 3},
                        {"-7", true, -7},
                        {"2147483646", true, 2147483646},
                        {"-2147483647", true, -2147483647},
                        {"1.5", false, 0},
                        {"2147483647", true, 2147483647},
                        {"-2147483648", true, -2147483647 - 1},
                        {"2147483648", false, 0},
                        {"-2147483649", false, 0},
                        {"1e300", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const Node node = Element(std::string("[") + c.number + "]", 0);
    if (c.converts) {
      EXPECT_EQ(node.As<int>(), c.value);
    } else {
      EXPECT_THROW(node.As<int>(), InvalidJson);
      EXPECT_EQ(node.As<int>(0), 0);
    }
  }
  EXPECT_THROW(Element("[\"3\"]", 0).As<int>(), InvalidJson);
}

// The complaint names the member it was read from; an element has no key.
TEST(JsonNode, ANumberThatIsNoIntegerIsNamedByItsKey) {
  veldrin::testing::LogFile file;
  InstallParseErrorHandler();
  const Node document = Parsed(R"({"size": 1e12, "step": 0.5, "list": [1e12]})");
  // A default suppresses the exception but not the complaint: this read is still logged, as 1e12
  // is above 2147483647.
  EXPECT_EQ(document.Get<int>("size", 7), 7);
  EXPECT_EQ(document.Get<int>("step", 7), 7);
  // Without a default the read both throws and logs, and an array element brings no key to the
  // message.
  EXPECT_THROW(document.Get<Node>("list").Get<int>(0), InvalidJson);
  std::vector<std::string> messages;
  for (const auto& entry : file.Entries()) messages.push_back(entry.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "error parsing json: number out of the range of an integer (key \"size\")",
                "error parsing json: number is not an integer (key \"step\")",
                "error parsing json: number out of the range of an integer"}));
}

TEST(JsonNode, KindMismatchesHaveTheirTexts) {
  struct Case {
    const char* array;
    std::function<void(const Node&)> read;
    const char* message;
  };
  const Case cases[] = {
      {"[\"x\"]", [](const Node& n) { n.As<double>(); }, "expected number value for node"},
      {"[true]", [](const Node& n) { n.As<float>(); }, "expected number value for node"},
      {"[1]", [](const Node& n) { n.As<std::string>(); }, "expected string value for node"},
      {"[1]", [](const Node& n) { n.As<core::StaticString>(); }, "expected string value for node"},
      {"[null]", [](const Node& n) { n.As<bool>(); }, "expected number bool for node"},
      {"[[]]", [](const Node& n) { n.As<bool>(); }, "expected number bool for node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.array);
    // EXPECT_THROW would check only the type; catching here lets the text be compared too.
    // ADD_FAILURE runs only if the read returned.
    try {
      c.read(Element(c.array, 0));
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(JsonNode, BoolsReadFromBoolsNumbersAndExactTexts) {
  // Of the texts only the lower-case true gives true; True and yes read as false without an
  // exception. The number 2 is true and 0 false, but a fraction such as 0.5 is refused.
  const Node array = Parsed("[\"true\", \"True\", \"yes\", 2, 0, false, true]");
  const bool expected[] = {true, false, false, true, false, false, true};
  for (unsigned int i = 0; i < 7; ++i) EXPECT_EQ(array.Get<bool>(i), expected[i]) << i;
  EXPECT_THROW(Element("[0.5]", 0).As<bool>(), InvalidJson);
}

TEST(JsonNode, StringsResolveEscapesAndIntern) {
  const Node array = Parsed(R"(["a\"b\\c\u00e9\n"])");
  EXPECT_EQ(array.Get<std::string>(0), "a\"b\\c\xc3\xa9\n");
  EXPECT_EQ(array.Get<core::StaticString>(0), core::StaticString("a\"b\\c\xc3\xa9\n"));
}

TEST(JsonNode, IndexReadsCheckBoundsAndKind) {
  const Node array = Parsed("[\"a\", \"b\", \"c\"]");
  try {
    array.Get<std::string>(5);
    ADD_FAILURE() << "no exception";
  } catch (const InvalidJson& error) {
    EXPECT_STREQ(error.what(), "index 5 out-of-bounds.");
  }
  EXPECT_EQ(array.Get<std::string>(5, "none"), "none");
  // Index 1 exists but holds a string: the default covers a wrong kind as well as a missing
  // element.
  EXPECT_EQ(array.Get<int>(1, 9), 9);
  EXPECT_EQ(Element("[\"text\"]", 0).Get<int>(0, 4), 4);
  // Outside data with a number where an array belongs: an exception, no crash.
  EXPECT_THROW(Element("[5]", 0).Get<int>(0), InvalidJson);
}

TEST(JsonNode, AddAppendsEncodedValues) {
  Node array(JSON_ARRAY);
  array.Add(1);
  array.Add(std::string("x"));
  array.Add(true);
  array.Add(0.5);
  array.Add(Parsed("{\"k\":null}"));
  EXPECT_EQ(array.Write(), "[1,\"x\",true,0.5,{\"k\":null}]");
  EXPECT_EQ(array.GetSize(), 5u);
}

TEST(JsonNode, CopiesNeverSeeEachOthersChanges) {
  Node original = Parsed("{\"a\": {\"b\": 1}, \"list\": [1]}");
  Node copy = original;
  // The dot is a path: this changes b inside a rather than adding a member named a.b.
  copy.Set("a.b", 2);
  // Get hands out a node of its own, so adding c must not show in original; FindMemberToChange is
  // the way to edit in place.
  Node inner = original.Get<Node>("a");
  inner.Set("c", 3);
  Node list = copy.Get<Node>("list");
  list.Add(2);
  EXPECT_EQ(original.Write(), "{\"a\":{\"b\":1},\"list\":[1]}");
  EXPECT_EQ(copy.Write(), "{\"a\":{\"b\":2},\"list\":[1]}");
  EXPECT_EQ(inner.Write(), "{\"b\":1,\"c\":3}");
  EXPECT_EQ(list.Write(), "[1,2]");
}

TEST(JsonNode, IterationYieldsChildrenWithTheirNames) {
  // Iteration keeps repeated names and their order; nothing is merged.
  const Node object = Parsed("{\"x\": 1, \"y\": [2], \"x\": 3}");
  std::vector<std::string> names;
  for (const Node& child : object) names.push_back(child.GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "x"}));
  EXPECT_THROW(Element("[1]", 0).begin(), InvalidJson);
}

TEST(JsonNode, SetValueKeepsNameAndPosition) {
  Node object = Parsed("{\"a\": 1, \"b\": \"x\", \"c\": 3}");
  Node number = object.Get<Node>("a");
  number.SetValue(2.5);
  EXPECT_EQ(number.GetName(), "a");
  Node text = object.Get<Node>("b");
  text.SetValue(std::string("y"));
  // Set on a name that exists replaces the value where it stands, so a stays ahead of b and c.
  object.Set("a", number);
  object.Set("b", text);
  EXPECT_EQ(object.Write(), "{\"a\":2.5,\"b\":\"y\",\"c\":3}");
}

TEST(JsonNode, MisusedSettersFailTheirAssertion) {
  // Failed assertions throw while this object lives, so the test can go on past each and read the
  // texts it collected.
  veldrin::testing::FailedChecks failures(veldrin::testing::FailedChecks::Then::Throw);
  Node number = Element("[1]", 0);
  EXPECT_THROW(number.SetValue(std::string("x")), std::runtime_error);
  EXPECT_THROW(number.Add(1), std::runtime_error);
  EXPECT_THROW(Node(JSON_ARRAY).Set("a", 1), std::runtime_error);
  ASSERT_EQ(failures.texts.size(), 3u);
  // A find result of 0 means the text starts this way; what follows the colon is left open.
  EXPECT_EQ(
      failures.texts[0].find("Assertion Failed: node_.type() == JSON_STRING(source/lib/json/node:"),
      0u)
      << failures.texts[0];
  EXPECT_EQ(
      failures.texts[1].find("Assertion Failed: node_.type() == JSON_ARRAY(source/lib/json/node:"),
      0u);
  EXPECT_EQ(
      failures.texts[2].find("Assertion Failed: node_.type() == JSON_NODE(source/lib/json/node:"),
      0u);
  EXPECT_EQ(number.As<int>(), 1);
}

TEST(JsonNode, ParsedNodesOutliveTheirDocumentAndChangeOnlyThemselves) {
  // Declared outside the block, so that both are read after the parsed document and the nodes on
  // the way to them are gone.
  Node member, element;
  {
    const Node parsed = Parsed(R"({"a": {"name": "x", "list": [1, "two"]}, "b": {"name": "y"}})");
    member = parsed.Get<Node>("a");
    element = member.Get<Node>("list").Get<Node>(1);
  }
  EXPECT_EQ(member.Write(), "{\"name\":\"x\",\"list\":[1,\"two\"]}");
  EXPECT_EQ(element.As<std::string>(), "two");

  // Both members share one stored name; renaming one leaves the other.
  Node shared = Parsed(R"({"a": {"name": "x"}, "b": {"name": "y"}})");
  // This pointer reaches into shared itself, unlike the node Get returns, so the new name shows
  // when shared is written.
  Node* a = shared.FindMemberToChange("a");
  a->FindMemberToChange("name")->SetName("renamed");
  EXPECT_EQ(shared.Write(), "{\"a\":{\"renamed\":\"x\"},\"b\":{\"name\":\"y\"}}");
}

TEST(JsonNode, ParsedMemberNamesKeepTheirOwnTexts) {
  // More names than any cache of them holds, names alike at both ends, and
  // short ones; each object lists them twice.
  std::vector<std::string> names;
  // The reader's name cache has 128 slots, so 300 names must push one another out.
  for (int i = 0; i < 300; ++i) names.push_back("key" + std::to_string(i));
  // The two 19-byte names agree in length and in their first and last eight bytes, which is all
  // the cache key holds; only comparing the full text tells them apart. Names of 16 bytes or less
  // lie wholly in the key.
  for (const char* name : {"abcdefgh-1-abcdefgh", "abcdefgh-2-abcdefgh", "", "a", "ab", "ba", "abc",
                           "acb", "abcdefgh", "abcdefgi", "abcdefghijklmnop", "abcdefghijklmnoq"})
    names.push_back(name);
  std::string text = "{";
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (round || i) text += ",";
      text += "\"" + names[i] + "\":" + std::to_string(i);
    }
  }
  const Node object = Parsed(text + "}");
  ASSERT_EQ(object.GetSize(), 2 * names.size());
  size_t index = 0;
  for (const Node& member : object) {
    // The second round repeats the first in the same order: with 312 names, member 312 is key0
    // again.
    const size_t i = index++ % names.size();
    EXPECT_EQ(member.GetName(), names[i]);
    EXPECT_EQ(member.As<int>(), static_cast<int>(i));
  }
}

// Documents of every size keep their texts: long names (held apart from
// the small ones), values far larger than a storage block, and many of
// them, read back whole and outlive the document through a copy.
TEST(JsonNode, ParsedDocumentsOfEverySizeReadBack) {
  // The largest pairing, 400 members of 300000, builds about 100 MB of text, which counts when
  // adding sizes.
  for (const size_t count : {1u, 20u, 400u}) {
    for (const size_t valueSize : {0u, 40u, 3000u, 300000u}) {
      SCOPED_TRACE(std::to_string(count) + " members of " + std::to_string(valueSize));
      std::string text = "{";
      for (size_t i = 0; i < count; ++i) {
        const std::string name = "a member name long enough for the heap " + std::to_string(i);
        text += (i ? ",\"" : "\"") + name + "\":[\"" +
                std::string(i % 3 ? valueSize : valueSize / 2, static_cast<char>('a' + i % 26)) +
                "\"," + std::to_string(i) + "]";
      }
      text += "}";
      Node last;
      {
        const Node object = Parsed(text);
        EXPECT_EQ(object.Write(), text);
        last = *(object.end() - 1);
      }
      EXPECT_EQ(last.GetName(),
                "a member name long enough for the heap " + std::to_string(count - 1));
      EXPECT_EQ(last.Get<int>(1), static_cast<int>(count - 1));
    }
  }
}

TEST(JsonNode, ParsedStringsKeepZeroBytes) {
  const Node array = Parsed(R"(["a\u0000b"])");
  // The length is given because a plain literal would stop at the zero byte; StaticString, checked
  // next, does stop there.
  EXPECT_EQ(array.Get<std::string>(0), std::string("a\0b", 3));
  EXPECT_EQ(array.Get<core::StaticString>(0), core::StaticString("a"));
  EXPECT_EQ(array.Write(), "[\"a\\u0000b\"]");
}

TEST(JsonNode, MemoryUsageCountsParsedTextsAndChildren) {
  const Node small = Parsed("[\"x\"]");
  const Node large = Parsed("[\"" + std::string(1000, 'x') + "\", 1, 2, 3]");
  // A lower bound, not an exact figure: large has three more children than small and 1000 text
  // bytes against 1.
  EXPECT_GE(large.GetMemoryUsage(), small.GetMemoryUsage() + 1000 + 3 * sizeof(Node));
}

}  // namespace
}  // namespace veldrin::json
