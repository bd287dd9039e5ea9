#pragma once

namespace veldrin::client {

// What the client's frame slots hand to per-frame work.
struct FrameStartInfo {
  int now = 0;                   // the frame's game time, ms
  float interpolate = 0;         // between the last two server ticks, 0 to 1
  int frame_time = 0;            // game time since the previous frame, ms
  int frame_time_wallclock = 0;  // wall-clock time since the previous frame, ms
};

}  // namespace veldrin::client
