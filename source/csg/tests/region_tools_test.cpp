#include <map>
#include <set>
#include <string>
#include <tuple>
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
  region.AddUnique(Region<int, 3>(Cube<int, 3>(I3(1, 0, 0), 0)));
  ASSERT_EQ(region.GetContents().size(), 2u);
  auto facesAtOneOnX = [&](RegionTools<int, 3> tools) {
    std::map<int, size_t> boxes;  // direction -> boxes at depth x = 1
    tools.ForEachPlane(region, [&](const Region<int, 2>& plane, const PlaneInfo<int, 3>& info) {
      if (info.normal_coord == 0 && info.reduced_coord == 1)
        boxes[info.which] = plane.GetContents().size();
      if (info.normal_coord == 0) {
        EXPECT_EQ(info.x, 2);
        EXPECT_EQ(info.y, 1);
      }
    });
    return boxes;
  };
  EXPECT_EQ(facesAtOneOnX(RegionTools<int, 3>()), (std::map<int, size_t>{{2, 0}, {3, 0}}));
  RegionTools<int, 3> hidden;
  hidden.flags = RegionTools<int, 3>::INCLUDE_HIDDEN_FACES;
  EXPECT_EQ(facesAtOneOnX(hidden), (std::map<int, size_t>{{2, 1}, {3, 1}}));
}

TEST(RegionTools, PlaneMaskSelectsDirections) {
  const Region<int, 3> region(Cube<int, 3>(I3(0, 0, 0), I3(2, 2, 2), 0));
  RegionTools<int, 3> tools;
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
    EXPECT_EQ(nonZero, 2) << e.min << e.max << e.normal;
    if (e.min == I3(0, 1, 1) && e.max == I3(1, 1, 1)) {
      EXPECT_EQ(e.normal, I3(0, 1, 1));
    }
  });
  EXPECT_EQ(edges.size(), 12u);
}

TEST(RegionTools, EdgeListOfAnLShape) {
  Region<int, 2> region(Rect(I2(0, 0), I2(2, 1), 0));
  region.AddUnique(Region<int, 2>(Rect(I2(0, 1), I2(1, 2), 0)));
  const EdgeMap<int, 2> map = RegionTools<int, 2>().GetEdgeList(region);
  // The L has six sides; the bottom and the left each came in pieces.
  EXPECT_EQ(map.edges.size(), 6u);
  std::map<I2, I2> normals;
  for (const auto& point : map.points) {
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
    EXPECT_EQ(differ, 1) << e.min->location << e.max->location;
  }
  // Two unit cubes in a row: the shared faces hide each other.
  Region<int, 3> row = region;
  row.AddUnique(Region<int, 3>(Cube<int, 3>(I3(1, 0, 0), 0)));
  const EdgeMap<int, 3> rowMap = RegionTools<int, 3>().GetEdgeList(row);
  EXPECT_EQ(rowMap.edges.size(), 24u);
}

TEST(RegionTools, Slice) {
  Region<int, 3> region(Cube<int, 3>(I3(0, 0, 0), I3(2, 3, 4), 5));
  region.AddUnique(Region<int, 3>(Cube<int, 3>(I3(0, 3, 0), I3(1, 5, 1), 5)));
  const Region<int, 2> at3 = RegionTools<int, 3>().GetSlice(region, 1, 3);
  ASSERT_EQ(at3.GetContents().size(), 1u);  // max 3 is out, min 3 is in
  EXPECT_EQ(at3.GetContents()[0], Rect(I2(0, 0), I2(1, 1), 0));
  EXPECT_EQ(at3.GetContents()[0].tag, 0);
  const Region<int, 2> x = RegionTools<int, 3>().GetSlice(region, 0, 1);
  ASSERT_EQ(x.GetContents().size(), 1u);
  EXPECT_EQ(x.GetContents()[0], Rect(I2(0, 0), I2(3, 4), 0));  // (y, z)
}

TEST(RegionTools, InnerBorderOfASquare) {
  const Region<int, 2> square(Rect(I2(0, 0), I2(4, 4), 0));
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
  RegionTools3::GetOppositePlane(6);
  RegionTools3::GetOppositePlane(-1);
  EXPECT_EQ(failed.texts.size(), 2u);
  EXPECT_EQ(failed.texts[0],
            "Assertion Failed: direction >= 0 && direction < NUM_PLANES"
            "(source/csg/region_tools:72)");
}

}  // namespace
}  // namespace veldrin::csg
