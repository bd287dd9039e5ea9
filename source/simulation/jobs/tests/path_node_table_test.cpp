// The node table and pool one search reuses after another.
#include "simulation/jobs/path_node_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "simulation/jobs/path_node.h"

namespace veldrin::simulation {
namespace {

// Subspace numbers start at 1.
uint32_t Key(int i) { return static_cast<uint32_t>(i) + 1; }

// Uses one table for three rounds of 3000, 40 and 3000 keys, so the small round works in the space
// the first one left. The nodes are used for their addresses alone.
TEST(PathNodeTableTest, FindsEveryNodeThroughGrowthAndNoneAfterAClear) {
  PathNodeTable table;
  std::vector<PathNode> nodes(3000);
  EXPECT_EQ(table.Find(Key(0)), nullptr);
  for (int round = 0; round < 3; ++round) {
    // Each round another count, so some rounds grow and others reuse.
    const int count = round == 1 ? 40 : 3000;
    // Shifting the keys by 7 makes the rounds overlap without matching. In the second round the
    // keys of 6 and 47 were in the table in the first, so finding either would mean that Clear had
    // left something behind.
    const int first = round * 7;
    for (int i = 0; i < count; ++i) table.Insert(Key(first + i), &nodes[i]);
    EXPECT_EQ(table.GetSize(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(table.Find(Key(first + i)), &nodes[i]) << i;
    // Keys of the round before and after are unknown.
    if (first > 0) {
      EXPECT_EQ(table.Find(Key(first - 1)), nullptr);
    }
    EXPECT_EQ(table.Find(Key(first + count)), nullptr);
    table.Clear();
    EXPECT_EQ(table.GetSize(), 0u);
    for (int i = 0; i < count; ++i) ASSERT_EQ(table.Find(Key(first + i)), nullptr) << i;
  }
}

TEST(PathNodePoolTest, AClearedPoolHandsOutFreshNodesAndLetsGoOfSubspaces) {
  PathNodePool pool;
  std::vector<PathNode*> first;
  for (int i = 0; i < 600; ++i) {
    PathNode* node = pool.Allocate();
    ASSERT_NE(node, nullptr);
    // Gives the fields values other than a fresh node's, so that leftovers show after the Clear.
    node->g = static_cast<float>(i);
    node->closed = true;
    node->prev = first.empty() ? nullptr : first.back();
    first.push_back(node);
  }
  // Addresses stay put while the pool grows.
  for (int i = 0; i < 600; ++i) EXPECT_EQ(first[static_cast<size_t>(i)]->g, static_cast<float>(i));
  int visited = 0;
  // Also pins the order of the walk: nodes come in the order they were allocated.
  pool.ForEach([&](PathNode& node) { EXPECT_EQ(&node, first[static_cast<size_t>(visited++)]); });
  EXPECT_EQ(visited, 600);

  // Stands in for a subspace without making one: the pointer is not followed here and the deleter
  // does nothing, so just the use count matters.
  auto subspace = std::shared_ptr<phys::Subspace>(reinterpret_cast<phys::Subspace*>(&visited),
                                                  [](phys::Subspace*) {});
  first[3]->subspace = subspace;
  EXPECT_EQ(subspace.use_count(), 2);
  pool.Clear();
  // The reference is dropped by Clear itself, not later when the node is handed out again.
  EXPECT_EQ(subspace.use_count(), 1);
  EXPECT_EQ(pool.GetCount(), 0u);
  for (int i = 0; i < 600; ++i) {
    PathNode* node = pool.Allocate();
    // The same addresses come back in the same order, with their fields reset.
    EXPECT_EQ(node, first[static_cast<size_t>(i)]);
    EXPECT_EQ(node->prev, nullptr);
    EXPECT_FALSE(node->closed);
    EXPECT_EQ(node->g, 0.0f);
    EXPECT_EQ(node->subspace, nullptr);
  }
}

}  // namespace
}  // namespace veldrin::simulation
