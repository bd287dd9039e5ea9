#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chromium/browser/cdp_transport.h"
#include "lib/json/node.h"

namespace veldrin::chromium::testing {

// One command the browser side sent.
struct SentCommand {
  int64_t id = 0;
  std::string method;
  std::string sessionId;
  json::Node params;
};

// What the fake saw; outlives the fake, which its browser owns.
struct TransportRecord {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<SentCommand> sent;
  std::vector<std::chrono::milliseconds> shutdowns;
};

// Replays recorded DevTools messages: the test delivers them on its own
// thread, as the reader thread would, and reads what was sent.
class FakeTransport : public CdpTransport {
 public:
  explicit FakeTransport(std::shared_ptr<TransportRecord> record) : _record(std::move(record)) {}

  void Start(MessageCb onMessage, ClosedCb onClosed) override {
    _onMessage = std::move(onMessage);
    _onClosed = std::move(onClosed);
  }
  bool Send(const std::string& message) override;
  void Shutdown(std::chrono::milliseconds grace) override {
    std::lock_guard<std::mutex> lock(_record->lock);
    _record->shutdowns.push_back(grace);
  }

  void Deliver(const std::string& message) { _onMessage(message); }
  // The answer to a sent command; `result` is a JSON object's text.
  void Reply(const SentCommand& command, const std::string& result);
  void ReplyError(const SentCommand& command, const std::string& message);
  void Event(const std::string& method, const std::string& params,
             const std::string& sessionId = "");
  // The browser went away.
  void Close();

  // The `nth` command of this method, waiting up to 10 s for it (commands
  // sent by other threads arrive late). A failed test assertion otherwise.
  SentCommand WaitFor(const std::string& method, size_t nth = 0);
  std::vector<SentCommand> Sent(const std::string& method) const;
  std::vector<std::string> SentMethods() const;
  void ClearSent();

 private:
  std::shared_ptr<TransportRecord> _record;
  MessageCb _onMessage;
  ClosedCb _onClosed;
  bool _closed = false;
};

}  // namespace veldrin::chromium::testing
