// `_veldrin.sim` as the server's scripts see it: entities, containers, saved
// objects, versions, the clock, ids, movement queries and `_sim`.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/node.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "resources/resource_manager.h"
#include "simulation/jobs/spatial_cache_query.h"
#include "simulation/spatial_cache.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {
namespace {

// The fixture gives each test a running simulation and one small mod to make entities from. Chunks
// run in the interpreter of the script host, so a global set by one call of Lua() is still there
// for the next call in the same test, while a local ends with its chunk.
class SimTableTest : public SimulationTest {
 protected:
  // The order matters: the mod's files are written first, then the resource manager is reset, and
  // the simulation starts last, so neither works from a state older than the files.
  void SetUp() override {
    SimulationTest::SetUp();
    lua::testing::WriteModFile(root_, "simtable", "manifest.json", R"({"info": {"version": 3}})");
    lua::testing::WriteModFile(root_, "simtable", "crate.json", R"({"components": {"mob": {}}})");
    res::ResourceManager::GetInstance().Reset();
    StartSimulation();
  }
  // Empty when the chunk ran.
  std::string Lua(const std::string& chunk) {
    lua_State* L = sim_->GetScriptHost()->GetInterpreter();
    // luaL_dostring gives 0 when the chunk both compiled and ran. On a syntax or runtime error it
    // leaves the message on top of the stack, so a failed assert in a chunk becomes the returned
    // string and shows up in the EXPECT_EQ against "".
    if (luaL_dostring(L, chunk.c_str()) == 0) return std::string();
    // The characters belong to the Lua value, so they are copied into a std::string before the
    // pop; after it the collector may free them.
    std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return error;
  }
};

TEST_F(SimTableTest, EntitiesAreCreatedFoundListedAndDestroyed) {
  EXPECT_EQ(Lua("local sim = _veldrin.sim\n"
                "local e = sim.create_entity('simtable/crate.json')\n"
                "assert(e ~= nil, 'no entity')\n"
                "local id = e:get_id()\n"
                "assert(e:get_uri() == 'simtable/crate.json', e:get_uri())\n"
                "assert(sim.get_entity(id) == e, 'by id')\n"
                "assert(sim.get_entity('object://game/' .. id) == e, 'by address')\n"
                "assert(sim.get_entity(1) ~= nil, 'no root')\n"
                "assert(sim.get_entity(true) == nil and sim.get_entity({}) == nil, 'odd keys')\n"
                "assert(sim.get_entity(987654) == nil, 'missing id')\n"
                "assert(sim.get_all_entities()[id] == e, 'not listed')\n"
                "sim.destroy_entity(e)\n"
                "assert(sim.get_all_entities()[id] == nil, 'still listed')\n"
                "assert(sim.get_entity(id) == nil, 'still found')\n"
                "sim.destroy_entity(e)"),
            "");
}

TEST_F(SimTableTest, AnEntityAddressOfAnotherObjectFindsNothing) {
  EXPECT_EQ(Lua("local ds = _veldrin.sim.create_datastore()\n"
                "assert(_veldrin.sim.get_entity('object://game/' .. ds:get_id()) == nil)\n"
                "assert(_veldrin.sim.get_entity('object://elsewhere/1') == nil)"),
            "");
}

TEST_F(SimTableTest, NoEntityIsMadeWhileTheHostShutsDown) {
  // Counted before the shutdown, so the comparison at the end shows that the refused call left no
  // half-made entity in the map.
  const size_t before = sim_->GetEntityMap().size();
  // Just the script host is shut down. The simulation object stays, and the interpreter is still
  // used by the next line to call create_entity, which must answer nil without raising an error.
  sim_->GetScriptHost()->Shutdown();
  EXPECT_EQ(Lua("assert(_veldrin.sim.create_entity('simtable/crate.json') == nil)"), "");
  EXPECT_EQ(sim_->GetEntityMap().size(), before);
  EXPECT_EQ(LogTextsWith("Attempting to create entity simtable/crate.json on game shutdown").size(),
            1u);
}

// Each allocated map is compared with the class table of the same name in _veldrin.dm. The class
// side is called with a dot, without an instance, and the object side with a colon. pairs() visits
// the maps in no fixed order, so the name is passed as the assert message to tell which one
// failed.
TEST_F(SimTableTest, ContainersAndDataStoresComeOfTheirClasses) {
  EXPECT_EQ(Lua("local sim, dm = _veldrin.sim, _veldrin.dm\n"
                "local maps = { NumberMap = sim.alloc_number_map(),\n"
                "  StringMap = sim.alloc_string_map(), Point2Map = sim.alloc_point2_map(),\n"
                "  Point3Map = sim.alloc_point3_map() }\n"
                "for name, map in pairs(maps) do\n"
                "  assert(map:get_type_name() == dm[name].get_type_name(), name)\n"
                "  assert(map:get_size() == 0, name .. ' not empty')\n"
                "end\n"
                "maps.NumberMap:add(3, 'three')\n"
                "assert(maps.NumberMap:get(3) == 'three', 'map does not hold')\n"
                "local r2, r3 = sim.alloc_region2(), sim.alloc_region3()\n"
                "assert(r2:get():get_area() == 0 and r3:get():get_area() == 0, 'regions')\n"
                "local ds = sim.create_datastore()\n"
                "assert(type(ds:get_data()) == 'table' and next(ds:get_data()) == nil, 'data')"),
            "");
}

// The state of a live entity loads back without an error, and loading nil does nothing. Saving the
// unknown id 987654 raises no error inside the protected call's argument, which is evaluated
// before pcall starts; the failure must come from load_object. The final find is a plain text
// search, as its fourth argument turns patterns off.
TEST_F(SimTableTest, OneObjectIsSavedAndLoadedBack) {
  EXPECT_EQ(Lua("local sim = _veldrin.sim\n"
                "local e = sim.create_entity('simtable/crate.json')\n"
                "local state = sim.save_object(e:get_id())\n"
                "sim.load_object(state)\n"
                "sim.load_object(nil)\n"
                "assert(tostring(sim.create_save_state()):find('id:0'), 'empty state')\n"
                "local ok, err = pcall(sim.load_object, sim.save_object(987654))\n"
                "assert(not ok, 'loaded nothing')\n"
                "assert(tostring(err):find('error while loading: ', 1, true), tostring(err))"),
            "");
}

TEST_F(SimTableTest, VersionsClockAndIds) {
  // An id has 36 characters: 32 hex digits and four hyphens. The pattern also wants the third
  // group to begin with 1, the mark of a time-based UUID, and %- stands for a literal hyphen.
  // debug_break comes last and has to return, or the chunk would not finish.
  EXPECT_EQ(Lua("local sim = _veldrin.sim\n"
                "assert(sim.get_product_version_string() == '0.22.0.735')\n"
                "assert(sim.get_product_minor_version() == 22)\n"
                "assert(sim.get_current_save_version() == 12)\n"
                "assert(sim.get_min_supported_save_version() == 10)\n"
                "assert(sim.get_game_tick_interval() == 50)\n"
                "assert(type(sim.gameloop_time_remaining()) == 'number')\n"
                "assert(sim.get_base_walk_speed() > 0)\n"
                "local a, b = sim.generate_uuid(), sim.generate_uuid()\n"
                "local form = '^%x+%-%x+%-1%x+%-%x+%-%x+$'\n"
                "assert(#a == 36 and a:find(form) and a ~= b, a .. ' ' .. b)\n"
                "sim.debug_break()"),
            "");
}

// get_entity_reach returns two numbers, and of the four types listed only type 2 reaches anywhere:
// 2 below and 0 above. The type is a number, so the string 'humanoid' raises an error, caught by
// pcall.
TEST_F(SimTableTest, EntityReachAndAdjacency) {
  // An expired entity gives false in either position, mover or target, and no error. The helper
  // place() then puts entities under the root and moves them into position: beside stands at x =
  // 1, one cell from the target at x = 0, and is adjacent, while far at x = 5 is not.
  EXPECT_EQ(Lua("local sim = _veldrin.sim\n"
                "local cases = { {2, 2, 0}, {1, 0, 0}, {3, 0, 0}, {4, 0, 0} }\n"
                "for _, case in ipairs(cases) do\n"
                "  local below, above = sim.get_entity_reach(case[1])\n"
                "  assert(below == case[2] and above == case[3], 'type ' .. case[1])\n"
                "end\n"
                "assert(not pcall(sim.get_entity_reach, 'humanoid'), 'took a string')\n"
                "local a = sim.create_entity('simtable/crate.json')\n"
                "local b = sim.create_entity('simtable/crate.json')\n"
                "sim.destroy_entity(b)\n"
                "assert(sim.is_adjacent_to(a, b) == false, 'expired target')\n"
                "assert(sim.is_adjacent_to(b, a) == false, 'expired mover')\n"
                "local root = sim.get_entity(1):add_component('entity_container')\n"
                "local function place(x, z)\n"
                "  local e = sim.create_entity('simtable/crate.json')\n"
                "  root:add_child(e)\n"
                "  e:add_component('mob'):move_to(_veldrin.csg.Point3(x, 0, z))\n"
                "  return e\n"
                "end\n"
                "local target, beside, far = place(0, 0), place(1, 0), place(5, 0)\n"
                "assert(sim.is_adjacent_to(beside, target), 'beside')\n"
                "assert(not sim.is_adjacent_to(far, target), 'far')"),
            "");
}

// For the live entity just the type of the answer is checked, so the test does not depend on
// whether the empty world allows the step. For the destroyed one the answer must be exactly false,
// not nil and not an error.
TEST_F(SimTableTest, MovesNeedALiveEntity) {
  EXPECT_EQ(Lua("local sim = _veldrin.sim\n"
                "local a = sim.create_entity('simtable/crate.json')\n"
                "local b = sim.create_entity('simtable/crate.json')\n"
                "local from, to = _veldrin.csg.Point3(0, 0, 0), _veldrin.csg.Point3(1, 0, 0)\n"
                "assert(type(sim.is_valid_move(a, true, from, to)) == 'boolean', 'live')\n"
                "sim.destroy_entity(b)\n"
                "assert(sim.is_valid_move(b, true, from, to) == false, 'expired')"),
            "");
}

// A stopped service connects everything; a running one knows no walkable
// space in an empty world. Expired entities are never connected.
TEST_F(SimTableTest, TopologyAnswersByItsState) {
  // The expired entities are asked about while the service is stopped, when everything live is
  // connected, so a false there can come from nothing but the expiry. Region r covers x and z from
  // 4 up to but not including 6 and so holds point q at (5, 0, 5). After start() the same point
  // pairs turn to false. The wrong argument type is a Lua error, not a false.
  EXPECT_EQ(Lua("local sim, csg = _veldrin.sim, _veldrin.csg\n"
                "local topology = sim.topology\n"
                "local p, q = csg.Point3(0, 0, 0), csg.Point3(5, 0, 5)\n"
                "local r = csg.Region3(csg.Cube3(csg.Point3(4, 0, 4), csg.Point3(6, 1, 6)))\n"
                "local a = sim.create_entity('simtable/crate.json')\n"
                "local gone = sim.create_entity('simtable/crate.json')\n"
                "sim.destroy_entity(gone)\n"
                "topology.stop()\n"
                "assert(topology.are_connected(p, q), 'points, stopped')\n"
                "assert(topology.are_connected(p, r), 'point and region, stopped')\n"
                "assert(topology.are_connected(a, a), 'entities, stopped')\n"
                "assert(topology.are_connected(a, p), 'entity and point, stopped')\n"
                "assert(topology.are_connected(a, r), 'entity and region, stopped')\n"
                "assert(not topology.are_connected(gone, a), 'expired mover')\n"
                "assert(not topology.are_connected(a, gone), 'expired target')\n"
                "assert(not topology.are_connected(gone, p), 'expired, point')\n"
                "assert(not topology.are_connected(gone, r), 'expired, region')\n"
                "topology.start()\n"
                "assert(not topology.are_connected(p, q), 'points, running')\n"
                "assert(not topology.are_connected(p, r), 'point and region, running')\n"
                "assert(not pcall(topology.are_connected, 'p', q), 'took a string')"),
            "");
}

// Every binding that turns a script's real geometry into cells refuses a
// coordinate no int holds instead of saturating it.
TEST_F(SimTableTest, GeometryNoCellHoldsIsALuaErrorNamingTheCall) {
  // entity, origin, point and region are globals on purpose, since the calls below run as separate
  // chunks and could not see locals. region(v) puts the smaller value first so that the box is the
  // right way round: v = 5 gives y from 0 to 5, and v = -5 gives y from -5 to 1. With a NaN the
  // comparison is false, and it ends up as the upper bound.
  ASSERT_EQ(Lua("local csg = _veldrin.csg\n"
                "entity = _veldrin.sim.create_entity('simtable/crate.json')\n"
                "origin = csg.Point3(0, 0, 0)\n"
                "function point(v) return csg.Point3(0, v, 0) end\n"
                "function region(v)\n"
                "  local low, high = 0, v\n"
                "  if v < 0 then low, high = v, 1 end\n"
                "  return csg.Region3(csg.Cube3(csg.Point3(0, low, 0), csg.Point3(1, high, 1)))\n"
                "end"),
            "");
  // The call is a template with BAD where the coordinate goes, and the name is what the error
  // message must begin its complaint with.
  struct Case {
    const char* call;
    const char* name;
  };
  // BAD stands in one argument per row and the others are in range, so a refusal can come from
  // that argument alone. The are_connected rows go through its overloads one by one: point with
  // point, point with region, entity with point and entity with region. The physics query reports
  // itself by a general phrase and not by the method's name.
  const Case cases[] = {
      {"_veldrin.sim.is_valid_move(entity, true, origin, point(BAD))", "is_valid_move"},
      {"_veldrin.sim.is_valid_move(entity, false, point(BAD), origin)", "is_valid_move"},
      {"_veldrin.sim.topology.are_connected(origin, point(BAD))", "topology.are_connected"},
      {"_veldrin.sim.topology.are_connected(point(BAD), region(1))", "topology.are_connected"},
      {"_veldrin.sim.topology.are_connected(origin, region(BAD))", "topology.are_connected"},
      {"_veldrin.sim.topology.are_connected(entity, point(BAD))", "topology.are_connected"},
      {"_veldrin.sim.topology.are_connected(entity, region(BAD))", "topology.are_connected"},
      {"_veldrin.sim.dump_region(region(BAD), 'bad.qb')", "dump_region"},
      {"_physics:get_supported_region(region(BAD))", "a physics query"},
  };
  // The values are NaN, both infinities, a finite number far out of range, and the two nearest
  // misses: 2^31 is 2147483648, one above the largest 32-bit int, and -2^31 - 1 is one below the
  // smallest.
  for (const char* bad : {"0/0", "1/0", "-1/0", "1e300", "2^31", "-2^31 - 1"}) {
    for (const Case& c : cases) {
      std::string call = c.call;
      // The replacement works on a copy, so the table keeps its template for the next value. For
      // 2^31 the first row becomes is_valid_move(entity, true, origin, point(2^31)).
      call.replace(call.find("BAD"), 3, bad);
      SCOPED_TRACE(call);
      // The message is searched for, not compared as a whole, because Lua may put a source
      // position before it and the refused value follows it. A call that succeeds returns "",
      // which holds no match, and so fails here as well.
      EXPECT_NE(
          Lua(call).find(std::string(c.name) + " needs coordinates within the integer range, not "),
          std::string::npos);
    }
  }
  // The edges of the range still convert (the stopped service answers
  // without walking the region's cells).
  EXPECT_EQ(Lua("_veldrin.sim.topology.stop()\n"
                "local p = point(-2^31)\n"
                "assert(_veldrin.sim.topology.are_connected(p, point(2^31 - 1)) ~= nil)\n"
                "assert(_veldrin.sim.topology.are_connected(p, region(2^31 - 1)) ~= nil)\n"
                "assert(_veldrin.sim.topology.are_connected(p, region(-2^31)) ~= nil)"),
            "");
}

// Reads four bytes as a little-endian number, starting with the highest: 56 34 12 FF becomes
// 0xFF123456. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended and
// spilling ones over the upper bits. The four bytes from `at` must exist, which is why the tests
// assert the file's size before they read.
uint32_t IntAt(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(bytes[at + i]);
  return value;
}

// dump_region takes a plain file name and writes to the current folder. These tests therefore move
// the process into a folder of their own under root_, where Read() and the exists() checks use the
// same relative names.
class DumpRegionTest : public SimTableTest {
 protected:
  // The simulation is started before the folder changes. The old folder is remembered first, since
  // the current path belongs to the whole process and later tests need it back.
  void SetUp() override {
    SimTableTest::SetUp();
    before_ = std::filesystem::current_path();
    std::filesystem::create_directories(root_ / "work");
    std::filesystem::current_path(root_ / "work");
  }
  // The process leaves the work folder before the base class tears down, so that the teardown does
  // not run from inside a folder under root_.
  void TearDown() override {
    std::filesystem::current_path(before_);
    SimTableTest::TearDown();
  }
  // Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
  // cannot be opened gives an empty string, which the size checks of the callers then report.
  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path before_;
};

// The box starts at (2, 0, 2), but the matrix is written at position 0, 0, 0: the file keeps the
// shape and drops the place in the world.
TEST_F(DumpRegionTest, OneBoxBecomesOneMatrixAtTheOrigin) {
  ASSERT_EQ(Lua("local csg = _veldrin.csg\n"
                "local box = csg.Cube3(csg.Point3(2, 0, 2), csg.Point3(4, 1, 3), 0x123456)\n"
                "_veldrin.sim.dump_region(csg.Region3(box), 'one.qb')"),
            "");
  const std::string bytes = Read("one.qb");
  // The 61 bytes are 4 for the first field, five ints (20), the name with its length byte (5), six
  // ints (24) and two voxels (8). The voxels of a file with one matrix named mat0 therefore start
  // at 4 + 20 + 5 + 24 = 53.
  ASSERT_EQ(bytes.size(), 61u);
  // The length is given because the literal holds zero bytes; without it the string would end at
  // the first of them and be two characters long.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x01\x00\x00", 4));
  const std::vector<uint32_t> header = {0, 0, 0, 0, 1};
  for (size_t i = 0; i < header.size(); ++i) EXPECT_EQ(IntAt(bytes, 4 + 4 * i), header[i]) << i;
  // One length byte, then the name without a closing zero. The escape \x04 ends at the m, which is
  // no hex digit.
  EXPECT_EQ(bytes.substr(24, 5), std::string("\x04mat0", 5));
  // Three sizes and then three position values. The box from (2, 0, 2) to (4, 1, 3) is 2 by 1 by
  // 1.
  const std::vector<uint32_t> matrix = {2, 1, 1, 0, 0, 0};
  for (size_t i = 0; i < matrix.size(); ++i) EXPECT_EQ(IntAt(bytes, 29 + 4 * i), matrix[i]) << i;
  // The colour 0x123456 fills the lower three bytes and the top byte is FF for a filled voxel,
  // which sets it apart from the plain 0 of empty space.
  EXPECT_EQ(IntAt(bytes, 53), 0xFF123456u);
  EXPECT_EQ(IntAt(bytes, 57), 0xFF123456u);
}

// z outermost, x innermost; the first box wins where boxes overlap, and
// space no box holds is 0.
TEST_F(DumpRegionTest, VoxelsRunXFirstAndTheFirstBoxWins) {
  // The three boxes overlap at x = 1, z = 0, between the first and the second. add_unique_cube
  // takes them as they are, so it is left to dump_region to choose one. The first colour has a bit
  // above its 24 colour bits, which must not reach the file: 0x1AABBCC is written as 0xFFAABBCC.
  ASSERT_EQ(
      Lua("local csg = _veldrin.csg\n"
          "local r = csg.Region3()\n"
          "r:add_unique_cube(csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(2, 1, 1), 0x1AABBCC))\n"
          "r:add_unique_cube(csg.Cube3(csg.Point3(1, 0, 0), csg.Point3(3, 1, 1), 7))\n"
          "r:add_unique_cube(csg.Cube3(csg.Point3(0, 0, 1), csg.Point3(1, 1, 2), 9))\n"
          "_veldrin.sim.dump_region(r, 'many.qb')"),
      "");
  const std::string bytes = Read("many.qb");
  // The bounds run from (0, 0, 0) to (3, 1, 2), so there are 3 * 1 * 2 = 6 voxels of four bytes
  // after the 53 bytes in front.
  ASSERT_EQ(bytes.size(), 53u + 6 * 4);
  EXPECT_EQ(IntAt(bytes, 29), 3u);
  EXPECT_EQ(IntAt(bytes, 33), 1u);
  EXPECT_EQ(IntAt(bytes, 37), 2u);
  // The row z = 0 has the first box at x = 0 and 1 and what is left of the second at x = 2. The
  // row z = 1 has the third box at x = 0 and then two empty voxels.
  const std::vector<uint32_t> voxels = {0xFFAABBCC, 0xFFAABBCC, 0xFF000007, 0xFF000009, 0, 0};
  for (size_t i = 0; i < voxels.size(); ++i) EXPECT_EQ(IntAt(bytes, 53 + 4 * i), voxels[i]) << i;
}

// The file holds the bounding box: one whose voxels no memory holds is
// refused before any is made, wherever the region's own boxes lie.
TEST_F(DumpRegionTest, RegionsWhoseBoundsHoldTooManyVoxelsAreRefused) {
  // The helpers are locals, so they have to be put in front of every chunk that uses them. dump()
  // adds its boxes one by one to a single region, which lets a case place two boxes far apart.
  const std::string prelude =
      "local csg = _veldrin.csg\n"
      "local function box(x0, y0, z0, x1, y1, z1)\n"
      "  return csg.Cube3(csg.Point3(x0, y0, z0), csg.Point3(x1, y1, z1), 5)\n"
      "end\n"
      "local function dump(...)\n"
      "  local r = csg.Region3()\n"
      "  for _, b in ipairs({...}) do r:add_unique_cube(b) end\n"
      "  _veldrin.sim.dump_region(r, 'big.qb')\n"
      "end\n";
  // The limit 16777216 is 4096 * 4096. The first case, 4097 * 4096 * 1 = 16781312, is over it by a
  // single row of 4096.
  const char* const refusal = "dump_region refuses a region whose bounds hold more than 16777216";
  // Small enough for a build without the limit to write it.
  ASSERT_NE(Lua(prelude + "dump(box(0, 0, 0, 4097, 4096, 1))").find(refusal), std::string::npos);
  // These cases are about arithmetic. 2^30 * 2^30 is 2^60, which cut to 32 bits would be 0 and
  // look small. The width from -2^31 to 2^31 - 1 is 2^32 - 1, more than an int holds. The last
  // region has just two filled cells, but its bounds are 2^20 + 1 long on each side.
  for (const char* call :
       {"dump(box(0, 0, 0, 1, 2^30, 2^30))", "dump(box(-2^31, 0, 0, 2^31 - 1, 1, 1))",
        "dump(box(0, 0, 0, 1, 1, 1), box(2^20, 2^20, 2^20, 2^20 + 1, 2^20 + 1, "
        "2^20 + 1))"}) {
    SCOPED_TRACE(call);
    EXPECT_NE(Lua(prelude + call).find(refusal), std::string::npos);
  }
  // None of the refused calls may leave a file behind, not even an empty one. This has to be
  // checked before the accepted dump below writes the same name.
  EXPECT_FALSE(std::filesystem::exists("big.qb"));

  // At the bottom of the int range the voxels still start at the file's origin.
  ASSERT_EQ(Lua(prelude + "dump(box(-2^31, 0, 0, -2^31 + 2, 1, 1))"), "");
  // The box is 2 by 1 by 1 with colour 5, so the file has the same 61 bytes as one with a
  // two-voxel box near zero, although its lower corner is the smallest int.
  const std::string bytes = Read("big.qb");
  ASSERT_EQ(bytes.size(), 61u);
  EXPECT_EQ(IntAt(bytes, 29), 2u);
  EXPECT_EQ(IntAt(bytes, 53), 0xFF000005u);
  EXPECT_EQ(IntAt(bytes, 57), 0xFF000005u);
}

// The names try a parent folder, a subfolder, an absolute path and no name at all. The region is
// empty, so the name is the one thing wrong with the call.
TEST_F(DumpRegionTest, OnlyAPlainNameIsWritten) {
  for (const char* name : {"../out.qb", "sub/out.qb", "/tmp/out.qb", ""}) {
    const std::string error =
        Lua(std::string("_veldrin.sim.dump_region(_veldrin.csg.Region3(), '") + name + "')");
    EXPECT_NE(error.find("only a plain file name is written"), std::string::npos) << name;
  }
  // From the work folder, '../out.qb' would land here, in root_.
  EXPECT_FALSE(std::filesystem::exists(root_ / "out.qb"));
  // A folder in the way: the write fails as a Lua error.
  std::filesystem::create_directories("taken.qb");
  EXPECT_NE(Lua("_veldrin.sim.dump_region(_veldrin.csg.Region3(), 'taken.qb')"), "");
}

// The caches ask about the listed entities again: the fillers their
// filters, the queries their finders.
TEST_F(SimTableTest, ReconsideringAndReappraisingTakeTheValuesOfTheTable) {
  auto client = Connect();
  // The simulation is driven with a client from here on: PassUntil keeps it going until the
  // condition holds, and the work of the cache's filler is waited for in the same way below.
  ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client.get()));
  const auto root = sim_->GetRootEntity();
  // The root may already have a container, and the children must go into that one, so a new one is
  // added only if there is none.
  auto container = root->GetComponent<om::EntityContainer>();
  if (!container) container = root->AddComponent<om::EntityContainer>();
  std::vector<int32_t> ids;
  // Seen from the query's centre in x and z, (3, 3) is about 4.2 away and (6, 3) about 6.7. Both
  // lie well inside the first ring, so one step of the query can deliver both.
  for (double x : {3.0, 6.0}) {
    const auto entity = sim_->GetStore()->AllocObject<om::Entity>();
    const auto mob = entity->AddComponent<om::Mob>();
    json::Node tiny;
    std::string error;
    ASSERT_TRUE(json::Node::Parse(R"({"mob_collision_type": "tiny"})", tiny, error)) << error;
    mob->LoadFromJson(tiny);  // a footprint of one cell
    mob->MoveTo(csg::Point3(x, 1, 3));
    container->AddChild(entity);
    ids.push_back(entity->GetObjectId());
  }
  // The filter below holds a reference to this list. Assigning to it changes what the filter will
  // answer, but the cache does not notice until an entity is reconsidered.
  std::vector<int32_t> wanted = {ids[0]};
  const auto cache = sim_->CreateSpatialCache("wanted", "wanted", [&wanted](const auto& entity) {
    return std::count(wanted.begin(), wanted.end(), entity->GetObjectId()) > 0;
  });
  ASSERT_TRUE(PassUntil([&] { return cache->IsReady(); }, client.get()));
  ASSERT_TRUE(cache->ContainsEntity(ids[0]));
  ASSERT_FALSE(cache->ContainsEntity(ids[1]));

  // The filter's answer is now reversed for both entities, and the cache still holds the old one
  // until the call below.
  wanted = {ids[1]};
  // The ids sit under the keys 'first' and 7, so neither a walk over the array part from 1 nor one
  // that took the keys for ids would find them.
  const std::string list =
      "{ first = " + std::to_string(ids[0]) + ", [7] = " + std::to_string(ids[1]) + " }";
  ASSERT_EQ(Lua("_veldrin.sim.reconsider_entities(" + list + ")"), "");
  // The wait is for the entity that has to come in. The two requests are far below the 128
  // entities a filler handles in one step, so the other one is expected to have left by then.
  ASSERT_TRUE(PassUntil([&] { return cache->ContainsEntity(ids[1]); }, client.get()));
  EXPECT_FALSE(cache->ContainsEntity(ids[0]));

  // A query hands a delivered entity on again when it is reappraised, and
  // ignores one it never delivered.
  wanted = ids;
  // One id is enough: ids[1] is in the cache already, and the changed list would not bring ids[0]
  // back without this request.
  ASSERT_EQ(Lua("_veldrin.sim.reconsider_entities({" + std::to_string(ids[0]) + "})"), "");
  ASSERT_TRUE(PassUntil([&] { return cache->ContainsEntity(ids[0]); }, client.get()));
  const auto query = cache->CreateQuery(csg::Point3i(0, 1, 0), nullptr);
  std::vector<int32_t> delivered;
  const auto collect = [&delivered](const SpatialCacheQuery::Ids& found) {
    delivered.insert(delivered.end(), found.begin(), found.end());
  };
  const auto ignore = [](const SpatialCacheQuery::Ids&) {};
  query->Expand(collect, ignore);
  ASSERT_EQ(delivered.size(), 2u);
  // The cache is told directly, without the filler. The next step of the query hands on the
  // removal, and from then on ids[1] no longer counts as delivered.
  cache->RemoveEntity(ids[1]);
  query->Expand(collect, ignore);
  // The collector appends to one list, so it is emptied to leave just what the reappraisal brings.
  delivered.clear();
  // Both ids are named, the removed one first. The query must skip that one and still go on to
  // ids[0].
  ASSERT_EQ(Lua("_veldrin.sim.reappraise_entities({" + std::to_string(ids[1]) + ", " +
                std::to_string(ids[0]) + "})"),
            "");
  query->Expand(collect, ignore);
  EXPECT_EQ(delivered, (std::vector<int32_t>{ids[0]}));
  cache->RemoveQuery(query->GetId());

  // Both functions check their input alike: a string or a table among the values is an error, and
  // so is a number in place of the table. An empty table is fine and does nothing.
  for (const char* call : {"reconsider_entities", "reappraise_entities"}) {
    SCOPED_TRACE(call);
    EXPECT_NE(Lua(std::string("_veldrin.sim.") + call + "({ 'three' })"), "");
    EXPECT_NE(Lua(std::string("_veldrin.sim.") + call + "({ {} })"), "");
    EXPECT_NE(Lua(std::string("_veldrin.sim.") + call + "(5)").find("needs a table of object ids"),
              std::string::npos);
    EXPECT_EQ(Lua(std::string("_veldrin.sim.") + call + "({})"), "");
  }
}

// The global _sim is an instance and Simulation its class table, so the ids and names are read
// from both sides and must agree. The comparison with Animation shows that the type id is the
// class's own and not a value that other classes share.
TEST_F(SimTableTest, SimIsTheSimulationItself) {
  EXPECT_EQ(Lua("local Simulation = _veldrin.sim.Simulation\n"
                "assert(tostring(_sim) == '[veldrin simulation]', tostring(_sim))\n"
                "assert(_sim:get_type_id() == Simulation.get_type_id(), 'type id')\n"
                "assert(_sim:get_type_name() == Simulation.get_type_name(), 'type name')\n"
                "assert(_sim:get_type_id() ~= _veldrin.res.Animation.get_type_id(), 'shared id')\n"
                "assert(_veldrin.res ~= nil and _veldrin.voxel ~= nil, 'later tables')"),
            "");
}

}  // namespace
}  // namespace veldrin::simulation::testing
