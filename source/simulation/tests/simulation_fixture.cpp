#include "simulation/tests/simulation_fixture.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <luabind/luabind.hpp>

#include "core/config.h"
#include "core/log.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "protocols/loopback_peer.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"

namespace veldrin::simulation::testing {
namespace {

using boost::asio::ip::tcp;
namespace proto = tesseract::protocol;

// The server's Lua: counts its updates and records the events it hears.
// It also gives the events their sender, the engine mod's module.
const char* const kServerModule = R"(
veldrin = _host:require('veldrin.main')
local events = veldrin.events
local server = { updates = 0, last_now = -1, heard = {} }
for _, name in ipairs({ 'veldrin:gameloop:start', 'veldrin:gameloop:end', 'veldrin:save',
                        'veldrin:game_loaded', 'veldrin:shut_down' }) do
  events.listen(name, function() server.heard[name] = (server.heard[name] or 0) + 1 end)
end
function server.update(now)
  server.updates = server.updates + 1
  server.last_now = now
end
return server
)";

}  // namespace

LoopbackClient::LoopbackClient(uint16_t port, bool own) : replica_(own) {
  boost::system::error_code error;
  EXPECT_TRUE(replica_.Connect(port, error, 1)) << error.message();
  replica_.OnMessage([this](const dm::UpdateFrame& frame) { Record(frame); });
}

void LoopbackClient::Record(const dm::UpdateFrame& frame) {
  const proto::Update::Type type = client::ReplicaClient::GetType(frame);
  types.push_back(int(type));
  // The fields recorded are of frames protobuf reads.
  if (frame.GetKind() != dm::UpdateFrame::Kind::Parsed) return;
  const proto::Update& update = frame.GetUpdate();
  switch (type) {
    case proto::Update::BeginUpdate:
      sequences.push_back(update.GetExtension(proto::BeginUpdate::extension).sequence_number());
      break;
    case proto::Update::SetServerTick: {
      const proto::SetServerTick& tick = update.GetExtension(proto::SetServerTick::extension);
      serverNows.push_back(tick.now());
      intervals.push_back(tick.interval());
      nextMessageTimes.push_back(tick.next_msg_time());
      break;
    }
    case proto::Update::EndUpdate:
      endUpdates += 1;
      break;
    case proto::Update::PostCommandReply:
      replies.push_back(update.GetExtension(proto::PostCommandReply::extension));
      break;
    default:
      break;
  }
}

void LoopbackClient::Pump() {
  replica_.SetAcknowledging(acknowledge);
  replica_.Pump();
  lastFinished = replica_.GetLastFinished();
}

bool LoopbackClient::SeesEndOfStream() {
  Pump();
  return replica_.IsClosed();
}

void SimulationTest::SetUp() {
  ConfigFixture::SetUp();
  // The lines the tests read: the loop's and the clients' up to info, the
  // network's warnings.
  levels_ = {log::categories.simulation.core.level, log::categories.simulation.remote_client.level,
             log::categories.network.level};
  log::categories.simulation.core.level = 5;
  log::categories.simulation.remote_client.level = 1;
  log::categories.network.level = 3;
  lua::testing::LoadRuntimeOnce();
  log_ = std::make_unique<veldrin::testing::LogFile>();
  // The game runs its simulation on the thread it names "server": the
  // data stores and components read the server's manifest sections there.
  // Named after the log starts, which names the thread "main".
  threadName_ = log::GetCurrentThreadName();
  log::SetCurrentThreadName("server");
  Load(core::Config::GetInstance());
  lua::testing::InstallFixtureMods(root_);
  lua::testing::WriteModFile(root_, "veldrin", "server.lua", kServerModule);
  res::ResourceManager::GetInstance().Reset();
}

void SimulationTest::TearDown() {
  sim_.reset();
  acceptor_.reset();
  protocol::ClearClientEndpoint();
  std::filesystem::remove_all(core::Config::GetInstance().GetSaveDirectory());
  Load(core::Config::GetInstance());
  log_.reset();
  log::categories.simulation.core.level = levels_[0];
  log::categories.simulation.remote_client.level = levels_[1];
  log::categories.network.level = levels_[2];
  ConfigFixture::TearDown();
  log::SetCurrentThreadName(threadName_);
}

void SimulationTest::StartSimulation(std::vector<std::string> settings) {
  // Passes that idle at most 2 ms keep the tests quick; the tick stays 50.
  settings.insert(settings.begin(), "game.noidle=true");
  Load(core::Config::GetInstance(), settings);
  acceptor_ = std::make_unique<tcp::acceptor>(io_);
  acceptor_->open(tcp::v4());
  acceptor_->bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  port_ = acceptor_->local_endpoint().port();
  sim_ = std::make_unique<Simulation>(core::Config::GetInstance(),
                                      res::ResourceManager::GetInstance());
  sim_->GetClients().Listen(*acceptor_, io_);
  sim_->Start();
}

std::unique_ptr<LoopbackClient> SimulationTest::Connect(bool own) {
  auto client = std::make_unique<LoopbackClient>(port_, own);
  return client;
}

void SimulationTest::Pass(LoopbackClient* client) {
  sim_->RunPass();
  if (client) {
    // The server's writes are on the wire once its pass ends; give the
    // loopback a moment to carry them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client->Pump();
  }
}

bool SimulationTest::PassUntil(const std::function<bool()>& done, LoopbackClient* client,
                               int limit) {
  for (int i = 0; i < limit; ++i) {
    if (done()) return true;
    Pass(client);
  }
  return done();
}

luabind::object SimulationTest::ServerField(const char* name) {
  luabind::object server = sim_->GetScriptHost()->Require("veldrin.server");
  return server[name];
}

std::vector<std::string> SimulationTest::LogTextsWith(const std::string& text) const {
  std::vector<std::string> found;
  for (const auto& entry : log_->Entries()) {
    if (entry.message.find(text) != std::string::npos) found.push_back(entry.message);
  }
  return found;
}

std::string SimulationTest::SaveFile(const std::string& id) const {
  return (core::Config::GetInstance().GetSaveDirectory() / id / "server_state.bin").string();
}

}  // namespace veldrin::simulation::testing
