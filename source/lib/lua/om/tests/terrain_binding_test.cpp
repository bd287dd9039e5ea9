// The terrain from Lua: tiles, bounds and surface points, the tiled views
// over its maps, the generation file through the resource manager, and
// the ring tesselator it configures.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib/lua/luabind.h"
#include "lib/lua/om/tests/side_fixture.h"
#include "om/components/terrain.h"

namespace veldrin::lua::om::testing {
namespace {

// The helpers stay globals, so later chunks of a test can use them. box takes two corners and an
// optional tag, 0 by default, and region passes its arguments straight on to it. list drains an
// iterator into one string parted by spaces. fails_with looks for its text anywhere in the
// message, as plain text rather than a Lua pattern, so dots and brackets match themselves.
const char* const kGeometry = R"(
P3 = _veldrin.csg.Point3
P2 = _veldrin.csg.Point2
SYNC = _veldrin.dm.TraceCategories.SYNC_TRACE
function box(x0, y0, z0, x1, y1, z1, tag)
  return _veldrin.csg.Cube3(P3(x0, y0, z0), P3(x1, y1, z1), tag or 0)
end
function region(...)
  local r = _veldrin.csg.Region3()
  r:add_cube(box(...))
  return r
end
function list(iterator)
  local out = {}
  for index in iterator do out[#out + 1] = tostring(index) end
  return table.concat(out, ' ')
end
function fails_with(text, f, ...)
  local ok, message = pcall(f, ...)
  if ok then error('no error, expected: ' .. text, 2) end
  if not tostring(message):find(text, 1, true) then
    error('error "' .. tostring(message) .. '", expected: ' .. text, 2)
  end
  return true
end
)";

// Runs on both sides, with a terrain on a fresh entity of the side's "game" store. The script
// reaches it through the globals root and terrain.
class TerrainBindingTest : public SideTest {
 protected:
  void SetUp() override {
    SideTest::SetUp();
    // Grass is tag 1 and dirt tag 2, the numbers the tesselator tests look for. The "generation"
    // file puts a ring of dirt, one wide, on grass; "unknown" asks for clay, which the block types
    // lack, so loading it must fail.
    Define("block_types", R"({"block_types": {"grass": {"tag": 1}, "dirt": {"tag": 2}}})");
    Define("generation", R"({"ring_tesselation": {"grass": [{"width": 1, "name": "dirt"}]}})");
    Define("unknown", R"({"ring_tesselation": {"grass": [{"width": 1, "name": "clay"}]}})");
    ASSERT_EQ(Run(kGeometry), "");
    // root_ is what keeps the entity alive: the values pushed to Lua do not, and a test ends the
    // terrain by resetting it.
    root_ = Game().AllocObject<::veldrin::om::Entity>();
    Push("root", root_);
    ASSERT_EQ(Run("terrain = root:add_component('terrain')"), "");
  }
  void TearDown() override {
    // The entity goes before the base class takes down the stores it came from.
    root_.reset();
    SideTest::TearDown();
  }

  std::shared_ptr<::veldrin::om::Entity> root_;
};

TEST_P(TerrainBindingTest, TilesGrowTheBoundsAndGiveSurfacePoints) {
  // The first tile fills 0 to 10 on each axis, so its surface is at y 10. The height asked for
  // does not matter: y 50, 3 and -20 all give 10. x and z go to the nearest whole number, 5.4 and
  // 4.6 both giving 5, and a point outside lands on the last column, 50 giving 9 because the
  // maximum 10 is exclusive. The second tile stretches the bounds to x 30. Loading JSON leaves the
  // tiles as they were, and saving writes only the type and the reference.
  EXPECT_EQ(Run(R"(
    assert(tostring(terrain) == '[Terrain]' and terrain.__get_userdata_type_id() == 1014)
    assert(terrain:is_empty())
    fails_with('GetBounds is undefined when there are no tiles.', terrain.get_bounds, terrain)
    fails_with('GetBounds is undefined when there are no tiles.', terrain.get_point_on_terrain,
               terrain, P3(0, 0, 0))
    assert(terrain:add_tile(region(0, 0, 0, 10, 10, 10)) == terrain)
    for _, c in ipairs({{P3(5, 50, 5), P3(5, 10, 5)}, {P3(5.4, 3, 4.6), P3(5, 10, 5)},
                        {P3(50, 50, 50), P3(9, 10, 9)}, {P3(5, -20, 5), P3(5, 10, 5)}}) do
      local got = terrain:get_point_on_terrain(c[1])
      assert(got == c[2], tostring(c[1]) .. ' gave ' .. tostring(got))
    end
    -- The value it was called on, not a new one per call.
    assert(rawequal(terrain:add_tile(region(20, 0, 0, 30, 5, 10)), terrain))
    assert(not terrain:is_empty())
    local bounds = terrain:get_bounds()
    assert(bounds.min == P3(0, 0, 0) and bounds.max.x == 30 and bounds.max.z == 10,
           tostring(bounds))
    assert(keys(terrain:save_to_json()) == '__self __type', keys(terrain:save_to_json()))
    assert(terrain:load_from_json({tiles = 1}) == terrain and not terrain:is_empty())
  )"),
            "");
}

TEST_P(TerrainBindingTest, BadGeometryFromAScriptChangesNothing) {
  // Each row holds a function, its receiver, a bad argument and the name the message must start
  // with. The inverted region needs add_unique_cube to hold a box running from x 8 down to 6. The
  // second loop uses finite indices that pass the geometry check and fail in the conversion to
  // integers: 2^31 and -2^31 - 1 lie one past either end of the range. An accepted get_tile would
  // create a tile, so the unchanged count shows that the refusal comes first.
  EXPECT_EQ(Run(R"(
    terrain:add_tile(region(0, 0, 0, 4, 4, 4))
    local before = tostring(terrain:get_bounds())
    local tiles = terrain:get_tiles()
    local cubes = tiles:num_cubes()
    local nan = 0 / 0
    local inverted = _veldrin.csg.Region3()
    inverted:add_unique_cube(box(8, 0, 0, 6, 1, 1))
    local bad = {
      {terrain.add_tile, terrain, region(0, 0, 0, nan, 1, 1), 'add_tile'},
      {terrain.add_tile, terrain, region(0, 0, 0, 1 / 0, 1, 1), 'add_tile'},
      {terrain.add_tile, terrain, inverted, 'add_tile'},
      {terrain.get_point_on_terrain, terrain, P3(nan, 0, 0), 'get_point_on_terrain'},
      {tiles.add_region, tiles, inverted, 'add_region'},
      {tiles.subtract_cube, tiles, box(0, 0, 0, nan, 1, 1), 'subtract_cube'},
      {tiles.add_point, tiles, P3(nan, 0, 0), 'add_point'},
      {tiles.intersect_region, tiles, inverted, 'intersect_region'},
      {tiles.get_tile, tiles, P3(0, nan, 0), 'get_tile'},
    }
    for _, c in ipairs(bad) do
      fails("std::logic_error: '" .. c[4] .. " needs finite coordinates and boxes whose " ..
            "minimum is not above their maximum'", c[1], c[2], c[3])
    end
    local count = tiles:num_tiles()
    for _, name in ipairs({'get_tile', 'find_tile', 'clear_tile'}) do
      for _, index in ipairs({P3(1e300, 0, 0), P3(0, 2^31, 0), P3(0, 0, -2^31 - 1)}) do
        fails_with(name .. ' needs coordinates within the integer range, not ', tiles[name], tiles,
              index)
      end
    end
    assert(tiles:num_tiles() == count)
    assert(tostring(terrain:get_bounds()) == before and tiles:num_cubes() == cubes)
  )"),
            "");
}

// Views fetched separately work on one map, so what is added through a is seen through b and by
// the terrain's traces. Queries such as intersect_region and find_tile do not create tiles, while
// get_tile does.
TEST_P(TerrainBindingTest, TiledViewsShareTheTerrainsMaps) {
  // Tiles are 32 by 5 by 32, so a box from x 0 to 40 fills tile 0 and 8 voxels of tile 1, and two
  // additions are heard. Maxima are exclusive: the box that starts at x 40 only touches and does
  // not intersect. A tile's region uses world coordinates, so the cell at x 40 belongs to tile 1.
  // Tile (1, 0, -1) spans x 32 to 64, y 0 to 5 and z -32 to 0, the delta expected from clearing
  // it. After clear() the tiles remain without cubes, and is_empty, which goes by tiles, stays
  // false.
  EXPECT_EQ(Run(R"(
    local a, b = terrain:get_tiles(), terrain:get_tiles()
    local added = {}
    local trace = terrain:trace_tiles('t', SYNC):on_added(function(index) added[#added + 1] = 1 end)
    assert(a:is_empty() and tostring(a) == '0 tiles')
    assert(a:get_tile_size() == P3(32, 5, 32))
    a:add_cube(box(0, 0, 0, 40, 1, 1, 3))
    assert(not b:is_empty() and b:num_tiles() == 2 and tostring(b) == '2 tiles')
    assert(#added == 2 and not terrain:is_empty())
    assert(b:contains(P3(35, 0, 0)) and not b:contains(P3(35, 1, 0)))
    assert(b:intersect_cube(box(30, 0, 0, 50, 5, 5)):get_area() == 10)
    assert(b:intersect_point(P3(1, 0, 0)):get_tag(P3(1, 0, 0)) == 3)
    assert(b:intersects_region(region(39, 0, 0, 41, 1, 1)))
    assert(not b:intersects_cube(box(40, 0, 0, 41, 1, 1)))
    assert(b:intersect_region(region(500, 0, 0, 501, 1, 1)):get_area() == 0 and b:num_tiles() == 2)

    -- A tile object is the tile itself; changes through it stay out of the
    -- changed set.
    b:clear_changed_set()
    local tile = b:find_tile(P3(1, 0, 0))
    assert(tile:get():get_area() == 8 and b:find_tile(P3(5, 0, 0)) == nil)
    local cell = _veldrin.csg.Cube3i(_veldrin.csg.Point3i(40, 0, 0), _veldrin.csg.Point3i(41, 1, 1))
    tile:modify(function(r) r:add_cube(cell) end)
    assert(b:num_cubes() == 3 and b:contains(P3(40, 0, 0)))
    assert(list(b:each_changed_index()) == '')

    -- Index conversion rounds down after the epsilon.
    for _, c in ipairs({{-0.5, -1}, {2.9999999999999996, 3}, {2.999999999999999, 2}}) do
      local before = b:num_tiles()
      b:get_tile(P3(c[1], 0, 0))
      assert(b:find_tile(P3(c[2], 0, 0)) ~= nil and b:num_tiles() == before + 1, c[1])
    end

    -- Clearing a tile through the tiles view reports its box as the delta.
    local delta
    terrain:trace_delta_region('t', SYNC):on_changed(function(r) delta = r:get_bounds() end)
    b:get_tile(P3(1, 0, -1))
    b:clear_tile(P3(1, 0, -1))
    assert(delta.min == P3(32, 0, -32) and delta.max == P3(64, 5, 0), tostring(delta))
    local count = b:num_tiles()
    b:clear()
    assert(b:num_tiles() == count and b:num_cubes() == 0 and not b:is_empty())
  )"),
            "");
}

// A traced tile reaches the script as a weak value of its box: its region
// through get() while the terrain holds it, and nothing once the terrain
// is gone, however long the script keeps the value.
TEST_P(TerrainBindingTest, TracedTilesArriveWeaklyAndGiveTheirRegion) {
  // push_object_state tells the trace about the tile already there, so the same tile arrives a
  // second time. The local tile is kept on purpose while the list, the component and the garbage
  // go: holding it must not keep the region alive.
  EXPECT_EQ(Run(R"(
    local tiles = {}
    local trace = terrain:trace_tiles('t', SYNC):on_added(function(index, tile)
      tiles[#tiles + 1] = tile
    end)
    terrain:add_tile(region(0, 0, 0, 2, 1, 1))
    local tile = tiles[1]
    assert(#tiles == 1 and tile:get():get_area() == 2)
    trace:push_object_state()
    assert(#tiles == 2 and tiles[2]:get():get_area() == 2)
    tiles = nil
    root:remove_component('terrain')
    collectgarbage('collect')
    fails_with('invalid reference in native get', tile.get, tile)
  )"),
            "");
}

TEST_P(TerrainBindingTest, ChangedIndicesAreWalkedFromASortedCopy) {
  // Subtracting creates tiles as well: x -40 to 30 touches tiles -2, -1 and 0, which count as
  // changed though they hold no cubes. Inside the loop the set is cleared and a point added at
  // index * 32 + 64, so the indices -2, -1 and 0 mark tiles 0, 1 and 2. The walk still gives the
  // original three, and afterwards only the last mark, tile 2, is left. The water-tight map has
  // tiles of 16, so 20 voxels split into 16 and 4, and find_tile gives its region directly, with
  // no get() in between.
  EXPECT_EQ(Run(R"(
    local tiles = terrain:get_interior_tiles()
    assert(tiles:each_changed_index() ~= nil and list(tiles:each_changed_index()) == '')
    tiles:subtract_region(region(-40, 0, 0, 30, 1, 1))
    assert(tiles:num_tiles() == 3 and tiles:num_cubes() == 0)
    local walked = {}
    for index in tiles:each_changed_index() do
      walked[#walked + 1] = tostring(index)
      -- Changes inside the loop reach the set, not this walk.
      tiles:clear_changed_set()
      tiles:add_point(P3(index.x * 32 + 64, 0, 0))
    end
    local want = tostring(_veldrin.csg.Point3i(-2, 0, 0)) .. ' ' ..
                 tostring(_veldrin.csg.Point3i(-1, 0, 0)) .. ' ' ..
                 tostring(_veldrin.csg.Point3i(0, 0, 0))
    assert(table.concat(walked, ' ') == want, table.concat(walked, ' '))
    assert(list(tiles:each_changed_index()) == tostring(_veldrin.csg.Point3i(2, 0, 0)))
    tiles:optimize_changed_tiles('test')
    assert(list(tiles:each_changed_index()) == tostring(_veldrin.csg.Point3i(2, 0, 0)))

    local water = terrain:get_water_tight_region()
    assert(water:get_tile_size() == P3(16, 16, 16))
    water:add_region(region(0, 0, 0, 20, 1, 1))
    assert(water:num_tiles() == 2 and water:find_tile(P3(1, 0, 0)):get_area() == 4)
    assert(terrain:get_mined_region():is_empty())
  )"),
            "");
}

// The tesselator is fetched before any file is set and sees the later configuration. The block
// types are set first, since the generation file names blocks that must resolve to their tags.
TEST_P(TerrainBindingTest, TheGenerationFileConfiguresTheTesselator) {
  // On a 4 by 4 sheet of grass the ring turns the corner (0, 0, 0) to dirt and leaves (1, 0, 1) as
  // grass, with the area still 16. A clipper equal to the sheet's own outline leaves that corner
  // unpainted. The one-voxel limit holds for blocks with rings: a 2 by 2 by 2 block of grass
  // raises, while tag 7, which has none, comes back whole. An empty path clears the saved name but
  // keeps the rings that were loaded.
  EXPECT_EQ(Run(R"(
    local grass = _veldrin.csg.Region3()
    grass:add_cube(box(0, 0, 0, 4, 1, 4, 1))
    local tesselator = terrain:get_terrain_ring_tesselator()
    assert(tostring(tesselator) == '[TerrainRingTesselator]')
    assert(tesselator:tesselate(grass, nil):get_tag(P3(0, 0, 0)) == 1)

    assert(terrain:set_block_types_config_file('testmod/block_types.json') == terrain)
    assert(terrain:get_block_types_config_file() == 'testmod/block_types.json')
    assert(terrain:set_generation_file('testmod/generation.json') == terrain)
    assert(terrain:get_ring_tesselator_config_file() == 'testmod/generation.json')
    local painted = tesselator:tesselate(grass, nil)
    assert(painted:get_tag(P3(0, 0, 0)) == 2 and painted:get_tag(P3(1, 0, 1)) == 1)
    assert(painted:get_area() == 16)
    local clipped = tesselator:tesselate(grass, _veldrin.csg.Rect2(P2(0, 0), P2(4, 4)))
    assert(clipped:get_tag(P3(0, 0, 0)) == 1 and clipped:get_area() == 16)
    fails_with('Can only tesselate layers that are 1 voxel thick', tesselator.tesselate,
               tesselator, region(0, 0, 0, 2, 2, 2, 1), nil)
    local stone = tesselator:tesselate(region(0, 0, 0, 2, 2, 2, 7), nil)
    assert(stone:get_area() == 8 and stone:get_tag(P3(1, 1, 1)) == 7)
    -- A clipper of another class finds neither overload.
    for _, clipper in ipairs({5, P2(0, 0), box(0, 0, 0, 1, 1, 1), false}) do
      fails_with('No matching overload found, candidates:', tesselator.tesselate, tesselator,
                 grass, clipper)
    end

    -- A file that fails keeps both the saved path and the configuration.
    for _, c in ipairs({{'testmod/unknown.json', 'Unknown terrain block type: clay'},
                        {'testmod/missing.json', 'testmod/missing.json'},
                        {'../outside.json', '../outside.json'}}) do
      fails_with(c[2], terrain.set_generation_file, terrain, c[1])
      assert(terrain:get_ring_tesselator_config_file() == 'testmod/generation.json')
      assert(tesselator:tesselate(grass, nil):get_tag(P3(0, 0, 0)) == 2, c[1])
    end
    terrain:set_generation_file('')
    assert(terrain:get_ring_tesselator_config_file() == '')
    assert(tesselator:tesselate(grass, nil):get_tag(P3(0, 0, 0)) == 2)
  )"),
            "");
}

TEST_P(TerrainBindingTest, TracesHearEachField) {
  // Seven traces are synchronous, yet six notes are expected, since nothing here touches the
  // water-tight region. The traces sit in a global table because the buffered ones must still be
  // alive in the next chunk. A trace given no category waits for the flush just as one given 5
  // does, so neither "late" note may show up yet.
  ASSERT_EQ(Run(R"(
    heard = {}
    local function note(text) return function() heard[#heard + 1] = text end end
    traces = {
      terrain:trace_block_types_config_file('t', SYNC):on_changed(note('file')),
      terrain:trace_bounds('t', SYNC):on_changed(note('bounds')),
      terrain:trace_tiles('t', SYNC):on_added(note('tile')),
      terrain:trace_interior_tiles('t', SYNC):on_added(note('interior')),
      terrain:trace_mined_region_tiles('t', SYNC):on_added(note('mined')),
      terrain:trace_ring_tesselator_config_file('t', SYNC):on_changed(note('generation')),
      terrain:trace_water_tight_region_delta('t', SYNC):on_changed(note('water')),
      terrain:trace_tiles('late'):on_added(note('late tile')),
      terrain:trace_tiles('late', 5):on_added(note('late tile 5')),
    }
    terrain:set_block_types_config_file('testmod/block_types.json')
    terrain:set_generation_file('testmod/generation.json')
    terrain:add_tile(region(0, 0, 0, 1, 1, 1))
    terrain:get_interior_tiles():add_point(P3(0, 0, 0))
    terrain:get_mined_region():add_point(P3(0, 0, 0))
    local got = table.concat(heard, ' ')
    assert(got == 'file generation bounds tile interior mined', got)
  )"),
            "");
  Flush();
  // Joining from entry 7 skips the six synchronous notes. The two buffered ones may come in either
  // order.
  EXPECT_EQ(Run(R"(
    local got = table.concat(heard, ' ', 7)
    assert(got == 'late tile late tile 5' or got == 'late tile 5 late tile', got)
  )"),
            "");
}

// The views and the tesselator outlive the terrain; the views refuse use.
TEST_P(TerrainBindingTest, AGoneTerrainRefusesEveryMember) {
  // These are globals so that the separate chunks below can still reach the views after the
  // terrain is gone.
  ASSERT_EQ(Run(R"(
    terrain:add_tile(region(0, 0, 0, 2, 2, 2))
    tiles, interior = terrain:get_tiles(), terrain:get_interior_tiles()
    water, tesselator = terrain:get_water_tight_region(), terrain:get_terrain_ring_tesselator()
  )"),
            "");
  // Drops the last strong reference to the entity, and the terrain goes with it.
  root_.reset();
  // The text is the end of the expected message. Some members report as "native terrain" and
  // others as "terrain", and saving and loading both answer under the name extend.
  const struct {
    const char* call;
    const char* text;
  } cases[] = {
      {"terrain:save_to_json()", "native terrain::extend"},
      {"terrain:load_from_json({})", "native terrain::extend"},
      {"terrain:get_block_types_config_file()", "native terrain::get_block_types_config_file"},
      {"terrain:set_block_types_config_file('x')", "native terrain::set_block_types_config_file"},
      {"terrain:get_ring_tesselator_config_file()",
       "native terrain::get_ring_tesselator_config_file"},
      {"terrain:trace_bounds('x')", "native terrain::trace_bounds"},
      {"terrain:trace_tiles('x', 5)", "native terrain::trace_tiles"},
      {"terrain:trace_water_tight_region_delta('x')",
       "native terrain::trace_water_tight_region_delta"},
      {"terrain:add_tile(region(0, 0, 0, 1, 1, 1))", "terrain::add_tile"},
      {"terrain:get_bounds()", "terrain::get_bounds"},
      {"terrain:get_point_on_terrain(P3(0, 0, 0))", "terrain::get_point_on_terrain"},
      {"terrain:get_tiles()", "terrain::get_tiles"},
      {"terrain:get_water_tight_region()", "terrain::get_water_tight_region"},
      {"terrain:is_empty()", "terrain::is_empty"},
      {"terrain:set_generation_file('x')", "terrain::set_generation_file"},
      {"tiles:is_empty()", "region3_boxed_tiled::is_empty"},
      {"tiles:add_region(region(0, 0, 0, 1, 1, 1))", "region3_boxed_tiled::add_region"},
      {"interior:each_changed_index()", "region3_boxed_tiled::each_changed_index"},
      {"interior:get_tile(P3(0, 0, 0))", "region3_boxed_tiled::get_tile"},
      {"tostring(tiles)", "region3_boxed_tiled::__tostring"},
      {"water:intersect_cube(box(0, 0, 0, 1, 1, 1))", "region3_tiled::intersect_cube"},
      {"water:num_tiles()", "region3_tiled::num_tiles"},
  };
  for (const auto& c : cases) {
    // A call runs inside a function so that fails can catch its error, and the call's text is
    // printed with a mismatch to tell the cases apart.
    EXPECT_EQ(Run(std::string("fails(\"std::logic_error: 'invalid reference in ") + c.text +
                  "'\", function() " + c.call + " end)"),
              "")
        << c.call;
  }
  // is_valid is the one question a dead terrain still answers, and the tesselator needs no terrain
  // to work.
  EXPECT_EQ(Run(R"(
    assert(not terrain:is_valid())
    assert(tesselator:tesselate(region(0, 0, 0, 1, 1, 1), nil):get_area() == 1)
  )"),
            "");
}

// Each test of the suite runs once per side, on that side's first store.
INSTANTIATE_TEST_SUITE_P(Sides, TerrainBindingTest, ::testing::Values(Side::kServer, Side::kClient),
                         SideName);

}  // namespace
}  // namespace veldrin::lua::om::testing
