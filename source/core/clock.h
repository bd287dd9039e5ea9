#pragma once

#include <cstdint>
#include <vector>

namespace veldrin::perfmon {

// The engine's one time source. A count is a signed 64-bit number of 100 ns
// ticks of the monotonic clock (10 MHz), or of milliseconds once the clock has
// fallen back to low resolution. Counts never wrap; only the 32-bit
// millisecond results below do.
constexpr int64_t kCounterFrequency = 10'000'000;

// Chooses the clock, once, on the main thread before any other engine thread
// runs: low resolution when "force_low_res_timer" is set or the counter looks
// unreliable across processors.
void InitTimer();

int64_t GetCurrentCounterValue();
uint32_t GetCurrentTime();

// Milliseconds truncate (below 1 ms gives 0); microseconds round up.
uint32_t CounterToMilliseconds(int64_t count);
int64_t CounterToMicroseconds(int64_t count);
int64_t MillisecondsToCounter(uint32_t ms);

bool IsLowResolution();

namespace detail {

// InitTimer after the configuration was read. `samples` is the counter read
// on each processor the process may run on, in processor order.
using CounterSampler = std::vector<int64_t> (*)();
void InitTimer(bool forceLowRes, CounterSampler sampler);

// True when two neighbouring samples lie more than 5000 ms apart.
bool SamplesDisagree(const std::vector<int64_t>& samples, int64_t frequency);

std::vector<int64_t> SampleEachProcessor();

}  // namespace detail
}  // namespace veldrin::perfmon
