#include "chromium/browser/cdp_session.h"

#include <utility>

#include "core/log.h"
#include "lib/json/write_string.h"

namespace veldrin::chromium {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `at`, or -1.
int EscapedUnit(const std::string& text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The browser writes a text that is no UTF-8 (a request's body as text) with
// lone surrogate escapes, which the JSON reader refuses. Each becomes
// U+FFFD; false when there was none.
bool ReplaceLoneSurrogates(const std::string& message, std::string& repaired) {
  repaired.clear();
  repaired.reserve(message.size());
  bool changed = false;
  bool inString = false;
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (!inString || c != '\\') {
      if (c == '"') inString = !inString;
      repaired += c;
      continue;
    }
    const int unit = EscapedUnit(message, i);
    if (unit < 0) {
      // Any other escape: both characters as they are.
      repaired.append(message, i, 2);
      ++i;
      continue;
    }
    if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(message, i + 6))) {
      repaired.append(message, i, 12);
      i += 11;
      continue;
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      repaired += "\\ufffd";
      changed = true;
    } else {
      repaired.append(message, i, 6);
    }
    i += 5;
  }
  return changed;
}

bool ReadMessage(const std::string& message, json::Node& node) {
  std::string parseError;
  return json::Node::Parse(message, node, parseError) && node.GetType() == json::JSON_NODE;
}

}  // namespace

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
  if (!ReadMessage(message, node)) {
    // A paused request whose body is no UTF-8 still carries its id (and its
    // bytes, as base64): read without the lone surrogates, it is answered.
    std::string repaired;
    if (!ReplaceLoneSurrogates(message, repaired) || !ReadMessage(repaired, node)) {
      LOG(browser, 3) << "ignoring unreadable message from browser (" << message.size()
                      << " bytes)";
      return;
    }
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
