#pragma once

#include <cstdint>

namespace veldrin::core {

// The C run time's classic rand() with its 15-bit range, 0 to 32767, on
// every platform: value curves and the 3-D engine's effects divide by 32767
// and multiply seeds with it, which glibc's 31-bit rand() would break. One
// state per thread, starting at 1 like the C run time's.
constexpr int kCRandMax = 32767;

int CRand();

// Restarts the calling thread's sequence (tests, repeatable effects).
void SeedCRand(uint32_t seed);

}  // namespace veldrin::core
