/*
 * Runs the cursor code against a real GLFW window and the game's own cursor files. The fixture
 * links the mods into the test's root and builds a resource source over them; the tests then take
 * files through decoding, window cursors and the Cursors class, and check the callbacks that
 * MakeBrowserWindow hands to the browser. The last test joins it all: a page's CSS cursor travels
 * from a real browser through ClientInput to the window. Results are read back from GLFW's cursor
 * mode and by comparing cursor pointers.
 */
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chromium/browser/null_browser.h"
#include "client/core/client_slots.h"
#include "client/ui/browser_window.h"
#include "client/ui/client_debug_actions.h"
#include "client/ui/client_input.h"
#include "client/ui/cursor_file.h"
#include "client/ui/cursors.h"
#include "core/config.h"
#include "core/tests/config_fixture.h"
#include "game_engine/window_events.h"
#include "kiln3d/tests/headless_gl.h"
#include "lib/rpc/core_reactor.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;

// The game's own cursors, as the build writes them, on a window of the
// program's own display.
class CursorsGlTest : public veldrin::testing::ConfigFixture {
 protected:
  // The order matters: the link must be in place before the configuration is loaded and the
  // manager reset, and the source is made last, on top of that manager.
  void SetUp() override {
    ConfigFixture::SetUp();
    fs::create_directory_symlink(VELDRIN_GAME_MODS, root_ / "mods");
    Load(core::Config::GetInstance());
    res::ResourceManager::GetInstance().Reset();
    // Once the manager sees the test's mods.
    source_ = std::make_unique<ResourceCursorSource>(res::ResourceManager::GetInstance());
  }

  // Declared before platform_, which is built from it, since members are initialised in the order
  // of their declaration.
  GLFWwindow* window_ = Kiln3D::testing::HeadlessGl::window();
  GlfwCursorPlatform platform_{window_};
  std::unique_ptr<ResourceCursorSource> source_;
  chromium::NullBrowser browser_{[] {}};
};

TEST_F(CursorsGlTest, TheGamesCursorFilesBecomeWindowCursors) {
  // Read straight from the mods folder, past the resource manager, so a failure here points at the
  // file or the decoder and not at path lookup. Binary mode keeps the bytes free of line-end
  // conversion.
  std::ifstream in(fs::path(VELDRIN_GAME_MODS) / "brindlemoor/cursors/default.cur",
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  CursorImage image;
  std::string error;
  ASSERT_TRUE(DecodeCursorFile(bytes.str(), image, error)) << error;
  EXPECT_EQ(image.width, 32);
  const Cursor cursor = platform_.Create(image);
  ASSERT_TRUE(cursor);
  platform_.Apply(cursor.get());
  EXPECT_EQ(glfwGetInputMode(window_, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
  // A null cursor means a hidden pointer, not the system arrow.
  platform_.Apply(nullptr);
  EXPECT_EQ(glfwGetInputMode(window_, GLFW_CURSOR), GLFW_CURSOR_HIDDEN);
}

TEST_F(CursorsGlTest, DefaultCursorsLoadThroughTheModsAliases) {
  Cursors cursors(browser_, platform_, *source_);
  cursors.LoadDefaultCursors();
  cursors.UpdateCursor({10, 10});
  GLFWcursor* fallback = cursors.GetCurrentCursor();
  ASSERT_NE(fallback, nullptr);
  // The flag is followed by another update before the result is read, because UpdateCursor is
  // where the wanted cursor is chosen.
  cursors.SetShowHoverCursor(true);
  cursors.UpdateCursor({10, 10});
  EXPECT_NE(cursors.GetCurrentCursor(), nullptr);
  EXPECT_NE(cursors.GetCurrentCursor(), fallback);
  EXPECT_EQ(glfwGetInputMode(window_, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
  // The same path twice is one cursor.
  EXPECT_EQ(cursors.LoadCursor("brindlemoor:cursors:hover").get(), cursors.GetCurrentCursor());
}

TEST_F(CursorsGlTest, ThePagesCursorShapesAreTheWindowsStandardCursorsMadeOnce) {
  using chromium::CursorShape;
  // Keeps the cursors in the order of the loop, so made[3] below is the hand.
  std::vector<GLFWcursor*> made;
  for (const CursorShape shape : {CursorShape::Arrow, CursorShape::IBeam, CursorShape::Crosshair,
                                  CursorShape::Hand, CursorShape::HResize, CursorShape::VResize}) {
    GLFWcursor* cursor = platform_.Standard(shape);
    ASSERT_NE(cursor, nullptr) << int(shape);
    // A second request must return the same pointer, and the count below shows that no two shapes
    // share one.
    EXPECT_EQ(platform_.Standard(shape), cursor) << int(shape);
    EXPECT_EQ(std::count(made.begin(), made.end(), cursor), 0) << int(shape);
    made.push_back(cursor);
  }
  // What the browser window hands on is the client's choice.
  const chromium::BrowserWindow browserWindow =
      MakeBrowserWindow(window_, [this](CursorShape shape) { return platform_.Standard(shape); });
  ASSERT_TRUE(browserWindow.standardCursor);
  EXPECT_EQ(browserWindow.standardCursor(CursorShape::Hand), made[3]);
  platform_.Apply(made[3]);
  EXPECT_EQ(glfwGetInputMode(window_, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
}

// A type of its own, so that EXPECT_THROW can match nothing but what this test threw.
struct ThrownFromACallback {};

TEST_F(CursorsGlTest, ThePumpRethrowsWhatAWindowCallbackThrew) {
  const chromium::BrowserWindow browserWindow = MakeBrowserWindow(window_, {});
  ASSERT_TRUE(browserWindow.pump);
  // The exception must not leave this call. It is held until the next pump, because window
  // callbacks are called from GLFW's C code, which exceptions must not unwind through. The pump
  // hands it out once, so the second pump is quiet.
  game_engine::RunWindowCallback([] { throw ThrownFromACallback(); });
  EXPECT_THROW(browserWindow.pump(), ThrownFromACallback);
  EXPECT_NO_THROW(browserWindow.pump());
}

TEST_F(CursorsGlTest, WheelPointsTurnFromTheScreenIntoTheWindowOnlyInsideIt) {
  const chromium::BrowserWindow browserWindow = MakeBrowserWindow(window_, {});
  ASSERT_TRUE(browserWindow.screenToClient);
  csg::Point2i origin, size;
  // The window's place on the screen is added to each offset below, so the expected answer for an
  // inside point is the offset itself.
  glfwGetWindowPos(window_, &origin.x, &origin.y);
  glfwGetWindowSize(window_, &size.x, &size.y);
  // A width above 1 makes size.x - 1 a different column from 0.
  ASSERT_GT(size.x, 1);
  // The window's area is half-open: in a window 256 wide, column 255 is inside and column 256 is
  // already outside. The same holds for rows.
  const struct {
    csg::Point2i offset;
    bool inside;
  } cases[] = {{{0, 0}, true},      {{5, 7}, true},   {{size.x - 1, size.y - 1}, true},
               {{-1, 0}, false},    {{0, -1}, false}, {{size.x, 0}, false},
               {{0, size.y}, false}};
  for (const auto& c : cases) {
    const std::optional<csg::Point2i> point =
        browserWindow.screenToClient(csg::Point2i(origin.x + c.offset.x, origin.y + c.offset.y));
    ASSERT_EQ(point.has_value(), c.inside) << c.offset;
    if (point) {
      EXPECT_EQ(*point, c.offset);
    }
  }
  // Without a window the points stay as they come.
  EXPECT_FALSE(MakeBrowserWindow(nullptr, {}).screenToClient);
}

// A page whose left half is a button with the hand cursor; the right half
// is transparent, so the game's own cursor shows there.
const char kCursorPage[] = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; overflow: hidden; }
#button { position: absolute; left: 0; top: 0; width: 50%; height: 100%;
          background: #f00; cursor: pointer; }
</style></head><body><div id="button"></div></body></html>)";

TEST_F(CursorsGlTest, ThePagesCssCursorReachesTheWindowThroughTheRealBrowser) {
  // The test needs an installed browser program and is skipped where none is found.
  if (chromium::FindBrowserProgram("").empty()) GTEST_SKIP() << "no browser program";
  // The browser and the input need each other: ClientInput takes the finished browser, while the
  // browser's callback asks ClientInput for cursors. The pointer stays null until ClientInput
  // exists, and the callback answers null until then.
  ClientInput* input = nullptr;
  std::unique_ptr<chromium::IBrowser> browser = chromium::CreateBrowser(
      MakeBrowserWindow(window_,
                        [&input](chromium::CursorShape shape) {
                          return input ? input->GetStandardCursor(shape) : nullptr;
                        }),
      csg::Point2i(256, 256), 0);
  // Each request gets the same page whatever its address, so the navigation below needs no server.
  browser->SetRequestHandler([](const chromium::IBrowser::Request&, auto deferred) {
    deferred->ResolveWithContent(kCursorPage, "text/html");
  });
  rpc::CoreReactor core;
  ClientSlots slots;
  ClientDebugActions actions(core, slots);
  // Declared after the browser it refers to, so it is destroyed before it.
  ClientInput owned(*browser, std::make_unique<GlfwCursorPlatform>(window_),
                    std::make_unique<ResourceCursorSource>(res::ResourceManager::GetInstance()),
                    actions, DebugKeys::Settings(), core::Config::GetInstance());
  input = &owned;
  owned.GetCursors().LoadDefaultCursors();
  browser->Navigate("http://veldrin/ui/cursor.html");

  // The mouse as the window reports it: the raw message for the page and
  // the move for the game, at (x, y) and a pixel beside it by turns (the
  // page reports a cursor only when the mouse moves).
  const auto moveTo = [&](int x, int y) {
    for (const int dx : {0, 1}) {
      game_engine::Input raw;
      raw.type = game_engine::Input::RAW_INPUT;
      // The position is packed into one number with y above the low 16 bits and x within them:
      // (40, 40) becomes 40 * 65536 + 40 = 2621480.
      raw.raw_input = {0x200, 0, uint64_t(y) << 16 | uint64_t(x + dx)};
      owned.DispatchInput(raw, false);
      game_engine::Input move;
      move.type = game_engine::Input::MOUSE;
      move.mouse.x = x + dx;
      move.mouse.y = y;
      owned.DispatchInput(move, false);
    }
  };
  // Repeats the mouse move, the browser's work and the cursor update until the wanted cursor is
  // current, for at most 30 seconds. It returns whatever is current at the end, so a cursor that
  // never arrives shows up as a failed comparison and not as a hang.
  const auto shownAt = [&](int x, int y, GLFWcursor* want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      moveTo(x, y);
      browser->Work();
      // The painted pixels are dropped, as only the cursor matters here.
      browser->UpdateDisplay([](const csg::Point2i&, const csg::Region2i&, const uint32_t*) {});
      owned.UpdateCursor();
      if (owned.GetCursors().GetCurrentCursor() == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return owned.GetCursors().GetCurrentCursor();
  };
  GLFWcursor* hand = owned.GetStandardCursor(chromium::CursorShape::Hand);
  ASSERT_NE(hand, nullptr);
  // The page is 256 wide, so the button covers x from 0 to 127: 40 and its neighbour 41 lie on it,
  // while 200 and 201 below lie on the transparent half.
  EXPECT_EQ(shownAt(40, 40, hand), hand);
  EXPECT_EQ(glfwGetInputMode(window_, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
  // Over the transparent half the game's default cursor.
  GLFWcursor* fallback = owned.GetCursors().LoadCursor(Cursors::kDefaultCursor).get();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(shownAt(200, 40, fallback), fallback);
  // ClientInput goes away at the end of this scope before the browser does. Clearing the pointer
  // makes a late cursor request get null instead of reaching a destroyed object.
  input = nullptr;
}

}  // namespace
}  // namespace veldrin::client
