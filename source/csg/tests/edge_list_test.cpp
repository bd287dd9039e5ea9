// Edge lists as callers see them: which points, in which order, with which
// normals, and the edges in their order. Scripts walk these lists and the
// ring and brush builders draw from them in order, so the texts below are
// held exactly.
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/failed_checks.h"
#include "csg/region_tools.h"
#include "csg/tests/edge_shapes.h"

namespace veldrin::csg {
namespace {

template <typename S, int D>
using Boxes = std::vector<Cube<S, D>>;

template <typename S, int D>
Region<S, D> RegionOf(const Boxes<S, D>& boxes) {
  Region<S, D> region;
  for (const Cube<S, D>& box : boxes) region.AddUnique(box);
  return region;
}

// "points | edges": each point as its location and normal sum, each edge as
// the indices of its end points and its normal.
template <typename S, int D>
std::string Text(const EdgeMap<S, D>& map) {
  std::ostringstream out;
  std::map<const EdgePoint<S, D>*, size_t> index;
  for (const auto& point : map.points) {
    index.emplace(point.get(), index.size());
    out << point->location << point->accumulated_normals << " ";
  }
  out << "|";
  for (const Edge<S, D>& e : map.edges)
    out << " " << index.at(e.min) << ">" << index.at(e.max) << e.normal;
  return out.str();
}

// FNV-1a of the text, for lists too long to read.
uint64_t Digest(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

template <typename S, int D>
std::string EdgeListText(const Boxes<S, D>& boxes) {
  return Text(RegionTools<S, D>().GetEdgeList(RegionOf(boxes)));
}

using I2 = Point<int, 2>;
using I3 = Point<int, 3>;
using Rect = Cube<int, 2>;
using Box = Cube<int, 3>;

struct Case2 {
  const char* name;
  Boxes<int, 2> boxes;
  const char* text;
};

TEST(EdgeList, TwoDimensionalListsKeepTheirPointsEdgesAndOrder) {
  const std::vector<Case2> cases = {
      {"one box",
       {Rect(I2(0, 0), I2(2, 3))},
       "(2, 0)(1, -1) (0, 0)(-1, -1) (2, 3)(1, 1) (0, 3)(-1, 1) | 1>0(0, -1) 3>2(0, 1) 1>3(-1, 0) "
       "0>2(1, 0)"},
      {"L shape",
       {Rect(I2(0, 0), I2(2, 1)), Rect(I2(0, 1), I2(1, 2))},
       "(2, 0)(1, -1) (0, 0)(-1, -1) (2, 1)(1, 1) (1, 1)(1, 1) (1, 2)(1, 1) (0, 2)(-1, 1) | 1>0(0, "
       "-1) 3>2(0, 1) 5>4(0, 1) 1>5(-1, 0) 3>4(1, 0) 0>2(1, 0)"},
      {"side against part of a side",
       {Rect(I2(0, 0), I2(2, 2)), Rect(I2(2, 1), I2(3, 3))},
       "(2, 0)(1, -1) (0, 0)(-1, -1) (3, 1)(1, -1) (2, 1)(1, -1) (2, 2)(-1, 1) (0, 2)(-1, 1) (3, "
       "3)(1, 1) (2, 3)(-1, 1) | 1>0(0, -1) 3>2(0, -1) 5>4(0, 1) 7>6(0, 1) 1>5(-1, 0) 4>7(-1, 0) "
       "0>3(1, 0) 2>6(1, 0)"},
      {"corner to corner",
       {Rect(I2(0, 0), I2(1, 1)), Rect(I2(1, 1), I2(2, 2))},
       "(1, 0)(1, -1) (0, 0)(-1, -1) (2, 1)(1, -1) (1, 1)(0, 0) (0, 1)(-1, 1) (2, 2)(1, 1) (1, "
       "2)(-1, 1) | 1>0(0, -1) 3>2(0, -1) 4>3(0, 1) 6>5(0, 1) 1>4(-1, 0) 3>6(-1, 0) 0>3(1, 0) "
       "2>5(1, 0)"},
      {"apart",
       {Rect(I2(0, 0), I2(1, 1)), Rect(I2(3, 0), I2(4, 2))},
       "(1, 0)(1, -1) (0, 0)(-1, -1) (4, 0)(1, -1) (3, 0)(-1, -1) (1, 1)(1, 1) (0, 1)(-1, 1) (4, "
       "2)(1, 1) (3, 2)(-1, 1) | 1>0(0, -1) 3>2(0, -1) 5>4(0, 1) 7>6(0, 1) 1>5(-1, 0) 3>7(-1, 0) "
       "0>4(1, 0) 2>6(1, 0)"},
      {"ring round a hole",
       {Rect(I2(0, 0), I2(3, 1)), Rect(I2(0, 1), I2(1, 2)), Rect(I2(2, 1), I2(3, 2)),
        Rect(I2(0, 2), I2(3, 3))},
       "(3, 0)(1, -1) (0, 0)(-1, -1) (2, 2)(-1, -1) (1, 2)(1, -1) (2, 1)(-1, 1) (1, 1)(1, 1) (3, "
       "3)(1, 1) (0, 3)(-1, 1) | 1>0(0, -1) 3>2(0, -1) 5>4(0, 1) 7>6(0, 1) 1>7(-1, 0) 4>2(-1, 0) "
       "5>3(1, 0) 0>6(1, 0)"},
      {"steps",
       {Rect(I2(0, 0), I2(3, 1)), Rect(I2(0, 1), I2(2, 2)), Rect(I2(0, 2), I2(1, 3))},
       "(3, 0)(1, -1) (0, 0)(-1, -1) (3, 1)(1, 1) (2, 1)(1, 1) (2, 2)(1, 1) (1, 2)(1, 1) (1, 3)(1, "
       "1) (0, 3)(-1, 1) | 1>0(0, -1) 3>2(0, 1) 5>4(0, 1) 7>6(0, 1) 1>7(-1, 0) 5>6(1, 0) 3>4(1, 0) "
       "0>2(1, 0)"},
  };
  for (const Case2& c : cases) EXPECT_EQ(EdgeListText(c.boxes), c.text) << c.name;
}

TEST(EdgeList, ThreeDimensionalListsKeepTheirPointsEdgesAndOrder) {
  EXPECT_EQ(EdgeListText(Boxes<int, 3>{Box(I3(0, 0, 0), I3(1, 2, 3))}),
            "(1, 0, 0)(1, -1, -1) (0, 0, 0)(-1, -1, -1) (1, 0, 3)(1, -1, 1) (0, 0, 3)(-1, -1, 1) "
            "(1, 2, 0)(1, 1, -1) (0, 2, 0)(-1, 1, -1) (1, 2, 3)(1, 1, 1) (0, 2, 3)(-1, 1, 1) | "
            "1>0(0, -1, 0) 3>2(0, -1, 0) 1>3(0, -1, 0) 0>2(0, -1, 0) 5>4(0, 1, 0) 7>6(0, 1, 0) "
            "5>7(0, 1, 0) 4>6(0, 1, 0) 1>3(-1, 0, 0) 5>7(-1, 0, 0) 1>5(-1, 0, 0) 3>7(-1, 0, 0) "
            "0>2(1, 0, 0) 4>6(1, 0, 0) 0>4(1, 0, 0) 2>6(1, 0, 0) 1>0(0, 0, -1) 5>4(0, 0, -1) "
            "1>5(0, 0, -1) 0>4(0, 0, -1) 3>2(0, 0, 1) 7>6(0, 0, 1) 3>7(0, 0, 1) 2>6(0, 0, 1)");
}

struct Case3 {
  const char* name;
  Boxes<int, 3> boxes;
  size_t points;
  size_t edges;
  uint64_t digest;
};

TEST(EdgeList, ThreeDimensionalListsKeepTheirDigests) {
  const std::vector<Case3> cases = {
      {"face against part of a face",
       {Box(I3(0, 0, 0), I3(2, 2, 2)), Box(I3(2, 1, 0), I3(3, 3, 1))},
       17,
       50,
       1200412762684072771u},
      {"edge to edge",
       {Box(I3(0, 0, 0), I3(1, 1, 1)), Box(I3(1, 1, 0), I3(2, 2, 1))},
       14,
       44,
       1035853823062109625u},
      {"corner to corner",
       {Box(I3(0, 0, 0), I3(1, 1, 1)), Box(I3(1, 1, 1), I3(2, 2, 2))},
       15,
       48,
       5520172030642835907u},
      {"L shape",
       {Box(I3(0, 0, 0), I3(2, 1, 1)), Box(I3(0, 1, 0), I3(1, 2, 1))},
       12,
       36,
       17777358370285554557u},
      {"ring round a hole",
       {Box(I3(0, 0, 0), I3(3, 1, 1)), Box(I3(0, 0, 1), I3(1, 1, 2)), Box(I3(2, 0, 1), I3(3, 1, 2)),
        Box(I3(0, 0, 2), I3(3, 1, 3))},
       16,
       48,
       12485888309478595627u},
  };
  for (const Case3& c : cases) {
    const EdgeMap<int, 3> map = RegionTools<int, 3>().GetEdgeList(RegionOf(c.boxes));
    EXPECT_EQ(map.points.size(), c.points) << c.name;
    EXPECT_EQ(map.edges.size(), c.edges) << c.name;
    EXPECT_EQ(Digest(Text(map)), c.digest) << c.name;
  }
}

// Real coordinates go the way of the bindings' regions.
TEST(EdgeList, RealListsKeepTheirPointsEdgesAndOrder) {
  using R2 = Point<double, 2>;
  const Boxes<double, 2> ring = {
      Cube<double, 2>(R2(0, 0), R2(1.5, 0.5)), Cube<double, 2>(R2(0, 0.5), R2(0.5, 1)),
      Cube<double, 2>(R2(1, 0.5), R2(1.5, 1)), Cube<double, 2>(R2(0, 1), R2(1.5, 1.5))};
  EXPECT_EQ(
      EdgeListText(ring),
      "(1.50, 0.00)(1.00, -1.00) (0.00, 0.00)(-1.00, -1.00) (1.00, 1.00)(-1.00, -1.00) (0.50, "
      "1.00)(1.00, -1.00) (1.00, 0.50)(-1.00, 1.00) (0.50, 0.50)(1.00, 1.00) (1.50, 1.50)(1.00, "
      "1.00) (0.00, 1.50)(-1.00, 1.00) | 1>0(0.00, -1.00) 3>2(0.00, -1.00) 5>4(0.00, 1.00) "
      "7>6(0.00, 1.00) 1>7(-1.00, 0.00) 4>2(-1.00, 0.00) 5>3(1.00, 0.00) 0>6(1.00, 0.00)");
  using R3 = Point<double, 3>;
  const EdgeMap<double, 3> map = RegionTools<double, 3>().GetEdgeList(
      RegionOf(Boxes<double, 3>{Cube<double, 3>(R3(0, 0, 0), R3(1, 1, 1)),
                                Cube<double, 3>(R3(1, 0.5, 0), R3(2.5, 1.5, 0.5))}));
  EXPECT_EQ(map.points.size(), 17u);
  EXPECT_EQ(map.edges.size(), 50u);
  EXPECT_EQ(Digest(Text(map)), 883288636873730147u);
}

// Scattered overlapping boxes, added with the merging Add: pieces of every
// kind, long merge chains and shared corners.
template <int D>
Region<int, D> Scattered(int count, unsigned seed) {
  std::mt19937 random(seed);
  Region<int, D> region;
  for (int i = 0; i < count; ++i) {
    Point<int, D> min, size;
    for (int a = 0; a < D; ++a) {
      min[a] = static_cast<int>(random() % 24);
      size[a] = 1 + static_cast<int>(random() % 5);
    }
    region.Add(Cube<int, D>(min, min + size, 0));
  }
  return region;
}

TEST(EdgeList, ScatteredRegionsKeepTheirDigests) {
  const EdgeMap<int, 2> flat = RegionTools<int, 2>().GetEdgeList(Scattered<2>(200, 5));
  EXPECT_EQ(flat.points.size(), 111u);
  EXPECT_EQ(flat.edges.size(), 90u);
  EXPECT_EQ(Digest(Text(flat)), 13636328261144275642u);
  const EdgeMap<int, 3> solid = RegionTools<int, 3>().GetEdgeList(Scattered<3>(300, 7));
  EXPECT_EQ(solid.points.size(), 2537u);
  EXPECT_EQ(solid.edges.size(), 6956u);
  EXPECT_EQ(Digest(Text(solid)), 14792287173272968921u);
}

// Maps built by hand, with what the region tools never make: points inside
// edges, a -0.0, NaN, an edge whose ends differ on its normal's axis.
TEST(EdgeMap, PointsInsideAnEdgeTakeItsNormal) {
  EdgeMap<int, 2> map;
  map.AddEdge(I2(0, 0), I2(4, 0), I2(0, -1));
  map.AddEdge(I2(2, 0), I2(2, 1), I2(-1, 0));  // both ends inside edges on y = 0 and y = 1
  map.AddEdge(I2(0, 1), I2(4, 1), I2(0, 1));
  map.AddEdge(I2(4, 0), I2(6, 0), I2(0, -1));  // continues the first: (4, 0) is an end
  map.AddEdge(I2(9, 9), I2(9, 9), I2(0, 1));   // of no length, so nothing lies inside it
  map.FixNormals();
  EXPECT_EQ(Text(map),
            "(4, 0)(0, -1) (0, 0)(0, -1) (2, 1)(-1, 1) (2, 0)(-1, -1) (4, 1)(0, 1) (0, 1)(0, 1) "
            "(6, 0)(0, -1) (9, 9)(0, 1) | 1>0(0, -1) 3>2(-1, 0) 5>4(0, 1) 0>6(0, -1) 7>7(0, 1)");
  // The fourth joins the first, which then changes places with the third.
  map.MergeEdges();
  const std::string merged = Text(map);
  EXPECT_EQ(merged.substr(merged.find('|')), "| 5>4(0, 1) 3>2(-1, 0) 1>6(0, -1) 7>7(0, 1)");
}

TEST(EdgeMap, RealPointsAreFoundByExactLocation) {
  using R2 = Point<double, 2>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EdgeMap<double, 2> map;
  EdgePoint<double, 2>* zero = map.AddPoint(R2(0, 0), R2(1, 0));
  EXPECT_EQ(map.AddPoint(R2(-0.0, 0), R2(0, 1)), zero);  // -0.0 is 0
  EXPECT_EQ(zero->accumulated_normals, R2(1, 1));
  EdgePoint<double, 2>* lost = map.AddPoint(R2(nan, 0), R2(1, 0));
  EXPECT_NE(map.AddPoint(R2(nan, 0), R2(1, 0)), lost);  // NaN equals nothing
  // Points appended by hand are found too, the first of a location first.
  map.points.push_back(
      std::make_unique<EdgePoint<double, 2>>(EdgePoint<double, 2>{R2(5, 5), R2()}));
  map.points.push_back(
      std::make_unique<EdgePoint<double, 2>>(EdgePoint<double, 2>{R2(5, 5), R2()}));
  const EdgePoint<double, 2>* first = map.AddPoint(R2(5, 5), R2(0, 1));
  EXPECT_EQ(first, map.points[3].get());
  map.points.clear();
  const EdgePoint<double, 2>* again = map.AddPoint(R2(5, 5), R2(0, 1));
  ASSERT_EQ(map.points.size(), 1u);
  EXPECT_EQ(again, map.points[0].get());
}

TEST(EdgeMap, AMapMovedFromStaysUsable) {
  EdgeMap<int, 2> empty;
  EdgeMap<int, 2> full;
  full.AddEdge(I2(0, 0), I2(1, 0), I2(0, -1));
  for (EdgeMap<int, 2>* from : {&empty, &full}) {
    EdgeMap<int, 2> to(std::move(*from));
    EdgeMap<int, 2> assigned;
    assigned = std::move(to);
    for (EdgeMap<int, 2>* left : {from, &to}) {
      left->AddEdge(I2(5, 5), I2(5, 6), I2(1, 0));
      EXPECT_EQ(left->AddPoint(I2(5, 6), I2(0, 0)), left->edges.back().max);
    }
  }
}

TEST(EdgeMap, AnEdgeApartOnItsNormalAxisFailsItsCheckForEveryPointItSpans) {
  veldrin::testing::FailedChecks failed;
  EdgeMap<int, 2> map;
  map.AddEdge(I2(0, 5), I2(4, 6), I2(0, 1));  // apart on y
  map.AddEdge(I2(2, 7), I2(2, 8), I2(1, 0));  // its two points lie between x 0 and 4
  map.FixNormals();
  const std::string text = "Assertion Failed: min[i] == max[i](source/csg/edge_tools:59)";
  EXPECT_EQ(failed.texts, (std::vector<std::string>{text, text}));
}

// Floors whose counts follow from their shape. A tiled floor's sides merge
// back into a rectangle (a flat box in 3-D): every unit piece joins one
// long chain. On a checkerboard of cols x rows cells (both even) no side is
// shared; only in 3-D do the top and bottom pieces continue each other
// across a corner, one line per inner grid line, and two grid corners
// belong to no cell.
struct FloorCase {
  int cols;
  int rows;
};

template <int D>
void ExpectFloorCounts(const FloorCase& c) {
  const size_t cols = c.cols, rows = c.rows;
  const size_t cells = cols * rows / 2;
  const size_t corners = (cols + 1) * (rows + 1) - 2;
  const RegionTools<int, D> tools;
  const EdgeMap<int, D> floor = tools.GetEdgeList(testing::TiledFloor<D>(c.cols, c.rows));
  EXPECT_EQ(floor.edges.size(), D == 2 ? 4u : 24u) << cols << "x" << rows;
  EXPECT_EQ(floor.points.size(), (D - 1) * 2 * (cols + rows)) << cols << "x" << rows;
  const EdgeMap<int, D> board = tools.GetEdgeList(testing::Checkerboard<D>(c.cols, c.rows));
  EXPECT_EQ(board.edges.size(), D == 2 ? 4 * cells : 16 * cells + 4 * (cols + rows) - 4)
      << cols << "x" << rows;
  EXPECT_EQ(board.points.size(), (D - 1) * corners) << cols << "x" << rows;
}

TEST(EdgeList, FloorsOfManyBoxesGiveTheirCounts) {
  // The last two: 16,384 boxes.
  for (const FloorCase& c : {FloorCase{6, 6}, FloorCase{8, 6}, FloorCase{16, 32},
                             FloorCase{128, 128}, FloorCase{256, 128}}) {
    ExpectFloorCounts<2>(c);
    ExpectFloorCounts<3>(c);
  }
}

}  // namespace
}  // namespace veldrin::csg
