#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <AL/alc.h>

#include "audio/tests/clips.h"

namespace veldrin::audio::testing {

// OpenAL Soft's loopback device as the process's current context, mixed
// only when the test asks: mono 16-bit samples at 44100 Hz, kept for
// reading. Make it before the audio objects of the test, which then play
// into it, and destroy them before it. SFML's own device is held open
// meanwhile, so SFML never replaces the current context.
class LoopbackDevice {
 public:
  static constexpr unsigned kRate = 44100;
  static constexpr unsigned kStepMs = 10;
  static constexpr unsigned kStepFrames = kRate / 1000 * kStepMs;

  LoopbackDevice();
  ~LoopbackDevice();
  LoopbackDevice(const LoopbackDevice&) = delete;
  LoopbackDevice& operator=(const LoopbackDevice&) = delete;

  // Mixes the next 10 ms.
  void RenderStep();
  // Milliseconds mixed by the live device: the tests' audio clock.
  static uint32_t RenderedMs();
  Rendered GetRendered() const;

 private:
  struct SfmlDevice;

  std::unique_ptr<SfmlDevice> sfml_;
  ALCcontext* previous_ = nullptr;
  ALCdevice* device_ = nullptr;
  ALCcontext* context_ = nullptr;
  std::vector<int16_t> samples_;
  static inline const LoopbackDevice* live_ = nullptr;
};

}  // namespace veldrin::audio::testing
