/*
 * Stands in for the pipe to the browser: Send parses each outgoing command into the shared record
 * and wakes waiters, while Reply, ReplyError and Event build incoming JSON text and hand it to the
 * message callback on the calling thread. The sent list is read and written under the record's
 * lock. Start has to run before a message is delivered or the transport is closed, since both call
 * what it stored.
 */
#include "chromium/browser/tests/fake_transport.h"

#include <gtest/gtest.h>

namespace veldrin::chromium::testing {

bool FakeTransport::Send(const std::string& message) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(message, node, error)) << error;
  std::lock_guard<std::mutex> lock(_record->lock);
  // Read under the lock that Close writes it under. A command refused here is not recorded either.
  if (_closed) return false;
  SentCommand command;
  command.id = static_cast<int64_t>(node.Get<double>("id", 0));
  command.method = node.Get<std::string>("method", "");
  command.sessionId = node.Get<std::string>("sessionId", "");
  command.params = node.Get<json::Node>("params", json::Node());
  _record->sent.push_back(command);
  _record->changed.notify_all();
  return true;
}

// The result is spliced in as it stands, so it must be valid JSON: id 7 with {} gives
// {"id":7,"result":{}}.
void FakeTransport::Reply(const SentCommand& command, const std::string& result) {
  Deliver("{\"id\":" + std::to_string(command.id) + ",\"result\":" + result + "}");
}

// The message is not escaped, so a quote or backslash in it would break the JSON.
void FakeTransport::ReplyError(const SentCommand& command, const std::string& message) {
  Deliver("{\"id\":" + std::to_string(command.id) + ",\"error\":{\"code\":-32601,\"message\":\"" +
          message + "\"}}");
}

void FakeTransport::Event(const std::string& method, const std::string& params,
                          const std::string& sessionId) {
  std::string message = "{\"method\":\"" + method + "\",\"params\":" + params;
  if (!sessionId.empty()) message += ",\"sessionId\":\"" + sessionId + "\"";
  Deliver(message + "}");
}

void FakeTransport::Close() {
  {
    std::lock_guard<std::mutex> lock(_record->lock);
    _closed = true;
  }
  // Called with the lock released, because a callback that sends would otherwise lock the same
  // mutex twice.
  _onClosed();
}

// Counts from zero and rescans the list at each wake, so commands sent before the call count too,
// and ClearSent starts the count afresh. After a timeout the default command, with id 0, is
// returned.
SentCommand FakeTransport::WaitFor(const std::string& method, size_t nth) {
  std::unique_lock<std::mutex> lock(_record->lock);
  SentCommand found;
  const bool seen = _record->changed.wait_for(lock, std::chrono::seconds(10), [&] {
    size_t count = 0;
    for (const SentCommand& command : _record->sent) {
      if (command.method != method) continue;
      if (count++ == nth) {
        found = command;
        return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(seen) << "no command " << method << " #" << nth;
  return found;
}

std::vector<SentCommand> FakeTransport::Sent(const std::string& method) const {
  std::lock_guard<std::mutex> lock(_record->lock);
  std::vector<SentCommand> matching;
  for (const SentCommand& command : _record->sent)
    if (command.method == method) matching.push_back(command);
  return matching;
}

std::vector<std::string> FakeTransport::SentMethods() const {
  std::lock_guard<std::mutex> lock(_record->lock);
  std::vector<std::string> methods;
  for (const SentCommand& command : _record->sent) methods.push_back(command.method);
  return methods;
}

void FakeTransport::ClearSent() {
  std::lock_guard<std::mutex> lock(_record->lock);
  _record->sent.clear();
}

}  // namespace veldrin::chromium::testing
