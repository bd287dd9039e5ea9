#include "simulation/tests/simulation_fixture.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <luabind/luabind.hpp>

#include "core/config.h"
#include "core/log.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "include/protocol.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "om/components/register_object_types.h"
#include "protocols/loopback_peer.h"
#include "protocols/requests.h"
#include "protocols/update_dispatch.h"
#include "resources/resource_manager.h"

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

struct NeverExpires {
  bool Expired() const { return false; }
};

}  // namespace

// The client's dispatch reduced to the replica and what the tests look at.
// An announcement of an object the replica holds already means the server
// started a new world (a load): the replica starts over.
class LoopbackClient::Handler : public protocol::UpdateHandler {
 public:
  explicit Handler(LoopbackClient& client) : client_(client) {}

  void OnBeginUpdate(const proto::BeginUpdate& begin) override {
    client_.sequences.push_back(begin.sequence_number());
  }
  void OnSetServerTick(const proto::SetServerTick& tick) override {
    client_.serverNows.push_back(tick.now());
    client_.intervals.push_back(tick.interval());
  }
  void OnAllocObjects(const proto::AllocObjects& alloc) override {
    if (!client_.store) client_.ResetReplica();
    for (const auto& entry : alloc.objects()) {
      if (client_.store->FetchObject(entry.object_id())) {
        client_.ResetReplica();
        break;
      }
    }
    client_.receiver_->ProcessAlloc(alloc);
  }
  void OnUpdateObjectsInfo(const proto::UpdateObjectsInfo&) override {}
  void OnUpdateObject(const proto::UpdateObject& update) override {
    client_.receiver_->ProcessUpdate(update);
  }
  void OnRemoveObjects(const proto::RemoveObjects& remove) override {
    client_.receiver_->ProcessRemove(remove, nullptr);
  }
  void OnUpdateDebugShapes(const proto::UpdateDebugShapes&) override {}
  void OnEndUpdate() override {
    client_.endUpdates += 1;
    if (!client_.acknowledge || client_.sequences.empty()) return;
    client_.lastFinished = client_.sequences.back();
    proto::Request request;
    protocol::BuildFinishedUpdate(request, client_.lastFinished);
    // No poll here: a read completing inside Process would move the
    // buffer it walks. Pump polls once Process is done.
    client_.send_->Push(request);
    protocol::SendQueue::Flush(client_.send_);
  }
  void OnPostCommandReply(const proto::PostCommandReply& reply) override {
    client_.replies.push_back(reply);
  }

 private:
  LoopbackClient& client_;
};

void LoopbackClient::ResetReplica() {
  if (receiver_) receiver_->Shutdown();
  receiver_.reset();
  store.reset();
  if (!host) {
    host = std::make_unique<lua::ScriptHost>("client");
    lua_State* L = host->GetInterpreter();
    lua::csg::Open(L);
    lua::math::Open(L);
    lua::dm::Open(L);
    lua::om::Open(L);
  }
  store = std::make_unique<dm::Store>(2, "game");
  store->SetInterpreter(host->GetCallbackThread());
  om::RegisterObjectTypes(*store);
  receiver_ = std::make_unique<dm::Receiver>(*store);
  resets += 1;
}

LoopbackClient::LoopbackClient(uint16_t port, bool own) {
  const tcp::endpoint server(boost::asio::ip::address_v4::loopback(), port);
  if (own) {
    boost::system::error_code error;
    EXPECT_TRUE(protocol::BindLoopbackClient(socket, error)) << error.message();
  }
  socket.connect(server);
  // Small frames one after another, as the client's acknowledgements are.
  socket.set_option(tcp::no_delay(true));
  // Two replicas of store 2 cannot live at once; a foreign peer, refused,
  // needs none.
  if (own) ResetReplica();
  resets = 0;
  send_ = protocol::SendQueue::Create(socket, "client");
  recv_ = std::make_shared<protocol::RecvQueue>(socket, "client");
  handler_ = std::make_unique<Handler>(*this);
}

LoopbackClient::~LoopbackClient() {
  Close();
  io.restart();
  io.poll();
  if (receiver_) receiver_->Shutdown();
}

void LoopbackClient::Pump() {
  io.restart();
  io.poll();
  NeverExpires timer;
  recv_->Process<proto::Update>(
      update_,
      [this](const proto::Update& update) {
        types.push_back(int(update.type()));
        protocol::DispatchUpdate(update, *handler_);
        return true;
      },
      timer);
  io.restart();
  io.poll();
}

void LoopbackClient::SendRequest(const proto::Request& request) {
  send_->Push(request);
  protocol::SendQueue::Flush(send_);
  io.restart();
  io.poll();
}

void LoopbackClient::SendBytes(const std::string& bytes) {
  boost::asio::write(socket, boost::asio::buffer(bytes));
}

void LoopbackClient::Close() {
  boost::system::error_code ignored;
  if (!socket.is_open()) return;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

bool LoopbackClient::SeesEndOfStream() {
  Pump();
  return recv_->IsClosed();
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
}

void SimulationTest::StartSimulation(std::vector<std::string> settings) {
  // Passes that idle at most 2 ms keep the tests quick; the tick stays 50.
  settings.insert(settings.begin(), "game.noidle=true");
  Load(core::Config::GetInstance(), settings);
  acceptor_ = std::make_unique<tcp::acceptor>(io_);
  acceptor_->open(tcp::v4());
  acceptor_->bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  port_ = acceptor_->local_endpoint().port();
  sim_ = std::make_unique<Simulation>();
  sim_->Start(*acceptor_, io_);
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
