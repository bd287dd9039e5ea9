/*
 * Makes test tones as encoded files and measures tones in rendered audio. EncodeTone writes
 * through a temporary file, because SFML picks the encoder by the extension, and returns its
 * bytes. ToneEnvelope turns samples into one level per window, and the remaining functions search
 * or average that list by window index.
 */
#include "audio/tests/clips.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <SFML/Audio/OutputSoundFile.hpp>

namespace veldrin::audio::testing {
namespace {

// With the process id in the name, keeps parallel calls and test processes off each other's files.
std::atomic<int> counter{0};

}  // namespace

std::string EncodeTone(const std::string& extension, double frequency, double seconds,
                       double amplitude, unsigned channels, unsigned rate) {
  const auto path =
      std::filesystem::temp_directory_path() /
      ("veldrin_clip_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + extension);
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<sf::Int16> samples(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const double value = amplitude * std::sin(2 * M_PI * frequency * i / rate);
    for (unsigned c = 0; c < channels; ++c)
      samples[i * channels + c] = static_cast<sf::Int16>(std::lround(value * 32767));
  }
  {
    // Closed by the end of this scope, so the file is complete before it is read back.
    sf::OutputSoundFile file;
    if (!file.openFromFile(path.string(), rate, channels))
      throw std::runtime_error("cannot encode " + path.string());
    file.write(samples.data(), samples.size());
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(path);
  return bytes.str();
}

// Goertzel's filter, one window at a time: a sine of amplitude A gives about A when whole cycles
// fill the window, as 500 Hz does in 10 ms with 5. A partial window at the end is dropped. The
// window must hold at least one sample.
std::vector<double> ToneEnvelope(const Rendered& rendered, double frequency, unsigned windowMs) {
  const size_t window = rendered.rate * windowMs / 1000;
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / rendered.rate);
  std::vector<double> envelope;
  for (size_t start = 0; start + window <= rendered.samples.size(); start += window) {
    double s1 = 0, s2 = 0;
    for (size_t i = start; i < start + window; ++i) {
      const double s0 = rendered.samples[i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Rounding can push the power just below 0, where sqrt gives NaN.
    envelope.push_back(2 * std::sqrt(std::max(power, 0.0)) / window);
  }
  return envelope;
}

int FirstWindowReaching(const std::vector<double>& envelope, double level, size_t from) {
  for (size_t i = from; i < envelope.size(); ++i) {
    if (envelope[i] >= level) return static_cast<int>(i);
  }
  return -1;
}

// Strictly below: a window equal to the level counts as reaching it.
int FirstWindowBelow(const std::vector<double>& envelope, double level, size_t from) {
  for (size_t i = from; i < envelope.size(); ++i) {
    if (envelope[i] < level) return static_cast<int>(i);
  }
  return -1;
}

double MeanOf(const std::vector<double>& envelope, size_t from, size_t to) {
  // `to` is exclusive; an empty range throws, so the division below never has a zero count.
  if (to > envelope.size() || from >= to) throw std::out_of_range("no such windows");
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += envelope[i];
  return sum / static_cast<double>(to - from);
}

}  // namespace veldrin::audio::testing
