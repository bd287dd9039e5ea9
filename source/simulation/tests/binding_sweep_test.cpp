// Every function and method the server's Lua state exposes, called with no
// arguments, nil and values of the wrong kind: each ends in a Lua error or
// a result, never in a failed check or the end of the process.
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/binding_sweep.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/request.h"
#include "resources/resource_manager.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {
namespace {

// Beside the shared seeds: an entity with every native component, the
// values scripts make most, and what scripts reach from the live game's
// objects (a terrain's tiles, the walker's sensor and AI, a peer's
// session): what methods are called on.
const char* const kServerSeeds = R"(
local sim = _veldrin.sim
local e = sim.create_entity('fixture:scout')
seed(function()
  return { e, sim.alloc_region3(), sim.alloc_region2(), sim.alloc_number_map(),
           csg.Point3(1, 2, 3), csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(1, 1, 1)) }
end)
for _, name in ipairs(native_components) do
  seed(function() return e:add_component(name) end)
end
seed(function() return sim.create_astar_path_finder(e, 'sweep') end)
seed(function() return sim.create_bfs_path_finder(e, 'sweep', 4) end)
seed(function() return sim.create_item_path_finder(e, 'sweep') end)
seed(function() return sim.create_direct_path_finder(e) end)
seed(function() return _veldrin.ai.LuaAIContext({}) end)
seed(function() return _veldrin.ai.EntityState(e) end)
seed(function()
  local terrain = e:get_component('terrain')
  local tiles = terrain:get_tiles()
  tiles:add_point(csg.Point3(1, 2, 3))
  return { tiles, tiles:get_tile(csg.Point3(0, 0, 0)), terrain:get_interior_tiles(),
           terrain:get_terrain_ring_tesselator() }
end)
-- The game's walker: its sensor, and a frame of its AI made by the game's
-- controller, with a unit whose factory is handed the unit's context.
seed(function()
  local w = sim.create_entity('brindlemoor:test:walker')
  local made = { w, w:get_component('sensor_list'):get_sensor('sight') }
  local ai = w:get_component('brindlemoor:ai')
  ai:get_action_index():add_action('sweep', 'brindlemoor:wander', function(entity, name, context)
    made[#made + 1] = context
    return { name = 'sweep', does = 'brindlemoor:wander', args = {}, priority = 0 }
  end)
  -- Made before it is added: the factory adds to the list meanwhile.
  local frame = ai:create_execution_frame('brindlemoor:wander')
  made[#made + 1] = frame
  return made
end)
seed(function() return sweep_session end)
-- A destination that works out its adjacent region itself, and that box,
-- the last of its kind: a region handed back to it is the box it writes.
seed(function()
  local d = sim.create_entity('fixture:scout'):add_component('destination')
  d:set_auto_update_adjacent(true)
  return { d, d:get_adjacent() }
end)
)";

class ServerBindingSweepTest : public SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    // The name the application gives the server's thread: data stores
    // read their controllers' sections by it.
    threadName_ = log::GetCurrentThreadName();
    log::SetCurrentThreadName("server");
    lua::testing::WriteSeedFiles(root_);
    StartSimulation();
  }
  void TearDown() override {
    SimulationTest::TearDown();
    log::SetCurrentThreadName(threadName_);
  }
  // The shipped game's mods in place of the fixture's "veldrin", with the
  // game's main mod: what a mod author's scripts meet.
  void StartTheGame() {
    namespace fs = std::filesystem;
    sim_.reset();
    for (const char* mod : {"veldrin", "brindlemoor"}) {
      fs::copy(fs::path(VELDRIN_GAME_MODS) / mod, root_ / "mods" / mod,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    res::ResourceManager::GetInstance().Reset();
    StartSimulation({"game.main_mod=brindlemoor"});
    // A peer's call to an object of Lua: its handler keeps the caller's
    // session for the seeds.
    ASSERT_EQ(luaL_dostring(L(),
                            "sweep_caller = { greet = function(self, session) "
                            "sweep_session = session end }"),
              0)
        << lua_tostring(L(), -1);
    rpc::Function fn(std::make_shared<rpc::Session>(rpc::Session{"sweep"}), 1, "greet",
                     json::Node(json::JSON_ARRAY));
    fn.object = "sweep_caller";
    sim_->GetCoreReactor()->Call(fn);
    lua_getglobal(L(), "sweep_session");
    EXPECT_FALSE(lua_isnil(L(), -1)) << "the handler was not given the session";
    lua_pop(L(), 1);
  }
  lua_State* L() { return sim_->GetScriptHost()->GetInterpreter(); }
  std::string threadName_;
  // In place of the sweep's own wrong kinds, when set.
  std::string wrongs_;
  bool fromCoroutine_ = false;
  void Sweep(bool mostVerbose);
};

// Every call, at the levels the game starts with and with every log
// category at its most verbose (a trace's heading, say, is built only
// then).
void ServerBindingSweepTest::Sweep(bool mostVerbose) {
  lua::testing::BindingSweep sweep;
  sweep.seeds = std::string(lua::testing::kSharedSeeds) + kServerSeeds;
  sweep.forked["ScriptHost:exit"] = "ends the process, as a mod asks it to";
  sweep.mostVerbose = mostVerbose;
  sweep.wrongs = wrongs_;
  sweep.fromCoroutine = fromCoroutine_;
  // After each call that stored a value, the game's next pass, replicating
  // to a client as the game does.
  std::unique_ptr<LoopbackClient> client = Connect();
  ASSERT_TRUE(PassUntil([&] { return client->endUpdates > 0; }, client.get()));
  sweep.step = [&] { Pass(client.get()); };
  const lua::testing::SweepReport report = lua::testing::SweepBindings(L(), sweep);
  // The children's passes read and wrote its connection.
  client.reset();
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
  // The seeds reached what scripts reach from the live game's objects.
  for (const std::string& missing : lua::testing::UnreachedClasses(
           report, {"AIContext", "ExecutionFrame", "Sensor", "Region3BoxedTiled",
                    "TerrainRingTesselator", "Session", "LuaPromise", "LuaFuture", "QubicleBrush",
                    "NineGridBrush", "Animation", "Edge3", "EdgePoint2", "Region3Iterator"})) {
    ADD_FAILURE() << missing;
  }
  // The state still runs the game's Lua afterwards.
  EXPECT_EQ(luaL_dostring(L(), "assert(_veldrin.csg.Point3(1, 2, 3).y == 2)"), 0)
      << lua_tostring(L(), -1);
  Pass();
}

TEST_F(ServerBindingSweepTest, EveryBindingTakesBadArgumentsWithALuaErrorOrAResult) {
  StartTheGame();
  Sweep(false);
}

TEST_F(ServerBindingSweepTest, EveryBindingDoesSoWithEveryLogCategoryAtItsMostVerbose) {
  StartTheGame();
  Sweep(true);
}

// As an AI action calls, in a coroutine.
TEST_F(ServerBindingSweepTest, EveryBindingDoesSoCalledFromACoroutine) {
  StartTheGame();
  fromCoroutine_ = true;
  Sweep(false);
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

// Tables whose entries' hooks, read by the marshaller's walk ("__type",
// "__saved_variables"), take every key out of the table being walked and
// fill it anew, so that the walk's next step meets a key that is gone:
// each call that stores one is followed by the game's pass, which
// replicates it.
const char* const kRehashingValues = R"(
local made = {}
local function rehashing(nested)
  local t, hook, round = {}, nil, 0
  hook = setmetatable({}, { __index = function(_, k)
    if k ~= '__type' and k ~= '__saved_variables' then return nil end
    for key in pairs(t) do t[key] = nil end
    round = round + 1
    t['hook' .. round] = hook
    for i = 1, 40 do t['fill' .. round .. '_' .. i] = i end
  end })
  t.hook = hook
  for i = 1, 8 do t['fill' .. i] = i end
  return nested and { inner = t } or t
end
made[1] = rehashing(false)
made[2] = rehashing(true)
return made
)";

TEST_F(ServerBindingSweepTest, EveryBindingTakesValuesWhoseHooksRehashTheWalkedTable) {
  StartTheGame();
  wrongs_ = kRehashingValues;
  Sweep(false);
}

}  // namespace
}  // namespace veldrin::simulation::testing
