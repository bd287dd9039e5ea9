#include "simulation/tests/path_lua_fixture.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::simulation::testing {
namespace {

const char* const kServerModule = R"(
veldrin = _host:require('veldrin.main')
local server = { errors = {}, listeners = {} }
function veldrin.on_game_loop(name, fn)
  local listener = { name = name, fn = fn, alive = true }
  function listener.destroy(self) self.alive = false end
  server.listeners[#server.listeners + 1] = listener
  return listener
end
function server.live_listeners()
  local n = 0
  for _, l in ipairs(server.listeners) do if l.alive then n = n + 1 end end
  return n
end
brindlemoor = { physics = { blink = false } }
function brindlemoor.physics:blink_enabled() return self.blink end
function server.update(now)
  local current = server.listeners
  server.listeners = {}
  for _, l in ipairs(current) do
    if l.alive then server.listeners[#server.listeners + 1] = l end
  end
  for _, l in ipairs(current) do
    if l.alive then
      local ok, err = pcall(l.fn, now)
      if not ok then server.errors[#server.errors + 1] = tostring(err) end
    end
  end
end
return server
)";

const char* const kPrelude = R"(
local Point3, Cube3, Region3 = _veldrin.csg.Point3, _veldrin.csg.Cube3, _veldrin.csg.Region3
local sim = _veldrin.sim
local server = _host:require('veldrin.server')
local function walker(x, y, z)
  local e = sim.create_entity('walkers/walker.json')
  local root = sim.get_entity(1)
  local container = root:get_component('entity_container') or
                    root:add_component('entity_container')
  container:add_child(e)
  e:add_component('mob'):move_to(Point3(x, y, z))
  return e
end
)";

}  // namespace

void PathLuaTest::SetUp() {
  SimulationTest::SetUp();
  auto& categories = log::categories.simulation;
  for (auto [level, wanted] : {std::pair{&categories.follow_path.level, 5u},
                               std::pair{&categories.pathfinder.astar.level, 1u},
                               std::pair{&categories.pathfinder.ipf.level, 1u},
                               std::pair{&categories.spatial_cache.level, 5u}}) {
    levels_.emplace_back(level, *level);
    *level = wanted;
  }
  lua::testing::WriteModFile(root_, "veldrin", "server.lua", kServerModule);
  lua::testing::WriteModFile(root_, "walkers", "manifest.json", R"({"info": {"version": 3}})");
  lua::testing::WriteModFile(root_, "walkers", "walker.json",
                             R"({"components": {"mob": {"mob_collision_type": "tiny"}}})");
  lua::testing::WriteModFile(root_, "walkers", "plain.json", R"({"components": {}})");
  res::ResourceManager::GetInstance().Reset();
  StartSimulation(settings_);
  client_ = Connect();
  ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client_.get()));
}

void PathLuaTest::TearDown() {
  trackers_.clear();
  client_.reset();
  SimulationTest::TearDown();
  for (auto [level, old] : levels_) *level = old;
}

std::string PathLuaTest::Lua(const std::string& chunk) {
  lua_State* L = sim_->GetScriptHost()->GetInterpreter();
  const std::string text = kPrelude + chunk;
  if (luaL_dostring(L, text.c_str()) == 0) return std::string();
  std::string error = lua_tostring(L, -1);
  lua_pop(L, 1);
  return error;
}

BoxTracker& PathLuaTest::Fill(const csg::Cube3i& box, phys::TrackerType type) {
  trackers_.push_back(std::make_unique<BoxTracker>(
      *sim_->GetWorld().GetNavGrid(), type, sim_->GetStore()->AllocObject<om::Entity>(), box));
  trackers_.back()->MarkChanged();
  return *trackers_.back();
}

void PathLuaTest::Passes(int count) {
  for (int i = 0; i < count; ++i) Pass(client_.get());
}

bool PathLuaTest::PassUntilLua(const std::string& condition, int limit) {
  lua_State* L = sim_->GetScriptHost()->GetInterpreter();
  const std::string text = std::string(kPrelude) + "return " + condition;
  return PassUntil(
      [&] {
        if (luaL_dostring(L, text.c_str()) != 0) {
          ADD_FAILURE() << lua_tostring(L, -1);
          lua_pop(L, 1);
          return true;
        }
        const bool done = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return done;
      },
      client_.get(), limit);
}

}  // namespace veldrin::simulation::testing
