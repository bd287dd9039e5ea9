#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lib/rpc/reactor_deferred.h"

namespace veldrin::client {

// What the profile log needs of the renderer and its performance display.
class ProfileLogServices {
 public:
  // A new performance display replaces the old one, if any.
  virtual void ReplacePerfHud() = 0;
  virtual void DestroyPerfHud() = 0;
  // Hands each of the renderer's statistics texts to `sink`, one by one.
  virtual void GetRenderStats(const std::function<void(const std::string&)>& sink) = 0;
  virtual std::string GetPerfHudText() = 0;

 protected:
  ~ProfileLogServices() = default;
};

// "veldrin:client:log_profile": five seconds of the renderer's statistics
// and the performance display's text in the log: per frame a line for each
// statistics text, then one for the display.
class ProfileLog {
 public:
  static constexpr int32_t kDurationMs = 5000;

  explicit ProfileLog(ProfileLogServices& services) : services_(services) {}

  // (Re)starts the log at `now` (ms); every call answers with the same
  // deferred, resolved with "done" at the end of a log.
  rpc::ReactorDeferredPtr Start(int32_t now);
  // The frame loop's step, once per frame.
  void Update(int32_t now);
  bool IsLogging() const { return logging_; }

 private:
  ProfileLogServices& services_;
  bool logging_ = false;
  int32_t start_ = 0;
  rpc::ReactorDeferredPtr deferred_;
};

}  // namespace veldrin::client
