/*
 * Handles flow control and teardown for one client connection. The gap between the sequence number
 * and the last acknowledgement decides whether another batch may go out. Closing drops the
 * streamer and the socket but keeps both queues, which IsIdle still reads.
 */
#include "simulation/remote_client.h"

#include "core/log.h"
#include "dm/streamer.h"
#include "protocols/recv_queue.h"
#include "protocols/send_queue.h"

namespace veldrin::simulation {

RemoteClient::RemoteClient(std::shared_ptr<Socket> socket,
                           std::shared_ptr<protocol::SendQueue> sendQueue,
                           std::shared_ptr<protocol::RecvQueue> recvQueue,
                           std::shared_ptr<dm::Streamer> streamer)
    : socket_(std::move(socket)),
      send_queue_(std::move(sendQueue)),
      recv_queue_(std::move(recvQueue)),
      streamer_(std::move(streamer)) {}

// The streamer refers to the send queue, so it goes first.
RemoteClient::~RemoteClient() { streamer_.reset(); }

bool RemoteClient::CanSendUpdates() {
  // The unsigned difference stays right when the counter wraps: seq 3 with ack 4294967290 gives 9,
  // so sending goes on, while seq 4 gives 10 and holds it back.
  const bool result = int32_t(seq_ - ack_) < kMaxUnacknowledged;
  if (result != sending_) {
    LOG(simulation.remote_client, 1)
        << (result ? "stopped" : "started") << " buffering client updates. (seq:" << seq_
        << " ack:" << ack_ << ")";
    sending_ = result;
  }
  return result;
}

void RemoteClient::FlushSendQueue() {
  // The local copy keeps the queue alive for the whole flush, even if the member changes.
  const std::shared_ptr<protocol::SendQueue> queue = send_queue_;
  protocol::SendQueue::Flush(queue);
}

void RemoteClient::ReportMemoryUsage(dm::MemoryProfile& report) const {
  if (send_queue_) send_queue_->GetMemoryProfile(report);
  if (recv_queue_) recv_queue_->GetMemoryProfile(report);
  if (streamer_) streamer_->ReportMemoryUsage(report);
}

void RemoteClient::Close() {
  streamer_.reset();
  boost::system::error_code ignored;
  if (socket_->is_open()) {
    // The overloads taking an error code do not throw when the peer has already gone.
    socket_->shutdown(Socket::shutdown_both, ignored);
    socket_->close(ignored);
  }
}

bool RemoteClient::IsIdle() const {
  return !recv_queue_->IsReadPending() &&
         send_queue_->GetBuffersSent() == send_queue_->GetBuffersFinished();
}

}  // namespace veldrin::simulation
