/*
 * Answers the browser's paused requests on a worker thread. Post queues the parameters, Run takes
 * them in order, and Serve aborts the request, lets it continue, or fulfils it with the
 * interceptor's response. _lock guards the queue, the stop flag and the armed address, while the
 * separate Link, with its own lock, holds the command callback. A reply may settle after this
 * object is gone, so it shares the Link and then finds the callback cleared.
 */
#include "chromium/browser/fetch_requests.h"

#include <utility>
#include <vector>

#include "chromium/browser/base64.h"
#include "core/log.h"

namespace veldrin::chromium {
namespace {

// Without a '#', find gives npos and substr keeps the whole address; "a/b#c" becomes "a/b".
std::string WithoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

json::Node RequestIdParams(const std::string& requestId) {
  json::Node params;
  params.Set("requestId", requestId);
  return params;
}

// The body element by element, as the browser sent it.
RequestInterceptor::PostData ReadPostEntries(const json::Node& request) {
  RequestInterceptor::PostData postData;
  const json::Node::const_iterator entries = request.FindPath("postDataEntries");
  if (entries == request.end() || entries->GetType() != json::JSON_ARRAY) return postData;
  for (const json::Node& entry : *entries) {
    std::string bytes;
    // An undecodable element becomes an empty one, so the later elements keep their positions.
    if (!DecodeBase64(entry.Get<std::string>("bytes", ""), bytes)) bytes.clear();
    postData.push_back(std::move(bytes));
  }
  return postData;
}

}  // namespace

std::shared_ptr<FetchRequests::Link> FetchRequests::MakeLink(CommandCb command) {
  auto link = std::make_shared<Link>();
  link->command = std::move(command);
  return link;
}

json::Node FulfillParams(const std::string& requestId, Response& response) {
  Response::Head head;
  int64_t length = 0;
  response.GetResponseHeaders(head, length);
  std::string body;
  // The length only sizes the buffer; ReadResponse decides how much is read.
  if (length > 0) body.reserve(size_t(length));
  std::vector<char> chunk(64 * 1024);
  int read = 0;
  while (response.ReadResponse(chunk.data(), int(chunk.size()), read))
    body.append(chunk.data(), size_t(read));

  json::Node headers(json::JSON_ARRAY);
  const auto addHeader = [&headers](const std::string& name, const std::string& value) {
    json::Node header;
    header.Set("name", name);
    header.Set("value", value);
    headers.Add(header);
  };
  for (const auto& header : head.headers) addHeader(header.first, header.second);
  if (!head.mimeType.empty()) addHeader("Content-Type", std::string(head.mimeType));

  json::Node params = RequestIdParams(requestId);
  params.Set("responseCode", int(head.status));
  params.Set("responseHeaders", headers);
  params.Set("body", EncodeBase64(body));
  return params;
}

FetchRequests::FetchRequests(RequestInterceptor& interceptor, CommandCb command)
    : _interceptor(interceptor), _link(MakeLink(std::move(command))), _thread([this] { Run(); }) {}

FetchRequests::~FetchRequests() {
  {
    std::lock_guard<std::mutex> lock(_lock);
    _stopping = true;
  }
  _wake.notify_all();
  _thread.join();
  // Taking the link's lock waits for a command in progress; replies that come later find no
  // callback and send nothing. Requests still queued are dropped.
  std::lock_guard<std::mutex> lock(_link->lock);
  _link->command = nullptr;
}

void FetchRequests::Command(const char* method, const json::Node& params) {
  std::lock_guard<std::mutex> lock(_link->lock);
  if (_link->command) _link->command(method, params);
}

void FetchRequests::ArmNavigation(const std::string& url) {
  std::lock_guard<std::mutex> lock(_lock);
  // One address is held at a time, so arming again replaces the earlier one.
  _armedUrl = WithoutFragment(url);
  _armed = true;
}

bool FetchRequests::TakeArmedNavigation(const std::string& url) {
  std::lock_guard<std::mutex> lock(_lock);
  if (!_armed || WithoutFragment(url) != _armedUrl) return false;
  // The permission is used up here, so a second document request for the same address is refused
  // until it is armed again.
  _armed = false;
  return true;
}

void FetchRequests::Post(const json::Node& params) {
  {
    std::lock_guard<std::mutex> lock(_lock);
    _queue.push_back(params);
  }
  _wake.notify_one();
}

void FetchRequests::Run() {
  for (;;) {
    json::Node params;
    {
      std::unique_lock<std::mutex> lock(_lock);
      _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
      if (_stopping) return;
      params = std::move(_queue.front());
      _queue.pop_front();
    }
    // Called with the lock released, since TakeArmedNavigation takes it again and Post must not
    // wait for the interceptor.
    Serve(params);
  }
}

void FetchRequests::Serve(const json::Node& params) {
  const std::string requestId = params.Get<std::string>("requestId", "");
  const std::string url = params.Get<std::string>("request.url", "");
  // The type is tested first, so a request of another type never uses up the armed navigation.
  if (params.Get<std::string>("resourceType", "") == "Document" && !TakeArmedNavigation(url)) {
    json::Node fail = RequestIdParams(requestId);
    fail.Set("errorReason", "Aborted");
    Command("Fetch.failRequest", fail);
    return;
  }
  const json::Node::const_iterator request = params.FindPath("request");
  const std::shared_ptr<Response> response = _interceptor.Intercept(
      url, request == params.end() ? RequestInterceptor::PostData() : ReadPostEntries(*request));
  if (!response) {
    Command("Fetch.continueRequest", RequestIdParams(requestId));
    return;
  }
  // The reply comes now or later, on whichever thread settles it; the
  // deferred's holder keeps the response alive until then.
  const std::weak_ptr<Response> weak = response;
  response->ProcessRequest([weak, link = _link, requestId] {
    const std::shared_ptr<Response> answered = weak.lock();
    if (!answered) return;
    // The body is read and encoded before the lock is taken, so a large response does not hold up
    // other commands.
    const json::Node fulfill = FulfillParams(requestId, *answered);
    std::lock_guard<std::mutex> lock(link->lock);
    if (link->command) link->command("Fetch.fulfillRequest", fulfill);
  });
}

}  // namespace veldrin::chromium
