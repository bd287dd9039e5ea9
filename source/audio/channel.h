#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "audio/track_info.h"

namespace veldrin::audio {

// A millisecond clock that wraps at 32 bits; perfmon::GetCurrentTime in
// the engine, a hand-set one in tests.
using Clock = uint32_t (*)();

// One strand of background audio: tracks that cross-fade into each other.
// What plays next is queued, or drawn at random from the track list of what
// plays. Client thread only.
class Channel {
 public:
  class Track;
  class EmptyTrack;
  class MusicTrack;

  // `name` ("music", "ambient") must outlive the channel.
  explicit Channel(const char* name, Clock clock);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Fades out what plays over the info's fade time and starts the info's
  // track now; the queue is emptied. Throws the resource manager's
  // exception when the track's name cannot be opened.
  void PlayTrack(const TrackInfo& info);
  // Starts at an Update, once what plays has no more than the info's fade
  // time left.
  void QueueTrack(const TrackInfo& info);
  void SetVolume(float volume);
  float GetVolume() const { return _volume; }
  void Update(int32_t dt);
  // Whether a track waits for SFML's thread to start its music: what is
  // rendered meanwhile misses it.
  bool IsAnyTrackStarting() const;

  uint64_t GetMemoryUsage() const;

 private:
  void StopTracks(int32_t fadeMs);
  void QueueRandomTrack(TrackInfo info);
  std::unique_ptr<Track> CreateTrack(const TrackInfo& info);
  // Starts the queue's head and fades out the rest; a head that cannot be
  // opened or decoded is dropped instead, and its name leaves the lists of
  // what plays.
  void StartQueuedTrack();
  bool IsAnyTrackLooping() const;

  const char* _name;
  Clock _clock;
  std::vector<std::unique_ptr<Track>> _playing;
  std::deque<TrackInfo> _queue;
  float _volume = 1.0f;  // music tracks read it through a reference
};

}  // namespace veldrin::audio
