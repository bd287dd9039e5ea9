#include "client/ui/profile_log.h"

#include "core/log.h"

namespace veldrin::client {

rpc::ReactorDeferredPtr ProfileLog::Start(int32_t now) {
  logging_ = true;
  start_ = now;
  services_.ReplacePerfHud();
  if (!deferred_) deferred_ = std::make_shared<rpc::ReactorDeferred>("client profile log");
  return deferred_;
}

void ProfileLog::Update(int32_t now) {
  if (!logging_) return;
  // Compared as a difference, so a wrap of the millisecond clock ends no log early.
  if (static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start_)) >
      kDurationMs) {
    logging_ = false;
    services_.DestroyPerfHud();
    deferred_->Resolve(std::string("done"));
    return;
  }
  services_.GetRenderStats([](const std::string& stats) { LOG(client.core, 1) << stats; });
  LOG(client.core, 1) << services_.GetPerfHudText();
}

}  // namespace veldrin::client
