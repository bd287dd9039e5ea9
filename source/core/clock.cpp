/*
 * Reads the monotonic clock as counts and converts counts to and from time units, with one flag
 * deciding what a count means everywhere. InitTimer sets that flag on request, or when readings
 * taken on different processors lie too far apart. A count kept from before the flag changes would
 * be misread afterwards, so the clock must be chosen first.
 */
#include "core/clock.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "core/log.h"

namespace veldrin::perfmon {
namespace {

// Written only by InitTimer, before other engine threads exist.
std::atomic<bool> lowResolution{false};
std::atomic<bool> initialised{false};

int64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool LowRes() { return lowResolution.load(std::memory_order_relaxed); }

}  // namespace

int64_t GetCurrentCounterValue() {
  const int64_t ns = MonotonicNanoseconds();
  // One tick is 100 ns: 1,234,567 ns gives 12,345 ticks, or 1 in low resolution.
  return LowRes() ? ns / 1'000'000 : ns / (1'000'000'000 / kCounterFrequency);
}

uint32_t GetCurrentTime() { return CounterToMilliseconds(GetCurrentCounterValue()); }

uint32_t CounterToMilliseconds(int64_t count) {
  if (LowRes()) return static_cast<uint32_t>(count);
  // The cast keeps the low 32 bits, so the result starts again at 0 after about 49.7 days.
  return static_cast<uint32_t>(count * 1000 / kCounterFrequency);
}

int64_t CounterToMicroseconds(int64_t count) {
  if (LowRes()) return count * 1000;
  // One tick is 0.1 microseconds and gives 1; 11 ticks give 2.
  return static_cast<int64_t>(
      std::ceil(static_cast<double>(count) * 1000000.0 / static_cast<double>(kCounterFrequency)));
}

int64_t MillisecondsToCounter(uint32_t ms) {
  if (LowRes()) return ms;
  return static_cast<int64_t>(ms) * kCounterFrequency / 1000;
}

bool IsLowResolution() { return LowRes(); }

namespace detail {

void InitTimer(bool forceLowRes, CounterSampler sampler) {
  if (initialised.load()) return;
  if (forceLowRes) {
    // Not marked initialised: a later call reads the setting again.
    lowResolution = true;
    return;
  }
  initialised = true;
  const std::vector<int64_t> samples = sampler();
  for (int64_t count : samples)
    LOG(core.timer, 5) << "QPC count: " << count << ", frequency: " << kCounterFrequency;
  if (SamplesDisagree(samples, kCounterFrequency)) {
    lowResolution = true;
    LOG(core.timer, 0) << "QPC doesn't seem reliable; resorting to timeGetTime()";
  }
}

bool SamplesDisagree(const std::vector<int64_t>& samples, int64_t frequency) {
  // Starts at 1, so an empty list or a single sample counts as agreement.
  for (size_t i = 1; i < samples.size(); ++i) {
    // The absolute value also catches a counter that jumps back: 60,000,000 ticks either way are
    // 6000 ms.
    const double apart = std::abs(static_cast<double>(samples[i - 1] - samples[i])) /
                         static_cast<double>(frequency) * 1000.0;
    if (apart > 5000.0) return true;
  }
  return false;
}

// Reads the counter pinned to each allowed processor below 32 in turn, then
// gives the thread its whole mask back.
std::vector<int64_t> SampleEachProcessor() {
  std::vector<int64_t> samples;
  const pthread_t self = pthread_self();
  cpu_set_t processMask;
  CPU_ZERO(&processMask);
  // With no mask to restore later, nothing is pinned, and InitTimer takes the empty result as
  // agreement.
  if (pthread_getaffinity_np(self, sizeof(processMask), &processMask) != 0) return samples;
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (!CPU_ISSET(cpu, &processMask)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(self, sizeof(one), &one);
    samples.push_back(GetCurrentCounterValue());
  }
  pthread_setaffinity_np(self, sizeof(processMask), &processMask);
  return samples;
}

}  // namespace detail
}  // namespace veldrin::perfmon
