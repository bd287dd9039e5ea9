#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "chromium/browser/cdp_transport.h"
#include "lib/json/node.h"

namespace veldrin::chromium {

// Commands with ids and their replies, and events by method, over one
// transport. A session id of "" addresses the browser itself, any other
// one an attached page.
class CdpSession {
 public:
  // `error` is empty on success; the reader thread runs it.
  using ReplyCb = std::function<void(const json::Node& result, const std::string& error)>;
  using EventCb = std::function<void(const std::string& method, const json::Node& params,
                                     const std::string& sessionId)>;

  explicit CdpSession(CdpTransport& transport) : _transport(transport) {}
  CdpSession(const CdpSession&) = delete;
  CdpSession& operator=(const CdpSession&) = delete;

  void Start(EventCb onEvent, std::function<void()> onClosed);
  // Any thread. A command the transport cannot send is answered at once
  // with an error.
  void Call(const std::string& method, const json::Node& params, const std::string& sessionId = "",
            ReplyCb onReply = {});

  // One received message; what the transport's reader calls.
  void Receive(const std::string& message);

 private:
  CdpTransport& _transport;
  EventCb _onEvent;
  std::mutex _lock;  // guards _nextId and _pending
  int64_t _nextId = 1;
  std::map<int64_t, ReplyCb> _pending;
};

}  // namespace veldrin::chromium
