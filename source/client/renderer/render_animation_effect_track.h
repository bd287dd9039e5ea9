#pragma once

#include <cstdint>
#include <memory>

#include "client/renderer/render_effect_track.h"

namespace veldrin::res {
class Animation;
}

namespace veldrin::client {

// Plays one animation of the entity's table from the track's start until
// its end time, or until its effect stops when it loops.
class RenderAnimationEffectTrack : public RenderEffectTrack {
 public:
  RenderAnimationEffectTrack(RenderEntity& entity, const std::shared_ptr<om::Effect>& effect,
                             const json::Node& track);
  void Update(RenderInnerEffectList& list, const FrameStartInfo& info) override;
  void Finish() override;

  const std::shared_ptr<res::Animation>& GetAnimation() const { return _animation; }
  float GetSpeed() const { return _speed; }

 private:
  std::shared_ptr<res::Animation> _animation;
  float _speed = 1.0f;
  int32_t _loops = 1;
  int32_t _blendTime = 200;
  int32_t _startTime = 0;
  int32_t _endTime = 0;
  int32_t _handle = 0;
};

}  // namespace veldrin::client
