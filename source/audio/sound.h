#pragma once

#include <SFML/Audio/Sound.hpp>

namespace veldrin::audio {

// An SFML sound with the source setting SFML 2.5 does not offer: beyond
// the maximum distance the attenuation models stop attenuating further.
class Sound : public sf::Sound {
 public:
  using sf::Sound::Sound;

  void SetMaxDistance(float distance);
  float GetMaxDistance() const;
};

}  // namespace veldrin::audio
