/*
 * Drives a frame: finishes waiting render entities within a time budget, fires the start slots,
 * renders, then fires the finish slots. The times stored at the end of one frame give the next its
 * elapsed time and budget, and let RenderAgain repeat it.
 */
#include "client/renderer/frame_renderer.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "client/core/client_slots.h"
#include "client/core/frame_start_info.h"
#include "client/core/render_entity_host.h"
#include "core/assert.h"
#include "core/clock.h"
#include "game_engine/renderer.h"

namespace veldrin::client {
namespace {

// However slow the last frame was, waiting render entities get this much.
constexpr int kMinRenderEntityLoadTime = 5;

int WallClockNow() { return static_cast<int>(perfmon::GetCurrentTime()); }

}  // namespace

FrameRenderer::FrameRenderer(ClientSlots& slots, RenderEntityHost& renderEntities)
    : _slots(slots), _renderEntities(renderEntities) {
  ResetClock();
}

// Without this, a new game's time of 0 after a last frame at 90000 would give a negative frame
// time and fail the check in RenderFrame.
void FrameRenderer::ResetClock() {
  _lastRenderTime = 0;
  _lastFrameStartTime = WallClockNow();
}

void FrameRenderer::RenderFrame(game_engine::Renderer& renderer, uint32_t gameTime,
                                float interpolation) {
  const int time = static_cast<int>(gameTime);
  // By difference: the 32-bit game time may wrap.
  const int32_t frameTime = static_cast<int32_t>(gameTime - static_cast<uint32_t>(_lastRenderTime));
  if (frameTime < 0) {
    core::FailAssertion("game_time >= _lastRenderTime", __FILE__, __LINE__);
  }
  // With a maximum of 16 ms, a last frame of 10 ms leaves 6, and one of 40 ms leaves the minimum
  // of 5.
  const int budget =
      std::max(kMinRenderEntityLoadTime, _maxRenderEntityLoadTime - _lastFrameDuration);
  _renderEntities.CreateRenderEntities(std::chrono::steady_clock::now() +
                                       std::chrono::milliseconds(budget));

  // Read after the render entities are made, so their creation does not count towards
  // _lastFrameDuration.
  const int now = WallClockNow();
  FrameStartInfo info;
  info.now = time;
  info.interpolate = interpolation;
  info.frame_time = frameTime;
  info.frame_time_wallclock = now - _lastFrameStartTime;
  _slots.FireRenderFrameStart(info);
  renderer.RenderOneFrame(time, now, info.frame_time, interpolation, 0);
  _slots.FireRenderFrameFinished(info);

  // Updated only after the finish slots, so a slot that asks for the last render time still gets
  // the previous frame's.
  _lastRenderTime = time;
  _lastInterpolation = interpolation;
  _lastFrameStartTime = now;
  _lastFrameDuration = WallClockNow() - now;
}

void FrameRenderer::RenderAgain(game_engine::Renderer& renderer, int mode) {
  _renderEntities.CreateRenderEntities(std::nullopt);
  renderer.RenderOneFrame(_lastRenderTime, _lastFrameStartTime, 0, _lastInterpolation, mode);
}

}  // namespace veldrin::client
