// The clock's choice reads the configuration, which lives above the clock's
// own library.
#include "core/clock.h"
#include "core/config.h"

namespace veldrin::perfmon {

void InitTimer() {
  detail::InitTimer(core::Config::GetInstance().Get("force_low_res_timer", false),
                    &detail::SampleEachProcessor);
}

}  // namespace veldrin::perfmon
