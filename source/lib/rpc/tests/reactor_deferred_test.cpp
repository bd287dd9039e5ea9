/*
 * Tests how a ReactorDeferred settles: the text its string callbacks get from messages, raw text
 * and JSON nodes, what its JSON callbacks make of that text, and what becomes of an outcome that
 * cannot be written or is never given. Most tests attach Watch, act on the deferred and compare
 * the lists gathered in a Texts. The Texts is declared before the deferred because destroying an
 * unsettled deferred still runs its fail callbacks. Tests that count log lines open the LogFile
 * and set the category level before they act.
 */
#include "lib/rpc/reactor_deferred.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"

namespace veldrin::rpc {
namespace {

// The texts the deferred was settled with, as its string callbacks see them.
struct Texts {
  // Lists rather than single values, so a callback that runs twice shows up as a second entry.
  std::vector<std::string> progress, done, fail;
};

// The named callback types pick the overloads that receive raw text instead of a parsed node. The
// callbacks keep a reference to texts, which therefore has to outlive the deferred.
void Watch(ReactorDeferred& deferred, Texts& texts) {
  deferred.Progress(ReactorDeferred::ProgressCb(
      [&texts](const std::string& text) { texts.progress.push_back(text); }));
  deferred.Done(
      ReactorDeferred::DoneCb([&texts](const std::string& text) { texts.done.push_back(text); }));
  deferred.Fail(
      ReactorDeferred::FailCb([&texts](const std::string& text) { texts.fail.push_back(text); }));
}

TEST(ReactorDeferred, MessageFormsKeepTheirSpacedLayoutAndEscapeAsJsonRequires) {
  struct Case {
    std::string message;
    std::string resolved;
    std::string rejected;
  };
  // Long enough to show that the message forms do not cut their text to a short buffer.
  const std::string longer(300, 'm');
  // The expected texts are compared byte for byte, including the space before the colon after
  // "msg". In the path case the message holds one backslash and a real newline, and the raw
  // strings show each as a two-character escape.
  const Case cases[] = {
      {longer, R"({ "success": "true", "msg" : ")" + longer + "\" }",
       R"({ "error": ")" + longer + "\" }"},
      {"ok", R"({ "success": "true", "msg" : "ok" })", R"({ "error": "ok" })"},
      {R"(say "hi")", R"({ "success": "true", "msg" : "say \"hi\"" })",
       R"({ "error": "say \"hi\"" })"},
      {"C:\\mods\nx", R"({ "success": "true", "msg" : "C:\\mods\nx" })",
       R"({ "error": "C:\\mods\nx" })"},
      {"", R"({ "success": "true", "msg" : "" })", R"({ "error": "" })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Both deferreds report into the same lists. Exactly one entry in done and one in fail shows
    // that resolving ran no fail callback and rejecting ran no done callback.
    Texts texts;
    ReactorDeferred resolved("r");
    Watch(resolved, texts);
    resolved.ResolveWithMsg(c.message);
    ReactorDeferred rejected("r");
    Watch(rejected, texts);
    rejected.RejectWithMsg(c.message);
    ASSERT_EQ(texts.done.size(), 1u);
    ASSERT_EQ(texts.fail.size(), 1u);
    EXPECT_EQ(texts.done[0], c.resolved);
    EXPECT_EQ(texts.fail[0], c.rejected);
    // Whatever the message, the JSON callbacks can read it back.
    std::string error;
    json::Node parsed;
    ASSERT_TRUE(json::Node::Parse(texts.done[0], parsed, error)) << error;
    EXPECT_EQ(parsed.Get<std::string>("msg"), c.message);
    EXPECT_EQ(parsed.Get<std::string>("success"), "true");
    ASSERT_TRUE(json::Node::Parse(texts.fail[0], parsed, error)) << error;
    EXPECT_EQ(parsed.Get<std::string>("error"), c.message);
  }
}

TEST(ReactorDeferred, DroppedUnsettledRejectsWithThePromiseDestroyedText) {
  // Declared outside the block, since the callbacks that fill these run from the deferred's
  // destructor at the block's end.
  Texts texts;
  bool always = false;
  {
    ReactorDeferred deferred("x");
    Watch(deferred, texts);
    deferred.Always([&] {
      EXPECT_EQ(texts.fail.size(), 1u);  // after the fail callbacks
      always = true;
    });
  }
  // This text is compact, unlike the spaced layout that RejectWithMsg gives.
  EXPECT_EQ(texts.fail, std::vector<std::string>{
                            R"({"error":"promise destroyed with no resolve or reject call"})"});
  EXPECT_TRUE(always);
  {
    // Settled before it is watched and then destroyed: the fail count stays at one, so a settled
    // deferred does not reject when it goes away.
    ReactorDeferred settled("y");
    settled.ResolveWithMsg("ok");
    Watch(settled, texts);
  }
  EXPECT_EQ(texts.fail.size(), 1u);
}

TEST(ReactorDeferred, JsonOperationsWriteCompactTextAndRefuseScalars) {
  Texts texts;
  ReactorDeferred deferred("x");
  Watch(deferred, texts);
  json::Node value;
  value.Set<int>("a", 1);
  value.Set<std::string>("b", "two words");
  deferred.Notify(value);
  json::Node list(json::JSON_ARRAY);
  list.Add(3);
  deferred.Resolve(list);
  // Nodes are written without spaces, so these exact texts differ in layout from the message
  // forms.
  EXPECT_EQ(texts.progress, std::vector<std::string>{R"({"a":1,"b":"two words"})"});
  EXPECT_EQ(texts.done, std::vector<std::string>{"[3]"});

  // From here a failed check throws and its text is kept, which lets the test go on after each
  // refusal.
  veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::Throw);
  ReactorDeferred other("z");
  // A bare number, string or boolean is refused by each of the three operations; only an object or
  // an array may be an outcome or a progress value.
  EXPECT_THROW(other.Resolve(json::Encode(5)), veldrin::testing::FailedCheck);
  EXPECT_THROW(other.Reject(json::Encode(std::string("e"))), veldrin::testing::FailedCheck);
  EXPECT_THROW(other.Notify(json::Encode(true)), veldrin::testing::FailedCheck);
  ASSERT_EQ(checks.texts.size(), 3u);
  // The expected text ends with the place of the check in the source, so adding or removing lines
  // above it in reactor_deferred means changing 36 here and 41 and 46 below.
  EXPECT_EQ(checks.texts[0],
            "Assertion Failed: n.type() == JSON_NODE || n.type() == "
            "JSON_ARRAY(source/lib/rpc/reactor_deferred:36)");
  EXPECT_NE(checks.texts[1].find("(source/lib/rpc/reactor_deferred:41)"), std::string::npos);
  EXPECT_NE(checks.texts[2].find("(source/lib/rpc/reactor_deferred:46)"), std::string::npos);
  // Settled by hand because other is destroyed before checks, and its destructor would otherwise
  // reject it while failed checks still throw.
  other.ResolveWithMsg("done");
}

// JSON has no form for a number that is not finite: the writer refuses it,
// and the caller hears that instead of waiting for good.
TEST(ReactorDeferred, AnOutcomeTheWriterRefusesFailsTheCallWithTheWritersError) {
  enum class Settle { Notify, Resolve, Reject };
  const double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    Settle settle;
    double number;
  } kCases[] = {
      {"result with infinity", Settle::Resolve, kInfinity},
      {"result with NaN", Settle::Resolve, std::numeric_limits<double>::quiet_NaN()},
      {"failure with minus infinity", Settle::Reject, -kInfinity},
      {"progress with infinity", Settle::Notify, kInfinity},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Texts texts;
    ReactorDeferred deferred("x");
    Watch(deferred, texts);
    // The finite member is set first, so the writer meets the bad number after it has already
    // accepted part of the object. The checks below show that no partial text reaches a callback.
    json::Node value;
    value.Set<int>("a", 1);
    value.Set<double>("b", c.number);
    if (c.settle == Settle::Notify) deferred.Notify(value);
    if (c.settle == Settle::Resolve) deferred.Resolve(value);
    if (c.settle == Settle::Reject) deferred.Reject(value);
    EXPECT_TRUE(texts.progress.empty());
    EXPECT_TRUE(texts.done.empty());
    // The same text is expected for all four cases: even a refused progress value ends the whole
    // call as rejected.
    EXPECT_EQ(texts.fail,
              std::vector<std::string>{R"({ "error": "Writing a number that is not finite" })"});
    EXPECT_EQ(deferred.GetState(), core::DeferredBase::State::Rejected);
  }
}

// JSON text is UTF-8: an outcome that is not would reach the page changed
// and the peer as no JSON. Whichever form settles it, the call fails with
// the refusal and one line naming it; UTF-8 of any length passes as it is.
TEST(ReactorDeferred, AnOutcomeWhoseTextIsNotUtf8FailsTheCallWithALine) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.rpc, log::kError);
  const std::string kRefused =
      R"({ "error": "answer refused: a text that is not UTF-8 has no JSON form" })";
  using Settle = void (*)(ReactorDeferred&, const std::string&);
  // Each form puts the text in a different place: inside raw JSON, as a member's value, as a
  // member's name within an array, or as a message. The lambdas capture nothing, so they convert
  // to the plain function pointer.
  const struct {
    const char* form;
    Settle settle;
  } kForms[] = {
      {"text", [](ReactorDeferred& d, const std::string& s) { d.Resolve("[\"" + s + "\"]"); }},
      {"failure text",
       [](ReactorDeferred& d, const std::string& s) { d.Reject("{\"error\":\"" + s + "\"}"); }},
      {"progress text",
       [](ReactorDeferred& d, const std::string& s) { d.Notify("[\"" + s + "\"]"); }},
      {"node",
       [](ReactorDeferred& d, const std::string& s) {
         json::Node node;
         node.Set<std::string>("name", s);
         d.Resolve(node);
       }},
      {"member name",
       [](ReactorDeferred& d, const std::string& s) {
         json::Node inner;
         inner.Set<int>(s, 1);
         json::Node list(json::JSON_ARRAY);
         list.Add(inner);
         d.Reject(list);
       }},
      {"message", [](ReactorDeferred& d, const std::string& s) { d.ResolveWithMsg(s); }},
      {"failure message", [](ReactorDeferred& d, const std::string& s) { d.RejectWithMsg(s); }},
  };
  // Each text breaks a different rule of UTF-8. For instance c0 af is a two-byte form of the
  // slash, which fits in one byte, ed a0 80 would be U+D800, and f4 90 80 80 would be U+110000,
  // one past the last code point.
  const struct {
    const char* name;
    std::string text;
  } kTexts[] = {
      {"latin-1", "Zo\xeb"},         {"stray continuation", "a\x80!"},
      {"cut short", "\xe7\x81"},     {"overlong", "\xc0\xaf"},
      {"surrogate", "\xed\xa0\x80"}, {"past U+10FFFF", "\xf4\x90\x80\x80"},
  };
  // A running total, because the log is not emptied between rounds: seven forms with six texts
  // each bring it to 42.
  size_t lines = 0;
  // Reads the whole log again on each call. The searched text starts with a space because the
  // deferred's prefix stands in front of it.
  const auto refusals = [&log] {
    size_t count = 0;
    for (const auto& entry : log.Entries()) {
      count += entry.category == "rpc" && entry.level == 1 &&
               entry.message.find(" answer refused: a text that is not UTF-8 has no JSON form") !=
                   std::string::npos;
    }
    return count;
  };
  for (const auto& form : kForms) {
    for (const auto& text : kTexts) {
      SCOPED_TRACE(std::string(form.form) + ", " + text.name);
      Texts texts;
      ReactorDeferred deferred("named call");
      Watch(deferred, texts);
      form.settle(deferred, text.text);
      EXPECT_TRUE(texts.progress.empty());
      EXPECT_TRUE(texts.done.empty());
      EXPECT_EQ(texts.fail, std::vector<std::string>{kRefused});
      EXPECT_EQ(deferred.GetState(), core::DeferredBase::State::Rejected);
      // The total must grow by exactly one, so a form that logs its refusal twice fails here as
      // surely as one that stays silent.
      EXPECT_EQ(refusals(), ++lines);
      ASSERT_FALSE(log.Entries().empty());
      EXPECT_NE(log.Entries().back().message.find(deferred.GetLogPrefix()), std::string::npos);
    }
    SCOPED_TRACE(form.form);
    // Multi-byte UTF-8 and the longest forms pass unchanged.
    const std::string kValid = "Zo\xc3\xab \xe7\x81\xab \xf0\x9f\x94\xa5 \xf4\x8f\xbf\xbf";
    Texts texts;
    ReactorDeferred deferred("named call");
    Watch(deferred, texts);
    form.settle(deferred, kValid);
    // Takes whichever list the form filled. The progress form leaves the deferred open, and its
    // rejection comes only with its destruction, after these checks.
    const std::vector<std::string>& heard = texts.progress.size() ? texts.progress
                                            : texts.done.size()   ? texts.done
                                                                  : texts.fail;
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].find(kValid), std::string::npos) << heard[0];
    EXPECT_EQ(refusals(), lines);
  }
  // A settled deferred is not settled again, and no refusal is written.
  ReactorDeferred settled("settled");
  settled.ResolveWithMsg("ok");
  // The bytes are not UTF-8, yet the deferred is already resolved, so the attempt changes neither
  // the state nor the number of refusals.
  settled.Resolve(std::string("[\"\xff\"]"));
  EXPECT_EQ(settled.GetState(), core::DeferredBase::State::Resolved);
  EXPECT_EQ(refusals(), lines);
}

TEST(ReactorDeferred, JsonCallbacksGetTheParsedValueOrAnEmptyObjectAfterAnErrorLine) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.rpc, log::kInfo);
  struct Case {
    const char* handler;
    bool withText;
  };
  // Notify has to stay last: the search for the logged text below covers the whole log, and a line
  // written by an earlier case would be found again in a later one.
  for (const Case c : {Case{"Done", false}, Case{"Fail", false}, Case{"Notify", true}}) {
    SCOPED_TRACE(c.handler);
    std::vector<std::string> seen;
    const ReactorDeferred::JsonCb record = [&seen](const json::Node& node) {
      seen.push_back(node.Write());
    };
    ReactorDeferred good("g"), bad("b");
    const std::string handler = c.handler;
    // Only the callback under test is attached, so each deferred adds at most one entry to seen
    // per settling.
    for (ReactorDeferred* d : {&good, &bad}) {
      if (handler == "Done") d->Done(record);
      if (handler == "Fail") d->Fail(record);
      if (handler == "Notify") d->Progress(record);
    }
    const auto settle = [&](ReactorDeferred& d, const std::string& text) {
      if (handler == "Done") d.Resolve(text);
      if (handler == "Fail") d.Reject(text);
      if (handler == "Notify") d.Notify(text);
    };
    // The good text goes first, which fixes the order in seen and leaves the bad text's error as
    // the last log entry.
    settle(good, R"({"k":[1,2]})");
    settle(bad, "not json");
    // The callback still runs when the text does not parse, and it gets an empty object in place
    // of the value.
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"k":[1,2]})", "{}"}));
    const auto lines = log.Entries();
    ASSERT_FALSE(lines.empty());
    const auto& last = lines.back();
    EXPECT_EQ(last.level, 1u);
    EXPECT_EQ(last.category, "rpc");
    const std::string start = "critical error parsing json content " + handler + " handler: ";
    EXPECT_EQ(last.message.compare(0, start.size(), start), 0) << last.message;
    bool textShown = false;
    for (const std::string& line : log.Lines()) {
      textShown = textShown || line.find(" json string:") != std::string::npos;
    }
    EXPECT_EQ(textShown, c.withText);
    // Progress settles nothing, so both are resolved here instead of being rejected by their
    // destructors.
    if (handler == "Notify") good.ResolveWithMsg("x"), bad.ResolveWithMsg("x");
  }
}

TEST(ReactorDeferred, PrintsItsPrefixAndState) {
  ReactorDeferred deferred("p");
  std::ostringstream before;
  before << deferred;
  EXPECT_EQ(before.str(), "[" + deferred.GetLogPrefix() + " state: initialized]");
  deferred.Notify(std::string("[]"));
  deferred.RejectWithMsg("no");
  std::ostringstream after;
  after << deferred;
  // Spelled out in full, where the check above relies on GetLogPrefix. The prefix itself ends in a
  // space, hence the two spaces before "state"; with id 7 the text is "[[deferred 7 'p']  state:
  // rejected]".
  EXPECT_EQ(after.str(),
            "[[deferred " + std::to_string(deferred.GetId()) + " 'p']  state: rejected]");
}

}  // namespace
}  // namespace veldrin::rpc
