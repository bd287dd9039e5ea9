// Every function and method the server's Lua state exposes, called with no
// arguments, nil and values of the wrong kind: each ends in a Lua error or
// a result, never in a failed check or the end of the process.
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/binding_sweep.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {
namespace {

// An entity with every native component, and the values scripts make
// most: what methods are called on.
const char* const kServerSeeds = R"(
local sim, csg = _veldrin.sim, _veldrin.csg
local e = sim.create_entity('fixture:scout')
sweep_seeds = { e, sim.alloc_region3(), sim.alloc_region2(), sim.alloc_number_map(),
                csg.Point3(1, 2, 3), csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(1, 1, 1)) }
for _, name in ipairs({ 'clock', 'destination', 'effect_list', 'entity_container', 'item',
                        'mob', 'mod_list', 'model_variants', 'movement_guard_shape',
                        'movement_modifier_shape', 'region_collision_shape', 'render_info',
                        'sensor_list', 'terrain', 'unit_info', 'vertical_pathing_region' }) do
  sweep_seeds[#sweep_seeds + 1] = e:add_component(name)
end
local made = {
  function() return sim.create_astar_path_finder(e, 'sweep') end,
  function() return sim.create_bfs_path_finder(e, 'sweep', 4) end,
  function() return sim.create_item_path_finder(e, 'sweep') end,
  function() return sim.create_direct_path_finder(e) end,
  function() return _veldrin.ai.LuaAIContext({}) end,
  function() return _veldrin.ai.EntityState(e) end,
  -- What scripts reach from the live objects: a terrain's tiles and their
  -- regions, and an AI frame of the entity.
  function()
    local tiles = e:get_component('terrain'):get_tiles()
    tiles:add_point(csg.Point3(1, 2, 3))
    return tiles
  end,
  function() return e:get_component('terrain'):get_tiles():get_tile(csg.Point3(0, 0, 0)) end,
  function() return e:get_component('terrain'):get_interior_tiles() end,
  function() return e:get_component('terrain'):get_terrain_ring_tesselator() end,
  function()
    local index = _veldrin.ai.ActionIndex()
    index:add_action('sweep', 'sweep:walk', {})
    return _veldrin.ai.ExecutionFrame(nil, 'sweep', _veldrin.ai.ExecutionFrameStack(), e, index,
                                      'sweep:walk', 'sweep')
  end,
}
for _, make in ipairs(made) do
  local ok, value = pcall(make)
  sweep_seeds[#sweep_seeds + 1] = ok and value or nil
  if not ok then print('sweep seed: ' .. tostring(value)) end
end
)";

class ServerBindingSweepTest : public SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    StartSimulation();
  }
  lua_State* L() { return sim_->GetScriptHost()->GetInterpreter(); }
  void Sweep(bool mostVerbose);
};

// Every call, at the levels the game starts with and with every log
// category at its most verbose (a trace's heading, say, is built only
// then).
void ServerBindingSweepTest::Sweep(bool mostVerbose) {
  lua::testing::BindingSweep sweep;
  sweep.seeds = kServerSeeds;
  sweep.forked["ScriptHost:exit"] = "ends the process, as a mod asks it to";
  sweep.mostVerbose = mostVerbose;
  const lua::testing::SweepReport report = lua::testing::SweepBindings(L(), sweep);
  for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
  std::string without;
  for (const std::string& name : report.withoutInstance) without += " " + name;
  std::cout << "server sweep: " << report.functions << " functions, " << report.methods
            << " methods, " << report.calls << " calls; classes without an instance:" << without
            << "\n";
  // The walk reached the tables and classes the server opens.
  for (const char* name : {"_veldrin.sim.create_entity", "Point3()", "Entity:add_component",
                           "Mob:move_to", "ScriptHost:exit"}) {
    EXPECT_NE(std::find(report.names.begin(), report.names.end(), name), report.names.end())
        << name;
  }
  // The state still runs the game's Lua afterwards.
  EXPECT_EQ(luaL_dostring(L(), "assert(_veldrin.csg.Point3(1, 2, 3).y == 2)"), 0)
      << lua_tostring(L(), -1);
  Pass();
}

TEST_F(ServerBindingSweepTest, EveryBindingTakesBadArgumentsWithALuaErrorOrAResult) {
  Sweep(false);
}

TEST_F(ServerBindingSweepTest, EveryBindingDoesSoWithEveryLogCategoryAtItsMostVerbose) {
  Sweep(true);
}

// What the sweep found: methods whose object luabind handed over as an
// empty shared reference, and a lookup on a class whose error lost its text.
TEST_F(ServerBindingSweepTest, TheCallsTheSweepFoundEndInALuaErrorWithItsText) {
  const struct {
    const char* call;
    const char* error;
  } kRows[] = {
      {"method(sim.FollowPath, 'set_speed')(nil, 1)", "set_speed needs a follower, not nil"},
      {"method(sim.FollowPath, 'set_stop_distance')(nil, 1)",
       "set_stop_distance needs a follower, not nil"},
      {"method(sim.FollowPath, 'set_move_on_current_gameloop')(nil, true)",
       "set_move_on_current_gameloop needs a follower, not nil"},
      {"method(sim.FollowPath, 'set_arrived_cb')(nil, print)",
       "set_arrived_cb needs a follower, not nil"},
      {"method(sim.FollowPath, 'set_aborted_cb')(nil, print)",
       "set_aborted_cb needs a follower, not nil"},
      {"method(sim.FollowPath, 'set_unstick_cb')(nil, print)",
       "set_unstick_cb needs a follower, not nil"},
      {"method(sim.FollowPath, 'set_pursuing_changed_cb')(nil, print)",
       "set_pursuing_changed_cb needs a follower, not nil"},
      {"method(sim.FollowPath, 'start')(nil)", "start needs a follower, not nil"},
      {"method(sim.FollowPath, 'stop')(nil)", "stop needs a follower, not nil"},
      {"method(sim.FilterResultCache, 'set_filter_fn')(nil, 'f', print)",
       "set_filter_fn needs a filter result cache, not nil"},
      {"method(sim.FilterResultCache, 'consider_entity')(nil, nil)",
       "consider_entity needs a filter result cache, not nil"},
      {"method(sim.FilterResultCache, 'clear_cache_entry')(nil, 1)",
       "clear_cache_entry needs a filter result cache, not nil"},
      {"method(om.TerrainRingTesselator, 'tesselate')(nil, csg.Region3(), csg.Rect2())",
       "tesselate needs a terrain ring tesselator, not nil"},
      {"method(om.TerrainRingTesselator, 'tesselate')(nil, csg.Region3(), nil)",
       "tesselate needs a terrain ring tesselator, not nil"},
      {"method(voxel.QubicleBrush, 'set_normal')(nil, csg.Point3(0, 1, 0))",
       "set_normal needs a brush, not nil"},
      {"method(voxel.QubicleBrush, 'set_origin')(nil, csg.Point3(0, 1, 0))",
       "set_origin needs a brush, not nil"},
      {"method(voxel.QubicleBrush, 'set_paint_mode')(nil, 0)",
       "set_paint_mode needs a brush, not nil"},
      {"method(voxel.QubicleBrush, 'set_clip_whitespace')(nil, true)",
       "set_clip_whitespace needs a brush, not nil"},
      {"method(voxel.NineGridBrush, 'set_normal')(nil, csg.Point3(0, 1, 0))",
       "set_normal needs a brush, not nil"},
      {"method(voxel.NineGridBrush, 'set_y_offset')(nil, 1)",
       "set_y_offset needs a brush, not nil"},
      {"method(voxel.NineGridBrush, 'set_paint_mode')(nil, 0)",
       "set_paint_mode needs a brush, not nil"},
      {"method(voxel.NineGridBrush, 'set_grid_shape')(nil, csg.Region2())",
       "set_grid_shape needs a brush, not nil"},
      {"method(voxel.NineGridBrush, 'set_clip_whitespace')(nil, true)",
       "set_clip_whitespace needs a brush, not nil"},
      {"method(voxel.NineGridBrush, 'set_slope')(nil, 1)", "set_slope needs a brush, not nil"},
      {"method(voxel.NineGridBrush, 'set_max_height')(nil, 1)",
       "set_max_height needs a brush, not nil"},
      {"method(voxel.NineGridBrush, 'set_gradient_flags')(nil, 1)",
       "set_gradient_flags needs a brush, not nil"},
      {"method(voxel.NineGridBrush, 'set_flat_mode')(nil, true)",
       "set_flat_mode needs a brush, not nil"},
      {"method(voxel.NineGridBrush, 'set_fill_transparent')(nil, true)",
       "set_fill_transparent needs a brush, not nil"},
      // A trace without a reason, and a constructor handed a self of its
      // own choosing.
      {"sim.alloc_region3():trace(nil)", "a trace needs a reason, not nil"},
      {"sim.alloc_region3():trace(nil, 5)", "a trace needs a reason, not nil"},
      {"sim.create_entity('fixture:scout'):trace_components(nil)",
       "a trace needs a reason, not nil"},
      {"sim.create_entity('fixture:scout'):add_component('mob'):trace_transform(nil)",
       "a trace needs a reason, not nil"},
      {"sim.create_entity('fixture:scout'):add_component('terrain'):trace_tiles(nil)",
       "a trace needs a reason, not nil"},
      {"method(csg.Point3, '__init')(nil, 1, 2, 3)",
       "Point3.__init needs a new Point3 as self, got nil"},
      {"method(csg.Point3, '__init')(io.tmpfile(), 1, 2, 3)",
       "Point3.__init needs a new Point3 as self, got userdata"},
      {"method(csg.Point3, '__init')(csg.Cube3(), 1, 2, 3)",
       "Point3.__init needs a new Point3 as self, got a Cube3"},
      // A class looks an unknown member up with an error of its own.
      {"call_obj(csg.Point3, 'route')", "no static 'get_address' in class 'Point3'"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.call);
    const std::string chunk = std::string(
                                  "local sim, om, csg, voxel = _veldrin.sim, _veldrin.om, "
                                  "_veldrin.csg, _veldrin.voxel\n"
                                  "local call_obj = _veldrin.call_obj\n"
                                  "local function method(class, name)\n"
                                  "  return class_info(class).methods[name]\n"
                                  "end\n"
                                  "local ok, err = pcall(function() return ") +
                              row.call +
                              " end)\n"
                              "assert(not ok, 'no error')\n"
                              "assert(type(err) == 'string', 'raised a ' .. type(err))\n"
                              "sweep_error = err";
    ASSERT_EQ(luaL_dostring(L(), chunk.c_str()), 0) << lua_tostring(L(), -1);
    lua_getglobal(L(), "sweep_error");
    EXPECT_NE(std::string(lua_tostring(L(), -1)).find(row.error), std::string::npos)
        << lua_tostring(L(), -1);
    lua_pop(L(), 1);
  }
}

}  // namespace
}  // namespace veldrin::simulation::testing
