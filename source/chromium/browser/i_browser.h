#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "game_engine/input.h"
#include "lib/json/node.h"
#include "lib/rpc/http_deferred.h"

// The window library's cursor, by name only: this library links no GLFW.
struct GLFWcursor;

namespace veldrin::chromium {

// The client's view of the embedded browser. Every operation runs on the
// client thread; the request handler is called on the browser's request
// thread. Each setter replaces the callback it kept before.
class IBrowser {
 public:
  // One request of the interface page, as the handler sees it.
  struct Request {
    std::string path;      // percent-decoded, without host and query
    json::Node query;      // one member per name=value pair
    std::string postdata;  // the body when it is exactly one element
  };

  // (view size, dirty region, first 32-bit BGRA pixel of the view)
  using UpdateDisplayCb =
      std::function<void(const csg::Point2i&, const csg::Region2i&, const uint32_t*)>;
  // Not owned by the receiver.
  using CursorChangeCb = std::function<void(GLFWcursor*)>;
  // Must not block: it settles the deferred at once or keeps it.
  using HandleRequestCb = std::function<void(const Request&, std::shared_ptr<rpc::HttpDeferred>)>;

  virtual ~IBrowser() = default;
  virtual void Navigate(const std::string& url) = 0;
  // In view pixels.
  virtual bool HasMouseFocus(int x, int y) = 0;
  virtual void UpdateDisplay(UpdateDisplayCb cb) = 0;
  // The client's "browser poll": also pumps the game window.
  virtual void Work() = 0;
  virtual bool OnInput(const game_engine::Input& input) = 0;
  virtual void SetCursorChangeCb(CursorChangeCb cb) = 0;
  virtual void SetRequestHandler(HandleRequestCb cb) = 0;
  virtual void OnScreenResize(const csg::Cube2i& screen) = 0;
};

}  // namespace veldrin::chromium
