/*
 * Times a stretch of silence by the clock alone, from construction until the channel fades it out.
 */
#include "audio/empty_track.h"

#include "core/log.h"

namespace veldrin::audio {

Channel::EmptyTrack::EmptyTrack(const TrackInfo& info, Clock clock) : Track(info), _clock(clock) {
  Play();
}

void Channel::EmptyTrack::Play() {
  LOG(audio, 7) << "[track\"" << _name << "\"] playing empty track for " << _info.GetDuration()
                << " ms";
  _startTime = _clock();
  _isPlaying = true;
}

void Channel::EmptyTrack::FadeOut(int32_t) { _isPlaying = false; }

int32_t Channel::EmptyTrack::GetRemainingMs() const {
  if (_info.IsLooping()) return kLooping;
  // The difference is cut to 32 bits and only then widened: a start at 4294967290 and a clock at
  // 94 give 100 ms, leaving 900 of 1000.
  const int64_t elapsed = static_cast<uint32_t>(_clock() - _startTime);
  const int64_t remaining = static_cast<int64_t>(_info.GetDuration()) - elapsed;
  return remaining > 0 ? static_cast<int32_t>(remaining) : 0;
}

}  // namespace veldrin::audio
