#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <SFML/Audio/SoundBuffer.hpp>

#include "audio/sound.h"

namespace veldrin::audio {

// Sound effects: each path decoded once and kept, played through a pool of
// at most kMaxSounds sounds. Stopped sounds leave the pool only when it is
// full or when a path reaches its instance limit, so most requests scan
// nothing. Whoever cannot be given a sound gets the empty one: id 0, no
// buffer, silent. Client thread only.
class SoundPool {
 public:
  static constexpr size_t kMaxSounds = 200;

  struct SoundEntry {
    std::string path;  // empty for the empty sound
    std::shared_ptr<Sound> sound;
    int32_t id = 0;        // 1, 2, 3 ... in order of creation; 0 for the empty sound
    bool counted = false;  // against the path's instance limit
  };

  // Makes the first audio object, and with it SFML's OpenAL context.
  SoundPool();
  ~SoundPool();
  SoundPool(const SoundPool&) = delete;
  SoundPool& operator=(const SoundPool&) = delete;

  // Plays at volume (0 to 100) times `factor`; the sound's id, 0 when none
  // could be had. The paths below throw the resource manager's exception
  // when they cannot be opened.
  int32_t PlaySound(const std::string& path, int volume, float factor);
  // Stops the first pooled sound of that id that is not stopped already.
  bool StopSound(int32_t id);
  // A paused sound of the path; `limit` above 0 caps the pooled sounds of
  // the path. The caller plays, places and stops it.
  std::shared_ptr<Sound> GetSound(const std::string& path, int limit);

  // Buffers, their map, the instance counts and the pool, in bytes.
  uint64_t GetMemoryUsage() const;
  // Collections that walked the pool, for the claim that below kMaxSounds
  // only limited paths make one.
  uint64_t GetScanCount() const { return _scans; }

 private:
  // The entry made, or the empty sound's: valid until the pool next changes.
  const SoundEntry& AcquireSound(const std::string& path, int limit);
  void CollectStoppedSounds(bool force);
  // The decoded effect, or null after logging when it cannot be decoded.
  const sf::SoundBuffer* FindBuffer(const std::string& path);
  void Uncount(const std::string& path);
  int32_t NextSoundId();

  // A path whose decoding failed keeps an entry without a buffer.
  std::unordered_map<std::string, std::unique_ptr<sf::SoundBuffer>> _buffers;
  std::vector<SoundEntry> _sounds;
  SoundEntry _emptySound;
  std::unordered_map<std::string, int32_t> _instanceCounts;
  int32_t _lastSoundId = 0;
  uint64_t _scans = 0;
};

}  // namespace veldrin::audio
