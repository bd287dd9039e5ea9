#include "core/countdown_timer.h"

#include "core/assert_sites.h"
#include "core/clock.h"

namespace veldrin::platform {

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

bool CountdownTimer::Expired() const { return ExpiredAt(perfmon::GetCurrentCounterValue()); }

int32_t CountdownTimer::Remaining() const {
  return static_cast<int32_t>(
      perfmon::CounterToMilliseconds(_deadline - perfmon::GetCurrentCounterValue()));
}

}  // namespace veldrin::platform
