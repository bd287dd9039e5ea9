/*
 * Exposes the breadth-first path finder to Lua scripts, with a factory that also takes a search
 * range. Creation and release go through the shared path finder helpers, while the finder's own
 * members do the searching. Control entries such as start and stop answer the value they were
 * called on.
 */
#include "simulation/lua/lua_bfs_path_finder.h"

#include <cstdint>
#include <memory>
#include <string>

#include "lib/lua/register.h"
#include "om/entity.h"
#include "simulation/jobs/bfs_path_finder.h"
#include "simulation/jobs/filter_result_cache.h"
#include "simulation/lua/lua_chained_member.h"
#include "simulation/lua/lua_path_finders.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::BfsPathFinder",
                      veldrin::simulation::BfsPathFinder)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::om::Entity;
using ::veldrin::simulation::BfsPathFinder;
using FinderPtr = std::shared_ptr<BfsPathFinder>;

luabind::object Create(lua_State* L, const std::weak_ptr<Entity>& entity, const std::string& name,
                       int32_t range) {
  // This finder's Create wants the walker before the name, the reverse of the A* one. The captured
  // references last only for this call.
  return CreatePathFinder(L, entity, [&](auto& scheduler, const std::shared_ptr<Entity>& walker) {
    return BfsPathFinder::Create(scheduler, walker, name, range);
  });
}

// Returns by value, so the script gets its own copy of the point.
csg::Point3 GetStartLocation(const BfsPathFinder& finder) { return finder.GetStartLocation(); }
void Destroy(const FinderPtr& finder, lua_State* L) {
  // Nil is ignored, so destroy can be called on an empty variable.
  if (!finder) return;
  finder->Stop();
  ReleasePathFinder(L, *finder);
}

}  // namespace

luabind::scope RegisterBfsPathFinder() {
  auto bound = RegisterType<BfsPathFinder, FinderPtr>("BfsPathFinder");
  // add_search bypasses Chained and answers the member's own result, so a chain on the finder ends
  // there.
  bound.def("get_id", &GetTaskletId<BfsPathFinder>)
      .def("get_name", &GetTaskletName<BfsPathFinder>)
      .def("get_progress", &BfsPathFinder::GetProgress)
      .def("get_start_location", &GetStartLocation)
      .def("set_source", &Chained<&BfsPathFinder::SetSource>::Call)
      .def("reconsider_destination", &Chained<&BfsPathFinder::ReconsiderDestination>::Call)
      .def("add_search", &BfsPathFinder::AddSearch)
      .def("get_search_count", &BfsPathFinder::GetSearchCount)
      .def("start", &Chained<&BfsPathFinder::Start>::Call)
      .def("stop", &Chained<&BfsPathFinder::Stop>::Call)
      .def("destroy", &Destroy);
  // luabind's comma joins the factory and the class into one scope.
  return luabind::def("create_bfs_path_finder", &Create), std::move(bound);
}

}  // namespace veldrin::lua::sim
