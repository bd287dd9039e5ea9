#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "chromium/browser/i_browser.h"
#include "chromium/browser/request_interceptor.h"

namespace veldrin::chromium {

// The browser host without a browser: it serves the interface's requests
// (fed through Intercept by tests and by a browser adapter) and paints
// nothing. No page is ever shown, so navigations stay buffered, the mouse
// always belongs to the game and the cursor never changes.
class NullBrowser : public IBrowser {
 public:
  // `pump` is what Work runs: the game window's event pump.
  explicit NullBrowser(std::function<void()> pump);

  void Navigate(const std::string& url) override;
  bool HasMouseFocus(int, int) override { return false; }
  void UpdateDisplay(UpdateDisplayCb) override {}
  void Work() override;
  bool OnInput(const game_engine::Input&) override { return true; }
  void SetCursorChangeCb(CursorChangeCb) override {}
  void SetRequestHandler(HandleRequestCb cb) override;
  void OnScreenResize(const csg::Cube2i&) override {}

  // The request entry: any thread.
  std::shared_ptr<Response> Intercept(const std::string& url,
                                      const RequestInterceptor::PostData& postData);

 private:
  std::function<void()> _pump;
  RequestInterceptor _requests;
  std::mutex _lock;          // guards _bufferedUrl
  std::string _bufferedUrl;  // the last URL asked for
};

}  // namespace veldrin::chromium
