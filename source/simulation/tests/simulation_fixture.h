#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <luabind/object.hpp>

#include "client/core/replica_client.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "lib/lua/script_host/script_host.h"
#include "protocols/tesseract.pb.h"
#include "simulation/client_links.h"
#include "simulation/game_session.h"
#include "simulation/game_world.h"
#include "simulation/job_runner.h"
#include "simulation/simulation.h"

namespace veldrin::simulation::testing {

// The engine's client at protocol level, recording what the tests look
// at. By default it acknowledges every update it has read.
class LoopbackClient {
 public:
  // `own`: bind and publish the endpoint as the engine's client does; a
  // foreign client connects from wherever the system puts it.
  LoopbackClient(uint16_t port, bool own = true);

  // Reads what has arrived and applies it; acknowledges each finished
  // update unless told not to.
  void Pump();
  void SendRequest(const tesseract::protocol::Request& request) { replica_.SendRequest(request); }
  void SendBytes(const std::string& bytes) { replica_.SendBytes(bytes); }
  void Close() { replica_.Close(); }
  // Whether the server has closed the connection (a read sees its end).
  bool SeesEndOfStream();
  dm::Store* GetStore() const { return replica_.GetStore(); }

  bool acknowledge = true;
  // Every update type read, in order (BeginUpdate 1 ... PostCommandReply 11).
  std::vector<int> types;
  std::vector<uint32_t> sequences;   // of each BeginUpdate
  std::vector<uint32_t> serverNows;  // of each SetServerTick
  std::vector<uint32_t> intervals;
  std::vector<uint32_t> nextMessageTimes;
  std::vector<tesseract::protocol::PostCommandReply> replies;
  uint32_t lastFinished = 0;
  int endUpdates = 0;

 private:
  void Record(const dm::UpdateFrame& frame);

  client::ReplicaClient replica_;
};

// A configuration and mods of the test's own ("veldrin" with its server
// module, "fixture"), a log to read back, and a simulation serving an
// acceptor on 127.0.0.1, port 0.
class SimulationTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the configuration with `settings` and starts the simulation.
  void StartSimulation(std::vector<std::string> settings = {});
  std::unique_ptr<LoopbackClient> Connect(bool own = true);
  // One loop pass, then the client reads what came.
  void Pass(LoopbackClient* client = nullptr);
  // Passes until `done` holds (at most `limit`); false when it never did.
  bool PassUntil(const std::function<bool()>& done, LoopbackClient* client = nullptr,
                 int limit = 200);
  // A field of the server module, as the test's Lua sees it.
  luabind::object ServerField(const char* name);
  std::vector<std::string> LogTextsWith(const std::string& text) const;
  std::string SaveFile(const std::string& id) const;

  std::unique_ptr<veldrin::testing::LogFile> log_;
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<Simulation> sim_;
  uint16_t port_ = 0;
  std::vector<uint32_t> levels_;
  std::string threadName_;
};

}  // namespace veldrin::simulation::testing
