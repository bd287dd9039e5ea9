#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace veldrin::chromium {

// The byte road to a browser speaking the DevTools protocol: whole JSON
// messages each way. The browser process is one; tests replay recorded
// messages through their own.
class CdpTransport {
 public:
  // Both run on the transport's reader thread, never after Shutdown
  // returns; after the closed callback no message arrives.
  using MessageCb = std::function<void(std::string message)>;
  using ClosedCb = std::function<void()>;

  virtual ~CdpTransport() = default;
  // Once, before the first Send.
  virtual void Start(MessageCb onMessage, ClosedCb onClosed) = 0;
  // Any thread; messages never interleave. False once the peer is gone.
  virtual bool Send(const std::string& message) = 0;
  // Gives the peer up to `grace` to leave on its own (it was asked to
  // close), then ends it.
  virtual void Shutdown(std::chrono::milliseconds grace) = 0;
};

}  // namespace veldrin::chromium
