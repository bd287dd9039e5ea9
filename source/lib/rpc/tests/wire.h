#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "include/protocol.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/protobuf_reactor.h"
#include "lib/rpc/protobuf_router.h"
#include "protocols/recv_queue.h"
#include "protocols/requests.h"
#include "protocols/send_queue.h"
#include "protocols/tests/loopback.h"
#include "protocols/update_dispatch.h"

namespace veldrin::rpc::testing {

// Both sides of a game in one process over a real 127.0.0.1 socket pair:
// the client's core reactor with its protobuf router as the remote router,
// the server's core reactor behind its protobuf reactor, and the queues
// between them, pumped as the two main loops pump them.
class Wire : public protocol::RequestHandler, public protocol::UpdateHandler {
 public:
  Wire();
  ~Wire() override;

  // Runs both loops until `done` holds; false when it never did.
  bool PumpUntil(const std::function<bool()>& done);
  // Runs both loops for a few rounds, for things that must not happen.
  void PumpAWhile();

  // Sends an update from the server as the simulation would, outside the
  // protobuf reactor.
  void SendUpdate(const tesseract::protocol::Update& update);

  protocol::testing::Loopback net;
  std::shared_ptr<protocol::SendQueue> clientSend;
  std::shared_ptr<protocol::RecvQueue> clientRecv;
  std::shared_ptr<protocol::SendQueue> serverSend;
  std::shared_ptr<protocol::RecvQueue> serverRecv;

  CoreReactor clientCore;
  CoreReactor serverCore;
  std::shared_ptr<ProtobufRouter> router;
  std::shared_ptr<ProtobufReactor> reactor;
  SessionPtr session = std::make_shared<Session>(Session{"player_1"});

  int requestsSeen = 0;
  int repliesSeen = 0;
  int failures = 0;

 private:
  void Pass();

  void OnPostCommandRequest(const tesseract::protocol::PostCommandRequest& request) override;
  void OnFinishedUpdate(const tesseract::protocol::FinishedUpdate&) override {}
  void OnBeginUpdate(const tesseract::protocol::BeginUpdate&) override {}
  void OnSetServerTick(const tesseract::protocol::SetServerTick&) override {}
  void OnAllocObjects(const tesseract::protocol::AllocObjects&) override {}
  void OnUpdateObjectsInfo(const tesseract::protocol::UpdateObjectsInfo&) override {}
  void OnUpdateObject(const tesseract::protocol::UpdateObject&) override {}
  void OnRemoveObjects(const tesseract::protocol::RemoveObjects&) override {}
  void OnUpdateDebugShapes(const tesseract::protocol::UpdateDebugShapes&) override {}
  void OnEndUpdate() override {}
  void OnPostCommandReply(const tesseract::protocol::PostCommandReply& reply) override;

  protocol::testing::FakeTimer timer_;
};

}  // namespace veldrin::rpc::testing
