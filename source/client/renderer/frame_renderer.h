#pragma once

#include <cstdint>

namespace veldrin::game_engine {
class Renderer;
}

namespace veldrin::client {

class ClientSlots;
class RenderEntityHost;

// One rendered frame at the clock's game time: the render entities that
// wait are finished within what the last frame left of the budget, and the
// frame slots fire around the renderer's frame. Client thread only.
class FrameRenderer {
 public:
  // Both outlive the frame renderer.
  FrameRenderer(ClientSlots& slots, RenderEntityHost& renderEntities);

  // Every game's clock starts again from 0.
  void ResetClock();
  // The per-frame time for finishing render entities, ms.
  void SetMaxRenderEntityLoadTime(int ms) { _maxRenderEntityLoadTime = ms; }
  // A game time before the last rendered one fails its check.
  void RenderFrame(game_engine::Renderer& renderer, uint32_t gameTime, float interpolation);

  // The last frame drawn again in `mode` (a screenshot's), once every
  // waiting render entity is finished, however long that takes; no frame
  // slots fire and no time passes.
  void RenderAgain(game_engine::Renderer& renderer, int mode);

  int GetLastRenderTime() const { return _lastRenderTime; }
  int GetLastFrameDuration() const { return _lastFrameDuration; }

 private:
  ClientSlots& _slots;
  RenderEntityHost& _renderEntities;
  int _maxRenderEntityLoadTime = 16;
  int _lastRenderTime = 0;
  float _lastInterpolation = 0;
  int _lastFrameStartTime = 0;
  int _lastFrameDuration = 0;
};

}  // namespace veldrin::client
