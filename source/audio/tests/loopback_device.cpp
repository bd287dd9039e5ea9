/*
 * Mixes OpenAL's output into memory on request, so that a test can measure what would be heard.
 * The constructor lets SFML open its device first, then puts a loopback context in its place; the
 * destructor puts the former context back. Each RenderStep appends to one sample buffer, whose
 * length also serves as the clock that RenderedMs reads through the static live_.
 */
#include "audio/tests/loopback_device.h"

#include <stdexcept>

#include <AL/alext.h>
#include <SFML/Audio/AlResource.hpp>

namespace veldrin::audio::testing {
namespace {

template <typename F>
F FindEntry(const char* name) {
  const auto entry = reinterpret_cast<F>(alcGetProcAddress(nullptr, name));
  if (!entry) throw std::runtime_error(std::string("OpenAL has no ") + name);
  return entry;
}

}  // namespace

// SFML opens its device with its first audio object and makes that
// device's context current; held, it stays open under ours.
struct LoopbackDevice::SfmlDevice : sf::AlResource {};

LoopbackDevice::LoopbackDevice() : sfml_(std::make_unique<SfmlDevice>()) {
  if (live_) throw std::logic_error("one loopback device at a time");
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"))
    throw std::runtime_error("OpenAL has no ALC_SOFT_loopback");
  device_ = FindEntry<LPALCLOOPBACKOPENDEVICESOFT>("alcLoopbackOpenDeviceSOFT")(nullptr);
  if (!device_) throw std::runtime_error("cannot open OpenAL's loopback device");
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                               ALC_MONO_SOFT,
                               ALC_FORMAT_TYPE_SOFT,
                               ALC_SHORT_SOFT,
                               ALC_FREQUENCY,
                               static_cast<ALCint>(kRate),
                               0};
  context_ = alcCreateContext(device_, attributes);
  // No destructor runs after a throwing constructor, so the device is closed by hand.
  if (!context_) {
    alcCloseDevice(device_);
    throw std::runtime_error("the loopback device refuses mono 16-bit samples at 44100 Hz");
  }
  previous_ = alcGetCurrentContext();
  alcMakeContextCurrent(context_);
  live_ = this;
}

LoopbackDevice::~LoopbackDevice() {
  live_ = nullptr;
  // A context must not be current when it is destroyed, and its device closes only after it. The
  // sfml_ member goes last, so previous_ is still valid here.
  alcMakeContextCurrent(previous_);
  alcDestroyContext(context_);
  alcCloseDevice(device_);
}

void LoopbackDevice::RenderStep() {
  static const auto render = FindEntry<LPALCRENDERSAMPLESSOFT>("alcRenderSamplesSOFT");
  const size_t at = samples_.size();
  // The write pointer is taken after the resize, which may move the buffer.
  samples_.resize(at + kStepFrames);
  render(device_, samples_.data() + at, kStepFrames);
}

uint32_t LoopbackDevice::RenderedMs() {
  // The integer division gives 44 samples per millisecond, and a step is 440 samples, so each step
  // counts as exactly 10 ms.
  return live_ ? static_cast<uint32_t>(live_->samples_.size() / (kRate / 1000)) : 0;
}

Rendered LoopbackDevice::GetRendered() const {
  Rendered rendered;
  rendered.rate = kRate;
  rendered.samples.reserve(samples_.size());
  for (const int16_t sample : samples_) rendered.samples.push_back(sample / 32768.0);
  return rendered;
}

}  // namespace veldrin::audio::testing
