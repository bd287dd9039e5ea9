/*
 * Compares MersenneTwister with std::mt19937, draw by draw. Outputs are checked directly; the
 * saved history is checked by undoing the tempering of the reference's outputs, and by restoring
 * it into another engine that must then continue alike.
 */
#include "core/mersenne_twister.h"

#include <cstdint>
#include <random>

#include <gtest/gtest.h>

namespace veldrin::math {
namespace {

// Inverse of the output tempering: turns outputs back into recurrence words.
uint32_t Untemper(uint32_t y) {
  y ^= y >> 18;
  y ^= (y << 15) & 0xefc60000u;
  uint32_t x = y;
  // Each round settles seven more low bits, beginning with the seven that y already has right, so
  // five rounds cover all 32.
  for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9d2c5680u);
  y = x;
  return y ^ (y >> 11) ^ (y >> 22);
}

TEST(MersenneTwister, MatchesTheReferenceSequenceAcrossTwists) {
  for (uint32_t seed : {5489u, 1u, 4294967295u, 20261221u}) {
    SCOPED_TRACE(seed);
    std::mt19937 reference(seed);
    MersenneTwister engine(seed);
    for (int i = 0; i < 3 * 624 + 5; ++i) ASSERT_EQ(engine.Next(), reference()) << "draw " << i;
  }
}

TEST(MersenneTwister, FirstOutputsAreTheFreshGeneratorsFirstDraws) {
  for (uint32_t seed : {5489u, 1u, 4294967295u, 20261221u}) {
    SCOPED_TRACE(seed);
    std::mt19937 reference(seed);
    // The first 624 - 397 = 227 new words depend on seeded words alone, as word i uses word i +
    // 397.
    uint32_t first[624 - 397];
    MersenneTwister::FirstOutputs(seed, first, 624 - 397);
    for (uint32_t word : first) ASSERT_EQ(word, reference());
  }
}

TEST(MersenneTwister, HistoryHoldsTheRecurrenceWordsBeforeTheNextOutput) {
  // After n >= 624 draws the history is the untempered last 624 outputs.
  for (int drawn : {624, 625, 1000, 1247, 1248, 1249}) {
    SCOPED_TRACE(drawn);
    std::mt19937 reference(7u);
    MersenneTwister engine(7u);
    std::vector<uint32_t> outputs;
    for (int i = 0; i < drawn; ++i) {
      outputs.push_back(reference());
      engine.Next();
    }
    const MersenneTwister::State history = engine.GetHistory();
    // After 1000 draws, for example, history[0] belongs to output 376.
    for (int i = 0; i < 624; ++i) ASSERT_EQ(history[i], Untemper(outputs[drawn - 624 + i])) << i;
  }
}

TEST(MersenneTwister, RestoredHistoryContinuesTheSequence) {
  for (int drawn : {0, 1, 396, 623, 624, 625, 1500}) {
    SCOPED_TRACE(drawn);
    MersenneTwister original(99u);
    for (int i = 0; i < drawn; ++i) original.Next();
    // Seeded differently, so the sequences agree only if SetHistory() replaces the whole state.
    MersenneTwister restored(1u);
    restored.SetHistory(original.GetHistory());
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(restored.Next(), original.Next()) << "draw " << i;
  }
}

}  // namespace
}  // namespace veldrin::math
