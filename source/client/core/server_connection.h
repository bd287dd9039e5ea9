#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "dm/update_frame.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::protocol {
class RecvQueue;
class SendQueue;
}  // namespace veldrin::protocol

namespace veldrin::client {

// The update type of a frame, whichever way it was read.
tesseract::protocol::Update::Type GetUpdateType(const dm::UpdateFrame& frame);

// One loopback connection to the server: an I/O context of its own, the
// connect with its retries and the two queues named "client". What the
// frames mean is the owner's. Belongs to the thread that made it.
class ServerConnection {
 public:
  // False stops the reading of the frames still buffered.
  using FrameHandler = std::function<bool(const dm::UpdateFrame& frame)>;

  // `own`: bind and publish the local endpoint before each connect, as the
  // engine's client does; a foreign peer does not.
  explicit ServerConnection(bool own = true);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Connects to 127.0.0.1:`port`. A refused connect (a server that does not
  // listen yet) closes the socket and is tried again after `retryDelay`, at
  // most `attempts` times in all (0: without end). False with `error` when
  // the socket cannot be made or the attempts run out.
  bool Connect(uint16_t port, boost::system::error_code& error, int attempts = 0,
               std::chrono::milliseconds retryDelay = std::chrono::milliseconds(10));
  // Starts one connect to 127.0.0.1:`port` without waiting; Pump notices
  // its end. A failed attempt closes the socket, warns once and starts the
  // next one in the following Pump, never from inside its completion.
  // False with `error` when the socket cannot be bound.
  bool StartConnect(uint16_t port, boost::system::error_code& error);
  // Whether an attempt succeeded; the queues exist from then on.
  bool IsConnected() const { return recv_ != nullptr; }
  // Called once the queues of a new connection exist.
  void OnConnected(std::function<void()> callback) { on_connected_ = std::move(callback); }

  // Runs the ready network handlers, then hands every complete frame to
  // `handle`; what it queued waits for Flush. False once the connection has
  // ended or a frame was refused; GetFailure says which. Frames read before
  // the end are handled.
  bool Pump(const FrameHandler& handle);
  // Waits at most `timeout` for a network handler to become ready.
  void Wait(std::chrono::milliseconds timeout);

  // Queues a request; Flush puts it on the wire, once a frame, so that a
  // frame's requests share a buffer. Safe inside a frame handler, where no
  // poll may run. Requests made before the connection wait for it. False
  // when the queue refused it (too large).
  bool Queue(const tesseract::protocol::Request& request);
  void SendRequest(const tesseract::protocol::Request& request);
  // Puts on the wire what the send queue holds, including what it kept
  // back while too far ahead of the server. Nothing before the connection
  // or once it is closed.
  void Flush();
  void SendBytes(const std::string& bytes);
  void Close();
  // Whether the connection has ended (a read saw its end or broken framing).
  bool IsClosed() const;
  // The first reason the connection cannot go on; empty while it can.
  const std::string& GetFailure() const { return failure_; }
  void Refuse(const std::string& reason);

 private:
  bool StartAttempt(boost::system::error_code& error);
  void OnConnectComplete(const boost::system::error_code& error);
  bool Established(boost::system::error_code& error);
  void Poll();

  bool own_;
  bool connecting_ = false;
  bool retry_ = false;
  uint16_t port_ = 0;
  std::string failure_;
  std::function<void()> on_connected_;
  std::vector<tesseract::protocol::Request> backlog_;

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::shared_ptr<protocol::SendQueue> send_;
  std::shared_ptr<protocol::RecvQueue> recv_;
  dm::UpdateFrame frame_;
};

}  // namespace veldrin::client
