/*
 * Binds a query class to Lua by shared pointer, so a script can set its callbacks, read its
 * progress and destroy it; this scope adds no factory for it.
 */
#include "simulation/lua/lua_spatial_cache_query.h"

#include <memory>
#include <string>

#include "lib/lua/register.h"
#include "simulation/jobs/spatial_cache_query.h"
#include "simulation/lua/lua_chained_member.h"
#include "simulation/lua/lua_path_callbacks.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::SpatialCacheQuery",
                      veldrin::simulation::SpatialCacheQuery)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::simulation::SpatialCacheQuery;
using QueryPtr = std::shared_ptr<SpatialCacheQuery>;

}  // namespace

luabind::scope RegisterSpatialCacheQuery() {
  auto bound = RegisterType<SpatialCacheQuery, QueryPtr>("SpatialCacheQuery");
  // The two callback setters are templates instantiated for this class, not members of it, so
  // luabind hands them the query as an argument.
  bound.def("get_id", &SpatialCacheQuery::GetId)
      .def("set_solved_cb", &SetSolvedCbOf<SpatialCacheQuery>)
      .def("set_search_exhausted_cb", &SetSearchExhaustedCbOf<SpatialCacheQuery>)
      .def("get_progress", &SpatialCacheQuery::GetProgress)
      .def("destroy", &SpatialCacheQuery::Destroy);
  return std::move(bound);
}

}  // namespace veldrin::lua::sim
