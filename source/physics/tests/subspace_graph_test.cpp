// The subspace graph across tile borders.
#include <gtest/gtest.h>

#include <vector>

#include "physics/nav_grid.h"
#include "physics/tests/test_world.h"

namespace veldrin::phys {
namespace {

using testing::Box;
using testing::TestWorld;

struct Edge {
  std::shared_ptr<Subspace> to;
  float cost;
};

class SubspaceGraphTest : public ::testing::Test {
 protected:
  std::vector<std::shared_ptr<Subspace>> Neighbors(const std::shared_ptr<Subspace>& s) {
    std::vector<std::shared_ptr<Subspace>> found;
    world_.grid.ForEachSubspaceNeighbor(
        s, [&](const std::shared_ptr<Subspace>& q) { found.push_back(q); });
    return found;
  }
  std::vector<Edge> Edges(const std::shared_ptr<Subspace>& s) {
    std::vector<Edge> edges;
    int context = 0;
    world_.grid.ForEachSubspaceEdge(s, context,
                                    [&](const std::shared_ptr<Subspace>& from, int& c,
                                        const std::shared_ptr<Subspace>& to, float& cost) {
                                      EXPECT_EQ(from, s);
                                      EXPECT_EQ(&c, &context);
                                      edges.push_back({to, cost});
                                      cost = 1000.0f;  // a copy: the next edge is not affected
                                    });
    return edges;
  }
  std::shared_ptr<Subspace> At(int x, int y, int z) {
    return world_.grid.FindSubspace(csg::Point3i(x, y, z));
  }

  TestWorld world_;
};

TEST_F(SubspaceGraphTest, InnerSubspacesHaveOnlyTheirOwnTilesNeighbours) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 4, 16));
  world_.Add(TERRAIN, Box(4, 4, 4, 12, 5, 12));  // a raised block, away from the sides
  const auto top = At(6, 5, 6);
  ASSERT_TRUE(top);
  EXPECT_FALSE(top->IsOnTileBoundary());
  EXPECT_TRUE(Neighbors(top).empty());
  const std::vector<Edge> edges = Edges(top);
  ASSERT_EQ(edges.size(), top->GetNeighbors().size());
  for (size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(edges[i].to, top->GetNeighbors()[i]);
    EXPECT_FLOAT_EQ(edges[i].cost, 1.0f);
  }
}

TEST_F(SubspaceGraphTest, SidesAreMatchedOnTheLevelsAroundAndNeverDiagonally) {
  // A floor over four tiles in x and z, with a step up in the +x tile.
  world_.Add(TERRAIN, Box(-16, 0, -16, 32, 7, 16));
  world_.Add(TERRAIN, Box(16, 7, 0, 32, 8, 16));
  const auto here = At(3, 7, 3);
  ASSERT_TRUE(here);
  EXPECT_EQ(here->GetTileIndex(), csg::Point3i(0, 0, 0));
  std::vector<csg::Point3i> tiles;
  std::vector<int> levels;
  for (const auto& q : Neighbors(here)) {
    tiles.push_back(q->GetTileIndex());
    levels.push_back(q->GetY());
  }
  // -x and +x, level 7 then the step at level 8 of +x, and -z; the -x -z
  // tile touches only at a corner and is never asked.
  EXPECT_EQ(tiles, (std::vector<csg::Point3i>{{-1, 0, 0}, {0, 0, -1}, {1, 0, 0}}));
  EXPECT_EQ(levels, (std::vector<int>{7, 7, 8}));
}

TEST_F(SubspaceGraphTest, TopAndBottomLevelsReachTheTilesAboveAndBelow) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 15, 16));   // standing at level 15
  world_.Add(TERRAIN, Box(16, 0, 0, 32, 16, 16));  // one higher in the +x tile
  const auto here = At(2, 15, 2);
  ASSERT_TRUE(here);
  ASSERT_EQ(here->GetY(), 15);
  const auto step = At(20, 16, 2);
  ASSERT_TRUE(step);
  ASSERT_EQ(step->GetTileIndex(), csg::Point3i(1, 1, 0));
  ASSERT_EQ(step->GetY(), 0);
  // Level 16 of the +x tile is level 0 of the tile above it.
  EXPECT_EQ(Neighbors(here), std::vector<std::shared_ptr<Subspace>>{step});
  // And back: level -1 of the -x tile is level 15 of the tile below it.
  EXPECT_EQ(Neighbors(step), std::vector<std::shared_ptr<Subspace>>{here});
}

TEST_F(SubspaceGraphTest, EdgesCostTheFactorWhereTheyLeave) {
  world_.Add(TERRAIN, Box(0, 0, 0, 32, 1, 16));
  world_.Add(MOVEMENT_MODIFIER, Box(0, 1, 0, 16, 2, 16)).SetFactors(0.0f, 0.5f);
  const auto left = At(3, 1, 3);
  const auto right = At(20, 1, 3);
  ASSERT_TRUE(left && right);
  const std::vector<Edge> fromLeft = Edges(left);
  ASSERT_EQ(fromLeft.size(), 1u);
  EXPECT_EQ(fromLeft[0].to, right);
  EXPECT_FLOAT_EQ(fromLeft[0].cost, 1.5f * 1.5f * 1.5f);
  const std::vector<Edge> fromRight = Edges(right);
  ASSERT_EQ(fromRight.size(), 1u);
  EXPECT_EQ(fromRight[0].to, left);
  EXPECT_FLOAT_EQ(fromRight[0].cost, 1.0f);
}

// The edge walk brings each neighbouring tile up to date once and reads
// its other levels as they stand: it must find, in the same order, what
// the neighbour walk finds tile by tile, level by level. The ground
// around the middle tile stands one lower at -x, level at -z and one
// higher, in the tile layer above, at +x and +z; posts cut it up.
TEST_F(SubspaceGraphTest, TheEdgeWalkFindsWhatTheNeighbourWalkFinds) {
  world_.Add(TERRAIN, Box(-16, 0, -16, 0, 14, 32));
  world_.Add(TERRAIN, Box(0, 0, -16, 16, 15, 16));
  world_.Add(TERRAIN, Box(16, 0, -16, 32, 16, 32));
  world_.Add(TERRAIN, Box(0, 0, 16, 16, 16, 32));
  csg::Region3i posts;
  for (int i = 0; i < 12; ++i) {
    const int x = (i * 5) % 16, z = (i * 11) % 16;
    posts.AddUnique(Box(x, 15, z, x + 1, 18, z + 1));
  }
  testing::ShapeTracker& raised = world_.Add(TERRAIN, posts);
  const auto walk = [&]() {
    int crossings = 0;
    for (int x = 0; x < 16; ++x) {
      for (int z = 0; z < 16; ++z) {
        const auto s = At(x, 15, z);
        if (!s || !s->Contains(x, z) || s->GetRect().min != csg::Point2i(x, z)) continue;
        // The edges first, so that they meet the tiles not yet brought up to date.
        const std::vector<Edge> edges = Edges(s);
        std::vector<std::shared_ptr<Subspace>> expected(s->GetNeighbors().begin(),
                                                        s->GetNeighbors().end());
        const auto across = Neighbors(s);
        expected.insert(expected.end(), across.begin(), across.end());
        std::vector<std::shared_ptr<Subspace>> found;
        for (const Edge& e : edges) found.push_back(e.to);
        EXPECT_EQ(found, expected) << "at " << csg::Point3i(x, 15, z);
        if (found != expected) return -1;
        for (const auto& q : across) crossings += q->GetTileIndex().y == 1;
      }
    }
    return crossings;
  };
  EXPECT_GT(walk(), 3);
  // Once more right after the posts moved, with every mesh around dirty.
  posts.AddUnique(Box(15, 15, 15, 16, 17, 16));
  raised.SetShape(posts);
  world_.Add(TERRAIN, Box(-16, 14, -16, 32, 15, -15));
  EXPECT_GT(walk(), 3);
}

TEST_F(SubspaceGraphTest, LookupsNearAPointNeverTryTwoUp) {
  world_.Add(TERRAIN, Box(0, 0, 0, 16, 1, 16));
  csg::Point3i found(-7, -7, -7);
  EXPECT_TRUE(world_.grid.FindSubspaceNear(csg::Point3i(4, 2, 4), &found));
  EXPECT_EQ(found, csg::Point3i(4, 1, 4));
  found = csg::Point3i(-7, -7, -7);
  // The floor's subspace is at level 1; from -1 it lies two up.
  EXPECT_FALSE(world_.grid.FindSubspaceNear(csg::Point3i(4, -1, 4), &found));
  EXPECT_EQ(found, csg::Point3i(-7, -7, -7));
  EXPECT_TRUE(world_.grid.FindSubspaceNear(csg::Point3i(4, 3, 4), &found));
  EXPECT_EQ(found, csg::Point3i(4, 1, 4));
  EXPECT_FLOAT_EQ(world_.grid.GetQueries().GetMovementSpeedModifier(csg::Point3i(400, 0, 0)), 1.0f);
  EXPECT_FLOAT_EQ(world_.grid.GetQueries().GetNavPreferenceFactor(csg::Point3i(400, 0, 0)), 1.0f);
}

}  // namespace
}  // namespace veldrin::phys
