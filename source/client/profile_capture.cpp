#include "client/profile_capture.h"

#include "core/log.h"
#include "lib/rpc/reactor_deferred.h"

namespace veldrin::client {

ProfileCapture::ProfileCapture() = default;
ProfileCapture::~ProfileCapture() = default;

std::shared_ptr<rpc::ReactorDeferred> ProfileCapture::Start(uint32_t nowMs) {
  active_ = true;
  start_ = nowMs;
  if (!deferred_) deferred_ = std::make_shared<rpc::ReactorDeferred>("client profile log");
  return deferred_;
}

void ProfileCapture::Step(uint32_t nowMs, const StatsSource& stats) {
  if (!active_) return;
  // Unsigned difference: the millisecond clock may wrap during a capture.
  if (nowMs - start_ > kLengthMs) {
    active_ = false;
    // Released, so that the next capture waits its own full length.
    std::shared_ptr<rpc::ReactorDeferred> deferred = std::move(deferred_);
    deferred->ResolveWithMsg("done");
    return;
  }
  if (stats) stats([](const std::string& line) { LOG(client.core, 1) << line; });
}

}  // namespace veldrin::client
