// The game's root page in the real headless browser, against calls
// answered here: its clock bar must get its traces even when the game
// refuses them at first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chromium/browser/browser.h"
#include "chromium/browser/browser_process.h"
#include "chromium/browser/create_browser.h"

namespace veldrin::chromium {
namespace {

using Clock = std::chrono::steady_clock;

// Answer compares this and kClock with the request's body byte for byte, so a space or a changed
// quote in what the page posts would match no branch.
constexpr char kRootEntity[] = R"(["object://game/1"])";
constexpr char kClock[] = R"(["object://game/9"])";
// The first three root traces fail and the fourth succeeds, which is why the test below expects 3
// + 1 = 4 asks in all.
constexpr int kRefusals = 3;

std::string ReadPage() {
  std::ifstream in(VELDRIN_ROOT_PAGE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The calls the page makes, answered as a game whose root entity is not
// there for its first three traces.
struct FakeGame {
  std::mutex lock;
  std::vector<Clock::time_point> rootAsks;
  bool clockTraced = false;
  std::vector<std::shared_ptr<rpc::HttpDeferred>> polls;  // held open

  // The page itself is looked up by path, calls by the "fn" query argument. A call that matches
  // none of the branches gets no answer from here.
  void Answer(const IBrowser::Request& request, std::shared_ptr<rpc::HttpDeferred> deferred) {
    if (request.path == "/ui/index.html") {
      deferred->ResolveWithContent(ReadPage(), "text/html");
      return;
    }
    const std::string fn = request.query.Get<std::string>("fn", "");
    // Held while the fields are read and written, because the test's own loop polls clockTraced
    // under the same lock.
    std::lock_guard<std::mutex> hold(lock);
    if (fn == "veldrin:get_events") {
      polls.push_back(deferred);
    } else if (fn == "veldrin:get_current_ui_screen") {
      deferred->ResolveWithContent(R"({"screen": "game_screen"})", "application/json");
    } else if (fn == "veldrin:install_trace" && request.postdata == kRootEntity) {
      rootAsks.push_back(Clock::now());
      // The ask has already been pushed, so sizes 1, 2 and 3 are refused and size 4 falls through
      // to the answer.
      if (rootAsks.size() <= kRefusals) {
        rpc::HttpResponse refusal;
        refusal.code = 500;
        refusal.mimeType = "application/json";
        refusal.content = R"({"error": "no such object"})";
        deferred->Resolve(refusal);
      } else {
        // The object named here is the one in kClock. A trace of it therefore shows that the page
        // read this answer and followed it.
        deferred->ResolveWithContent(R"({"brindlemoor:clock": "object://game/9"})",
                                     "application/json");
      }
    } else if (fn == "veldrin:install_trace" && request.postdata == kClock) {
      clockTraced = true;
      deferred->ResolveWithContent(R"({"seconds": 3725})", "application/json");
    }
  }
};

TEST(ClockBarPage, AsksForTheRootEntityAgainUntilItsTraceIsTaken) {
  if (FindBrowserProgram("").empty()) GTEST_SKIP() << "no chromium-headless-shell installed";
  // Declared before the browser so that it is destroyed after it: the request handler holds a
  // reference to it.
  FakeGame game;
  BrowserLaunch launch;
  launch.program = FindBrowserProgram("");
  launch.logFile = (std::filesystem::temp_directory_path() / "veldrin-clock-bar-test.log").string();
  // Chromium will not start its sandbox as root, so the launch has to know when the test runs that
  // way.
  launch.runningAsRoot = geteuid() == 0;
  std::unique_ptr<BrowserProcess> process = BrowserProcess::Spawn(launch);
  ASSERT_TRUE(process);
  BrowserWindow window;
  window.standardCursor = [](CursorShape) { return static_cast<GLFWcursor*>(nullptr); };
  Browser browser(window, csg::Point2i(1280, 720), std::move(process), 30);
  browser.SetCursorChangeCb([](GLFWcursor*) {});
  browser.SetRequestHandler(
      [&game](const IBrowser::Request& request, auto deferred) { game.Answer(request, deferred); });
  browser.Navigate("http://veldrin/ui/index.html");
  ASSERT_TRUE(browser.WaitUntilStarted(std::chrono::seconds(30)));

  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(game.lock);
      // The break comes first for success and otherwise after 30 seconds. The inner scope frees
      // the lock before the sleep, or Answer could be kept waiting.
      if (game.clockTraced || Clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Once taken, the root's trace is not asked for again.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::lock_guard<std::mutex> hold(game.lock);
  EXPECT_TRUE(game.clockTraced);
  // Four asks also proves that the extra second brought no fifth. This is an ASSERT because the
  // gaps below mean little with another count.
  ASSERT_EQ(game.rootAsks.size(), kRefusals + 1u);
  // Asked again after a pause, not in a busy loop.
  for (size_t i = 1; i < game.rootAsks.size(); ++i) {
    EXPECT_GE(game.rootAsks[i] - game.rootAsks[i - 1], std::chrono::milliseconds(300)) << i;
  }
}

}  // namespace
}  // namespace veldrin::chromium
