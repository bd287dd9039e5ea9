#include "protocols/send_queue.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>
#include <boost/asio/write.hpp>

#include "core/assert.h"
#include "core/log.h"

namespace veldrin::protocol {

std::shared_ptr<SendQueue> SendQueue::Create(Socket& socket, const char* name) {
  return std::make_shared<SendQueue>(socket, name, kMaxBuffersAhead, kMaxFreeBuffers);
}

SendQueue::SendQueue(Socket& socket, const char* name, int maxBuffersAhead, size_t maxFreeBuffers)
    : _socket(socket),
      _name(name),
      _maxBuffersAhead(maxBuffersAhead),
      _maxFreeBuffers(maxFreeBuffers) {}

bool SendQueue::Push(const google::protobuf::MessageLite& message) {
  const size_t length = message.ByteSizeLong();
  uint8_t* const start = StartFrame(length);
  if (!start) return false;
  // With the sizes computed above.
  FinishFrame(start, message.SerializeWithCachedSizesToArray(start), length);
  return true;
}

uint8_t* SendQueue::StartFrame(size_t length) {
  if (_failed) return nullptr;

  const uint64_t requiredSize = uint64_t(length) + 4;
  if (requiredSize >= SEND_BUFFER_SIZE) {
    LOG(network, 0) << "buffer size " << requiredSize << " exceeds maximum of " << SEND_BUFFER_SIZE;
    return nullptr;
  }

  // Held by the queue: a copy of the reference would count atomically,
  // twice per frame.
  Buffer* const buffer = TakeBufferFor(uint32_t(requiredSize));
  ASSERT(!_queue.empty() && buffer == _queue.back().get());
  const uint32_t remaining = SEND_BUFFER_SIZE - buffer->size;
  ASSERT(remaining > requiredSize);

  // Straight into the buffer: the length, then the message.
  uint8_t* const start = buffer->data + buffer->size;
  return google::protobuf::io::CodedOutputStream::WriteLittleEndian32ToArray(uint32_t(length),
                                                                             start);
}

void SendQueue::FinishFrame(const uint8_t* message, const uint8_t* end, size_t length) {
  Buffer& buffer = *_queue.back();
  const uint32_t bufferSize = buffer.size;
  const uint64_t requiredSize = uint64_t(length) + 4;
  const uint64_t written = uint64_t(end - message) + 4;
  ASSERT(written <= requiredSize);
  ASSERT(bufferSize + written <= SEND_BUFFER_SIZE);
  buffer.size += uint32_t(written);
}

SendQueue::Buffer* SendQueue::TakeBufferFor(uint32_t requiredSize) {
  if (!_queue.empty() && SEND_BUFFER_SIZE - _queue.back()->size > requiredSize)
    return _queue.back().get();

  std::shared_ptr<Buffer> buffer;
  if (!_freeList.empty()) {
    LOG(network, 7) << _name << " popping recycled send buffer off free list";
    while (_freeList.size() > _maxFreeBuffers) {
      LOG(network, 1) << " Removing extra freelist buffer. freelist size: " << _freeList.size();
      _freeList.pop_back();
    }
    buffer = std::move(_freeList.back());
    _freeList.pop_back();
  } else {
    LOG(network, 1) << _name << " allocating new send buffer (total: " << _queue.size() << ")";
    // Default-initialised: 16 MiB are not zeroed for nothing.
    buffer.reset(new Buffer);
  }
  buffer->size = 0;
  _queue.push_back(std::move(buffer));
  return _queue.back().get();
}

void SendQueue::Flush(const std::shared_ptr<SendQueue>& sendQueue) {
  ASSERT(sendQueue);
  SendQueue& q = *sendQueue;
  if (q._failed) return;
  if (q._buffersFinished < q._buffersSent - q._maxBuffersAhead) {
    LOG(network, 1) << q._name << " sendqueue too far ahead of receiver; skipping flush.";
    return;
  }
  while (!q._queue.empty()) {
    std::shared_ptr<Buffer> buffer = std::move(q._queue.front());
    q._queue.pop_front();
    q._bytesPending += buffer->size;
    LOG(network, 5) << q._name << " sending buffer of size " << buffer->size
                    << "(bytes pending: " << q._bytesPending << ")";
    q._inFlight.push_back(std::move(buffer));
    if (q._inFlight.size() == 1) StartWrite(sendQueue);
    q._buffersSent += 1;
  }
}

void SendQueue::StartWrite(const std::shared_ptr<SendQueue>& sendQueue) {
  const std::shared_ptr<Buffer>& buffer = sendQueue->_inFlight.front();
  // async_write completes only once every byte is written, or on error.
  boost::asio::async_write(
      sendQueue->_socket, boost::asio::buffer(buffer->data, buffer->size),
      [sendQueue, buffer](const boost::system::error_code& error, size_t bytes) {
        HandleWrite(sendQueue, buffer, error, bytes);
      });
}

void SendQueue::HandleWrite(const std::shared_ptr<SendQueue>& sendQueue,
                            const std::shared_ptr<Buffer>& buffer,
                            const boost::system::error_code& error, size_t bytes_transferred) {
  SendQueue& q = *sendQueue;
  q._bytesPending -= buffer->size;
  LOG(network, 5) << q._name << " finished sending buffer of size " << buffer->size
                  << "(bytes pending: " << q._bytesPending << ")";
  // The size is reset when Push takes the buffer again.
  if (q._freeList.size() < q._maxFreeBuffers) q._freeList.push_back(buffer);
  q._buffersFinished += 1;

  q._inFlight.pop_front();

  if (error || bytes_transferred != buffer->size) {
    q.Fail(error, bytes_transferred, buffer->size);
    return;
  }
  if (!q._inFlight.empty()) StartWrite(sendQueue);
}

void SendQueue::Fail(const boost::system::error_code& error, size_t bytesTransferred,
                     uint32_t expected) {
  if (_failed) return;  // the other sends in flight fail with it; one line is enough
  _failed = true;
  if (error) {
    LOG(network, 1) << _name << " send failed (" << error.category().name() << ":" << error.value()
                    << "); closing connection";
  } else {
    LOG(network, 1) << _name << " send failed (" << bytesTransferred << " of " << expected
                    << " bytes written); closing connection";
  }
  // Nothing queued or waiting to be written can reach the peer any more;
  // the waiting buffers count as finished, so the counters stay true.
  _queue.clear();
  for (const std::shared_ptr<Buffer>& waiting : _inFlight) {
    _bytesPending -= waiting->size;
    _buffersFinished += 1;
  }
  _inFlight.clear();
  boost::system::error_code ignored;
  _socket.shutdown(Socket::shutdown_both, ignored);
  _socket.close(ignored);
  if (_failureHandler) _failureHandler();
}

}  // namespace veldrin::protocol
