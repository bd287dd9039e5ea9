/*
 * Checks the dotted paths by which nodes are read, changed, split and built. Reads go through Get
 * and FindPath, writes through Set, which creates the objects a path needs. The expected results
 * are mostly compact written documents, so member order is checked along with the values.
 */
#include <gtest/gtest.h>

#include "lib/json/node.h"
#include "lib/json/tests/parsed.h"

namespace veldrin::json {
namespace {

using testing::Parsed;

// Turns a thrown InvalidJson into its message so a test can compare the whole text. Without a
// throw the fixed text comes back and the comparison fails readably; exceptions of other types
// pass through.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const InvalidJson& error) {
    return error.what();
  }
  return "no exception";
}

TEST(JsonPath, MissingPathsGiveTheDefaultOrThrow) {
  EXPECT_EQ(Parsed("{\"a\": 5}").Get<int>("a.b", 7), 7);
  // A value of the wrong type counts as missing: "x" is no int, so the default 7 is returned.
  EXPECT_EQ(Parsed("{\"a\": {\"b\": \"x\"}}").Get<int>("a.b", 7), 7);
  EXPECT_EQ(Parsed("{\"a\": {\"b\": {\"c\": 4}}}").Get<int>("a.b.c", 7), 4);
  EXPECT_EQ(MessageOf([] { Parsed("{\"a\": 5}").Get<int>("a.b"); }), "Error getting path 'a.b'.");
  // A look-up on something that is no object throws in spite of a default.
  EXPECT_THROW(Parsed("[1]").Get<int>("x", 3), InvalidJson);
}

TEST(JsonPath, FindPathNeverMakesAnEmptyName) {
  // A leading dot belongs to the name after it. So ".a" is a single name, and "a..b" splits into
  // "a" and ".b".
  const Node node = Parsed("{\".a\": 1, \"a\": {\".b\": 2}}");
  ASSERT_NE(node.FindPath(".a"), node.end());
  EXPECT_EQ(node.FindPath(".a")->As<int>(), 1);
  ASSERT_NE(node.FindPath("a..b"), node.end());
  EXPECT_EQ(node.FindPath("a..b")->As<int>(), 2);
  EXPECT_EQ(node.FindPath("a.x"), node.end());
  EXPECT_EQ(node.FindPath("nothing.at.all"), node.end());
}

TEST(JsonPath, SetCreatesObjectsAppendsAndOverwritesInPlace) {
  struct Case {
    const char* before;
    const char* path;
    const char* after;
  };
  // Each case sets the number 1. Overwriting keeps a member's place, so b stays between a and c,
  // while a new name goes to the end. Setting "a" itself replaces its whole subtree.
  const Case cases[] = {
      {"{}", "a.b.c", "{\"a\":{\"b\":{\"c\":1}}}"},
      {"{\"a\":{\"x\":0}}", "a.b.c", "{\"a\":{\"x\":0,\"b\":{\"c\":1}}}"},
      {"{\"a\":1,\"b\":2,\"c\":3}", "b", "{\"a\":1,\"b\":1,\"c\":3}"},
      {"{\"a\":1,\"b\":2,\"c\":3}", "d", "{\"a\":1,\"b\":2,\"c\":3,\"d\":1}"},
      {"{\"a\":{\"deep\":[1]}}", "a", "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Node node = Parsed(c.before);
    node.Set(c.path, 1);
    EXPECT_EQ(node.Write(), c.after);
  }
}

TEST(JsonPath, SetThroughANonObjectFailsAndChangesNothing) {
  Node node = Parsed("{\"a\": 3, \"z\": {\"q\": 1}}");
  // The copy is taken before the failing call, so comparing it later also shows a change that had
  // reached both nodes or just one.
  const Node copy = node;
  EXPECT_EQ(MessageOf([&node] { node.Set("a.b.c", 1); }),
            "Error setting path 'a.b.c':\n\nCannot navigate through 'a'");
  EXPECT_EQ(node.Write(), "{\"a\":3,\"z\":{\"q\":1}}");
  EXPECT_EQ(copy.Write(), node.Write());
}

TEST(JsonPath, SplitsFromEitherEnd) {
  std::string first, second;
  Node::SplitPathFirst("a.b.c", first, second);
  EXPECT_EQ(first + "|" + second, "a|b.c");
  // Both strings still hold the parts of the previous split. Expecting "a|" shows that a path
  // without a dot empties the second one.
  Node::SplitPathFirst("a", first, second);
  EXPECT_EQ(first + "|" + second, "a|");
  Node::SplitPathLast("a.b.c", first, second);
  EXPECT_EQ(first + "|" + second, "c|a.b");
  Node::SplitPathLast("c", first, second);
  EXPECT_EQ(first + "|" + second, "c|");
}

TEST(JsonPath, FromPathAndMakePathNodeWrapInOneObjectPerName) {
  Node leaf = Node::MakePathNode("c", std::string("v"));
  EXPECT_EQ(leaf.GetName(), "c");
  const Node wrapped = Node::FromPath("a.b", leaf);
  // The first name of the path becomes the name of the returned node, so it does not appear in the
  // written text, which starts with "b".
  EXPECT_EQ(wrapped.GetName(), "a");
  EXPECT_EQ(wrapped.Write(), "{\"b\":{\"c\":\"v\"}}");
  EXPECT_EQ(Node::MakePathNode("x.y", 2).Write(), "{\"y\":2}");
}

}  // namespace
}  // namespace veldrin::json
