/*
 * Runs a client and a server reactor in one thread, joined by message queues over a socket pair. A
 * command sent through the client's router becomes a request in clientSend; Pass carries it to the
 * server reactor, whose updates travel back through serverSend to the router. Nothing moves unless
 * a test pumps, either until a condition holds or for a fixed number of rounds.
 */
#include "lib/rpc/tests/wire.h"

#include <chrono>

namespace veldrin::rpc::testing {

namespace proto = tesseract::protocol;

Wire::Wire()
    : clientSend(protocol::SendQueue::Create(net.client, "client")),
      clientRecv(std::make_shared<protocol::RecvQueue>(net.client, "client")),
      serverSend(protocol::SendQueue::Create(net.server, "server")),
      serverRecv(std::make_shared<protocol::RecvQueue>(net.server, "server")) {
  clientRecv->SetFailureHandler([this] { ++failures; });
  serverRecv->SetFailureHandler([this] { ++failures; });
  router = std::make_shared<ProtobufRouter>(
      [this](const proto::Request& request) { return clientSend->Push(request); });
  clientCore.SetRemoteRouter(router);
  reactor = std::make_shared<ProtobufReactor>(
      serverCore, [this](const proto::Update& update) { return serverSend->Push(update); });
}

// Settling what is left may still reach the queues.
Wire::~Wire() {
  router.reset();
  reactor.reset();
}

// One round trip, client to server first: a request flushed here can be answered within the same
// pass if the reactor replies at once.
void Wire::Pass() {
  protocol::SendQueue::Flush(clientSend);
  net.io.poll();
  // poll() leaves the context stopped when it runs out of work, and a later poll() would then
  // return without doing anything.
  net.io.restart();
  proto::Request request;
  serverRecv->Process<proto::Request>(
      request,
      [this](const proto::Request& r) {
        protocol::DispatchRequest(r, *this);
        return true;
      },
      timer_);
  protocol::SendQueue::Flush(serverSend);
  net.io.poll();
  net.io.restart();
  proto::Update update;
  clientRecv->Process<proto::Update>(
      update,
      [this](const proto::Update& u) {
        protocol::DispatchUpdate(u, *this);
        return true;
      },
      timer_);
}

bool Wire::PumpUntil(const std::function<bool()>& done) {
  // A condition that is never met ends in false after 20 seconds instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Pass();
  }
  return true;
}

void Wire::PumpAWhile() {
  for (int i = 0; i < 20; ++i) Pass();
}

// Only queued here; the next Pass flushes it.
void Wire::SendUpdate(const proto::Update& update) { serverSend->Push(update); }

void Wire::OnPostCommandRequest(const proto::PostCommandRequest& request) {
  ++requestsSeen;
  reactor->Dispatch(session, request);
}

void Wire::OnPostCommandReply(const proto::PostCommandReply& reply) {
  ++repliesSeen;
  // The destructor clears the router, so a reply may find none; it is still counted.
  if (router) router->OnReply(reply);
}

}  // namespace veldrin::rpc::testing
