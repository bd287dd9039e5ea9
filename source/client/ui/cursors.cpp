/*
 * Picks the window's cursor whenever UpdateCursor runs, and loads cursor files through a cache
 * keyed by canonical path. On a cache miss the source reads the bytes, DecodeCursorFile turns them
 * into a picture and the platform makes a GLFW cursor that its last holder destroys. The cache,
 * the stack and the default cursors may hold the same one.
 */
#include "client/ui/cursors.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "chromium/browser/i_browser.h"
#include "client/ui/cursor_file.h"
#include "core/log.h"
#include "resources/resource_manager.h"

namespace veldrin::client {

Cursor GlfwCursorPlatform::Create(const CursorImage& image) {
  if (!_window) return Cursor();
  GLFWimage picture;
  picture.width = image.width;
  picture.height = image.height;
  // GLFW copies the pixels and never writes them.
  picture.pixels = const_cast<unsigned char*>(image.rgba.data());
  GLFWcursor* cursor = glfwCreateCursor(&picture, image.hotX, image.hotY);
  if (!cursor) return Cursor();
  return Cursor(cursor, glfwDestroyCursor);
}

void GlfwCursorPlatform::Apply(GLFWcursor* cursor) {
  if (!_window) return;
  if (!cursor) {
    // GLFW's null cursor would be the arrow.
    glfwSetInputMode(_window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    return;
  }
  // An earlier null cursor may have hidden the pointer, so the mode is set back before the new
  // shape.
  glfwSetInputMode(_window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
  glfwSetCursor(_window, cursor);
}

GLFWcursor* GlfwCursorPlatform::Standard(chromium::CursorShape shape) {
  // In the order of CursorShape.
  static constexpr int kShapes[] = {GLFW_ARROW_CURSOR, GLFW_IBEAM_CURSOR,   GLFW_CROSSHAIR_CURSOR,
                                    GLFW_HAND_CURSOR,  GLFW_HRESIZE_CURSOR, GLFW_VRESIZE_CURSOR};
  const int index = int(shape);
  if (!_window || index < 0 || index >= int(std::size(kShapes))) return nullptr;
  Cursor& cursor = _standard[index];
  // Made at first use and kept for later calls. If GLFW fails, the slot stays empty and the next
  // call tries again.
  if (!cursor) {
    if (GLFWcursor* made = glfwCreateStandardCursor(kShapes[index]))
      cursor = Cursor(made, glfwDestroyCursor);
  }
  return cursor.get();
}

std::string ResourceCursorSource::Canonical(const std::string& uri) {
  return _resources.ConvertToCanonicalPath(uri, ".cur");
}

std::string ResourceCursorSource::Read(const std::string& path) {
  const std::shared_ptr<std::istream> in = _resources.OpenResource(path);
  std::ostringstream bytes;
  bytes << in->rdbuf();
  return bytes.str();
}

Cursors::Cursors(chromium::IBrowser& browser, CursorPlatform& platform, CursorSource& source)
    : _browser(browser), _platform(platform), _source(source) {}

// A failed load still pushes an entry with an empty cursor, so its id can be removed like any
// other. While that entry is on top and the browser lacks the mouse, the pointer is hidden.
int Cursors::SetCursor(const std::string& uri) {
  const int id = _nextCursorId++;
  Cursor cursor = LoadCursor(uri);
  _cursorStack.emplace_back(id, std::move(cursor));
  return id;
}

// Entries can go in any order, not just from the top; an unknown id changes nothing. The window
// follows at the next UpdateCursor.
void Cursors::RemoveCursor(int id) {
  const auto found = std::find_if(_cursorStack.begin(), _cursorStack.end(),
                                  [id](const auto& entry) { return entry.first == id; });
  if (found != _cursorStack.end()) _cursorStack.erase(found);
}

Cursor Cursors::LoadCursor(const std::string& uri) {
  const std::string path = _source.Canonical(uri);
  const auto cached = _cursorCache.find(path);
  if (cached != _cursorCache.end()) return cached->second;
  const std::string bytes = _source.Read(path);
  CursorImage image;
  std::string error;
  if (!DecodeCursorFile(bytes, image, error)) {
    LOG(client.core, 1) << "cannot load cursor " << path << ": " << error;
    return Cursor();
  }
  Cursor cursor = _platform.Create(image);
  // Failures are not cached, so the next request reads the file again. The cached copy also keeps
  // the cursor alive after its stack entry is removed, while _currentCursor may still point to it.
  if (cursor) _cursorCache.emplace(path, cursor);
  return cursor;
}

void Cursors::LoadDefaultCursors() {
  _hoverCursor = LoadCursor(kHoverCursor);
  _defaultCursor = LoadCursor(kDefaultCursor);
}

// The browser comes first where it has the mouse, then the newest entry of the stack, then the
// hover or default cursor. With entries 1 and 2 on the stack, 2 shows; once it is removed, 1 does.
void Cursors::UpdateCursor(const std::pair<int, int>& mouse) {
  GLFWcursor* wanted = nullptr;
  if (_browser.HasMouseFocus(mouse.first, mouse.second))
    wanted = _browserCursor ? _browserCursor : _defaultCursor.get();
  else if (!_cursorStack.empty())
    wanted = _cursorStack.back().second.get();
  else
    wanted = (_showHoverCursor ? _hoverCursor : _defaultCursor).get();
  // Runs every frame, so GLFW is called only when the choice changes.
  if (wanted == _currentCursor) return;
  _platform.Apply(wanted);
  _currentCursor = wanted;
}

}  // namespace veldrin::client
