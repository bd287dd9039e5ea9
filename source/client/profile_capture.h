#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace veldrin::rpc {
class ReactorDeferred;
}

namespace veldrin::client {

// A timed capture of the render statistics, asked for by the user
// interface: every frame of it logs them, and the first frame more than
// kLengthMs after its start ends it and answers "done". Client thread only.
class ProfileCapture {
 public:
  static constexpr uint32_t kLengthMs = 5000;
  using StatsSource = std::function<void(const std::function<void(const std::string&)>&)>;

  ProfileCapture();
  ~ProfileCapture();

  // Starts (or restarts) the capture at `nowMs`; a capture that is still
  // running keeps its deferred, so both callers hear the same end.
  std::shared_ptr<rpc::ReactorDeferred> Start(uint32_t nowMs);
  // The frame's step: ends the capture, or logs what `stats` gives.
  void Step(uint32_t nowMs, const StatsSource& stats);
  // While a capture runs the frames record their timeline.
  bool IsActive() const { return active_; }

 private:
  bool active_ = false;
  uint32_t start_ = 0;
  std::shared_ptr<rpc::ReactorDeferred> deferred_;
};

}  // namespace veldrin::client
