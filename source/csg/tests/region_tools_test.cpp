/*
 * Checks the walks that turn a region into its faces, edges, slices and borders, each passed to a
 * callback or returned as a region one dimension lower. Directions come in pairs, an even number
 * for the low side and the next odd one for the high side, and faces that meet from opposite sides
 * cancel unless hidden faces are asked for. Small shapes fix the numbering and axis order by hand.
 * Larger generated regions are then compared with planes worked out separately, including box
 * order, tags and churn, so a faster walk has to reproduce the plain result exactly.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "core/tests/failed_checks.h"
#include "csg/region_tools.h"

namespace veldrin::csg {
namespace {

using I2 = Point<int, 2>;
using I3 = Point<int, 3>;
using Rect = Cube<int, 2>;

struct PlaneCall {
  int which;
  int depth;
  std::vector<Cube<int, 1>> segments;
};

TEST(RegionTools, PlanesOfARectangle) {
  Region<int, 2> region(Rect(I2(0, 0), I2(2, 3), 0));
  std::vector<std::tuple<int, int, int, int>> calls;  // which, depth, min, max
  // A rectangle's planes are lines: directions 0 and 1 are its low and high y sides, 2 and 3 its
  // low and high x sides. The depth is the position along the normal, so the high y side is
  // reported as {1, 3, 0, 2}: at y = 3, from x = 0 to 2.
  RegionTools<int, 2>().ForEachPlane(
      region, [&](const Region<int, 1>& line, const PlaneInfo<int, 2>& info) {
        ASSERT_EQ(line.GetContents().size(), 1u);
        calls.emplace_back(info.which, info.reduced_coord, line.GetContents()[0].min.x,
                           line.GetContents()[0].max.x);
      });
  EXPECT_EQ(calls, (std::vector<std::tuple<int, int, int, int>>{
                       {0, 0, 0, 2}, {1, 3, 0, 2}, {2, 0, 0, 3}, {3, 2, 0, 3}}));
  std::vector<I2> normals;
  RegionTools<int, 2>().ForEachEdge(
      region, [&](const EdgeInfo<int, 2>& e) { normals.push_back(e.normal); });
  EXPECT_EQ(normals, (std::vector<I2>{I2(0, -1), I2(0, 1), I2(-1, 0), I2(1, 0)}));
}

TEST(RegionTools, TouchingFacesCancelUnlessHiddenFacesAreIncluded) {
  Region<int, 3> region(Cube<int, 3>(I3(0, 0, 0), 0));
  // Adding through a region keeps the cubes as two boxes. Added as a box, the second would merge
  // with the first and no faces would touch.
  region.AddUnique(Region<int, 3>(Cube<int, 3>(I3(1, 0, 0), 0)));
  ASSERT_EQ(region.GetContents().size(), 2u);
  auto facesAtOneOnX = [&](RegionTools<int, 3> tools) {
    std::map<int, size_t> boxes;  // direction -> boxes at depth x = 1
    tools.ForEachPlane(region, [&](const Region<int, 2>& plane, const PlaneInfo<int, 3>& info) {
      if (info.normal_coord == 0 && info.reduced_coord == 1)
        boxes[info.which] = plane.GetContents().size();
      // On planes across x the first plane axis is z (2) and the second is y (1), so their boxes
      // read as (z, y).
      if (info.normal_coord == 0) {
        EXPECT_EQ(info.x, 2);
        EXPECT_EQ(info.y, 1);
      }
    });
    return boxes;
  };
  // The cancelled planes are still reported, only without boxes. A callback has to cope with an
  // empty plane.
  EXPECT_EQ(facesAtOneOnX(RegionTools<int, 3>()), (std::map<int, size_t>{{2, 0}, {3, 0}}));
  RegionTools<int, 3> hidden;
  hidden.flags = RegionTools<int, 3>::INCLUDE_HIDDEN_FACES;
  EXPECT_EQ(facesAtOneOnX(hidden), (std::map<int, size_t>{{2, 1}, {3, 1}}));
}

// One reported plane: its direction, depth, churn and boxes with their tags.
template <typename S, int D>
struct ReportedPlane {
  int which;
  S depth;
  int churn;
  std::vector<std::tuple<Point<S, D - 1>, Point<S, D - 1>, int>> boxes;
  // Boxes are stored as tuples so that this comparison includes their tags, which box equality
  // leaves out.
  bool operator==(const ReportedPlane& o) const {
    return which == o.which && depth == o.depth && churn == o.churn && boxes == o.boxes;
  }
};

// Copies everything out of the plane, so the result stays valid once the callback has returned.
template <typename S, int D>
ReportedPlane<S, D> Report(const Region<S, D - 1>& plane, const PlaneInfo<S, D>& info) {
  ReportedPlane<S, D> r{info.which, info.reduced_coord, plane.GetChurn(), {}};
  for (const auto& box : plane.GetContents()) r.boxes.emplace_back(box.min, box.max, box.tag);
  return r;
}

// The exposed planes must be the full planes minus the opposite side's
// plane at the same depth, box for box and in the same order, whichever
// hidden faces the walk finds it can skip.
template <typename S, int D>
void ExpectPlanesAreTheFullPlanesMinusTheirOpposites(const Region<S, D>& region) {
  std::vector<ReportedPlane<S, D>> exposed;
  RegionTools<S, D>().ForEachPlane(region, [&](const auto& plane, const PlaneInfo<S, D>& info) {
    exposed.push_back(Report(plane, info));
  });
  std::vector<std::pair<Region<S, D - 1>, PlaneInfo<S, D>>> full;
  RegionTools<S, D> all;
  all.flags = RegionTools<S, D>::INCLUDE_HIDDEN_FACES;
  all.ForEachPlane(region, [&](const auto& plane, const PlaneInfo<S, D>& info) {
    // Whole planes are copied here, since they are subtracted from each other after the walk.
    full.emplace_back(plane, info);
  });
  std::vector<ReportedPlane<S, D>> expected;
  for (const auto& [plane, info] : full) {
    const auto opposite = std::find_if(full.begin(), full.end(), [&](const auto& other) {
      // Flipping the lowest bit gives the partner direction, 4 for 5 and 5 for 4. Only a plane at
      // the same depth can hide anything.
      return other.second.which == (info.which ^ 1) &&
             other.second.reduced_coord == info.reduced_coord;
    });
    // Without a partner the plane is exposed as it stands. Otherwise the ordinary subtraction
    // decides how boxes split, where the pieces go and how the churn changes, and the walk has to
    // match all of that.
    expected.push_back(Report(opposite == full.end() ? plane : plane - opposite->first, info));
  }
  // Must stop the function on a mismatch, as the loop below indexes both lists by one counter.
  ASSERT_EQ(exposed.size(), expected.size());
  for (size_t i = 0; i < exposed.size(); ++i)
    EXPECT_TRUE(exposed[i] == expected[i])
        << "plane " << i << " direction " << exposed[i].which << " depth " << exposed[i].depth;
}

TEST(RegionTools, ExposedPlanesAreTheFullPlanesMinusTheirOpposites) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    unsigned state = seed;
    auto next = [&](int n) {
      // Takes the upper bits of the generator, since the low ones repeat after a few steps. The
      // seed in the trace is enough to replay a failing round.
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 16) % static_cast<unsigned>(n));
    };
    // Unit cells, unmerged: most faces touch one of the other side.
    Region<int, 3> cells;
    for (int i = 0; i < 400; ++i)
      cells.Add(Cube<int, 3>(I3(next(8), next(8), next(8)), 1 + next(2)));
    ExpectPlanesAreTheFullPlanesMinusTheirOpposites(cells);
    // Two layers of cells spread far apart along x.
    Region<int, 3> spread;
    // Steps of 10 in x with cells one wide mean that no two faces across x meet, so just the y and
    // z directions have anything to cancel.
    for (int i = 0; i < 300; ++i)
      spread.Add(Cube<int, 3>(I3(10 * next(100), next(2), next(10)), 1 + next(2)));
    ExpectPlanesAreTheFullPlanesMinusTheirOpposites(spread);
    // Boxes of several sizes: faces overlap in part, and a cut splits boxes.
    Region<int, 3> boxes;
    for (int i = 0; i < 120; ++i) {
      // Shifting x by -6 gives depths on both sides of zero.
      const I3 min(next(12) - 6, next(12), next(12));
      boxes.Add(Cube<int, 3>(min, min + I3(1 + next(4), 1 + next(3), 1 + next(4)), next(3)));
    }
    ExpectPlanesAreTheFullPlanesMinusTheirOpposites(boxes);
    // Loaded boxes that overlap: a face meets faces of both sides.
    Region<int, 3> loaded;
    loaded.ClearForLoad();
    for (int i = 0; i < 150; ++i) {
      const I3 min(next(10), next(6), next(10));
      // Loading appends without cutting, so overlapping boxes stay. Add would remove the overlap
      // and lose the case this region is for.
      loaded.AppendForLoad(Cube<int, 3>(min, min + I3(1 + next(3), 1 + next(2), 1 + next(3)), 0));
    }
    ExpectPlanesAreTheFullPlanesMinusTheirOpposites(loaded);
    Region<int, 2> flat;
    for (int i = 0; i < 200; ++i) {
      const I2 min(next(16), next(16));
      flat.Add(Rect(min, min + I2(1 + next(3), 1 + next(2)), next(2)));
    }
    ExpectPlanesAreTheFullPlanesMinusTheirOpposites(flat);
  }
  // Neighbours across a face differ in parity, so one of them is missing and no face is hidden.
  // The planes at a depth still interleave with their opposites, which tempts a walk to cut where
  // nothing overlaps.
  Region<int, 3> checkerboard;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      for (int z = 0; z < 12; ++z)
        if ((x + y + z) % 2 == 0)
          checkerboard.AddUnique(Region<int, 3>(Cube<int, 3>(I3(x, y, z), 0)));
  ExpectPlanesAreTheFullPlanesMinusTheirOpposites(checkerboard);
  // Layers with holes, added in order: their planes come sorted.
  Region<int, 3> layers;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x)
      for (int z = 0; z < 12; ++z)
        if ((x * 7 + z * 3 + y) % 5 != 0)
          layers.AddUnique(Region<int, 3>(Cube<int, 3>(I3(x, y, z), (x + z) % 3)));
  ExpectPlanesAreTheFullPlanesMinusTheirOpposites(layers);
}

// With hidden faces included, each plane holds the faces of the boxes at
// its depth, added one by one in the region's box order, and the planes of a
// direction come by ascending depth.
TEST(RegionTools, FullPlanesGatherTheFacesAtEachDepthInBoxOrder) {
  unsigned state = 7;
  auto next = [&](int n) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % static_cast<unsigned>(n));
  };
  Region<int, 3> near, far;
  near.ClearForLoad();
  far.ClearForLoad();
  for (int i = 0; i < 200; ++i) {
    const I3 min(next(10), next(6), next(10));
    near.AppendForLoad(Cube<int, 3>(min, min + I3(1 + next(3), 1 + next(2), 1 + next(3)), next(3)));
    // Depths too far apart to be counted.
    const I3 spread(1000 * next(50) - 20000, next(3), 1000 * next(50));
    far.AppendForLoad(Cube<int, 3>(spread, spread + I3(1, 1, 1), next(3)));
  }
  // Entry k describes one pair of directions: the axis of its normal, then the axes that become
  // the plane's x and y. For k = 1 the normal is x and a face is (z, y).
  constexpr int kNormal[] = {1, 0, 2}, kX[] = {0, 2, 0}, kY[] = {2, 1, 1};
  for (const Region<int, 3>* region : {&near, &far}) {
    std::vector<ReportedPlane<int, 3>> expected;
    for (int k = 0; k < 3; ++k) {
      // The ordered map yields the planes by ascending depth, which is the order the walk must
      // deliver.
      std::map<int, Region<int, 2>> sides[2];
      for (const Cube<int, 3>& c : region->GetContents()) {
        const Rect face(I2(c.min[kX[k]], c.min[kY[k]]), I2(c.max[kX[k]], c.max[kY[k]]), c.tag);
        // Faces go in one at a time so that merging with the last box happens just as in the walk.
        // Adding them in another order could give other boxes and another churn.
        sides[0][c.min[kNormal[k]]].AddUnique(face);
        sides[1][c.max[kNormal[k]]].AddUnique(face);
      }
      for (int side = 0; side < 2; ++side) {
        PlaneInfo<int, 3> info;
        // Puts the low side of pair k at 2k and the high side at 2k + 1, the numbering the walk
        // reports.
        info.which = 2 * k + side;
        for (const auto& [depth, plane] : sides[side]) {
          info.reduced_coord = depth;
          expected.push_back(Report(plane, info));
        }
      }
    }
    RegionTools<int, 3> all;
    all.flags = RegionTools<int, 3>::INCLUDE_HIDDEN_FACES;
    std::vector<ReportedPlane<int, 3>> reported;
    all.ForEachPlane(*region, [&](const Region<int, 2>& plane, const PlaneInfo<int, 3>& info) {
      reported.push_back(Report(plane, info));
    });
    // The sizes must agree before the lists are compared entry by entry.
    ASSERT_EQ(reported.size(), expected.size());
    for (size_t i = 0; i < reported.size(); ++i)
      EXPECT_TRUE(reported[i] == expected[i])
          << "plane " << i << " direction " << reported[i].which << " depth " << reported[i].depth;
  }
}

// A walk started from a walk's callback leaves the outer walk's planes as
// they were.
TEST(RegionTools, AWalkInsideAWalksCallbackLeavesTheOuterWalkAlone) {
  Region<int, 3> outer, inner;
  for (int x = 0; x < 6; ++x)
    for (int z = 0; z < 6; ++z) {
      // Heights run from 1 to 4, so neighbouring columns hide part of each other's sides and the
      // outer walk has real cutting to do.
      outer.AddUnique(Cube<int, 3>(I3(x, 0, z), I3(x + 1, 1 + (x + z) % 4, z + 1), x % 2));
      inner.AddUnique(Cube<int, 3>(I3(2 * x, 5, z), I3(2 * x + 1, 7, z + 2), 1));
    }
  auto walk = [](const Region<int, 3>& region, const auto& each) {
    std::vector<ReportedPlane<int, 3>> planes;
    RegionTools<int, 3>().ForEachPlane(
        region, [&](const Region<int, 2>& plane, const PlaneInfo<int, 3>& info) {
          planes.push_back(Report(plane, info));
          // Runs after the plane has been recorded, so any harm a nested walk did to the outer one
          // would show in the planes that follow.
          each();
        });
    return planes;
  };
  const auto alone = walk(outer, [] {});
  const auto innerAlone = walk(inner, [] {});
  // An inner walk runs for every outer plane and is checked too, so interference is caught in both
  // directions.
  const auto nested = walk(outer, [&] { EXPECT_TRUE(walk(inner, [] {}) == innerAlone); });
  EXPECT_TRUE(nested == alone);
}

TEST(RegionTools, PlaneMaskSelectsDirections) {
  const Region<int, 3> region(Cube<int, 3>(I3(0, 0, 0), I3(2, 2, 2), 0));
  RegionTools<int, 3> tools;
  // One bit stands for each direction, so this leaves just direction 2, the low x side.
  tools.plane_mask = 1u << 2;
  std::vector<int> which;
  tools.ForEachPlane(region, [&](const Region<int, 2>&, const PlaneInfo<int, 3>& info) {
    which.push_back(info.which);
  });
  EXPECT_EQ(which, std::vector<int>{2});
  tools.IncludePlane(5);
  tools.IgnorePlane(2);
  tools.IgnorePlane(40);  // names no plane
  which.clear();
  tools.ForEachPlane(region, [&](const Region<int, 2>&, const PlaneInfo<int, 3>& info) {
    which.push_back(info.which);
  });
  EXPECT_EQ(which, std::vector<int>{5});
}

TEST(RegionTools, UniqueEdgesOfABoxSumTheirFaceNormals) {
  const Region<int, 3> region(Cube<int, 3>(I3(0, 0, 0), 0));
  std::set<std::pair<I3, I3>> edges;
  RegionTools<int, 3>().ForEachUniqueEdge(region, [&](const EdgeInfo<int, 3>& e) {
    edges.insert({e.min, e.max});
    int nonZero = 0;
    for (int i = 0; i < 3; ++i) nonZero += e.normal[i] != 0;
    // An edge of a box belongs to two faces, and its normal is the sum of theirs. The edge along x
    // at y = 1, z = 1 therefore gets (0, 1, 1).
    EXPECT_EQ(nonZero, 2) << e.min << e.max << e.normal;
    if (e.min == I3(0, 1, 1) && e.max == I3(1, 1, 1)) {
      EXPECT_EQ(e.normal, I3(0, 1, 1));
    }
  });
  // Six faces with four sides make 24, and each edge is met twice, which leaves 12.
  EXPECT_EQ(edges.size(), 12u);
}

TEST(RegionTools, EdgeListOfAnLShape) {
  Region<int, 2> region(Rect(I2(0, 0), I2(2, 1), 0));
  // The second box covers part of the first one's top, from x = 0 to 1 at y = 1. That stretch is
  // inside the L and must not come back as an edge.
  region.AddUnique(Region<int, 2>(Rect(I2(0, 1), I2(1, 2), 0)));
  const EdgeMap<int, 2> map = RegionTools<int, 2>().GetEdgeList(region);
  // The L has six sides; the bottom and the left each came in pieces.
  EXPECT_EQ(map.edges.size(), 6u);
  std::map<I2, I2> normals;
  for (const auto& point : map.points) {
    // Several edges can meet in a point, so the sum of their normals is held to the range -1 to 1
    // on each axis.
    for (int i = 0; i < 2; ++i) {
      EXPECT_GE(point->accumulated_normals[i], -1);
      EXPECT_LE(point->accumulated_normals[i], 1);
    }
    normals[point->location] = point->accumulated_normals;
  }
  EXPECT_EQ(normals[I2(2, 1)], I2(1, 1));  // convex corner of +X and +Y
  EXPECT_EQ(normals[I2(0, 0)], I2(-1, -1));
  EXPECT_EQ(normals[I2(1, 1)], I2(1, 1));  // the concave corner
}

TEST(RegionTools, EdgeListOfABoxJoinsOnlyCollinearEdges) {
  const Region<int, 3> region(Cube<int, 3>(I3(0, 0, 0), 0));
  const EdgeMap<int, 3> map = RegionTools<int, 3>().GetEdgeList(region);
  // Four sides per face, none of them diagonal.
  EXPECT_EQ(map.edges.size(), 24u);
  for (const Edge<int, 3>& e : map.edges) {
    int differ = 0;
    for (int i = 0; i < 3; ++i) differ += e.min->location[i] != e.max->location[i];
    // The end points of a straight edge differ on one axis. Two would mean that edges had been
    // joined around a corner.
    EXPECT_EQ(differ, 1) << e.min->location << e.max->location;
  }
  // Two unit cubes in a row: the shared faces hide each other.
  Region<int, 3> row = region;
  row.AddUnique(Region<int, 3>(Cube<int, 3>(I3(1, 0, 0), 0)));
  const EdgeMap<int, 3> rowMap = RegionTools<int, 3>().GetEdgeList(row);
  // Each long side of the row starts as two squares, whose edges join end to end. The row thus
  // counts as six faces with four sides, like a single box.
  EXPECT_EQ(rowMap.edges.size(), 24u);
}

TEST(RegionTools, Slice) {
  Region<int, 3> region(Cube<int, 3>(I3(0, 0, 0), I3(2, 3, 4), 5));
  region.AddUnique(Region<int, 3>(Cube<int, 3>(I3(0, 3, 0), I3(1, 5, 1), 5)));
  // Bounds are half-open in a slice as well: at y = 3 the first box has ended and the second
  // begins. The slice lies in (x, z) and its tag is 0, not 5.
  const Region<int, 2> at3 = RegionTools<int, 3>().GetSlice(region, 1, 3);
  ASSERT_EQ(at3.GetContents().size(), 1u);  // max 3 is out, min 3 is in
  EXPECT_EQ(at3.GetContents()[0], Rect(I2(0, 0), I2(1, 1), 0));
  EXPECT_EQ(at3.GetContents()[0].tag, 0);
  // A slice across x is laid out as (y, z), while the planes of a walk across x are (z, y).
  // Results of the two can't be mixed without swapping axes.
  const Region<int, 2> x = RegionTools<int, 3>().GetSlice(region, 0, 1);
  ASSERT_EQ(x.GetContents().size(), 1u);
  EXPECT_EQ(x.GetContents()[0], Rect(I2(0, 0), I2(3, 4), 0));  // (y, z)
}

TEST(RegionTools, InnerBorderOfASquare) {
  const Region<int, 2> square(Rect(I2(0, 0), I2(4, 4), 0));
  // The border is one wide and lies inside the square, so the middle from (1, 1) to (3, 3) stays
  // free and 16 - 4 = 12 is covered. The result has real coordinates even for an integer region.
  const Region<double, 2> border = RegionTools<int, 2>().GetInnerBorder(square, 1);
  EXPECT_DOUBLE_EQ(border.GetArea(), 16 - 4);
  EXPECT_FALSE(border.Contains(Point<double, 2>(2, 2)));
  EXPECT_TRUE(border.Contains(Point<double, 2>(0.5, 3.5)));
}

TEST(RegionTools, OppositePlanes) {
  veldrin::testing::FailedChecks failed;
  EXPECT_EQ(RegionTools3::GetOppositePlane(0), 1);
  EXPECT_EQ(RegionTools3::GetOppositePlane(3), 2);
  EXPECT_EQ(RegionTools3::GetOppositePlane(5), 4);
  // Both values lie just outside 0 to 5. The recorder lets the calls return after the failed
  // check, so two texts are collected.
  RegionTools3::GetOppositePlane(6);
  RegionTools3::GetOppositePlane(-1);
  EXPECT_EQ(failed.texts.size(), 2u);
  EXPECT_EQ(failed.texts[0],
            "Assertion Failed: direction >= 0 && direction < NUM_PLANES"
            "(source/csg/region_tools:72)");
}

}  // namespace
}  // namespace veldrin::csg
