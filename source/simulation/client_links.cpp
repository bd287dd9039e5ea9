/*
 * Runs the server's end of the client connections: it accepts sockets, reads requests and sends
 * each client its batch of world updates. ProcessMessages polls the network, which completes
 * accepts, then hands the clients' requests to the protobuf reactor or to the acknowledgement
 * bookkeeping, and last removes failed clients. Replies from the reactor come back through
 * BufferReply and wait on an arena until SendClientUpdates serves a client. Updates are built one
 * after another in a single scratch message, so the order of the send calls is the order on the
 * wire.
 */
#include "simulation/client_links.h"

#include <algorithm>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "core/countdown_timer.h"
#include "core/log.h"
#include "dm/streamer.h"
#include "include/protocol.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/protobuf_reactor.h"
#include "lib/rpc/request.h"
#include "protocols/loopback_peer.h"
#include "protocols/recv_queue.h"
#include "protocols/requests.h"
#include "protocols/send_queue.h"
#include "protocols/updates.h"
#include "simulation/detail/loop_log.h"
#include "simulation/fast_timeline.h"
#include "simulation/game_world.h"
#include "simulation/remote_client.h"
#include "simulation/server_diagnostics.h"
#include "simulation/simulation.h"

namespace veldrin::simulation {
namespace {

namespace proto = tesseract::protocol;
using detail::LoopLogPrefix;

constexpr int kStreamerTraceCategory = 1000;
// One limit for a whole pass over the clients, 100 seconds, not a limit for each.
constexpr int32_t kMessageTimeLimitMs = 100000;

google::protobuf::ArenaOptions ReplyArenaOptions() {
  google::protobuf::ArenaOptions options;
  options.start_block_size = 256;
  options.max_block_size = 8192;
  return options;
}

// Resource shortages end an accept with these; the listening socket stays
// good and the next accept may succeed.
bool IsResourceError(const boost::system::error_code& error) {
  return error == boost::asio::error::no_descriptors ||
         error == boost::asio::error::no_buffer_space || error == boost::asio::error::no_memory;
}

}  // namespace

// All clients share this one session. The reactor answers through BufferReply, so an answer does
// not go out at once but with the next client served.
ClientLinks::ClientLinks(Simulation& simulation, int32_t netSendInterval)
    : simulation_(simulation),
      net_send_interval_(netSendInterval),
      session_(std::make_shared<rpc::Session>(rpc::Session{"player_1"})),
      protobuf_reactor_(std::make_shared<rpc::ProtobufReactor>(
          *simulation.GetCoreReactor(),
          [this](const proto::Update& reply) { return BufferReply(reply); })),
      reply_arena_(ReplyArenaOptions()) {}

ClientLinks::~ClientLinks() = default;

// ---------------------------------------------------------------------------
// Accepting

void ClientLinks::Listen(Acceptor& acceptor, IoContext& io) {
  // Plain pointers: the acceptor and the context stay the caller's and must outlive their use
  // here.
  acceptor_ = &acceptor;
  io_ = &io;
  acceptor_->listen(boost::asio::socket_base::max_listen_connections);
  StartAccept();
}

void ClientLinks::StartAccept() {
  // Covers a call before Listen as well as an acceptor closed since.
  if (!acceptor_ || !acceptor_->is_open()) return;
  auto socket = std::make_shared<Socket>(*io_);
  // The handler's copy of the shared pointer keeps the socket alive until the accept completes.
  // `this` is captured plainly, so the object must still exist when the handler runs.
  acceptor_->async_accept(
      *socket, [this, socket](const boost::system::error_code& error) { OnAccept(socket, error); });
}

void ClientLinks::OnAccept(const std::shared_ptr<Socket>& socket,
                           const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted ||
      error == boost::asio::error::bad_descriptor || !acceptor_->is_open()) {
    return;  // the acceptor is gone: nothing more to accept
  }
  if (IsResourceError(error)) {
    // Accepting again at once would complete again within the same poll.
    if (!accept_error_logged_) {
      LOG(simulation.core, 1) << "accept failed (" << error.message()
                              << "); trying again next pass";
      // Stays set until an accept succeeds, so a shortage lasting fifty passes logs one line and
      // not fifty.
      accept_error_logged_ = true;
    }
    // ProcessMessages sees this flag on its next pass and starts the accept then.
    accept_deferred_ = true;
    return;
  }
  if (error) {
    StartAccept();  // that connection is gone; the next one may come
    return;
  }
  accept_error_logged_ = false;
  boost::system::error_code peerError;
  // A peer that has already hung up has no remote endpoint. The error code turns that into a
  // refusal instead of an exception thrown out of the poll.
  const boost::asio::ip::tcp::endpoint peer = socket->remote_endpoint(peerError);
  if (peerError || !protocol::IsOwnClientEndpoint(peer)) {
    LOG(simulation.core, 1) << "refusing connection from " << peer
                            << ": not the engine's own client";
    boost::system::error_code ignored;
    socket->close(ignored);
  } else {
    MakeRemoteClient(socket);
  }
  // One async_accept takes one connection, so the chain must be renewed here, after a refusal too.
  StartAccept();
}

void ClientLinks::MakeRemoteClient(const std::shared_ptr<Socket>& socket) {
  // A batch is many small frames flushed once per pass: Nagle's wait for
  // the client's delayed acknowledgement would hold the next pass's batch.
  boost::system::error_code ignored;
  socket->set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  auto sendQueue = protocol::SendQueue::Create(*socket, "server");
  auto recvQueue = std::make_shared<protocol::RecvQueue>(*socket, "server");
  std::shared_ptr<dm::Streamer> streamer;
  // Without a store the client starts with no streamer and gets buffered replies but no batches
  // until ResetStreamers gives it one.
  if (dm::Store* store = simulation_.GetStore()) {
    streamer = std::make_shared<dm::Streamer>(*store, kStreamerTraceCategory, sendQueue.get());
  }
  auto client = std::make_shared<RemoteClient>(socket, sendQueue, recvQueue, std::move(streamer));
  // The handlers sit in queues that the client itself holds. A shared pointer in them would close
  // a ring of owners, and the client would not be freed.
  std::weak_ptr<RemoteClient> weak = client;
  const auto markFailed = [weak] {
    if (std::shared_ptr<RemoteClient> held = weak.lock()) held->MarkFailed();
  };
  sendQueue->SetFailureHandler(markFailed);
  recvQueue->SetFailureHandler(markFailed);
  remote_clients_.push_back(std::move(client));
}

// Works in two stages: a failed client is closed and moved to departed_clients_, and it is
// released from there once it is idle, which may be in this same call or passes later.
void ClientLinks::RemoveFailedClients() {
  for (auto it = remote_clients_.begin(); it != remote_clients_.end();) {
    if (!(*it)->HasFailed()) {
      ++it;
      continue;
    }
    LOG(simulation.remote_client, 1) << "removing client whose connection ended";
    (*it)->Close();
    // Moved out first, because erase destroys the element; erase then returns the next position,
    // so this branch does not advance the iterator.
    departed_clients_.push_back(std::move(*it));
    it = remote_clients_.erase(it);
  }
  departed_clients_.erase(
      std::remove_if(departed_clients_.begin(), departed_clients_.end(),
                     [](const std::shared_ptr<RemoteClient>& client) { return client->IsIdle(); }),
      departed_clients_.end());
}

void ClientLinks::CloseAll() {
  for (const std::shared_ptr<RemoteClient>& client : remote_clients_) client->Close();
  remote_clients_.clear();
  departed_clients_.clear();
}

// The store must exist, since it is dereferenced unchecked; call this after the world has its new
// store.
void ClientLinks::ResetStreamers() {
  dm::Store& store = *simulation_.GetStore();
  for (const std::shared_ptr<RemoteClient>& client : remote_clients_) {
    client->SetStreamer(std::make_shared<dm::Streamer>(store, kStreamerTraceCategory,
                                                       client->GetSendQueue().get()));
    client->ResetWindow(simulation_.GetLoopCount());
  }
}

// A client without a streamer stays connected. SendClientUpdate skips its batch but still delivers
// replies, which is how load progress gets through.
void ClientLinks::DropStreamers() {
  for (const std::shared_ptr<RemoteClient>& client : remote_clients_) client->SetStreamer(nullptr);
}

// ---------------------------------------------------------------------------
// Requests

void ClientLinks::ProcessMessages() {
  FastTimeline::CategoryGuard guard(simulation_.GetFastTimeline(), FastTimeline::kNetworkRecv);
  LOG(simulation.core, 7) << LoopLogPrefix{simulation_.GetGameLoopTimeRemaining()}
                          << "processing messages";
  // Comes before the poll, so the renewed accept can already complete in this pass.
  if (accept_deferred_) {
    accept_deferred_ = false;
    StartAccept();
  }
  if (io_) {
    // A failed poll ends the game step: the game's run reports it.
    io_->poll();
    // A poll that runs out of work leaves the context stopped, and later polls would return
    // without running handlers; restart clears that state.
    io_->restart();
  }
  if (!remote_clients_.empty()) ProcessClientMessages();
  // Comes last, so that failures noticed by the poll or while reading are cleaned up in the same
  // pass.
  RemoveFailedClients();
}

void ClientLinks::ProcessClientMessages() {
  platform::CountdownTimer deadline(kMessageTimeLimitMs);
  // The request messages live on this arena and are freed together when the function returns; they
  // must not be deleted or kept.
  google::protobuf::Arena arena;
  // A handler may reach the clients list (a load replaces streamers), so
  // walk a copy.
  const std::vector<std::shared_ptr<RemoteClient>> clients = remote_clients_;
  for (const std::shared_ptr<RemoteClient>& client : clients) {
    if (client->HasFailed()) continue;
    auto* request = google::protobuf::Arena::CreateMessage<proto::Request>(&arena);
    client->GetRecvQueue()->Process<proto::Request>(
        *request,
        [this, client](const proto::Request& message) { return ProcessRequest(client, message); },
        deadline);
  }
}

// The sending client is left unnamed because neither kind of request depends on it: commands share
// one session, and acknowledgements go to every client.
bool ClientLinks::ProcessRequest(const std::shared_ptr<RemoteClient>&,
                                 const proto::Request& request) {
  class Handler : public protocol::RequestHandler {
   public:
    explicit Handler(ClientLinks& links) : links_(links) {}
    void OnPostCommandRequest(const proto::PostCommandRequest& request) override {
      links_.ProcessPostCommandRequest(request);
    }
    void OnFinishedUpdate(const proto::FinishedUpdate& finished) override {
      links_.ProcessFinishedUpdate(finished);
    }

   private:
    // The handler lives on the stack and is good for this one dispatch.
    ClientLinks& links_;
  } handler(*this);
  protocol::DispatchRequest(request, handler);
  return true;
}

void ClientLinks::ProcessPostCommandRequest(const proto::PostCommandRequest& request) {
  protobuf_reactor_->Dispatch(session_, request);
}

void ClientLinks::ProcessFinishedUpdate(const proto::FinishedUpdate& finished) {
  // Game steps may do work again from here; WaitForClient sets the flag once more when a load
  // begins.
  waiting_for_client_ = false;
  for (const std::shared_ptr<RemoteClient>& client : remote_clients_) {
    client->SetAck(finished.sequence_number());
  }
}

// ---------------------------------------------------------------------------
// Update batches

void ClientLinks::SendClientUpdates(bool flowControl) {
  FastTimeline::CategoryGuard guard(simulation_.GetFastTimeline(), FastTimeline::kNetworkSend);
  LOG(simulation.core, 7) << LoopLogPrefix{simulation_.GetGameLoopTimeRemaining()}
                          << "sending client updates (time left on net timer: "
                          << net_send_timer_.Remaining() << ")";
  for (const std::shared_ptr<RemoteClient>& client : remote_clients_) {
    if (!client->HasFailed()) SendClientUpdate(*client, flowControl);
  }
}

void ClientLinks::SendClientUpdate(RemoteClient& client, bool flowControl) {
  // Returns before the replies too. They stay buffered for another client or a later pass.
  if (flowControl && !client.CanSendUpdates()) return;
  // The tick, the object changes and the debug shapes must lie between the begin and end messages,
  // which mark them as one batch.
  if (client.GetStreamer()) {
    SendBeginUpdate(client);
    SendServerTick(client);
    FlushStreamer(client, flowControl);
    SendDebugShapes(client);
    SendEndUpdate(client);
  }
  // Outside the batch, so replies go out even while the streamers are dropped.
  SendBufferedReplies(client);
  client.FlushSendQueue();
}

void ClientLinks::SendBeginUpdate(RemoteClient& client) {
  // The loop count doubles as the batch's sequence number, the same count that ResetStreamers
  // restarts the window from.
  const uint32_t sequence = simulation_.GetLoopCount();
  protocol::BuildBeginUpdate(scratch_update_, sequence);
  client.SetSequenceNumber(sequence);
  // The same scratch message is rebuilt for the next update, so the queue must be done with it
  // when Push returns.
  client.GetSendQueue()->Push(scratch_update_);
}

void ClientLinks::SendServerTick(RemoteClient& client) {
  const int32_t now = simulation_.GetNow();
  protocol::BuildSetServerTick(scratch_update_, uint32_t(now),
                               protocol::GetTickInterval(simulation_.GetGameTickInterval(),
                                                         simulation_.GetWorld().GetGameSpeed()),
                               uint32_t(net_send_interval_));
  LOG(simulation.core, 7) << LoopLogPrefix{simulation_.GetGameLoopTimeRemaining()}
                          << "sending server tick " << now;
  client.GetSendQueue()->Push(scratch_update_);
}

void ClientLinks::FlushStreamer(RemoteClient& client, bool flowControl) {
  const detail::Stopwatch stopwatch;
  client.GetStreamer()->Flush(flowControl);
  const int64_t elapsed = stopwatch.ElapsedMs();
  // ElapsedMs rounds up, so 100,000 microseconds give 100 and are not logged, while 100,001 give
  // 101 and are.
  if (elapsed > detail::kSlowPhaseMs) {
    LOG(simulation.core, 0) << LoopLogPrefix{simulation_.GetGameLoopTimeRemaining()} << "took "
                            << elapsed << " ms to flush streamer";
  }
}

void ClientLinks::SendDebugShapes(RemoteClient& client) {
  // The builder hands back the part of the scratch message that the diagnostics fill in, so the
  // push has to follow.
  simulation_.GetDiagnostics().AddDebugShapes(protocol::BuildUpdateDebugShapes(scratch_update_));
  client.GetSendQueue()->Push(scratch_update_);
}

void ClientLinks::SendEndUpdate(RemoteClient& client) {
  protocol::BuildEndUpdate(scratch_update_);
  client.GetSendQueue()->Push(scratch_update_);
}

bool ClientLinks::BufferReply(const proto::Update& reply) {
  auto* update = google::protobuf::Arena::CreateMessage<proto::Update>(&reply_arena_);
  // The reply belongs to the caller, so a copy is kept. It lives on reply_arena_, and the vector
  // holds plain pointers that must not be deleted.
  update->CopyFrom(reply);
  LOG(simulation.core, 5) << "adding buffered reply.............";
  buffered_replies_.push_back(update);
  return true;
}

void ClientLinks::ClearBufferedReplies() {
  // The pointers go first: Reset frees the messages they point to.
  buffered_replies_.clear();
  reply_arena_.Reset();
}

// The first client served takes all the replies. With three buffered and two clients ready, the
// first gets three and the second none.
void ClientLinks::SendBufferedReplies(RemoteClient& client) {
  if (buffered_replies_.empty()) return;
  for (const proto::Update* reply : buffered_replies_) client.GetSendQueue()->Push(*reply);
  ClearBufferedReplies();
}

}  // namespace veldrin::simulation
