/*
 * Pins CRand to a known sequence, to the range 0 to kCRandMax and to separate state per thread.
 * Tests seed first, because the state outlives a single test on the same thread.
 */
#include "core/c_rand.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veldrin::core {
namespace {

std::vector<int> Draw(int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(CRand());
  return values;
}

// The C run time's first values after srand(1).
TEST(CRand, FollowsTheClassicSequenceFromItsSeed) {
  SeedCRand(1);
  EXPECT_EQ(Draw(5), (std::vector<int>{41, 18467, 6334, 26500, 19169}));
  SeedCRand(1);
  EXPECT_EQ(Draw(1), (std::vector<int>{41}));
}

TEST(CRand, StaysWithinFifteenBits) {
  SeedCRand(0xFFFFFFFFu);
  int highest = 0;
  for (int value : Draw(100000)) {
    ASSERT_GE(value, 0);
    ASSERT_LE(value, kCRandMax);
    highest = std::max(highest, value);
  }
  // Guards against a generator that stays in range but uses just a part of it.
  EXPECT_GT(highest, kCRandMax - 100);
}

TEST(CRand, EachThreadHasItsOwnSequence) {
  SeedCRand(1);
  const std::vector<int> alone = Draw(12);
  SeedCRand(1);
  Draw(10);
  std::vector<int> other;
  // The new thread is not seeded, yet starts as if by SeedCRand(1). Its two draws must not advance
  // this thread, which goes on at its eleventh value.
  std::thread([&] { other = Draw(2); }).join();
  EXPECT_EQ(other, (std::vector<int>{41, 18467}));
  EXPECT_EQ(Draw(2), (std::vector<int>{alone[10], alone[11]}));
}

}  // namespace
}  // namespace veldrin::core
