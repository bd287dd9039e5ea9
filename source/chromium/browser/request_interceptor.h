#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chromium/browser/i_browser.h"
#include "chromium/browser/response.h"

namespace veldrin::chromium {

// The road of every request of the interface page: the URL and body become
// a Request and a deferred reply for the client's handler, and the reply
// becomes the Response the browser reads. Any thread may call Intercept,
// several at once.
class RequestInterceptor {
 public:
  // The request body as the browser holds it, element by element.
  using PostData = std::vector<std::string>;

  // Larger bodies are answered 413 and never reach the handler.
  static constexpr size_t kMaxBodyBytes = size_t(64) << 20;

  void SetRequestHandler(IBrowser::HandleRequestCb cb);

  // Null while no handler is set: the browser then loads the URL itself.
  // Otherwise the response, answered now or once the handler settles the
  // deferred. A deferred nobody keeps or settles answers 500 "uninitialized
  // error".
  std::shared_ptr<Response> Intercept(const std::string& url, const PostData& postData);

 private:
  std::mutex _lock;  // guards _handler, so replacing it races no request
  std::shared_ptr<const IBrowser::HandleRequestCb> _handler;
};

// The body's one element; empty without a body and for several elements.
std::string ReadPostData(const RequestInterceptor::PostData& postData);

}  // namespace veldrin::chromium
