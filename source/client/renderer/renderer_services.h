#pragma once

#include <functional>
#include <memory>

#include "client/renderer/render_process.h"
#include "core/guard.h"

namespace veldrin::game_engine {
class RenderNode;
}  // namespace veldrin::game_engine

namespace veldrin::om {
class Entity;
}  // namespace veldrin::om

namespace veldrin::client {

// The few client services the renderers of this folder subscribe to, and
// the process's services they draw with. The client fills them from its
// own slots; tests drive them by hand. Each subscription ends when its
// guard is cleared.
struct RendererServices {
  // Right before each frame is rendered.
  std::function<core::Guard(std::function<void()>)> onRenderFrameStart;
  // The "show debug shapes" value: called at once with the current value
  // when there is one, then on every change.
  std::function<core::Guard(std::function<void(int)>)> onShowDebugShapesChanged;
  // The window's new size in pixels.
  std::function<core::Guard(std::function<void(int width, int height)>)> onScreenResize;
  // The client's record that a node belongs to an entity, for its scene
  // queries.
  std::function<core::Guard(const std::shared_ptr<game_engine::RenderNode>&,
                            const std::shared_ptr<om::Entity>&)>
      registerRenderNodeEntity;
  RenderProcess process;
};

}  // namespace veldrin::client
