// `_veldrin.voxel` in a server host over the fixture mods, with models
// written into the fixture mod by the tests.
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "csg/lua/lua_csg.h"
#include "csg/region.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "lib/lua/voxel/lua_voxel.h"
#include "lib/voxel/nine_grid_brush.h"
#include "lib/voxel/qubicle_brush.h"
#include "lib/voxel/tests/qubicle_writer.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::voxel {
namespace {

using ::veldrin::csg::Cube3;
using ::veldrin::csg::Point3;
using ::veldrin::csg::Region3;
using ::veldrin::voxel::NineGridBrush;
using ::veldrin::voxel::QubicleBrush;
using ::veldrin::voxel::test::FileMatrix;
using ::veldrin::voxel::test::WriteQubicle;
using Voxel = std::tuple<int, int, int>;

// File colours carry their alpha in the top byte: kSolid | kRed is 0xff0000ff, and a plain 0 is an
// empty voxel.
constexpr uint32_t kSolid = 0xff000000u;
// Red sits in the low byte, so the text '#ff0000' is the number 0x0000ff. Painted tags use the
// same order, without the alpha.
constexpr int kRed = 0x0000ff;
constexpr int kBlue = 0xff0000;

// Splits the boxes into unit cells, so two regions cut into different boxes still compare equal
// when they cover the same cells with the same tags. A box's max is exclusive: from 0 to 2 gives
// cells 0 and 1. Corners are expected to be whole numbers, as the casts drop fractions.
std::map<Voxel, int> Voxels(const Region3& region) {
  std::map<Voxel, int> voxels;
  for (const Cube3& box : region.GetContents()) {
    for (int x = static_cast<int>(box.min.x); x < box.max.x; ++x) {
      for (int y = static_cast<int>(box.min.y); y < box.max.y; ++y) {
        for (int z = static_cast<int>(box.min.z); z < box.max.z; ++z) voxels[{x, y, z}] = box.tag;
      }
    }
  }
  return voxels;
}

// Pieces "1" to "9" as single voxels whose colour is the slot number.
std::string Pieces() {
  std::vector<FileMatrix> matrices;
  for (int slot = 1; slot <= 9; ++slot) {
    // Slot 5 is named "5" and has the colour 0xff000005. A painted tag of 5 then tells which piece
    // filled a cell.
    matrices.push_back(
        {std::to_string(slot), {1, 1, 1}, {0, 0, 0}, {kSolid | static_cast<uint32_t>(slot)}});
  }
  return WriteQubicle(matrices);
}

class LuaVoxelTest : public testing::ScriptHostTest {
 protected:
  // csg is opened along with the voxel module because the scripts pass its points and regions to
  // the brushes. The mods are installed before models are added to them, and the resource manager
  // is reset only after the last write, so that lookups start from the finished files.
  void SetUp() override {
    ScriptHostTest::SetUp();
    MakeHost();
    csg::Open(L);
    Open(L);
    testing::InstallFixtureMods(root_);
    // Red and blue side by side, one empty column beside them.
    testing::WriteModFile(
        root_, "fixture", "models/row.qb",
        WriteQubicle({{"row", {3, 1, 1}, {0, 0, 0}, {kSolid | kRed, kSolid | kBlue, 0}}}));
    testing::WriteModFile(root_, "fixture", "models/pieces.qb", Pieces());
    testing::WriteModFile(root_, "fixture", "models/empty.qb", WriteQubicle({}));
    const std::string whole = WriteQubicle({{"row", {2, 1, 1}, {0, 0, 0}, {kSolid, kSolid}}});
    // Cutting three bytes off a valid file leaves it incomplete but present, so the lookup finds
    // it and the reader is what fails.
    testing::WriteModFile(root_, "fixture", "models/broken.qb", whole.substr(0, whole.size() - 3));
    ::veldrin::res::ResourceManager::GetInstance().Reset();
  }

  luabind::object Global(const char* name) { return luabind::globals(L)[name]; }
  // The cast throws when the global is nil or of another type, so a script that did not set it
  // fails the test.
  Region3 RegionOf(const char* name) { return luabind::object_cast<Region3>(Global(name)); }
  template <typename T>
  T* BrushOf(const char* name) {
    // The shared pointer is a temporary, so the raw pointer is good only while the Lua global
    // still holds the brush.
    return luabind::object_cast<std::shared_ptr<T>>(Global(name)).get();
  }
};

TEST_F(LuaVoxelTest, ColorBrushes) {
  Region3 stencil(Cube3(Point3(0, 0, 0), Point3(2, 1, 1), 7));
  // The two boxes have tags 7 and 8, neither of them a brush colour, so a tag left over from the
  // stencil would show.
  stencil.Add(Cube3(Point3(0, 3, 0), Point3(1, 4, 1), 8));
  luabind::globals(L)["stencil"] = stencil;
  EXPECT_EQ(Run(R"(
    local voxel = _veldrin.voxel
    red = voxel.create_color_brush('#ff0000'):paint_once()
    named = voxel.create_color_brush('red'):paint_once()
    alpha = voxel.create_color_brush('#0a0b0cff'):paint_once()
    through = voxel.create_color_brush('#00ff00'):paint_through_stencil(stencil)
    local brush = voxel.create_color_brush('#0a0b0c')
    assert(tostring(brush) == '[ColorBrush #0A0B0C]', tostring(brush))
    assert(brush:get_type_name() == 'class veldrin::voxel::ColorBrush')
    assert(brush:get_type_id() == voxel.ColorBrush.get_type_id())
    assert(voxel.ColorBrush.get_type_id() ~= voxel.QubicleBrush.get_type_id())
  )"),
            "");
  // '#ff0000' gives 255 because red is the low byte.
  const std::map<Voxel, int> unit = {{{0, 0, 0}, 255}};
  EXPECT_EQ(Voxels(RegionOf("red")), unit);
  // A colour name is not looked up: 'red' gives 0, not 255.
  EXPECT_EQ(Voxels(RegionOf("named")), (std::map<Voxel, int>{{{0, 0, 0}, 0}}));
  // The alpha digits are dropped, and the bytes 0a, 0b, 0c read as 0x0c0b0a with red lowest.
  EXPECT_EQ(Voxels(RegionOf("alpha")), (std::map<Voxel, int>{{{0, 0, 0}, 0x0c0b0a}}));
  // Two cells from the first box and one from the second, each with the brush's green in place of
  // the stencil's tag.
  const std::map<Voxel, int> green = {
      {{0, 0, 0}, 0xff00}, {{1, 0, 0}, 0xff00}, {{0, 3, 0}, 0xff00}};
  EXPECT_EQ(Voxels(RegionOf("through")), green);
}

TEST_F(LuaVoxelTest, QubicleBrushPaintsTheFirstMatrix) {
  EXPECT_EQ(Run(R"(
    local voxel = _veldrin.voxel
    local B = voxel.QubicleBrush
    assert(B.Color == 0 and B.Opaque == 1)
    colored = voxel.create_qubicle_brush('/fixture/models/row.qb'):paint_once()
    opaque = voxel.create_qubicle_brush('/fixture/models/row.qb'):set_paint_mode(B.Opaque):paint_once()
    clipped = voxel.create_qubicle_brush('/fixture/models/row.qb'):set_clip_whitespace(true):paint_once()
    -- 0.4 and -0.6 round to the default normal; (1, 0, 0) turns the row
    near = voxel.create_qubicle_brush('/fixture/models/row.qb'):set_normal(_veldrin.csg.Point3(0.4, 0, -0.6)):paint_once()
    turned = voxel.create_qubicle_brush('/fixture/models/row.qb'):set_normal(_veldrin.csg.Point3(1, 0, 0)):paint_once()
    local b = voxel.create_qubicle_brush('/fixture/models/row.qb')
    assert(tostring(b) == '[QubicleBrush]', tostring(b))
    assert(b:get_type_name() == 'class veldrin::voxel::QubicleBrush')
  )"),
            "");
  const Region3 colored = RegionOf("colored");
  // Colour mode keeps blue and red apart, so the two voxels stay in separate boxes.
  EXPECT_EQ(colored.GetContents().size(), 2u);
  const std::map<Voxel, int> voxels = Voxels(colored);
  ASSERT_EQ(voxels.size(), 2u);
  // The file mirrors x, so the empty column is the first one painted.
  EXPECT_EQ(voxels.count({0, 0, 0}), 0u);
  // Opaque mode drops the difference in colour: the neighbouring voxels form one box with the same
  // bounds as the coloured pair.
  EXPECT_EQ(RegionOf("opaque").GetContents().size(), 1u);
  EXPECT_EQ(RegionOf("opaque").GetBounds(), colored.GetBounds());
  // Without clipping the solid voxels lie at x = 1 and 2, after the empty column. Clipping moves
  // them to start at 0.
  EXPECT_EQ(RegionOf("clipped").GetBounds().min, Point3(0, 0, 0));
  EXPECT_EQ(Voxels(RegionOf("clipped")).size(), 2u);
  EXPECT_EQ(Voxels(RegionOf("near")), voxels);
  // A normal along x keeps both voxels and changes only where they lie, hence the same count with
  // different bounds.
  EXPECT_EQ(Voxels(RegionOf("turned")).size(), 2u);
  EXPECT_NE(RegionOf("turned").GetBounds(), colored.GetBounds());
}

TEST_F(LuaVoxelTest, QubicleOriginShiftsTheTilingAndRounds) {
  // Six columns wide, a whole number of the two-column tiles the row paints.
  luabind::globals(L)["stencil"] = Region3(Cube3(Point3(0, 0, 0), Point3(6, 1, 1)));
  EXPECT_EQ(Run(R"(
    local voxel, P3 = _veldrin.voxel, _veldrin.csg.Point3
    local function paint(x)
      return voxel.create_qubicle_brush('/fixture/models/row.qb'):set_origin(P3(x, 0, 0))
          :paint_through_stencil(stencil)
    end
    plain, down, up = paint(0), paint(0.4), paint(0.5)
  )"),
            "");
  const std::map<Voxel, int> plain = Voxels(RegionOf("plain"));
  // The tile is the painted bounds, the two solid columns: three tiles.
  EXPECT_EQ(plain.size(), 6u);
  // 0.4 rounds to 0, the origin that `plain` was painted with.
  EXPECT_EQ(Voxels(RegionOf("down")), plain);
  const std::map<Voxel, int> up = Voxels(RegionOf("up"));
  // 0.5 rounds up to 1. With tiles two columns wide, a shift by one swaps the two colours.
  EXPECT_NE(up, plain);
  for (const auto& [voxel, tag] : up) {
    // With the origin at 1, the colour at x is the one `plain` has at x + 1. For x = 5 that would
    // be column 6, outside the stencil, so the cell is skipped.
    const Voxel from{std::get<0>(voxel) + 1, 0, 0};
    if (plain.count(from)) {
      EXPECT_EQ(plain.at(from), tag);
    }
  }
}

// The row paints two columns (mirrored: blue, then red), so a square
// 65,536 wide meets 2^31 tiles.
TEST_F(LuaVoxelTest, AStencilOfMoreTilesThanMemoryHoldsIsALuaError) {
  // A tile covers two columns, so the square meets 32768 * 65536 = 2147483648 tiles, one more than
  // an int can hold. pcall turns the refusal into a value, and the script goes on to paint with
  // the same brush, which must still work.
  ASSERT_EQ(Run(R"(
    local voxel, csg = _veldrin.voxel, _veldrin.csg
    brush = voxel.create_qubicle_brush('/fixture/models/row.qb')
    local ok, err = pcall(brush.paint_through_stencil, brush,
        csg.Region3(csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(65536, 1, 65536))))
    refused = not ok and err
    corner = brush:paint_through_stencil(
        csg.Region3(csg.Cube3(csg.Point3(65534, 0, 65535), csg.Point3(65536, 1, 65536))))
  )"),
            "");
  // Had the paint succeeded, `refused` would be false and not a string, and this cast would fail.
  const std::string refused = luabind::object_cast<std::string>(Global("refused"));
  EXPECT_NE(refused.find("stencil meets 2147483648 tiles of the model: too many to paint"),
            std::string::npos)
      << refused;
  // The far corner of the same square touches a single tile, so it is painted. Tiles start at even
  // x, which puts blue at 65534 and red at 65535.
  EXPECT_EQ(Voxels(RegionOf("corner")),
            (std::map<Voxel, int>{{{65534, 0, 65535}, kBlue}, {{65535, 0, 65535}, kRed}}));
}

TEST_F(LuaVoxelTest, SetterChainsKeepTheirBrush) {
  EXPECT_EQ(Run(R"(
    local voxel = _veldrin.voxel
    chained = voxel.create_qubicle_brush('/fixture/models/row.qb')
        :set_origin(_veldrin.csg.Point3(0, 0, 0)):set_paint_mode(voxel.QubicleBrush.Opaque)
    start = voxel.create_nine_grid_brush('/fixture/models/pieces.qb')
    ended = start:set_y_offset(2)
    ended = ended:set_flat_mode(true)
    start:set_grid_shape(_veldrin.csg.Region2(_veldrin.csg.Rect2(_veldrin.csg.Point2(0, 0),
                                                                 _veldrin.csg.Point2(3, 3))))
  )"),
            "");
  // Nothing but the chain's result holds the model brush and its file.
  lua_gc(L, LUA_GCCOLLECT, 0);
  // Runs after the collection above, so it would fail if the chain had not kept the brush and its
  // model.
  EXPECT_EQ(Run("painted = chained:paint_once()"), "");
  // A single box shows that the Opaque mode set in the chain is still in force.
  EXPECT_EQ(RegionOf("painted").GetContents().size(), 1u);

  // Setters return the brush they were called on. The offset, flat mode and shape, set through two
  // names, therefore add up on one object.
  EXPECT_EQ(BrushOf<NineGridBrush>("start"), BrushOf<NineGridBrush>("ended"));
  EXPECT_EQ(Run("lifted = start:paint_once()"), "");
  const std::map<Voxel, int> lifted = Voxels(RegionOf("lifted"));
  // The 3 by 3 shape in flat mode is one layer of nine voxels, and the offset of 2 puts that layer
  // at y = 2.
  EXPECT_EQ(lifted.size(), 9u);
  for (const auto& [voxel, tag] : lifted) EXPECT_EQ(std::get<1>(voxel), 2) << tag;
}

// Numbers no int or paint mode can hold are Lua errors, not undefined casts
// or saturated cells.
TEST_F(LuaVoxelTest, SettersRefuseNumbersTheirTypeCannotHold) {
  // Each Run is a chunk of its own, so what the cases share must be global. R2(v) puts v in the
  // far x of a rectangle and R3(v) puts it in the far y of a box, which leaves every other
  // coordinate valid.
  ASSERT_EQ(Run("qb = _veldrin.voxel.create_qubicle_brush('/fixture/models/row.qb') "
                "ng = _veldrin.voxel.create_nine_grid_brush('/fixture/models/pieces.qb') "
                "cb = _veldrin.voxel.create_color_brush('#00ff00') "
                "P2, P3 = _veldrin.csg.Point2, _veldrin.csg.Point3 "
                "function R2(v) return _veldrin.csg.Region2(_veldrin.csg.Rect2(P2(0, 0), "
                "P2(v, 1))) end "
                "function R3(v) return _veldrin.csg.Region3(_veldrin.csg.Cube3(P3(0, 0, 0), "
                "P3(1, v, 1))) end"),
            "");
  // The cases sit on both sides of the int limits: 2^31 - 1 and -2^31 pass, 2^31 and -2^31 - 1 do
  // not. The origin 2^31 - 1.5 passes because it is still in range when rounded up. 0/0 is NaN and
  // 1/0 is infinity in Lua.
  const struct {
    const char* call;
    const char* error;  // empty: accepted
  } kCases[] = {
      {"qb:set_paint_mode(2)", "set_paint_mode needs Color or Opaque"},
      {"qb:set_paint_mode(0/0)", "set_paint_mode needs Color or Opaque"},
      {"ng:set_paint_mode(-1)", "set_paint_mode needs Color or Opaque"},
      {"ng:set_paint_mode(_veldrin.voxel.NineGridBrush.Opaque)", ""},
      {"ng:set_max_height(0/0)", "set_max_height needs a number within the integer range"},
      {"ng:set_max_height(2^31)", "set_max_height needs a number within the integer range"},
      {"ng:set_max_height(2^31 - 1)", ""},
      {"ng:set_y_offset(-2^31 - 1)", "set_y_offset needs a number within the integer range"},
      {"ng:set_y_offset(-2^31)", ""},
      {"ng:set_gradient_flags(1e300)",
       "set_gradient_flags needs a number within the integer range"},
      {"ng:set_gradient_flags(3.7)", ""},
      {"qb:set_normal(P3(0/0, 0, 1))", "set_normal needs coordinates within the integer range"},
      {"ng:set_normal(P3(0, 0, 1e300))", "set_normal needs coordinates within the integer range"},
      {"qb:set_origin(P3(0, -1/0, 0))", "set_origin needs coordinates within the integer range"},
      {"qb:set_origin(P3(2^31 - 1.5, -2^31, 0))", ""},
      {"ng:set_grid_shape(R2(2^31))", "set_grid_shape needs coordinates within the integer range"},
      {"cb:paint_through_stencil(R3(1/0))",
       "paint_through_stencil needs coordinates within the integer range"},
      {"qb:paint_through_stencil(R3(0/0))",
       "paint_through_stencil needs coordinates within the integer range"},
      {"ng:paint_through_stencil(R3(-2^31 - 1))",
       "paint_through_stencil needs coordinates within the integer range"},
  };
  for (const auto& c : kCases) {
    const std::string error = Run(c.call);
    if (*c.error == 0) {
      EXPECT_EQ(error, "") << c.call;
    } else {
      // Searched for as a part of the error, so text added around the message does not matter.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.call << ": " << error;
    }
  }
}

TEST_F(LuaVoxelTest, NineGridBrushPaintsItsShape) {
  // Two cells wide in x against a shape three wide, so the stencil cuts off one column. Its height
  // of 5 adds nothing to a flat layer.
  luabind::globals(L)["stencil"] = Region3(Cube3(Point3(0, 0, 0), Point3(2, 5, 3)));
  // The model path here has no leading slash, unlike in the other tests, and must find the same
  // file.
  EXPECT_EQ(Run(R"(
    local voxel, csg = _veldrin.voxel, _veldrin.csg
    local B = voxel.NineGridBrush
    assert(B.Color == 0 and B.Opaque == 1)
    assert(B.Left == 1 and B.Right == 2 and B.Front == 4 and B.Back == 8)
    local shape = csg.Region2(csg.Rect2(csg.Point2(0, 0), csg.Point2(3, 3)))
    brush = voxel.create_nine_grid_brush('fixture/models/pieces.qb')
        :set_grid_shape(shape):set_flat_mode(true)
    flat = brush:paint_once()
    cut = brush:paint_through_stencil(stencil)
    assert(tostring(brush) == '[NineGridBrush]', tostring(brush))
    assert(brush:get_type_name() == 'class veldrin::voxel::NineGridBrush')
    -- the containing point: (0, 0, -0.5) is the default normal here
    half = voxel.create_nine_grid_brush('fixture/models/pieces.qb'):set_grid_shape(shape)
        :set_flat_mode(true):set_normal(csg.Point3(0, 0, -0.5)):paint_once()
  )"),
            "");
  // Slots run along x first and then along z: the piece at (x, 0, z) is 3 * z + x + 1, so (2, 0,
  // 1) holds 6.
  const std::map<Voxel, int> flat = {{{0, 0, 0}, 1}, {{1, 0, 0}, 2}, {{2, 0, 0}, 3},
                                     {{0, 0, 1}, 4}, {{1, 0, 1}, 5}, {{2, 0, 1}, 6},
                                     {{0, 0, 2}, 7}, {{1, 0, 2}, 8}, {{2, 0, 2}, 9}};
  EXPECT_EQ(Voxels(RegionOf("flat")), flat);
  EXPECT_EQ(Voxels(RegionOf("half")), flat);
  std::map<Voxel, int> cut;
  // Keeps the columns x = 0 and 1 of the full layer, that is pieces 1, 2, 4, 5, 7 and 8.
  for (const auto& [voxel, tag] : flat) {
    if (std::get<0>(voxel) < 2) cut[voxel] = tag;
  }
  EXPECT_EQ(Voxels(RegionOf("cut")), cut);
}

TEST_F(LuaVoxelTest, SlopeIsKeptInRange) {
  struct Case {
    const char* value;
    float slope;
  };
  // 5 comes down to 1, while 0 and -3 come up to 0.1, and 0.5 is kept. 0/0 is NaN, which the
  // binding turns into 1 before the brush sees it.
  const Case cases[] = {{"5", 1.0f}, {"0", 0.1f}, {"-3", 0.1f}, {"0.5", 0.5f}, {"0/0", 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(Run(std::string("brush = _veldrin.voxel.create_nine_grid_brush("
                              "'/fixture/models/pieces.qb'):set_slope(") +
                  c.value + ")"),
              "");
    EXPECT_EQ(BrushOf<NineGridBrush>("brush")->GetSlope(), c.slope);
  }
}

TEST_F(LuaVoxelTest, BadModelsRaise) {
  struct Case {
    const char* call;
    const char* path;
    const char* error;
  };
  // Missing files, paths that climb out of the mods and unknown aliases share one error, which
  // repeats the path just as the script wrote it.
  const Case cases[] = {
      {"create_qubicle_brush", "/fixture/models/missing.qb",
       "could not find qubicle file /fixture/models/missing.qb"},
      {"create_nine_grid_brush", "/fixture/models/missing.qb",
       "could not find qubicle file /fixture/models/missing.qb"},
      {"create_qubicle_brush", "/fixture/../../outside.qb",
       "could not find qubicle file /fixture/../../outside.qb"},
      {"create_nine_grid_brush", "../outside.qb", "could not find qubicle file ../outside.qb"},
      // Aliases the manifest lacks, of a mod that exists and of one that does not.
      {"create_qubicle_brush", "fixture:none", "could not find qubicle file fixture:none"},
      {"create_nine_grid_brush", "fixture:none", "could not find qubicle file fixture:none"},
      {"create_qubicle_brush", "nomod:none", "could not find qubicle file nomod:none"},
      {"create_nine_grid_brush", "nomod:none", "could not find qubicle file nomod:none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.path);
    // The path goes between quotes without escaping, so a case must not contain a quote or a
    // backslash.
    const std::string error = Run(std::string("_veldrin.voxel.") + c.call + "('" + c.path + "')");
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // A damaged file keeps the reader's error.
  for (const char* call : {"create_qubicle_brush", "create_nine_grid_brush"}) {
    // The reader's wording is not fixed here. The test asks only that there is an error and that
    // it is not the lookup's.
    const std::string error =
        Run(std::string("_veldrin.voxel.") + call + "('/fixture/models/broken.qb')");
    EXPECT_NE(error, "") << call;
    EXPECT_EQ(error.find("could not find qubicle file"), std::string::npos) << error;
  }
  // A file without matrices makes a brush that cannot paint.
  const std::string error =
      Run("_veldrin.voxel.create_qubicle_brush('/fixture/models/empty.qb'):paint_once()");
  // The message speaks of a matrix and not of a file: the lookup and the creation succeeded, and
  // painting is what failed.
  EXPECT_NE(error.find("could not find qubicle matrix for voxel brush"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace veldrin::lua::voxel
