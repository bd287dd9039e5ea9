/*
 * Exposes the path follower to Lua. A script constructs it from an entity, a speed and a path,
 * sets options and callbacks, and then starts or stops it. Setters and controls go through
 * Dereference with their script name and return the follower, while the readers take it by
 * reference and shift indices to Lua's counting from 1.
 */
#include "simulation/lua/lua_follow_path.h"

#include <memory>

#include "lib/lua/lua_values.h"
#include "lib/lua/register.h"
#include "om/entity.h"
#include "simulation/jobs/follow_path.h"
#include "simulation/jobs/path.h"
#include "simulation/lua/lua_path.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::FollowPath", veldrin::simulation::FollowPath)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::simulation::FollowPath;
using Follower = std::shared_ptr<FollowPath>;

// The setters and the controls return the follower, so calls chain.
Follower SetSpeed(const Follower& f, double speed) {
  // The name given to Dereference must match the one in the registration table, since it is what
  // identifies the call. The same holds for the adapters below.
  Dereference(f, "set_speed", "follower").SetSpeed(speed);
  // Returning the shared pointer gives the script another handle to the same follower, not a copy
  // of its state.
  return f;
}
Follower SetStopDistance(const Follower& f, double distance) {
  Dereference(f, "set_stop_distance", "follower").SetStopDistance(distance);
  return f;
}
Follower SetMoveOnCurrentGameloop(const Follower& f, bool move) {
  Dereference(f, "set_move_on_current_gameloop", "follower").SetMoveOnCurrentGameloop(move);
  return f;
}
Follower SetArrivedCb(const Follower& f, const luabind::object& cb) {
  // The callback is passed on as a plain Lua object, and this adapter does not check that it is a
  // function.
  Dereference(f, "set_arrived_cb", "follower").SetArrivedCb(cb);
  return f;
}
Follower SetAbortedCb(const Follower& f, const luabind::object& cb) {
  Dereference(f, "set_aborted_cb", "follower").SetAbortedCb(cb);
  return f;
}
Follower SetUnstickCb(const Follower& f, const luabind::object& cb) {
  Dereference(f, "set_unstick_cb", "follower").SetUnstickCb(cb);
  return f;
}
Follower SetPursuingChangedCb(const Follower& f, const luabind::object& cb) {
  Dereference(f, "set_pursuing_changed_cb", "follower").SetPursuingChangedCb(cb);
  return f;
}
// A reference parameter means nil finds no matching overload, so no Dereference is needed here.
luabind::object GetPathPoints(const FollowPath& f, lua_State* L) {
  return PointsToLua(L, f.GetPoints());
}
// Counted from 1; 0 before the first start.
int GetCurrentPathIndex(const FollowPath& f) { return f.GetPursuingIndex() + 1; }
// The same shift as for the current index: 4 in C++ reads as 5 in Lua, and -1 reads as 0. Both
// must keep the same shift, or scripts comparing the two would be off by one.
int GetStopIndex(const FollowPath& f) { return f.GetStopIndex() + 1; }
Follower Start(const Follower& f, lua_State* L) {
  // Start and Stop also receive the calling Lua state, which the setters do not need. luabind
  // fills it in, so scripts call start with no arguments.
  Dereference(f, "start", "follower").Start(L);
  return f;
}
Follower Stop(const Follower& f, lua_State* L) {
  Dereference(f, "stop", "follower").Stop(L);
  return f;
}

}  // namespace

luabind::scope RegisterFollowPath() {
  auto bound = RegisterType<FollowPath, Follower>("FollowPath");
  // The constructor is registered on the class itself, so there is no separate create function as
  // the path finders have. The entity is taken as a weak pointer and the path as a shared one.
  bound
      .def(luabind::constructor<const std::weak_ptr<::veldrin::om::Entity>&, double,
                                const ::veldrin::simulation::PathPtr&>())
      .def("set_speed", &SetSpeed)
      .def("set_stop_distance", &SetStopDistance)
      .def("set_move_on_current_gameloop", &SetMoveOnCurrentGameloop)
      .def("set_arrived_cb", &SetArrivedCb)
      .def("set_aborted_cb", &SetAbortedCb)
      .def("set_unstick_cb", &SetUnstickCb)
      .def("set_pursuing_changed_cb", &SetPursuingChangedCb)
      .def("get_path_points", &GetPathPoints)
      .def("get_current_path_index", &GetCurrentPathIndex)
      .def("get_stop_index", &GetStopIndex)
      .def("start", &Start)
      .def("stop", &Stop);
  return std::move(bound);
}

}  // namespace veldrin::lua::sim
