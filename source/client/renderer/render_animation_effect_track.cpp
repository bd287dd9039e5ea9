/*
 * Runs one animation on an entity for the length of an effect track. The constructor turns the
 * track's settings into absolute start and end times, and Update compares these with the frame's
 * time to start the animation once and later finish it. A nonzero handle means that the animation
 * was started, and Finish uses it to stop the playback.
 */
#include "client/renderer/render_animation_effect_track.h"

#include <algorithm>

#include "client/core/frame_start_info.h"
#include "client/renderer/animation_controller.h"
#include "client/renderer/render_entity.h"
#include "lib/json/node.h"
#include "om/components/effect.h"
#include "resources/animation.h"

namespace veldrin::client {

RenderAnimationEffectTrack::RenderAnimationEffectTrack(RenderEntity& entity,
                                                       const std::shared_ptr<om::Effect>& effect,
                                                       const json::Node& track)
    : RenderEffectTrack(entity, *effect, "animation") {
  const int effectStart = effect->GetStartTime();
  _animation = entity.GetAnimationController().GetAnimation(track.Get<std::string>("animation"));
  if (!_animation) {
    // Finishes at the first update.
    _endTime = effectStart;
    return;
  }
  // The floor keeps the division for the end time away from zero and negative speeds.
  _speed = std::max(track.Get<float>("speed", 1.0f), 0.01f);
  _blendTime = std::max(track.Get<int>("blend_time", 200), 0);
  const bool loop = track.Get<bool>("loop", false);
  _loops = loop ? 0 : 1;
  _startTime = effectStart + GetTrackStartTime(track);
  if (loop) {
    // Update takes 0 as no end time, so a loop runs until Finish is called from outside.
    _endTime = 0;
  } else if (track.FindMember("end_time")) {
    _endTime = effectStart + track.Get<int>("end_time");
  } else {
    // A higher speed shortens the time: a duration of 3000 at speed 1.5 gives 2000.
    _endTime = effectStart + static_cast<int>(_animation->GetDuration() / _speed);
  }
}

void RenderAnimationEffectTrack::Update(RenderInnerEffectList&, const FrameStartInfo& info) {
  // Tested before the start, so a track whose end has already passed finishes without starting its
  // animation.
  if (_endTime != 0 && info.now >= _endTime) {
    Finish();
    return;
  }
  // The zero handle keeps later frames from starting it again.
  if (_handle == 0 && info.now >= _startTime) {
    _handle = _entity.GetAnimationController().StartAnimation(
        _animation, 0, _animation->GetDuration(), _speed, _loops, _blendTime);
  }
}

void RenderAnimationEffectTrack::Finish() {
  _state = FINISHED;
  if (_handle != 0) _entity.GetAnimationController().StopAnimation(_handle);
}

}  // namespace veldrin::client
