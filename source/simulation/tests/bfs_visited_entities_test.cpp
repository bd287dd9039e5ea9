// The breadth-first finder's visited set against a plain ordered map doing
// the same: notes, replacements by another object under the same id,
// forgetting, entities that die, and restarts.
#include "simulation/jobs/bfs_visited_entities.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "core/caching_allocator.h"
#include "dm/store.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"

namespace veldrin::simulation {
namespace {

TEST(BfsVisitedEntities, AgreesWithAMapOverRandomNotesForgetsDeathsAndRestarts) {
  dm::Store store(1, "game");
  om::RegisterObjectTypes(store);
  core::CachingAllocator allocator("test");
  BfsVisitedEntities visited{dm::CachingStdAllocator<char>(allocator)};
  std::map<int32_t, std::weak_ptr<om::Entity>> expected;
  // Two objects per id: the second stands for one made under an id again.
  constexpr int kIds = 700;
  std::vector<std::shared_ptr<om::Entity>> objects[2];
  std::vector<int32_t> ids;
  std::mt19937 random(11);
  for (int i = 0; i < kIds; ++i) {
    objects[0].push_back(store.AllocObject<om::Entity>());
    objects[1].push_back(store.AllocObject<om::Entity>());
    // Ids spread out and close together, so that probes run into each other.
    ids.push_back(i % 3 == 0 ? int32_t(random() >> 1) : int32_t(i * 64));
  }
  std::uniform_int_distribution<int> pick(0, kIds - 1), roll(0, 999);
  for (int step = 0; step < 60000; ++step) {
    const int i = pick(random);
    const int32_t id = ids[size_t(i)];
    const int action = roll(random);
    if (action < 550) {
      const auto& entity = objects[roll(random) < 900 ? 0 : 1][size_t(i)];
      if (!entity) continue;
      visited.Note(id, entity);
      expected[id] = entity;
    } else if (action < 700) {
      visited.Forget(id);
      expected.erase(id);
    } else if (action < 720) {
      objects[roll(random) % 2][size_t(i)].reset();
    } else if (action < 722) {
      visited.Clear();
      expected.clear();
    } else {
      const std::weak_ptr<om::Entity>* found = visited.Find(id);
      const auto want = expected.find(id);
      ASSERT_EQ(found != nullptr, want != expected.end()) << "step " << step << " id " << id;
      if (found) {
        EXPECT_EQ(found->lock(), want->second.lock()) << "step " << step;
      }
    }
    ASSERT_EQ(visited.GetCount(), expected.size()) << "step " << step;
    if (step % 997 == 0) {
      std::vector<int32_t> keys;
      for (const auto& entry : expected) keys.push_back(entry.first);
      ASSERT_EQ(visited.GetIdsAscending(), keys) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace veldrin::simulation
