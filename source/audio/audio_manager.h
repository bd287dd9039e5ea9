#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "audio/channel.h"
#include "audio/sound.h"
#include "audio/sound_pool.h"
#include "audio/track_info.h"
#include "core/clock.h"
#include "core/singleton.h"

namespace veldrin::audio {

// The client's memory table: group to item to bytes. Both names are string
// literals, keyed by their address.
using MemoryTable = std::unordered_map<const char*, std::unordered_map<const char*, uint64_t>>;

// The group the manager reports under, with a null item.
inline constexpr char kMemoryGroup[] = "AudioManager";

// The client's one owner of sound: the channels "music" and "ambient", the
// sound effects and the player's two volume factors ("audio.bgm_volume" for
// music, "audio.efx_volume" for effects and the ambient channel). Client
// thread only; SFML streams music on threads of its own.
class AudioManager : public core::Singleton<AudioManager> {
 public:
  static constexpr core::ExitSlot kExitSlot = core::ExitSlot::kAudioManager;
  // Tests hand in a clock of their own.
  explicit AudioManager(Clock clock = &perfmon::GetCurrentTime);
  ~AudioManager() override;
  AudioManager(const AudioManager&) = delete;
  AudioManager& operator=(const AudioManager&) = delete;

  float GetBgmVolume() const { return _bgmVolume; }
  float GetEfxVolume() const { return _efxVolume; }
  // Applies the factors to the channels and stores them in the settings.
  // Sounds already playing keep their volume. A negative or non-finite
  // factor changes nothing.
  void SetPlayerVolume(float bgm, float efx);

  bool HasChannel(const std::string& name) const { return _channels.count(name) != 0; }
  // A channel name other than "music" or "ambient" is logged and ignored.
  void PlayTrack(const std::string& channel, const TrackInfo& info);
  void QueueTrack(const std::string& channel, const TrackInfo& info);

  int32_t PlaySound(const std::string& path, int volume) {
    return _pool.PlaySound(path, volume, _efxVolume);
  }
  bool StopSound(int32_t id) { return _pool.StopSound(id); }
  std::shared_ptr<Sound> GetSound(const std::string& path, int limit) {
    return _pool.GetSound(path, limit);
  }

  // Advances both channels by the clock's milliseconds since the previous
  // call (0 on the first), across a wrap of the 32-bit clock too.
  void Update();
  // Either channel's IsAnyTrackStarting.
  bool IsAnyTrackStarting() const;

  void ReportMemoryUsage(MemoryTable& table) const;

 private:
  Channel* FindChannel(const std::string& name);

  Clock _clock;
  SoundPool _pool;
  uint32_t _lastUpdateTime = 0;
  bool _hasUpdated = false;
  float _efxVolume = 1.0f;
  float _bgmVolume = 1.0f;
  std::unordered_map<std::string, Channel*> _channels;
  Channel _musicChannel;
  Channel _ambientChannel;
};

}  // namespace veldrin::audio
