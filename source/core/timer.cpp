#include "core/timer.h"

#include <stdexcept>

#include "core/clock.h"

namespace veldrin::perfmon {

void Timer::Start() {
  _running = true;
  _start = GetCurrentCounterValue();
}

int64_t Timer::Stop() {
  if (!_running) throw std::logic_error("call to Timer::Stop while timer's not running");
  _total += Interval(GetCurrentCounterValue());
  _running = false;
  return _total;
}

int64_t Timer::Restart() {
  if (!_running) throw std::logic_error("call to Timer::Restart while timer's not running");
  const int64_t now = GetCurrentCounterValue();
  const int64_t elapsed = _total + Interval(now);
  _start = now;
  _total = 0;
  return elapsed;
}

int64_t Timer::GetElapsed() const {
  if (!_running) return _total;
  return _total + Interval(GetCurrentCounterValue());
}

}  // namespace veldrin::perfmon
