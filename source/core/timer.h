#pragma once

#include <cstdint>

namespace veldrin::perfmon {

// A stopwatch in clock counts that adds up start/stop intervals. One thread at
// a time; a counter that goes backwards adds 0, never a negative amount.
class Timer {
 public:
  // Starting a running timer drops its current interval.
  void Start();
  // Throws std::logic_error when not running.
  int64_t Stop();
  // Returns the elapsed total and runs again from zero; throws when not running.
  int64_t Restart();
  int64_t GetElapsed() const;

 private:
  int64_t Interval(int64_t now) const { return now < _start ? 0 : now - _start; }

  bool _running = false;
  int64_t _start = 0;
  int64_t _total = 0;
};

}  // namespace veldrin::perfmon
