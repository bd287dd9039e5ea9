/*
 * Tests the queue that frames messages, gathers them in buffers and sends them over a loopback
 * connection. A test pushes messages, calls Flush to start a send, and then polls the network,
 * since a send counts as finished only once its completion has run. Counts of queued, sent,
 * finished and free buffers make these stages visible, and the client side shows the bytes that
 * arrived. A frame is a four-byte length followed by the message, which explains the 4, 8 and 12
 * added to the sizes.
 */
#include "protocols/send_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "loopback.h"
#include "messages.h"

namespace veldrin::protocol {
namespace {

using testing::Frame;
using testing::Loopback;
using testing::MessageOfSize;

// Writes its bytes as the message of a frame, and counts how often it did.
struct BytesEncoder {
  std::string bytes;
  // Follows the real size unless a test gives its own, which lets it claim a huge message without
  // allocating one. The initialiser reads bytes, so bytes has to be declared first.
  size_t declared = bytes.size();
  // Mutable because Write is const and still has to count.
  mutable int writes = 0;
  size_t GetByteSize() const { return declared; }
  // Returns the position after the last byte written, as protobuf's array writers do.
  uint8_t* Write(uint8_t* out) const {
    ++writes;
    return std::copy(bytes.begin(), bytes.end(), out);
  }
};

class SendQueueTest : public ::testing::Test {
 protected:
  // Declared before the queue, whose initialiser uses its server socket; members are also
  // destroyed in reverse, so the fixture lets go of the queue first.
  Loopback net_;
  std::shared_ptr<SendQueue> queue_ = SendQueue::Create(net_.server, "server");
};

TEST_F(SendQueueTest, FramesEachMessageBehindItsLittleEndianLength) {
  const Protocol::GridTile message = MessageOfSize(10);
  ASSERT_TRUE(queue_->Push(message));
  ASSERT_EQ(queue_->GetQueuedBufferCount(), 1u);
  EXPECT_EQ(queue_->GetQueuedBufferSize(0), 14u);

  SendQueue::Flush(queue_);
  const std::string received = net_.ReadAllFromClientSide(14);
  // The length counts the message alone: 10 here, although the buffer holds 10 + 4 = 14 bytes.
  EXPECT_EQ(received.substr(0, 4), std::string("\x0a\x00\x00\x00", 4));
  EXPECT_EQ(received.substr(4), message.SerializeAsString());
}

TEST_F(SendQueueTest, MessagesPushedBetweenFlushesGoOutInOneSend) {
  const std::string first = testing::AckBytes(1), second = testing::AckBytes(300);
  ASSERT_TRUE(queue_->Push(testing::Ack(1)));
  ASSERT_TRUE(queue_->Push(testing::Ack(300)));
  EXPECT_EQ(queue_->GetQueuedBufferCount(), 1u);

  SendQueue::Flush(queue_);
  // The send counts as soon as Flush starts it, and the buffer leaves the queue at once; its bytes
  // stay pending until the completion runs in the poll below.
  EXPECT_EQ(queue_->GetBuffersSent(), 1);
  EXPECT_EQ(queue_->GetQueuedBufferCount(), 0u);
  EXPECT_EQ(net_.ReadAllFromClientSide(first.size() + second.size() + 8),
            Frame(first) + Frame(second));
  ASSERT_TRUE(net_.PollUntil([&] { return queue_->GetBuffersFinished() == 1; }));
  EXPECT_EQ(queue_->GetBytesPending(), 0u);
}

TEST_F(SendQueueTest, AnEncodedMessageIsFramedLikeAPushedOne) {
  const std::string first = testing::AckBytes(1), second = testing::AckBytes(300);
  ASSERT_TRUE(queue_->Push(testing::Ack(1)));
  ASSERT_TRUE(queue_->PushEncoded(BytesEncoder{second}));
  ASSERT_TRUE(queue_->Push(testing::Ack(1)));
  EXPECT_EQ(queue_->GetQueuedBufferCount(), 1u);

  SendQueue::Flush(queue_);
  const size_t size = 2 * first.size() + second.size() + 12;
  EXPECT_EQ(net_.ReadAllFromClientSide(size), Frame(first) + Frame(second) + Frame(first));
}

TEST_F(SendQueueTest, AnEncodedMessageTooLargeForAFrameIsNeitherWrittenNorQueued) {
  // Together with the four length bytes this would be 16777216, one more than the largest frame
  // that a queue accepts. The zero writes below show that the size is judged before the encoder is
  // run.
  BytesEncoder tooLarge{"", 16777212};
  EXPECT_FALSE(queue_->PushEncoded(tooLarge));
  EXPECT_EQ(tooLarge.writes, 0);
  EXPECT_EQ(queue_->GetQueuedBufferCount(), 0u);
  EXPECT_TRUE(queue_->PushEncoded(BytesEncoder{"\x08\x01"}));
  EXPECT_EQ(queue_->GetQueuedBufferSize(0), 6u);
}

TEST_F(SendQueueTest, AFrameGoesIntoTheBackBufferOnlyWhenItLeavesRoomToSpare) {
  // The first frame leaves `room` bytes; a second frame of exactly that size
  // needs a new buffer, so a buffer never fills completely.
  const uint32_t firstFrame = 1000;
  const uint32_t room = SEND_BUFFER_SIZE - firstFrame;
  const struct {
    // A second frame of `room` bytes would bring the buffer to exactly SEND_BUFFER_SIZE and opens
    // a second one; with one byte less both frames share the first.
    uint32_t secondFrame;
    size_t buffers;
  } cases[] = {{room, 2}, {room - 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secondFrame);
    auto queue = SendQueue::Create(net_.server, "server");
    // The 4 taken off is the length prefix, so that the frame and not the message has the wanted
    // size.
    ASSERT_TRUE(queue->Push(MessageOfSize(firstFrame - 4)));
    ASSERT_TRUE(queue->Push(MessageOfSize(c.secondFrame - 4)));
    EXPECT_EQ(queue->GetQueuedBufferCount(), c.buffers);
    EXPECT_LT(queue->GetQueuedBufferSize(queue->GetQueuedBufferCount() - 1), SEND_BUFFER_SIZE);
  }
}

TEST_F(SendQueueTest, RefusesAMessageWhoseFrameWouldFillAWholeBuffer) {
  // The largest message that passes: 16777211 + 4 = 16777215. One byte more is refused below and
  // leaves nothing queued.
  ASSERT_TRUE(queue_->Push(MessageOfSize(16777211)));
  EXPECT_EQ(queue_->GetQueuedBufferSize(0), 16777215u);

  auto other = SendQueue::Create(net_.server, "server");
  EXPECT_FALSE(other->Push(MessageOfSize(16777212)));
  EXPECT_EQ(other->GetQueuedBufferCount(), 0u);
  EXPECT_TRUE(other->Push(testing::Ack(1)));  // the queue is still usable
}

TEST_F(SendQueueTest, SkipsAFlushWhileMoreThanTwentySendsAreInFlight) {
  // Completions run only when the context is polled, so every send stays in
  // flight until then.
  for (int i = 0; i < 21; ++i) {
    ASSERT_TRUE(queue_->Push(testing::Ack(uint32_t(i))));
    SendQueue::Flush(queue_);
  }
  EXPECT_EQ(queue_->GetBuffersSent(), 21);  // the 21st flush still went out, with 20 in flight
  ASSERT_TRUE(queue_->Push(testing::Ack(21)));
  SendQueue::Flush(queue_);
  // With 21 sends in flight the flush is skipped, and the message stays queued instead of being
  // lost.
  EXPECT_EQ(queue_->GetBuffersSent(), 21);
  EXPECT_EQ(queue_->GetQueuedBufferCount(), 1u);

  // Once the completions have run, nothing is in flight and the next flush sends the waiting
  // message.
  ASSERT_TRUE(net_.PollUntil([&] { return queue_->GetBuffersFinished() == 21; }));
  SendQueue::Flush(queue_);
  EXPECT_EQ(queue_->GetBuffersSent(), 22);
  EXPECT_EQ(queue_->GetQueuedBufferCount(), 0u);
}

TEST_F(SendQueueTest, FlushOfAnEmptyQueueChangesNothing) {
  SendQueue::Flush(queue_);
  EXPECT_EQ(queue_->GetBuffersSent(), 0);
  EXPECT_EQ(queue_->GetBytesPending(), 0u);
}

TEST_F(SendQueueTest, KeepsTwoFinishedBuffersForReuse) {
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(queue_->Push(testing::Ack(i)));
    SendQueue::Flush(queue_);
  }
  // Pending bytes include the length prefixes. A single size serves for all three, because the
  // sequence numbers 0 to 2 encode to the same length.
  EXPECT_EQ(queue_->GetBytesPending(), 3 * (testing::AckBytes(0).size() + 4));
  ASSERT_TRUE(net_.PollUntil([&] { return queue_->GetBuffersFinished() == 3; }));
  // Three buffers were in use at once, as none had finished before the next push; two are kept and
  // the third is not.
  EXPECT_EQ(queue_->GetFreeBufferCount(), 2u);
  EXPECT_EQ(queue_->GetBytesPending(), 0u);

  // The next buffer comes off the free list, its old frames forgotten.
  ASSERT_TRUE(queue_->Push(testing::Ack(7)));
  EXPECT_EQ(queue_->GetFreeBufferCount(), 1u);
  EXPECT_EQ(queue_->GetQueuedBufferSize(0), testing::AckBytes(7).size() + 4);
}

TEST_F(SendQueueTest, MemoryProfileCountsQueuedAndFreeBuffersOnly) {
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(queue_->Push(testing::Ack(i)));
    SendQueue::Flush(queue_);
  }
  ASSERT_TRUE(queue_->Push(testing::Ack(2)));  // a third buffer, queued
  std::map<const char*, std::map<const void*, uint64_t>> profile;
  queue_->GetMemoryProfile(profile);
  // The map is keyed by the address of the category string and not by its text, so the lookup uses
  // the same constant as the queue.
  EXPECT_EQ(profile[SendQueue::kProfileCategory][queue_.get()],
            16777220u);  // in flight: not counted

  ASSERT_TRUE(net_.PollUntil([&] { return queue_->GetBuffersFinished() == 2; }));
  queue_->GetMemoryProfile(profile);  // set, not added to
  // One queued and two free buffers: 3 * 16777220 = 50331660. Adding to the earlier entry would
  // have given 67108880.
  EXPECT_EQ(profile[SendQueue::kProfileCategory][queue_.get()], 50331660u);
}

TEST_F(SendQueueTest, AFailedSendClosesTheConnectionAndTellsTheOwnerOnce) {
  int failures = 0;
  queue_->SetFailureHandler([&] { ++failures; });
  net_.ResetClient();
  // The first write may still reach the kernel; the reset shows on a later one.
  ASSERT_TRUE(net_.PollUntil([&] {
    // The result is ignored, since a push may be refused once the failure is noticed, and
    // HasFailed ends the loop anyway.
    queue_->Push(MessageOfSize(100000));
    SendQueue::Flush(queue_);
    return queue_->HasFailed();
  }));
  // Waits for the remaining completions, so that further failed sends have had their chance to
  // call the handler before the count is compared with 1.
  ASSERT_TRUE(
      net_.PollUntil([&] { return queue_->GetBuffersFinished() == queue_->GetBuffersSent(); }));
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(net_.server.is_open());
  EXPECT_FALSE(queue_->Push(testing::Ack(1)));
  // How many sends it took to notice the reset varies, so the later check compares with this count
  // and not with a literal.
  const int sent = queue_->GetBuffersSent();
  SendQueue::Flush(queue_);
  EXPECT_EQ(queue_->GetBuffersSent(), sent);
  EXPECT_EQ(failures, 1);
}

}  // namespace
}  // namespace veldrin::protocol
