/*
 * Gives Lua the SpatialCache class and a factory that turns a script's filter object into an
 * entity filter, then asks the simulation behind the Lua state to build the cache.
 */
#include "simulation/lua/lua_spatial_cache.h"

#include <memory>
#include <string>

#include "core/log.h"
#include "lib/lua/register.h"
#include "simulation/lua/lua_path_callbacks.h"
#include "simulation/lua/lua_sim.h"
#include "simulation/simulation.h"
#include "simulation/spatial_cache.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::SpatialCache", veldrin::simulation::SpatialCache)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::simulation::SpatialCache;

std::shared_ptr<SpatialCache> CreateSpatialCache(lua_State* L, const luabind::object& filter,
                                                 const std::string& name,
                                                 const std::string& description) {
  // Scripts pass the name before the description, but the simulation takes the description first.
  // Both are strings, so swapping them would still compile.
  return GetSimulation(L).CreateSpatialCache(
      description, name,
      MakeEntityFilter(L, filter, ::veldrin::log::categories.simulation.pathfinder.ipf.text,
                       ::veldrin::log::categories.simulation.pathfinder.ipf.level,
                       FilterLine::kFiltering));
}

}  // namespace

luabind::scope RegisterSpatialCache() {
  auto bound = RegisterType<SpatialCache, std::shared_ptr<SpatialCache>>("SpatialCache");
  // The comma is luabind's operator for chaining scopes, so the function and the class register
  // together.
  return luabind::def("create_spatial_cache", &CreateSpatialCache), std::move(bound);
}

}  // namespace veldrin::lua::sim
