#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <tuple>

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

}  // namespace
}  // namespace veldrin::voxel
