/*
 * Gives client tests a small server on a real loopback socket and a fixture that prepares
 * configuration, log levels and mod files. A test calls StartGame to connect a client, sends store
 * updates or raw bytes through the server, and steps the client with StepUntil or StepFor so that
 * it reads them. Client and server share one thread, so nothing reaches the client's game between
 * steps.
 */
#include "client/tests/client_fixture.h"

#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "audio/audio_manager.h"
#include "chromium/browser/null_browser.h"
#include "core/config.h"
#include "core/log.h"
#include "core/system.h"
#include "dm/store.h"
#include "dm/streamer.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "include/protocol.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "protocols/loopback_peer.h"
#include "protocols/updates.h"
#include "resources/resource_manager.h"

namespace veldrin::client::testing {
namespace {

using boost::asio::ip::tcp;
namespace proto = tesseract::protocol;

// The client's module: what its game is told, for the tests to read.
const char* const kClientModule = R"(
local client = { updates = 0 }
function client.update() client.updates = client.updates + 1 end
return client
)";

}  // namespace

// Port 0 lets the system choose a free port, which is read back for the client to use. Listening
// is a separate step.
StandInServer::StandInServer() {
  acceptor_.open(tcp::v4());
  acceptor_.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  port_ = acceptor_.local_endpoint().port();
}

// The streamer holds a raw pointer to the send queue, so it goes first.
StandInServer::~StandInServer() {
  streamer_.reset();
  send_.reset();
}

void StandInServer::Accept() { acceptor_.accept(socket_); }

// Needs an accepted connection. The streamer is made on the first call and stays bound to that
// call's store; a different store passed later is not used.
void StandInServer::SendStoreUpdate(dm::Store& store, uint32_t sequence, uint32_t now) {
  if (!send_) send_ = protocol::SendQueue::Create(socket_, "server");
  if (!streamer_) streamer_ = std::make_unique<dm::Streamer>(store, 1000, send_.get());
  proto::Update begin, tick, end;
  protocol::BuildBeginUpdate(begin, sequence);
  protocol::BuildSetServerTick(tick, now, 50, 50);
  protocol::BuildEndUpdate(end);
  send_->Push(begin);
  send_->Push(tick);
  // Puts the store's changes between the tick and the end, where the client expects the content of
  // an update.
  streamer_->Flush();
  send_->Push(end);
  protocol::SendQueue::Flush(send_);
  // Returns once everything queued is written, so a test can step the client straight away.
  while (send_->GetBuffersFinished() < send_->GetBuffersSent()) {
    io_.poll();
    io_.restart();
  }
}

void StandInServer::Send(const std::string& bytes) {
  boost::asio::write(socket_, boost::asio::buffer(bytes));
}

// Takes what has arrived after a short wait for the loopback connection. Requests are consumed: a
// second call returns only newer ones.
std::vector<proto::Request> StandInServer::Requests() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<proto::Request> requests;
  // Closed by the test: nothing more can be read.
  if (!socket_.is_open()) return requests;
  while (socket_.available() >= 4) {
    uint8_t length[4];
    boost::asio::read(socket_, boost::asio::buffer(length));
    // The length prefix is little-endian: bytes 5, 1, 0, 0 mean 5 + 256 = 261 bytes of body.
    std::string body(length[0] | length[1] << 8 | length[2] << 16 | length[3] << 24, '\0');
    boost::asio::read(socket_, boost::asio::buffer(body));
    requests.emplace_back();
    EXPECT_TRUE(requests.back().ParseFromString(body));
  }
  return requests;
}

// Reads through Requests, so requests of other types that arrived are discarded here.
std::vector<uint32_t> StandInServer::Acknowledged() {
  std::vector<uint32_t> sequences;
  for (const proto::Request& request : Requests()) {
    if (request.type() != proto::Request::FinishedUpdate) continue;
    sequences.push_back(request.GetExtension(proto::FinishedUpdate::extension).sequence_number());
  }
  return sequences;
}

void StandInServer::Close() {
  if (socket_.is_open()) socket_.close();
}

void ClientTest::SetUpTestSuite() { lua::testing::LoadRuntimeOnce(); }

// The old log levels are saved before they are changed, in the order in which TearDown restores
// them.
void ClientTest::SetUp() {
  ConfigFixture::SetUp();
  levels_ = {log::categories.client.core.level, log::categories.network.level};
  log::categories.client.core.level = 3;
  log::categories.network.level = 1;
  Load(core::Config::GetInstance());
  lua::testing::InstallFixtureMods(root_);
  lua::testing::WriteModFile(root_, "veldrin", "client.lua", kClientModule);
  // Comes after the mod files are written, so the resource manager starts afresh with them on
  // disk.
  res::ResourceManager::GetInstance().Reset();
}

void ClientTest::TearDown() {
  protocol::ClearClientEndpoint();
  log::categories.client.core.level = levels_[0];
  log::categories.network.level = levels_[1];
  Load(core::Config::GetInstance());
  ConfigFixture::TearDown();
}

ProcessServices Services() {
  return {core::Config::GetInstance(), res::ResourceManager::GetInstance(),
          game_engine::GeometryCreationUtils::GetInstance(), core::System::GetInstance(),
          audio::AudioManager::GetInstance()};
}

RenderProcess RenderProcessFor(game_engine::GameEngine* engine) {
  const ProcessServices services = Services();
  return {&services.resources, engine, &services.geometry, &services.audio, &services.system};
}

// The server listens before the client connects. The system completes the connection from the
// listen queue, so the client can report itself connected before Accept picks it up. A failed
// assertion leaves this helper but not the test that called it.
void ClientTest::StartGame(Client& client, StandInServer& server) {
  client.Initialize(Services(), std::make_unique<chromium::NullBrowser>([] {}));
  server.Listen();
  client.SetUpForHost(server.GetPort());
  ASSERT_TRUE(StepUntil(client, [&] { return client.IsConnected(); }));
  server.Accept();
}

// Tests the condition before each step, so one that already holds costs no step. Gives up after
// ten seconds, and the caller must check the result.
bool ClientTest::StepUntil(Client& client, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    client.ProcessMessages();
    client.GetConnection().Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// For tests that show something does not happen: it steps for the whole time with no early exit.
void ClientTest::StepFor(Client& client, std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    client.ProcessMessages();
    client.GetConnection().Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace veldrin::client::testing
