#pragma once

#include <SFML/Audio/Sound.hpp>

namespace veldrin::audio {

// A volume as SFML takes it: OpenAL refuses a negative gain and keeps the
// old one (full volume, for a new source), so below 0 is silence.
inline float ToSfmlVolume(float volume) { return volume > 0 ? volume : 0.0f; }

// An SFML sound with the source setting SFML 2.5 does not offer: beyond
// the maximum distance the attenuation models stop attenuating further.
class Sound : public sf::Sound {
 public:
  using sf::Sound::Sound;

  void SetMaxDistance(float distance);
  float GetMaxDistance() const;
};

}  // namespace veldrin::audio
