#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <google/protobuf/arena.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "core/countdown_timer.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::rpc {
class ProtobufReactor;
struct Session;
}  // namespace veldrin::rpc

namespace veldrin::simulation {

class RemoteClient;
class Simulation;

// The simulation's side of its connections: the acceptor, the connected
// clients with their streamers, the requests they send, the update batch
// each gets once per pass (held back while a client is too far behind),
// and the replies buffered for the next batch. Server thread only.
class ClientLinks {
 public:
  using Acceptor = boost::asio::ip::tcp::acceptor;
  using IoContext = boost::asio::io_context;
  using Socket = boost::asio::ip::tcp::socket;

  // Calls from the clients go to the simulation's core reactor; the
  // batches carry its clock and its debug shapes, and go out every
  // `netSendInterval` milliseconds.
  ClientLinks(Simulation& simulation, int32_t netSendInterval);
  ~ClientLinks();
  ClientLinks(const ClientLinks&) = delete;
  ClientLinks& operator=(const ClientLinks&) = delete;

  // Remembers the network, listens on `acceptor` and starts accepting.
  void Listen(Acceptor& acceptor, IoContext& io);
  void StartAccept();
  void OnAccept(const std::shared_ptr<Socket>& socket, const boost::system::error_code& error);
  // Closes every client; streamers leave the store with them.
  void CloseAll();

  // Polls the network, then reads every client's requests (within a time
  // limit) and drops the clients whose connection ended.
  void ProcessMessages();
  bool ProcessRequest(const std::shared_ptr<RemoteClient>& client,
                      const tesseract::protocol::Request& request);
  void ProcessPostCommandRequest(const tesseract::protocol::PostCommandRequest& request);
  // The first acknowledgement ends the wait for a client.
  void ProcessFinishedUpdate(const tesseract::protocol::FinishedUpdate& finished);
  // Until a client acknowledges an update, a step does no game work.
  bool IsWaitingForClient() const { return waiting_for_client_; }
  void WaitForClient() { waiting_for_client_ = true; }

  int32_t GetNetSendInterval() const { return net_send_interval_; }
  // Re-armed after each pass's batches; expired until then, and again
  // from the start of the loop.
  void RestartNetSendTimer() { net_send_timer_.Set(net_send_interval_); }
  void ExpireNetSendTimer() { net_send_timer_.Set(0); }
  // With `flowControl`, a client too far behind gets nothing this time.
  void SendClientUpdates(bool flowControl);
  void SendClientUpdate(RemoteClient& client, bool flowControl);
  // Keeps a reply (an update carrying it) for the next client served.
  bool BufferReply(const tesseract::protocol::Update& reply);
  void ClearBufferedReplies();
  size_t GetBufferedReplyCount() const { return buffered_replies_.size(); }

  // A new streamer of the world's store for every client, with its window
  // of unacknowledged batches started over; or none, while the store is
  // rebuilt.
  void ResetStreamers();
  void DropStreamers();
  const std::vector<std::shared_ptr<RemoteClient>>& GetRemoteClients() const {
    return remote_clients_;
  }

 private:
  void MakeRemoteClient(const std::shared_ptr<Socket>& socket);
  void RemoveFailedClients();
  // The receive loops of ProcessMessages, with their time limit.
  void ProcessClientMessages();
  void SendBeginUpdate(RemoteClient& client);
  void SendServerTick(RemoteClient& client);
  void FlushStreamer(RemoteClient& client, bool flowControl);
  void SendDebugShapes(RemoteClient& client);
  void SendEndUpdate(RemoteClient& client);
  void SendBufferedReplies(RemoteClient& client);

  Simulation& simulation_;
  int32_t net_send_interval_;
  platform::CountdownTimer net_send_timer_{0};
  std::shared_ptr<rpc::Session> session_;
  std::shared_ptr<rpc::ProtobufReactor> protobuf_reactor_;
  std::vector<tesseract::protocol::Update*> buffered_replies_;
  bool waiting_for_client_ = true;
  IoContext* io_ = nullptr;
  Acceptor* acceptor_ = nullptr;
  std::vector<std::shared_ptr<RemoteClient>> remote_clients_;
  // Closed, kept until the completions still posted on them have run.
  std::vector<std::shared_ptr<RemoteClient>> departed_clients_;
  // After a resource error the accept waits for the next pass.
  bool accept_deferred_ = false;
  bool accept_error_logged_ = false;
  google::protobuf::Arena reply_arena_;
  tesseract::protocol::Update scratch_update_;
};

}  // namespace veldrin::simulation
