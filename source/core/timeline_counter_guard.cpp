#include "core/timeline_counter_guard.h"

#include <mutex>
#include <vector>

#include "core/timeline.h"

namespace veldrin::perfmon {
namespace {

// Timelines are never freed (engine threads live until the process ends);
// keeping them listed also keeps them reachable for leak checkers after
// their thread has gone.
Timeline* MakeTimeline() {
  static std::mutex mutex;
  static auto* all = new std::vector<Timeline*>;
  auto* timeline = new Timeline;
  std::lock_guard<std::mutex> lock(mutex);
  all->push_back(timeline);
  return timeline;
}

}  // namespace

Timeline* GetCurrentTimeline() {
  thread_local Timeline* timeline = nullptr;
  if (!timeline) timeline = MakeTimeline();
  return timeline;
}

void BeginFrame(bool enabled) {
  detail::TimelineEnabled() = enabled;
  if (enabled) GetCurrentTimeline()->BeginFrame();
}

void SwitchToCounter(const char* name) {
  if (!detail::TimelineEnabled()) return;
  Timeline* timeline = GetCurrentTimeline();
  timeline->SetCurrentFrameCounter(timeline->GetCounter(name));
}

core::Guard OnFrameEnd(std::function<void(Frame*)> callback) {
  return GetCurrentTimeline()->AddFrameEndCallback(std::move(callback));
}

void TimelineCounterGuard::Open(const char* name) {
  Timeline* timeline = GetCurrentTimeline();
  _previous = timeline->GetCurrentCounter();
  timeline->SetCurrentFrameCounter(timeline->GetCounter(name));
  _timeline = timeline;
}

void TimelineCounterGuard::Close() noexcept { _timeline->SetCurrentFrameCounter(_previous); }

}  // namespace veldrin::perfmon
