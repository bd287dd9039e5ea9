// The browser host against the real headless browser and a fixture page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>
#include <chrono>
#include <condition_variable>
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
#include "chromium/browser/null_browser.h"
#include "core/config.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::chromium {
namespace {

// The script reports through console.log, and the tests read those lines from the browser's log
// with "console:" in front. The three fetches are awaited one after another, so a request that is
// never answered also holds back the lines of those behind it. The popup is checked after 1.5 s to
// give the host time to close it; a null result from window.open counts as closed too.
const char kPage[] = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; overflow: hidden; }
div { position: absolute; top: 30px; width: 60px; height: 60px; }
#red { left: 30px; background: #f00; cursor: pointer; }
#blue { left: 300px; background: rgba(0, 0, 255, 0.5); }
</style></head><body><div id="red"></div><div id="blue"></div><script>
console.log('ready ' + innerWidth + 'x' + innerHeight);
document.getElementById('red').addEventListener('click', e => {
  e.target.style.background = '#0f0';
  console.log('clicked ' + e.detail);
});
addEventListener('keydown', e => {
  console.log('keydown ' + e.key + ' ' + e.code);
  if (e.key === 'n') location.href = '/ui/other.html';
  if (e.key === 'w') {
    const w = window.open('about:blank');
    setTimeout(() => console.log('popup closed ' + (!w || w.closed)), 1500);
  }
  if (e.key === 's') console.log('still here');
});
addEventListener('wheel', e => console.log('wheel ' + Math.sign(e.deltaY)));
(async () => {
  const echo = await fetch('/r/echo?n=12&s=x', {method: 'POST', body: new Uint8Array([0, 255, 1])});
  console.log('echo ' + echo.status + ' ' + echo.headers.get('x-a') + ' ' + await echo.text());
  const dropped = await fetch('/r/dropped');
  console.log('dropped ' + dropped.status + ' ' + await dropped.text());
  const late = await fetch('/r/late');
  console.log('late ' + late.status + ' ' + await late.text());
})();
</script></body></html>)";

constexpr std::chrono::seconds kWait{30};

// Processes of the group that are not zombies.
int LiveProcessesInGroup(pid_t group) {
  // Returns how many entries of /proc are live members of the group, each judged by the process
  // group and state in its stat file.
  int live = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are not processes have no such file, and a process may exit between the listing
    // and the read; both are passed over.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last one. "12 (a b) S 1 12" leaves "S 1 12": state S, parent 1,
    // group 12.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0, pgid = 0;
    fields >> state >> parent >> pgid;
    if (pgid == group && state != 'Z') ++live;
  }
  return live;
}

// Killed processes take a moment to exit: up to 5 s for the count to reach 0.
int LiveProcessesInGroupAfterAWhile(pid_t group) {
  int live = LiveProcessesInGroup(group);
  for (int i = 0; i < 100 && live != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    live = LiveProcessesInGroup(group);
  }
  return live;
}

// One browser for the suite: starting it takes a good part of a second.
struct Suite {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level{log::categories.browser, log::kSpam};
  // Also serves as the id of the browser's process group when the tests look for survivors.
  pid_t pid = 0;
  std::unique_ptr<Browser> browser;
  // Held by the request handler while it changes paths or settlers, and by the popup test while it
  // counts paths.
  std::mutex lock;
  std::vector<std::string> paths;  // what the handler saw
  // Each must be joined before the Suite is deleted: destroying a joinable std::thread ends the
  // program.
  std::vector<std::thread> settlers;
  std::vector<uint32_t> shown;       // the view as the last hand-over left it
  std::vector<CursorShape> cursors;  // asked of the window, on this thread
};
// Null until SetUpTestSuite has found a browser program; while it is null, SetUp skips every test
// of the fixture.
Suite* suite = nullptr;

// The tests share one page and one log, so what one does is still there for the next. The click
// turns the red square green for good, which is why the painting test has to run before it.
class RealBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (FindBrowserProgram("").empty()) return;
    suite = new Suite;
    BrowserLaunch launch;
    launch.program = FindBrowserProgram("");
    launch.logFile =
        (std::filesystem::temp_directory_path() / "veldrin-chromium-test.log").string();
    launch.runningAsRoot = geteuid() == 0;
    std::unique_ptr<BrowserProcess> process = BrowserProcess::Spawn(launch);
    ASSERT_TRUE(process);
    // Read now, because the process object is moved into the Browser below.
    suite->pid = process->GetProcessId();
    BrowserWindow window;
    // Records the shape and hands back no cursor, so the suite can check cursor changes without
    // opening a window.
    window.standardCursor = [](CursorShape shape) {
      suite->cursors.push_back(shape);
      return static_cast<GLFWcursor*>(nullptr);
    };
    suite->browser =
        std::make_unique<Browser>(window, csg::Point2i(1280, 720), std::move(process), 30);
    suite->browser->SetCursorChangeCb([](GLFWcursor*) {});
    // Answers in the ways a handler can: at once, later from a thread, or not at all. A path with
    // no branch here, such as "/ui/other.html", is still recorded in paths.
    suite->browser->SetRequestHandler([](const IBrowser::Request& request, auto deferred) {
      {
        // The inner block frees the mutex before the branches run. "/r/late" locks it again, and a
        // std::mutex locked twice by one thread would deadlock.
        std::lock_guard<std::mutex> hold(suite->lock);
        suite->paths.push_back(request.path);
      }
      if (request.path == "/ui/index.html") {
        deferred->ResolveWithContent(kPage, "text/html");
      } else if (request.path == "/r/echo") {
        rpc::HttpResponse reply;
        reply.code = 201;
        reply.mimeType = "text/plain";
        reply.headers = {{"X-A", "one"}};
        std::string bytes;
        // The bytes are written as numbers so that a zero byte and one above 127 show up in the
        // page's line: 0, 255, 1 becomes "0.255.1.". With a signed char, 255 would print as -1.
        for (unsigned char c : request.postdata) bytes += std::to_string(c) + ".";
        reply.content = request.query.Write() + " " + bytes;
        deferred->Resolve(reply);
      } else if (request.path == "/r/late") {
        std::lock_guard<std::mutex> hold(suite->lock);
        // The thread's copy of the deferred keeps it alive after the handler returns; without it
        // the request would end like "/r/dropped".
        suite->settlers.emplace_back([deferred] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          deferred->ResolveWithContent("done", "text/plain");
        });
      }
      // "/r/dropped": nobody keeps the deferred
    });
    // Comes after SetRequestHandler, since the page itself is served by that handler.
    suite->browser->Navigate("http://veldrin/ui/index.html");
    ASSERT_TRUE(suite->browser->WaitUntilStarted(kWait));
  }
  static void TearDownTestSuite() {
    if (!suite) return;
    // Copied because the suite is deleted before the processes are counted.
    const pid_t group = suite->pid;
    // The browser goes before the joins: its handler appends to settlers, and the loop below walks
    // that vector without the lock.
    suite->browser.reset();
    for (std::thread& settler : suite->settlers) settler.join();
    delete suite;
    suite = nullptr;
    // No process of the browser outlives it (orphans may stay zombies
    // where nothing reaps them). A killed process takes a moment to exit.
    EXPECT_EQ(LiveProcessesInGroupAfterAWhile(group), 0);
  }
  void SetUp() override {
    if (!suite)
      GTEST_SKIP() << "no browser program (" << FindBrowserProgram("")
                   << "): install chromium-headless-shell through scripts/setup";
  }

  // Waits for a "browser" line starting with `prefix`; the whole line.
  static std::string WaitForLine(const std::string& prefix) {
    // Each turn scans the log from its beginning, so a line written before the call counts and the
    // earliest match wins. A caller after a later event needs a longer prefix, as in
    // "console:keydown n" once another key has been logged. After the wait it records a failure
    // listing the lines seen and returns an empty string.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : suite->log.Entries())
        if (entry.category == "browser" && entry.message.rfind(prefix, 0) == 0)
          return entry.message;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string seen;
    for (const auto& entry : suite->log.Entries())
      if (entry.category == "browser") seen += "\n  " + entry.message;
    ADD_FAILURE() << "no line " << prefix << "; the browser's lines:" << seen;
    return "";
  }
  // The pixel at (x, y) as the hand-overs show it, once it is `want` or
  // the wait is over.
  static uint32_t WaitForPixel(int x, int y, uint32_t want) {
    // Each turn asks for a hand-over and copies the frame into suite->shown; if none comes, the
    // previous copy is read again. Rows are 1280 pixels wide, so (40, 40) is element 40 * 1280 +
    // 40 = 51240. On a timeout the last pixel read is returned, and the caller's comparison
    // reports it.
    uint32_t pixel = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      suite->browser->UpdateDisplay(
          [&](const csg::Point2i& size, const csg::Region2i&, const uint32_t* fb) {
            suite->shown.assign(fb, fb + size_t(size.x) * size.y);
          });
      if (!suite->shown.empty()) pixel = suite->shown[size_t(y) * 1280 + x];
      if (pixel == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pixel;
  }
  static void Raw(uint32_t msg, uint64_t wparam, uint64_t lparam) {
    game_engine::Input input;
    input.type = game_engine::Input::RAW_INPUT;
    input.raw_input = {msg, wparam, lparam};
    suite->browser->OnInput(input);
  }
  static void Key(char lower, uint32_t scanCode) {
    // Works for 'a' to 'z' only. 'q' with scan code 0x10 sends 0x51 in the first and third
    // messages and the character itself in the second. The last value is 0x100001 for the first
    // two, and 0xC0100001 for the third, which also sets the top two bits.
    const uint32_t vk = uint32_t(lower - 'a' + 'A');
    Raw(0x100, vk, 1 | scanCode << 16);
    Raw(0x102, uint32_t(lower), 1 | scanCode << 16);
    Raw(0x101, vk, 1 | scanCode << 16 | 3u << 30);
  }
};

TEST_F(RealBrowserTest, PaintsThePageZoomedWithItsTransparency) {
  // 1280 x 720 shows the page as 1920 x 1080 at two thirds.
  EXPECT_EQ(WaitForLine("console:ready"), "console:ready 1920x1080");
  // The red square's CSS (30..90, 30..90) is (20..60, 20..60) in pixels.
  EXPECT_EQ(WaitForPixel(40, 40, 0xFFFF0000), 0xFFFF0000u);
  // Focus follows what is painted: (40, 40) is on the red square, while (600, 600) is on the
  // transparent page and belongs to whatever lies beneath.
  EXPECT_TRUE(suite->browser->HasMouseFocus(40, 40));
  EXPECT_FALSE(suite->browser->HasMouseFocus(600, 600));
  // Half-transparent blue arrives premultiplied.
  const uint32_t blue = WaitForPixel(220, 40, 0x80000080);
  // Half of 255 is 127.5, hence the tolerance of 1. Without premultiplication the blue byte would
  // be 255. If rounding gives 127, WaitForPixel uses up its whole wait, but the checks still pass.
  EXPECT_NEAR(int(blue >> 24), 128, 1);
  EXPECT_NEAR(int(blue & 0xFF), 128, 1);
  EXPECT_EQ(blue & 0x00FFFF00, 0u);
}

TEST_F(RealBrowserTest, RequestsAndTheirRepliesReachThePage) {
  // The query comes back as JSON with 12 as a number and "x" as a string, so the types were worked
  // out from the URL's text.
  EXPECT_EQ(WaitForLine("console:echo"), R"(console:echo 201 one {"n":12,"s":"x"} 0.255.1.)");
  EXPECT_EQ(WaitForLine("console:dropped"), "console:dropped 500 uninitialized error");
  EXPECT_EQ(WaitForLine("console:late"), "console:late 200 done");
}

TEST_F(RealBrowserTest, ClicksKeysAndWheelTurnsReachThePage) {
  WaitForLine("console:ready");
  // The click must land on a square that is already painted and has its listener.
  WaitForPixel(40, 40, 0xFFFF0000);
  // The y coordinate sits in the upper 16 bits and x in the lower: (40, 40) is 0x280028.
  const uint64_t at = uint64_t(40) << 16 | 40;
  Raw(0x200, 0, at);
  Raw(0x201, 1, at);
  Raw(0x202, 0, at);
  EXPECT_EQ(WaitForLine("console:clicked"), "console:clicked 1");
  // The square's CSS cursor becomes the hand. The page may take the first
  // move before its cursor script runs; a real mouse keeps moving (and a
  // move to where the mouse already is fires no event).
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (int step = 0; suite->cursors.empty() && std::chrono::steady_clock::now() < deadline;
       ++step) {
    // Adding 0x10001 raises x and y by one, so the mouse swings between (40, 40) and (41, 41),
    // both inside the square.
    Raw(0x200, 0, at + uint64_t(step % 2) * 0x10001);
    suite->browser->Work();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Exactly one entry: the repeated moves over the square must not ask for the same cursor again.
  EXPECT_EQ(suite->cursors, std::vector<CursorShape>{CursorShape::Hand});
  EXPECT_EQ(WaitForPixel(40, 40, 0xFF00FF00), 0xFF00FF00u);
  Key('q', 0x10);
  EXPECT_EQ(WaitForLine("console:keydown"), "console:keydown q KeyQ");
  // The turn is the signed upper half of the value. A positive 120 reaches the page as a negative
  // deltaY, hence -1.
  Raw(0x20A, uint64_t(uint16_t(120)) << 16, at);
  EXPECT_EQ(WaitForLine("console:wheel"), "console:wheel -1");
}

TEST_F(RealBrowserTest, ThePageCannotNavigateAwayNorKeepAPopup) {
  WaitForLine("console:ready");
  Key('n', 0x31);
  WaitForLine("console:keydown n");
  Key('w', 0x11);
  EXPECT_EQ(WaitForLine("console:popup closed"), "console:popup closed true");
  // Sent after the popup's 1.5 s delay, so an attempt to leave has had time to take effect. An
  // answer shows that the same script is still running.
  Key('s', 0x1F);
  EXPECT_EQ(WaitForLine("console:still here"), "console:still here");
  std::lock_guard<std::mutex> hold(suite->lock);
  EXPECT_EQ(std::count(suite->paths.begin(), suite->paths.end(), "/ui/other.html"), 0);
}

// Last: the browser is gone afterwards.
TEST_F(RealBrowserTest, ZZABrowserKilledLeavesAUsableObject) {
  WaitForLine("console:ready");
  // Only the one process is signalled; teardown later checks that the rest of its group has gone
  // as well.
  ASSERT_EQ(kill(suite->pid, SIGKILL), 0);
  EXPECT_EQ(WaitForLine("Browser is being closed."), "Browser is being closed.");
  EXPECT_TRUE(suite->browser->IsClosed());
  EXPECT_FALSE(suite->browser->HasMouseFocus(40, 40));
  // Calls on the closed browser must return, and Navigate must leave a line in the log. Teardown
  // still destroys this same object.
  suite->browser->Navigate("http://veldrin/ui/index.html");
  WaitForLine("Navigate called without an existing browser!");
  suite->browser->Work();
}

}  // namespace
}  // namespace veldrin::chromium

namespace veldrin::chromium {
namespace {

// "browser-process" for the life of the object.
class ScopedBrowserProcess {
 public:
  explicit ScopedBrowserProcess(const std::string& program) {
    core::Config::GetInstance().Set("browser-process", program);
  }
  ~ScopedBrowserProcess() { core::Config::GetInstance().Set("browser-process", ""); }
};

TEST(CreateBrowser, ChoosesTheBrowserOnlyWhenItsProgramRunsAndAnswers) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.browser, log::kSpam);
  const std::string nullLine =
      "browser host: NullBrowser (serves the interface's requests, paints nothing)";
  // Reads the log afresh at each call and keeps only level 1, although the category is opened up
  // to kSpam.
  const auto lines = [&log] {
    std::vector<std::string> out;
    for (const auto& entry : log.Entries())
      if (entry.category == "browser" && entry.level == 1) out.push_back(entry.message);
    return out;
  };
  {
    // A program that leaves at once never answers.
    ScopedBrowserProcess program("/bin/true");
    std::unique_ptr<IBrowser> browser = CreateBrowser(BrowserWindow(), csg::Point2i(64, 32), 1338);
    EXPECT_NE(dynamic_cast<NullBrowser*>(browser.get()), nullptr);
    const auto said = lines();
    // The failed start may be anywhere among the lines, but the line naming the chosen host has to
    // be the last.
    EXPECT_NE(std::find(said.begin(), said.end(), "Error in CefInitialize"), said.end());
    EXPECT_EQ(said.back(), nullLine);
  }
  // The block above has ended, so the setting no longer names /bin/true when the second browser is
  // created.
  if (FindBrowserProgram("").empty()) GTEST_SKIP() << "no chromium-headless-shell installed";
  std::unique_ptr<IBrowser> browser = CreateBrowser(BrowserWindow(), csg::Point2i(64, 32), 1338);
  EXPECT_NE(dynamic_cast<Browser*>(browser.get()), nullptr);
  EXPECT_EQ(lines().back(), "browser host: Browser (" + FindBrowserProgram("") + ")");
}

// The game may end with _exit, running no destructor: the browser sees its
// pipe close and leaves with its whole group.
TEST(BrowserProcess, ABrowserDoesNotOutliveAGameThatEndsWithExit) {
  if (FindBrowserProgram("").empty()) GTEST_SKIP() << "no chromium-headless-shell installed";
  // Carries the browser's process id from the forked game to the test, which has no other way to
  // learn it.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t game = fork();
  ASSERT_GE(game, 0);
  // The child leaves through _exit on every path, so neither the destructor of process nor the
  // rest of the test program runs in it. Its status tells the parent what happened: 2 for no
  // process, 3 for no answer or a failed write, 0 for success.
  if (game == 0) {
    close(report[0]);
    BrowserLaunch launch;
    launch.program = FindBrowserProgram("");
    launch.logFile = "/dev/null";
    launch.runningAsRoot = geteuid() == 0;
    std::unique_ptr<BrowserProcess> process = BrowserProcess::Spawn(launch);
    if (!process) _exit(2);
    std::mutex lock;
    std::condition_variable answered;
    bool got = false;
    process->Start(
        [&](std::string) {
          std::lock_guard<std::mutex> hold(lock);
          got = true;
          answered.notify_all();
        },
        [] {});
    // An answer proves that the browser is up and reading its pipe before the game ends.
    process->Send(R"({"id":1,"method":"Browser.getVersion","params":{}})");
    std::unique_lock<std::mutex> hold(lock);
    answered.wait_for(hold, std::chrono::seconds(10), [&] { return got; });
    const pid_t pid = process->GetProcessId();
    // The write is evaluated first, so the parent learns the id even when no answer came.
    if (write(report[1], &pid, sizeof pid) != sizeof pid || !got) _exit(3);
    _exit(0);
  }
  // With the parent's copy of the write end open, the read below would wait forever for a child
  // that left without writing; closed, it returns 0.
  close(report[1]);
  pid_t browserPid = 0;
  const ssize_t got = read(report[0], &browserPid, sizeof browserPid);
  close(report[0]);
  int status = 0;
  // Reaps the child before the checks on the read, so a failure there leaves no zombie, and makes
  // sure the game has ended before its browser's processes are counted.
  ASSERT_EQ(waitpid(game, &status, 0), game);
  ASSERT_EQ(got, ssize_t(sizeof browserPid));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(LiveProcessesInGroupAfterAWhile(browserPid), 0);
}

}  // namespace
}  // namespace veldrin::chromium
