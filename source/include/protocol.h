#pragma once

// The framed-message reader of the receive queue, and both queues.

#include <functional>

#include "protocols/recv_queue.h"
#include "protocols/send_queue.h"

namespace veldrin::protocol {

template <typename T, typename Timer>
void RecvQueue::Process(
    T& message, const typename detail::NonDeduced<std::function<bool(const T&)>>::type& callback,
    Timer& timer) {
  Pass pass = BeginPass();
  while (pass.available > 0) {
    if (timer.Expired()) break;
    const uint8_t* frame = nullptr;
    uint32_t length = 0;
    if (NextFrame(pass, &frame, &length) != FrameStatus::Ready) break;
    // Parsed in place; a missing required field fails the parse too (checked
    // here, so that the library logs nothing of its own). The frame is
    // already consumed, so a bad one is dropped.
    if (!message.ParsePartialFromArray(frame, int(length)) || !message.IsInitialized()) {
      ++droppedFrames_;
      LogParseError();
      break;
    }
    if (!callback(message)) break;
  }
  EndPass(pass);
}

}  // namespace veldrin::protocol
