#pragma once

#include <cstdint>

namespace veldrin::client {

// The game time the client draws at. The server sends its game time once
// per update; between two of them the clock moves from the tick's time
// towards one server step later at the pace of the wall clock, never past
// that step, and what it returns never goes backwards.
class Clock {
 public:
  // Wall milliseconds, wrapping at 2^32.
  using WallTime = uint32_t (*)();

  // `wallTime`: the wall clock to pace by; the engine's by default.
  explicit Clock(WallTime wallTime = nullptr);

  // A server tick: its game time, the game time of one server step and the
  // wall time until the server's next update.
  void Update(uint32_t now, uint32_t interval, uint32_t nextMsgTime);
  // The current estimate and how far it has moved through the step, in
  // [0, 1]. Every call counts for the never-backwards rule.
  void GetTime(uint32_t& time, float& alpha);

 private:
  WallTime wall_time_;
  uint32_t update_time_ = 0;
  uint32_t game_time_ = 0;
  int32_t interval_ = 0;
  uint32_t next_msg_time_ = 0;
  uint32_t last_time_ = 0;
};

}  // namespace veldrin::client
