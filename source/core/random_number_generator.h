#pragma once

#include <cstdint>
#include <iosfwd>

#include "core/mersenne_twister.h"

namespace veldrin::math {

// A seedable Mersenne-twister source with fixed draw rules, so that a seed
// (or a saved text form) always yields the same results on every platform.
class RandomNumberGenerator {
 public:
  // Seeded from the low 32 bits of the monotonic clock in nanoseconds.
  RandomNumberGenerator();
  explicit RandomNumberGenerator(unsigned int seed);

  // A seed of 0 is taken as 4294967295.
  void SetSeed(unsigned int seed);

  // Uniform over the closed range; bounds given the wrong way round are
  // logged and swapped.
  int GetInt(int min, int max);
  template <typename T>
  T GetInt(T min, T max);

  template <typename T>
  T GetReal(T min, T max);

  double GetGaussian(double mean, double stddev);

  // The first GetReal<double> of a generator seeded with `seed`, or of a
  // default-constructed one, without building the generator's state.
  static double FirstReal(unsigned int seed, double min, double max);
  static double FreshReal(double min, double max);

  // Text form: "RandomNumberGenerator(" + 624 words each followed by a blank + ")".
  friend std::ostream& operator<<(std::ostream& out, const RandomNumberGenerator& rng);
  // Throws on malformed text and then leaves the generator unchanged.
  friend std::istream& operator>>(std::istream& in, RandomNumberGenerator& rng);

 private:
  double NextCanonical();

  MersenneTwister engine_;
};

// Explicitly instantiated in the .cpp for these types only.
extern template unsigned int RandomNumberGenerator::GetInt<unsigned int>(unsigned int,
                                                                         unsigned int);
extern template unsigned long long RandomNumberGenerator::GetInt<unsigned long long>(
    unsigned long long, unsigned long long);
extern template float RandomNumberGenerator::GetReal<float>(float, float);
extern template double RandomNumberGenerator::GetReal<double>(double, double);

// The calling thread's generator, clock-seeded on first use; the reference
// stays valid until the process exits.
RandomNumberGenerator& GetDefaultRng();

}  // namespace veldrin::math
