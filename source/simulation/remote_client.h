#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "dm/memory_profile.h"

namespace veldrin::dm {
class Streamer;
}
namespace veldrin::protocol {
class RecvQueue;
class SendQueue;
}  // namespace veldrin::protocol

namespace veldrin::simulation {

// One connected client: its socket, the queues over it, the streamer that
// mirrors the server's store to it, and the sequence numbers of the batches
// sent and acknowledged. Server thread only.
class RemoteClient {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  // Batches a client may have outstanding, counted in loop passes.
  static constexpr int32_t kMaxUnacknowledged = 10;

  RemoteClient(std::shared_ptr<Socket> socket, std::shared_ptr<protocol::SendQueue> sendQueue,
               std::shared_ptr<protocol::RecvQueue> recvQueue,
               std::shared_ptr<dm::Streamer> streamer);
  ~RemoteClient();
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  // Whether the client may get another batch: seq - ack, read as signed,
  // below 10. Logs each change of the answer once.
  bool CanSendUpdates();
  void FlushSendQueue();
  void SetAck(uint32_t ack) { ack_ = ack; }
  // The client throws away what it was sent before its new streamer (it
  // is rebuilding its world and acknowledges none of it): the window
  // starts over at `sequence`, so the new world's batches go out.
  void ResetWindow(uint32_t sequence) { seq_ = ack_ = sequence; }
  void SetSequenceNumber(uint32_t seq) { seq_ = seq; }
  uint32_t GetAck() const { return ack_; }
  uint32_t GetSequenceNumber() const { return seq_; }

  // "SendQueue", "RecvQueue" and "Streamer".
  void ReportMemoryUsage(dm::MemoryProfile& report) const;

  // The connection ended, failed or broke its framing; the simulation
  // removes the client.
  void MarkFailed() { failed_ = true; }
  bool HasFailed() const { return failed_; }
  // Closes the socket; the completions still posted then finish with an
  // error. Done once nothing is in flight on either queue.
  void Close();
  bool IsIdle() const;

  const std::shared_ptr<Socket>& GetSocket() const { return socket_; }
  const std::shared_ptr<protocol::SendQueue>& GetSendQueue() const { return send_queue_; }
  const std::shared_ptr<protocol::RecvQueue>& GetRecvQueue() const { return recv_queue_; }
  const std::shared_ptr<dm::Streamer>& GetStreamer() const { return streamer_; }
  void SetStreamer(std::shared_ptr<dm::Streamer> streamer) { streamer_ = std::move(streamer); }

 private:
  std::shared_ptr<Socket> socket_;
  std::shared_ptr<protocol::SendQueue> send_queue_;
  std::shared_ptr<protocol::RecvQueue> recv_queue_;
  std::shared_ptr<dm::Streamer> streamer_;  // may be null (during a load)
  bool sending_ = true;
  uint32_t ack_ = 0;
  uint32_t seq_ = 0;
  bool failed_ = false;
};

}  // namespace veldrin::simulation
