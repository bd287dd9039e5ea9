// The replica client against a stand-in server of the test's own: the
// connect that waits for the server to listen, the acknowledgement of each
// update and the entities of the replica. What it refuses and its start
// over run in the table both owners share.
#include "client/core/replica_client.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "client/core/tests/update_frames.h"
#include "core/frame.h"
#include "core/log.h"
#include "core/tests/log_file.h"
#include "core/timeline_counter_guard.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "protocols/loopback_peer.h"

namespace veldrin::client {
namespace {

using boost::asio::ip::tcp;
namespace proto = tesseract::protocol;
using testing::UpdateFrames;

std::vector<dm::ObjectId> EntityIds(const ReplicaClient& client) {
  std::vector<dm::ObjectId> ids;
  for (const auto& [id, entity] : client.GetEntities()) ids.push_back(id);
  return ids;
}

class ReplicaClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lua::testing::LoadRuntimeOnce(); }

  void SetUp() override {
    level_ = log::categories.client.core.level;
    log::categories.client.core.level = 3;
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    port_ = acceptor_.local_endpoint().port();
  }
  void TearDown() override {
    protocol::ClearClientEndpoint();
    log::categories.client.core.level = level_;
  }

  // Listens, connects the client and accepts it as the server's socket.
  void Connect(ReplicaClient& client) {
    acceptor_.listen();
    boost::system::error_code error;
    ASSERT_TRUE(client.Connect(port_, error, 1)) << error.message();
    if (server_.is_open()) server_.close();
    acceptor_.accept(server_);
  }

  void Send(const std::string& bytes) { boost::asio::write(server_, boost::asio::buffer(bytes)); }

  // Pumps until `done` holds; false when the client fails or time runs out.
  static bool PumpUntil(ReplicaClient& client, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (!client.Pump() || std::chrono::steady_clock::now() > end) return false;
      client.Wait(std::chrono::milliseconds(2));
    }
    return true;
  }

  // The requests the client has sent so far, read on the server's side.
  std::vector<proto::Request> Requests() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<proto::Request> requests;
    while (server_.available() >= 4) {
      uint8_t length[4];
      boost::asio::read(server_, boost::asio::buffer(length));
      std::string body(length[0] | length[1] << 8 | length[2] << 16 | length[3] << 24, '\0');
      boost::asio::read(server_, boost::asio::buffer(body));
      requests.emplace_back();
      EXPECT_TRUE(requests.back().ParseFromString(body));
    }
    return requests;
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  tcp::socket server_{io_};
  uint16_t port_ = 0;
  uint32_t level_ = 0;
};

TEST_F(ReplicaClientTest, ConnectWaitsForTheServerToListen) {
  veldrin::testing::LogFile log;
  ReplicaClient client;
  bool connected = false;
  boost::system::error_code error;
  std::thread connecting([&] { connected = client.Connect(port_, error); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  acceptor_.listen();
  acceptor_.accept(server_);
  connecting.join();
  ASSERT_TRUE(connected) << error.message();
  // The server's peer check knows the connection as the engine's client.
  EXPECT_TRUE(protocol::IsOwnClientEndpoint(server_.remote_endpoint()));
  int retries = 0;
  for (const auto& entry : log.Entries()) {
    if (entry.category != "client.core") continue;
    EXPECT_EQ(entry.message, "connection to server failed (system:111).  retrying...");
    ++retries;
  }
  EXPECT_GE(retries, 1);
}

TEST_F(ReplicaClientTest, ConnectGivesUpAfterItsAttempts) {
  veldrin::testing::LogFile log;
  ReplicaClient client;
  boost::system::error_code error;
  EXPECT_FALSE(client.Connect(port_, error, 3, std::chrono::milliseconds(1)));
  EXPECT_EQ(error, boost::asio::error::connection_refused);
  // A retry line for each attempt that is followed by another.
  int retries = 0;
  for (const auto& entry : log.Entries()) retries += entry.category == "client.core";
  EXPECT_EQ(retries, 2);
  EXPECT_FALSE(client.Pump());
}

TEST_F(ReplicaClientTest, AppliesAndAcknowledgesEachUpdate) {
  ReplicaClient client;
  Connect(client);
  int applied = 0;
  std::vector<uint32_t> sequencesSeen;
  client.OnUpdateApplied([&] {
    ++applied;
    sequencesSeen.push_back(client.GetSequence());
  });

  Send(UpdateFrames(7, 350, {5, 9}));
  ASSERT_TRUE(PumpUntil(client, [&] { return applied == 1; })) << client.GetFailure();
  EXPECT_EQ(client.GetServerNow(), 350u);
  EXPECT_EQ(client.GetObjectCount(), 2u);
  EXPECT_EQ(EntityIds(client), (std::vector<dm::ObjectId>{5, 9}));
  std::vector<proto::Request> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].type(), proto::Request::FinishedUpdate);
  EXPECT_EQ(requests[0].GetExtension(proto::FinishedUpdate::extension).sequence_number(), 7u);

  // Two updates in one read: each is applied and acknowledged in turn.
  Send(UpdateFrames(8, 400, {}, {5}) + UpdateFrames(10, 450, {12}));
  ASSERT_TRUE(PumpUntil(client, [&] { return applied == 3; })) << client.GetFailure();
  EXPECT_EQ(sequencesSeen, (std::vector<uint32_t>{7, 8, 10}));
  EXPECT_EQ(client.GetServerNow(), 450u);
  EXPECT_EQ(EntityIds(client), (std::vector<dm::ObjectId>{9, 12}));
  requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].GetExtension(proto::FinishedUpdate::extension).sequence_number(), 8u);
  EXPECT_EQ(requests[1].GetExtension(proto::FinishedUpdate::extension).sequence_number(), 10u);
  EXPECT_EQ(client.GetLastFinished(), 10u);

  // Told not to acknowledge, it still applies.
  client.SetAcknowledging(false);
  Send(UpdateFrames(11, 500));
  ASSERT_TRUE(PumpUntil(client, [&] { return applied == 4; })) << client.GetFailure();
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(client.GetLastFinished(), 10u);

  // An object announced again is a new world: the entities of the old one
  // leave the replica's list.
  Send(UpdateFrames(12, 0, {9}));
  ASSERT_TRUE(PumpUntil(client, [&] { return applied == 5; })) << client.GetFailure();
  EXPECT_EQ(client.GetObjectCount(), 1u);
  EXPECT_EQ(EntityIds(client), (std::vector<dm::ObjectId>{9}));
}

// The performance display shows the read as a bar of its own, beneath
// the frame's message step, with the handlers' steps beneath it.
TEST_F(ReplicaClientTest, TheReadRunsUnderACounterOfItsOwn) {
  ReplicaClient client;
  Connect(client);
  int applied = 0;
  client.OnUpdateApplied([&] { ++applied; });
  std::vector<std::string> counters;
  core::Guard guard = perfmon::OnFrameEnd([&](perfmon::Frame* frame) {
    for (const perfmon::Counter& counter : frame->GetCounters())
      counters.push_back(counter.GetName());
  });
  perfmon::BeginFrame(true);
  Send(UpdateFrames(7, 350, {5, 9}));
  {
    perfmon::TimelineCounterGuard messages("process msgs");
    EXPECT_TRUE(PumpUntil(client, [&] { return applied == 1; })) << client.GetFailure();
  }
  perfmon::BeginFrame(true);
  perfmon::BeginFrame(false);
  guard.Clear();
  const auto at = [&](const char* name) {
    return std::find(counters.begin(), counters.end(), name) - counters.begin();
  };
  const auto read = at("process read queue");
  ASSERT_LT(size_t(read), counters.size());
  EXPECT_LT(at("process msgs"), read);
  EXPECT_LT(read, at("alloc objects"));
  EXPECT_LT(read, at("end update"));
  EXPECT_LT(size_t(at("end update")), counters.size());
}

}  // namespace
}  // namespace veldrin::client
