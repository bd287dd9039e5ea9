/*
 * Steps a 32-bit linear congruential generator and returns bits 16 to 30 of its state.
 */
#include "core/c_rand.h"

namespace veldrin::core {
namespace {

thread_local uint32_t state = 1;

}  // namespace

int CRand() {
  // From state 1 this gives 2745024, and the result is 41.
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7fffu);
}

void SeedCRand(uint32_t seed) { state = seed; }

}  // namespace veldrin::core
