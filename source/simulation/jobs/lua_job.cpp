#include "simulation/jobs/lua_job.h"

#include <memory>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "core/log.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/register.h"
#include "physics/nav_grid.h"
#include "physics/time_category.h"
#include "simulation/fast_timeline.h"
#include "simulation/jobs/simulation_services.h"

namespace veldrin::simulation {
namespace {

// The simulation's sampler, which its grid carries; none without a world.
phys::TimeCategorySampler* Sampler() {
  SimulationServices* simulation = GetSimulationServices();
  phys::NavGrid* grid = simulation ? simulation->GetNavGrid() : nullptr;
  return grid ? grid->GetTimeCategorySampler() : nullptr;
}

// What an error value says; an error object that is no text is named by
// its type.
std::string ErrorText(lua_State* L, const lua::CallGuard& guard) {
  std::string text = guard.Message();
  if (text.empty() && lua_gettop(L) > 0 && !lua_isstring(L, -1)) {
    text = std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
  }
  return text;
}

}  // namespace

LuaJob::LuaJob(TaskScheduler& scheduler, const std::string& name, luabind::object fn)
    : Tasklet(scheduler, name), fn_(std::move(fn)) {
  SetStatus(ACTIVE);
}

LuaJob::~LuaJob() = default;

std::string LuaJob::GetProgress() const { return GetStatus() == ACTIVE ? "working" : "done"; }

void LuaJob::Work(int now, bool flag) {
  // The function may drop Lua's last reference to the job, and a collection
  // step inside it may then free the job before it is told the answer.
  const std::shared_ptr<Tasklet> self = KeepAlive();
  const phys::TimeCategoryScope timed(Sampler(), FastTimeline::kLuaJobs);
  Tasklet::Work(now, flag);
  bool more = false;
  try {
    more = CallFunction();
  } catch (const std::exception& error) {
    LOG(lua.code, 1) << "lua job worker thread error: " << error.what() << ".  killing thread";
  }
  if (!more) SetStatus(IDLE);
}

// A failed call leaves its message on the thread; the guard takes it off,
// so failing jobs leave nothing behind.
bool LuaJob::CallFunction() {
  lua_State* L = fn_.interpreter();
  if (!L) throw std::logic_error("the job has no function");
  const lua::CallGuard guard(L);
  fn_.push(L);
  if (lua_pcall(L, 0, 1, 0) != 0) throw std::runtime_error(ErrorText(L, guard));
  return lua_toboolean(L, -1) != 0;
}

std::ostream& operator<<(std::ostream& out, const LuaJob& job) {
  return out << "[LuaJob " << job.GetId() << ' ' << job.GetName() << ']';
}

}  // namespace veldrin::simulation
