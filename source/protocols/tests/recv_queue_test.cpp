/*
 * Tests how RecvQueue turns a byte stream into messages, with length-prefixed frames that arrive
 * whole, split, joined or broken. Process does two jobs: it hands buffered frames to a callback,
 * and it posts a read when one is needed. Bytes arrive only while the context is polled, so a test
 * makes one pass to start reading and then combines polls and passes. The Framing tests put a
 * SendQueue at the other end to check that both sides agree on limits and order.
 */
#include "include/protocol.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "messages.h"

namespace veldrin::protocol {
namespace {

namespace tp = tesseract::protocol;
using testing::AckBytes;
using testing::FakeTimer;
using testing::Frame;
using testing::LittleEndian32;
using testing::Loopback;

class RecvQueueTest : public ::testing::Test {
 protected:
  // A queue reads nothing until its first Process call. Without this pass Arrive would poll until
  // its time limit.
  void SetUp() override {
    queue_->SetFailureHandler([this] { ++failures_; });
    Pass();  // posts the first read
    ASSERT_TRUE(queue_->IsReadPending());
  }

  // One pass of the reader, as the server runs it for each client.
  void Pass(bool keepGoing = true) {
    tp::Request request;
    queue_->Process<tp::Request>(
        request,
        [&](const tp::Request& r) {
          received_.push_back(r.GetExtension(tp::FinishedUpdate::extension).sequence_number());
          return keepGoing;
        },
        timer_);
  }

  // Writes the bytes from the peer and polls until the queue holds them.
  void Arrive(const std::string& bytes) {
    // The wait counts growth from this size, which works because no pass consumes anything in the
    // meantime.
    const int32_t before = queue_->GetReadBuffer().size();
    net_.WriteToServer(bytes);
    ASSERT_TRUE(net_.PollUntil(
        [&] { return queue_->GetReadBuffer().size() == before + int32_t(bytes.size()); }));
  }

  // Declared before queue_, which uses net_.server, so the sockets are destroyed after the fixture
  // lets go of the queue.
  Loopback net_;
  std::shared_ptr<RecvQueue> queue_ = std::make_shared<RecvQueue>(net_.server, "server");
  FakeTimer timer_;
  std::vector<uint32_t> received_;  // sequence numbers, in the order handed over
  int failures_ = 0;
};

TEST_F(RecvQueueTest, HandsOverCompleteFramesAndKeepsAPartialOne) {
  const std::string two = Frame(AckBytes(1)) + Frame(AckBytes(2));
  const std::string third = Frame(AckBytes(3));
  // Two frames of 11 bytes each, then only half of the third frame's 4-byte length.
  Arrive(two + third.substr(0, 2));
  Pass();
  EXPECT_EQ(received_, (std::vector<uint32_t>{1, 2}));
  // Consumed frames move the read offset forward to 22; the two bytes left over stay where they
  // are.
  EXPECT_EQ(queue_->GetReadBuffer().readOffset, int32_t(two.size()));
  EXPECT_EQ(queue_->GetReadBuffer().size(), 2);

  // The rest of the length field and part of the body: still not complete.
  Arrive(third.substr(2, 4));
  Pass();
  EXPECT_EQ(received_.size(), 2u);
  EXPECT_EQ(queue_->GetReadBuffer().size(), 6);
  Arrive(third.substr(6));
  Pass();
  EXPECT_EQ(received_, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(queue_->GetReadBuffer().size(), 0);
  EXPECT_EQ(failures_, 0);
}

TEST_F(RecvQueueTest, ACallbackThatReturnsFalseEndsThePassAfterItsFrame) {
  Arrive(Frame(AckBytes(1)) + Frame(AckBytes(2)) + Frame(AckBytes(3)));
  Pass(false);
  EXPECT_EQ(received_, (std::vector<uint32_t>{1}));
  // The frame whose callback returned false was still consumed, so this pass starts with 2 and
  // does not repeat 1.
  Pass();
  EXPECT_EQ(received_, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(RecvQueueTest, AnExpiredTimerProcessesNothingButStillReads) {
  Arrive(Frame(AckBytes(1)));
  // Let the completion's next read lapse: a pass must post it again.
  timer_.expired = true;
  Pass();
  EXPECT_TRUE(received_.empty());
  EXPECT_TRUE(queue_->IsReadPending());
  timer_.expired = false;
  Pass();
  EXPECT_EQ(received_, (std::vector<uint32_t>{1}));
}

TEST_F(RecvQueueTest, AFrameThatFailsToParseIsDroppedAndTheNextPassGoesOn) {
  const std::string requestOfType1("\x08\x01", 2);  // no such request type
  Arrive(Frame(AckBytes(1)) + Frame(requestOfType1) + Frame(AckBytes(3)));
  // Delivers 1, drops the bad frame and stops there, so 3 waits for the next pass. The length
  // field still shows where the next frame starts, so the connection stays open and no failure is
  // reported.
  Pass();
  EXPECT_EQ(received_, (std::vector<uint32_t>{1}));
  EXPECT_EQ(queue_->GetDroppedFrameCount(), 1u);
  Pass();
  EXPECT_EQ(received_, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(queue_->GetDroppedFrameCount(), 1u);
  EXPECT_EQ(failures_, 0);
  EXPECT_FALSE(queue_->IsClosed());
}

struct BadStream {
  const char* name;
  std::string bytes;
  // A frame cut short is an error only once no more bytes can come, so those cases need the peer
  // to close.
  bool peerCloses;
  std::vector<uint32_t> delivered;  // frames before the fault still arrive
};

TEST_F(RecvQueueTest, ABrokenStreamIsReportedOnceAndClosesTheConnection) {
  const std::string good = Frame(AckBytes(1));
  const BadStream cases[] = {
      {"garbage", good + "not a frame at all", false, {1}},
      {"zero length", good + LittleEndian32(0) + "\x08\x03", false, {1}},
      {"length 2^31", good + LittleEndian32(0x80000000u) + "\x08\x03", false, {1}},
      {"length that cannot fit with its field",
       good + LittleEndian32(RecvQueue::ReadBufferSize - 3),
       false,
       {1}},
      {"closed mid-frame", good + LittleEndian32(100) + "\x08\x03", true, {1}},
      {"closed inside a length", good + "\x02\x00", true, {1}},
  };
  for (const BadStream& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own connection, because a broken stream closes the socket for good.
    Loopback net;
    auto queue = std::make_shared<RecvQueue>(net.server, "server");
    int failures = 0;
    queue->SetFailureHandler([&] { ++failures; });
    std::vector<uint32_t> received;
    FakeTimer timer;
    const auto pass = [&] {
      tp::Request request;
      queue->Process<tp::Request>(
          request,
          [&](const tp::Request& r) {
            received.push_back(r.GetExtension(tp::FinishedUpdate::extension).sequence_number());
            return true;
          },
          timer);
    };
    pass();
    net.WriteToServer(c.bytes);
    if (c.peerCloses) net.client.close();
    ASSERT_TRUE(net.PollUntil([&] {
      // Bad lengths are found by a pass and a closed peer by a read, so every round does both.
      pass();
      return failures > 0;
    }));
    // Further passes and polls find nothing to read and report nothing more.
    for (int i = 0; i < 5; ++i) {
      net.io.poll();
      net.io.restart();
      pass();
    }
    EXPECT_EQ(received, c.delivered);
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(queue->IsClosed());
    EXPECT_FALSE(queue->IsReadPending());
    EXPECT_FALSE(net.server.is_open());
  }
}

TEST_F(RecvQueueTest, ReadsOnlyWhenMoreThan1024BytesAreFreeUnlessAFrameWaits) {
  // Whole frames that leave exactly 1024 bytes free: the read lapses until a
  // pass consumes them. One byte fewer leaves 1025 free, and a read is posted.
  const struct {
    uint32_t bytes;
    bool readPending;
  } cases[] = {{RecvQueue::ReadBufferSize - 1024, false}, {RecvQueue::ReadBufferSize - 1025, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Loopback net;
    auto queue = std::make_shared<RecvQueue>(net.server, "server");
    FakeTimer timer;
    Protocol::GridTile tile;
    size_t delivered = 0;
    const auto pass = [&] {
      // The comma expression counts the message and then returns true, so the pass goes on.
      queue->Process<Protocol::GridTile>(
          tile, [&](const Protocol::GridTile&) { return ++delivered, true; }, timer);
    };
    pass();
    // An expired timer keeps a pass from consuming the frame but still lets it post a read.
    timer.expired = true;  // passes below only keep the read going
    // The length field takes 4 of the bytes, so the whole frame is exactly c.bytes long.
    const std::string frame = Frame(testing::MessageOfSize(c.bytes - 4).SerializeAsString());
    // WriteToServer blocks once the socket buffers are full, and they drain only while this thread
    // polls, so the write needs a thread of its own.
    std::thread writer([&] { net.WriteToServer(frame); });
    ASSERT_TRUE(net.PollUntil([&] {
      // Passes restart a lapsed read only while bytes are still missing. One more pass after the
      // last byte could post a read itself and hide the state that is checked below.
      if (!queue->IsReadPending() && queue->GetReadBuffer().writeOffset < int32_t(c.bytes)) pass();
      return queue->GetReadBuffer().writeOffset == int32_t(c.bytes);
    }));
    writer.join();
    EXPECT_EQ(queue->IsReadPending(), c.readPending);
    timer.expired = false;
    pass();
    EXPECT_EQ(delivered, 1u);
    // With the frame consumed there is room again, so both cases end with a read pending.
    EXPECT_TRUE(queue->IsReadPending());
  }
}

TEST(Framing, TheLargestMessageTheSenderAcceptsArrivesWhole) {
  Loopback net;
  auto sender = SendQueue::Create(net.client, "client");
  auto receiver = std::make_shared<RecvQueue>(net.server, "server");
  FakeTimer timer;
  Protocol::GridTile tile;
  size_t received = 0;
  const auto pass = [&] {
    receiver->Process<Protocol::GridTile>(
        tile, [&](const Protocol::GridTile& t) { return received = t.ByteSizeLong(), true; },
        timer);
  };
  pass();
  // Back to back with a small frame: the big one completes only once the
  // small one is consumed and the tail moved to the front.
  ASSERT_TRUE(sender->Push(testing::MessageOfSize(5000)));
  // With its length field this frame takes 16777215 bytes, one less than the buffer. Together with
  // the 5004 bytes before it, it does not fit.
  ASSERT_TRUE(sender->Push(testing::MessageOfSize(16777211)));
  SendQueue::Flush(sender);
  // The comma expression makes a pass in each round, before the result is tested.
  ASSERT_TRUE(net.PollUntil([&] { return pass(), received == 16777211; }));
  EXPECT_FALSE(receiver->IsClosed());
}

TEST(Framing, ManyMessagesArriveInOrderAcrossReadsAndPasses) {
  Loopback net;
  auto sender = SendQueue::Create(net.client, "client");
  auto receiver = std::make_shared<RecvQueue>(net.server, "server");
  FakeTimer timer;
  constexpr uint32_t kCount = 20000;
  uint32_t next = 0;
  bool inOrder = true;
  tp::Request request;
  const auto pass = [&] {
    receiver->Process<tp::Request>(
        request,
        [&](const tp::Request& r) {
          // Steps of 977 make the numbers grow from one varint byte to four, so the frames differ
          // in size and their borders fall at changing places in the reads.
          inOrder = inOrder &&
                    r.GetExtension(tp::FinishedUpdate::extension).sequence_number() == next * 977;
          ++next;
          return true;
        },
        timer);
  };
  // The counter covers every queue in the process, so only the difference counts. Unsigned
  // subtraction keeps it right even if the counter wraps.
  const uint32_t totalBefore = RecvQueue::GetTotalBytesReceived();
  uint32_t bytesSent = 0;
  for (uint32_t i = 0; i < kCount; ++i) {
    // Each message is counted with the 4 bytes of its length field.
    bytesSent += uint32_t(testing::AckBytes(i * 977).size() + 4);
    ASSERT_TRUE(sender->Push(testing::Ack(i * 977)));
    if (i % 1000 == 999) SendQueue::Flush(sender);
  }
  // With 20000 messages the loop's last flush already falls on the final one; this call matters
  // when kCount is not a multiple of 1000.
  SendQueue::Flush(sender);
  ASSERT_TRUE(net.PollUntil([&] { return pass(), next == kCount; }));
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(RecvQueue::GetTotalBytesReceived() - totalBefore, bytesSent);  // shared by every queue
}

TEST(RecvQueueProfile, CountsTheReadBuffer) {
  Loopback net;
  auto queue = std::make_shared<RecvQueue>(net.server, "server");
  std::map<const char*, std::map<const void*, uint64_t>> profile;
  queue->GetMemoryProfile(profile);
  // The profile is keyed by category and then by the queue's address. 16777216 is 2^24, the size
  // of the whole buffer, counted although nothing has been read.
  EXPECT_EQ(profile[RecvQueue::kProfileCategory][queue.get()], 16777216u);
}

}  // namespace
}  // namespace veldrin::protocol

namespace veldrin::protocol {
namespace {

// Several buffers in flight at once must reach the peer whole and in order,
// not interleaved, and more than the read buffer holds must flow through.
TEST(Framing, BatchesLargerThanTheReadBufferFlowThrough) {
  Loopback net;
  auto sender = SendQueue::Create(net.client, "client");
  auto receiver = std::make_shared<RecvQueue>(net.server, "server");
  FakeTimer timer;
  Protocol::GridTile tile;
  size_t received = 0;
  const auto pass = [&] {
    receiver->Process<Protocol::GridTile>(
        tile, [&](const Protocol::GridTile&) { return ++received, true; }, timer);
  };
  const Protocol::GridTile message = testing::MessageOfSize(5000);
  for (int batch = 1; batch <= 3; ++batch) {
    // A batch is 10000 frames of 5004 bytes, about 50 million bytes or nearly three times the read
    // buffer, so it arrives only if passes keep freeing space.
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(sender->Push(message));
    SendQueue::Flush(sender);
    // The count runs on across batches, so the second batch waits for 20000. The next batch is
    // pushed only after the previous one has arrived in full.
    ASSERT_TRUE(net.PollUntil([&] { return pass(), received == size_t(batch) * 10000; },
                              std::chrono::seconds(5)))
        << received << " read " << receiver->GetReadBuffer().readOffset << " write "
        << receiver->GetReadBuffer().writeOffset << " pending " << receiver->IsReadPending()
        << " closed " << receiver->IsClosed() << " sent " << sender->GetBuffersSent()
        << " finished " << sender->GetBuffersFinished();
  }
}
}  // namespace
}  // namespace veldrin::protocol
