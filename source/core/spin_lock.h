#pragma once

#include <sched.h>

#include <atomic>

namespace veldrin::core {

// One byte, taken by compare-and-swap. A waiter pauses 1, 2, 4, 8, then 16
// times between tries and after that yields its time slice before each try:
// the holders (intern table, thread names, singletons) keep it for a few
// hundred instructions at most.
class SpinLock {
 public:
  void lock() {
    for (int pauses = 1; !try_lock();) {
      if (pauses > 16) {
        sched_yield();
        continue;
      }
      for (int i = 0; i < pauses; ++i) Pause();
      pauses *= 2;
    }
  }
  bool try_lock() {
    bool expected = false;
    return !locked_.load(std::memory_order_relaxed) &&
           locked_.compare_exchange_strong(expected, true, std::memory_order_acquire);
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::atomic<bool> locked_{false};
};

static_assert(sizeof(SpinLock) == 1, "the spin lock is one byte");

}  // namespace veldrin::core
