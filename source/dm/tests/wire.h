#pragma once

#include <memory>
#include <string>
#include <vector>

#include "protocols/recv_queue.h"
#include "protocols/send_queue.h"
#include "protocols/tesseract.pb.h"
#include "protocols/tests/loopback.h"

namespace veldrin::dm::testing {

// A server's send queue and a client's receive queue on the two ends of a
// loopback TCP connection.
class Wire {
 public:
  using Update = tesseract::protocol::Update;

  Wire();

  protocol::SendQueue* GetSendQueue() { return _sendQueue.get(); }
  // Closes what was pushed with an EndUpdate, sends it and reads until that
  // arrives; returns the messages before it. Empty when nothing arrived in
  // time (a failed expectation is recorded).
  std::vector<Update> Deliver();

 private:
  protocol::testing::Loopback _loopback;
  std::shared_ptr<protocol::SendQueue> _sendQueue;
  std::shared_ptr<protocol::RecvQueue> _recvQueue;
};

// One line per message: "alloc 1:5 2:1024" (id:type), "info 3 0" (update
// and remove counts), "state 7" (with " +3 -4" for the numbers a set update
// adds and removes), "remove 4 5".
std::vector<std::string> Describe(const std::vector<Wire::Update>& updates);

}  // namespace veldrin::dm::testing
