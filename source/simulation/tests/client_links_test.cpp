// Clients of the simulation: the hold-back of a client that falls behind,
// remote calls and their replies, peers that are not the engine's client,
// and connections that break the protocol.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "core/log.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/request.h"
#include "protocols/requests.h"
#include "protocols/tests/loopback.h"
#include "simulation/remote_client.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {
namespace {

namespace proto = tesseract::protocol;
using protocol::testing::Frame;
using protocol::testing::LittleEndian32;

std::string Serialized(const proto::Request& request) {
  std::string bytes;
  request.SerializeToString(&bytes);
  return bytes;
}

class SimulationClientsTest : public SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    StartSimulation();
    sim_->GetCoreReactor()->AddRoute("test:echo",
                                     [](const rpc::Function&) { return std::string("echoed"); });
  }

  void SendCall(LoopbackClient& client, int32_t callId) {
    proto::Request request;
    protocol::BuildCallRequest(request, callId, "", "test:echo", "[]");
    client.SendRequest(request);
  }
};

TEST_F(SimulationClientsTest, AClientThatStopsAcknowledgingIsHeldBackAndCatchesUp) {
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 100; }, client.get()));
  client->acknowledge = false;
  const uint32_t acked = client->lastFinished;
  ASSERT_GT(acked, 0u);
  // Ten passes' worth of batches go out, then nothing.
  for (int i = 0; i < 15; ++i) Pass(client.get());
  const uint32_t last = client->sequences.back();
  EXPECT_EQ(last, acked + 10);
  EXPECT_EQ(LogTextsWith("started buffering client updates. (seq:" + std::to_string(last) +
                         " ack:" + std::to_string(acked) + ")")
                .size(),
            1u);
  // A reply made meanwhile waits with the world's changes.
  SendCall(*client, 41);
  const size_t types = client->types.size();
  for (int i = 0; i < 3; ++i) Pass(client.get());
  EXPECT_EQ(client->types.size(), types);
  EXPECT_EQ(sim_->GetClients().GetBufferedReplyCount(), 1u);
  EXPECT_TRUE(client->replies.empty());
  // The game itself runs on.
  const int32_t now = sim_->GetNow();
  Pass(client.get());
  EXPECT_EQ(sim_->GetNow(), now + 50);

  proto::Request ack;
  protocol::BuildFinishedUpdate(ack, last);
  client->SendRequest(ack);
  Pass(client.get());  // reads the acknowledgement
  Pass(client.get());  // the first batch after catching up
  EXPECT_EQ(LogTextsWith("stopped buffering client updates. (seq:" + std::to_string(last) +
                         " ack:" + std::to_string(last) + ")")
                .size(),
            1u);
  ASSERT_GT(client->types.size(), types);
  EXPECT_GT(client->sequences.back(), last);
  // The reply follows the batch's EndUpdate.
  ASSERT_EQ(client->replies.size(), 1u);
  EXPECT_EQ(client->replies[0].call_id(), 41);
  EXPECT_EQ(client->replies[0].type(), proto::PostCommandReply::DONE);
  EXPECT_EQ(client->types.back(), 11);
  EXPECT_EQ(client->types[client->types.size() - 2], 9);
  // Its clock caught up with everything that happened meanwhile: the batch
  // went out before the pass's step.
  EXPECT_EQ(client->serverNows.back() + 50, uint32_t(sim_->GetNow()));
}

// A client rebuilding its world for a load acknowledges none of the
// batches it had: the load starts its window over, so the loaded world
// goes out at once and the ten-batch window holds again from there.
TEST_F(SimulationClientsTest, ALoadSendsTheLoadedWorldToAClientThatWasHeldBack) {
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 100; }, client.get()));
  std::string error;
  ASSERT_TRUE(sim_->GetSession().Save("behind", error)) << error;
  client->acknowledge = false;
  for (int i = 0; i < 15; ++i) Pass(client.get());
  const uint32_t held = client->sequences.back();
  ASSERT_EQ(held, client->lastFinished + 10);

  bool loaded = false;
  sim_->GetSession().RequestLoad("behind", false)->Done([&](const std::string&) { loaded = true; });
  Pass(client.get());
  ASSERT_TRUE(loaded);
  const size_t before = client->sequences.size();
  const size_t types = client->types.size();
  Pass(client.get());
  ASSERT_EQ(client->sequences.size(), before + 1) << "the loaded world was not sent";
  EXPECT_GT(client->sequences.back(), held);
  const std::vector<int> batch(client->types.begin() + long(types), client->types.end());
  EXPECT_NE(std::find(batch.begin(), batch.end(), 6), batch.end());  // AllocObjects
  EXPECT_EQ(batch.back(), 9);                                        // EndUpdate

  for (int i = 0; i < 15; ++i) Pass(client.get());
  EXPECT_EQ(client->sequences.size(), before + 10);
}

TEST_F(SimulationClientsTest, RepliesGoOutBehindTheNextBatch) {
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 50; }, client.get()));
  SendCall(*client, 7);
  SendCall(*client, 8);
  ASSERT_TRUE(PassUntil([&] { return client->replies.size() >= 2; }, client.get(), 10));
  EXPECT_EQ(client->replies[0].call_id(), 7);
  EXPECT_EQ(client->replies[1].call_id(), 8);
  EXPECT_EQ(sim_->GetClients().GetBufferedReplyCount(), 0u);
}

TEST_F(SimulationClientsTest, BatchesWithoutHoldBackInOnePassShareItsNumber) {
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return sim_->GetNow() >= 50; }, client.get()));
  client->acknowledge = false;
  Pass(client.get());
  client->sequences.clear();
  for (int i = 0; i < 3; ++i) sim_->GetClients().SendClientUpdates(false);
  ASSERT_TRUE(PassUntil([&] { return client->sequences.size() >= 3; }, client.get(), 5));
  EXPECT_EQ(client->sequences[0], client->sequences[1]);
  EXPECT_EQ(client->sequences[1], client->sequences[2]);
  EXPECT_EQ(client->sequences[0], sim_->GetLoopCount() - 1);
}

TEST_F(SimulationClientsTest, AForeignPeerIsRefusedBeforeItGetsAnything) {
  auto own = Connect();
  Pass(own.get());
  ASSERT_EQ(sim_->GetClients().GetRemoteClients().size(), 1u);
  auto foreign = Connect(false);
  ASSERT_TRUE(PassUntil([&] { return foreign->SeesEndOfStream(); }, own.get(), 50));
  EXPECT_EQ(sim_->GetClients().GetRemoteClients().size(), 1u);
  EXPECT_TRUE(foreign->types.empty());
  EXPECT_EQ(LogTextsWith("refusing connection from 127.0.0.1:").size(), 1u);
  // The accept goes on: the engine's client, reconnecting, is served.
  own.reset();
  auto again = Connect();
  ASSERT_TRUE(PassUntil([&] { return again->endUpdates >= 1; }, again.get(), 50));
  EXPECT_EQ(sim_->GetClients().GetRemoteClients().size(), 1u);
}

// Out of descriptors, an accept restarted from its own completion would
// complete again within the same poll and the server would never leave it:
// the failure is said once and the accept tried again on a later pass, so
// the connection waiting, and a later one, are served.
TEST_F(SimulationClientsTest, AnAcceptWithoutDescriptorsIsSaidOnceAndTriedAgainLater) {
  const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(peer, 0);
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address);
  for (int i = 0; i < 5; ++i) Pass();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(connected, 0) << std::strerror(errno);
  EXPECT_EQ(LogTextsWith("accept failed (").size(), 1u);
  EXPECT_EQ(LogTextsWith("); trying again next pass").size(), 1u);
  ::close(peer);

  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return client->endUpdates >= 1; }, client.get(), 50));
}

TEST_F(SimulationClientsTest, AFailedNetworkPollEndsTheGameStepWithItsError) {
  boost::asio::post(io_, [] {
    throw boost::system::system_error(make_error_code(boost::asio::error::no_memory));
  });
  EXPECT_THROW(sim_->RunPass(), boost::system::system_error);
  EXPECT_TRUE(LogTextsWith("network poll failed").empty());
}

// Bytes no client of ours sends. A connection whose framing breaks is
// closed and removed; a frame that only fails to parse is dropped.
TEST_F(SimulationClientsTest, BadInputIsRefusedAndTheServerRunsOn) {
  proto::Request future;
  protocol::BuildFinishedUpdate(future, 1000000);
  const std::string finished = Frame(Serialized(future));
  struct Case {
    const char* name;
    std::string bytes;
    bool closeAfter;
    bool removed;
    const char* line;
  };
  const Case cases[] = {
      {"garbage frame", Frame("\xff\xff\xff\xff"), false, false,
       "breaking processing early (error parsing message)"},
      {"a type outside the enum", Frame(std::string("\x08\x07", 2)), false, false,
       "breaking processing early (error parsing message)"},
      {"zero length", LittleEndian32(0), false, true, "received msg of size 0 bytes."},
      {"length 2^31", LittleEndian32(0x80000000u) + "abcd", false, true,
       "received msg of size 2147483648 bytes."},
      {"closed mid-frame", LittleEndian32(100) + "0123456789", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    ASSERT_TRUE(PassUntil([&] { return client->endUpdates >= 1; }, client.get(), 50));
    ASSERT_EQ(sim_->GetClients().GetRemoteClients().size(), 1u);
    const int batches = client->endUpdates;
    client->SendBytes(c.bytes);
    if (c.closeAfter) client->Close();
    if (c.removed) {
      ASSERT_TRUE(
          PassUntil([&] { return sim_->GetClients().GetRemoteClients().empty(); }, nullptr, 50));
    } else {
      for (int i = 0; i < 3; ++i) Pass(client.get());
      EXPECT_EQ(sim_->GetClients().GetRemoteClients().size(), 1u);
      EXPECT_GT(client->endUpdates, batches);
    }
    if (*c.line) {
      EXPECT_FALSE(LogTextsWith(c.line).empty()) << c.line;
    }
    client.reset();
    ASSERT_TRUE(
        PassUntil([&] { return sim_->GetClients().GetRemoteClients().empty(); }, nullptr, 50));
  }
  EXPECT_EQ(LogTextsWith("removing client whose connection ended").size(), 5u);

  // An acknowledgement of a batch never sent: the difference reads as
  // negative, so the client is still served.
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return client->endUpdates >= 1; }, client.get(), 50));
  client->acknowledge = false;
  client->SendBytes(finished);
  const int batches = client->endUpdates;
  for (int i = 0; i < 15; ++i) Pass(client.get());
  EXPECT_GT(client->endUpdates, batches + 10);
  EXPECT_EQ(sim_->GetClients().GetRemoteClients()[0]->GetAck(), 1000000u);
}

TEST(RemoteClientTest, HoldBackCountsPassesAndLogsEachChangeOnce) {
  veldrin::testing::LogFile log;
  const uint32_t level = log::categories.simulation.remote_client.level;
  log::categories.simulation.remote_client.level = 1;
  RemoteClient client(nullptr, nullptr, nullptr, nullptr);
  struct Step {
    uint32_t seq;
    uint32_t ack;
    bool canSend;
  };
  const Step steps[] = {
      {0, 0, true},   {14, 5, true},           {15, 5, false},
      {16, 5, false}, {16, 7, true},           {20, 10, false},
      {20, 30, true}, {5, 0xfffffffau, false}, {5, 0xfffffffcu, true},
  };
  for (const Step& step : steps) {
    client.SetSequenceNumber(step.seq);
    client.SetAck(step.ack);
    EXPECT_EQ(client.CanSendUpdates(), step.canSend) << step.seq << " " << step.ack;
  }
  log::categories.simulation.remote_client.level = level;
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries()) {
    if (entry.category == "simulation.remote_client") lines.push_back(entry.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "started buffering client updates. (seq:15 ack:5)",
                       "stopped buffering client updates. (seq:16 ack:7)",
                       "started buffering client updates. (seq:20 ack:10)",
                       "stopped buffering client updates. (seq:20 ack:30)",
                       "started buffering client updates. (seq:5 ack:4294967290)",
                       "stopped buffering client updates. (seq:5 ack:4294967292)",
                   }));
}

}  // namespace
}  // namespace veldrin::simulation::testing
