/*
 * Drives a Browser through a fake transport: a test waits for a DevTools command the browser sent,
 * answers it or raises an event by hand, and checks the commands, log lines and display hand-overs
 * that follow. Make builds the browser and Start plays the four replies that bring the page up, so
 * tests of a working page call both, in that order. The canned replies, the page events and the
 * assertions share the ids 7F3A (page target and top frame) and S1 (session). Many tests compare
 * whole log lines, so a changed wording or level in the browser breaks them.
 */
#include "chromium/browser/browser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chromium/browser/base64.h"
#include "chromium/browser/tests/fake_transport.h"
#include "chromium/browser/tests/test_png.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::chromium {
namespace {

using testing::FakeTransport;
using testing::SentCommand;

// Recorded from the headless shell.
const char kVersion[] =
    R"({"protocolVersion":"1.3","product":"HeadlessChrome/156.0.8078.159",)"
    R"("revision":"@6c1a0b2","userAgent":"Mozilla/5.0 HeadlessChrome/156","jsVersion":"15.6"})";
// The browser's own target comes first, so code that simply took the first entry would attach to
// the wrong one.
const char kTargets[] =
    R"({"targetInfos":[{"targetId":"B1","type":"browser","title":"","url":"","attached":true},)"
    R"({"targetId":"7F3A","type":"page","title":"about:blank","url":"about:blank",)"
    R"("attached":false,"canAccessOpener":false,"browserContextId":"C9"}]})";
// PageEvent sends its events under this same session id; the two must stay equal.
const char kAttached[] = R"({"sessionId":"S1"})";
// The frame has no parentId, which makes it the top frame. Its id is the one navigations must
// name.
const char kFrameTree[] =
    R"({"frameTree":{"frame":{"id":"7F3A","loaderId":"L1","url":"about:blank",)"
    R"("domainAndRegistry":"","securityOrigin":"://","mimeType":"text/html"}}})";

// Each line is the level, a space and the message, as in "1 cef started.", so one comparison
// checks both level and text.
std::vector<std::string> BrowserLines(const veldrin::testing::LogFile& log) {
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries())
    if (entry.category == "browser")
      lines.push_back(std::to_string(entry.level) + " " + entry.message);
  return lines;
}

// Matches a whole line, level included, not a part of one.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A frame of the view's size, every pixel `fill`.
std::vector<uint32_t> Fill(const csg::Point2i& size, uint32_t fill) {
  return std::vector<uint32_t>(size_t(size.x) * size.y, fill);
}

// The fixture keeps a plain pointer to the transport it hands over, usable only while the browser
// lives. What must be read after the browser is gone comes from `record_`, which the fixture
// shares with the transport.
class BrowserTest : public ::testing::Test {
 protected:
  void Make(const csg::Point2i& size = csg::Point2i(8, 4), BrowserWindow window = {}) {
    auto transport = std::make_unique<FakeTransport>(record_);
    // Taken before the move below, which leaves the local pointer null.
    transport_ = transport.get();
    browser_ = std::make_unique<Browser>(std::move(window), size, std::move(transport), 30);
    size_ = size;
  }
  // The replies of the start-up, as the browser gives them.
  void Start() {
    // The replies follow the order of the start-up: the attach reply brings the session and the
    // frame tree brings the top frame, after which the page takes navigations.
    transport_->Reply(transport_->WaitFor("Browser.getVersion"), kVersion);
    transport_->Reply(transport_->WaitFor("Target.getTargets"), kTargets);
    transport_->Reply(transport_->WaitFor("Target.attachToTarget"), kAttached);
    transport_->Reply(transport_->WaitFor("Page.getFrameTree"), kFrameTree);
  }
  // For events of the page; those of the browser itself go through `transport_->Event` without a
  // session.
  void PageEvent(const std::string& method, const std::string& params) {
    transport_->Event(method, params, "S1");
  }
  // `ack` is the frame's own number, which the browser must send back, and has nothing to do with
  // session S1. The metadata says 8 by 4 whatever `size` is; the size that counts in these tests
  // is the one of the encoded picture.
  void Frame(const std::vector<uint32_t>& pixels, const csg::Point2i& size, int ack = 1) {
    PageEvent("Page.screencastFrame",
              "{\"data\":\"" + EncodeBase64(testing::EncodePng(size.x, size.y, pixels)) +
                  "\",\"metadata\":{\"deviceWidth\":8,\"deviceHeight\":4},\"sessionId\":" +
                  std::to_string(ack) + "}");
  }
  // The regions the display hand-overs saw, as lists of boxes.
  std::vector<csg::Cube2i> HandOver() {
    // Empty means the callback was not called. A call with an empty region leaves one default box
    // instead, so a test that expects no hand-over fails on that too.
    std::vector<csg::Cube2i> boxes;
    browser_->UpdateDisplay(
        [&](const csg::Point2i& size, const csg::Region2i& region, const uint32_t* pixels) {
          // A test that resizes the view must set `size_` itself before its next hand-over.
          EXPECT_EQ(size, size_);
          EXPECT_NE(pixels, nullptr);
          for (const auto& box : region.GetContents()) boxes.push_back(box);
          if (boxes.empty()) boxes.push_back(csg::Cube2i());  // called with nothing: a fault
        });
    return boxes;
  }

  // Declared before the browser and so destroyed after it: the log and its level still stand while
  // the browser shuts down.
  veldrin::testing::LogFile log_;
  veldrin::testing::ScopedCategoryLevel level_{log::categories.browser, log::kSpam};
  std::shared_ptr<testing::TransportRecord> record_ = std::make_shared<testing::TransportRecord>();
  FakeTransport* transport_ = nullptr;
  std::unique_ptr<Browser> browser_;
  csg::Point2i size_;
};

TEST_F(BrowserTest, StartsAttachesToThePageAndSetsItUp) {
  Make();
  // A zero timeout asks for the state without waiting. The version reply alone makes the browser
  // count as started, before any page is attached.
  EXPECT_FALSE(browser_->WaitUntilStarted(std::chrono::milliseconds(0)));
  transport_->Reply(transport_->WaitFor("Browser.getVersion"), kVersion);
  EXPECT_TRUE(browser_->WaitUntilStarted(std::chrono::milliseconds(0)));
  EXPECT_TRUE(transport_->WaitFor("Target.setDiscoverTargets").params.Get<bool>("discover"));
  transport_->Reply(transport_->WaitFor("Target.getTargets"), kTargets);
  const SentCommand attach = transport_->WaitFor("Target.attachToTarget");
  EXPECT_EQ(attach.params.Get<std::string>("targetId"), "7F3A");  // the page, not the browser
  EXPECT_TRUE(attach.params.Get<bool>("flatten"));
  // From here on only commands sent after the attach reply are seen.
  transport_->ClearSent();
  transport_->Reply(attach, kAttached);
  const SentCommand frameTree = transport_->WaitFor("Page.getFrameTree");
  EXPECT_EQ(frameTree.sessionId, "S1");
  // The page is made only with its top frame.
  EXPECT_TRUE(transport_->Sent("Page.startScreencast").empty());
  transport_->Reply(frameTree, kFrameTree);

  // Commands for the page must carry the session of the attach reply; without it they would go to
  // the browser as a whole.
  for (const auto& command :
       {transport_->WaitFor("Fetch.enable"), transport_->WaitFor("Page.startScreencast"),
        transport_->WaitFor("Emulation.setDefaultBackgroundColorOverride")})
    EXPECT_EQ(command.sessionId, "S1");
  // The pattern matches every URL, so each request of the page is paused and can be offered to the
  // handler.
  EXPECT_EQ(transport_->WaitFor("Fetch.enable").params.Get<json::Node>("patterns").Write(),
            R"([{"urlPattern":"*"}])");
  // An alpha of 0 keeps the page's empty parts transparent in the frames.
  EXPECT_EQ(transport_->WaitFor("Emulation.setDefaultBackgroundColorOverride").params.Write(),
            R"({"color":{"r":0,"g":0,"b":0,"a":0}})");
  const SentCommand screencast = transport_->WaitFor("Page.startScreencast");
  EXPECT_EQ(screencast.params.Get<std::string>("format"), "png");
  EXPECT_EQ(screencast.params.Get<int>("maxWidth"), 8);
  EXPECT_EQ(screencast.params.Get<int>("everyNthFrame"), 1);
  // The enables come before anything the page could act on.
  const std::vector<std::string> methods = transport_->SentMethods();
  // A command that was not sent is found at the end of the list, so a missing Fetch.enable fails
  // this check as well.
  EXPECT_LT(std::find(methods.begin(), methods.end(), "Fetch.enable"),
            std::find(methods.begin(), methods.end(), "Page.startScreencast"));
  const auto lines = BrowserLines(log_);
  EXPECT_TRUE(Contains(lines, "1 cef started."));
  EXPECT_TRUE(Contains(lines, "1 browser version: HeadlessChrome/156.0.8078.159 (protocol 1.3)"));
  EXPECT_TRUE(Contains(lines, "5 OnAfterCreated called."));
}

TEST_F(BrowserTest, WithoutAPageTargetItMakesOneAndAFailedAttachLeavesItBuffering) {
  Make();
  transport_->Reply(transport_->WaitFor("Browser.getVersion"), kVersion);
  // With no target listed, the browser has to make a page of its own, and goes on to attach to it.
  transport_->Reply(transport_->WaitFor("Target.getTargets"), R"({"targetInfos":[]})");
  const SentCommand create = transport_->WaitFor("Target.createTarget");
  EXPECT_EQ(create.params.Get<std::string>("url"), "about:blank");
  transport_->Reply(create, R"({"targetId":"N1"})");
  transport_->ReplyError(transport_->WaitFor("Target.attachToTarget"), "No target with given id");
  EXPECT_TRUE(Contains(BrowserLines(log_), "1 Could not create browser"));
  // After the failed attach there is still no page, so the URL is logged as buffered and no
  // Page.navigate goes out.
  browser_->Navigate("http://veldrin/ui/index.html");
  EXPECT_TRUE(Contains(BrowserLines(log_), "1 Navigate called without an existing browser!"));
  EXPECT_TRUE(transport_->Sent("Page.navigate").empty());
}

TEST_F(BrowserTest, RightAfterConstructionTheViewIsTheScreenAndTransparent) {
  Make(csg::Point2i(6, 3));
  // A point takes the mouse only where the view has some alpha, and a new view has none.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_FALSE(browser_->HasMouseFocus(x, y));
  EXPECT_TRUE(HandOver().empty());
  const auto lines = BrowserLines(log_);
  ASSERT_FALSE(lines.empty());
  // rfind from position 0 tests for a prefix: the buffer's address follows and differs from run to
  // run.
  EXPECT_EQ(lines[0].rfind("3 browser frame buffer resized to (6, 3)(buf:0x", 0), 0u) << lines[0];
}

TEST_F(BrowserTest, NavigationsBeforeThePageAreBufferedAndTheLastOneLoads) {
  Make();
  browser_->Navigate("http://veldrin/ui/first.html");
  browser_->Navigate("http://veldrin/ui/second.html");
  const std::string first = "1 Navigate called without an existing browser!";
  const std::string again =
      "1 Navigate called without an existing browser AND was already buffered!";
  std::vector<std::string> lines = BrowserLines(log_);
  lines.erase(lines.begin());  // the first sizing
  // The first call logs one line. The second logs that line again and then that a URL was already
  // waiting, which makes three.
  EXPECT_EQ(lines, (std::vector<std::string>{first, first, again}));
  Start();
  const SentCommand navigate = transport_->WaitFor("Page.navigate");
  EXPECT_EQ(navigate.params.Get<std::string>("url"), "http://veldrin/ui/second.html");
  EXPECT_EQ(navigate.sessionId, "S1");
  // The first URL was replaced, not queued: one navigation goes out, for the second.
  EXPECT_EQ(transport_->Sent("Page.navigate").size(), 1u);
  EXPECT_TRUE(Contains(BrowserLines(log_), "1 Doing a buffered navigation...."));
}

TEST_F(BrowserTest, NavigateWithThePageLoadsAtOnceInTheTopFrameAndSaysNothing) {
  Make();
  Start();
  // The count is taken after the start-up, so an equal count below means the navigation itself
  // logged nothing.
  const size_t before = BrowserLines(log_).size();
  browser_->Navigate("http://veldrin/ui/index.html");
  const SentCommand navigate = transport_->WaitFor("Page.navigate");
  EXPECT_EQ(navigate.params.Write(), R"({"url":"http://veldrin/ui/index.html","frameId":"7F3A"})");
  EXPECT_EQ(BrowserLines(log_).size(), before);
}

// The new document gets the view's metrics as they are at its navigation:
// the window's size and the scale that fits it.
TEST_F(BrowserTest, EachNavigationGivesThePageTheViewsCurrentMetrics) {
  // The view starts at one size and is then resized, so metrics left over from the start would
  // differ from the ones expected.
  Make(csg::Point2i(1920, 1080));
  Start();
  browser_->OnScreenResize(csg::Cube2i(csg::Point2i(0, 0), csg::Point2i(1280, 720)));
  // The second argument counts from 0: 1 waits for the second such command, the first having been
  // sent during the start-up.
  const std::string resized =
      transport_->WaitFor("Emulation.setDeviceMetricsOverride", 1).params.Write();
  transport_->ClearSent();
  browser_->Navigate("http://veldrin/ui/index.html");
  const SentCommand metrics = transport_->WaitFor("Emulation.setDeviceMetricsOverride");
  EXPECT_EQ(metrics.params.Write(), resized);
  EXPECT_EQ(metrics.sessionId, "S1");
  const std::vector<std::string> methods = transport_->SentMethods();
  // The metrics must follow the navigation, so that they apply to the new document.
  EXPECT_LT(std::find(methods.begin(), methods.end(), "Page.navigate"),
            std::find(methods.begin(), methods.end(), "Emulation.setDeviceMetricsOverride"));
}

TEST_F(BrowserTest, APageWithoutATopFrameDropsNavigationsUntilOneArrives) {
  Make();
  browser_->Navigate("http://veldrin/ui/buffered.html");
  transport_->Reply(transport_->WaitFor("Browser.getVersion"), kVersion);
  transport_->Reply(transport_->WaitFor("Target.getTargets"), kTargets);
  transport_->Reply(transport_->WaitFor("Target.attachToTarget"), kAttached);
  // The session exists but its top frame is unknown: the state in which navigations are dropped
  // and no longer buffered.
  transport_->ReplyError(transport_->WaitFor("Page.getFrameTree"), "Page not ready");
  // The page exists: the buffered URL is tried, and dropped like a later one.
  browser_->Navigate("http://veldrin/ui/later.html");
  std::vector<std::string> lines = BrowserLines(log_);
  const auto made = std::find(lines.begin(), lines.end(), "5 OnAfterCreated called.");
  ASSERT_NE(made, lines.end());
  // Two equal lines are expected after the page is made: one for the buffered URL, tried at once,
  // and one for the later call.
  EXPECT_EQ(
      std::vector<std::string>(made + 1, lines.end()),
      (std::vector<std::string>{"1 Doing a buffered navigation....",
                                "1 No browser frame available!", "1 No browser frame available!"}));
  EXPECT_TRUE(transport_->Sent("Page.navigate").empty());
  // A child frame is no top frame; the page's own first document is.
  PageEvent("Page.frameNavigated",
            R"({"frame":{"id":"F2","parentId":"7F3A","url":"about:blank"}})");
  // The frame just reported has a parentId, so there is still no frame to load into.
  browser_->Navigate("http://veldrin/ui/index.html");
  EXPECT_TRUE(transport_->Sent("Page.navigate").empty());
  PageEvent("Page.frameNavigated", R"({"frame":{"id":"7F3A","url":"about:blank"}})");
  browser_->Navigate("http://veldrin/ui/index.html");
  EXPECT_EQ(transport_->WaitFor("Page.navigate").params.Get<std::string>("frameId"), "7F3A");
  // Only the last call went out; the earlier URLs were dropped and do not come back once a frame
  // is known.
  EXPECT_EQ(transport_->Sent("Page.navigate").size(), 1u);
}

// A paused request as the browser reports it.
std::string Paused(const std::string& id, const std::string& url, const std::string& type,
                   const std::string& postEntries = "") {
  // The request object is left open here so that body entries can be added; the return statement
  // closes it. requestId must stay the first field, because a test below cuts the id out of the
  // text by position.
  std::string request = "{\"url\":\"" + url + "\",\"method\":\"GET\",\"headers\":{}";
  if (!postEntries.empty()) request += ",\"postDataEntries\":" + postEntries;
  return "{\"requestId\":\"" + id + "\",\"request\":" + request + "},\"frameId\":\"7F3A\"," +
         "\"resourceType\":\"" + type + "\",\"networkId\":\"" + id + "\"}";
}

struct FetchOutcome {
  std::string method;  // what answered the request
  std::string path;    // what the handler saw; "" when it was not called
};

TEST_F(BrowserTest, OnlyTheArmedNavigationLoadsADocument) {
  Make();
  Start();
  std::vector<std::string> handled;
  browser_->SetRequestHandler([&](const IBrowser::Request& request, auto deferred) {
    handled.push_back(request.path);
    deferred->ResolveWithContent("<p>ok</p>", "text/html");
  });
  // The paused request below lacks the fragment, as requests do, and must still be recognised as
  // this navigation.
  browser_->Navigate("http://veldrin/ui/index.html#top");
  struct Case {
    const char* name;
    std::string params;
    const char* answer;
  };
  // The cases run in order against one browser and depend on each other: the navigation allows one
  // document load, the first case uses it up, and the same URL is refused in the fourth.
  const Case cases[] = {
      {"the navigation", Paused("1", "http://veldrin/ui/index.html", "Document"),
       "Fetch.fulfillRequest"},
      {"a script", Paused("2", "http://veldrin/ui/app.js", "Script"), "Fetch.fulfillRequest"},
      {"a link clicked", Paused("3", "http://veldrin/ui/other.html", "Document"),
       "Fetch.failRequest"},
      {"the navigation again", Paused("4", "http://veldrin/ui/index.html", "Document"),
       "Fetch.failRequest"},
      {"a frame elsewhere", Paused("5", "https://example.com/", "Document"), "Fetch.failRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting the earlier answers of this kind gives the index of the next one, so WaitFor cannot
    // return an old answer.
    const size_t before = transport_->Sent(c.answer).size();
    PageEvent("Fetch.requestPaused", c.params);
    const SentCommand answer = transport_->WaitFor(c.answer, before);
    // The text before the id, {"requestId":", is 14 characters long, so the id is character 14.
    // This holds for ids of one character.
    EXPECT_EQ(answer.params.Get<std::string>("requestId"), c.params.substr(14, 1));
    if (std::string(c.answer) == "Fetch.failRequest") {
      EXPECT_EQ(answer.params.Get<std::string>("errorReason"), "Aborted");
    }
  }
  // Refused documents must not reach the handler at all, so just the two fulfilled paths are
  // listed.
  EXPECT_EQ(handled, (std::vector<std::string>{"/ui/index.html", "/ui/app.js"}));
}

TEST_F(BrowserTest, WithoutAHandlerRequestsGoOnToTheNetwork) {
  Make();
  Start();
  // With no handler set, Intercept returns null, and the request is passed on unchanged under its
  // id.
  PageEvent("Fetch.requestPaused", Paused("9", "http://veldrin/ui/app.js", "Script"));
  EXPECT_EQ(transport_->WaitFor("Fetch.continueRequest").params.Write(), R"({"requestId":"9"})");
}

TEST_F(BrowserTest, RequestsReachTheHandlerAndTheirRepliesThePage) {
  Make();
  Start();
  std::mutex lock;  // the handler runs on the request thread
  std::vector<IBrowser::Request> seen;
  std::shared_ptr<rpc::HttpDeferred> kept;
  browser_->SetRequestHandler([&](const IBrowser::Request& request, auto deferred) {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(request);
    if (request.path == "/r/late") kept = deferred;
    if (request.path == "/r/now") {
      rpc::HttpResponse reply;
      reply.code = 201;
      // The length is given because the content starts with a NUL, at which a plain literal would
      // end. The bytes must reach the page unchanged through base64.
      reply.content = std::string("\x00\xFF", 2);
      reply.mimeType = "application/octet-stream";
      // Given in reverse on purpose: Response keeps headers in a multimap ordered by name, so X-A
      // comes out first below.
      reply.headers = {{"X-B", "two"}, {"X-A", "one"}};
      deferred->Resolve(reply);
    }
    // "/r/dropped" keeps nothing
  });
  // A NUL and a byte that is not valid UTF-8 show that the body is carried as bytes and not as
  // text.
  const std::string body = EncodeBase64(std::string("a\xFF\x00z", 4));
  PageEvent("Fetch.requestPaused",
            Paused("1", "http://veldrin/r/now?n=12&s=x", "XHR", "[{\"bytes\":\"" + body + "\"}]"));
  const SentCommand now = transport_->WaitFor("Fetch.fulfillRequest");
  EXPECT_EQ(now.params.Get<int>("responseCode"), 201);
  EXPECT_EQ(now.params.Get<std::string>("body"), EncodeBase64(std::string("\x00\xFF", 2)));
  EXPECT_EQ(now.params.Get<json::Node>("responseHeaders").Write(),
            R"([{"name":"X-A","value":"one"},{"name":"X-B","value":"two"},)"
            R"({"name":"Content-Type","value":"application/octet-stream"}])");

  // Two body elements reach the handler as no body; a dropped deferred
  // answers 500.
  PageEvent("Fetch.requestPaused", Paused("2", "http://veldrin/r/dropped", "XHR",
                                          R"([{"bytes":"YQ=="},{"bytes":"Yg=="}])"));
  // The handler kept no copy, so the deferred dies unsettled when Intercept returns, and its fail
  // callback supplies the answer.
  const SentCommand dropped = transport_->WaitFor("Fetch.fulfillRequest", 1);
  EXPECT_EQ(dropped.params.Get<int>("responseCode"), 500);
  std::string text;
  ASSERT_TRUE(DecodeBase64(dropped.params.Get<std::string>("body"), text));
  EXPECT_EQ(text, "uninitialized error");

  // Settled later, on another thread.
  PageEvent("Fetch.requestPaused", Paused("3", "http://veldrin/r/late", "XHR"));
  std::shared_ptr<rpc::HttpDeferred> late;
  // The handler runs on another thread, so its copy is polled for, up to 1000 times 10 ms. The
  // lock is let go before each sleep, or the handler could not store it.
  for (int i = 0; i < 1000 && !late; ++i) {
    {
      std::lock_guard<std::mutex> hold(lock);
      late = kept;
    }
    if (!late) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(late);
  // The third request has reached the handler but is not settled, so there are still only the two
  // earlier answers.
  EXPECT_EQ(transport_->Sent("Fetch.fulfillRequest").size(), 2u);
  // Joined at once: the reply has been settled from the other thread before the wait below begins.
  std::thread([late] { late->ResolveWithContent("{}", "application/json"); }).join();
  const SentCommand settled = transport_->WaitFor("Fetch.fulfillRequest", 2);
  EXPECT_EQ(settled.params.Get<std::string>("requestId"), "3");
  EXPECT_EQ(settled.params.Get<int>("responseCode"), 200);

  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].postdata, std::string("a\xFF\x00z", 4));
  // The query value 12 arrives as a number and x as a string.
  EXPECT_EQ(seen[0].query.Write(), R"({"n":12,"s":"x"})");
  // ReadPostData passes on a body of exactly one element; the request with two elements gives an
  // empty string.
  EXPECT_EQ(seen[1].postdata, "");
}

// A body that is no UTF-8 comes in the browser's report as text with lone
// surrogates, beside its bytes: the request still reaches the handler with
// those bytes, and its answer reaches the page.
TEST_F(BrowserTest, ARequestWhoseBodyTextHoldsALoneSurrogateIsStillAnswered) {
  Make();
  Start();
  std::mutex lock;  // the handler runs on the request thread
  std::vector<std::string> bodies;
  browser_->SetRequestHandler([&](const IBrowser::Request& request, auto deferred) {
    {
      std::lock_guard<std::mutex> hold(lock);
      bodies.push_back(request.postdata);
    }
    rpc::HttpResponse reply;
    reply.code = 500;
    reply.content = "unreadable body";
    deferred->Resolve(reply);
  });
  // ED A0 80 is the surrogate D800 written as if it were a UTF-8 character, which UTF-8 does not
  // allow. The length counts the 5 bytes.
  const std::string bytes("a\xED\xA0\x80z", 5);
  // The raw strings keep their backslashes, so the browser has to parse the escapes itself; the
  // last case puts the invalid bytes into the message directly.
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"high alone", R"(a\ud800z)"},
      {"low alone", R"(a\udc00z)"},
      {"high at the end", R"(az\ud800)"},
      {"two highs", R"(\ud800\ud800)"},
      {"a pair, then a low alone", R"(\ud83d\ude00\udfff)"},
      {"the bytes themselves", "a\xED\xA0\x80z"},
  };
  size_t answered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids start at 1 and answer indexes at 0: the first case has id 1 and waits for answer 0,
    // after which the count moves on.
    const std::string id = std::to_string(answered + 1);
    std::string params = Paused(id, "http://veldrin/r/call?fn=f", "XHR",
                                "[{\"bytes\":\"" + EncodeBase64(bytes) + "\"}]");
    // Where the browser writes it: the request's text form of the body.
    const std::string request = "\"request\":{";
    // Inserted as the first member of the request object, directly behind its opening brace.
    params.insert(params.find(request) + request.size(),
                  std::string("\"postData\":\"") + c.text + "\",");
    PageEvent("Fetch.requestPaused", params);
    const SentCommand answer = transport_->WaitFor("Fetch.fulfillRequest", answered++);
    EXPECT_EQ(answer.params.Get<std::string>("requestId"), id);
    EXPECT_EQ(answer.params.Get<int>("responseCode"), 500);
  }
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(bodies.size(), answered);
  // All cases share the same bytes, so equal bodies show that the differing text forms had no
  // influence.
  for (const std::string& body : bodies) EXPECT_EQ(body, bytes);
  // This line would mean that the whole message was thrown away, and its request with it.
  for (const std::string& line : BrowserLines(log_))
    EXPECT_EQ(line.find("unreadable message"), std::string::npos) << line;
}

TEST_F(BrowserTest, AReplySettledAfterTheBrowserIsGoneSendsNothing) {
  Make();
  Start();
  std::shared_ptr<rpc::HttpDeferred> kept;
  std::mutex lock;
  browser_->SetRequestHandler([&](const IBrowser::Request&, auto deferred) {
    std::lock_guard<std::mutex> hold(lock);
    kept = deferred;
  });
  PageEvent("Fetch.requestPaused", Paused("1", "http://veldrin/r/slow", "XHR"));
  // The deferred must be in hand before the browser is destroyed; otherwise nothing would be left
  // to settle late.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (kept) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The transport goes with the browser, so `transport_` must not be used from here on; the shared
  // record is read instead.
  browser_.reset();
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_TRUE(kept);
  kept->ResolveWithContent("late", "text/plain");
  // The close command is still the last one recorded, so the late reply sent nothing after it.
  EXPECT_EQ(record_->sent.back().method, "Browser.close");
  EXPECT_EQ(record_->shutdowns, std::vector<std::chrono::milliseconds>{Browser::kCloseGrace});
}

TEST_F(BrowserTest, FramesPaintWhatChangedAndHandItOverOnce) {
  Make();
  Start();
  // Premultiplied half-transparent blue at (2, 1) and (3, 1); opaque red at (5, 3).
  std::vector<uint32_t> pixels = Fill(size_, 0);
  // Pixels are indexed by row times width plus column: (2, 1) is 1 * 8 + 2 = 10.
  pixels[1 * 8 + 2] = pixels[1 * 8 + 3] = 0x80000080;
  const std::vector<uint32_t> first = pixels;
  Frame(first, size_, 7);
  EXPECT_EQ(transport_->WaitFor("Page.screencastFrameAck").params.Get<int>("sessionId"), 7);
  EXPECT_TRUE(browser_->HasMouseFocus(2, 1));
  EXPECT_FALSE(browser_->HasMouseFocus(1, 1));
  // The far corner is exclusive: (2, 1) to (4, 2) covers the two changed pixels of row 1.
  EXPECT_EQ(HandOver(), (std::vector<csg::Cube2i>{{csg::Point2i(2, 1), csg::Point2i(4, 2)}}));
  // The first hand-over emptied the dirty region, so a second has nothing to show.
  EXPECT_TRUE(HandOver().empty());

  // The same frame again: painted, nothing changed.
  Frame(first, size_, 8);
  EXPECT_TRUE(HandOver().empty());
  EXPECT_TRUE(Contains(BrowserLines(log_), "7 updating display ignored (dirty region is empty)."));

  // Two frames between hand-overs: one hand-over with both changes.
  pixels[3 * 8 + 5] = 0xFFFF0000;
  Frame(pixels, size_);
  pixels[0] = 0x01000000;
  Frame(pixels, size_);
  csg::Region2i handed;
  browser_->UpdateDisplay(
      [&](const csg::Point2i&, const csg::Region2i& region, const uint32_t* fb) {
        handed = region;
        // The buffer holds the whole view and not just the dirty part: the blue pixel of the first
        // frame is still in it.
        EXPECT_EQ(fb[3 * 8 + 5], 0xFFFF0000u);
        EXPECT_EQ(fb[1 * 8 + 2], 0x80000080u);
      });
  // One changed pixel from each frame: the region is their union and not a box around both, which
  // would cover 6 by 4 pixels.
  EXPECT_EQ(handed.GetArea(), 2);
  EXPECT_TRUE(handed.Contains(csg::Point2i(5, 3)));
  EXPECT_TRUE(handed.Contains(csg::Point2i(0, 0)));
  EXPECT_TRUE(browser_->HasMouseFocus(0, 0));  // alpha 1 counts
  // Points just outside the view, left of it and at x equal to its width, never have the focus.
  EXPECT_FALSE(browser_->HasMouseFocus(-1, 0));
  EXPECT_FALSE(browser_->HasMouseFocus(8, 0));
  const auto lines = BrowserLines(log_);
  EXPECT_TRUE(Contains(lines, "5 processing paint request from browser (size:(8, 4))"));
  EXPECT_TRUE(Contains(lines, "7 adding ((2, 1) - (4, 2)) to dirty region"));
  EXPECT_TRUE(Contains(lines, "7 updating display (size:(8, 4) bounds:((2, 1) - (4, 2)))"));
}

TEST_F(BrowserTest, TheFirstPaintNamesItsThreadAndNoLaterOneDoes) {
  Make();
  Start();
  std::string firstName, secondName;
  // The browser handles an event on the thread that delivers it, so the name it gives can be read
  // back in the same function. Each paint gets a fresh thread, so a name set by the second one
  // would show.
  std::thread([&] {
    Frame(Fill(size_, 0xFF000001), size_);
    firstName = log::GetCurrentThreadName();
  }).join();
  std::thread([&] {
    Frame(Fill(size_, 0xFF000002), size_);
    secondName = log::GetCurrentThreadName();
  }).join();
  EXPECT_EQ(firstName, "cef");
  EXPECT_NE(secondName, "cef");
}

TEST_F(BrowserTest, FramesOfAnotherSizeAreDroppedUnlessOnePixelOff) {
  Make();
  Start();
  // Four columns short is too far off: the frame is logged and dropped, and the view stays
  // transparent.
  Frame(Fill(csg::Point2i(4, 4), 0xFF00FF00), csg::Point2i(4, 4));
  EXPECT_TRUE(HandOver().empty());
  EXPECT_FALSE(browser_->HasMouseFocus(0, 0));
  EXPECT_TRUE(
      Contains(BrowserLines(log_), "3 ignoring paint request from browser ((4, 4) != (8, 4))"));
  // One column short: padded with transparent pixels.
  Frame(Fill(csg::Point2i(7, 4), 0xFF00FF00), csg::Point2i(7, 4));
  // Column 6 is the last one the frame brought; column 7 is padding with alpha 0 and takes no
  // mouse.
  EXPECT_TRUE(browser_->HasMouseFocus(6, 3));
  EXPECT_FALSE(browser_->HasMouseFocus(7, 3));
  // The padded column equals the transparent one already there, so it is not part of the change
  // and the box ends at 7.
  EXPECT_EQ(HandOver(), (std::vector<csg::Cube2i>{{csg::Point2i(0, 0), csg::Point2i(7, 4)}}));
  // Two columns more than the view: refused from its header, never decoded.
  Frame(Fill(csg::Point2i(10, 4), 0xFFFF0000), csg::Point2i(10, 4));
  // The limit is one pixel more than the view on each side, 9 by 5 for 8 by 4, which leaves room
  // for the accepted difference of one.
  EXPECT_TRUE(Contains(BrowserLines(log_),
                       "3 ignoring unreadable frame from browser: its header claims 10 by 4 "
                       "pixels, more than the 9 by 5 that can be shown"));
  // Garbage in place of a PNG changes nothing and the browser goes on.
  PageEvent("Page.screencastFrame", R"({"data":"bm90IGEgcG5n","sessionId":3})");
  transport_->Deliver("this is no JSON");
  transport_->Deliver(R"(["an array"])");
  // This is the fourth frame, hence index 3: frames that were dropped or could not be read are
  // acknowledged too.
  EXPECT_EQ(transport_->WaitFor("Page.screencastFrameAck", 3).params.Get<int>("sessionId"), 3);
  EXPECT_TRUE(browser_->HasMouseFocus(6, 3));
  const auto lines = BrowserLines(log_);
  EXPECT_TRUE(Contains(lines, "3 ignoring unreadable frame from browser"));
  EXPECT_TRUE(Contains(lines, "3 ignoring unreadable message from browser (15 bytes)"));
}

TEST(BrowserZoom, ScalesThePageAsIfTheViewWere1920By1080) {
  // A level is the logarithm to base 1.2 of the scale, and the scale is the smaller of the two
  // side ratios. 1920 by 1200 has ratios 1 and 1.11, so its level is 0; 1280 by 720 has 2/3, and
  // ln(2/3) / ln(1.2) is -2.2239.
  const struct {
    csg::Point2i size;
    double level;
  } cases[] = {
      {{1920, 1080}, 0},      {{1920, 1200}, 0},      {{1280, 720}, -2.2239},
      {{1366, 768}, -1.8699}, {{3840, 2160}, 3.8018},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.size.x) + "x" + ::testing::PrintToString(c.size.y));
    // Half a unit of the fourth decimal, the precision of the table.
    EXPECT_NEAR(Browser::ZoomLevel(c.size), c.level, 5e-5);
  }
}

TEST_F(BrowserTest, ResizingZoomsThePageAndRepaintsTheWholeView) {
  Make(csg::Point2i(1920, 1080));
  Start();
  const SentCommand initial = transport_->WaitFor("Emulation.setDeviceMetricsOverride");
  EXPECT_EQ(initial.params.Write(),
            R"({"width":1920,"height":1080,"deviceScaleFactor":1,"mobile":false})");
  // The same size elsewhere on the screen changes nothing; no size at all is ignored.
  browser_->OnScreenResize(csg::Cube2i(csg::Point2i(10, 10), csg::Point2i(1930, 1090)));
  browser_->OnScreenResize(csg::Cube2i(csg::Point2i(0, 0), csg::Point2i(0, 720)));
  browser_->OnScreenResize(csg::Cube2i(csg::Point2i(0, 0), csg::Point2i(1280, -1)));
  // Still just the one from the start-up: none of the three calls sent anything.
  EXPECT_EQ(transport_->Sent("Emulation.setDeviceMetricsOverride").size(), 1u);

  browser_->OnScreenResize(csg::Cube2i(csg::Point2i(0, 0), csg::Point2i(1280, 720)));
  const SentCommand zoomed = transport_->WaitFor("Emulation.setDeviceMetricsOverride", 1);
  // The page keeps its layout of 1920 by 1080; only the scale follows the window, 1280 / 1920 =
  // 2/3.
  EXPECT_EQ(zoomed.params.Get<int>("width"), 1920);
  EXPECT_EQ(zoomed.params.Get<int>("height"), 1080);
  EXPECT_NEAR(zoomed.params.Get<double>("deviceScaleFactor"), 2.0 / 3.0, 1e-9);
  // The screencast is started again, because its largest picture size is set at the start and must
  // follow the window.
  const SentCommand screencast = transport_->WaitFor("Page.startScreencast", 1);
  EXPECT_EQ(screencast.params.Get<int>("maxWidth"), 1280);
  EXPECT_EQ(screencast.params.Get<int>("maxHeight"), 720);
  // Nothing to show before the browser repaints; then all of it.
  size_ = csg::Point2i(1280, 720);
  EXPECT_TRUE(HandOver().empty());
  // A wholly transparent frame equals an empty view, so comparing pixels would find no change; the
  // full box below comes from the resize.
  Frame(Fill(size_, 0), size_);
  EXPECT_EQ(HandOver(), (std::vector<csg::Cube2i>{{csg::Point2i(0, 0), csg::Point2i(1280, 720)}}));
  // The end of every load applies the zoom again.
  PageEvent("Page.frameStoppedLoading", R"({"frameId":"7F3A"})");
  // The third metrics command, after those of the start-up and the resize.
  EXPECT_EQ(transport_->WaitFor("Emulation.setDeviceMetricsOverride", 2).params.Write(),
            zoomed.params.Write());
}

TEST_F(BrowserTest, ABrowserMadeWithoutASizeWaitsForOne) {
  Make(csg::Point2i(0, 0));
  Start();
  // Waited for so that the page's set-up has got this far; without it, the two checks for absent
  // commands could pass just by running too early.
  transport_->WaitFor("Page.addScriptToEvaluateOnNewDocument");
  EXPECT_TRUE(transport_->Sent("Emulation.setDeviceMetricsOverride").empty());
  EXPECT_TRUE(transport_->Sent("Page.startScreencast").empty());
  EXPECT_FALSE(browser_->HasMouseFocus(0, 0));
  // The first real size sends what the start-up held back, the metrics and the screencast, with no
  // further call.
  browser_->OnScreenResize(csg::Cube2i(csg::Point2i(0, 0), csg::Point2i(1280, 720)));
  EXPECT_EQ(transport_->WaitFor("Emulation.setDeviceMetricsOverride").params.Get<int>("width"),
            1920);
  EXPECT_EQ(transport_->WaitFor("Page.startScreencast").params.Get<int>("maxHeight"), 720);
}

TEST_F(BrowserTest, WithoutAScreencastItPollsScreenshotsWithStraightAlpha) {
  Make();
  Start();
  // The error reply to the screencast command is what turns the browser to screenshots, which Work
  // then asks for.
  transport_->ReplyError(transport_->WaitFor("Page.startScreencast"),
                         "'Page.startScreencast' wasn't found");
  browser_->Work();
  const SentCommand shot = transport_->WaitFor("Page.captureScreenshot");
  EXPECT_EQ(shot.params.Get<std::string>("format"), "png");
  browser_->Work();  // one at a time
  // The first screenshot is still unanswered, so the second Work must not ask for another.
  EXPECT_EQ(transport_->Sent("Page.captureScreenshot").size(), 1u);
  std::vector<uint32_t> straight = Fill(size_, 0);
  straight[0] = 0x80FF0000;  // half-transparent pure red, not premultiplied
  transport_->Reply(shot,
                    "{\"data\":\"" + EncodeBase64(testing::EncodePng(8, 4, straight)) + "\"}");
  browser_->UpdateDisplay([](const csg::Point2i&, const csg::Region2i&, const uint32_t* fb) {
    // Decoding multiplies the alpha in: red 0xFF at alpha 0x80 becomes 0x80, and the alpha stays.
    EXPECT_EQ(fb[0], 0x80800000u);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  browser_->Work();
  // With the first screenshot answered, a later Work asks for the next.
  transport_->WaitFor("Page.captureScreenshot", 1);
}

TEST_F(BrowserTest, CursorChangesReachTheClientOnItsOwnThreadAsStandardShapes) {
  std::vector<CursorShape> asked;
  // The addresses serve as distinct fake cursors, which are compared but not dereferenced.
  static char slots[6];  // one address per shape
  const auto cursor = [](CursorShape shape) {
    return reinterpret_cast<GLFWcursor*>(&slots[int(shape)]);
  };
  BrowserWindow window;
  window.standardCursor = [&](CursorShape shape) {
    asked.push_back(shape);
    return cursor(shape);
  };
  Make(csg::Point2i(8, 4), window);
  Start();
  std::vector<GLFWcursor*> shown;
  browser_->SetCursorChangeCb([&](GLFWcursor* cursor) { shown.push_back(cursor); });
  PageEvent("Runtime.bindingCalled",
            R"({"name":"veldrinCursorChanged","payload":"pointer","executionContextId":1})");
  EXPECT_TRUE(shown.empty());  // not on the reader's thread
  // The first call delivers the change. The second, and the third after a binding of another name,
  // must add nothing, so one entry is expected in both lists.
  browser_->Work();
  browser_->Work();
  PageEvent("Runtime.bindingCalled", R"({"name":"otherBinding","payload":"text"})");
  browser_->Work();
  EXPECT_EQ(asked, std::vector<CursorShape>{CursorShape::Hand});
  EXPECT_EQ(shown, std::vector<GLFWcursor*>{cursor(CursorShape::Hand)});
}

TEST(CursorShape, CssCursorsBecomeTheNearestStandardShape) {
  // A cursor list with an image falls back to its closing keyword. Names without a standard shape,
  // such as wait, and an empty value give the arrow.
  const std::pair<const char*, CursorShape> cases[] = {
      {"auto", CursorShape::Arrow},          {"default", CursorShape::Arrow},
      {"text", CursorShape::IBeam},          {"pointer", CursorShape::Hand},
      {"crosshair", CursorShape::Crosshair}, {"ew-resize", CursorShape::HResize},
      {"row-resize", CursorShape::VResize},  {"url(a.cur) 3 4, pointer", CursorShape::Hand},
      {"wait", CursorShape::Arrow},          {"", CursorShape::Arrow},
  };
  for (const auto& c : cases) EXPECT_EQ(CursorShapeOfCss(c.first), c.second) << c.first;
}

TEST_F(BrowserTest, PopupsAreClosedAndThePageStays) {
  Make();
  Start();
  transport_->Event("Target.targetCreated",
                    R"({"targetInfo":{"targetId":"P2","type":"page","url":"about:blank",)"
                    R"("openerId":"7F3A","attached":false}})");
  transport_->Event("Target.targetCreated",
                    R"({"targetInfo":{"targetId":"W3","type":"service_worker","url":""}})");
  EXPECT_EQ(transport_->WaitFor("Target.closeTarget").params.Write(), R"({"targetId":"P2"})");
  // The service worker is no page and is left alone, so the popup's is the only close command.
  EXPECT_EQ(transport_->Sent("Target.closeTarget").size(), 1u);
  browser_->Navigate("http://veldrin/ui/index.html");
  EXPECT_EQ(transport_->WaitFor("Page.navigate").sessionId, "S1");
}

TEST_F(BrowserTest, InputIsForwardedOnlyAsRawMessagesOnceThePageExists) {
  Make();
  game_engine::Input input;
  input.type = game_engine::Input::RAW_INPUT;
  input.raw_input = {0x100, 0x41, 0x001E0001};
  // Input that comes before the page is accepted, but it is neither sent nor kept: the check after
  // the start-up still finds no key event.
  EXPECT_TRUE(browser_->OnInput(input));
  Start();
  // The raw message is the same as before and only the type differs, so it is the type that keeps
  // these back.
  for (int type : {game_engine::Input::MOUSE, game_engine::Input::KEYBOARD}) {
    game_engine::Input other = input;
    other.type = type;
    EXPECT_TRUE(browser_->OnInput(other));
  }
  EXPECT_TRUE(transport_->Sent("Input.dispatchKeyEvent").empty());
  EXPECT_TRUE(browser_->OnInput(input));
  const SentCommand key = transport_->WaitFor("Input.dispatchKeyEvent");
  EXPECT_EQ(key.sessionId, "S1");
  // The 0x41 in the raw message comes out as the key code of the letter A.
  EXPECT_EQ(key.params.Get<std::string>("code"), "KeyA");
}

TEST_F(BrowserTest, PageEventsAreLoggedInTheEnginesWords) {
  Make();
  Start();
  // The order matters: a request event gives the URL that a later failure with the same requestId
  // quotes, and the 404 of R1 is reported only when loading stops.
  const std::pair<const char*, const char*> events[] = {
      {"Page.frameStartedLoading", R"({"frameId":"7F3A"})"},
      {"Network.requestWillBeSent",
       R"({"requestId":"R1","type":"Document","frameId":"7F3A","request":{"url":"http://veldrin/ui/x.html"}})"},
      {"Network.responseReceived",
       R"({"requestId":"R1","type":"Document","frameId":"7F3A","response":{"status":404}})"},
      {"Page.frameNavigated",
       R"({"frame":{"id":"7F3A","url":"http://veldrin/ui/x.html","urlFragment":"#a"}})"},
      {"Page.frameNavigated",
       R"({"frame":{"id":"F2","parentId":"7F3A","url":"http://veldrin/ui/f.html"}})"},
      {"Page.frameStoppedLoading", R"({"frameId":"7F3A"})"},
      {"Network.requestWillBeSent",
       R"({"requestId":"R2","type":"Document","frameId":"7F3A","request":{"url":"http://veldrin/ui/y.html"}})"},
      {"Network.loadingFailed",
       R"({"requestId":"R2","type":"Document","errorText":"net::ERR_ABORTED","canceled":false})"},
      {"Network.requestWillBeSent",
       R"({"requestId":"R4","type":"Document","frameId":"7F3A","request":{"url":"http://veldrin/ui/z.html"}})"},
      {"Network.loadingFailed",
       R"({"requestId":"R4","type":"Document","errorText":"net::ERR_FAILED"})"},
      {"Network.loadingFailed", R"({"requestId":"R9","type":"Document","errorText":""})"},
      {"Network.loadingFailed",
       R"({"requestId":"R3","type":"Image","errorText":"net::ERR_FAILED"})"},
      {"Page.navigatedWithinDocument", R"({"frameId":"7F3A","url":"http://veldrin/ui/x.html#b"})"},
      {"Runtime.consoleAPICalled",
       R"({"type":"log","args":[{"type":"string","value":"a\n\nb"},{"type":"number","value":3},)"
       R"({"type":"object","description":"Object"}]})"},
      {"Runtime.exceptionThrown",
       R"({"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: boom"}}})"},
      {"Log.entryAdded",
       R"({"entry":{"source":"network","level":"error","text":"Failed to load resource"}})"},
  };
  for (const auto& event : events) PageEvent(event.first, event.second);
  std::vector<std::string> lines;
  // Drops the detail levels 5 and 7 and the lines of the sizing and the start-up, leaving those
  // caused by the events.
  for (const std::string& line : BrowserLines(log_))
    if (line[0] != '7' && line[0] != '5' && line.find("resized") == std::string::npos &&
        line.find("cef started") == std::string::npos && line.find("version") == std::string::npos)
      lines.push_back(line);
  // The child frame's navigation and the failed image leave no line. An aborted load is logged at
  // level 3, other failures at 1. R9 had no request event and no error text, so its line has just
  // the number. A console message is split at its line breaks, and its arguments are joined by
  // spaces.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "3 Loading state change: 1",
                       "3 Loading start",
                       "3 Address change: http://veldrin/ui/x.html#a",
                       "3 Loading ended with code 404",
                       "3 Loading state change: 0",
                       "3 Load error: -3: net::ERR_ABORTED (http://veldrin/ui/y.html)",
                       "1 Load error: -2: net::ERR_FAILED (http://veldrin/ui/z.html)",
                       "1 Load error: -2",
                       "3 Address change: http://veldrin/ui/x.html#b",
                       "3 console:a",
                       "3 console:",
                       "3 console:b 3 Object",
                       "3 console:Error: boom",
                       "3 console:Failed to load resource",
                   }));
}

TEST_F(BrowserTest, ABrowserThatDiesLeavesTheNullBrowserAndTheGameGoesOn) {
  int pumped = 0;
  BrowserWindow window;
  window.pump = [&pumped] { ++pumped; };
  Make(csg::Point2i(8, 4), window);
  Start();
  Frame(Fill(size_, 0xFF000000), size_);
  // The point has the focus first, so losing it below can only come from the closing.
  EXPECT_TRUE(browser_->HasMouseFocus(1, 1));
  transport_->Close();
  EXPECT_TRUE(browser_->IsClosed());
  EXPECT_TRUE(Contains(BrowserLines(log_), "1 Browser is being closed."));
  EXPECT_FALSE(browser_->HasMouseFocus(1, 1));
  browser_->Navigate("http://veldrin/ui/index.html");
  EXPECT_TRUE(Contains(BrowserLines(log_), "1 Navigate called without an existing browser!"));
  game_engine::Input input;
  input.type = game_engine::Input::RAW_INPUT;
  // Input is still reported as taken, though there is no page left to send it to.
  EXPECT_TRUE(browser_->OnInput(input));
  browser_->Work();
  // Work still runs the window's pump once a call, so the window goes on being served without a
  // browser.
  EXPECT_EQ(pumped, 1);
  EXPECT_TRUE(transport_->Sent("Page.navigate").empty());
}

TEST_F(BrowserTest, ABrowserThatNeverAnswersIsNotStarted) {
  Make();
  EXPECT_FALSE(browser_->WaitUntilStarted(std::chrono::milliseconds(20)));
  transport_->Close();
  // Closing the transport must not count as a start; five seconds is just the upper bound of the
  // wait.
  EXPECT_FALSE(browser_->WaitUntilStarted(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace veldrin::chromium
