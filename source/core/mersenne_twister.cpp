#include "core/mersenne_twister.h"

namespace veldrin::math {
namespace {

constexpr int kN = MersenneTwister::kStateWords;
constexpr int kM = 397;

inline uint32_t Mix(uint32_t upper, uint32_t lower) {
  const uint32_t y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
  return (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
}

}  // namespace

void MersenneTwister::Seed(uint32_t seed) {
  State& words = generations_[0];
  words[0] = seed;
  for (int i = 1; i < kN; ++i)
    words[i] = 1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) + static_cast<uint32_t>(i);
  current_ = 0;
  position_ = kN;
}

void MersenneTwister::FirstOutputs(uint32_t seed, uint32_t* out, int count) {
  // Output j is the twisted word x[624 + j] = x[397 + j] ^ Mix(x[j], x[j + 1]),
  // tempered.
  State words;
  words[0] = seed;
  const int needed = kM + count;
  for (int i = 1; i < needed; ++i)
    words[i] = 1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) + static_cast<uint32_t>(i);
  for (int j = 0; j < count; ++j) out[j] = Temper(words[j + kM] ^ Mix(words[j], words[j + 1]));
}

// Word j of the new generation is x[k + 624 + j] = x[k + 397 + j] ^ Mix(x[k + j], x[k + j + 1]),
// where the old generation holds x[k] .. x[k + 623].
void MersenneTwister::Twist() {
  const State& o = generations_[current_];
  State& n = generations_[current_ ^ 1];
  int j = 0;
  for (; j < kN - kM; ++j) n[j] = o[j + kM] ^ Mix(o[j], o[j + 1]);
  for (; j < kN - 1; ++j) n[j] = n[j - (kN - kM)] ^ Mix(o[j], o[j + 1]);
  n[kN - 1] = n[kM - 1] ^ Mix(o[kN - 1], n[0]);
  current_ ^= 1;
  position_ = 0;
}

MersenneTwister::State MersenneTwister::GetHistory() const {
  // The next output comes from current[position]; the 624 words before it are
  // the tail of the previous generation followed by the head of this one.
  const State& cur = generations_[current_];
  const State& prev = generations_[current_ ^ 1];
  State history;
  int out = 0;
  for (int i = position_; i < kN; ++i) history[out++] = prev[i];
  for (int i = 0; i < position_; ++i) history[out++] = cur[i];
  return history;
}

void MersenneTwister::SetHistory(const State& history) {
  generations_[0] = history;
  current_ = 0;
  position_ = kN;
}

}  // namespace veldrin::math
