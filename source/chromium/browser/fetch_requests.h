#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "chromium/browser/request_interceptor.h"
#include "lib/json/node.h"

namespace veldrin::chromium {

// The page's paused requests, served on a thread of their own so that a
// handler answering files at once never holds up frames. A document
// request that is not the one navigation the engine started is aborted:
// the page cannot navigate away. Every other request goes through the
// interceptor, or on to the network while no handler is set.
class FetchRequests {
 public:
  // Sends one command to the page; any thread.
  using CommandCb = std::function<void(const char* method, const json::Node& params)>;

  FetchRequests(RequestInterceptor& interceptor, CommandCb command);
  ~FetchRequests();  // answers nothing more; requests still queued are dropped

  // The next document request for this URL (its fragment aside) may load.
  void ArmNavigation(const std::string& url);
  // The params of one "Fetch.requestPaused" event; any thread.
  void Post(const json::Node& params);

 private:
  void Run();
  void Serve(const json::Node& params);
  bool TakeArmedNavigation(const std::string& url);
  void Command(const char* method, const json::Node& params);

  // Replies settled after this object is gone find no command to send.
  struct Link {
    std::mutex lock;
    CommandCb command;
  };
  static std::shared_ptr<Link> MakeLink(CommandCb command);

  RequestInterceptor& _interceptor;
  std::shared_ptr<Link> _link;
  std::mutex _lock;  // guards the fields below
  std::condition_variable _wake;
  std::deque<json::Node> _queue;
  std::string _armedUrl;
  bool _armed = false;
  bool _stopping = false;
  std::thread _thread;
};

// The reply's status, headers and body as one "Fetch.fulfillRequest".
json::Node FulfillParams(const std::string& requestId, Response& response);

}  // namespace veldrin::chromium
