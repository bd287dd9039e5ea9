/*
 * Connects to a server on the loopback interface, applies its updates to a local object store and
 * acknowledges each finished update. Connect blocks, while StartConnect leaves the work to Pump,
 * which the owner calls repeatedly: it polls the sockets, hands received frames to HandleFrame and
 * then polls again to send. Frames go to the receiver, which changes the store and calls Handler
 * for the rest. The first failure is kept in failure_ and makes every later Pump return false.
 */
#include "client/replica_client.h"

#include <thread>

#include <boost/asio/write.hpp>

#include "core/assert.h"
#include "core/log.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/receiver.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/update_frame.h"
#include "include/protocol.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "protocols/loopback_peer.h"
#include "protocols/requests.h"
#include "protocols/update_dispatch.h"

namespace veldrin::client {
namespace {

using boost::asio::ip::tcp;
namespace proto = tesseract::protocol;

// The timer handed to Process: it never reports expiry, so time does not cut a read short.
struct NeverExpires {
  bool Expired() const { return false; }
};

}  // namespace

// The client's dispatch reduced to the replica and the acknowledgement; the
// receiver applies allocations, states and removals itself.
class ReplicaClient::Handler : public protocol::UpdateHandler {
 public:
  explicit Handler(ReplicaClient& client) : client_(client) {}

  // The number is kept until the matching end of the update, where FinishUpdate acknowledges it.
  void OnBeginUpdate(const proto::BeginUpdate& begin) override {
    client_.sequence_ = begin.sequence_number();
    client_.has_sequence_ = true;
  }
  void OnSetServerTick(const proto::SetServerTick& tick) override {
    client_.server_now_ = tick.now();
  }
  // Only without a replica: nothing to apply them to.
  void OnAllocObjects(const proto::AllocObjects&) override {}
  void OnUpdateObjectsInfo(const proto::UpdateObjectsInfo&) override {}
  void OnUpdateObject(const proto::UpdateObject&) override {}
  void OnRemoveObjects(const proto::RemoveObjects&) override {}
  void OnUpdateDebugShapes(const proto::UpdateDebugShapes&) override {}
  void OnEndUpdate() override { client_.FinishUpdate(); }
  void OnPostCommandReply(const proto::PostCommandReply&) override {}

 private:
  ReplicaClient& client_;
};

// Alloc, State and Remove frames are recognised by their kind alone; a Parsed frame holds a whole
// message, which knows its own type.
proto::Update::Type ReplicaClient::GetType(const dm::UpdateFrame& frame) {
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

ReplicaClient::ReplicaClient(bool own) : own_(own), handler_(std::make_unique<Handler>(*this)) {}

// Closing cancels a pending connect, and the poll then delivers its aborted handler while the
// members it uses still exist. The restart is needed because a stopped io context would run
// nothing.
ReplicaClient::~ReplicaClient() {
  Close();
  io_.restart();
  io_.poll();
  if (receiver_) receiver_->Shutdown();
}

namespace {

void WarnRetry(const boost::system::error_code& error) {
  LOG(client.core, 3) << "connection to server failed (" << error.category().name() << ":"
                      << error.value() << ").  retrying...";
}

}  // namespace

// Retries only a refused connection; another error returns at once. An attempts value of 0 or less
// means no limit, while 3 gives three tries with two sleeps between them. On failure `error` holds
// the last cause.
bool ReplicaClient::Connect(uint16_t port, boost::system::error_code& error, int attempts,
                            std::chrono::milliseconds retryDelay) {
  const tcp::endpoint server(boost::asio::ip::address_v4::loopback(), port);
  for (int attempt = 1;; ++attempt) {
    // Inside the loop because closing the socket after a refusal also drops its binding.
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

// The port is kept for the retries that Pump starts. The connection makes progress only while Pump
// or Wait runs the io context.
bool ReplicaClient::StartConnect(uint16_t port, boost::system::error_code& error) {
  port_ = port;
  return StartAttempt(error);
}

// False means that binding failed; the result of the connect itself arrives in OnConnectComplete.
bool ReplicaClient::StartAttempt(boost::system::error_code& error) {
  if (own_ && !protocol::BindLoopbackClient(socket_, error)) return false;
  connecting_ = true;
  socket_.async_connect(
      tcp::endpoint(boost::asio::ip::address_v4::loopback(), port_),
      [this](const boost::system::error_code& result) { OnConnectComplete(result); });
  return true;
}

void ReplicaClient::OnConnectComplete(const boost::system::error_code& error) {
  connecting_ = false;
  if (error == boost::asio::error::operation_aborted) return;  // closed meanwhile
  boost::system::error_code failure = error;
  // Established can fail too, when the socket option is refused; that counts as a failed attempt
  // and is retried.
  if (!failure && Established(failure)) return;
  WarnRetry(failure);
  // A new attempt from in here would run inside this very poll; the next
  // Pump starts it over with a new socket.
  boost::system::error_code ignored;
  socket_.close(ignored);
  retry_ = true;
}

// Creating recv_ is what tells Pump that the connection is up, so it happens only after the option
// is set.
bool ReplicaClient::Established(boost::system::error_code& error) {
  // Small frames one after another, as the acknowledgements are.
  socket_.set_option(tcp::no_delay(true), error);
  if (error) return false;
  send_ = protocol::SendQueue::Create(socket_, "client");
  recv_ = std::make_shared<protocol::RecvQueue>(socket_, "client");
  if (own_) ResetReplica();
  return true;
}

// Returns true while connecting or connected without a failure. The order matters: poll for input,
// apply the frames, check for a closed connection, then poll again for output.
bool ReplicaClient::Pump() {
  if (!failure_.empty()) return false;
  io_.restart();
  io_.poll();
  if (!recv_) {
    // Started after the poll has returned, so the new attempt does not run inside the handler that
    // reported the old one's failure.
    if (retry_) {
      retry_ = false;
      boost::system::error_code error;
      if (!StartAttempt(error)) Refuse("cannot connect to the server: " + error.message());
    }
    return failure_.empty() && connecting_;
  }
  // Process does not throw for a dropped frame, so the count before and after it shows whether one
  // was lost.
  const uint32_t dropped = recv_->GetDroppedFrameCount();
  NeverExpires timer;
  try {
    recv_->Process<dm::UpdateFrame>(
        frame_, [this](const dm::UpdateFrame& frame) { return HandleFrame(frame); }, timer);
  } catch (CrashException* crash) {
    // The receiver's own check has logged what it refused.
    Refuse("the replica refused an update: " + crash->GetText());
    // Thrown as a pointer, so it is deleted here once its text has been copied.
    delete crash;
  } catch (const dm::RefusedUpdate& refused) {
    LOG(client.core, 1) << "closing the connection: refused update: " << refused.what();
    // Recorded before Close, because Refuse keeps the first reason and the closed connection is
    // reported further down.
    Refuse(std::string("the replica refused an update: ") + refused.what());
    Close();
  }
  if (recv_->GetDroppedFrameCount() != dropped) {
    Refuse("the server sent a message that does not parse");
  }
  // An end seen by now: whatever arrived before it has just been applied.
  if (recv_->IsClosed()) Refuse("the connection to the server ended");
  io_.restart();
  io_.poll();  // sends the acknowledgements
  return failure_.empty();
}

// Runs at most one handler. Frames that it receives are applied by the next Pump.
void ReplicaClient::Wait(std::chrono::milliseconds timeout) {
  io_.restart();
  // With nothing posted the call returns at once; do not spin then.
  if (io_.run_one_for(timeout) == 0 && io_.stopped()) std::this_thread::sleep_for(timeout);
}

// The observer sees the frame before the replica changes. Without a receiver, State and Remove
// frames are passed over as handled, since there are no objects for them yet.
bool ReplicaClient::HandleFrame(const dm::UpdateFrame& frame) {
  if (on_message_) on_message_(frame);
  const proto::Update::Type type = GetType(frame);
  if (type == proto::Update::AllocObjects) PrepareForAllocation(frame);
  bool handled = true;
  if (receiver_) {
    handled = receiver_->ProcessFrame(frame, *handler_, nullptr);
  } else if (frame.GetKind() == dm::UpdateFrame::Kind::Parsed) {
    handled = protocol::DispatchUpdate(frame.GetUpdate(), *handler_);
  }
  if (!handled) {
    Refuse("the server sent an update of type " + std::to_string(int(type)) +
           ", which has no handler");
  }
  return failure_.empty();
}

// An allocation that names an id already in the store means the server has started over, so the
// whole replica is rebuilt. If the store holds 7, a list of 7 and 8 resets it, while 8 and 9 are
// added to what is there.
void ReplicaClient::PrepareForAllocation(const dm::UpdateFrame& frame) {
  if (!store_) ResetReplica();
  const auto held = [this](int32_t id) { return store_->FetchObject(id) != nullptr; };
  bool again = false;
  if (frame.GetKind() == dm::UpdateFrame::Kind::Alloc) {
    for (const auto& [id, type] : frame.GetAllocated()) again = again || held(id);
  } else {
    const auto& alloc = frame.GetUpdate().GetExtension(proto::AllocObjects::extension);
    for (const auto& entry : alloc.objects()) again = again || held(entry.object_id());
  }
  if (again) ResetReplica();
}

void ReplicaClient::FinishUpdate() {
  // A connection that ended under this read takes no acknowledgement.
  if (acknowledge_ && has_sequence_ && !recv_->IsClosed()) {
    last_finished_ = sequence_;
    proto::Request request;
    protocol::BuildFinishedUpdate(request, last_finished_);
    // No poll here: a read completing inside Process would move the buffer
    // it walks. Pump polls once Process is done.
    send_->Push(request);
    protocol::SendQueue::Flush(send_);
  }
  // Called for each finished update, acknowledged or not.
  if (on_applied_) on_applied_();
}

// Later reasons are often results of the first, so only the first is kept.
void ReplicaClient::Refuse(const std::string& reason) {
  if (failure_.empty()) failure_ = reason;
}

// Needs an established connection. It polls at once, so do not call it from the on_message_ or
// on_applied_ callbacks, which run while Process walks its buffer.
void ReplicaClient::SendRequest(const proto::Request& request) {
  send_->Push(request);
  protocol::SendQueue::Flush(send_);
  io_.restart();
  io_.poll();
}

// Blocks and writes past the send queue, so these bytes can overtake queued requests. A write
// error is thrown.
void ReplicaClient::SendBytes(const std::string& bytes) {
  boost::asio::write(socket_, boost::asio::buffer(bytes));
}

void ReplicaClient::Close() {
  boost::system::error_code ignored;
  if (!socket_.is_open()) return;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

// Also false before a connection was established.
bool ReplicaClient::IsClosed() const { return recv_ && recv_->IsClosed(); }

// Takes down what refers to the store before the store itself, then builds a new one. The script
// host survives resets, so its Lua state is opened once.
void ReplicaClient::ResetReplica() {
  if (receiver_) receiver_->Shutdown();
  receiver_.reset();
  store_trace_.reset();
  entities_.clear();
  store_.reset();
  if (!host_) {
    host_ = std::make_unique<lua::ScriptHost>("client");
    lua_State* L = host_->GetInterpreter();
    lua::csg::Open(L);
    lua::math::Open(L);
    lua::dm::Open(L);
    lua::om::Open(L);
  }
  store_ = std::make_unique<dm::Store>(2, "game");
  store_->SetInterpreter(host_->GetCallbackThread());
  om::RegisterObjectTypes(*store_);
  dm::RegisterLuaMapAllocators(*store_);  // the maps the server's scripts allocate
  if (register_types_) register_types_(*store_);
  // Traced before the receiver exists, so entities_ sees every object that the receiver allocates.
  store_trace_ = store_->TraceStore();
  store_trace_->OnAlloced([this](const std::shared_ptr<dm::Object>& object) {
    // This test is what makes the static cast below valid.
    if (object->GetObjectType() != om::Entity::GetObjectTypeStatic()) return;
    entities_[object->GetObjectId()] = std::static_pointer_cast<om::Entity>(object);
  });
  // Runs for objects of other types too; erasing an id that is not in the map does nothing.
  store_trace_->OnDestroyed([this](dm::ObjectId id, bool) { entities_.erase(id); });
  receiver_ = std::make_unique<dm::Receiver>(*store_);
}

size_t ReplicaClient::GetObjectCount() const { return receiver_ ? receiver_->GetObjectCount() : 0; }

}  // namespace veldrin::client
