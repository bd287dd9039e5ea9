/*
 * Checks a BitSet of 4096 bits, seen as 64 words of 64 bits: how positions map to words,
 * operations on the whole set, and the exception for positions or words out of range.
 */
#include "physics/bit_set.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace veldrin::phys {
namespace {

using Bits = BitSet<4096>;

TEST(BitSetTest, BitsLieInTheirWordsLowBitFirst) {
  Bits bits;
  bits.Set(0);
  bits.Set(65);
  // 4095 is 63 * 64 + 63, the top bit of the last word.
  bits.Set(4095);
  EXPECT_EQ(bits.GetWord(0), 1u);
  EXPECT_EQ(bits.GetWord(1), 2u);
  EXPECT_EQ(bits.GetWord(63), uint64_t(1) << 63);
  EXPECT_EQ(bits.Count(), 3u);

  bits.Set(65, false);
  bits.Reset(0);
  EXPECT_FALSE(bits.Test(65));
  EXPECT_FALSE(bits.Test(0));
  EXPECT_TRUE(bits.Test(4095));

  // Word 2 starts at position 128, and 0x8001 has bits 0 and 15 set, giving 128 and 143.
  bits.SetWord(2, 0x8001u);
  EXPECT_TRUE(bits.Test(128));
  EXPECT_TRUE(bits.Test(143));
  EXPECT_FALSE(bits.Test(129));
}

TEST(BitSetTest, WholeSetOperations) {
  Bits bits;
  EXPECT_TRUE(bits.None());
  bits.SetAll();
  EXPECT_EQ(bits.Count(), 4096u);
  Bits other;
  other.SetAll();
  EXPECT_EQ(bits, other);
  other.Reset(1000);
  EXPECT_NE(bits, other);
  bits.ResetAll();
  EXPECT_FALSE(bits.Any());
}

TEST(BitSetTest, PositionsAndWordsOutsideAreRefused) {
  Bits bits;
  // Returns the message so type and wording are checked together; another exception type escapes
  // and fails the test.
  const auto text = [](auto&& action) {
    try {
      action();
    } catch (const std::out_of_range& error) {
      return std::string(error.what());
    }
    return std::string("nothing thrown");
  };
  EXPECT_EQ(text([&] { bits.Test(4096); }), "invalid bitset<N> position");
  // The largest size_t, where adding to the position before comparing would wrap round.
  EXPECT_EQ(text([&] { bits.Set(static_cast<size_t>(-1)); }), "invalid bitset<N> position");
  EXPECT_EQ(text([&] { bits.Reset(5000); }), "invalid bitset<N> position");
  EXPECT_EQ(text([&] { bits.Set(4096, true); }), "invalid bitset<N> position");
  EXPECT_EQ(text([&] { bits.GetWord(64); }), "invalid bitset<N> position");
  EXPECT_EQ(text([&] { bits.SetWord(64, 1); }), "invalid bitset<N> position");
  EXPECT_TRUE(bits.None());
}

}  // namespace
}  // namespace veldrin::phys
