// The job list's FIFO: erasing keeps the order of the rest wherever the
// entry stands and however the contents wrap round the array.
#include "simulation/jobs/ring_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace veldrin::simulation {
namespace {

std::vector<int> Contents(const RingBuffer<int>& buffer) {
  std::vector<int> out;
  for (size_t i = 0; i < buffer.size(); ++i) out.push_back(buffer[i]);
  return out;
}

TEST(RingBufferTest, EraseKeepsTheOrderOfTheRest) {
  // 8 slots: a head moved by `popped` wraps the later entries round.
  for (int popped : {0, 3, 6}) {
    for (size_t index = 0; index < 7; ++index) {
      RingBuffer<int> buffer;
      for (int i = 0; i < popped; ++i) buffer.push_back(-1);
      for (int i = 0; i < popped; ++i) buffer.pop_front();
      std::vector<int> expected;
      for (int i = 0; i < 7; ++i) {
        buffer.push_back(i);
        expected.push_back(i);
      }
      buffer.erase(index);
      expected.erase(expected.begin() + static_cast<long>(index));
      EXPECT_EQ(Contents(buffer), expected) << "popped " << popped << " index " << index;
      buffer.push_back(99);
      expected.push_back(99);
      EXPECT_EQ(buffer.front(), expected.front());
      EXPECT_EQ(Contents(buffer), expected) << "popped " << popped << " index " << index;
    }
  }
}

TEST(RingBufferTest, EraseIfKeepsTheOrderOfTheRest) {
  for (int popped : {0, 3, 6}) {
    RingBuffer<int> buffer;
    for (int i = 0; i < popped; ++i) buffer.push_back(-1);
    for (int i = 0; i < popped; ++i) buffer.pop_front();
    for (int i = 0; i < 7; ++i) buffer.push_back(i);
    EXPECT_EQ(buffer.erase_if([](int value) { return value % 3 == 0; }), 3u);
    EXPECT_EQ(Contents(buffer), (std::vector<int>{1, 2, 4, 5})) << "popped " << popped;
    buffer.push_back(9);
    EXPECT_EQ(Contents(buffer), (std::vector<int>{1, 2, 4, 5, 9})) << "popped " << popped;
  }
}

}  // namespace
}  // namespace veldrin::simulation
