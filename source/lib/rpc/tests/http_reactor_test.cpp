/*
 * Exercises HttpReactor, which takes a page's HTTP calls, passes them to the CoreReactor and turns
 * the results into something a page can fetch. A call that settles at once is answered directly;
 * otherwise the page gets a marker holding the call id, and progress and outcome are queued as
 * events with that id. The page collects events through "veldrin:get_events", which takes queued
 * ones at once or waits for a flush. The other tests cover refused bodies and answers, mod files
 * served over HTTP, and traces of JSON files. The fixture writes a small mod to a scratch folder,
 * so the whole path down to the disk is real.
 */
#include "lib/rpc/http_reactor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "lib/rpc/tests/rpc_fixture.h"
#include "resources/resource_manager.h"
#include "resources/tests/fake_settings.h"
#include "resources/tests/test_files.h"

namespace veldrin::rpc {
namespace {

using testing::Outcome;

// A parse error is recorded as a test failure but does not stop the test; the caller then gets
// whatever the node holds.
json::Node Parse(const std::string& text) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

// The query object the browser layer makes of "fn=...&long_poll=..."; a
// value of "" leaves the key out.
json::Node Query(const std::string& fn, const std::string& longPoll = "",
                 const std::string& obj = "") {
  // "true" is stored as a string and any other non-empty value as an integer, so that tests can
  // tell the two kinds apart. A value that is neither makes std::stoi throw.
  json::Node query;
  query.Set<std::string>("fn", fn);
  if (!obj.empty()) query.Set<std::string>("obj", obj);
  if (longPoll == "true") {
    query.Set<std::string>("long_poll", longPoll);
  } else if (!longPoll.empty()) {
    query.Set<int>("long_poll", std::stoi(longPoll));
  }
  return query;
}

// Members are destroyed in reverse order, so http_ goes first, before the core reactor, store and
// resources it was built from. The log and its level come first and so cover the construction and
// destruction of all that follows.
class HttpReactorTest : public ::testing::Test {
 protected:
  HttpReactorTest() {
    settings_.root = folder_.Path() / "root";
    settings_.data = folder_.Path() / "data";
    const auto mod = settings_.root / "mods" / "testmod";
    res::test::WriteFile(mod / "manifest.json", R"({"info": {"version": 3}})");
    res::test::WriteFile(mod / "ui" / "app.js", "let a = 1;\r\n");
    res::test::WriteFile(mod / "ui" / "style.less", "a { }");
    // The explicit length is needed because the content begins with a zero byte.
    res::test::WriteFile(mod / "ui" / "arrow.cur", std::string("\0\1\2", 3));
    res::test::WriteFile(mod / "ui" / "page.HTML", "<p>");
    res::test::WriteFile(mod / "ui" / "page.tar.gz", "zz");
    res::test::WriteFile(mod / "ui" / "README", "read me");
    res::test::WriteFile(mod / "ui.v2" / "notes", "n");
    res::test::WriteFile(mod / "data" / "base.json", R"({"a": 1, "b": {"x": 1}})");
    // The raw string needs its own delimiter, since the text itself contains a closing parenthesis
    // followed by a quote.
    res::test::WriteFile(mod / "data" / "thing.json",
                         R"j({"mixins": "file(base.json)", "b": {"y": 2}})j");
    res::test::WriteFile(mod / "data" / "THING.JSON", R"({ "raw" : true })");
    res::test::WriteFile(mod / "data" / "list.json", "[1, 2]");
    // Named after its folder, so that the address "testmod/data/item" alone can find it.
    res::test::WriteFile(mod / "data" / "item" / "item.json", R"({"name": "item"})");
    // The byte EB stands alone here, which is Latin-1 and not valid UTF-8; names.json is its valid
    // counterpart.
    res::test::WriteFile(mod / "data" / "latin.json", "{\"name\": \"Zo\xeb\"}");
    res::test::WriteFile(mod / "data" / "names.json", "{\"name\": \"Zo\xc3\xab \xe7\x81\xab\"}");
    // Lies beside the mod, not in it, as the target for paths that climb out with "..".
    res::test::WriteFile(settings_.root / "mods" / "outside.txt", "secret");
    // Built only after the whole tree is on disk, so it never sees a half-written mod.
    resources_ = std::make_unique<res::ResourceManager>(
        std::make_unique<res::test::FakeSettings>(settings_));
    http_ = std::make_unique<HttpReactor>(core_, *resources_, store_);
  }

  // A route whose deferreds the test settles.
  void AddLaterRoute() {
    // work_ shares ownership of each deferred, so the test can settle call n later through
    // work_[n], counting from 0 in call order.
    core_.AddRoute("later", [this](const Function&) {
      work_.push_back(std::make_shared<ReactorDeferred>("later"));
      return work_.back();
    });
  }

  // The events a long-polled "veldrin:get_events" gets at once, or
  // "waiting".
  std::string Events() {
    // Takes the queued events out, so an immediate second call gives "waiting". A waiting request
    // stays pending in the reactor until a flush with events answers it or the next get_events
    // replaces it.
    const ReactorDeferredPtr events = http_->Call(Query("veldrin:get_events", "1"), "[]");
    EXPECT_TRUE(events);
    return events ? Outcome(*events) : "none";
  }

  // Joins the warnings and errors of the rpc category, each ended by a newline, so a search text
  // ending in "\n" also checks where the message ends.
  std::string Errors() const {
    std::string errors;
    for (const auto& entry : log_.Entries()) {
      if (entry.category == "rpc" && entry.level <= 3) errors += entry.message + "\n";
    }
    return errors;
  }

  veldrin::testing::LogFile log_;
  veldrin::testing::ScopedCategoryLevel level_{log::categories.rpc, log::kWarning};
  res::test::ScratchFolder folder_;
  res::test::SettingsValues settings_;
  std::unique_ptr<res::ResourceManager> resources_;
  dm::Store store_{2, "game"};
  CoreReactor core_;
  std::vector<ReactorDeferredPtr> work_;
  std::unique_ptr<HttpReactor> http_;
};

TEST_F(HttpReactorTest, ACallSettledAtOnceIsAnsweredWithItsResultAndQueuesNothing) {
  core_.AddRoute("sum", [](const Function& fn) {
    json::Node result;
    result.Set<int>("sum", fn.args.Get<int>(0u) + fn.args.Get<int>(1u));
    return result;
  });
  const ReactorDeferredPtr answer = http_->Call(Query("sum"), "[2, 3]");
  ASSERT_TRUE(answer);
  EXPECT_EQ(Outcome(*answer), R"(done: {"sum":5})");
  // The result went out with the answer itself, so no event may repeat it.
  EXPECT_EQ(Events(), "waiting");
  EXPECT_EQ(http_->GetPendingDeferredCount(), 0u);
}

TEST_F(HttpReactorTest, ACallSettlingLaterIsAnsweredWithTheMarkerAndReachesThePageAsEvents) {
  AddLaterRoute();
  // Constructing a Function takes an id, so the one that http_->Call makes next has this id plus
  // one.
  const Function next;  // the call ids that follow
  const ReactorDeferredPtr answer = http_->Call(Query("later"), "[]");
  ASSERT_TRUE(answer);
  const int callId = next.call_id + 1;
  EXPECT_EQ(Outcome(*answer),
            R"(done: {"type":"veldrin_call_deferred","call_id":)" + std::to_string(callId) + "}");
  EXPECT_EQ(http_->GetPendingDeferredCount(), 1u);
  // Each step queues one event in order: two progress events, then done. The final settling also
  // takes the call off the pending count.
  work_[0]->Notify(Parse(R"({"p":1})"));
  work_[0]->Notify(Parse("[2]"));
  work_[0]->Resolve(Parse(R"({"r":true})"));
  EXPECT_EQ(http_->GetPendingDeferredCount(), 0u);
  const std::string id = std::to_string(callId);
  EXPECT_EQ(Events(),
            R"(done: [{"type":"veldrin_call_progress","data":{"call_id":)" + id +
                R"(,"data":{"p":1}}},{"type":"veldrin_call_progress","data":{"call_id":)" + id +
                R"(,"data":[2]}},{"type":"veldrin_call_done","data":{"call_id":)" + id +
                R"(,"data":{"r":true}}}])");
  EXPECT_EQ(Events(), "waiting");  // delivered once

  // A failure, and a result that is no JSON, still become events.
  http_->Call(Query("later"), "[]");
  http_->Call(Query("later"), "[]");
  work_[1]->RejectWithMsg("no");
  work_[2]->Resolve(std::string("not json"));
  // Cuts the leading "done: ", six characters, and leaves the JSON array.
  const json::Node events = Parse(Events().substr(6));
  ASSERT_EQ(events.GetSize(), 2u);
  EXPECT_EQ(events.Get<json::Node>(0u).Get<std::string>("type"), "veldrin_call_fail");
  EXPECT_EQ(events.Get<json::Node>(0u).Get<std::string>("data.data.error"), "no");
  EXPECT_EQ(events.Get<json::Node>(1u).Get<std::string>("type"), "veldrin_call_done");
  // A result that is not JSON still reports the call as done, with an empty object as its data.
  EXPECT_EQ(events.Get<json::Node>(1u).Get<json::Node>("data.data").Write(), "{}");
}

// A call that notifies and settles before the reactor listens: the page
// hears the progress as an event, then the outcome, in that order.
TEST_F(HttpReactorTest, ProgressOfACallSettledAtOnceReachesThePageBeforeItsOutcome) {
  // The argument picks the ending: true resolves, false rejects.
  core_.AddRoute("quick", [](const Function& fn) {
    auto d = std::make_shared<ReactorDeferred>("quick");
    d->Notify(Parse(R"({"step":1})"));
    // Only this second state is expected at the page. A listener that attaches afterwards hears
    // the latest progress, so step 1 never becomes an event.
    d->Notify(Parse(R"({"step":2})"));
    if (fn.args.Get<bool>(0u)) {
      d->Resolve(Parse(R"({"r":1})"));
    } else {
      d->RejectWithMsg("no");
    }
    return d;
  });
  for (const bool resolves : {true, false}) {
    SCOPED_TRACE(resolves);
    const Function next;
    const std::string id = std::to_string(next.call_id + 1);
    const ReactorDeferredPtr answer = http_->Call(Query("quick"), resolves ? "[true]" : "[false]");
    ASSERT_TRUE(answer);
    // Although the call has already settled, the page gets the marker: a direct answer would
    // arrive ahead of the progress that came before it. Nothing stays pending, since the outcome
    // is already queued.
    EXPECT_EQ(Outcome(*answer), R"(done: {"type":"veldrin_call_deferred","call_id":)" + id + "}");
    EXPECT_EQ(http_->GetPendingDeferredCount(), 0u);
    const std::string outcome =
        resolves ? R"(veldrin_call_done","data":{"call_id":)" + id + R"(,"data":{"r":1}}})"
                 : R"(veldrin_call_fail","data":{"call_id":)" + id + R"(,"data":{"error":"no"}}})";
    EXPECT_EQ(Events(), R"(done: [{"type":"veldrin_call_progress","data":{"call_id":)" + id +
                            R"(,"data":{"step":2}}},{"type":")" + outcome + "]");
  }
  // Long-polled, the answer is the outcome alone, as before.
  const ReactorDeferredPtr held = http_->Call(Query("quick", "1"), "[true]");
  ASSERT_TRUE(held);
  EXPECT_EQ(Outcome(*held), R"(done: {"r":1})");
}

// When held, the caller gets the route's own deferred, still waiting. Otherwise it gets a
// different one, already resolved with the marker. The integer 0, the string "true" and a missing
// key all count as no long poll.
TEST_F(HttpReactorTest, OnlyANonZeroIntegerLongPollKeepsTheRequestOpen) {
  AddLaterRoute();
  struct Case {
    const char* longPoll;
    bool held;
  };
  for (const Case c :
       {Case{"1", true}, Case{"2", true}, Case{"0", false}, Case{"true", false}, Case{"", false}}) {
    SCOPED_TRACE(c.longPoll);
    const ReactorDeferredPtr answer = http_->Call(Query("later", c.longPoll), "[]");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer == work_.back(), c.held);
    EXPECT_EQ(Outcome(*answer) == "waiting", c.held);
  }
}

TEST_F(HttpReactorTest, GetEventsWaitsForTheNextFlushAndASecondRequestReplacesTheFirst) {
  const ReactorDeferredPtr first = http_->Call(Query("veldrin:get_events", "1"), "[]");
  ASSERT_TRUE(first);
  // A flush with nothing queued leaves the request open instead of answering it with an empty
  // array.
  http_->FlushEvents();
  EXPECT_EQ(Outcome(*first), "waiting");
  // Only one get_events request can be pending, so the new one makes the reactor reject the old
  // one.
  const ReactorDeferredPtr second = http_->Call(Query("veldrin:get_events", "1"), "[]");
  EXPECT_EQ(Outcome(*first),
            R"(fail: { "error": "called get_events while existing request is pending" })");
  json::Node selected;
  selected.Set<std::string>("selected_entity", "object://game/4");
  // Queueing alone sends nothing. The flush delivers both events in one array, in queue order and
  // without merging those of the same type; an empty node is sent as {}.
  http_->QueueEvent("veldrin_selection_changed", selected);
  http_->QueueEvent("veldrin_selection_changed", json::Node());
  EXPECT_EQ(Outcome(*second), "waiting");
  http_->FlushEvents();
  EXPECT_EQ(Outcome(*second),
            R"(done: [{"type":"veldrin_selection_changed","data":{"selected_entity":)"
            R"("object://game/4"}},{"type":"veldrin_selection_changed","data":{}}])");
}

TEST_F(HttpReactorTest, EventsOfAFlushedMarkerRequestWaitForTheNextFlush) {
  // Asked without a long poll while nothing is queued: answered with the
  // marker, and the flushed events come back as that call's done event.
  const ReactorDeferredPtr marker = http_->Call(Query("veldrin:get_events"), "[]");
  ASSERT_TRUE(marker);
  EXPECT_NE(Outcome(*marker).find("veldrin_call_deferred"), std::string::npos);
  http_->QueueEvent("e", json::Node());
  http_->FlushEvents();
  // The flush resolved the marked call, which queued its done event. Events() takes it without a
  // second flush, and the original event sits inside as the data.
  const json::Node events = Parse(Events().substr(6));
  ASSERT_EQ(events.GetSize(), 1u);
  EXPECT_EQ(events.Get<json::Node>(0u).Get<std::string>("type"), "veldrin_call_done");
  EXPECT_EQ(events.Get<json::Node>(0u).Get<json::Node>("data.data").Write(),
            R"([{"type":"e","data":{}}])");
}

// Call returns null, not a rejected deferred, for input it refuses and for calls nobody serves,
// and the log carries the reason. It does not throw either: the core reactor's dispatch exception
// ends up as a "critical error" line.
TEST_F(HttpReactorTest, BadBodiesAndUnservedCallsGiveNoDeferredAndALogLine) {
  core_.AddRoute("ok", [](const Function&) {});
  // Brackets nested 100000 deep, well-formed but refused. Following them by recursion without a
  // limit could exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& body :
       {std::string(), std::string("5"), std::string("\"s\""), std::string("not json"), deep}) {
    SCOPED_TRACE(body.substr(0, 10));
    EXPECT_FALSE(http_->Call(Query("ok"), body));
  }
  // A bare 5 is valid JSON text, yet it is refused with the same words as text that does not
  // parse.
  EXPECT_NE(Errors().find("critical error in http reactor: post data in http reactor is not "
                          "valid json: 5\n"),
            std::string::npos);
  // A body of megabytes is echoed clipped.
  EXPECT_FALSE(http_->Call(Query("ok"), "[\"" + std::string(1 << 20, 'b')));
  // The echo keeps 120 characters: the opening bracket and quote, then 118 times b, then "...".
  EXPECT_NE(Errors().find("valid json: [\"" + std::string(118, 'b') + "...\n"), std::string::npos);
  EXPECT_LT(Errors().size(), 20000u);
  // JSON text is UTF-8: a body with other bytes is refused before any call.
  int called = 0;
  core_.AddRoute("count", [&called](const Function&) { ++called; });
  // The first body holds bytes that never occur in UTF-8; the second ends its string right after a
  // lead byte, with the continuation byte absent.
  for (const std::string& body : {std::string("[\"\xff\xfe\"]"), std::string("[\"a\xc3\"]")}) {
    EXPECT_FALSE(http_->Call(Query("count"), body));
  }
  EXPECT_EQ(called, 0);
  EXPECT_NE(
      Errors().find("critical error in http reactor: post data in http reactor is not UTF-8\n"),
      std::string::npos);
  // Nor may an escape spell half of a character, high or low, in a value or
  // a name.
  for (const char* body : {R"(["\udcff"])", R"(["\ud800"])", R"({"\udfff": 1})",
                           R"(["a", [{"k": "x\udc00y"}]])", R"(["\ude00\ud83d"])"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(http_->Call(Query("count"), body));
  }
  EXPECT_EQ(called, 0);
  EXPECT_NE(Errors().find("critical error in http reactor: post data in http reactor escapes a "
                          "surrogate that is no character\n"),
            std::string::npos);
  // Both halves in the right order make one character, so this body and the one with plain UTF-8
  // bytes reach the route. They are the only two that raise the count.
  EXPECT_TRUE(http_->Call(Query("count"), R"(["\ud83d\ude00"])"));
  EXPECT_TRUE(http_->Call(Query("count"), "[\"\xc3\xa9\"]"));
  EXPECT_EQ(called, 2);
  const std::string longRoute(50000, 'r');
  EXPECT_FALSE(http_->Call(Query(longRoute), "[]"));
  EXPECT_FALSE(http_->Call(Query("ok", "", "object://game/1"), "[]"));
  EXPECT_NE(Errors().find("critical error in http reactor: could not dispatch [method "
                          "obj:object://game/1"),
            std::string::npos);
  // A query whose keys are not strings reads them as empty.
  json::Node query;
  // The number 3 is not converted to "3": the route name reads as empty, and the call fails in
  // dispatch like any unknown route.
  query.Set<int>("fn", 3);
  EXPECT_FALSE(http_->Call(query, "[]"));
  EXPECT_NE(Errors().find("could not dispatch [function fn:"), std::string::npos);
}

// The page reads an answer as UTF-8: one holding other bytes would arrive
// changed, so the engine's own routes fail such a call with a line, at
// once, as an event, or as the first notification of a file's trace.
TEST_F(HttpReactorTest, ANativeAnswerThatIsNotUtf8FailsThePagesCallWithALine) {
  const std::string kRefused =
      R"({ "error": "answer refused: a text that is not UTF-8 has no JSON form" })";
  const std::string kValid = "Zo\xc3\xab \xe7\x81\xab";
  core_.AddRoute("name", [](const Function& fn) {
    json::Node reply;
    // The argument selects a valid text or one with the bytes FF FE, so a single route shows both
    // the passed and the refused answer.
    reply.Set<std::string>("name", fn.args.Get<bool>(0u) ? "Zo\xc3\xab \xe7\x81\xab" : "a\xff\xfe");
    return reply;
  });
  core_.AddRoute("message", [](const Function&) { return std::string("Zo\xeb"); });
  EXPECT_EQ(Outcome(*http_->Call(Query("name"), "[false]")), "fail: " + kRefused);
  EXPECT_EQ(Outcome(*http_->Call(Query("message"), "[]")), "fail: " + kRefused);
  EXPECT_EQ(Outcome(*http_->Call(Query("name"), "[true]")), "done: {\"name\":\"" + kValid + "\"}");

  // Settled later, the call's failure reaches the page as its event.
  AddLaterRoute();
  const Function next;
  http_->Call(Query("later"), "[]");
  json::Node overlong;
  // An overlong form: C0 AF would decode to "/", but UTF-8 permits only the shortest encoding, so
  // it counts as invalid.
  overlong.Set<std::string>("s", "\xc0\xaf");
  work_[0]->Resolve(overlong);
  const std::string id = std::to_string(next.call_id + 1);
  EXPECT_EQ(Events(), R"(done: [{"type":"veldrin_call_fail","data":{"call_id":)" + id +
                          R"(,"data":{"error":"answer refused: a text that is not UTF-8 has no )"
                          R"(JSON form"}}}])");

  // A mod's JSON file traced by the page is refused as its notification.
  const ReactorDeferredPtr latin =
      http_->TraceJsonFile(Trace(nullptr, 5, "/testmod/data/latin.json"));
  ASSERT_TRUE(latin);
  EXPECT_EQ(Outcome(*latin), "fail: " + kRefused);
  const ReactorDeferredPtr names =
      http_->TraceJsonFile(Trace(nullptr, 6, "/testmod/data/names.json"));
  ASSERT_TRUE(names);
  std::vector<std::string> progress;
  // The notification was made before this callback was attached, yet the callback is called at
  // once with that state, so progress can be compared right away.
  names->Progress(ReactorDeferred::ProgressCb(
      [&progress](const std::string& text) { progress.push_back(text); }));
  EXPECT_EQ(progress, std::vector<std::string>{"{\"name\":\"" + kValid +
                                               R"(","__self":"/testmod/data/names.json"})"});
  // A file's trace stays open after its single notification, so the test settles it itself.
  names->ResolveWithMsg("test over");

  size_t lines = 0;
  for (const auto& entry : log_.Entries()) {
    lines += entry.category == "rpc" && entry.level == 1 &&
             entry.message.find("answer refused: a text that is not UTF-8 has no JSON form") !=
                 std::string::npos;
  }
  // One line for each refusal: two direct answers, one event and one traced file. The valid
  // answers add none.
  EXPECT_EQ(lines, 4u);
}

// Files in lower-case ".json" are loaded through the resource manager: thing.json comes back
// merged with its mixin, keeping its own y beside the inherited x, and the mixin's path is made
// absolute. Other files, THING.JSON among them, are sent byte for byte. An extension that is not
// recognized still gives 200, with an empty type.
TEST_F(HttpReactorTest, FilesAreServedWithTheMimeTypeOfTheirExtension) {
  struct Case {
    const char* path;
    std::string body;
    const char* mime;
  };
  const Case cases[] = {
      {"/testmod/ui/app.js", "let a = 1;\r\n", "application/x-javascript"},
      {"/testmod/ui/style.less", "a { }", "text/css"},
      {"/testmod/ui/arrow.cur", std::string("\0\1\2", 3), "image/vnd.microsoft.icon"},
      {"/testmod/data/thing.json",
       R"({"mixins":"/testmod/data/base.json","b":{"y":2,"x":1},"a":1})", "application/json"},
      {"/testmod/data/THING.JSON", R"({ "raw" : true })", ""},
      {"/testmod/ui/page.HTML", "<p>", ""},
      {"/testmod/ui/page.tar.gz", "zz", ""},
      {"/testmod/ui/README", "read me", ""},
      {"/testmod/ui.v2/notes", "n", ""},
      // the resource manager's own spellings of the same file
      {"/testmod/./ui/app.js", "let a = 1;\r\n", "application/x-javascript"},
      {"/testmod//ui/app.js", "let a = 1;\r\n", "application/x-javascript"},
      {"//testmod/ui/app.js", "let a = 1;\r\n", "application/x-javascript"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int status = 0;
    std::string body, mime;
    EXPECT_TRUE(http_->GetResourceFile(c.path, status, body, mime));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(mime, c.mime);
  }
  // The dot in "ui.v2" belongs to a folder, so this file has no extension; it is served, and the
  // log notes the type that was not found.
  EXPECT_NE(Errors().find("unrecognized mime type for uri: /testmod/ui.v2/notes\n"),
            std::string::npos);
}

// Each failure returns false with status 404 and an error text in body, which is logged too, and
// leaves mime alone. "/./testmod/ui/app.js" fails although "/testmod/./ui/app.js" is served: the
// first segment must be the mod's name.
TEST_F(HttpReactorTest, MissingFilesAndPathsLeavingTheModsAre404) {
  for (const char* path :
       {"/testmod/ui/missing.js", "/testmod/../outside.txt", "/testmod/ui/../../outside.txt",
        "/../outside.txt", "..", "/testmod/ui", "/nomod/x.json", "/./testmod/ui/app.js", ""}) {
    SCOPED_TRACE(path);
    int status = 0;
    // The starting value shows whether a failed request writes to mime.
    std::string body, mime = "untouched";
    EXPECT_FALSE(http_->GetResourceFile(path, status, body, mime));
    EXPECT_EQ(status, 404);
    EXPECT_FALSE(body.empty());
    EXPECT_EQ(mime, "untouched");
    EXPECT_NE(Errors().find("error code 404: " + body), std::string::npos);
  }
}

// A trace that names a readable JSON file of a mod is answered here, with the traced address added
// so the page can tell what it got. Whatever else is traced passes to the core reactor, including
// addresses of missing files and of files that are not JSON.
TEST_F(HttpReactorTest, JsonFileTracesAreOneNotificationWithTheTracedAddress) {
  auto objects = std::make_shared<testing::ScriptedRouter>("objects");
  objects->answerTraces = true;
  core_.AddRouter(objects);
  struct Case {
    const char* traced;
    std::string progress;  // empty: went to the core reactor
  };
  const Case cases[] = {
      {"testmod/data/item", R"({"name":"item","__self":"testmod/data/item"})"},
      {"/testmod/data/list.json", R"([1,2,"/testmod/data/list.json"])"},
      {"object://game/12", ""},
      {"/testmod/data/missing.json", ""},
      {"/testmod/ui/app.js", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.traced);
    // Cleared for each case, so the checks below see only what this trace caused.
    objects->asked.clear();
    const ReactorDeferredPtr traced = http_->TraceJsonFile(Trace(nullptr, 4, c.traced));
    ASSERT_TRUE(traced);
    if (c.progress.empty()) {
      EXPECT_EQ(objects->asked, std::vector<std::string>{std::string("trace ") + c.traced});
      continue;
    }
    EXPECT_TRUE(objects->asked.empty());
    EXPECT_EQ(traced->GetName(), std::string("http response to [trace 4 ") + c.traced + "]");
    std::vector<std::string> progress;
    traced->Progress(ReactorDeferred::ProgressCb(
        [&progress](const std::string& state) { progress.push_back(state); }));
    EXPECT_EQ(progress, std::vector<std::string>{c.progress});
    // The notification does not settle the trace; it stays open, as a trace that can report again
    // would.
    EXPECT_EQ(Outcome(*traced), "waiting");
    traced->ResolveWithMsg("test over");
  }
  EXPECT_NE(Errors().find("error code 404: "), std::string::npos);
}

}  // namespace
}  // namespace veldrin::rpc
