/*
 * Measures where the server thread spends its time by sampling. The server thread stores its
 * current category in an atomic, and a thread started by the constructor wakes about once a
 * millisecond and adds one to that category's counter. Readers copy or clear the counters under
 * the same spin lock the sampler takes.
 */
#include "simulation/fast_timeline.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "core/log.h"

namespace veldrin::simulation {
namespace {

// Indexed by category number, so the order must follow the Category enum.
constexpr const char* kCategoryNames[FastTimeline::kCategoryCount] = {"unaccounted",
                                                                      "lua",
                                                                      "update sensors",
                                                                      "native tasks",
                                                                      "jobkeeping",
                                                                      "lua jobs",
                                                                      "lua_gc",
                                                                      "idle",
                                                                      "network send",
                                                                      "network recv",
                                                                      "astar",
                                                                      "topology",
                                                                      "ipf",
                                                                      "filter cache cb"};

// Above normal: a nice value of -5 for the sampler thread alone. Without the
// right to raise it (containers, CI) the sampler runs at normal priority.
void RaiseSamplerPriority() {
  // Linux keeps nice values per thread, so the thread's own id leaves the other threads as they
  // are.
  const pid_t tid = pid_t(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, id_t(tid), -5) == 0) return;
  // Read at once, before another call can overwrite errno.
  const int error = errno;
  static std::once_flag once;
  std::call_once(once, [error] {
    LOG(simulation.core, 5) << "time sampler runs at normal priority: " << std::strerror(error);
  });
}

}  // namespace

FastTimeline::FastTimeline() {
  // Started in the body, when all members are initialized, because the sampler reads them straight
  // away.
  sampler_ = std::thread([this] {
    RaiseSamplerPriority();
    Sample();
  });
  ResetCounters();
}

FastTimeline::~FastTimeline() {
  stop_.store(true);
  // The sampler notices the flag after its current sleep. It must have ended before the members it
  // uses are destroyed.
  sampler_.join();
}

const char* FastTimeline::GetCategoryName(int32_t category) {
  if (category < 0 || category >= kCategoryCount) return "";
  return kCategoryNames[category];
}

FastTimeline::Counters FastTimeline::GetCounters() const {
  std::lock_guard<core::SpinLock> hold(lock_);
  return counters_;
}

void FastTimeline::ResetCounters() {
  std::lock_guard<core::SpinLock> hold(lock_);
  counters_.fill(0);
}

void FastTimeline::Sample() {
  while (!stop_.load(std::memory_order_relaxed)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Relaxed order is enough: the value stands alone and no other data is read on the strength of
    // it.
    const int32_t category = current_.load(std::memory_order_relaxed);
    if (category < 0 || category >= kCategoryCount) continue;
    std::lock_guard<core::SpinLock> hold(lock_);
    // Wraps instead of overflowing when nobody resets for 24 days.
    counters_[category] = int32_t(uint32_t(counters_[category]) + 1);
  }
}

}  // namespace veldrin::simulation
