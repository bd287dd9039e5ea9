#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/voxel/nine_grid_brush.h"
#include "lib/voxel/qubicle_file.h"
#include "lib/voxel/tests/qubicle_writer.h"

namespace veldrin::voxel {
namespace {

using Voxel = std::tuple<int, int, int>;

std::map<Voxel, int> Voxels(const csg::Region3i& region) {
  std::map<Voxel, int> voxels;
  for (const csg::Cube3i& box : region.GetContents()) {
    for (int x = box.min.x; x < box.max.x; ++x) {
      for (int y = box.min.y; y < box.max.y; ++y) {
        for (int z = box.min.z; z < box.max.z; ++z) voxels[{x, y, z}] = box.tag;
      }
    }
  }
  return voxels;
}

// Pieces "1" to "9" as single voxels whose colour is the slot number;
// `empty` names a slot whose voxel is transparent, `missing` one left out.
QubicleFile Pieces(int empty = 0, int missing = 0) {
  std::vector<test::FileMatrix> matrices;
  for (int slot = 1; slot <= 9; ++slot) {
    if (slot == missing) continue;
    const uint32_t word =
        slot == empty ? static_cast<uint32_t>(slot) : 0xff000000u | static_cast<uint32_t>(slot);
    matrices.push_back({std::to_string(slot), {1, 1, 1}, {0, 0, 0}, {word}});
  }
  QubicleFile file("mod/pieces.qb");
  std::istringstream in(test::WriteQubicle(matrices));
  file.Read(in);
  return file;
}

const std::vector<std::string> kNine = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};

// Pieces of `size` x 1 x `size` voxels, each voxel's colour naming its
// slot and its place in the piece: slot * 16 + x * 4 + z.
QubicleFile SampledPieces(const std::vector<std::string>& names, int size) {
  std::vector<test::FileMatrix> matrices;
  for (const std::string& name : names) {
    const std::map<std::string, int> inner = {{"1c", 10}, {"3c", 11}, {"7c", 12}, {"9c", 13}};
    const int slot = inner.count(name) ? inner.at(name) : std::stoi(name);
    std::vector<uint32_t> words;
    for (int z = 0; z < size; ++z) {
      for (int x = 0; x < size; ++x) words.push_back(0xff000000u | uint32_t(slot * 16 + x * 4 + z));
    }
    matrices.push_back({name, {size, 1, size}, {0, 0, 0}, words});
  }
  QubicleFile file("mod/sampled.qb");
  std::istringstream in(test::WriteQubicle(matrices));
  file.Read(in);
  return file;
}

// The keypad slot of a cell of a 6 x 6 grid laid with pieces 2 wide.
int KeypadSlot(int x, int z) { return (z / 2) * 3 + x / 2 + 1; }

csg::Region2i Grid(int width, int depth) {
  return csg::Region2i(csg::Cube2i(csg::Point2i(0, 0), csg::Point2i(width, depth)));
}

TEST(NineGridBrush, FlatGridUsesTheKeypadSlots) {
  const QubicleFile file = Pieces();
  NineGridBrush brush(file);
  brush.SetGridShape(Grid(3, 3)).SetFlatMode(true);
  const std::map<Voxel, int> expected = {{{0, 0, 0}, 1}, {{1, 0, 0}, 2}, {{2, 0, 0}, 3},
                                         {{0, 0, 1}, 4}, {{1, 0, 1}, 5}, {{2, 0, 1}, 6},
                                         {{0, 0, 2}, 7}, {{1, 0, 2}, 8}, {{2, 0, 2}, 9}};
  EXPECT_EQ(Voxels(brush.PaintOnce()), expected);
  // Painting again gives the same; a y offset lifts it all.
  std::map<Voxel, int> lifted;
  for (const auto& [voxel, tag] : expected) {
    lifted[{std::get<0>(voxel), 4, std::get<2>(voxel)}] = tag;
  }
  EXPECT_EQ(Voxels(brush.SetYOffset(4).PaintOnce()), lifted);
}

TEST(NineGridBrush, GradientRaisesRowsAwayFromTheEdge) {
  const QubicleFile file = Pieces();
  struct Case {
    const char* name;
    int depth;
    float slope;
    int maxHeight;
    std::vector<int> rowHeights;  // by z
  };
  const Case cases[] = {
      {"slope 1", 3, 1.0f, INT_MAX, {0, 1, 2}},
      {"capped", 3, 1.0f, 1, {0, 1, 1}},
      {"half slope", 5, 0.5f, INT_MAX, {0, 1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NineGridBrush brush(file);
    brush.SetGridShape(Grid(3, c.depth))
        .SetGradientFlags(NineGridBrush::Front)
        .SetSlope(c.slope)
        .SetMaxHeight(c.maxHeight);
    std::set<Voxel> expected;
    for (int z = 0; z < c.depth; ++z) {
      for (int x = 0; x < 3; ++x) expected.insert({x, c.rowHeights[z], z});
    }
    std::set<Voxel> painted;
    for (const auto& [voxel, tag] : Voxels(brush.PaintOnce())) painted.insert(voxel);
    EXPECT_EQ(painted, expected);
  }
}

TEST(NineGridBrush, SlopeIsClamped) {
  const QubicleFile file = Pieces();
  NineGridBrush brush(file);
  EXPECT_EQ(brush.SetSlope(5).GetSlope(), 1.0f);
  EXPECT_EQ(brush.SetSlope(0.01f).GetSlope(), 0.1f);
  EXPECT_EQ(brush.SetSlope(0.5f).GetSlope(), 0.5f);
}

TEST(NineGridBrush, EmptyShapesAndPieces) {
  const QubicleFile file = Pieces();
  EXPECT_TRUE(NineGridBrush(file).PaintOnce().IsEmpty());

  const QubicleFile hollow = Pieces(5);
  NineGridBrush brush(hollow);
  brush.SetGridShape(Grid(3, 3)).SetFlatMode(true);
  EXPECT_EQ(Voxels(brush.PaintOnce()).count({1, 0, 1}), 0u);
  const std::map<Voxel, int> filled = Voxels(brush.SetFillTransparent(true).PaintOnce());
  ASSERT_EQ(filled.count({1, 0, 1}), 1u);
  EXPECT_EQ(filled.at({1, 0, 1}), 0);

  // Without a centre piece the centre cell is left out, nothing else.
  const QubicleFile noCenter = Pieces(0, 5);
  NineGridBrush centreless(noCenter);
  const std::map<Voxel, int> painted =
      Voxels(centreless.SetGridShape(Grid(3, 3)).SetFlatMode(true).PaintOnce());
  EXPECT_EQ(painted.size(), 8u);
  EXPECT_EQ(painted.count({1, 0, 1}), 0u);
}

TEST(NineGridBrush, TurnedPaintingKeepsTheFootprint) {
  const QubicleFile file = Pieces();
  NineGridBrush brush(file);
  brush.SetGridShape(Grid(3, 4)).SetFlatMode(true).SetGradientFlags(NineGridBrush::Back);
  std::set<std::pair<int, int>> footprint;
  for (const auto& [voxel, tag] : Voxels(brush.PaintOnce())) {
    footprint.insert({std::get<0>(voxel), std::get<2>(voxel)});
  }
  std::set<std::pair<int, int>> expected;
  for (int x = 0; x < 3; ++x) {
    for (int z = 0; z < 4; ++z) expected.insert({x, z});
  }
  EXPECT_EQ(footprint, expected);
  // The shape is turned back after painting: a second painting agrees.
  std::set<std::pair<int, int>> again;
  for (const auto& [voxel, tag] : Voxels(brush.PaintOnce()))
    again.insert({std::get<0>(voxel), std::get<2>(voxel)});
  EXPECT_EQ(again, expected);
}

TEST(NineGridBrush, StencilCutsTheColumns) {
  const QubicleFile file = Pieces();
  NineGridBrush brush(file);
  brush.SetGridShape(Grid(3, 3)).SetFlatMode(true);
  const csg::Region3i stencil(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(2, 5, 1)));
  const std::map<Voxel, int> expected = {{{0, 0, 0}, 1}, {{1, 0, 0}, 2}};
  EXPECT_EQ(Voxels(brush.PaintThroughStencil(stencil)), expected);
}

// Wide pieces lay strips as wide as they are; each cell samples the
// column of its place in the piece, counted from the piece's own corner in
// flat mode and along a z gradient, quarter-turned along an x gradient.
TEST(NineGridBrush, WidePiecesLayStripsAndEachCellSamplesItsColumn) {
  const QubicleFile file = SampledPieces(kNine, 2);
  const struct {
    const char* name;
    bool flat;
    int gradient;
    std::function<int(int, int)> height;
    std::function<int(int, int)> sample;  // x * 4 + z of the piece's voxel
  } kCases[] = {
      {"flat", true, 0, [](int, int) { return 0; },
       [](int x, int z) { return (x % 2) * 4 + z % 2; }},
      {"front gradient", false, NineGridBrush::Front, [](int, int z) { return z; },
       [](int x, int z) { return (x % 2) * 4 + z % 2; }},
      {"left gradient", false, NineGridBrush::Left, [](int x, int) { return x; },
       [](int x, int z) { return ((5 - z) % 2) * 4 + (5 - x) % 2; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NineGridBrush brush(file);
    brush.SetGridShape(Grid(6, 6)).SetFlatMode(c.flat).SetGradientFlags(c.gradient);
    std::map<Voxel, int> expected;
    for (int x = 0; x < 6; ++x) {
      for (int z = 0; z < 6; ++z)
        expected[{x, c.height(x, z), z}] = KeypadSlot(x, z) * 16 + c.sample(x, z);
    }
    EXPECT_EQ(Voxels(brush.PaintOnce()), expected);
  }
}

// A cross has four concave corners, each met by its own inner piece, or
// by the corner piece of its side when the file has none; the convex
// corners take the corner pieces.
TEST(NineGridBrush, ConcaveCornersTakeTheirInnerPiecesOrFallBack) {
  csg::Region2i shape(csg::Cube2i(csg::Point2i(2, 0), csg::Point2i(4, 6)));
  shape.Add(csg::Cube2i(csg::Point2i(0, 2), csg::Point2i(6, 4)));
  std::vector<std::string> withInner = kNine;
  for (const char* name : {"1c", "3c", "7c", "9c"}) withInner.push_back(name);
  for (const auto& [names, inner] : {std::pair{kNine, std::vector<int>{1, 3, 7, 9}},
                                     std::pair{withInner, std::vector<int>{10, 11, 12, 13}}}) {
    SCOPED_TRACE(names.size());
    const QubicleFile file = SampledPieces(names, 1);
    NineGridBrush brush(file);
    const std::map<Voxel, int> painted =
        Voxels(brush.SetGridShape(shape).SetFlatMode(true).PaintOnce());
    EXPECT_EQ(painted.size(), 20u);
    EXPECT_EQ((std::vector<int>{painted.at({2, 0, 2}) / 16, painted.at({3, 0, 2}) / 16,
                                painted.at({2, 0, 3}) / 16, painted.at({3, 0, 3}) / 16}),
              inner);
    EXPECT_EQ(painted.at({0, 0, 2}), 1 * 16);
    EXPECT_EQ(painted.at({5, 0, 3}), 9 * 16);
  }
}

// A notch two deep in the front edge starts the gradient again behind it:
// beside it a cell two above its neighbour in the notch's column fills the
// drop down to that neighbour's height.
TEST(NineGridBrush, ADropOfTwoBesideANotchIsFilled) {
  const QubicleFile file = SampledPieces(kNine, 1);
  csg::Region2i shape = Grid(5, 4);
  shape.Subtract(csg::Cube2i(csg::Point2i(2, 0), csg::Point2i(3, 2)));
  NineGridBrush brush(file);
  brush.SetGridShape(shape).SetGradientFlags(NineGridBrush::Front);
  std::map<std::pair<int, int>, std::set<int>> heights;
  for (const auto& [voxel, tag] : Voxels(brush.PaintOnce()))
    heights[{std::get<0>(voxel), std::get<2>(voxel)}].insert(std::get<1>(voxel));
  EXPECT_EQ(heights.at({2, 2}), (std::set<int>{0}));
  EXPECT_EQ(heights.at({2, 3}), (std::set<int>{1}));
  for (int x : {1, 3}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(heights.at({x, 1}), (std::set<int>{1}));
    EXPECT_EQ(heights.at({x, 2}), (std::set<int>{0, 2}));
    EXPECT_EQ(heights.at({x, 3}), (std::set<int>{1, 3}));
  }
  EXPECT_EQ(heights.at({0, 2}), (std::set<int>{2}));
}

}  // namespace
}  // namespace veldrin::voxel
