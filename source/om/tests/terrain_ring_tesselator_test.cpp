// The ring tesselator on layers drawn as text: one character per voxel,
// rows along z, columns along x, '.' for nothing.
#include "om/terrain_ring_tesselator.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "lib/json/invalid_json.h"
#include "lib/json/node.h"

namespace veldrin::om {
namespace {

using csg::Cube2i;
using csg::Cube3i;
using csg::Point2i;
using csg::Point3i;
using csg::Region3i;
using Grid = std::vector<std::string>;

// Letters are block types: A grass (1), B dirt (2), C stone (3), D water (4).
const char kBlockTypes[] =
    R"({"grass": {"tag": 1}, "dirt": {"tag": 2}, "stone": {"tag": 3.0}, "water": {"tag": 4}})";

// Text that does not parse is recorded as a test failure with the parser's message, and the node
// is returned all the same.
json::Node Parsed(const std::string& text) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

TerrainRingTesselator Configured(const std::string& rings) {
  TerrainRingTesselator tesselator;
  tesselator.Configure(Parsed(kBlockTypes), Parsed(rings));
  return tesselator;
}

// Builds a region one voxel high at y. The tag is the letter's place in the alphabet, so 'A' gives
// 1 and 'C' gives 3, which matches the tags in kBlockTypes.
Region3i Layer(const Grid& grid, int y) {
  Region3i region;
  for (int z = 0; z < static_cast<int>(grid.size()); ++z) {
    for (int x = 0; x < static_cast<int>(grid[z].size()); ++x) {
      if (grid[z][x] != '.') region.Add(Cube3i(Point3i(x, y, z), grid[z][x] - 'A' + 1));
    }
  }
  return region;
}

// The layer at y drawn back; any voxel elsewhere fails the test.
Grid Drawn(const Region3i& region, int y, const Grid& shape) {
  Grid grid;
  // Only the size of shape is used, never its letters, so a caller can pass the input layer or a
  // grid of dots.
  for (const std::string& row : shape) grid.emplace_back(row.size(), '.');
  for (const Cube3i& cube : region.GetContents()) {
    for (int x = cube.min.x; x < cube.max.x; ++x)
      for (int cy = cube.min.y; cy < cube.max.y; ++cy)
        for (int z = cube.min.z; z < cube.max.z; ++z) {
          // The tests on z stand before grid[z].size(), so that && never indexes a row that does
          // not exist.
          const bool inside = cy == y && z >= 0 && z < static_cast<int>(grid.size()) && x >= 0 &&
                              x < static_cast<int>(grid[z].size());
          if (!inside) {
            ADD_FAILURE() << "voxel outside the layer at " << x << " " << cy << " " << z;
            continue;
          }
          // A cell that already has a letter means that two cubes of the region overlap.
          EXPECT_EQ(grid[z][x], '.') << "voxel painted twice at " << x << " " << z;
          grid[z][x] = static_cast<char>('A' + cube.tag - 1);
        }
  }
  return grid;
}

// One drawing before and one after tesselating. The clipper's points hold x and then z, and its
// max is exclusive: a max x of 4 lies exactly on the right side of a layer four voxels wide.
struct LayerCase {
  const char* name;
  const char* rings;
  Grid layer;
  std::optional<Cube2i> clipper;
  Grid expected;
};

const char kGrassDirt[] = R"({"grass": [{"width": 1, "name": "dirt"}]})";
// A ring list runs from the outline inwards, so dirt lies outside and stone inside it.
const char kGrassDirtStone[] =
    R"({"grass": [{"width": 1, "name": "dirt"}, {"width": 1, "name": "stone"}]})";

// In the case of two rings, a 6 x 6 layer has 36 voxels: dirt takes the outer 20, stone the next
// 12, and 4 stay grass. Rings reach across corners too: in "an inner corner" the voxel at x 2, z 2
// turns to dirt although it touches the gap only diagonally. The outline is that of the ringed
// type alone, so neighbouring stone or water counts as outside.
const LayerCase kLayerCases[] = {
    {"one ring round a square",
     kGrassDirt,
     {"AAAA", "AAAA", "AAAA", "AAAA"},
     std::nullopt,
     {"BBBB", "BAAB", "BAAB", "BBBB"}},
    {"no ring along the clipper's max x",
     kGrassDirt,
     {"AAAA", "AAAA", "AAAA", "AAAA"},
     Cube2i(Point2i(-5, -5), Point2i(4, 9)),
     {"BBBB", "BAAA", "BAAA", "BBBB"}},
    {"no ring along the clipper's min x and min z",
     kGrassDirt,
     {"AAAA", "AAAA", "AAAA", "AAAA"},
     Cube2i(Point2i(0, 0), Point2i(9, 9)),
     {"AAAB", "AAAB", "AAAB", "BBBB"}},
    {"the first ring takes a small layer whole",
     kGrassDirtStone,
     {"AA", "AA"},
     std::nullopt,
     {"BB", "BB"}},
    {"two rings, outermost first",
     kGrassDirtStone,
     {"AAAAAA", "AAAAAA", "AAAAAA", "AAAAAA", "AAAAAA", "AAAAAA"},
     std::nullopt,
     {"BBBBBB", "BCCCCB", "BCAACB", "BCAACB", "BCCCCB", "BBBBBB"}},
    {"a ring two voxels wide",
     R"({"grass": [{"width": 2, "name": "dirt"}]})",
     {"AAAAA", "AAAAA", "AAAAA", "AAAAA", "AAAAA"},
     std::nullopt,
     {"BBBBB", "BBBBB", "BBABB", "BBBBB", "BBBBB"}},
    {"an inner corner",
     kGrassDirt,
     {"AAAAA", "AAAAA", "AAAAA", "AAA..", "AAA.."},
     std::nullopt,
     {"BBBBB", "BAAAB", "BABBB", "BAB..", "BBB.."}},
    {"a hole gets a ring of its own",
     kGrassDirt,
     {"AAAAAAA", "AAAAAAA", "AAAAAAA", "AAA.AAA", "AAAAAAA", "AAAAAAA", "AAAAAAA"},
     std::nullopt,
     {"BBBBBBB", "BAAAAAB", "BABBBAB", "BAB.BAB", "BABBBAB", "BAAAAAB", "BBBBBBB"}},
    {"types without rings pass, and bound the ringed layer",
     kGrassDirt,
     {"AAAACC", "AAAACC", "AAAADD", "AAAADD"},
     std::nullopt,
     {"BBBBCC", "BAABCC", "BAABDD", "BBBBDD"}},
    {"a type without rings of its own is left alone",
     R"({"stone": [{"width": 1, "name": "water"}]})",
     {"AAAA", "AAAA", "AAAA", "AAAA"},
     std::nullopt,
     {"AAAA", "AAAA", "AAAA", "AAAA"}},
};

// The layers lie at y 10, not 0, so a ring painted at any other height is reported by Drawn. A
// case without a clipper passes a null pointer, and then every side of the outline gets its ring.
TEST(TerrainRingTesselator, PaintsRingsFromTheOutlineInwards) {
  for (const LayerCase& c : kLayerCases) {
    SCOPED_TRACE(c.name);
    const TerrainRingTesselator tesselator = Configured(c.rings);
    const Region3i result =
        tesselator.Tesselate(Layer(c.layer, 10), c.clipper ? &*c.clipper : nullptr);
    EXPECT_EQ(Drawn(result, 10, c.layer), c.expected);
  }
}

TEST(TerrainRingTesselator, EveryLayerOfAStackGetsItsRings) {
  // The stone box between the two layers keeps them apart in the input;
  // tesselating must not join them into one thick box.
  Region3i terrain;
  terrain.AddUnique(Cube3i(Point3i(0, 0, 0), Point3i(4, 1, 4), 1));
  terrain.AddUnique(Cube3i(Point3i(10, 0, 0), Point3i(11, 1, 1), 3));
  terrain.AddUnique(Cube3i(Point3i(0, 1, 0), Point3i(4, 2, 4), 1));
  const Region3i result = Configured(kGrassDirt).Tesselate(terrain, nullptr);
  for (int y : {0, 1}) {
    SCOPED_TRACE(y);
    Region3i layer = result;
    // Cutting to one layer also removes the stone voxel at x 10, which Drawn would report as lying
    // outside the 4 x 4 grid.
    layer.Intersect(Cube3i(Point3i(0, y, 0), Point3i(4, y + 1, 4)));
    EXPECT_EQ(Drawn(layer, y, {"....", "....", "....", "...."}),
              (Grid{"BBBB", "BAAB", "BAAB", "BBBB"}));
  }
  EXPECT_EQ(result.GetTag(csg::Point3i(10, 0, 0)), 3);
}

// The thickness rule depends on the block type. A stone box two voxels high has no rings to paint
// and comes back as the same single cube, while a grass box of that height makes the whole call
// throw.
TEST(TerrainRingTesselator, OnlyRingedLayersMustBeOneVoxelThick) {
  const TerrainRingTesselator tesselator = Configured(kGrassDirt);
  const Cube3i thickStone(Point3i(0, 0, 0), Point3i(3, 2, 3), 3);
  const Region3i passed = tesselator.Tesselate(Region3i(thickStone), nullptr);
  ASSERT_EQ(passed.GetContents().size(), 1u);
  EXPECT_EQ(passed.GetContents()[0], thickStone);
  EXPECT_EQ(passed.GetContents()[0].tag, 3);

  Region3i terrain(thickStone);
  terrain.AddUnique(Cube3i(Point3i(5, 0, 0), Point3i(8, 2, 3), 1));
  // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
  try {
    tesselator.Tesselate(terrain, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const core::Exception& e) {
    EXPECT_STREQ(e.what(), "Can only tesselate layers that are 1 voxel thick");
  }
}

// Real coordinates are converted to whole voxels first: 0.5 has to go down to 0 and 3.5 up to 4.
// If a corner were rounded the other way, the clipper's edge would no longer lie on the square's
// outline, and the square would not come back unchanged.
TEST(TerrainRingTesselator, TheRealFormRoundsTheClipperOutward) {
  const TerrainRingTesselator tesselator = Configured(kGrassDirt);
  const Grid square = {"AAAA", "AAAA", "AAAA", "AAAA"};
  // Rounded to (0, 0) - (4, 4), the clipper's border is the whole outline.
  const csg::Rect2 clipper(csg::Point2(0.5, 0.5), csg::Point2(3.5, 3.5));
  const csg::Region3 result = tesselator.Tesselate(csg::ToFloat(Layer(square, 10)), &clipper);
  EXPECT_EQ(Drawn(csg::ToInt(result), 10, square), square);
  // Without it, the ring is there.
  const csg::Region3 ringed = tesselator.Tesselate(csg::ToFloat(Layer(square, 10)), nullptr);
  EXPECT_EQ(Drawn(csg::ToInt(ringed), 10, square), (Grid{"BBBB", "BAAB", "BAAB", "BBBB"}));
}

TEST(TerrainRingTesselator, LogsItsStepsAtLevelSeven) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.simulation.terrain, 7);
  // The first ring takes 8 of the 9 voxels and the second is left with the middle one, yet each
  // writes its line, so the same text is expected twice.
  Configured(kGrassDirtStone).Tesselate(Layer({"AAA", "AAA", "AAA"}, 4), nullptr);
  std::vector<std::string> texts;
  for (const auto& entry : log.Entries()) {
    // Other categories may write to the same log; the filter keeps their lines out of the exact
    // comparison.
    if (entry.category == "simulation.terrain") texts.push_back(entry.message);
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Tesselating Terrain...", " Building terrain ring 4 1",
                                      " Building terrain ring 4 1", "Done Tesselating Terrain!"}));
}

struct ConfigCase {
  const char* name;
  const char* blockTypes;
  const char* rings;
  const char* error;
  bool json;  // json::InvalidJson rather than core::Exception
};

// The keys are checked even where there is nothing to paint: "sand" fails with an empty ring list,
// and a block type without a tag fails although no rings are given at all.
const ConfigCase kBadConfigs[] = {
    {"a ring list for an unknown type", kBlockTypes, R"({"sand": []})",
     "Unknown terrain block type: sand", false},
    {"a ring of an unknown type", kBlockTypes, R"({"grass": [{"width": 1, "name": "clay"}]})",
     "Unknown terrain block type: clay", false},
    {"a block type without a tag", R"({"grass": {"tag": 1}, "dirt": {}})", "{}",
     "Error getting path 'tag'.", true},
    {"a ring without a width", kBlockTypes, R"({"grass": [{"name": "dirt"}]})",
     "Error getting path 'width'.", true},
    {"a ring without a name", kBlockTypes, R"({"grass": [{"width": 1}]})",
     "Error getting path 'name'.", true},
    {"a name that is no text", kBlockTypes, R"({"grass": [{"width": 1, "name": 2}]})",
     "expected string value for node", true},
};

TEST(TerrainRingTesselator, BadConfigurationsFailWithTheirTexts) {
  for (const ConfigCase& c : kBadConfigs) {
    SCOPED_TRACE(c.name);
    TerrainRingTesselator tesselator;
    std::string text;
    // Records which handler ran, so an error with the right text but the wrong type still fails
    // its case.
    bool json = false;
    try {
      tesselator.Configure(Parsed(c.blockTypes), Parsed(c.rings));
      ADD_FAILURE() << "no exception";
    } catch (const json::InvalidJson& e) {
      text = e.what();
      json = true;
    } catch (const core::Exception& e) {
      text = e.what();
    }
    EXPECT_EQ(text, c.error);
    EXPECT_EQ(json, c.json);
  }
}

// Configure first drops what it held and then fills up as it reads. A failure part of the way
// through therefore leaves a mixture of nothing old and some of the new, and a caller that catches
// the exception does not get the earlier configuration back.
TEST(TerrainRingTesselator, ConfigureReplacesAndStopsWhereItFails) {
  TerrainRingTesselator tesselator;
  tesselator.Configure(Parsed(kBlockTypes), Parsed(kGrassDirt));
  EXPECT_EQ(tesselator.GetBlockTypeTag("stone"), 3);

  // A later list for the same type replaces the earlier one.
  tesselator.Configure(Parsed(kBlockTypes), Parsed(R"({"grass": [{"width": 1, "name": "dirt"}],
                                  "grass": [{"width": 1, "name": "water"}]})"));
  // Water alone is painted, as tag 4 is drawn 'D'. Had the two lists been joined, the second ring
  // would have taken the middle voxel, which stays grass here.
  EXPECT_EQ(Drawn(tesselator.Tesselate(Layer({"AAA", "AAA", "AAA"}, 0), nullptr), 0,
                  {"...", "...", "..."}),
            (Grid{"DDD", "DAD", "DDD"}));

  // The old configuration is gone; what came before the bad entry stays.
  EXPECT_THROW(tesselator.Configure(Parsed(R"({"sand": {"tag": 9}})"),
                                    Parsed(R"({"sand": [], "grass": []})")),
               core::Exception);
  // Block types are read ahead of the ring lists, so the tag of sand is in place although the
  // entry for grass failed.
  EXPECT_EQ(tesselator.GetBlockTypeTag("sand"), 9);
  try {
    tesselator.GetBlockTypeTag("grass");
    ADD_FAILURE() << "no exception";
  } catch (const core::Exception& e) {
    EXPECT_STREQ(e.what(), "Unknown terrain block type: grass");
  }
  // The sand list was read before the failure: sand layers get no ring.
  const Region3i sand = Layer({"III", "III", "III"}, 0);
  // 'I' is the ninth letter, so these voxels carry the tag 9 given to sand, and all 3 x 3 of them
  // come back.
  EXPECT_EQ(tesselator.Tesselate(sand, nullptr).GetArea(), 9);

  std::ostringstream text;
  text << tesselator;
  EXPECT_EQ(text.str(), "[TerrainRingTesselator]");
}

}  // namespace
}  // namespace veldrin::om
