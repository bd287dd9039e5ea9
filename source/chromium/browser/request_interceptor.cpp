#include "chromium/browser/request_interceptor.h"

#include <exception>
#include <utility>

#include "chromium/browser/url_parsing.h"
#include "core/log.h"

namespace veldrin::chromium {
namespace {

// What the deferred's shared pointers own: the deferred and one reference
// to the response, released after the deferred (members die in reverse
// order), so a deferred destroyed unsettled still answers through it.
struct ReplyHolder {
  ReplyHolder(std::shared_ptr<Response> answer, const std::string& url)
      : response(std::move(answer)), deferred(url) {}
  std::shared_ptr<Response> response;
  rpc::HttpDeferred deferred;
};

size_t BodySize(const RequestInterceptor::PostData& postData) {
  size_t size = 0;
  for (const std::string& element : postData) size += element.size();
  return size;
}

std::shared_ptr<Response> AnswerAtOnce(int32_t status, std::string text) {
  auto response = std::make_shared<Response>();
  response->SetResponse(status, std::move(text), "text/plain");
  return response;
}

// The callbacks hold a plain pointer: they live inside the deferred, which
// dies before its holder lets go of the response.
std::shared_ptr<rpc::HttpDeferred> MakeDeferred(const std::string& url,
                                                const std::shared_ptr<Response>& response) {
  auto holder = std::make_shared<ReplyHolder>(response, url);
  std::shared_ptr<rpc::HttpDeferred> deferred(holder, &holder->deferred);
  Response* answer = response.get();
  deferred->Done([answer](const rpc::HttpResponse& reply) {
    for (const auto& header : reply.headers) answer->AddHeader(header.first, header.second);
    answer->SetResponse(reply.code, reply.content, reply.mimeType);
  });
  deferred->Fail([answer](const rpc::HttpError& error) {
    answer->SetResponse(error.code, error.message, "text/plain");
  });
  return deferred;
}

}  // namespace

void RequestInterceptor::SetRequestHandler(IBrowser::HandleRequestCb cb) {
  auto handler = cb ? std::make_shared<const IBrowser::HandleRequestCb>(std::move(cb)) : nullptr;
  std::lock_guard<std::mutex> lock(_lock);
  _handler = std::move(handler);
}

std::shared_ptr<Response> RequestInterceptor::Intercept(const std::string& url,
                                                        const PostData& postData) {
  std::shared_ptr<const IBrowser::HandleRequestCb> handler;
  {
    std::lock_guard<std::mutex> lock(_lock);
    handler = _handler;
  }
  if (!handler) return nullptr;

  if (BodySize(postData) > kMaxBodyBytes) return AnswerAtOnce(413, "request body too large");
  const UrlParts parts = SplitUrl(url);
  std::string path = DecodeUrlComponent(parts.path);
  // No handler or file lookup can make sense of a NUL in a path.
  if (path.find('\0') != std::string::npos) return AnswerAtOnce(404, "invalid path");
  // Built whole, so that no empty query object is made only to be replaced.
  const IBrowser::Request request{std::move(path), ParseQueryString(parts.query),
                                  ReadPostData(postData)};

  auto response = std::make_shared<Response>();
  // Wired before the handler runs, so a handler that settles at once
  // answers during its call.
  std::shared_ptr<rpc::HttpDeferred> deferred = MakeDeferred(url, response);
  try {
    (*handler)(request, deferred);
  } catch (const std::exception& error) {
    // Answered as if the handler had dropped the deferred: unless it kept
    // a copy, releasing ours below rejects it.
    LOG(browser, 1) << "request handler failed for " << url << ": " << error.what();
  }
  return response;
}

std::string ReadPostData(const RequestInterceptor::PostData& postData) {
  return postData.size() == 1 ? postData.front() : std::string();
}

}  // namespace veldrin::chromium
