#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "chromium/browser/cursor_shape.h"
#include "chromium/browser/i_browser.h"
#include "chromium/browser/input_forwarder.h"
#include "csg/point.h"

struct GLFWwindow;

namespace veldrin::chromium {

// The game window as the browser needs it. The pump drains the window's
// events (the client passes glfwPollEvents), so this library links no
// window library and tests need no window. All run on the client thread.
struct BrowserWindow {
  BrowserWindow(GLFWwindow* window_ = nullptr, std::function<void()> pump_ = {})
      : window(window_), pump(std::move(pump_)) {}

  GLFWwindow* window = nullptr;
  std::function<void()> pump;
  // The window's standard cursor of a shape, owned by the window side
  // (made once, destroyed before the window library ends). Unset: the
  // cursor never changes.
  std::function<GLFWcursor*(CursorShape)> standardCursor;
  // For wheel turns, which come at screen points.
  InputForwarder::ScreenToClientCb screenToClient;
};

// The browser program to run: the setting "browser-process" when it is
// set, else the headless shell's binary (never the shell wrapper in the
// bin folder); empty when that file cannot be run.
std::string FindBrowserProgram(const std::string& configured);

// The game's port for the browser's developer tools.
constexpr int kGameDebuggingPort = 1338;

// The Browser when a browser program is found and answers within 10 s,
// else the NullBrowser; the log names the choice. The caller owns it; it
// is used and destroyed on the calling thread. `debuggingPort` is opened,
// on 127.0.0.1, only with the developer setting "browser_remote_debugging".
std::unique_ptr<IBrowser> CreateBrowser(const BrowserWindow& window, const csg::Point2i& screenSize,
                                        int debuggingPort);

}  // namespace veldrin::chromium
