#pragma once

#include <iosfwd>
#include <string>

#include <luabind/object.hpp>

#include "simulation/jobs/tasklet.h"

namespace veldrin::simulation {

// A Lua function the job list calls once per turn while it answers true
// (Lua's truth); a false answer or an error makes the job idle until it is
// set active again. Held by Lua through a shared pointer: when Lua lets it
// go, the job leaves its scheduler.
class LuaJob : public Tasklet {
 public:
  // Active at once. `fn` is called on the thread it belongs to, which is
  // the script host's callback thread when the simulation makes the job.
  LuaJob(TaskScheduler& scheduler, const std::string& name, luabind::object fn);
  ~LuaJob() override;

  // "working" while active, "done" otherwise.
  std::string GetProgress() const override;
  void Work(int now, bool flag) override;

 private:
  // The function's answer; throws with the message of its error.
  bool CallFunction();

  luabind::object fn_;
};

// "[LuaJob " id " " name "]".
std::ostream& operator<<(std::ostream& out, const LuaJob& job);

}  // namespace veldrin::simulation
