#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chromium/browser/cdp_session.h"
#include "chromium/browser/cdp_transport.h"
#include "chromium/browser/create_browser.h"
#include "chromium/browser/fetch_requests.h"
#include "chromium/browser/i_browser.h"
#include "chromium/browser/input_forwarder.h"
#include "chromium/browser/null_browser.h"
#include "chromium/browser/page_events.h"
#include "chromium/browser/png_frame.h"
#include "chromium/browser/request_interceptor.h"

namespace veldrin::chromium {

// The embedded browser: one page of a headless browser driven over the
// DevTools protocol. It keeps the view's frame buffer and dirty region,
// buffers navigations until the page exists, serves the page's requests
// through the client's handler and forwards the window's input. Frames
// arrive as PNG images; what changed is found by comparing rows. A
// browser that dies leaves a NullBrowser in its place: the game goes on.
class Browser : public IBrowser {
 public:
  // `frameRate`: screenshots per second when there is no screencast.
  Browser(BrowserWindow window, const csg::Point2i& screenSize,
          std::unique_ptr<CdpTransport> transport, int frameRate);
  // Asks the browser to close, gives it 2 s, then ends it.
  ~Browser() override;

  // Whether the browser answered its first command within `wait`.
  bool WaitUntilStarted(std::chrono::milliseconds wait);
  bool IsClosed() const { return _closed; }

  void Navigate(const std::string& url) override;
  bool HasMouseFocus(int x, int y) override;
  void UpdateDisplay(UpdateDisplayCb cb) override;
  // Pumps the window, shows a cursor change and, without a screencast,
  // asks for the next screenshot.
  void Work() override;
  bool OnInput(const game_engine::Input& input) override;
  void SetCursorChangeCb(CursorChangeCb cb) override;
  void SetRequestHandler(HandleRequestCb cb) override;
  void OnScreenResize(const csg::Cube2i& screen) override;

  // The page is scaled as if the view were 1920 x 1080: the zoom level
  // whose factor 1.2^level is the smaller of the two ratios.
  static double ZoomLevel(const csg::Point2i& size);

  static constexpr std::chrono::milliseconds kCloseGrace{2000};

 private:
  void OnEvent(const std::string& method, const json::Node& params, const std::string& sessionId);
  void EmulateFocus(bool enabled);
  void OnClosed();
  void OnVersion(const json::Node& result);
  void Attach(const std::string& targetId);
  void SetUpPage(const std::string& sessionId, const std::string& targetId);
  // The page exists once its frame tree is known; `mainFrame` is empty when
  // the tree named no top frame.
  void OnAfterCreated(const std::string& sessionId, const std::string& mainFrame);
  // A top frame that arrives after the page: navigations may load again.
  void OnTopFrame(const json::Node& params);
  void PageCall(const char* method, const json::Node& params, CdpSession::ReplyCb onReply = {});
  // The caller holds _lock and the page exists.
  void UpdateZoomLevel();
  void StartScreencast();
  void OnFrame(const std::string& base64Png, Alpha alpha);
  void OnPaint(Frame& frame);

  BrowserWindow _window;
  const int _frameRate;
  std::unique_ptr<CdpTransport> _transport;
  CdpSession _session;
  RequestInterceptor _requests;
  NullBrowser _fallback;

  // The page's session: written once, under _lock, before _attached is
  // set; read-only from then on.
  std::string _browser;
  std::atomic<bool> _attached{false};

  mutable std::mutex _lock;  // guards the members up to _mainFrame
  csg::Point2i _screenSize;
  std::vector<uint32_t> _fb;  // _screenSize pixels, premultiplied BGRA
  csg::Region2i _dirtyRegion;
  std::string _bufferedUrl;
  std::string _mainFrame;        // the page's top frame; empty before it has one
  bool _cefThreadNamed = false;  // the reader thread, named at its first paint

  std::atomic<bool> _paintPending{false};
  std::atomic<bool> _closed{false};
  CursorChangeCb _cursorChangeCb;
  std::atomic<int> _pendingCursor{-1};  // a CursorShape for Work to show
  // Without a screencast, Work polls screenshots at the frame rate.
  std::atomic<bool> _pollScreenshots{false};
  std::atomic<bool> _screenshotPending{false};
  std::chrono::steady_clock::time_point _lastScreenshot;

  std::mutex _startLock;
  std::condition_variable _startChanged;
  bool _started = false;

  InputForwarder _input;  // client thread
  PageEvents _events;     // reader thread
  std::unique_ptr<FetchRequests> _fetch;
};

}  // namespace veldrin::chromium
