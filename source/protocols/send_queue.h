#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace google::protobuf {
class MessageLite;
}

namespace veldrin::protocol {

// Data capacity of one send buffer, and the bound on one frame.
constexpr uint32_t SEND_BUFFER_SIZE = 16 * 1024 * 1024;

// Frames messages (4-byte little-endian length, then the message) into large
// buffers and writes whole buffers asynchronously. Belongs to one thread: the
// completions run while that thread polls its I/O service. The socket belongs
// to the owner; the queue closes it only when a send fails.
class SendQueue {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  struct Buffer {
    uint8_t data[SEND_BUFFER_SIZE];  // frames, packed from the start
    uint32_t size = 0;
  };

  static constexpr int kMaxBuffersAhead = 20;
  static constexpr size_t kMaxFreeBuffers = 2;
  static constexpr uint64_t kProfileBytesPerBuffer = SEND_BUFFER_SIZE + 4;
  static constexpr const char* kProfileCategory = "SendQueue";

  // `name` is a static text ("client" or "server"), kept by pointer.
  static std::shared_ptr<SendQueue> Create(Socket& socket, const char* name);
  SendQueue(Socket& socket, const char* name, int maxBuffersAhead, size_t maxFreeBuffers);

  // Serializes the frame at once. False when the message was refused: too
  // large for one frame, or the connection has failed.
  bool Push(const google::protobuf::MessageLite& message);
  // The same for a message that `encoder` writes itself: its GetByteSize()
  // bytes, by Write(out), which returns their end (protocols/updates.h).
  template <typename Encoder>
  bool PushEncoded(const Encoder& encoder);

  static void Flush(const std::shared_ptr<SendQueue>& sendQueue);
  static void HandleWrite(const std::shared_ptr<SendQueue>& sendQueue,
                          const std::shared_ptr<Buffer>& buffer,
                          const boost::system::error_code& error, size_t bytes_transferred);

  // profile[category][address] = bytes; buffers held by sends in flight are
  // not counted.
  template <typename Profile>
  void GetMemoryProfile(Profile& profile) const {
    profile[kProfileCategory][static_cast<const void*>(this)] =
        (_queue.size() + _freeList.size()) * kProfileBytesPerBuffer;
  }

  // Called once, on the queue's thread, when a send fails and the queue
  // closes the connection.
  void SetFailureHandler(std::function<void()> handler) { _failureHandler = std::move(handler); }
  bool HasFailed() const { return _failed; }

  size_t GetQueuedBufferCount() const { return _queue.size(); }
  size_t GetFreeBufferCount() const { return _freeList.size(); }
  uint32_t GetQueuedBufferSize(size_t index) const { return _queue.at(index)->size; }
  uint32_t GetBytesPending() const { return _bytesPending; }
  int32_t GetBuffersSent() const { return _buffersSent; }
  int32_t GetBuffersFinished() const { return _buffersFinished; }

 private:
  // Where the message of a frame of `length` message bytes goes, the length
  // already written; null when the frame is refused.
  uint8_t* StartFrame(size_t length);
  // Takes in the frame that StartFrame began, its message ending at `end`.
  void FinishFrame(const uint8_t* message, const uint8_t* end, size_t length);
  // The back buffer of the queue, with room for `requiredSize` bytes.
  Buffer* TakeBufferFor(uint32_t requiredSize);
  static void StartWrite(const std::shared_ptr<SendQueue>& sendQueue);
  void Fail(const boost::system::error_code& error, size_t bytesTransferred, uint32_t expected);

  Socket& _socket;
  std::deque<std::shared_ptr<Buffer>> _queue;     // oldest first; the back one is being filled
  std::deque<std::shared_ptr<Buffer>> _freeList;  // empty buffers kept for reuse
  // Buffers handed to the socket, oldest first; only the front one is being
  // written. Two writes at once on one socket would interleave their bytes.
  std::deque<std::shared_ptr<Buffer>> _inFlight;
  uint32_t _bytesPending = 0;
  const char* _name;
  int32_t _buffersSent = 0;
  int32_t _buffersFinished = 0;
  int32_t _maxBuffersAhead;
  size_t _maxFreeBuffers;
  bool _failed = false;
  std::function<void()> _failureHandler;
};

template <typename Encoder>
bool SendQueue::PushEncoded(const Encoder& encoder) {
  const size_t length = encoder.GetByteSize();
  uint8_t* const message = StartFrame(length);
  if (!message) return false;
  FinishFrame(message, encoder.Write(message), length);
  return true;
}

}  // namespace veldrin::protocol
