#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

namespace veldrin::simulation::detail {

// "simulation.core (time left: N) " before the lines of the loop, N being
// the milliseconds left on the pass's timer.
struct LoopLogPrefix {
  int32_t remaining;
  friend std::ostream& operator<<(std::ostream& out, const LoopLogPrefix& prefix) {
    return out << "simulation.core (time left: " << prefix.remaining << ") ";
  }
};

// A phase of the loop slower than this is logged.
inline constexpr int32_t kSlowPhaseMs = 100;

// Milliseconds since it was made, rounded up.
class Stopwatch {
 public:
  int64_t ElapsedMs() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return (std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() + 999) / 1000;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace veldrin::simulation::detail
