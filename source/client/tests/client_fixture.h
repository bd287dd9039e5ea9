#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/client.h"
#include "client/core/process_services.h"
#include "client/renderer/render_process.h"
#include "core/tests/config_fixture.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::dm {
class Store;
class Streamer;
}  // namespace veldrin::dm
namespace veldrin::protocol {
class SendQueue;
}

namespace veldrin::client::testing {

// A server of the test's own on 127.0.0.1: it listens when told and reads
// back what the client sent. It streams a store of its own as the server
// does, or sends the test's bytes.
class StandInServer {
 public:
  StandInServer();
  ~StandInServer();
  void Listen() { acceptor_.listen(); }
  void Accept();
  void Send(const std::string& bytes);
  // An update with `store`'s changes since the last one, as the server's
  // streamer writes them (the whole store the first time).
  void SendStoreUpdate(dm::Store& store, uint32_t sequence, uint32_t now);
  // The requests the client has sent since the last call.
  std::vector<tesseract::protocol::Request> Requests();
  // The sequence numbers of the FinishedUpdates among them.
  std::vector<uint32_t> Acknowledged();
  void Close();
  uint16_t GetPort() const { return port_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  boost::asio::ip::tcp::socket socket_{io_};
  uint16_t port_ = 0;
  std::shared_ptr<protocol::SendQueue> send_;
  std::unique_ptr<dm::Streamer> streamer_;
};

// The process's services, as the start-up hands them to a client.
ProcessServices Services();
// The same as the client's render host takes them, with `engine`: for a
// test that draws without the client's Initialize or its engine steps.
RenderProcess RenderProcessFor(game_engine::GameEngine* engine);

// A configuration, the fixture mods with a client module of the test's
// own, and the client's log categories at the test's levels.
class ClientTest : public veldrin::testing::ConfigFixture {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Initialize with a null browser, then the game for `server`, accepted.
  void StartGame(Client& client, StandInServer& server);
  // Message steps (the frame's reading, then its sending) until `done`
  // holds; false when time runs out.
  static bool StepUntil(Client& client, const std::function<bool()>& done);
  // Message steps for a short while, for what must not happen.
  static void StepFor(Client& client, std::chrono::milliseconds time);

 private:
  std::vector<uint32_t> levels_;
};

}  // namespace veldrin::client::testing
