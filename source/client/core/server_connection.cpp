#include "client/core/server_connection.h"

#include <thread>

#include <boost/asio/write.hpp>

#include "core/assert.h"
#include "core/countdown_timer.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "dm/receiver.h"
#include "include/protocol.h"
#include "protocols/loopback_peer.h"

namespace veldrin::client {
namespace {

using boost::asio::ip::tcp;
namespace proto = tesseract::protocol;

// One pass reads what the buffer holds, unless it takes longer than this.
constexpr int32_t kReadPassDeadlineMs = 50000;

void WarnRetry(const boost::system::error_code& error) {
  LOG(client.core, 3) << "connection to server failed (" << error.category().name() << ":"
                      << error.value() << ").  retrying...";
}

}  // namespace

proto::Update::Type GetUpdateType(const dm::UpdateFrame& frame) {
  switch (frame.GetKind()) {
    case dm::UpdateFrame::Kind::Alloc:
      return proto::Update::AllocObjects;
    case dm::UpdateFrame::Kind::State:
      return proto::Update::UpdateObject;
    case dm::UpdateFrame::Kind::Remove:
      return proto::Update::RemoveObjects;
    case dm::UpdateFrame::Kind::Parsed:
      break;
  }
  return frame.GetUpdate().type();
}

ServerConnection::ServerConnection(bool own) : own_(own) {}

ServerConnection::~ServerConnection() {
  Close();
  Poll();
}

bool ServerConnection::Connect(uint16_t port, boost::system::error_code& error, int attempts,
                               std::chrono::milliseconds retryDelay) {
  const tcp::endpoint server(boost::asio::ip::address_v4::loopback(), port);
  for (int attempt = 1;; ++attempt) {
    if (own_ && !protocol::BindLoopbackClient(socket_, error)) return false;
    socket_.connect(server, error);
    if (!error) break;
    if (error != boost::asio::error::connection_refused) return false;
    // The next attempt starts over with a new socket.
    boost::system::error_code ignored;
    socket_.close(ignored);
    if (attempts > 0 && attempt >= attempts) return false;
    WarnRetry(error);
    std::this_thread::sleep_for(retryDelay);
  }
  return Established(error);
}

bool ServerConnection::StartConnect(uint16_t port, boost::system::error_code& error) {
  port_ = port;
  return StartAttempt(error);
}

bool ServerConnection::StartAttempt(boost::system::error_code& error) {
  if (own_ && !protocol::BindLoopbackClient(socket_, error)) return false;
  connecting_ = true;
  socket_.async_connect(
      tcp::endpoint(boost::asio::ip::address_v4::loopback(), port_),
      [this](const boost::system::error_code& result) { OnConnectComplete(result); });
  return true;
}

void ServerConnection::OnConnectComplete(const boost::system::error_code& error) {
  connecting_ = false;
  if (error == boost::asio::error::operation_aborted) return;  // closed meanwhile
  boost::system::error_code failure = error;
  if (!failure && Established(failure)) return;
  WarnRetry(failure);
  // A new attempt from in here would run inside this very poll; the next
  // Pump starts it over with a new socket.
  boost::system::error_code ignored;
  socket_.close(ignored);
  retry_ = true;
}

bool ServerConnection::Established(boost::system::error_code& error) {
  // Small frames one after another, as the acknowledgements are.
  socket_.set_option(tcp::no_delay(true), error);
  if (error) return false;
  send_ = protocol::SendQueue::Create(socket_, "client");
  recv_ = std::make_shared<protocol::RecvQueue>(socket_, "client");
  if (!backlog_.empty()) {
    for (const proto::Request& request : backlog_) send_->Push(request);
    backlog_.clear();
    protocol::SendQueue::Flush(send_);
  }
  if (on_connected_) on_connected_();
  return true;
}

void ServerConnection::Poll() {
  io_.restart();
  io_.poll();
}

bool ServerConnection::Pump(const FrameHandler& handle) {
  if (!failure_.empty()) return false;
  Poll();
  if (!recv_) {
    if (retry_) {
      retry_ = false;
      boost::system::error_code error;
      if (!StartAttempt(error)) Refuse("cannot connect to the server: " + error.message());
    }
    return failure_.empty() && connecting_;
  }
  const uint32_t dropped = recv_->GetDroppedFrameCount();
  {
    // A bar of its own on the performance display, inside "process msgs".
    perfmon::TimelineCounterGuard counter("process read queue");
    platform::CountdownTimer timer(kReadPassDeadlineMs);
    try {
      recv_->Process<dm::UpdateFrame>(frame_, handle, timer);
    } catch (CrashException* crash) {
      // The receiver's own check has logged what it refused.
      Refuse("the replica refused an update: " + crash->GetText());
      delete crash;
    } catch (const dm::RefusedUpdate& refused) {
      // The game stops here: said at the level a player's log keeps.
      LOG(client.core, 0) << "closing the connection: the replica refused an update: "
                          << refused.what();
      Refuse(std::string("the replica refused an update: ") + refused.what());
      Flush();  // what was handled before it is acknowledged
      Close();
    }
  }
  if (recv_->GetDroppedFrameCount() != dropped) {
    Refuse("the server sent a message that does not parse");
  }
  // An end seen by now: whatever arrived before it has just been handled.
  if (recv_->IsClosed()) Refuse("the connection to the server ended");
  return failure_.empty();
}

void ServerConnection::Wait(std::chrono::milliseconds timeout) {
  io_.restart();
  // With nothing posted the call returns at once; do not spin then.
  if (io_.run_one_for(timeout) == 0 && io_.stopped()) std::this_thread::sleep_for(timeout);
}

bool ServerConnection::Queue(const proto::Request& request) {
  // A connection that ended under this read takes nothing more.
  if (IsClosed()) return false;
  if (!send_) {
    backlog_.push_back(request);
    return true;
  }
  // Only pushed: what a frame queues leaves in one buffer at its Flush.
  // No poll here either: a read completing inside Process would move the
  // buffer it walks.
  return send_->Push(request);
}

void ServerConnection::SendRequest(const proto::Request& request) {
  Queue(request);
  Flush();
  Poll();
}

void ServerConnection::Flush() {
  if (send_ && socket_.is_open()) protocol::SendQueue::Flush(send_);
}

void ServerConnection::SendBytes(const std::string& bytes) {
  boost::asio::write(socket_, boost::asio::buffer(bytes));
}

void ServerConnection::Close() {
  boost::system::error_code ignored;
  if (!socket_.is_open()) return;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

bool ServerConnection::IsClosed() const { return recv_ && recv_->IsClosed(); }

void ServerConnection::Refuse(const std::string& reason) {
  if (failure_.empty()) failure_ = reason;
}

}  // namespace veldrin::client
