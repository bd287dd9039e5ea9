#pragma once

#include <cstdint>

#include "audio/track.h"

namespace veldrin::audio {

// Silence for the info's duration. It never ends by itself: once its time
// is up it answers 0 remaining until it is faded out.
class Channel::EmptyTrack : public Channel::Track {
 public:
  EmptyTrack(const TrackInfo& info, Clock clock);

  void FadeOut(int32_t ms) override;
  void Update(int32_t) override {}
  void ApplyVolume() override {}
  int32_t GetRemainingMs() const override;
  uint64_t GetMemoryUsage() const override { return sizeof(*this); }
  void Play() override;

 private:
  Clock _clock;
  // Elapsed time is the wrapping difference from here, so a wrap of the
  // 32-bit clock does not end or stretch the silence.
  uint32_t _startTime = 0;
};

}  // namespace veldrin::audio
