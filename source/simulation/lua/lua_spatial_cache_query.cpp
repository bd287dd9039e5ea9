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

// An empty reference stores nothing and answers itself.
luabind::object SetSolvedCb(const QueryPtr& query, lua_State* L, const luabind::object& fn) {
  if (query) query->SetSolvedCb(MakeSolvedCallback(L, fn));
  return CalledOn(L);
}
luabind::object SetSearchExhaustedCb(const QueryPtr& query, lua_State* L,
                                     const luabind::object& fn) {
  if (query) query->SetSearchExhaustedCb(MakeExhaustedCallback(L, fn));
  return CalledOn(L);
}

}  // namespace

luabind::scope RegisterSpatialCacheQuery() {
  auto bound = RegisterType<SpatialCacheQuery, QueryPtr>("SpatialCacheQuery");
  bound.def("get_id", &SpatialCacheQuery::GetId)
      .def("set_solved_cb", &SetSolvedCb)
      .def("set_search_exhausted_cb", &SetSearchExhaustedCb)
      .def("get_progress", &SpatialCacheQuery::GetProgress)
      .def("destroy", &SpatialCacheQuery::Destroy);
  return std::move(bound);
}

}  // namespace veldrin::lua::sim
