#include "chromium/browser/cdp_session.h"

#include <utility>

#include "core/log.h"
#include "lib/json/write_string.h"

namespace veldrin::chromium {

void CdpSession::Start(EventCb onEvent, std::function<void()> onClosed) {
  _onEvent = std::move(onEvent);
  _transport.Start([this](std::string message) { Receive(message); },
                   [this, onClosed = std::move(onClosed)] {
                     std::map<int64_t, ReplyCb> pending;
                     {
                       std::lock_guard<std::mutex> lock(_lock);
                       pending.swap(_pending);
                     }
                     for (auto& entry : pending)
                       if (entry.second) entry.second(json::Node(), "browser closed");
                     if (onClosed) onClosed();
                   });
}

void CdpSession::Call(const std::string& method, const json::Node& params,
                      const std::string& sessionId, ReplyCb onReply) {
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(_lock);
    id = _nextId++;
    if (onReply) _pending.emplace(id, onReply);
  }
  // Written by hand: the params may hold megabytes of base64 and are
  // written once, straight into the message.
  std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":";
  json::AppendQuoted(method, message);
  if (!sessionId.empty()) {
    message += ",\"sessionId\":";
    json::AppendQuoted(sessionId, message);
  }
  message += ",\"params\":";
  message += params.Write();
  message += '}';
  if (_transport.Send(message)) return;
  ReplyCb failed;
  {
    std::lock_guard<std::mutex> lock(_lock);
    auto found = _pending.find(id);
    if (found == _pending.end()) return;  // answered meanwhile
    failed = std::move(found->second);
    _pending.erase(found);
  }
  failed(json::Node(), "browser closed");
}

void CdpSession::Receive(const std::string& message) {
  json::Node node;
  std::string parseError;
  if (!json::Node::Parse(message, node, parseError) || node.GetType() != json::JSON_NODE) {
    LOG(browser, 3) << "ignoring unreadable message from browser (" << message.size() << " bytes)";
    return;
  }
  const json::Node* id = node.FindMember("id");
  if (id) {
    ReplyCb reply;
    {
      std::lock_guard<std::mutex> lock(_lock);
      auto found = _pending.find(static_cast<int64_t>(id->As<double>(0)));
      if (found == _pending.end()) return;
      reply = std::move(found->second);
      _pending.erase(found);
    }
    const json::Node* error = node.FindMember("error");
    if (error) {
      const std::string text = error->Get<std::string>("message", "error");
      reply(json::Node(), text.empty() ? "error" : text);
      return;
    }
    const json::Node* result = node.FindMember("result");
    reply(result && result->GetType() == json::JSON_NODE ? *result : json::Node(), "");
    return;
  }
  const std::string method = node.Get<std::string>("method", "");
  if (method.empty() || !_onEvent) return;
  const json::Node* params = node.FindMember("params");
  _onEvent(method, params && params->GetType() == json::JSON_NODE ? *params : json::Node(),
           node.Get<std::string>("sessionId", ""));
}

}  // namespace veldrin::chromium
