/*
 * Turns the server's occasional ticks into a game time that can be asked for at any moment. Update
 * stores a tick and stamps it with the wall clock; GetTime scales the wall time since that stamp
 * into the tick's interval and holds the result at or above the last one it returned.
 */
#include "client/core/clock.h"

#include "core/clock.h"
#include "core/log.h"

namespace veldrin::client {

Clock::Clock(WallTime wallTime) : wall_time_(wallTime ? wallTime : &perfmon::GetCurrentTime) {
  LOG(client.clock, 7) << "creating new clock";
}

void Clock::Update(uint32_t now, uint32_t interval, uint32_t nextMsgTime) {
  LOG(client.clock, 7) << "updating time (game_time:" << static_cast<int32_t>(now)
                       << " interval:" << static_cast<int32_t>(interval) << ")";
  game_time_ = now;
  // A step of 2^31 or more is a step backwards read as signed: none at all.
  interval_ = static_cast<int32_t>(interval) < 0 ? 0 : static_cast<int32_t>(interval);
  next_msg_time_ = nextMsgTime;
  update_time_ = wall_time_();
}

void Clock::GetTime(uint32_t& time, float& alpha) {
  // Wrapping differences read as signed, so nothing freezes after 2^31 ms.
  const int32_t elapsed = static_cast<int32_t>(wall_time_() - update_time_);
  const float raw =
      static_cast<float>(elapsed) / static_cast<float>(static_cast<int32_t>(next_msg_time_));
  // NaN (0 / 0) fails both comparisons and ends at 0.
  alpha = raw >= 1.0f ? 1.0f : (raw > 0.0f ? raw : 0.0f);
  uint32_t estimate = game_time_;
  if (interval_ > 0) {
    // With game_time_ 1000, interval_ 100, next_msg_time_ 200 and 50 ms elapsed, alpha is 0.25 and
    // the estimate 1025. From 200 ms on it stays at 1100 until the next Update.
    estimate += static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(interval_) * alpha));
  }
  // The signed difference keeps the comparison right across the wrap at 2^32. If 1025 was returned
  // and a new tick starts at 1010, callers get 1025 until the estimate passes it; alpha is left as
  // computed.
  if (static_cast<int32_t>(last_time_ - estimate) > 0) {
    LOG(client.clock, 9) << "dragging clock forward from " << static_cast<int32_t>(estimate)
                         << " to " << static_cast<int32_t>(last_time_)
                         << "(diff:" << static_cast<int32_t>(last_time_ - estimate) << ")";
    estimate = last_time_;
  }
  const int32_t change = static_cast<int32_t>(estimate - last_time_);
  last_time_ = estimate;
  LOG(client.clock, 9) << "estimate time: " << static_cast<int32_t>(estimate) << "(alpha: " << alpha
                       << " change: " << change << ")"
                       << "["
                       << " gt start: " << static_cast<int32_t>(game_time_)
                       << " gt interval: " << interval_
                       << " gt next: " << static_cast<int32_t>(next_msg_time_)
                       << " delta t: " << elapsed << "]";
  time = estimate;
}

}  // namespace veldrin::client
