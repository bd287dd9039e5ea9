/*
 * Hands out sounds from a bounded pool over a cache of decoded buffers. PlaySound and GetSound
 * both go through AcquireSound, which collects stopped sounds if it must, books an instance for
 * limited paths, finds the buffer and adds a paused entry. A booking belongs to its entry: it is
 * taken back when the entry is collected or when no entry comes of it. Refusals end in the shared
 * empty sound.
 */
#include "audio/sound_pool.h"

#include <climits>
#include <utility>

#include "audio/detail/map_bytes.h"
#include "audio/input_stream.h"
#include "audio/sfml_errors.h"
#include "core/log.h"

namespace veldrin::audio {
namespace {

// Every pooled sound starts paused: in use, but not audible yet.
std::shared_ptr<Sound> MakePausedSound(const sf::SoundBuffer* buffer) {
  auto sound = buffer ? std::make_shared<Sound>(*buffer) : std::make_shared<Sound>();
  // Pausing a source that never played leaves it stopped, and the next collection would drop the
  // sound before its caller starts it.
  sound->play();
  sound->pause();
  return sound;
}

}  // namespace

SoundPool::SoundPool() {
  RouteSfmlErrorsToLog();
  _emptySound.sound = MakePausedSound(nullptr);
  // At full capacity from the start, push_back never moves the entries.
  _sounds.reserve(kMaxSounds);
}

SoundPool::~SoundPool() {
  // Buffers go first; SFML detaches the sounds that still use them, some of
  // which callers may keep.
  for (auto& [path, buffer] : _buffers) buffer.reset();
}

int32_t SoundPool::PlaySound(const std::string& path, int volume, float factor) {
  const SoundEntry& entry = AcquireSound(path, 0);
  entry.sound->setVolume(ToSfmlVolume(static_cast<float>(volume) * factor));
  entry.sound->play();
  return entry.id;
}

bool SoundPool::StopSound(int32_t id) {
  for (const SoundEntry& entry : _sounds) {
    // Ids repeat after the wrap in NextSoundId, so a stopped entry does not end the search.
    if (entry.id != id || entry.sound->getStatus() == sf::SoundSource::Stopped) continue;
    entry.sound->stop();
    return true;
  }
  return false;
}

std::shared_ptr<Sound> SoundPool::GetSound(const std::string& path, int limit) {
  return AcquireSound(path, limit).sound;
}

const SoundPool::SoundEntry& SoundPool::AcquireSound(const std::string& path, int limit) {
  if (limit >= 1) {
    const auto count = _instanceCounts.find(path);
    CollectStoppedSounds(count != _instanceCounts.end() && count->second >= limit);
  } else {
    CollectStoppedSounds(false);
  }
  if (_sounds.size() >= kMaxSounds) {
    LOG(audio, 1) << "ran out of sounds!  count size: " << _instanceCounts.size();
    return _emptySound;
  }

  // PlaySound passes 0, so its sounds neither use up a path's limit nor are held by it.
  const bool counted = limit > 0;
  if (counted) {
    // Looked up again: the collection may have changed the counts.
    int32_t& instances = _instanceCounts.try_emplace(path, 0).first->second;
    if (instances >= limit) return _emptySound;
    ++instances;
  }

  const sf::SoundBuffer* buffer = nullptr;
  try {
    buffer = FindBuffer(path);
  } catch (...) {
    // An increment no entry holds would never be taken back.
    if (counted) Uncount(path);
    throw;
  }
  if (!buffer) {
    if (counted) Uncount(path);
    return _emptySound;
  }

  _sounds.push_back(SoundEntry{path, MakePausedSound(buffer), NextSoundId(), counted});
  return _sounds.back();
}

const sf::SoundBuffer* SoundPool::FindBuffer(const std::string& path) {
  std::unique_ptr<sf::SoundBuffer>& cached = _buffers[path];
  // A null entry from an earlier failure is no hit: the path is decoded again on each request.
  if (cached) return cached.get();
  auto buffer = std::make_unique<sf::SoundBuffer>();
  bool decoded = false;
  {
    InputStream stream(path);
    decoded = buffer->loadFromStream(stream);
  }
  if (!decoded) {
    LOG(audio, 1) << "Can't find Sound Effect! " << path;
    return nullptr;
  }
  cached = std::move(buffer);
  return cached.get();
}

void SoundPool::Uncount(const std::string& path) {
  const auto count = _instanceCounts.find(path);
  if (count == _instanceCounts.end()) return;
  if (count->second <= 1) {
    _instanceCounts.erase(count);
  } else {
    --count->second;
  }
}

int32_t SoundPool::NextSoundId() {
  // Ids stay positive: 0 is the empty sound's.
  _lastSoundId = _lastSoundId == INT32_MAX ? 1 : _lastSoundId + 1;
  return _lastSoundId;
}

void SoundPool::CollectStoppedSounds(bool force) {
  if (!force && _sounds.size() < kMaxSounds) return;
  ++_scans;
  size_t j = 0;
  size_t n = _sounds.size();
  while (j < n) {
    SoundEntry& entry = _sounds[j];
    if (entry.sound->getStatus() != sf::SoundSource::Stopped) {
      ++j;
      continue;
    }
    if (entry.counted) Uncount(entry.path);
    --n;
    // The last remaining entry fills the gap and j stays, so the moved entry is checked next. With
    // A, B, C and A stopped, C lands at 0 and n is 2.
    if (j != n) entry = std::move(_sounds[n]);
  }
  _sounds.resize(n);
}

uint64_t SoundPool::GetMemoryUsage() const {
  uint64_t bytes = detail::MapBytes(_buffers) + detail::MapBytes(_instanceCounts) +
                   _sounds.capacity() * sizeof(SoundEntry);
  // Samples are 16-bit: one second of mono at 44100 Hz adds 88200 bytes.
  for (const auto& [path, buffer] : _buffers) {
    if (buffer) bytes += buffer->getSampleCount() * 2;
  }
  return bytes;
}

}  // namespace veldrin::audio
