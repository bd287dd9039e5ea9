#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/json/node.h"
#include "lib/rpc/protobuf_reactor.h"
#include "lib/rpc/request.h"
#include "protocols/tesseract.pb.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {

// One reply of a call as the client reads it.
struct Reply {
  tesseract::protocol::PostCommandReply::Type type =
      tesseract::protocol::PostCommandReply::PROGRESS;
  std::string text;  // the JSON text
  json::Node node;   // parsed
};

// The working folder is a fresh one for the object's life: the profiling
// routes write their files there.
class InTemporaryFolder {
 public:
  InTemporaryFolder();
  ~InTemporaryFolder();
  bool HasFileStartingWith(const std::string& prefix) const;

 private:
  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

// A running game with a client that acknowledges, and a protobuf reactor
// of the test's own over the simulation's core reactor, whose replies are
// kept by call id.
class ServerRoutesTest : public SimulationTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Settings the simulation starts with.
  virtual std::vector<std::string> Settings() const { return {}; }

  // Sends a call as the client's request carries it; returns its id.
  int32_t Send(const std::string& route, const std::string& args = "[]");
  // The call's last reply so far.
  Reply Call(const std::string& route, const std::string& args = "[]");
  // Whether the call has answered with success or failure.
  bool Settled(int32_t callId);
  // Game time still advances.
  void ExpectStepping();
  // Runs a chunk on the server's Lua; the error text, or "".
  std::string RunLua(const std::string& code);

  std::unique_ptr<LoopbackClient> client_;
  std::shared_ptr<rpc::ProtobufReactor> reactor_;
  rpc::SessionPtr session_ = std::make_shared<rpc::Session>(rpc::Session{"player_1"});
  std::map<int32_t, std::vector<Reply>> replies_;
  int32_t callId_ = 100;
};

}  // namespace veldrin::simulation::testing
