#pragma once

#include <cstdint>
#include <memory>

#include "client/clock.h"
#include "client/replica_client.h"

namespace veldrin::dm {
class Store;
}

namespace veldrin::client {

// The engine's client: the replica of the server's world (store 2 "game",
// kept by the replica client's receiver), the store of what the client
// authors itself (store 3 "tmp"), the connection to the server and the game
// clock the server's ticks drive. One at a time; belongs to the thread that
// made it.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The client that exists, or null.
  static Client* GetInstance();

  // Starts connecting to the server on 127.0.0.1:`port`; the message steps
  // that follow retry until it listens.
  void ConnectToServer(uint16_t port);
  // One frame's message step: runs the network handlers, retries a failed
  // connect, reads and applies every complete message. A broken stream is
  // logged once and the connection closed; the frames go on.
  void ProcessMessages();
  bool IsConnected() const { return replica_.IsConnected() && !closed_; }

  // Null until the connection is made.
  dm::Store* GetStore() const { return replica_.GetStore(); }
  dm::Store& GetAuthoringStore() { return *authoring_store_; }
  Clock& GetClock() { return *clock_; }
  ReplicaClient& GetReplica() { return replica_; }

 private:
  void OnFrame(const dm::UpdateFrame& frame);

  ReplicaClient replica_;
  std::unique_ptr<dm::Store> authoring_store_;
  std::unique_ptr<Clock> clock_;
  bool closed_ = false;
};

}  // namespace veldrin::client
