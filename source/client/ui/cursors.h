#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chromium/browser/cursor_shape.h"

struct GLFWcursor;
struct GLFWwindow;

namespace veldrin::chromium {
class IBrowser;
}
namespace veldrin::res {
class ResourceManager;
}

namespace veldrin::client {

struct CursorImage;

// A cursor of the window library; its last owner destroys it, which must
// happen before the library is terminated. Empty: no cursor.
using Cursor = std::shared_ptr<GLFWcursor>;

// What cursors need of the window.
class CursorPlatform {
 public:
  virtual ~CursorPlatform() = default;
  // Empty when the window library refuses the picture.
  virtual Cursor Create(const CursorImage& image) = 0;
  // Null hides the cursor over the window.
  virtual void Apply(GLFWcursor* cursor) = 0;
  // The library's own cursor of a shape, kept by the platform; null when
  // it has none.
  virtual GLFWcursor* Standard(chromium::CursorShape) { return nullptr; }
};

// The game window through GLFW; without a window it makes no cursors.
// Its standard cursors are made on first use and die with it, which must
// happen before GLFW is terminated. Client thread only.
class GlfwCursorPlatform : public CursorPlatform {
 public:
  explicit GlfwCursorPlatform(GLFWwindow* window) : _window(window) {}
  Cursor Create(const CursorImage& image) override;
  void Apply(GLFWcursor* cursor) override;
  GLFWcursor* Standard(chromium::CursorShape shape) override;

 private:
  GLFWwindow* _window;
  std::unordered_map<int, Cursor> _standard;
};

// Where cursor files come from: by default the resource manager.
class CursorSource {
 public:
  virtual ~CursorSource() = default;
  // The canonical path of a uri, ".cur" when it names no extension.
  // Throws the resource manager's exception when it cannot be resolved.
  virtual std::string Canonical(const std::string& uri) = 0;
  // The whole file; throws when it cannot be opened.
  virtual std::string Read(const std::string& path) = 0;
};

// The game's cursor files, from `resources`, which must outlive the source.
class ResourceCursorSource : public CursorSource {
 public:
  explicit ResourceCursorSource(res::ResourceManager& resources) : _resources(resources) {}
  std::string Canonical(const std::string& uri) override;
  std::string Read(const std::string& path) override;

 private:
  res::ResourceManager& _resources;
};

// The window's cursor: over the interface page the browser's own (or the
// default one when the page asks for none), elsewhere the newest cursor
// scripts pushed, else the hover or the default cursor. A file is loaded
// once per path; failures are retried. Client thread only.
class Cursors {
 public:
  static constexpr const char* kHoverCursor = "brindlemoor:cursors:hover";
  static constexpr const char* kDefaultCursor = "brindlemoor:cursors:default";

  Cursors(chromium::IBrowser& browser, CursorPlatform& platform, CursorSource& source);

  // Pushes the uri's cursor, also when it could not be loaded (then no
  // cursor shows while it is on top); returns its id. What Canonical or
  // Read throw goes to the caller, with the id used up.
  int SetCursor(const std::string& uri);
  // An unknown id is ignored.
  void RemoveCursor(int id);
  Cursor LoadCursor(const std::string& uri);
  void LoadDefaultCursors();
  void SetShowHoverCursor(bool show) { _showHoverCursor = show; }
  // Not owned: the browser keeps its cursors.
  void OnBrowserCursorChanged(GLFWcursor* cursor) { _browserCursor = cursor; }
  // Once a frame, with the position of the last mouse event.
  void UpdateCursor(const std::pair<int, int>& mouse);

  GLFWcursor* GetCurrentCursor() const { return _currentCursor; }

 private:
  chromium::IBrowser& _browser;
  CursorPlatform& _platform;
  CursorSource& _source;
  std::unordered_map<std::string, Cursor> _cursorCache;
  Cursor _hoverCursor, _defaultCursor;
  bool _showHoverCursor = false;
  std::vector<std::pair<int, Cursor>> _cursorStack;
  int _nextCursorId = 1;
  GLFWcursor* _browserCursor = nullptr;
  GLFWcursor* _currentCursor = nullptr;  // last applied; not owned
};

}  // namespace veldrin::client
