// The server's bindings swept while every traced field of an entity with
// every native component has a synchronous trace whose callbacks remove,
// re-add or destroy what changes: what a call changes may end inside its
// own change notice, and the game's next pass goes on.
#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/script_host/tests/binding_sweep.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {
namespace {

// Beside the shared seeds, one entity per round (the seeds run before each
// class's methods), its components and their fields traced. Its callbacks,
// by the round: "remove" takes the changed component out, and its end
// removes it again; "readd" takes it out and adds it again (a destination
// gets another adjacent box instead), and its end adds it and another one;
// "destroy" destroys the entity, from a change and from an end. A callback
// does not run again inside itself.
const char* const kTraceSeeds = R"(
local sim = _veldrin.sim
local SYNC = _veldrin.dm.TraceCategories.SYNC_TRACE
sweep_round = (sweep_round or 0) + 1
-- A trace lives as long as its wrapper: these live until the next round.
sweep_traces = {}

local acts = {
  remove = {
    changed = function(e, name) e:remove_component(name) end,
    ended = function(e, name) e:remove_component(name) end,
  },
  readd = {
    changed = function(e, name, object)
      if name == 'destination' then
        object:set_adjacent(sim.alloc_region3())
      else
        e:remove_component(name)
        e:add_component(name)
      end
    end,
    ended = function(e, name)
      e:add_component(name)
      e:add_component(name == 'clock' and 'item' or 'clock')
    end,
  },
  destroy = {
    changed = function(e) sim.destroy_entity(e) end,
    ended = function(e) sim.destroy_entity(e) end,
  },
}
local order = { 'remove', 'readd', 'destroy' }
local act = acts[order[sweep_round % #order + 1]]

local function once(f)
  local busy = false
  return function(...)
    if busy then return end
    busy = true
    pcall(f, ...)
    busy = false
  end
end

-- Every trace_ method of `object`, called for a synchronous trace.
local function arm(object, changed, ended)
  local ok, info = pcall(class_info, object)
  if not ok then return end
  local names = {}
  for name in pairs(info.methods) do
    if type(name) == 'string' and name:find('^trace') then names[#names + 1] = name end
  end
  table.sort(names)
  for _, name in ipairs(names) do
    local made, trace = pcall(function() return object[name](object, 'sweep', SYNC) end)
    if made and trace then
      sweep_traces[#sweep_traces + 1] = trace
      local on_change, on_end = once(changed), once(ended)
      for _, event in ipairs({ 'on_changed', 'on_added', 'on_removed' }) do
        pcall(function() trace[event](trace, on_change) end)
      end
      pcall(function() trace.on_destroyed(trace, on_end) end)
    end
  end
end

seed(function()
  local e = sim.create_entity('fixture:scout')
  local made, components = { e }, {}
  for _, name in ipairs(native_components) do
    local c = e:add_component(name)
    made[#made + 1] = c
    components[name] = c
    if name == 'destination' then
      -- Works out its adjacent region itself, into a box it writes.
      local region = sim.alloc_region3()
      region:modify(function(r) r:add_cube(csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(3, 1, 3))) end)
      c:set_region(region)
      c:set_auto_update_adjacent(true)
      made[#made + 1] = region
    end
  end
  for _, name in ipairs(native_components) do
    local c = components[name]
    arm(c, function() act.changed(e, name, c) end, function() act.ended(e, name) end)
  end
  arm(e, function() act.changed(e, 'mob', e:get_component('mob')) end, function() end)
  return made
end)
)";

// The name the application gives the server's thread, which data stores
// read their sections by, for as long as the test runs.
class ServerThreadName {
 public:
  ServerThreadName() : before_(log::GetCurrentThreadName()) { log::SetCurrentThreadName("server"); }
  ~ServerThreadName() { log::SetCurrentThreadName(before_); }

 private:
  std::string before_;
};

class TracedBindingSweepTest : public SimulationTest {
 protected:
  void SetUp() override {
    SimulationTest::SetUp();
    lua::testing::WriteSeedFiles(root_);
    StartSimulation();
  }
  lua_State* L() { return sim_->GetScriptHost()->GetInterpreter(); }
  ServerThreadName threadName_;
};

TEST_F(TracedBindingSweepTest, CallbacksThatEndWhatChangesLeaveEveryCallALuaErrorOrAResult) {
  // The game's next pass replicates to a client, whose streamer sends
  // whatever the callbacks left.
  std::unique_ptr<LoopbackClient> client = Connect();
  ASSERT_TRUE(PassUntil([&] { return client->endUpdates > 0; }, client.get()));
  lua::testing::BindingSweep sweep;
  sweep.step = [&] { Pass(client.get()); };
  sweep.seeds = std::string(lua::testing::kSharedSeeds) + kTraceSeeds;
  sweep.forked["ScriptHost:exit"] = "ends the process, as a mod asks it to";
  const lua::testing::SweepReport report = lua::testing::SweepBindings(L(), sweep);
  client.reset();
  for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
  std::cout << "traced sweep: " << report.calls << " calls\n";
  // The traced components were what the methods were called on.
  for (const std::string& missing : lua::testing::UnreachedClasses(
           report, {"Destination", "Mob", "Terrain", "EntityContainer", "ModelVariants"})) {
    ADD_FAILURE() << missing;
  }
  EXPECT_EQ(luaL_dostring(L(), "assert(_veldrin.csg.Point3(1, 2, 3).y == 2)"), 0)
      << lua_tostring(L(), -1);
  Pass();
}

}  // namespace
}  // namespace veldrin::simulation::testing
