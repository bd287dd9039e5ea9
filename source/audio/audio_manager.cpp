/*
 * Routes the client's sound requests to two channels and a pool of effects, and keeps the player's
 * volumes in step between them and the settings. The constructor reads the factors from the
 * settings, and SetPlayerVolume writes them back. Tracks are handed to a channel found by name.
 * Fades and queued tracks move on only in Update, which turns the clock into one time step shared
 * by both channels.
 */
#include "audio/audio_manager.h"

#include <cmath>

#include "audio/attenuation.h"
#include "audio/detail/map_bytes.h"
#include "core/config.h"
#include "core/log.h"

namespace veldrin::audio {
namespace {

bool IsVolumeFactor(float factor) { return std::isfinite(factor) && factor >= 0; }

}  // namespace

AudioManager::AudioManager(Clock clock)
    : _clock(clock), _musicChannel("music", clock), _ambientChannel("ambient", clock) {
  const core::Config& config = core::Config::GetInstance();
  _bgmVolume = config.Get<float>("audio.bgm_volume", 1.0f);
  _efxVolume = config.Get<float>("audio.efx_volume", 1.0f);
  _musicChannel.SetVolume(_bgmVolume);
  _ambientChannel.SetVolume(_efxVolume);
  // The map points at the member channels and owns nothing, so its entries hold only while this
  // object keeps its address.
  _channels.emplace("music", &_musicChannel);
  _channels.emplace("ambient", &_ambientChannel);
  // The pool's empty sound already holds SFML's OpenAL context, whose
  // setting this is.
  SetAttenuationFunc(
      FindAttenuationFunc(config.Get<std::string>("audio.attenuation_func", "inverse_clamp")));
}

AudioManager::~AudioManager() = default;

void AudioManager::SetPlayerVolume(float bgm, float efx) {
  // Both are checked before either is stored, so 0.5 together with NaN changes nothing at all.
  // Zero passes and means silence.
  if (!IsVolumeFactor(bgm) || !IsVolumeFactor(efx)) {
    // Neither the settings file nor OpenAL can take such a factor.
    LOG(audio, 1) << "ignoring player volumes " << bgm << " and " << efx
                  << ": a volume factor is a finite number of 0 or more";
    return;
  }
  _bgmVolume = bgm;
  _efxVolume = efx;
  _channels.at("music")->SetVolume(bgm);
  _channels.at("ambient")->SetVolume(efx);
  core::Config& config = core::Config::GetInstance();
  config.Set<float>("audio.bgm_volume", bgm);
  config.Set<float>("audio.efx_volume", efx);
}

Channel* AudioManager::FindChannel(const std::string& name) {
  const auto found = _channels.find(name);
  if (found != _channels.end()) return found->second;
  LOG(audio, 1) << "no audio channel named \"" << name << "\": the track is ignored";
  return nullptr;
}

void AudioManager::PlayTrack(const std::string& channel, const TrackInfo& info) {
  if (Channel* found = FindChannel(channel)) found->PlayTrack(info);
}

void AudioManager::QueueTrack(const std::string& channel, const TrackInfo& info) {
  if (Channel* found = FindChannel(channel)) found->QueueTrack(info);
}

void AudioManager::Update() {
  const uint32_t now = _clock();
  // A flag, not a time of 0: the clock may well read 0 after it wraps.
  if (!_hasUpdated) {
    _lastUpdateTime = now;
    _hasUpdated = true;
  }
  // Unsigned subtraction carries over the wrap: from 4294967290 to 4 gives 10 ms.
  const auto dt = static_cast<int32_t>(now - _lastUpdateTime);
  _lastUpdateTime = now;
  for (const auto& [name, channel] : _channels) channel->Update(dt);
}

bool AudioManager::IsAnyTrackStarting() const {
  return _musicChannel.IsAnyTrackStarting() || _ambientChannel.IsAnyTrackStarting();
}

void AudioManager::ReportMemoryUsage(MemoryTable& table) const {
  uint64_t bytes = _pool.GetMemoryUsage() + detail::MapBytes(_channels);
  // Each channel counts its own object, queue and tracks, so only the pool and the map are added
  // besides.
  for (const auto& [name, channel] : _channels) bytes += channel->GetMemoryUsage();
  table[kMemoryGroup][nullptr] = bytes;
}

}  // namespace veldrin::audio
