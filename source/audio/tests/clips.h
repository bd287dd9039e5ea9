#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veldrin::audio::testing {

// A sine tone as the bytes of a sound file; `extension` (".wav", ".ogg",
// ".flac") picks the format, as for sf::OutputSoundFile.
std::string EncodeTone(const std::string& extension, double frequency, double seconds,
                       double amplitude = 0.5, unsigned channels = 1, unsigned rate = 44100);

// Mono samples as -1 to 1, with their rate.
struct Rendered {
  std::vector<double> samples;
  unsigned rate = 0;
};

// The amplitude of `frequency` in consecutive windows of `windowMs`
// (Goertzel), so tones of different frequencies are told apart.
std::vector<double> ToneEnvelope(const Rendered& rendered, double frequency, unsigned windowMs);

// The first window index at or after `from` whose value reaches `level`;
// -1 when none does.
int FirstWindowReaching(const std::vector<double>& envelope, double level, size_t from = 0);

// The first window index at or after `from` whose value is below `level`;
// -1 when none is.
int FirstWindowBelow(const std::vector<double>& envelope, double level, size_t from = 0);

// Mean of windows [from, to).
double MeanOf(const std::vector<double>& envelope, size_t from, size_t to);

}  // namespace veldrin::audio::testing
