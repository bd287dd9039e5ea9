/*
 * Tests the host that CreateBrowser falls back to when it finds no browser program: it serves
 * requests through the handler but never paints. The fixture arranges that fallback and captures
 * the log, which several tests compare line by line. The last test runs a whole client loop, where
 * page threads call Intercept, file requests are answered on the spot, and route requests go
 * through a locked queue to the main thread, which answers them between calls to Work and
 * UpdateDisplay.
 */
#include "chromium/browser/null_browser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chromium/browser/create_browser.h"
#include "core/config.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::chromium {
namespace {

// The "browser" lines as "level message".
std::vector<std::string> BrowserLines(const veldrin::testing::LogFile& log) {
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries())
    if (entry.category == "browser")
      lines.push_back(std::to_string(entry.level) + " " + entry.message);
  return lines;
}

// Points "browser-process" at a program that is not there, so that
// CreateBrowser has no browser to start.
class NoBrowserProgram {
 public:
  // The configuration is one instance for the whole process, so the path set here would reach
  // later tests if the destructor did not overwrite it.
  NoBrowserProgram() { core::Config::GetInstance().Set("browser-process", "/nonexistent/browser"); }
  ~NoBrowserProgram() { core::Config::GetInstance().Set("browser-process", ""); }
};

class NullBrowserTest : public ::testing::Test {
 protected:
  // Members are built in this order, so the program path is already in place when a test body
  // calls CreateBrowser, and the log is being captured before the category's level is raised.
  NoBrowserProgram noBrowser_;
  veldrin::testing::LogFile log_;
  veldrin::testing::ScopedCategoryLevel level_{log::categories.browser, log::kSpam};
};

TEST_F(NullBrowserTest, CreateBrowserNamesTheHostAndItsWorkRunsThePump) {
  int pumped = 0;
  std::unique_ptr<IBrowser> browser =
      CreateBrowser({nullptr, [&pumped] { ++pumped; }}, csg::Point2i(1280, 720), 1338);
  ASSERT_NE(dynamic_cast<NullBrowser*>(browser.get()), nullptr);
  EXPECT_EQ(BrowserLines(log_),
            std::vector<std::string>{
                "1 browser host: NullBrowser (serves the interface's requests, paints nothing)"});
  browser->Work();
  browser->Work();
  EXPECT_EQ(pumped, 2);
  // A host without a pump must take Work as a no-op rather than call an empty function.
  NullBrowser withoutPump(nullptr);
  withoutPump.Work();
}

TEST_F(NullBrowserTest, NavigationsStayBufferedAndSaySoEachTime) {
  NullBrowser browser(nullptr);
  browser.Navigate("http://veldrin/ui/index.html");
  browser.Navigate("http://veldrin/ui/other.html");
  browser.Navigate("http://veldrin/ui/third.html");
  const std::string first = "1 Navigate called without an existing browser!";
  const std::string again =
      "1 Navigate called without an existing browser AND was already buffered!";
  // The first navigation logs one line. Each later one finds an address already buffered and logs
  // two, so three calls give 1 + 2 + 2 = 5 lines.
  EXPECT_EQ(BrowserLines(log_), (std::vector<std::string>{first, first, again, first, again}));
}

// The client's part: it creates the browser, sets its handlers, navigates,
// and in each pass of its loop runs Work, asks for the display and serves
// queued route jobs, while page requests arrive on several browser threads.
TEST_F(NullBrowserTest, PlaysTheClientsPart) {
  veldrin::testing::ScopedCategoryLevel quiet(log::categories.browser, 0);
  std::mutex jobsLock;
  std::deque<std::function<void()>> jobs;  // the client thread's browser jobs
  std::atomic<int> pumped{0};

  std::unique_ptr<IBrowser> browser =
      CreateBrowser({nullptr, [&pumped] { ++pumped; }}, csg::Point2i(800, 600), 1338);
  // Intercept is called on the concrete class. The reference cast throws if CreateBrowser returned
  // another kind of host.
  NullBrowser& host = dynamic_cast<NullBrowser&>(*browser);
  int cursorChanges = 0;
  browser->SetCursorChangeCb([&cursorChanges](GLFWcursor*) { ++cursorChanges; });
  // Routes go to the client thread; everything else is a file, answered at once.
  browser->SetRequestHandler([&](const IBrowser::Request& request, auto d) {
    // rfind with position 0 can only match at the start, so this tests for a path that does not
    // begin with "/r/".
    if (request.path.rfind("/r/", 0) != 0) {
      d->ResolveWithContent("file " + request.path, "text/html");
      return;
    }
    std::lock_guard<std::mutex> lock(jobsLock);
    // Both are captured by value, because the job runs on the client thread after this handler has
    // returned and its request reference is gone.
    jobs.push_back([d, request] { d->ResolveWithContent(request.postdata, "application/json"); });
  });
  browser->OnScreenResize(csg::Cube2i(csg::Point2i(0, 0), csg::Point2i(800, 600)));
  browser->Navigate("http://veldrin/ui/index.html");

  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> page;
  for (int t = 0; t < kThreads; ++t) {
    page.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const bool route = i % 2 == 0;
        // t * 50 + i gives every request its own number from 0 to 199, so an answer delivered to
        // the wrong file request shows up as a mismatch.
        const std::string path = (route ? "/r/call/" : "/ui/") + std::to_string(t * kEach + i);
        const std::string body = "{\"n\":" + std::to_string(i) + "}";
        auto response = host.Intercept("http://veldrin" + path, {body});
        // Shared with the callback, which could still fire after this thread has given up waiting
        // and moved on.
        auto done = std::make_shared<std::atomic<bool>>(false);
        response->ProcessRequest([done] { *done = true; });
        // A route's answer needs a pass of the client loop below, so the thread spins, but for no
        // more than 10 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!*done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        Response::Head head;
        int64_t length = 0;
        // The length must be known before the read, since the buffer is sized from it and a single
        // read has to fill it.
        response->GetResponseHeaders(head, length);
        std::string content(static_cast<size_t>(length), '\0');
        int read = 0;
        if (length > 0) response->ReadResponse(content.data(), static_cast<int>(length), read);
        // Even numbers are routes, which echo the body, and odd ones are files, which return their
        // path. Failures are only counted here and are checked on the main thread.
        if (!*done || content != (route ? body : "file " + path)) ++wrong;
        ++answered;
      }
    });
  }

  int displayed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Ends at 4 * 50 = 200 answers, or after 20 seconds so that a lost answer fails the test instead
  // of hanging it.
  while (answered < kThreads * kEach && std::chrono::steady_clock::now() < deadline) {
    browser->Work();
    browser->UpdateDisplay(
        [&displayed](const csg::Point2i&, const csg::Region2i&, const uint32_t*) { ++displayed; });
    EXPECT_FALSE(browser->HasMouseFocus(400, 300));
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(jobsLock);
      // The queue is emptied in one swap and the jobs run after the lock is released, so page
      // threads can go on adding routes meanwhile.
      batch.swap(jobs);
    }
    for (auto& job : batch) job();
  }
  // Joined before the counters are compared and before the locals that the threads refer to go out
  // of scope.
  for (auto& thread : page) thread.join();
  EXPECT_EQ(answered, kThreads * kEach);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(pumped, 0);
  EXPECT_EQ(displayed, 0);  // nothing is ever painted
  EXPECT_EQ(cursorChanges, 0);
  game_engine::Input input;
  input.type = game_engine::Input::RAW_INPUT;
  EXPECT_TRUE(browser->OnInput(input));
}

}  // namespace
}  // namespace veldrin::chromium
