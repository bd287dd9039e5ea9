/*
 * Lets scripts make jobs from a name and a Lua function, through the simulation of the calling
 * interpreter, and then set their priority, switch them between active and idle and read their id.
 */
#include "simulation/lua/lua_job_binding.h"

#include <memory>
#include <string>

#include "lib/lua/register.h"
#include "simulation/jobs/lua_job.h"
#include "simulation/lua/lua_sim.h"
#include "simulation/simulation.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::LuaJob", veldrin::simulation::LuaJob)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::simulation::LuaJob;
using ::veldrin::simulation::Tasklet;
using LuaJobPtr = std::shared_ptr<LuaJob>;

LuaJobPtr CreateJob(lua_State* L, const std::string& name, const luabind::object& fn) {
  return GetSimulation(L).CreateJob(name, fn);
}

void SetPriority(LuaJob& job, float priority) { job.SetPriority(priority); }
void SetActive(LuaJob& job, bool active) {
  job.SetStatus(active ? Tasklet::ACTIVE : Tasklet::IDLE);
}
int GetId(const LuaJob& job) { return job.GetId(); }

}  // namespace

luabind::scope LuaJobScope() {
  auto job = RegisterType<LuaJob, LuaJobPtr>("LuaJob");
  job.def("set_priority", &SetPriority).def("set_active", &SetActive).def("get_id", &GetId);
  luabind::scope bound(job);  // takes the class over
  // The comma appends the factory to the scope that already holds the class, so the caller
  // registers both by placing one value.
  bound, luabind::def("create_job", &CreateJob);
  return bound;
}

}  // namespace veldrin::lua::sim
