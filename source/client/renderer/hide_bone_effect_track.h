#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/renderer/render_effect_track.h"

namespace veldrin::client {

// Hides a bone from the track's start until the whole effect is over.
class HideBoneEffectTrack : public RenderEffectTrack {
 public:
  HideBoneEffectTrack(RenderEntity& entity, const std::shared_ptr<om::Effect>& effect,
                      const json::Node& track);
  ~HideBoneEffectTrack() override;
  void Update(RenderInnerEffectList& list, const FrameStartInfo& info) override;

 private:
  std::string _bone;
  int32_t _hideTime = 0;
  bool _hidden = false;
};

}  // namespace veldrin::client
