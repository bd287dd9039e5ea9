#pragma once

#include <cstdint>
#include <memory>

#include "client/renderer/render_effect_track.h"
#include "lib/json/node.h"

namespace veldrin::game_engine {
class Billboard;
}

namespace veldrin::client {

// A screen-space billboard over the entity's bounds, made once the node has
// bounds, until the effect ends.
class ActivityOverlayEffectTrack : public RenderEffectTrack {
 public:
  ActivityOverlayEffectTrack(RenderEntity& entity, const std::shared_ptr<om::Effect>& effect,
                             const json::Node& track);
  void Update(RenderInnerEffectList& list, const FrameStartInfo& info) override;

 private:
  std::shared_ptr<game_engine::Billboard> _overlay;
  json::Node _material;
  int32_t _width = 64;
  int32_t _height = 64;
  int32_t _yOffset = 0;
  bool _created = false;
};

}  // namespace veldrin::client
