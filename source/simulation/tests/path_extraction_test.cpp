// Edges between walkable rectangles and the points extracted from chains
// of them, on hand-made rectangles without a grid.
#include "simulation/jobs/path_extraction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "csg/util.h"
#include "physics/subspace.h"
#include "simulation/jobs/path_node.h"

namespace veldrin::simulation {
namespace {

using csg::Point3;
using csg::Point3i;
using SubspacePtr = std::shared_ptr<phys::Subspace>;

// World rectangle [x0, x1) x [z0, z1) on level y of tile 0.
SubspacePtr Rect(int x0, int z0, int x1, int z1, int y) {
  return std::make_shared<phys::Subspace>(csg::Cube2i(csg::Point2i(x0, z0), csg::Point2i(x1, z1)),
                                          y, Point3i(0, 0, 0));
}

struct EdgeCase {
  const char* name;
  SubspacePtr a, b;
  csg::Cube3i edge;
  bool vertical;
  Point3i onEdge, across;
};

TEST(PathExtraction, EdgesLieInTheFirstRectangleAndStepIntoTheSecond) {
  const EdgeCase cases[] = {
      {"b at +x", Rect(0, 0, 4, 4, 1), Rect(4, 0, 8, 2, 1),
       csg::Cube3i(Point3i(3, 1, 0), Point3i(4, 2, 2)), false, Point3i(3, 1, 1), Point3i(4, 1, 1)},
      {"b at -z", Rect(4, 4, 8, 8, 1), Rect(4, 0, 8, 4, 1),
       csg::Cube3i(Point3i(4, 1, 4), Point3i(8, 2, 5)), false, Point3i(5, 1, 4), Point3i(5, 1, 3)},
      {"b at +x one level up", Rect(0, 0, 4, 4, 1), Rect(4, 1, 8, 3, 2),
       csg::Cube3i(Point3i(3, 1, 1), Point3i(4, 2, 3)), false, Point3i(3, 1, 2), Point3i(4, 2, 2)},
      {"b stacked above", Rect(0, 0, 4, 4, 1), Rect(2, 2, 3, 3, 2),
       csg::Cube3i(Point3i(2, 1, 2), Point3i(3, 2, 3)), true, Point3i(2, 1, 2), Point3i(2, 2, 2)},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool vertical = !c.vertical;
    EXPECT_EQ(GetEdge(*c.a, *c.b, &vertical), c.edge);
    EXPECT_EQ(vertical, c.vertical);
    EXPECT_EQ(StepAcross(*c.a, *c.b, c.onEdge), c.across);
  }
}

TEST(PathExtraction, TheEntryPointIsTheNearestEdgeCellSteppedAcross) {
  const SubspacePtr a = Rect(0, 0, 4, 4, 1);
  const SubspacePtr b = Rect(4, 0, 8, 4, 1);
  EXPECT_EQ(GetEntryPoint(*a, *b, Point3i(1, 1, 3)), Point3i(4, 1, 3));
  // Equally near cells: the first in x, then z order wins.
  EXPECT_EQ(GetEntryPoint(*a, *b, Point3i(0, 1, 10)), Point3i(4, 1, 3));
  EXPECT_EQ(GetEntryPoint(*a, *b, Point3i(3, 1, -5)), Point3i(4, 1, 0));
}

// Against every cell of the edge, near and far from the rectangles: the
// first cell, x before z, of least squared distance in float.
TEST(PathExtraction, TheEntryPointIsTheFirstNearestEdgeCellFromAnywhere) {
  const struct {
    const char* name;
    SubspacePtr a, b;
  } pairs[] = {
      {"b at +x", Rect(0, 0, 4, 4, 1), Rect(4, 0, 8, 2, 1)},
      {"b at -x", Rect(4, 2, 9, 14, 1), Rect(0, 0, 4, 16, 1)},
      {"b at -z, a level down", Rect(4, 4, 8, 8, 2), Rect(1, 0, 16, 4, 1)},
      {"b at +z", Rect(0, 0, 16, 3, 1), Rect(6, 3, 7, 16, 1)},
      {"b stacked above", Rect(0, 0, 16, 16, 1), Rect(2, 5, 13, 9, 2)},
  };
  const int reaches[] = {3, 40, 3000, 1 << 24};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.name);
    const csg::Cube3i edge = GetEdge(*pair.a, *pair.b);
    for (const int reach : reaches) {
      for (int k = 0; k < 200; ++k) {
        // A spread of points up to `reach` from the rectangles, with ties.
        const Point3i from((k * 7919) % (2 * reach + 1) - reach + 2, 1 + (k % 3) - 1,
                           (k * 104729) % (2 * reach + 1) - reach + 2);
        Point3i nearest = edge.min;
        float least = -1.0f;
        for (int x = edge.min.x; x < edge.max.x; ++x) {
          for (int z = edge.min.z; z < edge.max.z; ++z) {
            const float dx = static_cast<float>(x - from.x);
            const float dy = static_cast<float>(edge.min.y - from.y);
            const float dz = static_cast<float>(z - from.z);
            const float d = dx * dx + dy * dy + dz * dz;
            if (least < 0.0f || d < least) {
              least = d;
              nearest = Point3i(x, edge.min.y, z);
            }
          }
        }
        ASSERT_EQ(GetEntryPoint(*pair.a, *pair.b, from), StepAcross(*pair.a, *pair.b, nearest))
            << "from " << from << " reach " << reach;
      }
    }
  }
}

// A chain of rectangles as the search leaves it, with the final step into
// the last one at `end`.
class Chain {
 public:
  Chain(const std::vector<SubspacePtr>& rects, const Point3i& start, const Point3i& end)
      : rects_(rects), nodes_(rects.size()) {
    nodes_[0].subspace = rects[0];
    nodes_[0].point = start;
    for (size_t i = 1; i < rects.size(); ++i) {
      nodes_[i].prev = &nodes_[i - 1];
      nodes_[i].subspace = rects[i];
      nodes_[i].point = GetEntryPoint(*rects[i - 1], *rects[i], nodes_[i - 1].point);
    }
    final_.prev = rects.size() > 1 ? &nodes_[rects.size() - 2] : &nodes_[0];
    final_.subspace = rects.back();
    final_.point = end;
  }

  // Every point in some rectangle, every step to a neighbouring cell.
  void ExpectWalkable(const std::vector<Point3>& points) const {
    for (size_t i = 0; i < points.size(); ++i) {
      const Point3i p = csg::ToClosestInt(points[i]);
      bool inside = false;
      for (const SubspacePtr& r : rects_) inside |= r->GetWorldBounds().Contains(p);
      EXPECT_TRUE(inside) << "point " << i << " " << p;
      if (i == 0) continue;
      const Point3i q = csg::ToClosestInt(points[i - 1]);
      const int dx = std::abs(p.x - q.x), dy = std::abs(p.y - q.y), dz = std::abs(p.z - q.z);
      EXPECT_TRUE(dx <= 1 && dy <= 1 && dz <= 1 && dx + dy + dz > 0)
          << "step " << i << " " << q << " to " << p;
    }
  }

  const PathNode& Final() const { return final_; }
  const PathNode& Start() const { return nodes_[0]; }

 private:
  std::vector<SubspacePtr> rects_;
  std::vector<PathNode> nodes_;
  PathNode final_;
};

TEST(PathExtraction, ChainsBecomeWalksFromTheStartToTheDestination) {
  std::vector<SubspacePtr> staircase;
  for (int i = 0, x = 0, z = 0; i < 7; ++i) {
    staircase.push_back(Rect(x, z, x + 2, z + 2, 1));
    (i % 2 ? z : x) += 2;
  }
  const struct {
    const char* name;
    std::vector<SubspacePtr> rects;
    Point3i start, end;
    size_t points;  // 0: not checked
  } cases[] = {
      {"one rectangle", {Rect(0, 0, 16, 16, 1)}, Point3i(1, 1, 1), Point3i(9, 1, 4), 9},
      {"a straight corridor",
       {Rect(0, 0, 5, 1, 1), Rect(5, 0, 10, 1, 1), Rect(10, 0, 16, 1, 1)},
       Point3i(0, 1, 0),
       Point3i(15, 1, 0),
       16},
      {"an L",
       {Rect(0, 0, 10, 2, 1), Rect(8, 2, 10, 12, 1)},
       Point3i(0, 1, 0),
       Point3i(9, 1, 11),
       0},
      {"a step up",
       {Rect(0, 0, 4, 4, 1), Rect(4, 0, 8, 4, 2)},
       Point3i(0, 1, 1),
       Point3i(7, 2, 1),
       8},
      {"a staircase", staircase, Point3i(0, 1, 0), Point3i(7, 1, 7), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Chain chain(c.rects, c.start, c.end);
    const std::vector<Point3> points = ExtractPath(chain.Final(), true);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front(), csg::ToFloat(c.start));
    EXPECT_EQ(points.back(), csg::ToFloat(c.end));
    chain.ExpectWalkable(points);
    if (c.points) {
      EXPECT_EQ(points.size(), c.points);
    }
  }
}

}  // namespace
}  // namespace veldrin::simulation
