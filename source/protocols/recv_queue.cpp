#include "protocols/recv_queue.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

#include "core/assert.h"
#include "core/log.h"

namespace veldrin::protocol {
namespace {

// Shared by every receive queue of both threads.
std::atomic<uint64_t> firstReadTimeMs{0};  // 0 until the first completed read
std::atomic<uint32_t> totalBytesReceived{0};

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

uint32_t ReadLength(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// "(   1234.56) kbps... 100 bytes in 0.25 seconds", after the queue's name.
std::string FormatThroughput(uint32_t total, uint64_t elapsedMs) {
  const double rate = double(total) * 8 / 1024 * 1000 / double(elapsedMs);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(2) << " (" << std::setw(11) << rate << ") kbps... "
      << total << " bytes in " << double(elapsedMs) / 1000 << " seconds";
  return out.str();
}

}  // namespace

RecvQueue::RecvQueue(Socket& socket, const char* name) : socket_(socket), name_(name) {
  readBuf_.data.reset(new uint8_t[ReadBufferSize]);
}

uint32_t RecvQueue::GetTotalBytesReceived() { return totalBytesReceived.load(); }

void RecvQueue::Read() {
  ASSERT(!readPending_);
  if (closed_) return;

  ReadBuffer& b = readBuf_;
  if (b.readOffset == b.writeOffset) {
    b.readOffset = b.writeOffset = 0;
  } else if (b.readOffset > 0) {
    const int32_t n = b.size();
    LOG(network, 7) << "moving " << n << " bytes of data to compress buffer (read:" << b.readOffset
                    << " write:" << b.writeOffset << ")";
    std::memmove(b.data.get(), b.data.get() + b.readOffset, size_t(n));
    b.readOffset = 0;
    b.writeOffset = n;
  }

  const int32_t room = int32_t(b.capacity) - b.writeOffset;
  // Small reads are skipped while whole frames wait to be consumed, but a
  // frame that needs these last bytes gets them, or it would never complete.
  if (room > kMinReadSize || (room > 0 && FrameWaitsForMore())) {
    readPending_ = true;
    socket_.async_read_some(
        boost::asio::buffer(b.data.get() + b.writeOffset, size_t(room)),
        [self = shared_from_this()](const boost::system::error_code& e, size_t bytes) {
          HandleRead(self, e, bytes);
        });
    return;
  }
  LOG(network, 3) << name_ << " buffer only has " << room
                  << " in RecvQueue::Read.  Waiting for next process loop...";
}

bool RecvQueue::FrameWaitsForMore() const {
  const ReadBuffer& b = readBuf_;
  if (b.size() < 4) return true;
  const uint32_t length = ReadLength(b.data.get() + b.readOffset);
  return length > 0 && length <= b.capacity - 4 && int64_t(length) + 4 > b.size();
}

void RecvQueue::HandleRead(const std::shared_ptr<RecvQueue>& self,
                           const boost::system::error_code& e, size_t bytes_transferred) {
  RecvQueue& q = *self;
  ASSERT(q.readPending_);
  q.readPending_ = false;
  if (q.closed_) return;  // aborted by our own close; already reported
  if (e) {
    LOG(network, 1) << "Error during HandleRead: " << e.category().name() << ":" << e.value();
    q.Close();
    return;
  }

  const uint64_t now = NowMs();
  uint64_t unset = 0;
  firstReadTimeMs.compare_exchange_strong(unset, now);

  q.readBuf_.writeOffset += int32_t(bytes_transferred);
  ASSERT(uint32_t(q.readBuf_.size()) <= ReadBufferSize);
  const uint32_t total =
      totalBytesReceived.fetch_add(uint32_t(bytes_transferred)) + uint32_t(bytes_transferred);

  LOG(network, 5) << q.name_ << " received " << bytes_transferred
                  << " bytes (read buf size is now: " << q.readBuf_.size() << ")";
  LOG(network, 7) << q.name_ << FormatThroughput(total, now - firstReadTimeMs.load());
  q.Read();
}

RecvQueue::Pass RecvQueue::BeginPass() {
  Pass pass;
  pass.available = readBuf_.size();
  if (pass.available > 0) {
    pass.next = readBuf_.data.get() + readBuf_.readOffset;
    LOG(network, 5) << name_ << " read loop chomping on " << pass.available << " bytes";
  }
  return pass;
}

RecvQueue::FrameStatus RecvQueue::NextFrame(Pass& pass, const uint8_t** frame, uint32_t* length) {
  // On a closed connection no further bytes come: a partial frame is dropped
  // without a warning on every pass.
  const auto dropRest = [&pass] {
    pass.consumed += pass.available;
    pass.available = 0;
  };
  if (pass.available < 4) {
    if (closed_) {
      dropRest();
    } else {
      LOG(network, 3) << name_ << " breaking processing loop early (went to read size)";
    }
    return FrameStatus::Incomplete;
  }

  const uint32_t c = ReadLength(pass.next);
  LOG(network, 7) << name_ << " next message size: " << c;
  // A frame must fit the buffer with its length field, or it never completes;
  // past a bad length the stream cannot be brought back into step.
  if (!(c > 0 && c <= readBuf_.capacity - 4)) {
    LOG(network, 3) << "received msg of size " << c << " bytes.  that's way too big!";
    dropRest();
    Close();
    return FrameStatus::Broken;
  }
  if (int64_t(c) > int64_t(pass.available) - 4) {
    if (closed_) {
      dropRest();
    } else {
      LOG(network, 3) << name_
                      << " breaking processing loop early (not enough message in the buffer: "
                      << pass.available - 4 << " < " << c << ")";
    }
    return FrameStatus::Incomplete;
  }

  pass.consumed += int32_t(c) + 4;
  *frame = pass.next + 4;
  *length = c;
  pass.next += c + 4;
  pass.available -= int32_t(c) + 4;
  return FrameStatus::Ready;
}

void RecvQueue::LogParseError() const {
  LOG(network, 1) << name_ << " breaking processing early (error parsing message)";
}

void RecvQueue::EndPass(const Pass& pass) {
  if (pass.next) {
    readBuf_.readOffset += pass.consumed;
    LOG(network, 5) << name_ << " read done chomping. " << readBuf_.size() << " bytes remain.";
  }
  if (!readPending_ && !closed_) {
    LOG(network, 3) << name_ << " no read pending flag set.  calling Read()";
    Read();
  }
}

void RecvQueue::Close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
  if (failureHandler_) failureHandler_();
}

}  // namespace veldrin::protocol
