// The A* finder against a plain cell A* on random walled floors: the same
// queries are reachable for both, and the finder's paths are walkable and
// no cheaper than the cell search's optimum, and not much dearer.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/tests/path_finder_fixture.h"

namespace veldrin::simulation {
namespace {

using csg::Point3;
using csg::Point3i;
using testing::Box;

// Three tiles a side, so that paths cross tile edges and corners.
constexpr int kSize = 48;
constexpr int kGrids = 40;
constexpr int kQueriesPerGrid = 8;
// Rectangle entry points bend a path more than a cell search would: up to
// 1.39 times its length on these floors.
constexpr double kMaxDetour = 1.5;
constexpr double kSlack = 2.0;

// Optimal path length over the floor's cells: eight neighbours, steps of
// 1 and sqrt(2), a diagonal only between two open cells, as the finder
// steps. No walkable path of such steps is shorter. -1 when unreachable.
double CellSearch(const std::vector<bool>& open, int from, int to) {
  std::vector<double> g(open.size(), DBL_MAX);
  std::vector<bool> closed(open.size(), false);
  using Entry = std::pair<double, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  const auto estimate = [to](int cell) {
    const int dx = std::abs(cell / kSize - to / kSize), dz = std::abs(cell % kSize - to % kSize);
    return std::max(dx, dz) + (std::sqrt(2.0) - 1.0) * std::min(dx, dz);
  };
  const auto isOpen = [&open](int x, int z) {
    return x >= 0 && z >= 0 && x < kSize && z < kSize && open[x * kSize + z];
  };
  g[from] = 0.0;
  queue.push({estimate(from), from});
  while (!queue.empty()) {
    const int cell = queue.top().second;
    queue.pop();
    if (closed[cell]) continue;
    closed[cell] = true;
    if (cell == to) return g[cell];
    const int x = cell / kSize, z = cell % kSize;
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dz = -1; dz <= 1; ++dz) {
        if ((dx == 0 && dz == 0) || !isOpen(x + dx, z + dz)) continue;
        const bool diagonal = dx != 0 && dz != 0;
        if (diagonal && (!isOpen(x + dx, z) || !isOpen(x, z + dz))) continue;
        const int next = (x + dx) * kSize + z + dz;
        const double step = diagonal ? std::sqrt(2.0) : 1.0;
        if (g[cell] + step >= g[next]) continue;
        g[next] = g[cell] + step;
        queue.push({g[next] + estimate(next), next});
      }
    }
  }
  return -1.0;
}

class AStarDifferentialTest : public testing::PathFinderTest {
 protected:
  AStarDifferentialTest() { Fill(phys::TERRAIN, Box(0, 0, 0, kSize, 1, kSize)); }

  // Scattered pillars of the given density, and on odd grids a few long
  // walls with a gap, so that some queries must go round.
  void MakeWalls(std::mt19937& random, int index) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double density = 0.05 + 0.3 * unit(random);
    csg::Region3i shape;
    open_.assign(kSize * kSize, true);
    const auto wall = [&](int x, int z) {
      if (!open_[x * kSize + z]) return;
      open_[x * kSize + z] = false;
      shape.AddUnique(Box(x, 1, z, x + 1, 5, z + 1));
    };
    for (int x = 0; x < kSize; ++x)
      for (int z = 0; z < kSize; ++z)
        if (unit(random) < density) wall(x, z);
    if (index % 2) {
      std::uniform_int_distribution<int> coord(4, kSize - 5);
      for (int w = 0; w < 3; ++w) {
        const int at = coord(random), gap = coord(random);
        for (int i = 0; i < kSize; ++i)
          if (std::abs(i - gap) > 1) w % 2 ? wall(at, i) : wall(i, at);
      }
    }
    if (!walls_) walls_ = &Fill(phys::TERRAIN, shape.GetBounds());
    walls_->SetShape(shape);
  }

  struct Query {
    Point3i start;
    Point3i goal;
    std::string text;
  };
  // Two different open cells of the floor.
  Query DrawQuery(std::mt19937& random, int grid) const {
    std::uniform_int_distribution<int> coord(0, kSize - 1);
    int from = 0, to = 0;
    do {
      from = coord(random) * kSize + coord(random);
      to = coord(random) * kSize + coord(random);
    } while (!open_[from] || !open_[to] || from == to);
    Query query{Point3i(from / kSize, 1, from % kSize), Point3i(to / kSize, 1, to % kSize), ""};
    std::ostringstream where;
    where << "grid " << grid << " from " << query.start << " to " << query.goal;
    query.text = where.str();
    return query;
  }

  // A synchronous search; `closed` gets its closed count before it stops.
  static PathPtr Search(AStarPathFinder& finder, const Point3i& start, const Point3i& goal,
                        size_t& closed) {
    finder.Reset();
    finder.SetSource(csg::ToFloat(start));
    finder.AddDestination(Cell(goal.x, goal.y, goal.z));
    finder.Start();
    const PathPtr path = finder.SearchUntilTravelled(FLT_MAX);
    closed = finder.GetClosedCount();
    finder.Stop();
    return path;
  }

  testing::BoxTracker* walls_ = nullptr;
  std::vector<bool> open_;
};

TEST_F(AStarDifferentialTest, MatchesACellSearchOnRandomFloors) {
  const auto mover = Place(Point3(1, 1, 1));
  const auto finder = AStarPathFinder::Create(jobs_, "differential", mover);
  std::mt19937 random(7);
  int solved = 0, unreachable = 0;
  for (int grid = 0; grid < kGrids; ++grid) {
    MakeWalls(random, grid);
    for (int q = 0; q < kQueriesPerGrid; ++q) {
      const Query query = DrawQuery(random, grid);
      SCOPED_TRACE(query.text);
      const Point3i& start = query.start;
      const Point3i& goal = query.goal;

      size_t closed = 0;
      const PathPtr path = Search(*finder, start, goal, closed);

      const double optimum = CellSearch(open_, start.x * kSize + start.z, goal.x * kSize + goal.z);
      ASSERT_EQ(path != nullptr, optimum >= 0.0);
      if (!path) {
        ++unreachable;
        continue;
      }
      ++solved;
      ExpectWalkable(*path);
      const Path::Points& points = path->GetPoints();
      ASSERT_FALSE(points.empty());
      EXPECT_EQ(csg::ToClosestInt(points.front()), start);
      EXPECT_EQ(csg::ToClosestInt(points.back()), goal);
      double cost = 0.0;
      for (size_t i = 1; i < points.size(); ++i) cost += points[i].DistanceTo(points[i - 1]);
      EXPECT_GE(cost, optimum - 1e-6);
      EXPECT_LE(cost, optimum * kMaxDetour + kSlack);
    }
  }
  // Both kinds of answer were tried.
  EXPECT_GT(solved, kGrids * kQueriesPerGrid / 2);
  EXPECT_GT(unreachable, 0);
}

// A finder that searched before must answer as a new one does: nothing of
// an earlier search (its nodes, their open or closed marks, a search cut
// off by a restart) may leak into the next, and equal costs must break the
// same way. Half the grids are open floors, full of equal-cost routes.
TEST_F(AStarDifferentialTest, AReusedFinderAnswersAsAFreshOne) {
  const auto mover = Place(Point3(1, 1, 1));
  const auto reused = AStarPathFinder::Create(jobs_, "reused", mover);
  std::mt19937 random(11);
  int compared = 0;
  for (int grid = 0; grid < 12; ++grid) {
    if (grid % 2) {
      MakeWalls(random, grid);
    } else {
      open_.assign(kSize * kSize, true);
      if (walls_) walls_->SetShape(csg::Region3i());
    }
    for (int q = 0; q < 6; ++q) {
      const Query query = DrawQuery(random, grid);
      SCOPED_TRACE(query.text);
      const Point3i& start = query.start;
      const Point3i& goal = query.goal;
      // Cut a search short first, so the reused finder restarts from a
      // half-done one.
      reused->Reset();
      reused->SetSource(csg::ToFloat(goal));
      reused->AddDestination(Cell(start.x, start.y, start.z));
      reused->Start();
      reused->Work(0, true);

      size_t reusedClosed = 0, freshClosed = 0;
      const PathPtr again = Search(*reused, start, goal, reusedClosed);
      const auto fresh = AStarPathFinder::Create(jobs_, "fresh", mover);
      const PathPtr first = Search(*fresh, start, goal, freshClosed);
      ASSERT_EQ(again != nullptr, first != nullptr);
      EXPECT_EQ(reusedClosed, freshClosed);
      if (!first) continue;
      EXPECT_EQ(again->GetPoints(), first->GetPoints());
      ++compared;
    }
  }
  EXPECT_GT(compared, 40);
}

}  // namespace
}  // namespace veldrin::simulation
