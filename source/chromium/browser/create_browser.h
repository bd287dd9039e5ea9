#pragma once

#include <functional>
#include <memory>

#include "chromium/browser/i_browser.h"
#include "csg/point.h"

struct GLFWwindow;

namespace veldrin::chromium {

// The game window as the browser needs it. The pump drains the window's
// events (the client passes glfwPollEvents), so this library links no
// window library and tests need no window.
struct BrowserWindow {
  GLFWwindow* window = nullptr;
  std::function<void()> pump;
};

// Chooses the browser implementation and names it in the log. The caller
// owns the browser; it is used and destroyed on the calling thread.
std::unique_ptr<IBrowser> CreateBrowser(const BrowserWindow& window, const csg::Point2i& screenSize,
                                        int debuggingPort);

}  // namespace veldrin::chromium
