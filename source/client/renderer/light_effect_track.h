#pragma once

#include <memory>

#include "client/renderer/render_effect_track.h"

namespace veldrin::game_engine {
class Light;
}

namespace veldrin::client {

// An animated light on the entity's node for as long as its effect runs.
class LightEffectTrack : public RenderEffectTrack {
 public:
  LightEffectTrack(RenderEntity& entity, const std::shared_ptr<om::Effect>& effect,
                   const json::Node& track);
  void Update(RenderInnerEffectList&, const FrameStartInfo&) override {}

 private:
  std::shared_ptr<game_engine::Light> _light;
};

}  // namespace veldrin::client
