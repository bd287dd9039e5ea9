/*
 * Carries protocol updates over a loopback connection and turns them into text that a test can
 * compare. Messages pushed on the server's queue stay in order ahead of an end marker; the
 * client's queue is then polled until that marker shows up. The collected messages can go straight
 * to the formatter, which keeps their order.
 */
#include "dm/tests/wire.h"

#include <gtest/gtest.h>

#include <sstream>

#include "include/protocol.h"
#include "protocols/store.pb.h"
#include "protocols/updates.h"

namespace veldrin::dm::testing {

// Both queues take their ends from `_loopback`, so it must stay declared before them: members are
// built in declaration order and destroyed in reverse.
Wire::Wire()
    : _sendQueue(protocol::SendQueue::Create(_loopback.server, "server")),
      _recvQueue(std::make_shared<protocol::RecvQueue>(_loopback.client, "client")) {}

std::vector<Wire::Update> Wire::Deliver() {
  Update end;
  protocol::BuildEndUpdate(end);
  EXPECT_TRUE(_sendQueue->Push(end));
  protocol::SendQueue::Flush(_sendQueue);
  std::vector<Update> received;
  bool ended = false;
  Update message;
  protocol::testing::FakeTimer timer;
  // One poll may bring only part of the batch, so `received` and `ended` live outside the lambda
  // and carry over between polls.
  const bool arrived = _loopback.PollUntil([&] {
    _recvQueue->Process<Update>(
        message,
        [&](const Update& update) {
          if (update.type() == Update::EndUpdate) {
            ended = true;
            return false;
          }
          received.push_back(update);
          return true;
        },
        timer);
    return ended;
  });
  EXPECT_TRUE(arrived) << "the update did not arrive";
  // On a timeout the partial batch is dropped, so a test never compares against half a delivery.
  return arrived ? received : std::vector<Update>();
}

std::vector<std::string> Describe(const std::vector<Wire::Update>& updates) {
  namespace tp = tesseract::protocol;
  std::vector<std::string> lines;
  for (const Wire::Update& update : updates) {
    std::ostringstream line;
    switch (update.type()) {
      case Wire::Update::AllocObjects:
        line << "alloc";
        for (const auto& entry : update.GetExtension(tp::AllocObjects::extension).objects())
          line << " " << entry.object_id() << ":" << entry.object_type();
        break;
      case Wire::Update::UpdateObjectsInfo: {
        const auto& info = update.GetExtension(tp::UpdateObjectsInfo::extension);
        line << "info " << info.update_count() << " " << info.remove_count();
        break;
      }
      case Wire::Update::UpdateObject: {
        const Protocol::Object& state = update.GetExtension(tp::UpdateObject::extension).object();
        line << "state " << state.object_id();
        // A value without the set extension yields just the id, as in "state 7".
        if (state.value().HasExtension(Protocol::Set::extension)) {
          const Protocol::Set::Update& set = state.value().GetExtension(Protocol::Set::extension);
          for (const Protocol::Value& v : set.added())
            line << " +" << v.GetExtension(Protocol::integer);
          for (const Protocol::Value& v : set.removed())
            line << " -" << v.GetExtension(Protocol::integer);
        }
        break;
      }
      case Wire::Update::RemoveObjects:
        line << "remove";
        for (uint32_t id : update.GetExtension(tp::RemoveObjects::extension).objects())
          line << " " << id;
        break;
      // Other types still give a line, so line i always describes message i.
      default:
        line << "type " << int(update.type());
    }
    lines.push_back(line.str());
  }
  return lines;
}

}  // namespace veldrin::dm::testing
