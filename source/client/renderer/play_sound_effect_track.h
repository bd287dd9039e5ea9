#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/renderer/render_effect_track.h"

namespace veldrin::audio {
class AudioManager;
class Sound;
}  // namespace veldrin::audio

namespace veldrin::client {

// A pooled positional sound that follows the entity, from a start time to
// its own end or an end time, fading out after Finish.
class PlaySoundEffectTrack : public RenderEffectTrack {
 public:
  PlaySoundEffectTrack(RenderEntity& entity, const std::shared_ptr<om::Effect>& effect,
                       const json::Node& track);
  ~PlaySoundEffectTrack() override;
  void Update(RenderInnerEffectList& list, const FrameStartInfo& info) override;
  void Finish() override;

  const std::shared_ptr<audio::Sound>& GetSound() const { return _sound; }

 private:
  // The path of "track": a string, or one of a "one_of" object's items.
  static std::string PickPath(const json::Node& track);

  audio::AudioManager& _audio;
  std::shared_ptr<audio::Sound> _sound;
  int32_t _effectStart = 0;
  int32_t _startTime = 0;
  int32_t _endTime = 0;
  bool _pendingPlay = true;
  int32_t _maxDistance = 100000;
  float _volume = 0.1f;
  float _fadeOutTime = 0;
  float _fadeElapsed = 0;
  bool _repeat = false;
};

}  // namespace veldrin::client
