/*
 * Keeps path finders made for scripts alive in one registry table and lets go of them on destroy.
 * The table maps a tasklet's id to a pair of the finder and its entity's id. KeepPathFinder writes
 * the pair and ReleasePathFinder reads the entity's id back from it, and both leave the Lua stack
 * as they found it.
 */
#include "simulation/lua/lua_path_finders.h"

#include "om/entity.h"
#include "simulation/jobs/entity_job_scheduler.h"
#include "simulation/jobs/tasklet.h"
#include "simulation/lua/lua_sim.h"
#include "simulation/simulation.h"

namespace veldrin::lua::sim {
namespace {

constexpr const char* kKeptKey = "veldrin.sim.path_finders";

// The registry's table of kept finders, on top of L.
void PushKept(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kKeptKey);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  // lua_setfield consumes this copy, so the new table itself stays on top for the caller.
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kKeptKey);
}

}  // namespace

simulation::TaskScheduler& GetEntityScheduler(lua_State* L,
                                              const std::shared_ptr<om::Entity>& entity) {
  return GetSimulation(L).GetEntityJobScheduler(entity);
}

void KeepPathFinder(lua_State* L, const simulation::Tasklet& tasklet, const luabind::object& finder,
                    int entityId) {
  PushKept(L);
  lua_createtable(L, 2, 0);
  finder.push(L);
  lua_rawseti(L, -2, 1);
  lua_pushinteger(L, entityId);
  lua_rawseti(L, -2, 2);
  lua_rawseti(L, -2, tasklet.GetId());
  lua_pop(L, 1);
}

bool ReleasePathFinder(lua_State* L, simulation::Tasklet& tasklet) {
  PushKept(L);
  lua_rawgeti(L, -1, tasklet.GetId());
  if (!lua_istable(L, -1)) {
    lua_pop(L, 2);
    return false;
  }
  lua_rawgeti(L, -1, 2);
  const auto entityId = static_cast<::veldrin::dm::ObjectId>(lua_tointeger(L, -1));
  // Pops the id and the pair, leaving the table of kept finders on top for the removal below.
  lua_pop(L, 2);
  GetSimulation(L).RemoveEntityTask(entityId, &tasklet);
  // The finder may go now: the caller holds it for the rest of its call.
  lua_pushnil(L);
  lua_rawseti(L, -2, tasklet.GetId());
  lua_pop(L, 1);
  return true;
}

}  // namespace veldrin::lua::sim
