#include "core/timeline.h"

#include <stdexcept>
#include <utility>

namespace veldrin::perfmon {
namespace {

constexpr const char* kUnaccountedTime = "unaccounted time";

}  // namespace

Timeline::Timeline() { _timer.Start(); }

Timeline::~Timeline() = default;

void Timeline::BeginFrame() {
  // On the very first frame nothing is current, so its first interval also
  // holds the time since construction.
  if (_currentCounter) {
    _currentCounter->Add(static_cast<uint64_t>(_timer.Restart()));
    _currentCounter = nullptr;
  }
  std::unique_ptr<Frame> finished = std::exchange(_frame, std::make_unique<Frame>());
  _currentCounter = _frame->GetCounter(kUnaccountedTime);
  if (finished) _frameEndSlot.Fire(finished.get());
}

Counter* Timeline::GetCounter(const char* name) {
  if (!_frame) throw std::logic_error("call to GetCounter while out-of-frame");
  return _frame->GetCounter(name);
}

Counter* Timeline::SetCurrentFrameCounter(Counter* counter) {
  if (!_frame) throw std::logic_error("call to SetCounter while out-of-frame");
  if (!counter) throw std::logic_error("nullptr passed to SetCurrentFrameCounter");
  _currentCounter->Add(static_cast<uint64_t>(_timer.Restart()));
  return std::exchange(_currentCounter, counter);
}

core::Guard Timeline::AddFrameEndCallback(std::function<void(Frame*)> callback) {
  return _frameEndSlot.Register(std::move(callback));
}

}  // namespace veldrin::perfmon
