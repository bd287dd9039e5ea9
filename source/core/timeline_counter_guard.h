#pragma once

#include <functional>

#include "core/guard.h"

namespace veldrin::perfmon {

class Counter;
class Frame;
class Timeline;

namespace detail {
// The calling thread's enable switch; set only by BeginFrame(bool).
inline bool& TimelineEnabled() {
  thread_local bool enabled = false;
  return enabled;
}
}  // namespace detail

// The calling thread's timeline, created on first use and kept until the
// process ends, enabled or not.
Timeline* GetCurrentTimeline();

// Sets the thread's switch; when enabled, also begins a frame. A disabled
// thread's open frame stays open.
void BeginFrame(bool enabled);

// When enabled: charges the time so far to the current counter and makes the
// named one current.
void SwitchToCounter(const char* name);

core::Guard OnFrameEnd(std::function<void(Frame*)> callback);

// Charges the enclosed scope to a named counter when the thread's timeline is
// enabled, then resumes the counter it interrupted; costs a flag test when
// disabled. The flag is read only at construction.
class TimelineCounterGuard {
 public:
  explicit TimelineCounterGuard(const char* name) {
    if (detail::TimelineEnabled()) Open(name);
  }
  ~TimelineCounterGuard() {
    if (_timeline) Close();
  }
  TimelineCounterGuard(const TimelineCounterGuard&) = delete;
  TimelineCounterGuard& operator=(const TimelineCounterGuard&) = delete;

 private:
  void Open(const char* name);
  void Close() noexcept;

  Counter* _previous = nullptr;
  Timeline* _timeline = nullptr;
};

}  // namespace veldrin::perfmon
