#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "core/spin_lock.h"
#include "physics/time_category.h"

namespace veldrin::simulation {

// Where the server thread's time goes, sampled once a millisecond on a
// thread of its own: each sample adds one to the count of the category the
// server thread is in. Only the server thread switches categories, so a
// switch is an atomic load and store rather than a locked exchange (it runs
// several times per moving walker per step); the counts are guarded by a
// one-byte spin lock.
class FastTimeline : public phys::TimeCategorySampler {
 public:
  enum Category : int32_t {
    kUnaccounted = 0,
    kLua = 1,
    kUpdateSensors = 2,
    kNativeTasks = 3,
    kJobkeeping = 4,
    kLuaJobs = 5,
    kLuaGc = 6,
    kIdle = 7,
    kNetworkSend = 8,
    kNetworkRecv = 9,
    kAstar = 10,
    kTopology = 11,
    kIpf = 12,
    kFilterCacheCb = 13,
  };
  static constexpr int kCategoryCount = 14;
  using Counters = std::array<int32_t, kCategoryCount>;

  // Puts its category in force for its lifetime, then the one before it.
  class CategoryGuard {
   public:
    CategoryGuard(FastTimeline& timeline, int32_t category)
        : timeline_(timeline), previous_(timeline.Exchange(category)) {}
    ~CategoryGuard() { timeline_.Exchange(previous_); }
    CategoryGuard(const CategoryGuard&) = delete;
    CategoryGuard& operator=(const CategoryGuard&) = delete;

   private:
    FastTimeline& timeline_;
    int32_t previous_;
  };

  // Starts the sampler thread.
  FastTimeline();
  // Stops and joins it.
  ~FastTimeline() override;
  FastTimeline(const FastTimeline&) = delete;
  FastTimeline& operator=(const FastTimeline&) = delete;

  // "unaccounted" ... "filter cache cb"; "" outside 0..13.
  static const char* GetCategoryName(int32_t category);

  int32_t GetCurrentCategory() const { return current_.load(std::memory_order_relaxed); }
  // Returns the category that was in force. Server thread only.
  int32_t Exchange(int32_t category) {
    const int32_t previous = current_.load(std::memory_order_relaxed);
    current_.store(category, std::memory_order_relaxed);
    return previous;
  }
  int ExchangeTimeCategory(int category) override { return Exchange(category); }

  Counters GetCounters() const;
  void ResetCounters();

 private:
  void Sample();

  std::thread sampler_;
  Counters counters_{};
  std::atomic<int32_t> current_{kUnaccounted};
  std::atomic<bool> stop_{false};
  mutable core::SpinLock lock_;
};

}  // namespace veldrin::simulation
