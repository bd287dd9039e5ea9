/*
 * Keeps the last requested URL under a lock, runs the given pump as its work and hands page
 * requests to the interceptor it owns.
 */
#include "chromium/browser/null_browser.h"

#include <utility>

#include "core/log.h"

namespace veldrin::chromium {

NullBrowser::NullBrowser(std::function<void()> pump) : _pump(std::move(pump)) {}

void NullBrowser::Navigate(const std::string& url) {
  std::lock_guard<std::mutex> lock(_lock);
  LOG(browser, 1) << "Navigate called without an existing browser!";
  if (!_bufferedUrl.empty())
    LOG(browser, 1) << "Navigate called without an existing browser AND was already buffered!";
  // The newest URL replaces the one before it; there is no queue.
  _bufferedUrl = url;
}

void NullBrowser::Work() {
  if (_pump) _pump();
}

void NullBrowser::SetRequestHandler(HandleRequestCb cb) {
  _requests.SetRequestHandler(std::move(cb));
}

std::shared_ptr<Response> NullBrowser::Intercept(const std::string& url,
                                                 const RequestInterceptor::PostData& postData) {
  return _requests.Intercept(url, postData);
}

}  // namespace veldrin::chromium
