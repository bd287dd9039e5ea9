/*
 * Builds flat objects of numbers and strings through ScalarObjectBuilder and compares them with
 * parsed documents. The builder is told the member count and total text bytes up front. A string
 * is then written straight at its cursor and claimed by AddString, a number is passed by value,
 * and Finish yields the node. Further tests cover the lifetime of copied members and what happens
 * when the promised sizes are exceeded.
 */
#include "lib/json/scalar_object_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tests/failed_checks.h"
#include "lib/json/tests/parsed.h"

namespace veldrin::json {
namespace {

using testing::Parsed;

// One member to add: text counts only for strings and number only for numbers, as isNumber
// selects.
struct Member {
  std::string name;
  bool isNumber;
  std::string text;
  double number;
};

// The members added through the builder, each string written at the
// cursor with the garbage a fast writer may leave behind it.
Node Build(const std::vector<Member>& members) {
  size_t textBytes = 0;
  // The sum must cover all the strings, because the builder gets its sizes once, before the first
  // member.
  for (const Member& member : members) textBytes += member.text.size();
  ScalarObjectBuilder builder(members.size(), textBytes);
  for (const Member& member : members) {
    const std::string& name = builder.StoreName(member.name);
    if (member.isNumber) {
      builder.AddNumber(name, member.number);
      continue;
    }
    char* cursor = builder.TextCursor();
    std::memcpy(cursor, member.text.data(), member.text.size());
    // Dirties kTextSlack bytes behind the text, even behind the last string, when the promised
    // bytes are used up. The length given to AddString alone marks the end: if the builder relied
    // on what follows, "x y" could read back with # signs.
    std::memset(cursor + member.text.size(), '#', ScalarObjectBuilder::kTextSlack);
    builder.AddString(name, member.text.size());
  }
  return builder.Finish();
}

// Built objects read, write and copy as the parse of the same document.
TEST(ScalarObjectBuilder, BuildsWhatTheParseOfTheSameDocumentHolds) {
  const std::string longName = "a member name too long to be held inside its string";
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::string document;
  };
  const Case cases[] = {
      {"empty", {}, "{}"},
      {"one number", {{"n", true, "", -5}}, R"({"n":-5})"},
      {"strings and numbers, repeated and empty names",
       {{"a", false, "x y", 0}, {"", true, "", 0.5}, {"a", false, "", 0}, {longName, true, "", 7}},
       R"({"a":"x y","":0.5,"a":"",")" + longName + R"(":7})"},
      {"zero bytes in a value", {{"z", false, std::string("a\0b", 3), 0}}, R"({"z":"a\u0000b"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Node built = Build(c.members);
    const Node parsed = Parsed(c.document);
    EXPECT_EQ(built.GetType(), JSON_NODE);
    EXPECT_EQ(built.Write(), parsed.Write());
    // Stops on a wrong size, because the loop below uses the same index into the expected members.
    ASSERT_EQ(built.GetSize(), c.members.size());
    for (unsigned i = 0; i < built.GetSize(); ++i) {
      // Members are reached by position since names may repeat: a look-up of "a" could not tell
      // its two members apart.
      const Node& member = *(built.begin() + i);
      EXPECT_EQ(member.GetName(), c.members[i].name);
      EXPECT_EQ(member.GetType(), c.members[i].isNumber ? JSON_NUMBER : JSON_STRING);
    }
  }
}

TEST(ScalarObjectBuilder, MembersOutliveTheObjectAndChangeOnlyThemselves) {
  std::vector<Member> members;
  for (int i = 0; i < 500; ++i) {
    // Even indices are numbers and odd ones strings of i % 40 letters. Member 1 thus holds "v" and
    // member 499 holds 19 letters.
    members.push_back({"name number " + std::to_string(i) + " long enough for the heap", i % 2 == 0,
                       std::string(i % 40, 'v'), static_cast<double>(i)});
  }
  Node last, changed;
  {
    // The object lives only in this block. The checks after it read the copied member and the
    // changed copy once the original is destroyed.
    const Node object = Build(members);
    last = *(object.end() - 1);
    changed = object;
    changed.FindMemberToChange(members[0].name)->SetValue(99.0);
    changed.AppendChild(Encode(std::string("added")));
    // The change and the added member went to the copy, so the original still has 0 in its first
    // member and a size of 500.
    EXPECT_EQ(object.Get<int>(members[0].name), 0);
    EXPECT_EQ(object.GetSize(), 500u);
  }
  EXPECT_EQ(last.GetName(), members.back().name);
  EXPECT_EQ(last.As<std::string>(), std::string(499 % 40, 'v'));
  EXPECT_EQ(changed.Get<int>(members[0].name), 99);
  EXPECT_EQ(changed.Get<std::string>(members[1].name), "v");
  EXPECT_EQ(changed.GetSize(), 501u);
}

// The builder's room is sized from its promises: going past them is the
// caller's mistake, caught before anything is written.
TEST(ScalarObjectBuilder, MoreMembersOrTextThanPromisedFailTheirChecks) {
  // Makes a failed check throw, so the test can catch it and go on using the same builder.
  veldrin::testing::FailedChecks failures(veldrin::testing::FailedChecks::Then::Throw);
  {
    ScalarObjectBuilder builder(2, 2);
    const std::string& name = builder.StoreName("a");
    // Three bytes exceed the two promised. The refused call must use up nothing, since the
    // two-byte string after it still fits. Finishing with one member of the promised two is
    // allowed.
    EXPECT_THROW(builder.AddString(name, 3), veldrin::testing::FailedCheck);
    std::memcpy(builder.TextCursor(), "ok", 2);
    builder.AddString(name, 2);
    EXPECT_EQ(builder.Finish().Write(), "{\"a\":\"ok\"}");
  }
  {
    ScalarObjectBuilder builder(1, 0);
    const std::string& name = builder.StoreName("a");
    builder.AddNumber(name, 1);
    // The only promised member is taken, so the second is refused and the finished object holds
    // just the first.
    EXPECT_THROW(builder.AddNumber(name, 2), veldrin::testing::FailedCheck);
    EXPECT_EQ(builder.Finish().Write(), "{\"a\":1}");
  }
  ASSERT_EQ(failures.texts.size(), 2u);
  for (const std::string& text : failures.texts) {
    EXPECT_EQ(text.find("Assertion Failed: "), 0u) << text;
    EXPECT_NE(text.find("source/lib/json/scalar_object_builder:"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace veldrin::json
