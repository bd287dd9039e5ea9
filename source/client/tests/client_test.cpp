// The client against a stand-in server of the test's own: the connect that
// is retried in the message steps, the clock the ticks drive, and the
// broken streams that close the connection while the frames go on.
#include "client/client.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>

#include "client/tests/update_frames.h"
#include "core/log.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "protocols/loopback_peer.h"
#include "protocols/tests/loopback.h"

namespace veldrin::client {
namespace {

using boost::asio::ip::tcp;
using protocol::testing::Frame;
using protocol::testing::LittleEndian32;
using testing::UpdateFrames;

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lua::testing::LoadRuntimeOnce(); }

  void SetUp() override {
    levels_ = {log::categories.client.core.level, log::categories.network.level};
    log::categories.client.core.level = 3;
    log::categories.network.level = 1;
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    port_ = acceptor_.local_endpoint().port();
  }
  void TearDown() override {
    protocol::ClearClientEndpoint();
    log::categories.client.core.level = levels_[0];
    log::categories.network.level = levels_[1];
  }

  // Message steps until `done` holds; false when time runs out.
  static bool StepUntil(Client& client, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      client.ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void Connect(Client& client) {
    acceptor_.listen();
    client.ConnectToServer(port_);
    ASSERT_TRUE(StepUntil(client, [&] { return client.IsConnected(); }));
    acceptor_.accept(server_);
  }

  void Send(const std::string& bytes) { boost::asio::write(server_, boost::asio::buffer(bytes)); }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  tcp::socket server_{io_};
  uint16_t port_ = 0;
  std::vector<uint32_t> levels_;
};

TEST_F(ClientTest, HoldsItsTwoStoresAndOneInstance) {
  Client client;
  EXPECT_EQ(Client::GetInstance(), &client);
  EXPECT_EQ(client.GetAuthoringStore().GetStoreId(), 3);
  EXPECT_EQ(client.GetAuthoringStore().GetName(), "tmp");
  EXPECT_EQ(client.GetStore(), nullptr);
  Connect(client);
  ASSERT_NE(client.GetStore(), nullptr);
  EXPECT_EQ(client.GetStore()->GetStoreId(), 2);
  EXPECT_EQ(client.GetStore()->GetName(), "game");
}

TEST_F(ClientTest, RetriesARefusedConnectOncePerMessageStep) {
  veldrin::testing::LogFile log;
  Client client;
  client.ConnectToServer(port_);
  const auto retries = [&] {
    int count = 0;
    for (const auto& entry : log.Entries()) {
      if (entry.category != "client.core") continue;
      EXPECT_EQ(entry.message, "connection to server failed (system:111).  retrying...");
      ++count;
    }
    return count;
  };
  // Each step notices at most the one attempt the step before it started.
  for (int step = 1; step <= 5; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    client.ProcessMessages();
    EXPECT_LE(retries(), step);
  }
  EXPECT_GE(retries(), 1);
  EXPECT_FALSE(client.IsConnected());

  acceptor_.listen();
  ASSERT_TRUE(StepUntil(client, [&] { return client.IsConnected(); }));
  acceptor_.accept(server_);
  EXPECT_TRUE(protocol::IsOwnClientEndpoint(server_.remote_endpoint()));
}

TEST_F(ClientTest, AppliesUpdatesAndFeedsTheClockFromTheirTicks) {
  Client client;
  Connect(client);
  Send(UpdateFrames(1, 5000, {4, 8}));
  ASSERT_TRUE(StepUntil(client, [&] { return client.GetReplica().GetLastFinished() == 1; }));
  EXPECT_EQ(client.GetReplica().GetObjectCount(), 2u);
  uint32_t time = 0;
  float alpha = 0;
  client.GetClock().GetTime(time, alpha);
  EXPECT_GE(time, 5000u);
  EXPECT_LE(time, 5050u);
}

// A stream that cannot go on: one error line, the connection closed, what
// came before applied, and later steps do nothing more.
TEST_F(ClientTest, ABrokenStreamClosesTheConnectionOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    bool closeAfter;  // instead of a next update
    const char* error;
  };
  const Case cases[] = {
      {"the server closes mid-frame", LittleEndian32(100) + std::string(60, 'x'), true,
       "Error during HandleRead: "},
      {"a zero length", LittleEndian32(0) + "abcd", false, "received msg of size 0 bytes."},
      {"a huge length", LittleEndian32(0x01000000) + "abcd", false,
       "received msg of size 16777216 bytes."},
      {"an update type without a handler",
       testing::Framed(testing::Envelope(tesseract::protocol::Update::CommandReply)), false,
       "the server sent an update of type 3, which has no handler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veldrin::testing::LogFile log;
    {
      Client client;
      Connect(client);
      int applied = 0;
      client.GetReplica().OnUpdateApplied([&] { ++applied; });
      Send(UpdateFrames(1, 0, {3}) + c.bytes + (c.closeAfter ? "" : UpdateFrames(2, 50)));
      if (c.closeAfter) server_.close();
      ASSERT_TRUE(StepUntil(client, [&] { return !client.IsConnected(); }));
      for (int step = 0; step < 3; ++step) client.ProcessMessages();
      EXPECT_EQ(applied, 1);
      EXPECT_EQ(client.GetReplica().GetObjectCount(), 1u);
    }
    int errors = 0;
    for (const auto& entry : log.Entries()) {
      // The send queue's first buffer is logged at this level too.
      if (entry.level != 1 ||
          entry.message.find("allocating new send buffer") != std::string::npos) {
        continue;
      }
      ++errors;
      EXPECT_EQ(entry.message.rfind(c.error, 0), 0u) << entry.message;
    }
    EXPECT_EQ(errors, 1);
    if (server_.is_open()) server_.close();
    acceptor_.close();
    SetUp();
  }
}

}  // namespace
}  // namespace veldrin::client
