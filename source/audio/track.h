#pragma once

#include <climits>
#include <cstdint>

#include "audio/channel.h"
#include "audio/track_info.h"

namespace veldrin::audio {

// What a channel plays or fades out; made playing, and started by the
// derived constructor.
class Channel::Track {
 public:
  static constexpr int kLooping = INT_MAX;  // remaining ms of a looping track

  explicit Track(const TrackInfo& info) : _info(info) {}
  virtual ~Track() = default;
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;

  // 0 stops at once.
  virtual void FadeOut(int32_t ms) = 0;
  virtual void Update(int32_t dt) = 0;
  virtual void ApplyVolume() = 0;
  virtual int32_t GetRemainingMs() const = 0;
  virtual uint64_t GetMemoryUsage() const = 0;
  virtual void Play() = 0;
  // True while the track's sound was told to play and has not started yet.
  virtual bool IsStarting() const { return false; }

  TrackInfo GetInfo() const { return _info; }
  const std::string& GetName() const { return _name; }
  bool IsPlaying() const { return _isPlaying; }
  // Set when the track's data could not be decoded: it stays silent.
  bool IsBroken() const { return _isBroken; }
  void RemoveListEntry(const std::string& name) { _info.RemoveTrack(name); }

 protected:
  TrackInfo _info;
  const std::string _name = _info.GetName();
  bool _isPlaying = true;
  bool _isBroken = false;
};

}  // namespace veldrin::audio
