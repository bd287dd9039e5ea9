#include "core/countdown_timer.h"

#include <time.h>

#include "core/assert_sites.h"
#include "core/clock.h"

namespace veldrin::platform {
namespace {

// The kernel's coarse monotonic clock is the fine one as of its last tick,
// and costs a few nanoseconds to read against some 30 for the fine one. A
// deadline further off than its resolution plus a wide allowance for late
// ticks cannot have passed; only nearer ones need the fine reading.
constexpr int64_t kLateTickMs = 100;

int64_t CoarseSlackNanoseconds() {
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0) return -1;
  return static_cast<int64_t>(resolution.tv_sec) * 1'000'000'000 + resolution.tv_nsec +
         kLateTickMs * 1'000'000;
}

// True when the deadline is surely still ahead; false when unsure.
bool SurelyAhead(int64_t deadline) {
  static const int64_t slack = CoarseSlackNanoseconds();
  timespec now;
  if (slack < 0 || clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return false;
  const int64_t ns = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + slack;
  // The bound in counts, rounded up, is below the deadline; compared in
  // nanoseconds, which needs no division.
  const int64_t unit =
      perfmon::IsLowResolution() ? 1'000'000 : 1'000'000'000 / perfmon::kCounterFrequency;
  return ns <= (deadline - 1) * unit;
}

}  // namespace

// The parameter names appear in the assertion texts.
void CountdownTimer::Set(int32_t expire_time) {
  ASSERT_SITE(expire_time >= 0, core::kCountdownSet);
  _deadline = perfmon::GetCurrentCounterValue() +
              perfmon::MillisecondsToCounter(static_cast<uint32_t>(expire_time));
}

int64_t CountdownTimer::Extend(int32_t more_time) {
  ASSERT_SITE(more_time >= 0, core::kCountdownExtend);
  const int64_t added = perfmon::MillisecondsToCounter(static_cast<uint32_t>(more_time));
  _deadline += added;
  return added;
}

bool CountdownTimer::Expired() const {
  return !SurelyAhead(_deadline) && ExpiredAt(perfmon::GetCurrentCounterValue());
}

int32_t CountdownTimer::Remaining() const {
  return static_cast<int32_t>(
      perfmon::CounterToMilliseconds(_deadline - perfmon::GetCurrentCounterValue()));
}

}  // namespace veldrin::platform
