#include "audio/music_track.h"

#include <algorithm>

#include "audio/sound.h"
#include "core/log.h"

namespace veldrin::audio {

Channel::MusicTrack::MusicTrack(const TrackInfo& info, const float& channelVolume)
    : Track(info), _channelVolume(channelVolume) {
  Play();
}

Channel::MusicTrack::~MusicTrack() { _music.stop(); }

void Channel::MusicTrack::Play() {
  _music.stop();
  if (_name.empty()) return;
  // The old stream goes only after the new one is in place; the music that
  // read it is stopped.
  _stream = std::make_unique<InputStream>(_name);
  if (!_music.openFromStream(*_stream)) {
    LOG(audio, 0) << "[track\"" << _name << "\"] Can't find Music for track" << _name;
    _isBroken = true;
    return;
  }
  float startVolume = 0;
  if (_info.GetFade() <= 0) {
    _fadeState = FadeState::NotFading;
    startVolume = static_cast<float>(_info.GetVolume()) * _channelVolume;
  } else {
    _fadeState = FadeState::FadingIn;
    _fadeElapsed = 0;
    _fadeDuration = _info.GetFade();
  }
  LOG(audio, 7) << "[track\"" << _name << "\"] playing track.";
  _isPlaying = true;
  _music.setVolume(ToSfmlVolume(startVolume));
  _music.setLoop(_info.IsLooping());
  _music.play();
}

void Channel::MusicTrack::Update(int32_t dt) {
  if (_fadeState == FadeState::NotFading) return;
  _fadeElapsed += static_cast<float>(dt);
  _fadeProgress = _fadeElapsed / static_cast<float>(_fadeDuration);
  const double level =
      std::clamp(_fadeState == FadeState::FadingIn ? _fadeProgress : 1.0 - _fadeProgress, 0.0, 1.0);
  _music.setVolume(ToSfmlVolume(static_cast<float>(_info.GetVolume() * level * _channelVolume)));
  if (_fadeElapsed < static_cast<float>(_fadeDuration)) return;
  if (_fadeState == FadeState::FadingOut) Stop();
  _fadeState = FadeState::NotFading;
  _fadeElapsed = 0;
}

void Channel::MusicTrack::Stop() {
  _music.stop();
  _isPlaying = false;
  _fadeState = FadeState::NotFading;
  _fadeProgress = 0;
  _fadeElapsed = 0;
  _fadeDuration = -1;
}

void Channel::MusicTrack::FadeOut(int32_t ms) {
  // A running fade-out that ends sooner than `ms` goes on as it is.
  if (_fadeState == FadeState::FadingOut &&
      static_cast<double>(_fadeDuration) * _fadeProgress <= ms)
    return;
  // Elapsed time and progress stay, so a fade-out that interrupts a fade-in
  // continues from where the fade-in was.
  _fadeState = FadeState::FadingOut;
  _fadeDuration = ms;
  if (ms == 0) Stop();
}

void Channel::MusicTrack::ApplyVolume() {
  _music.setVolume(ToSfmlVolume(static_cast<float>(_info.GetVolume()) * _channelVolume));
}

int32_t Channel::MusicTrack::GetRemainingMs() const {
  if (_music.getStatus() != sf::SoundSource::Playing) return 0;
  if (_info.IsLooping()) return kLooping;
  return _music.getDuration().asMilliseconds() - _music.getPlayingOffset().asMilliseconds();
}

// SFML's thread fills the queue and starts the source after play(), and
// restarts it after an underrun; meanwhile the stream reports playing and
// its source does not.
bool Channel::MusicTrack::IsStarting() const {
  return _music.getStatus() == sf::SoundSource::Playing &&
         _music.sf::SoundSource::getStatus() != sf::SoundSource::Playing;
}

uint64_t Channel::MusicTrack::GetMemoryUsage() const {
  const uint64_t streamBytes =
      _stream ? static_cast<uint64_t>(std::max<sf::Int64>(_stream->getSize(), 0)) : 0;
  return streamBytes + _info.GetMemoryUsage() + sizeof(*this);
}

}  // namespace veldrin::audio
