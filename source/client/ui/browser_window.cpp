/*
 * Wires a GLFW window into the hooks the browser uses, reading its position and size anew for each
 * converted point, so a moved or resized window stays correct.
 */
#include "client/ui/browser_window.h"

#include <GLFW/glfw3.h>

#include "game_engine/window_events.h"

namespace veldrin::client {

chromium::BrowserWindow MakeBrowserWindow(
    GLFWwindow* window, std::function<GLFWcursor*(chromium::CursorShape)> standardCursor) {
  // What an input callback threw comes out of the pump.
  chromium::BrowserWindow browserWindow(window, [] { game_engine::PollWindowEvents(); });
  browserWindow.standardCursor = std::move(standardCursor);
  if (window) {
    browserWindow.screenToClient = [window](const csg::Point2i& screen) {
      csg::Point2i origin, size;
      glfwGetWindowPos(window, &origin.x, &origin.y);
      glfwGetWindowSize(window, &size.x, &size.y);
      return ScreenToWindow(screen, origin, size);
    };
  }
  return browserWindow;
}

std::optional<csg::Point2i> ScreenToWindow(const csg::Point2i& screen, const csg::Point2i& origin,
                                           const csg::Point2i& size) {
  const csg::Point2i point(screen.x - origin.x, screen.y - origin.y);
  // The far edges lie outside: with origin (100, 50) and size 800 by 600, screen (899, 649)
  // becomes (799, 599), but (900, 50) gives nothing.
  if (point.x < 0 || point.y < 0 || point.x >= size.x || point.y >= size.y) return std::nullopt;
  return point;
}

}  // namespace veldrin::client
