/*
 * Reads and writes the maximum distance directly on m_source, the OpenAL source behind the SFML
 * sound.
 */
#include "audio/sound.h"

#include <AL/al.h>

namespace veldrin::audio {

void Sound::SetMaxDistance(float distance) { alSourcef(m_source, AL_MAX_DISTANCE, distance); }

float Sound::GetMaxDistance() const {
  ALfloat distance = 0;
  alGetSourcef(m_source, AL_MAX_DISTANCE, &distance);
  return distance;
}

}  // namespace veldrin::audio
