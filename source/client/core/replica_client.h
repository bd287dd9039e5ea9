#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

#include "client/core/replica.h"
#include "client/core/server_connection.h"
#include "dm/object.h"
#include "dm/update_frame.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::dm {
class Store;
class StoreTrace;
}  // namespace veldrin::dm
namespace veldrin::lua {
class ScriptHost;
}
namespace veldrin::om {
class Entity;
}
namespace veldrin::client {

// The engine's client at protocol level, without a window: a connection of
// its own and the client's replica, whose client script host makes the Lua
// values it receives. It acknowledges every update it has applied unless
// told not to, and refuses an update type without a handler. Belongs to
// the thread that made it.
class ReplicaClient {
 public:
  using Entities = std::map<dm::ObjectId, std::weak_ptr<om::Entity>>;
  using MessageCallback = std::function<void(const dm::UpdateFrame& frame)>;

  static tesseract::protocol::Update::Type GetType(const dm::UpdateFrame& frame) {
    return GetUpdateType(frame);
  }

  // `own`: bind and publish the local endpoint before each connect, as the
  // engine's client does, and keep a replica. A foreign peer does neither
  // (two replicas of store 2 cannot live at once).
  explicit ReplicaClient(bool own = true);
  ~ReplicaClient();
  ReplicaClient(const ReplicaClient&) = delete;
  ReplicaClient& operator=(const ReplicaClient&) = delete;

  // The connection's, see ServerConnection.
  bool Connect(uint16_t port, boost::system::error_code& error, int attempts = 0,
               std::chrono::milliseconds retryDelay = std::chrono::milliseconds(10)) {
    return connection_.Connect(port, error, attempts, retryDelay);
  }
  bool StartConnect(uint16_t port, boost::system::error_code& error) {
    return connection_.StartConnect(port, error);
  }
  bool IsConnected() const { return connection_.IsConnected(); }

  // Runs the ready network handlers, then reads and applies every complete
  // message and sends the acknowledgements. False once the connection has
  // ended or a message was refused; GetFailure says which. Messages read
  // before the end are applied.
  bool Pump();
  void Wait(std::chrono::milliseconds timeout) { connection_.Wait(timeout); }

  void SendRequest(const tesseract::protocol::Request& request) {
    connection_.SendRequest(request);
  }
  void SendBytes(const std::string& bytes) { connection_.SendBytes(bytes); }
  void Close() { connection_.Close(); }
  bool IsClosed() const { return connection_.IsClosed(); }
  const std::string& GetFailure() const { return connection_.GetFailure(); }

  // Every frame as it is read, before it is applied.
  void OnMessage(MessageCallback callback) { on_message_ = std::move(callback); }
  // After each update's end, once it is acknowledged.
  void OnUpdateApplied(std::function<void()> callback) { on_applied_ = std::move(callback); }
  void SetAcknowledging(bool acknowledge) { replica_.SetAcknowledging(acknowledge); }

  // Types of a store of the caller's own, registered in each new replica
  // store after the object model's; set before Connect.
  void SetStoreTypes(std::function<void(dm::Store&)> registerTypes) {
    register_types_ = std::move(registerTypes);
  }
  // A new, empty replica. An announcement of an object the replica holds
  // already means the server started a new world (a load): it starts over
  // by itself then.
  void ResetReplica();
  dm::Store* GetStore() const { return replica_.GetStore(); }
  // The objects the receiver holds, and the entities among them by id.
  size_t GetObjectCount() const;
  const Entities& GetEntities() const { return entities_; }
  // Of the current update: its BeginUpdate's number and SetServerTick's now.
  uint32_t GetSequence() const { return replica_.GetSequence(); }
  uint32_t GetServerNow() const { return replica_.GetServerNow(); }
  // The number of the last update acknowledged, 0 before the first.
  uint32_t GetLastFinished() const { return replica_.GetLastFinished(); }

 private:
  class Listener;

  bool HandleFrame(const dm::UpdateFrame& frame);

  bool own_;
  MessageCallback on_message_;
  std::function<void()> on_applied_;
  std::function<void(dm::Store&)> register_types_;

  ServerConnection connection_;
  // Declaration order matters at the end: the replica lets go of its
  // objects and its store before the Lua state goes.
  std::unique_ptr<lua::ScriptHost> host_;
  std::unique_ptr<Listener> listener_;
  Replica replica_{connection_, Replica::UnknownUpdates::kRefuse};
  std::shared_ptr<dm::StoreTrace> store_trace_;
  Entities entities_;
};

}  // namespace veldrin::client
