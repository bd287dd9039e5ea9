/*
 * Checks that sortLightQueue puts larger coverage first and, at equal coverage, the smaller
 * squared distance. Small tables cover the empty queue and NaNs, and a generated list covers
 * longer input.
 */
#include "kiln3d/light_queue.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace Kiln3D {
namespace {

// The pointer in each item is null, so the sort has to work from the two numbers alone.
std::vector<std::pair<float, float>> sorted(std::vector<std::pair<float, float>> items) {
  std::vector<LightQueueItem> queue;
  for (const auto& [coverage, distanceSq] : items) queue.push_back({coverage, distanceSq, nullptr});
  sortLightQueue(queue);
  std::vector<std::pair<float, float>> out;
  for (const LightQueueItem& item : queue) out.emplace_back(item.coverage, item.distanceSq);
  return out;
}

TEST(LightQueue, LargestCoverageThenNearest) {
  using Items = std::vector<std::pair<float, float>>;
  // NaN coverage comes back as -inf and NaN distance as inf, which lets the table compare with ==.
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    Items in;
    Items out;
  };
  const Case cases[] = {
      {{{0.5f, 10}, {1.0f, 100}, {0.5f, 4}}, {{1.0f, 100}, {0.5f, 4}, {0.5f, 10}}},
      {{}, {}},
      {{{0.0f, 1}, {0.25f, 9}, {0.25f, 1}, {1.0f, 3}, {1.0f, 2}},
       {{1.0f, 2}, {1.0f, 3}, {0.25f, 1}, {0.25f, 9}, {0.0f, 1}}},
      // NaNs go last instead of breaking the sort.
      {{{std::nanf(""), 1}, {0.5f, std::nanf("")}, {0.5f, 2}}, {{0.5f, 2}, {0.5f, inf}, {-inf, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted(c.in), c.out);

  // Past the insertion-sort range, with many equal coverages.
  Items many;
  // Gives 50 items per coverage with falling, distinct distances, so each group starts in reverse
  // order and the strict comparison below holds.
  for (int i = 0; i < 200; ++i) many.emplace_back(static_cast<float>(i % 4), 200.0f - i);
  const Items out = sorted(many);
  for (size_t i = 1; i < out.size(); ++i) {
    const bool ordered = out[i - 1].first > out[i].first ||
                         (out[i - 1].first == out[i].first && out[i - 1].second < out[i].second);
    EXPECT_TRUE(ordered) << i;
  }
}

}  // namespace
}  // namespace Kiln3D
