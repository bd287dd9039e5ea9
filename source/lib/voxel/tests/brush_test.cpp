/*
 * Checks the brushes by painting small models and comparing the regions they return. Row and Block
 * build the models, and Voxels flattens a region into a map, so a test can compare colours without
 * depending on how voxels were merged. Stencil painting is checked voxel by voxel against colours
 * computed in the test, and box by box against TileTheBounds, a slower tiling of the whole bounds.
 * A QubicleBrush only points to its matrix, so the matrices are locals that outlive their brushes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "lib/voxel/color_brush.h"
#include "lib/voxel/qubicle_brush.h"
#include "lib/voxel/qubicle_file.h"

namespace veldrin::voxel {
namespace {

using Voxel = std::tuple<int, int, int>;

// Every painted voxel with its tag; obviously right, if slow.
std::map<Voxel, int> Voxels(const csg::Region3i& region) {
  std::map<Voxel, int> voxels;
  for (const csg::Cube3i& box : region.GetContents()) {
    for (int x = box.min.x; x < box.max.x; ++x) {
      for (int y = box.min.y; y < box.max.y; ++y) {
        for (int z = box.min.z; z < box.max.z; ++z) {
          // Checked before the write, because the map would hide an overlap by overwriting the
          // tag.
          EXPECT_EQ(voxels.count({x, y, z}), 0u) << "boxes overlap";
          voxels[{x, y, z}] = box.tag;
        }
      }
    }
  }
  return voxels;
}

constexpr uint32_t kSolid = 0xff000000u;
constexpr int kRed = 0x0000ff;
constexpr int kDarkRed = 0x0000c8;
constexpr int kBlue = 0xff0000;

// A matrix of the given size whose voxel (x, y, z) is `colors[x]`, solid,
// or empty where the colour is -1.
QubicleMatrix Row(const std::vector<int>& colors, csg::Point3i position = {0, 0, 0}) {
  // The matrix starts with all voxels empty, so a colour of -1 is simply not set.
  QubicleMatrix matrix(csg::Point3i(static_cast<int>(colors.size()), 1, 1), position, "row");
  for (size_t x = 0; x < colors.size(); ++x) {
    if (colors[x] >= 0)
      matrix.Set(static_cast<int>(x), 0, 0, kSolid | static_cast<uint32_t>(colors[x]));
  }
  return matrix;
}

csg::Cube3i Box(csg::Point3i min, csg::Point3i max, int tag) { return csg::Cube3i(min, max, tag); }

TEST(QubicleBrush, MergesVoxelsIntoBoxes) {
  const QubicleMatrix same = Row({kRed, kRed});
  const csg::Region3i one = QubicleBrush(&same).PaintOnce();
  ASSERT_EQ(one.GetContents().size(), 1u);
  EXPECT_EQ(one.GetContents()[0], Box({0, 0, 0}, {2, 1, 1}, kRed));
  // The tag needs its own check because comparing boxes ignores it: the ColorBrush test finds a
  // box of tag 255 equal to one of tag 0.
  EXPECT_EQ(one.GetContents()[0].tag, kRed);

  const QubicleMatrix two = Row({kRed, kBlue});
  EXPECT_EQ(QubicleBrush(&two).PaintOnce().GetContents().size(), 2u);
  const csg::Region3i opaque = QubicleBrush(&two).SetPaintMode(QubicleBrush::Opaque).PaintOnce();
  ASSERT_EQ(opaque.GetContents().size(), 1u);
  // The scan starts at x = 0, so the red voxel seeds the box and gives it its colour.
  EXPECT_EQ(opaque.GetContents()[0].tag, kRed);

  const QubicleMatrix empty = Row({-1, -1});
  EXPECT_TRUE(QubicleBrush(&empty).PaintOnce().IsEmpty());
}

TEST(QubicleBrush, PaintsEveryVoxelOfABlock) {
  // A 3 x 3 x 3 block with a hole and two colours: boxes cover exactly the
  // solid voxels, with their colours.
  QubicleMatrix matrix(csg::Point3i(3, 3, 3), csg::Point3i(0, 0, 0), "m");
  std::map<Voxel, int> expected;
  for (int x = 0; x < 3; ++x) {
    for (int y = 0; y < 3; ++y) {
      for (int z = 0; z < 3; ++z) {
        // The hole is the whole column along z at the centre, which leaves 24 of the 27 voxels.
        // The change of colour at z = 2 stops boxes from growing through.
        if (x == 1 && y == 1) continue;
        const int color = z == 2 ? kBlue : kRed;
        matrix.Set(x, y, z, kSolid | static_cast<uint32_t>(color));
        expected[{x, y, z}] = color;
      }
    }
  }
  // Compared as voxels, so another way of splitting the block into boxes would pass too.
  EXPECT_EQ(Voxels(QubicleBrush(&matrix).PaintOnce()), expected);
}

TEST(QubicleBrush, PositionModeAndClipWhitespace) {
  const QubicleMatrix placed = Row({kRed}, {5, 0, 2});
  EXPECT_EQ(QubicleBrush(&placed).SetPositionMode(0).PaintOnce().GetBounds(),
            Box({5, 0, 2}, {6, 1, 3}, 0));
  // Without SetPositionMode the brush is in mode 1, which leaves the matrix position out.
  EXPECT_EQ(QubicleBrush(&placed).PaintOnce().GetBounds(), Box({0, 0, 0}, {1, 1, 1}, 0));

  // The painted minimum is (3, 0, -2). Clipping shifts by (3, 0, 0) only: the positive margin
  // goes, the negative z stays.
  const QubicleMatrix margin = Row({kRed}, {3, 0, -2});
  EXPECT_EQ(
      QubicleBrush(&margin).SetPositionMode(0).SetClipWhitespace(true).PaintOnce().GetBounds(),
      Box({0, 0, -2}, {1, 1, -1}, 0));
}

TEST(QubicleBrush, DetailLevelReducesColors) {
  // With one colour the palette has one entry and each voxel maps to itself, so both levels paint
  // the same.
  const QubicleMatrix single = Row({kBlue, kBlue});
  EXPECT_EQ(Voxels(QubicleBrush(&single, 1).PaintOnce()),
            Voxels(QubicleBrush(&single).PaintOnce()));

  // Red counts 3, dark red and blue 1 each. Red enters the palette first; dark red comes next by
  // its smaller tag but is too close, so blue takes the second place.
  const QubicleMatrix mixed = Row({kRed, kDarkRed, kRed, kBlue, kRed});
  const std::map<Voxel, int> painted = Voxels(QubicleBrush(&mixed, 1).PaintOnce());
  // Dark red lies close to the more frequent red; blue is far from both.
  EXPECT_EQ(painted.at({1, 0, 0}), kRed);
  EXPECT_EQ(painted.at({3, 0, 0}), kBlue);
  EXPECT_EQ(painted.size(), 5u);
}

// A file may give a matrix a side of 0 and its others any length: it holds
// no voxel, and painting it must not walk the empty sides.
TEST(QubicleBrush, AMatrixWithASideOfZeroPaintsNothingAtOnce) {
  // The largest int: with z as the side of 0, loops over x and y alone would take about 2^62
  // steps.
  constexpr int kLong = 0x7fffffff;
  for (const csg::Point3i& size : {csg::Point3i(0, kLong, kLong), csg::Point3i(kLong, 0, kLong),
                                   csg::Point3i(kLong, kLong, 0)}) {
    SCOPED_TRACE(::testing::Message() << size);
    const QubicleMatrix empty(size, {0, 0, 0}, "flat");
    // Level 0 reaches only the early return in MergeBoxes; level 1 goes through the one in
    // ReduceColors as well.
    for (int detail : {0, 1}) {
      EXPECT_TRUE(QubicleBrush(&empty, detail).PaintOnce().IsEmpty());
      EXPECT_EQ(ReduceColors(empty).GetSize(), size);
    }
  }
}

TEST(QubicleBrush, NormalTurnsTheModel) {
  const QubicleMatrix row = Row({kRed, kRed});
  // The row is 2 long in x; facing x instead of -z it lies along z, and its bounds still start at
  // 0.
  const csg::Region3i turned = QubicleBrush(&row).SetNormal({1, 0, 0}).PaintOnce();
  EXPECT_EQ(turned.GetBounds(), Box({0, 0, 0}, {1, 1, 2}, 0));
  // SetNormal only stores the vertical normal; the exception comes from PaintOnce.
  EXPECT_THROW(QubicleBrush(&row).SetNormal({0, 1, 0}).PaintOnce(), std::invalid_argument);
}

TEST(QubicleBrush, WithoutMatrixPaintingFails) {
  // Never read, so it has no matrices and the brush built from it holds null, just like a default
  // one.
  const QubicleFile none("mod/none.qb");
  for (const QubicleBrush& brush : {QubicleBrush(), QubicleBrush(none)}) {
    try {
      brush.PaintOnce();
      ADD_FAILURE() << "painted without a matrix";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "could not find qubicle matrix for voxel brush");
    }
    // Stencil painting calls PaintOnce before it looks at the stencil, so it fails in the same
    // way.
    EXPECT_THROW(brush.PaintThroughStencil(csg::Region3i(Box({0, 0, 0}, {1, 1, 1}, 0))),
                 std::logic_error);
  }
}

TEST(QubicleBrush, StencilTilesTheModel) {
  // 4 wide: red at x = 0, then blue; the stencil spans x 0 to 10.
  const QubicleMatrix model = Row({kRed, kBlue, kBlue, kBlue});
  // Tiles 0, 1 and 2 meet the stencil, and the last is cut down to x = 8 and 9.
  const csg::Region3i painted =
      QubicleBrush(&model).PaintThroughStencil(csg::Region3i(Box({0, 0, 0}, {10, 1, 1}, 0)));
  std::map<Voxel, int> expected;
  for (int x = 0; x < 10; ++x) expected[{x, 0, 0}] = x % 4 == 0 ? kRed : kBlue;
  EXPECT_EQ(Voxels(painted), expected);

  // The origin shifts the tiling grid, not the painted place.
  const csg::Region3i shifted = QubicleBrush(&model).SetOrigin({1, 0, 0}).PaintThroughStencil(
      csg::Region3i(Box({0, 0, 0}, {10, 1, 1}, 0)));
  expected.clear();
  // Voxel x takes the colour at grid place x + 1, so red falls on x = 3 and x = 7.
  for (int x = 0; x < 10; ++x) expected[{x, 0, 0}] = (x + 1) % 4 == 0 ? kRed : kBlue;
  EXPECT_EQ(Voxels(shifted), expected);

  EXPECT_TRUE(QubicleBrush(&model).PaintThroughStencil(csg::Region3i()).IsEmpty());
}

// Every tile of the stencil's bounds, each cut to the whole stencil: slow,
// and box for box the painting any stencil must get.
csg::Region3i TileTheBounds(const csg::Region3i& model, csg::Region3i stencil,
                            const csg::Point3i& origin) {
  stencil.Translate(origin);
  csg::Region3i result;
  if (model.IsEmpty() || stencil.IsEmpty()) return result;
  const csg::Cube3i bounds = model.GetBounds();
  const csg::Point3i size = bounds.max - bounds.min;
  const csg::Cube3i area = stencil.GetBounds();
  // Floor division in integers, apart from the brush's own version in double: -1 by 4 gives -((1 +
  // 3) / 4) = -1, and -5 gives -(8 / 4) = -2.
  const auto floorDiv = [](int v, int d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
  csg::Point3i lo, hi;
  for (int axis = 0; axis < 3; ++axis) {
    lo[axis] = floorDiv(area.min[axis], size[axis]);
    // max is exclusive, so a bound on a tile edge takes in one tile too many. Its piece is cut to
    // nothing, so the result is the same.
    hi[axis] = floorDiv(area.max[axis], size[axis]) + 1;
  }
  // The order y, x, z must be the brush's painting order, because the boxes are compared by their
  // place in the list.
  for (int y = lo.y; y < hi.y; ++y) {
    for (int x = lo.x; x < hi.x; ++x) {
      for (int z = lo.z; z < hi.z; ++z) {
        csg::Region3i piece =
            model.Translated(csg::Point3i(x * size.x, y * size.y, z * size.z) - bounds.min);
        piece.Intersect(stencil);
        piece.Translate(-origin);
        result.AddUnique(piece);
      }
    }
  }
  return result;
}

// 2 x 2 x 3, in three colours, with a hole at (1, 1, 2).
QubicleMatrix Block() {
  QubicleMatrix matrix(csg::Point3i(2, 2, 3), csg::Point3i(0, 0, 0), "block");
  for (int x = 0; x < 2; ++x) {
    for (int y = 0; y < 2; ++y) {
      for (int z = 0; z < 3; ++z) {
        if (x == 1 && y == 1 && z == 2) continue;
        // Red at z = 0; above that, blue where y is 1 and dark red where y is 0.
        matrix.Set(x, y, z, kSolid | static_cast<uint32_t>(z == 0 ? kRed : y ? kBlue : kDarkRed));
      }
    }
  }
  return matrix;
}

TEST(QubicleBrush, StencilPaintingIsTheTilingOfTheBoundsCutToTheStencil) {
  struct Case {
    const char* name;
    std::vector<csg::Cube3i> stencil;  // added in this order
    csg::Point3i origin;
  };
  // Negative bounds test the rounding of tile numbers, shared tiles the grouping of stencil boxes,
  // and boxes listed out of order the sorting. The origins move the grid in both directions.
  const Case cases[] = {
      {"inside one tile", {Box({0, 0, 0}, {1, 1, 2}, 0)}, {0, 0, 0}},
      {"over many tiles", {Box({-3, -1, -4}, {7, 3, 8}, 0)}, {0, 0, 0}},
      {"on tile edges", {Box({2, 2, 3}, {6, 4, 9}, 0)}, {0, 0, 0}},
      {"boxes sharing tiles",
       {Box({0, 0, 0}, {1, 2, 3}, 0), Box({1, 0, 0}, {3, 1, 5}, 0), Box({1, 1, 1}, {2, 2, 2}, 0)},
       {0, 0, 0}},
      {"boxes far apart, listed out of tile order",
       {Box({40, 5, 40}, {43, 7, 44}, 0), Box({-20, 0, 1}, {-17, 2, 2}, 0),
        Box({1, 0, 30}, {2, 1, 31}, 0)},
       {0, 0, 0}},
      {"shifted grid", {Box({0, 0, 0}, {5, 3, 7}, 0), Box({9, 0, 0}, {10, 1, 1}, 0)}, {1, 0, 0}},
      {"shifted back and up", {Box({-6, -2, -1}, {3, 4, 4}, 0)}, {-3, 2, 5}},
  };
  const QubicleMatrix row = Row({kRed, kBlue, kBlue, kBlue});
  const QubicleMatrix block = Block();
  for (const QubicleMatrix* model : {&row, &block}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(model->GetName() + std::string(": ") + c.name);
      csg::Region3i stencil;
      for (const csg::Cube3i& box : c.stencil) stencil.Add(box);
      // The setter returns a reference to a temporary, so the brush has to be a copy; a reference
      // would dangle after this statement.
      const QubicleBrush brush = QubicleBrush(model).SetOrigin(c.origin);
      const csg::Region3i painted = brush.PaintThroughStencil(stencil);
      const csg::Region3i expected = TileTheBounds(brush.PaintOnce(), stencil, c.origin);
      // An ASSERT, since the loop indexes painted by the length of expected and must not run past
      // its end.
      ASSERT_EQ(painted.GetContents().size(), expected.GetContents().size());
      for (size_t i = 0; i < expected.GetContents().size(); ++i) {
        EXPECT_EQ(painted.GetContents()[i], expected.GetContents()[i]) << "box " << i;
        EXPECT_EQ(painted.GetContents()[i].tag, expected.GetContents()[i].tag) << "box " << i;
      }
    }
  }
}

TEST(QubicleBrush, AWideStencilPaintsOnlyTheTilesItsBoxesMeet) {
  // A model of one voxel makes every voxel of the stencil a tile of its own.
  const QubicleMatrix dot = Row({kRed});
  const QubicleBrush brush(&dot);
  // Opposite corners of 65,536 x 65,536: two of the 2^32 tiles of the bounds.
  csg::Region3i corners(Box({0, 0, 0}, {1, 1, 1}, 0));
  corners.Add(Box({65535, 0, 65535}, {65536, 1, 65536}, 0));
  // Two tiles take next to no time, while a walk over the whole bounds would have 2^32 to visit.
  const auto start = std::chrono::steady_clock::now();
  const csg::Region3i painted = brush.PaintThroughStencil(corners);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Voxels(painted), (std::map<Voxel, int>{{{0, 0, 0}, kRed}, {{65535, 0, 65535}, kRed}}));

  // The whole square would paint 2^32 boxes: refused before any is made.
  try {
    brush.PaintThroughStencil(csg::Region3i(Box({0, 0, 0}, {65536, 1, 65536}, 0)));
    // Reached only if nothing was thrown; without it the test would pass in silence.
    ADD_FAILURE() << "painted";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "stencil meets 4294967296 tiles of the model: too many to paint");
  }
  // Fewer tiles, but of a model of four boxes: as many painted boxes.
  const QubicleMatrix striped = Row({kRed, kBlue, kRed, kBlue});
  try {
    // 2^25 voxels in tiles of 4 make 8388608 tiles, below the limit of 2^24 by themselves; times
    // four boxes they come to 2^25 and are refused.
    QubicleBrush(&striped).PaintThroughStencil(csg::Region3i(Box({0, 0, 0}, {1 << 25, 1, 1}, 0)));
    ADD_FAILURE() << "painted";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "stencil meets 8388608 tiles of the model: too many to paint");
  }
}

TEST(ColorBrush, PaintsItsColour) {
  const ColorBrush red(csg::Color3::FromString("#ff0000"));
  const csg::Region3i once = red.PaintOnce();
  ASSERT_EQ(once.GetContents().size(), 1u);
  EXPECT_EQ(once.GetContents()[0], Box({0, 0, 0}, {1, 1, 1}, 0));
  // Red is the lowest byte of a tag, so #ff0000 gives 255.
  EXPECT_EQ(once.GetContents()[0].tag, 255);

  csg::Region3i stencil;
  // The stencil's own tags, 7 and 9, must not come through: it gives the shape, and the brush
  // gives the colour.
  stencil.AddUnique(Box({0, 0, 0}, {2, 2, 2}, 7));
  stencil.AddUnique(Box({5, 0, 0}, {6, 1, 1}, 9));
  const csg::Region3i painted = red.PaintThroughStencil(stencil);
  ASSERT_EQ(painted.GetContents().size(), 2u);
  for (const csg::Cube3i& box : painted.GetContents()) EXPECT_EQ(box.tag, 255);

  std::ostringstream text;
  text << red;
  // The colour prints in upper case, although it was given in lower case.
  EXPECT_EQ(text.str(), "[ColorBrush #FF0000]");
}

}  // namespace
}  // namespace veldrin::voxel
