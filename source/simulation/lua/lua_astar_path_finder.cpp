/*
 * Exposes the A* path finder to Lua scripts as one class and one factory. A script makes a finder,
 * gives it destinations and callbacks, starts it, and ends with destroy, which stops it and then
 * releases it. Table entries lead straight to the finder's own members, through Chained, or
 * through the small adapters here that convert ids, strings and return values. Entries that go
 * through Chained or CalledOn hand back the Lua value they were called on, so such calls can be
 * strung together.
 */
#include "simulation/lua/lua_astar_path_finder.h"

#include <cstdint>
#include <memory>
#include <string>

#include "csg/color.h"
#include "csg/region.h"
#include "lib/lua/register.h"
#include "om/entity.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/lua/lua_chained_member.h"
#include "simulation/lua/lua_path_callbacks.h"
#include "simulation/lua/lua_path_finders.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::AStarPathFinder",
                      veldrin::simulation::AStarPathFinder)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::om::Entity;
using ::veldrin::simulation::AStarPathFinder;
using ::veldrin::simulation::PathPtr;
using FinderPtr = std::shared_ptr<AStarPathFinder>;

luabind::object Create(lua_State* L, const std::weak_ptr<Entity>& entity, const std::string& name) {
  // The lambda captures the name by reference, so it is valid only while this call lasts and must
  // not be stored.
  return CreatePathFinder(L, entity, [&](auto& scheduler, const std::shared_ptr<Entity>& walker) {
    return AStarPathFinder::Create(scheduler, name, walker);
  });
}

// The members that need a finder take it by reference, so that nil in its
// place is refused as no matching overload rather than followed; the
// chaining ones answer the value they were called on.
// Ids are pushed signed, so a refusal reads -1.
int64_t AddEntityDestination(AStarPathFinder& finder, const std::weak_ptr<Entity>& entity) {
  return finder.AddDestination(entity);
}
int64_t AddRegionDestination(AStarPathFinder& finder, const csg::Region3& region) {
  return finder.AddDestination(region);
}
luabind::object RemoveDestination(AStarPathFinder& finder, lua_State* L, int64_t id) {
  // Undoes the signed push of ids: a script's 7 arrives as 7, and its -1 as 18446744073709551615.
  finder.RemoveDestination(uint64_t(id));
  // CalledOn reads stack slot 1, so the finder has to stay the first script argument. The
  // lua_State is supplied by luabind and takes no slot.
  return CalledOn(L);
}
void SetDebugColor(AStarPathFinder& finder, const csg::Color4& color) {
  finder.SetDebugColor(color);
}
luabind::object Restart(AStarPathFinder& finder, lua_State* L, const std::string& reason) {
  // The pointer is good only until this call returns, because it points into the string argument.
  finder.RequestRestart(reason.c_str());
  return CalledOn(L);
}
PathPtr SearchUntilTravelled(AStarPathFinder& finder, float distance) {
  return finder.SearchUntilTravelled(distance);
}
// Takes the shared pointer, not a reference, so that nil is accepted and does nothing. The finder
// is stopped before it is released. The object itself lives on until its last shared pointer goes.
void Destroy(const FinderPtr& finder, lua_State* L) {
  if (!finder) return;
  finder->Stop();
  ReleasePathFinder(L, *finder);
}

}  // namespace

luabind::scope RegisterAStarPathFinder() {
  auto bound = RegisterType<AStarPathFinder, FinderPtr>("AStarPathFinder");
  // Both add_destination entries share a name, and luabind picks one by argument type: an entity
  // or a region.
  bound.def("get_id", &GetTaskletId<AStarPathFinder>)
      .def("get_name", &GetTaskletName<AStarPathFinder>)
      .def("get_progress", &AStarPathFinder::GetProgress)
      .def("set_source", &Chained<&AStarPathFinder::SetSource>::Call)
      .def("add_destination", &AddEntityDestination)
      .def("add_destination", &AddRegionDestination)
      .def("remove_destination", &RemoveDestination)
      .def("set_max_steps", &Chained<&AStarPathFinder::SetMaxSteps>::Call)
      .def("set_solved_cb", &SetSolvedCbOf<AStarPathFinder>)
      .def("set_search_exhausted_cb", &SetSearchExhaustedCbOf<AStarPathFinder>)
      .def("get_solution", &AStarPathFinder::GetSolution)
      .def("set_debug_color", &SetDebugColor)
      .def("start", &Chained<&AStarPathFinder::Start>::Call)
      .def("stop", &Chained<&AStarPathFinder::Stop>::Call)
      .def("reset", &Chained<&AStarPathFinder::Reset>::Call)
      .def("restart", &Restart)
      .def("search_until_travelled", &SearchUntilTravelled)
      .def("destroy", &Destroy);
  // This is luabind's overloaded comma, which joins both registrations into one scope. A built-in
  // comma would drop the factory.
  return luabind::def("create_astar_path_finder", &Create), std::move(bound);
}

}  // namespace veldrin::lua::sim
