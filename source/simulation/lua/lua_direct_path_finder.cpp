/*
 * Exposes the direct path finder to Lua: a script creates one, sets its endpoints and options,
 * then asks for the path. Unlike finders made through CreatePathFinder, it is built without a
 * scheduler and has no start, stop or destroy entry.
 */
#include "simulation/lua/lua_direct_path_finder.h"

#include <memory>

#include "lib/lua/register.h"
#include "om/entity.h"
#include "simulation/jobs/direct_path_finder.h"
#include "simulation/lua/lua_sim.h"
#include "simulation/simulation.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::DirectPathFinder",
                      veldrin::simulation::DirectPathFinder)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::simulation::DirectPathFinder;

// An expired entity is accepted: get_path then answers nil.
std::shared_ptr<DirectPathFinder> Create(lua_State* L,
                                         const std::weak_ptr<::veldrin::om::Entity>& entity) {
  // The octree comes from the simulation that belongs to this Lua state. The entity is passed on
  // as a weak pointer, so this adapter does not extend its life.
  return std::make_shared<DirectPathFinder>(*GetSimulation(L).GetOctTree(), entity);
}

}  // namespace

luabind::scope RegisterDirectPathFinder() {
  auto bound =
      RegisterType<DirectPathFinder, std::shared_ptr<DirectPathFinder>>("DirectPathFinder");
  // These entries bind the members directly, with no Chained wrapper, so each answers whatever its
  // member returns.
  bound.def("set_start_location", &DirectPathFinder::SetStartLocation)
      .def("set_end_location", &DirectPathFinder::SetEndLocation)
      .def("set_destination_entity", &DirectPathFinder::SetDestinationEntity)
      .def("set_allow_incomplete_path", &DirectPathFinder::SetAllowIncompletePath)
      .def("set_reversible_path", &DirectPathFinder::SetReversiblePath)
      .def("get_path", &DirectPathFinder::GetPath);
  return luabind::def("create_direct_path_finder", &Create), std::move(bound);
}

}  // namespace veldrin::lua::sim
