/*
 * Prepares a running simulation's field by sending it Lua code. PlaceWalkers builds two scripts
 * and hands them to RunServerLua, which turns a Lua error, a failed assert included, into a C++
 * exception. The old walkers are destroyed before the new ones are made.
 */
#include "walker_field.h"

#include <stdexcept>

#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/script_host.h"
#include "simulation/simulation.h"

namespace veldrin::bench {

void RunServerLua(simulation::Simulation& sim, const std::string& code) {
  lua_State* L = sim.GetScriptHost()->GetInterpreter();
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    // Copied before the pop, because the text belongs to Lua and may be collected once off the
    // stack.
    const std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    throw std::runtime_error(error);
  }
}

void PlaceWalkers(simulation::Simulation& sim, int count, const std::string& uri) {
  RunServerLua(sim, R"(
    for _, entity in pairs(_veldrin.sim.get_all_entities()) do
      if entity:get_uri() == brindlemoor.new_game.WALKER_URI then
        _veldrin.sim.destroy_entity(entity)
      end
    end
  )");
  // Walkers stand two voxels apart, so a field reaching `half` each way holds half * half of them.
  // With half at 16 that is 256; 300 walkers double it to 32 and fill ten rows. The closing count
  // takes in every entity of `uri`, so ones already there fail the assert too.
  RunServerLua(sim, "local n, uri = " + std::to_string(count) + ", '" + uri + R"('
    local new_game = brindlemoor.new_game
    local half = new_game.SIZE / 2
    while half * half < n do half = half * 2 end
    if half > new_game.SIZE / 2 then
      local ground = _veldrin.csg.Region3()
      ground:add_cube(_veldrin.csg.Cube3(_veldrin.csg.Point3(-half, 0, -half),
                                         _veldrin.csg.Point3(half, 1, half), new_game.GROUND_TAG))
      local terrain = _veldrin.sim.get_entity(1):get_component('terrain')
      terrain:add_tile(terrain:get_terrain_ring_tesselator():tesselate(ground, nil))
    end
    local per_row = half
    for i = 0, n - 1 do
      new_game.place_entity(_veldrin.sim.create_entity(uri), -half + 1 + 2 * (i % per_row),
                            -half + 1 + 2 * math.floor(i / per_row))
    end
    local placed = 0
    for _, entity in pairs(_veldrin.sim.get_all_entities()) do
      if entity:get_uri() == uri then placed = placed + 1 end
    end
    assert(placed == n, 'placed ' .. placed .. ' walkers of ' .. n)
  )");
}

}  // namespace veldrin::bench
