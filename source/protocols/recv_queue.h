#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace veldrin::protocol {

namespace detail {
template <typename T>
struct NonDeduced {
  using type = T;
};
}  // namespace detail

// Gathers the bytes of one TCP socket in a fixed buffer and keeps one read
// posted while there is room. The framed-message reader, Process, is in
// "include/protocol.h". Belongs to one thread: completions run while that
// thread polls its I/O service, never during Process. The socket belongs to
// the owner; the queue closes it only when the stream is broken.
class RecvQueue : public std::enable_shared_from_this<RecvQueue> {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  static constexpr uint32_t ReadBufferSize = 16 * 1024 * 1024;
  // Reads smaller than this are not posted unless a frame waits for them.
  static constexpr int32_t kMinReadSize = 1024;
  static constexpr const char* kProfileCategory = "RecvQueue";

  struct ReadBuffer {
    std::unique_ptr<uint8_t[]> data;
    int32_t readOffset = 0;   // first byte not yet consumed
    int32_t writeOffset = 0;  // one past the last byte received
    uint32_t capacity = ReadBufferSize;
    int32_t size() const { return writeOffset - readOffset; }
  };

  // Build with make_shared: every posted read holds the queue. `name` is a
  // static text, kept by pointer. No read is posted until the first Process.
  RecvQueue(Socket& socket, const char* name);

  void Read();
  static void HandleRead(const std::shared_ptr<RecvQueue>& self, const boost::system::error_code& e,
                         size_t bytes_transferred);

  // Parses each complete frame into `message` and hands it to `callback`
  // (false: stop this pass) until the buffer is used up or `timer` expires;
  // the timer is tested before every frame. Defined in "include/protocol.h".
  template <typename T, typename Timer>
  void Process(T& message,
               const typename detail::NonDeduced<std::function<bool(const T&)>>::type& callback,
               Timer& timer);

  template <typename Profile>
  void GetMemoryProfile(Profile& profile) const {
    profile[kProfileCategory][static_cast<const void*>(this)] = uint64_t(readBuf_.capacity);
  }

  // Called once, on the queue's thread, when a read fails (the peer's close
  // included) or the stream carries a frame that can never complete. No read
  // is posted afterwards.
  void SetFailureHandler(std::function<void()> handler) { failureHandler_ = std::move(handler); }
  bool IsClosed() const { return closed_; }
  // Frames that did not parse and were dropped; the stream goes on after them.
  uint32_t GetDroppedFrameCount() const { return droppedFrames_; }
  bool IsReadPending() const { return readPending_; }
  const ReadBuffer& GetReadBuffer() const { return readBuf_; }

  // Process-wide throughput statistics, shared by every receive queue.
  static uint32_t GetTotalBytesReceived();

 private:
  // What one pass of the reader is working through.
  struct Pass {
    const uint8_t* next = nullptr;
    int32_t available = 0;
    int32_t consumed = 0;
  };
  enum class FrameStatus { Ready, Incomplete, Broken };

  Pass BeginPass();
  FrameStatus NextFrame(Pass& pass, const uint8_t** frame, uint32_t* length);
  void LogParseError() const;
  void EndPass(const Pass& pass);
  void ReadIfNotPending();
  bool FrameWaitsForMore() const;
  void Close();

  Socket& socket_;
  bool readPending_ = false;
  ReadBuffer readBuf_;
  const char* name_;
  bool closed_ = false;
  uint32_t droppedFrames_ = 0;
  std::function<void()> failureHandler_;
};

}  // namespace veldrin::protocol
