/*
 * Drives one browser page through DevTools messages and keeps its picture in a local buffer.
 * Startup is a chain of replies: OnVersion finds or creates a page target, Attach opens a session
 * to it, SetUpPage configures it and OnAfterCreated sets _attached. Until then PageCall drops its
 * calls and Navigate holds back a URL. Frames pass through OnFrame and OnPaint into _fb and
 * _dirtyRegion, both under _lock, and UpdateDisplay hands them to the client. Once OnClosed has
 * run, Navigate, HasMouseFocus and OnInput go to the fallback.
 */
#include "chromium/browser/browser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "chromium/browser/base64.h"
#include "chromium/browser/cursor_shape.h"
#include "chromium/browser/row_diff.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"

namespace veldrin::chromium {
namespace {

json::Node Params() { return json::Node(); }

template <typename T>
json::Node Params(const char* name, const T& value) {
  json::Node params;
  params.Set(name, value);
  return params;
}

// The view's size as the page sees it may round one pixel off the
// screen's: such a frame is padded or cropped rather than dropped.
void FitFrame(Frame& frame, const csg::Point2i& size) {
  if (frame.width == size.x && frame.height == size.y) return;
  // A frame further off stays as it is, and the size check in OnPaint then drops it.
  if (std::abs(frame.width - size.x) > 1 || std::abs(frame.height - size.y) > 1) return;
  // Zero is a fully transparent pixel, so padding does not show: a frame 99 wide in a view 100
  // wide gets one clear column on the right.
  std::vector<uint32_t> fitted(size_t(size.x) * size.y, 0);
  const int columns = std::min(frame.width, size.x);
  const int rows = std::min(frame.height, size.y);
  for (int y = 0; y < rows; ++y)
    std::memcpy(fitted.data() + size_t(y) * size.x, frame.pixels.data() + size_t(y) * frame.width,
                size_t(columns) * sizeof(uint32_t));
  frame.pixels.swap(fitted);
  frame.width = size.x;
  frame.height = size.y;
}

// Uses the steady clock, so input times do not jump when the system time is changed.
double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Browser::Browser(BrowserWindow window, const csg::Point2i& screenSize,
                 std::unique_ptr<CdpTransport> transport, int frameRate)
    : _window(std::move(window)),
      _frameRate(std::max(1, frameRate)),
      _transport(std::move(transport)),
      _session(*_transport),
      _fallback(_window.pump),
      _input([this](const char* method, const json::Node& params) { PageCall(method, params); },
             _window.screenToClient),
      _events([this] {
        // PageEvents calls this without _lock held, as OnEvent does not take it around Handle;
        // UpdateZoomLevel needs the lock. Focus, switched off by Navigate, comes back here.
        std::lock_guard<std::mutex> lock(_lock);
        UpdateZoomLevel();
        EmulateFocus(true);
        // A document that came with a process swap can miss the binding and
        // the cursor script added before it; both are harmless twice.
        PageCall("Runtime.addBinding", Params("name", std::string(kCursorBinding)));
        PageCall("Runtime.evaluate", Params("expression", std::string(kCursorScript)));
      }),
      _fetch(std::make_unique<FetchRequests>(
          _requests,
          [this](const char* method, const json::Node& params) { PageCall(method, params); })) {
  // Sizes the frame buffer before the session starts, so that no event or reply finds it empty.
  // Nothing is sent to the page yet, since _attached is still false.
  OnScreenResize(csg::Cube2i(csg::Point2i(0, 0), screenSize));
  _session.Start([this](const std::string& method, const json::Node& params,
                        const std::string& sessionId) { OnEvent(method, params, sessionId); },
                 [this] { OnClosed(); });
  // The reply to this first command sets off the rest of the startup and is what WaitUntilStarted
  // waits for. On an error _started stays false.
  _session.Call("Browser.getVersion", Params(), "",
                [this](const json::Node& result, const std::string& error) {
                  if (error.empty()) OnVersion(result);
                });
}

// The close request has to go out before the transport shuts down. _fetch is released only after
// that, because events arriving in the meantime can still reach it through OnEvent.
Browser::~Browser() {
  _session.Call("Browser.close", Params());
  _transport->Shutdown(kCloseGrace);
  _fetch.reset();
}

bool Browser::WaitUntilStarted(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(_startLock);
  _startChanged.wait_for(lock, wait, [this] { return _started || _closed; });
  // A browser that started but closed again within the wait counts as not started, and so does a
  // timeout.
  return _started && !_closed;
}

void Browser::OnVersion(const json::Node& result) {
  LOG(browser, 1) << "cef started.";
  LOG(browser, 1) << "browser version: " << result.Get<std::string>("product", "") << " (protocol "
                  << result.Get<std::string>("protocolVersion", "") << ")";
  {
    // The flag changes under the mutex the waiter checks it with; otherwise the notification could
    // fall between its check and its sleep and be lost.
    std::lock_guard<std::mutex> lock(_startLock);
    _started = true;
  }
  _startChanged.notify_all();
  // Popups appear as targets of their own, to be closed.
  _session.Call("Target.setDiscoverTargets", Params("discover", true));
  _session.Call("Target.getTargets", Params(), "",
                [this](const json::Node& result, const std::string& error) {
                  const json::Node::const_iterator infos = result.FindPath("targetInfos");
                  if (error.empty() && infos != result.end()) {
                    for (const json::Node& info : *infos) {
                      if (info.Get<std::string>("type", "") != "page") continue;
                      Attach(info.Get<std::string>("targetId", ""));
                      // Leaves the whole callback, so a new page is created only when no page
                      // target was listed or the query failed.
                      return;
                    }
                  }
                  _session.Call("Target.createTarget", Params("url", "about:blank"), "",
                                [this](const json::Node& created, const std::string& failed) {
                                  if (failed.empty())
                                    Attach(created.Get<std::string>("targetId", ""));
                                  else
                                    LOG(browser, 1) << "Could not create browser";
                                });
                });
}

void Browser::Attach(const std::string& targetId) {
  json::Node params = Params("targetId", targetId);
  // With a flat session the page's messages share the one connection and carry its session id,
  // which OnEvent compares with _browser.
  params.Set("flatten", true);
  _session.Call("Target.attachToTarget", params, "",
                [this, targetId](const json::Node& result, const std::string& error) {
                  const std::string sessionId = result.Get<std::string>("sessionId", "");
                  if (!error.empty() || sessionId.empty()) {
                    LOG(browser, 1) << "Could not create browser";
                    return;
                  }
                  SetUpPage(sessionId, targetId);
                });
}

void Browser::SetUpPage(const std::string& sessionId, const std::string& targetId) {
  _events.SetMainFrame(targetId);
  // Calls the session directly with the id it was given: _attached is not set yet, so PageCall
  // would drop these commands.
  const auto call = [this, &sessionId](const char* method, const json::Node& params) {
    _session.Call(method, params, sessionId);
  };
  for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"})
    call(domain, Params());
  // The pattern matches every URL, so each request of the page pauses until it is answered;
  // OnEvent passes the paused ones to _fetch.
  json::Node pattern = Params("urlPattern", "*");
  json::Node patterns(json::JSON_ARRAY);
  patterns.Add(pattern);
  call("Fetch.enable", Params("patterns", patterns));
  // With a transparent background, the parts of the view the page leaves unpainted keep alpha 0,
  // which HasMouseFocus reads as not covered by the page.
  json::Node transparent = Params("r", 0);
  transparent.Set("g", 0);
  transparent.Set("b", 0);
  transparent.Set("a", 0);
  call("Emulation.setDefaultBackgroundColorOverride", Params("color", transparent));
  call("Runtime.addBinding", Params("name", std::string(kCursorBinding)));
  call("Page.addScriptToEvaluateOnNewDocument", Params("source", std::string(kCursorScript)));
  // The page counts as made once its top frame is known, as a browser
  // comes with its main frame.
  _session.Call("Page.getFrameTree", Params(), sessionId,
                [this, sessionId](const json::Node& result, const std::string& error) {
                  // An error still makes the page usable, only with an empty main frame. Navigate
                  // refuses to load until OnTopFrame fills in the id.
                  OnAfterCreated(sessionId, error.empty()
                                                ? result.Get<std::string>("frameTree.frame.id", "")
                                                : std::string());
                });
}

void Browser::OnAfterCreated(const std::string& sessionId, const std::string& mainFrame) {
  LOG(browser, 5) << "OnAfterCreated called.";
  std::string url;
  {
    std::lock_guard<std::mutex> lock(_lock);
    if (_attached) return;  // the first page stays the browser
    _browser = sessionId;
    _mainFrame = mainFrame;
    // Set after _browser and _mainFrame, because PageCall and OnEvent test the flag without _lock
    // and then read _browser. It also has to come before the next two calls, which go through
    // PageCall.
    _attached = true;
    UpdateZoomLevel();
    StartScreencast();
    // The URL is taken under the lock but loaded after its release: Navigate takes _lock itself,
    // and a std::mutex must not be locked twice by one thread.
    url.swap(_bufferedUrl);
  }
  if (url.empty()) return;
  LOG(browser, 1) << "Doing a buffered navigation....";
  Navigate(url);
}

// Before the page exists the call is dropped and onReply never runs. It takes no lock, so callers
// may hold _lock or not.
void Browser::PageCall(const char* method, const json::Node& params, CdpSession::ReplyCb onReply) {
  if (_attached) _session.Call(method, params, _browser, std::move(onReply));
}

void Browser::OnEvent(const std::string& method, const json::Node& params,
                      const std::string& sessionId) {
  if (method == "Target.targetCreated") {
    // A target without an opener is no popup. The embedded page itself must pass here, or it would
    // be closed.
    if (params.Get<std::string>("targetInfo.openerId", "").empty()) return;
    _session.Call("Target.closeTarget",
                  Params("targetId", params.Get<std::string>("targetInfo.targetId", "")));
    return;
  }
  if (method == "Target.detachedFromTarget") {
    if (_attached && params.Get<std::string>("sessionId", "") == _browser) OnClosed();
    return;
  }
  // Everything below concerns the page's own session; what other sessions send, or what arrives
  // before the page counts as made, is ignored.
  if (!_attached || sessionId != _browser) return;
  if (method == "Fetch.requestPaused") {
    _fetch->Post(params);
  } else if (method == "Page.screencastFrame") {
    OnFrame(params.Get<std::string>("data", ""), Alpha::Premultiplied);
    // This sessionId is the screencast's frame number, not the DevTools session. The frame is
    // acknowledged even if OnFrame dropped it, because later frames depend on the ack.
    PageCall("Page.screencastFrameAck", Params("sessionId", params.Get<int>("sessionId", 0)));
  } else if (method == "Runtime.bindingCalled") {
    // Only stored here, since the callback belongs to the thread that calls Work. A newer shape
    // replaces one not shown yet.
    if (params.Get<std::string>("name", "") == kCursorBinding)
      _pendingCursor = int(CursorShapeOfCss(params.Get<std::string>("payload", "")));
  } else if (method == "Inspector.targetCrashed" || method == "Inspector.detached") {
    OnClosed();
  } else {
    if (method == "Page.frameNavigated") OnTopFrame(params);
    _events.Handle(method, params);
  }
}

void Browser::OnTopFrame(const json::Node& params) {
  if (!params.Get<std::string>("frame.parentId", "").empty()) return;
  std::lock_guard<std::mutex> lock(_lock);
  // Fills in only a missing id; a known main frame is never replaced.
  if (_mainFrame.empty()) _mainFrame = params.Get<std::string>("frame.id", "");
}

// The page believes it has the focus only between navigations: Chromium's
// renderer can crash when a navigation swaps its process while focus is
// emulated.
void Browser::EmulateFocus(bool enabled) {
  PageCall("Emulation.setFocusEmulationEnabled", Params("enabled", enabled));
}

void Browser::OnClosed() {
  // One death can be reported several ways, such as a crash event and then the closed transport;
  // only the first report gets past this line.
  if (_closed.exchange(true)) return;
  LOG(browser, 1) << "Browser is being closed.";
  _startChanged.notify_all();
}

void Browser::Navigate(const std::string& url) {
  if (_closed) return _fallback.Navigate(url);
  // The lock covers both the _attached test and the buffering, so a URL cannot be stored after
  // OnAfterCreated has already emptied the buffer.
  std::lock_guard<std::mutex> lock(_lock);
  if (_attached) {
    // The URL is not buffered in this case; the caller has to navigate again once a top frame has
    // arrived.
    if (_mainFrame.empty()) {
      LOG(browser, 1) << "No browser frame available!";
      return;
    }
    // Armed before the page is told to navigate, since the request for the URL may come back
    // paused on another thread at once.
    _fetch->ArmNavigation(url);
    EmulateFocus(false);
    json::Node params = Params("url", url);
    params.Set("frameId", _mainFrame);
    PageCall("Page.navigate", params);
    // The page takes the view's current size and scale with its new
    // document; the focus follows once it has loaded.
    UpdateZoomLevel();
    return;
  }
  LOG(browser, 1) << "Navigate called without an existing browser!";
  if (!_bufferedUrl.empty())
    LOG(browser, 1) << "Navigate called without an existing browser AND was already buffered!";
  // There is one slot, so a later URL replaces an earlier one and only the last is loaded.
  _bufferedUrl = url;
}

// A 1280 x 1440 view has ratios 1.33 for the height and 0.67 for the width, so the level is
// log(0.67) / log(1.2), about -2.2. Both sides must be positive, as the logarithm of 0 is not
// finite.
double Browser::ZoomLevel(const csg::Point2i& size) {
  const double heightRatio = size.y / 1080.0;
  const double widthRatio = size.x / 1920.0;
  const double ratio = heightRatio < widthRatio ? heightRatio : widthRatio;
  return std::log(ratio) / std::log(1.2);
}

void Browser::UpdateZoomLevel() {
  // A browser made for a minimised window has no size to zoom to yet.
  if (!_attached || _screenSize.x <= 0 || _screenSize.y <= 0) return;
  // Raising 1.2 to the level gives the ratio back. At 1280 x 1440 the scale is 0.67 and the page
  // lays itself out as 1920 x 2160. Rounding these sizes is what can put a frame one pixel off.
  const double scale = std::pow(1.2, ZoomLevel(_screenSize));
  json::Node params = Params("width", int(std::lround(_screenSize.x / scale)));
  params.Set("height", int(std::lround(_screenSize.y / scale)));
  params.Set("deviceScaleFactor", scale);
  params.Set("mobile", false);
  PageCall("Emulation.setDeviceMetricsOverride", params);
}

void Browser::StartScreencast() {
  if (_screenSize.x <= 0 || _screenSize.y <= 0) return;
  json::Node params = Params("format", "png");
  params.Set("maxWidth", _screenSize.x);
  params.Set("maxHeight", _screenSize.y);
  // Every frame: a page at rest sends only the frames that change it, and
  // skipping one would leave the view stale. The ack paces the rest.
  params.Set("everyNthFrame", 1);
  PageCall("Page.startScreencast", params, [this](const json::Node&, const std::string& error) {
    if (error.empty()) return;
    LOG(browser, 3) << "no screencast (" << error << "), polling screenshots";
    _pollScreenshots = true;
  });
}

void Browser::OnFrame(const std::string& base64Png, Alpha alpha) {
  // FitFrame takes a frame one pixel off the view; anything larger is
  // dropped after decoding, so it is not decoded.
  FrameLimit limit;
  {
    std::lock_guard<std::mutex> lock(_lock);
    // The lock is held only to read the size, so decoding does not block the client thread. If the
    // view is resized meanwhile, OnPaint notices when it compares the sizes again.
    limit = FrameLimit{_screenSize.x + 1, _screenSize.y + 1};
  }
  std::string png, error;
  Frame frame;
  if (!DecodeBase64(base64Png, png) || !DecodePngFrame(png, alpha, limit, frame, &error)) {
    LOG(browser, 3) << "ignoring unreadable frame from browser" << (error.empty() ? "" : ": ")
                    << error;
    return;
  }
  OnPaint(frame);
}

void Browser::OnPaint(Frame& frame) {
  perfmon::SwitchToCounter("copy chromium fb to system buffer");
  std::lock_guard<std::mutex> lock(_lock);
  if (!_cefThreadNamed) {
    log::SetCurrentThreadName("cef");
    _cefThreadNamed = true;
  }
  FitFrame(frame, _screenSize);
  const csg::Point2i size(frame.width, frame.height);
  if (size != _screenSize) {
    LOG(browser, 3) << "ignoring paint request from browser (" << size << " != " << _screenSize
                    << ")";
    return;
  }
  LOG(browser, 5) << "processing paint request from browser (size:" << size << ")";
  // The comparison has to come before the copy, which makes both buffers equal in the changed
  // parts. Regions add up over several frames until UpdateDisplay clears them.
  const std::vector<PaintRect> rects = DiffRows(_fb.data(), frame.pixels.data(), size.x, size.y);
  CopyRects(_fb.data(), frame.pixels.data(), size.x, rects);
  for (const PaintRect& rect : rects) {
    const csg::Cube2i box(csg::Point2i(rect.x, rect.y),
                          csg::Point2i(rect.x + rect.width, rect.y + rect.height));
    _dirtyRegion.Add(box);
    LOG(browser, 7) << "adding (" << box.min << " - " << box.max << ") to dirty region";
  }
  _paintPending = true;
}

void Browser::UpdateDisplay(UpdateDisplayCb cb) {
  // Without a new paint this returns before taking the lock. A paint that lands between this line
  // and the lock sets the flag again although its region is shown now; the next call then finds
  // the region empty and stops there.
  if (!_paintPending.exchange(false)) return;
  std::lock_guard<std::mutex> lock(_lock);
  if (_dirtyRegion.IsEmpty()) {
    LOG(browser, 7) << "updating display ignored (dirty region is empty).";
    return;
  }
  const csg::Cube2i bounds = _dirtyRegion.GetBounds();
  LOG(browser, 7) << "updating display (size:" << _screenSize << " bounds:(" << bounds.min << " - "
                  << bounds.max << "))";
  // Runs with _lock held, so the callback must not call back into methods that take it, such as
  // Navigate or HasMouseFocus. The pixel pointer is good only during the call, as a resize may
  // move the buffer.
  if (cb) cb(_screenSize, _dirtyRegion, _fb.data());
  _dirtyRegion.Clear();
}

bool Browser::HasMouseFocus(int x, int y) {
  if (_closed) return _fallback.HasMouseFocus(x, y);
  std::lock_guard<std::mutex> lock(_lock);
  if (x < 0 || y < 0 || x >= _screenSize.x || y >= _screenSize.y) return false;
  // The top byte of a pixel is its alpha; anything above 0 counts as covered, however faint.
  return (_fb[size_t(y) * _screenSize.x + x] >> 24) != 0;
}

void Browser::Work() {
  if (_window.pump) _window.pump();
  // Takes the shape and leaves -1, so each change is shown once. With no callback set, the shape
  // is discarded.
  const int shape = _pendingCursor.exchange(-1);
  if (shape >= 0 && _cursorChangeCb && _window.standardCursor)
    _cursorChangeCb(_window.standardCursor(CursorShape(shape)));
  if (!_pollScreenshots || _closed || _screenshotPending) return;
  const auto now = std::chrono::steady_clock::now();
  // Whole milliseconds: a rate of 30 gives 33 ms. The constructor keeps the rate at 1 or more, so
  // the division is defined.
  if (now - _lastScreenshot < std::chrono::milliseconds(1000 / _frameRate)) return;
  _lastScreenshot = now;
  // Set before the call, because the reply may arrive on another thread before PageCall returns.
  // Set afterwards, it could overwrite the reply's false and stop the polling for good.
  _screenshotPending = true;
  PageCall("Page.captureScreenshot", Params("format", "png"),
           [this](const json::Node& result, const std::string& error) {
             if (error.empty()) OnFrame(result.Get<std::string>("data", ""), Alpha::Straight);
             _screenshotPending = false;
           });
}

bool Browser::OnInput(const game_engine::Input& input) {
  if (_closed) return _fallback.OnInput(input);
  // Input of other kinds, or from before the page exists, is dropped but still answered with true.
  if (input.type != game_engine::Input::RAW_INPUT || !_attached) return true;
  _input.ForwardWindowMessage(input.raw_input, NowMs());
  return true;
}

void Browser::SetCursorChangeCb(CursorChangeCb cb) { _cursorChangeCb = std::move(cb); }

void Browser::SetRequestHandler(HandleRequestCb cb) {
  // The fallback gets its copy first, since the next line moves the handler away.
  _fallback.SetRequestHandler(cb);
  _requests.SetRequestHandler(std::move(cb));
}

void Browser::OnScreenResize(const csg::Cube2i& screen) {
  const csg::Point2i size(screen.max.x - screen.min.x, screen.max.y - screen.min.y);
  // A minimised window has no size to zoom to: keep the last one.
  if (size.x <= 0 || size.y <= 0) return;
  std::lock_guard<std::mutex> lock(_lock);
  // An unchanged size must not restart the screencast or mark the view dirty.
  if (size == _screenSize) return;
  _screenSize = size;
  _fb.resize(size_t(size.x) * size.y);
  LOG(browser, 3) << "browser frame buffer resized to " << size
                  << "(buf:" << static_cast<const void*>(_fb.data()) << ")";
  // Before the page exists only the size is kept; OnAfterCreated sends it and starts the
  // screencast.
  if (!_attached) return;
  UpdateZoomLevel();
  StartScreencast();
  // The whole view counts as changed, because the next comparison reports only rows that differ
  // from the resized buffer. _paintPending is not set here, so the client receives the region with
  // the next paint.
  _dirtyRegion = csg::Region2i(csg::Cube2i(csg::Point2i(0, 0), size));
}

}  // namespace veldrin::chromium
