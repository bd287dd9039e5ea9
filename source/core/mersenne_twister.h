#pragma once

#include <array>
#include <cstdint>

namespace veldrin::math {

// The 32-bit Mersenne twister MT19937. The state is kept as two generations
// of 624 words, so the 624 recurrence words that precede the next output can
// always be read back (the text form of a generator needs them), while the
// twist still runs a whole generation at a time.
class MersenneTwister {
 public:
  static constexpr int kStateWords = 624;
  using State = std::array<uint32_t, kStateWords>;

  explicit MersenneTwister(uint32_t seed = 5489u) { Seed(seed); }

  void Seed(uint32_t seed);

  uint32_t Next() {
    if (position_ == kStateWords) Twist();
    return Temper(generations_[current_][position_++]);
  }

  // The first `count` outputs (at most kStateWords - 397) of a generator
  // seeded with `seed`, from only the state words they read.
  static void FirstOutputs(uint32_t seed, uint32_t* out, int count);

  // The 624 recurrence words before the next output, oldest first.
  State GetHistory() const;
  // Makes `history` the words before the next output; the next draw twists.
  void SetHistory(const State& history);

 private:
  static uint32_t Temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }
  void Twist();

  State generations_[2];
  int current_ = 0;   // index of the generation being read
  int position_ = 0;  // next word of the current generation
};

}  // namespace veldrin::math
