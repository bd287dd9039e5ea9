#pragma once

#include <cstdint>
#include <memory>

#include <SFML/Audio/Music.hpp>

#include "audio/input_stream.h"
#include "audio/track.h"

namespace veldrin::audio {

// Music streamed from a resource, fading in over the info's fade time and
// out when the channel tells it to. Its volume is the info's volume times
// the channel's, times the fade.
class Channel::MusicTrack : public Channel::Track {
 public:
  enum class FadeState { NotFading = 0, FadingIn = 1, FadingOut = 2 };

  // Throws the resource manager's exception when the name cannot be opened.
  MusicTrack(const TrackInfo& info, const float& channelVolume);
  ~MusicTrack() override;

  void FadeOut(int32_t ms) override;
  void Update(int32_t dt) override;
  void ApplyVolume() override;
  int32_t GetRemainingMs() const override;
  uint64_t GetMemoryUsage() const override;
  void Play() override;
  bool IsStarting() const override;

 private:
  void Stop();

  // Before the music, which SFML's thread reads it for: the music goes
  // first.
  std::unique_ptr<InputStream> _stream;
  sf::Music _music;
  const float& _channelVolume;
  FadeState _fadeState = FadeState::NotFading;
  int32_t _fadeDuration = -1;
  double _fadeProgress = 1.0;
  float _fadeElapsed = 0;
};

}  // namespace veldrin::audio
