#pragma once

#include <functional>
#include <memory>

#include "core/frame.h"
#include "core/guard.h"
#include "core/slot.h"
#include "core/timer.h"

namespace veldrin::perfmon {

// Where one thread's frames went: exactly one counter of the current frame is
// charged at any moment, and switching charges the time since the last switch
// to the counter left. A finished frame goes to the frame-end callbacks, then
// away. Touched only by its thread.
class Timeline {
 public:
  Timeline();
  // Every frame-end guard must have been released before.
  ~Timeline();
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  // Closes the current frame (handing it to the callbacks) and opens a new one
  // whose first counter, "unaccounted time", is current.
  void BeginFrame();

  // Both throw std::logic_error before the first frame.
  Counter* GetCounter(const char* name);
  // Returns the counter that was current; throws on nullptr.
  Counter* SetCurrentFrameCounter(Counter* counter);
  Counter* GetCurrentCounter() const { return _currentCounter; }

  // The frame may be read only during the call.
  core::Guard AddFrameEndCallback(std::function<void(Frame*)> callback);

 private:
  std::unique_ptr<Frame> _frame;
  Counter* _currentCounter = nullptr;
  Timer _timer;
  core::Slot<Frame*> _frameEndSlot{"frame end"};
};

}  // namespace veldrin::perfmon
