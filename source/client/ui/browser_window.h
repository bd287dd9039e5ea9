#pragma once

#include <functional>
#include <optional>

#include "chromium/browser/create_browser.h"
#include "csg/point.h"

struct GLFWwindow;

namespace veldrin::client {

// The game window as the browser needs it: the window's event pump (which
// rethrows what its callbacks threw, the crash key's exception too), the
// standard cursors the page's cursors map to, and wheel points turned
// from the screen into the window. Without a window the wheel points stay
// as they are.
chromium::BrowserWindow MakeBrowserWindow(
    GLFWwindow* window, std::function<GLFWcursor*(chromium::CursorShape)> standardCursor);

// A screen point in the coordinates of a window whose client area lies at
// `origin` with `size`; empty when the point is outside it.
std::optional<csg::Point2i> ScreenToWindow(const csg::Point2i& screen, const csg::Point2i& origin,
                                           const csg::Point2i& size);

}  // namespace veldrin::client
