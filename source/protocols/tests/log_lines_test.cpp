/*
 * Checks the text, number and level of the "network" log lines that SendQueue and RecvQueue write
 * while they work over a loopback connection. A test drives a queue with Push and Flush or with
 * Process, polls net_ until the queue reports the state it waits for, and then searches the log
 * through the fixture's helpers. The wait matters because completion handlers, and the lines they
 * write, run only while the context is polled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/log_file.h"
#include "include/protocol.h"
#include "loopback.h"
#include "messages.h"

namespace veldrin::protocol {
namespace {

namespace tp = tesseract::protocol;

// Lines of the "network" category, from the level column on.
class NetworkLogTest : public ::testing::Test {
 protected:
  // The level is state shared by the whole process, so the destructor sets it back to 0 for the
  // tests that follow.
  NetworkLogTest() { log::categories.network.level = log::kDebug; }
  ~NetworkLogTest() override { log::categories.network.level = 0; }

  // The messages, without the columns in front of them.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const std::string& line : log_.Messages()) {
      if (line.find("network | ") == std::string::npos) continue;
      // The marker "network | " is 10 characters long, so this keeps what follows it.
      texts.push_back(line.substr(line.find("network | ") + 10));
    }
    return texts;
  }
  bool Logged(const std::string& text) const {
    const auto texts = Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // The level of the first "network" line that starts with `prefix`, or -1.
  int LevelOf(const std::string& prefix) const {
    for (const auto& entry : log_.Entries()) {
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      if (entry.category == "network" && entry.message.rfind(prefix, 0) == 0) {
        return int(entry.level);
      }
    }
    return -1;
  }
  size_t CountStartingWith(const std::string& prefix) const {
    const auto texts = Texts();
    return size_t(std::count_if(texts.begin(), texts.end(),
                                [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
  }

  // Declared before net_ and so destroyed after it: the log is still there while the sockets are
  // torn down.
  veldrin::testing::LogFile log_;
  testing::Loopback net_;
};

TEST_F(NetworkLogTest, SendQueueLinesNameTheQueue) {
  auto queue = SendQueue::Create(net_.server, "server");
  // With its 4-byte length the message takes 16777216 bytes, which is already refused; 16777211 is
  // the largest size that passes.
  ASSERT_FALSE(queue->Push(testing::MessageOfSize(16777212)));
  ASSERT_TRUE(queue->Push(testing::Ack(1)));
  SendQueue::Flush(queue);
  ASSERT_TRUE(net_.PollUntil([&] { return queue->GetBuffersFinished() == 1; }));
  // The first buffer has finished by now, so this push takes it from the free list and allocates
  // nothing.
  ASSERT_TRUE(queue->Push(testing::Ack(2)));

  EXPECT_TRUE(Logged("buffer size 16777216 exceeds maximum of 16777216"));
  EXPECT_TRUE(Logged("server allocating new send buffer (total: 0)"));
  // An Ack with a small number encodes to 7 bytes, and the length field adds 4.
  EXPECT_TRUE(Logged("server sending buffer of size 11(bytes pending: 11)"));
  EXPECT_TRUE(Logged("server finished sending buffer of size 11(bytes pending: 0)"));
  EXPECT_TRUE(Logged("server popping recycled send buffer off free list"));
}

TEST_F(NetworkLogTest, ThrottledFlushSaysSo) {
  auto queue = std::make_shared<SendQueue>(net_.server, "client", 0, 2);
  ASSERT_TRUE(queue->Push(testing::Ack(1)));
  SendQueue::Flush(queue);
  ASSERT_TRUE(queue->Push(testing::Ack(2)));
  // Nothing has polled the context since the first flush, so its buffer still counts as unfinished
  // and this flush is skipped.
  SendQueue::Flush(queue);
  EXPECT_TRUE(Logged("client sendqueue too far ahead of receiver; skipping flush."));
  ASSERT_TRUE(net_.PollUntil([&] { return queue->GetBuffersFinished() == 1; }));
}

TEST_F(NetworkLogTest, ReaderLinesAndTheOneLineOfAClosedPeer) {
  auto queue = std::make_shared<RecvQueue>(net_.server, "client");
  testing::FakeTimer timer;
  tp::Request request;
  const auto pass = [&] {
    queue->Process<tp::Request>(
        request, [](const tp::Request&) { return true; }, timer);
  };
  pass();
  const std::string frame = testing::Frame(testing::AckBytes(1));
  // One whole frame of 11 bytes and the first 6 of another: its 4-byte length and 2 of its 7 body
  // bytes. That gives the 17 bytes, the "2 < 7" and the 6 remaining bytes expected below.
  net_.WriteToServer(frame + frame.substr(0, 6));
  ASSERT_TRUE(
      net_.PollUntil([&] { return queue->GetReadBuffer().size() == int32_t(frame.size() + 6); }));
  pass();
  net_.client.close();
  ASSERT_TRUE(net_.PollUntil([&] { return queue->IsClosed(); }));
  // Two passes after the close, to show that a closed queue adds no further lines.
  pass();
  pass();

  EXPECT_TRUE(Logged("client no read pending flag set.  calling Read()"));
  EXPECT_TRUE(Logged("client received 17 bytes (read buf size is now: 17)"));
  EXPECT_EQ(CountStartingWith("client ("), 1u);  // throughput, at debug level
  EXPECT_TRUE(Logged("client read loop chomping on 17 bytes"));
  EXPECT_TRUE(Logged("client next message size: 7"));
  EXPECT_TRUE(
      Logged("client breaking processing loop early (not enough message in the buffer: 2 < 7)"));
  EXPECT_TRUE(Logged("client read done chomping. 6 bytes remain."));
  EXPECT_EQ(CountStartingWith("Error during HandleRead: "), 1u);
  // asio.misc:2 is Asio's end-of-file error, which a read reports once the peer has closed in an
  // orderly way.
  EXPECT_TRUE(Logged("Error during HandleRead: asio.misc:2"));
  // After the close the partial frame is dropped without a warning per pass.
  EXPECT_EQ(CountStartingWith("client breaking processing loop early"), 1u);
}

TEST_F(NetworkLogTest, ABadLengthIsOneErrorLine) {
  auto queue = std::make_shared<RecvQueue>(net_.server, "server");
  testing::FakeTimer timer;
  tp::Request request;
  const auto pass = [&] {
    queue->Process<tp::Request>(
        request, [](const tp::Request&) { return true; }, timer);
  };
  pass();
  // 0x80000000 is 2147483648, one more than a signed 32-bit integer holds, so the length has to be
  // handled and printed as unsigned.
  net_.WriteToServer(testing::LittleEndian32(0x80000000u) + "abc");
  // The length is examined in Process and not when the bytes arrive, so each round of polling also
  // makes a pass.
  ASSERT_TRUE(net_.PollUntil([&] { return pass(), queue->IsClosed(); }));
  pass();
  EXPECT_TRUE(Logged("received msg of size 2147483648 bytes.  that's way too big!"));
  EXPECT_EQ(CountStartingWith("received msg of size"), 1u);
  EXPECT_EQ(LevelOf("received msg of size"), 3);
}

// A read cut short because the owner closed the socket is a failed read
// like any other: one error line, and the queue is closed.
TEST_F(NetworkLogTest, AReadAbortedByTheOwnersCloseIsOneErrorLine) {
  auto queue = std::make_shared<RecvQueue>(net_.server, "server");
  testing::FakeTimer timer;
  tp::Request request;
  queue->Process<tp::Request>(
      request, [](const tp::Request&) { return true; }, timer);
  // Cancels the read that Process posted. Its handler runs with an error in a later poll, which is
  // why the test still has to poll.
  net_.server.close();
  ASSERT_TRUE(net_.PollUntil([&] { return queue->IsClosed(); }));
  EXPECT_EQ(CountStartingWith("Error during HandleRead: "), 1u);
  EXPECT_EQ(LevelOf("Error during HandleRead: "), 1);
}

}  // namespace
}  // namespace veldrin::protocol
