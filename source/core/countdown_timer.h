#pragma once

#include <cstdint>

namespace veldrin::platform {

// A deadline on the engine clock, in its counts. Owned by one thread (the
// server loop's or the client loop's). Durations are 0 or more.
class CountdownTimer {
 public:
  explicit CountdownTimer(int32_t ms) { Set(ms); }

  void Set(int32_t ms);
  // Moves the deadline on from where it was, not from now; returns the counts added.
  int64_t Extend(int32_t ms);
  // Only once the clock is past the deadline, never at it.
  bool Expired() const;
  // The same test against a reading the caller took: several timers checked
  // in one instant can share one clock read.
  bool ExpiredAt(int64_t now) const { return now > _deadline; }
  // Negative once the deadline has passed.
  int32_t Remaining() const;

 private:
  int64_t _deadline = 0;
};

}  // namespace veldrin::platform
