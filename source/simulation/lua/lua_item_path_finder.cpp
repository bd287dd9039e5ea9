/*
 * Lets Lua scripts create and drive item path finders through a factory function and a bound
 * class. The factory goes through CreatePathFinder, which makes the finder on the entity's
 * scheduler and keeps it in the Lua registry under its tasklet id. Destroy uses that same id to
 * take it out of both, so a finder stays kept until a script destroys it.
 */
#include "simulation/lua/lua_item_path_finder.h"

#include <memory>
#include <string>

#include "lib/lua/register.h"
#include "om/entity.h"
#include "simulation/jobs/item_path_finder.h"
#include "simulation/jobs/spatial_cache_query.h"
#include "simulation/lua/lua_chained_member.h"
#include "simulation/lua/lua_path_finders.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::ItemPathFinder",
                      veldrin::simulation::ItemPathFinder)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::om::Entity;
using ::veldrin::simulation::ItemPathFinder;
using FinderPtr = std::shared_ptr<ItemPathFinder>;

// The lambda runs only while the entity is alive; for an expired one nothing is made. It may hold
// `name` by reference because it is called before Create returns.
luabind::object Create(lua_State* L, const std::weak_ptr<Entity>& entity, const std::string& name) {
  return CreatePathFinder(L, entity, [&](auto& scheduler, const std::shared_ptr<Entity>& walker) {
    return ItemPathFinder::Create(scheduler, walker, name);
  });
}

csg::Point3 GetStartLocation(const ItemPathFinder& finder) { return finder.GetStartLocation(); }
// nil, with a log line, for a cache name the simulation does not have.
// The finder by reference: nil in its place is refused, not followed.
std::shared_ptr<::veldrin::simulation::SpatialCacheQuery> AddQuery(ItemPathFinder& finder,
                                                                   const std::string& name,
                                                                   const std::string& cache) {
  return finder.AddQuery(name, cache);
}
void Destroy(const FinderPtr& finder, lua_State* L) {
  if (!finder) return;
  // `finder` holds the object through both steps, so the registry can drop its reference without
  // freeing it midway. On a second destroy ReleasePathFinder finds no entry and removes nothing.
  finder->Destroy();
  ReleasePathFinder(L, *finder);
}

}  // namespace

luabind::scope RegisterItemPathFinder() {
  auto bound = RegisterType<ItemPathFinder, FinderPtr>("ItemPathFinder");
  bound.def("get_id", &GetTaskletId<ItemPathFinder>)
      .def("get_name", &GetTaskletName<ItemPathFinder>)
      .def("get_progress", &ItemPathFinder::GetProgress)
      .def("get_start_location", &GetStartLocation)
      .def("set_source", &Chained<&ItemPathFinder::SetSource>::Call)
      .def("add_query", &AddQuery)
      .def("get_search_count", &ItemPathFinder::GetSearchCount)
      .def("start", &Chained<&ItemPathFinder::Start>::Call)
      .def("stop", &Chained<&ItemPathFinder::Stop>::Call)
      .def("destroy", &Destroy);
  // This comma is luabind's operator: it joins the function and the class into one scope.
  return luabind::def("create_item_path_finder", &Create), std::move(bound);
}

}  // namespace veldrin::lua::sim
