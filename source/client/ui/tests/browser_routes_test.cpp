// The browser's requests: which paths are routes, the job queue between the
// request thread and the client thread, the route "call" and the picture
// routes.
#include "client/ui/browser_routes.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/ui/native_routes.h"
#include "core/config.h"
#include "core/log.h"
#include "core/system.h"
#include "core/tests/log_file.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/http_deferred.h"
#include "lib/rpc/http_reactor.h"
#include "lib/rpc/reactor_deferred.h"
#include "resources/resource_manager.h"
#include "resources/tests/fake_settings.h"
#include "resources/tests/test_files.h"

namespace veldrin::client {
namespace {

using Request = BrowserRoutes::Request;

// What a request's deferred was settled with: "200 text/css: body",
// "404: message", or "waiting".
struct Answer {
  // Before the deferred: one dropped unsettled fails as it goes, into text.
  std::string text = "waiting";
  std::shared_ptr<rpc::HttpDeferred> deferred = std::make_shared<rpc::HttpDeferred>("test");

  // The callbacks keep a pointer to this Answer, so it must stay where it was built and outlive a
  // queued request that may still settle its deferred.
  Answer() {
    deferred->Done([this](const rpc::HttpResponse& response) {
      text = std::to_string(response.code) + " " + response.mimeType + ": " + response.content;
    });
    deferred->Fail([this](const rpc::HttpError& error) {
      text = std::to_string(error.code) + ": " + error.message;
    });
  }
};

// With an empty fn the query has no such entry at all, rather than an empty one.
Request MakeRequest(const std::string& path, const std::string& fn = "",
                    const std::string& body = "[]") {
  Request request;
  request.path = path;
  if (!fn.empty()) request.query.Set("fn", fn);
  request.postdata = body;
  return request;
}

class BrowserRoutesTest : public ::testing::Test {
 protected:
  BrowserRoutesTest() {
    settings_.root = folder_.Path() / "root";
    settings_.data = folder_.Path() / "data";
    const auto mod = settings_.root / "mods" / "testmod";
    res::test::WriteFile(mod / "manifest.json", R"({"info": {"version": 3}})");
    res::test::WriteFile(mod / "ui" / "style.less", "a { }");
    resources_ = std::make_unique<res::ResourceManager>(
        std::make_unique<res::test::FakeSettings>(settings_));
    http_ = std::make_unique<rpc::HttpReactor>(core_, *resources_, std::string("game"));
    routes_ = std::make_unique<BrowserRoutes>(*http_);
    // The native routes get the process's real configuration and system objects, not the scratch
    // folder. That is why the picture test writes into the real save and temporary directories and
    // has to tidy up after itself.
    AddNativeRoutes(*routes_, *http_, core::Config::GetInstance(), core::System::GetInstance());
  }

  // Plays both threads in turn: the request is queued as the browser's thread would do it, then
  // the jobs run at once as on the client thread. A handler that does not settle its deferred
  // would give "waiting".
  std::string Serve(const Request& request) {
    Answer answer;
    routes_->BrowserRequest(request, answer.deferred);
    routes_->ProcessBrowserJobs();
    return answer.text;
  }

  // A handler that records its name and answers with it.
  BrowserRoutes::Handler Named(const std::string& name) {
    // The name is captured by value, since the handler is kept by the routes long after the
    // argument is gone.
    return [this, name](const Request& request, BrowserRoutes::DeferredPtr deferred) {
      ran_.push_back(name + " " + request.path);
      deferred->ResolveWithContent(name, "text/plain");
    };
  }

  // Members are destroyed in reverse order, so routes_ goes before the http_ it was given, http_
  // before core_ and resources_, and the scratch folder last. Keep the declarations in this order.
  res::test::ScratchFolder folder_;
  res::test::SettingsValues settings_;
  std::unique_ptr<res::ResourceManager> resources_;
  rpc::CoreReactor core_;
  std::unique_ptr<rpc::HttpReactor> http_;
  std::unique_ptr<BrowserRoutes> routes_;
  std::vector<std::string> ran_;
};

TEST_F(BrowserRoutesTest, OnlyARegisteredNameWithAFurtherSlashIsARoute) {
  routes_->AddBrowserRoute("native", Named("native"));
  // A handler set under a name that already has a native route does not replace it, even though it
  // comes later: "/r/native/x" is still answered by "native".
  routes_->SetRouteHandler("native", Named("lua native"));
  routes_->SetRouteHandler("lua", Named("lua"));
  routes_->SetRouteHandler("empty", nullptr);
  struct Case {
    const char* path;
    const char* answer;
  };
  const Case cases[] = {
      {"/r/native/x", "200 text/plain: native"},
      {"/r/lua/a/b", "200 text/plain: lua"},
      {"/r/lua", "404: "},      // no slash after the name: a file
      {"/r//x", "404: "},       // the empty name, registered by nobody
      {"/r/empty/x", "404: "},  // an empty handler
      {"/r/unknown/", "404: "},
      {"/testmod/ui/style.less", "200 text/css: a { }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string answer = Serve(MakeRequest(c.path));
    // Only the beginning is compared, so "404: " stands for a missing file with whatever message
    // follows, while the longer entries check the content as well.
    EXPECT_EQ(answer.substr(0, std::string(c.answer).size()), c.answer);
  }
  // Just two handlers ran, which also shows that "lua native" was not called in passing and that
  // the 404 paths reached no handler.
  EXPECT_EQ(ran_, (std::vector<std::string>{"native /r/native/x", "lua /r/lua/a/b"}));

  // An empty name is a name like any other once registered.
  routes_->AddBrowserRoute("", Named("nameless"));
  EXPECT_EQ(Serve(MakeRequest("/r//x")), "200 text/plain: nameless");
  // The Lua routes go with the teardown; the native ones stay.
  routes_->ClearLuaRoutes();
  EXPECT_EQ(Serve(MakeRequest("/r/lua/a")).substr(0, 4), "404:");
  EXPECT_EQ(Serve(MakeRequest("/r/native/y")), "200 text/plain: native");
}

TEST_F(BrowserRoutesTest, LongAndEscapingPathsAreAnsweredAndTheClientGoesOn) {
  // Two very long paths and two that climb out of the mod's folder. %2e is an encoded dot, so the
  // third path spells /testmod/../../outside.txt once decoded.
  for (const std::string& path :
       {std::string("/r/") + std::string(50000, 'a') + "/x", "/" + std::string(50000, '/'),
        std::string("/testmod/%2e%2e/%2e%2e/outside.txt"), std::string("/testmod/../../x")}) {
    // Cut to 40 characters so that a failure does not print a path of 50000.
    SCOPED_TRACE(path.substr(0, 40));
    EXPECT_EQ(Serve(MakeRequest(path)).substr(0, 4), "404:");
  }
  EXPECT_TRUE(ran_.empty());
}

TEST_F(BrowserRoutesTest, JobsRunInTheOrderTheBrowserThreadQueuedThem) {
  routes_->AddBrowserRoute("a", Named("a"));
  // Built at its full size and not resized afterwards, because the callbacks point into the
  // elements.
  std::vector<Answer> answers(20);
  std::thread browser([&] {
    for (size_t i = 0; i < answers.size(); ++i) {
      routes_->BrowserRequest(MakeRequest("/r/a/" + std::to_string(i)), answers[i].deferred);
    }
  });
  // Joined before anything is read, so the test does not race with the thread and the whole batch
  // is known to be queued.
  browser.join();
  EXPECT_EQ(answers[0].text, "waiting");  // nothing runs on the browser's thread
  routes_->ProcessBrowserJobs();
  ASSERT_EQ(ran_.size(), answers.size());
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(ran_[i], "a /r/a/" + std::to_string(i));

  // A job that queues another: the same pass runs it.
  Answer inner;
  routes_->AddBrowserRoute("outer", [&](const Request&, BrowserRoutes::DeferredPtr deferred) {
    // Called from inside a running job, so the queue has to accept a request while
    // ProcessBrowserJobs is at work. Serve makes a single pass, and inner is answered by the time
    // it returns.
    routes_->BrowserRequest(MakeRequest("/r/a/inner"), inner.deferred);
    deferred->ResolveWithContent("", "text/plain");
  });
  EXPECT_EQ(Serve(MakeRequest("/r/outer/")).substr(0, 3), "200");
  EXPECT_EQ(inner.text, "200 text/plain: a");
}

// A browser's navigation may wait for its request thread, which queues a
// request of the new page meanwhile: that must neither wait for the
// navigation's end nor be dropped with the old page's.
TEST_F(BrowserRoutesTest, DroppingJobsLeavesTheQueueOpenToTheNavigation) {
  routes_->AddBrowserRoute("a", Named("a"));
  Answer old, fresh;
  routes_->BrowserRequest(MakeRequest("/r/a/old"), old.deferred);
  // Declared outside the callback on purpose: the destructor of a future from std::async waits for
  // its task. Inside, a request blocked by the navigation would hang the test instead of failing
  // it.
  std::future<void> request;
  bool queuedDuringNavigation = false;
  routes_->DropJobs([&] {
    request = std::async(std::launch::async,
                         [&] { routes_->BrowserRequest(MakeRequest("/r/a/new"), fresh.deferred); });
    // The limit of five seconds turns a queue that is locked during the navigation into a failed
    // expectation. The wait after DropJobs then lets such a late request finish before the checks.
    queuedDuringNavigation = request.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  });
  request.wait();
  EXPECT_TRUE(queuedDuringNavigation);
  routes_->ProcessBrowserJobs();
  EXPECT_EQ(ran_, std::vector<std::string>{"a /r/a/new"});
  EXPECT_EQ(fresh.text, "200 text/plain: a");
  // The dropped job released its hold on the deferred, but the Answer still has its own, so the
  // deferred is neither settled nor destroyed and the text stays as it was.
  EXPECT_EQ(old.text, "waiting");
}

TEST_F(BrowserRoutesTest, AThrowingHandlerIsLoggedAndItsPageAnswered) {
  veldrin::testing::LogFile log;
  routes_->AddBrowserRoute("throws", [](const Request&, BrowserRoutes::DeferredPtr) {
    throw std::runtime_error("boom");
  });
  routes_->AddBrowserRoute("answers then throws", [](const Request&, BrowserRoutes::DeferredPtr d) {
    // The deferred is settled before the throw, so the page keeps "kept" with its 200; the
    // exception is still logged but must not turn the answer into a 500.
    d->ResolveWithContent("kept", "text/plain");
    throw std::runtime_error("late");
  });
  routes_->AddBrowserRoute("next", Named("next"));
  Answer first, second, third;
  routes_->BrowserRequest(MakeRequest("/r/throws/"), first.deferred);
  routes_->BrowserRequest(MakeRequest("/r/answers then throws/"), second.deferred);
  routes_->BrowserRequest(MakeRequest("/r/next/"), third.deferred);
  // One pass runs the three jobs: the exceptions of the first two must not leave
  // ProcessBrowserJobs, or "next" would stay unanswered.
  routes_->ProcessBrowserJobs();
  EXPECT_EQ(first.text, "500: {\"error\":\"boom\"}");
  EXPECT_EQ(second.text, "200 text/plain: kept");
  EXPECT_EQ(third.text, "200 text/plain: next");
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries()) {
    if (entry.category == "client.core") lines.push_back(entry.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"error in browser job callback: boom",
                                             "error in browser job callback: late"}));
}

TEST_F(BrowserRoutesTest, CallsAnswerWithTheirResultOrFailure) {
  // A route that returns a plain string has its text wrapped, with "success" as the string "true"
  // and the text under "msg".
  core_.AddRoute("test:ok", [](const rpc::Function&) { return std::string("fine"); });
  core_.AddRoute("test:fails", [](const rpc::Function&) {
    auto deferred = std::make_shared<rpc::ReactorDeferred>("fails");
    // The quotes in the message check that it is escaped when it is put into the JSON error: it
    // arrives as no \"way\" inside the body.
    deferred->RejectWithMsg("no \"way\"");
    return deferred;
  });
  core_.AddRoute("test:progress", [](const rpc::Function&) {
    auto deferred = std::make_shared<rpc::ReactorDeferred>("progress");
    json::Node step;
    step.Set("step", 1);
    deferred->Notify(step);
    return deferred;
  });
  core_.AddRoute("test:not json", [](const rpc::Function&) {
    auto deferred = std::make_shared<rpc::ReactorDeferred>("bad");
    // A result that is no JSON still counts as a success, and the page gets an empty object
    // instead of the raw text.
    deferred->Resolve(std::string("not json"));
    return deferred;
  });
  struct Case {
    const char* fn;
    const char* answer;
  };
  const Case cases[] = {
      {"test:ok", "200 application/json: {\"success\":\"true\",\"msg\":\"fine\"}"},
      {"test:fails", "500: {\"error\":\"no \\\"way\\\"\"}"},
      {"test:not json", "200 application/json: {}"},
      {"nobody:x", "500: failed to dispatch /r/call/ : {\"fn\":\"nobody:x\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    Answer answer;
    // Answered before the route returns: the call has settled already.
    CallRoute(*http_, MakeRequest("/r/call/", c.fn), answer.deferred);
    EXPECT_EQ(answer.text, c.answer);
  }
  Answer progress;
  CallRoute(
      *http_,
      [] {
        Request request = MakeRequest("/r/call/", "test:progress");
        // The route reports a step but leaves its deferred unsettled. The page still gets an
        // answer, a 500 whose "data" holds the step {"step":1}.
        request.query.Set("long_poll", 1);
        return request;
      }(),
      progress.deferred);
  EXPECT_EQ(progress.text, "500: {\"error\":\"incomplete response\",\"data\":{\"step\":1}}");
}

TEST_F(BrowserRoutesTest, PictureRoutesServeTheirFolderOnly) {
  const std::filesystem::path saves = core::Config::GetInstance().GetSaveDirectory();
  const std::filesystem::path objects =
      core::System::GetInstance().GetTempDirectory() / "saved_objects";
  // The content is no real picture: the type in the answer follows the file's extension, image/png
  // here and text/plain for the .txt file.
  res::test::WriteFile(saves / "save1" / "screenshot.png", "png bytes");
  res::test::WriteFile(objects / "icons" / "a.txt", "text");
  struct Case {
    const char* path;
    const char* answer;
  };
  const Case cases[] = {
      {"/r/screenshot/save1/screenshot.png", "200 image/png: png bytes"},
      {"/r/saved_objects/icons/a.txt", "200 text/plain: text"},
      {"/r/screenshot/", "404: "},  // the folder itself
      {"/r/screenshot/save1/../../x", "404: could not parse screenshot name"},
      {"/r/screenshot//etc/passwd", "404: could not parse screenshot name"},
      {"/r/saved_objects/../saved_games/save1/screenshot.png", "404: could not parse object name"},
      {"/r/saved_objects/a\nb", "404: "},  // no route at all: a file
  };
  // Names with ".." or a leading slash are refused while the name is parsed, before a file is
  // looked up. Joining would not hold the second kind in the folder, as std::filesystem's
  // operator/ lets an absolute right side replace the left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string answer = Serve(MakeRequest(c.path));
    EXPECT_EQ(answer.substr(0, std::string(c.answer).size()), c.answer);
  }
  // Removes only the two folders made above, as the directories around them belong to the
  // process's real configuration.
  std::filesystem::remove_all(saves / "save1");
  std::filesystem::remove_all(objects / "icons");
}

}  // namespace
}  // namespace veldrin::client
