/*
 * Gives Lua read access to native paths and two functions that build new paths from existing ones.
 * Lists of points leave as new tables filled by PointsToLua, single points as copies, so neither
 * depends on the path afterwards. Paths themselves travel as shared pointers, in both directions.
 */
#include "simulation/lua/lua_path.h"

#include <memory>
#include <stdexcept>

#include "lib/lua/register.h"
#include "om/entity.h"
#include "simulation/jobs/path.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::Path", veldrin::simulation::Path)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::simulation::Path;
using ::veldrin::simulation::PathPtr;

luabind::object GetPoints(const Path& path, lua_State* L) {
  return PointsToLua(L, path.GetPoints());
}
luabind::object GetPrunedPoints(const Path& path, lua_State* L) {
  return PointsToLua(L, path.GetPrunedPoints());
}
// Copies: a point Lua keeps must not point into a path it may let go.
csg::Point3 GetStartPoint(const Path& path) { return path.GetStartPoint(); }
csg::Point3 GetFinishPoint(const Path& path) { return path.GetFinishPoint(); }
csg::Point3 GetPointOfInterest(const Path& path) { return path.GetDestinationPointOfInterest(); }

PathPtr CombinePaths(const luabind::object& table) {
  if (luabind::type(table) != LUA_TTABLE)
    throw std::invalid_argument("combine_paths expects a table of paths");
  // Only the table's values count, not its keys. A value that is no path makes object_cast throw
  // before anything is combined, and an empty table hands on an empty list.
  std::vector<PathPtr> paths;
  for (luabind::iterator i(table), end; i != end; ++i)
    paths.push_back(luabind::object_cast<PathPtr>(*i));
  return ::veldrin::simulation::CombinePaths(paths);
}

// Counted from 1, both ends included.
PathPtr CreatePathSubset(const PathPtr& path, int first, int last) {
  // Shifts both ends to the native count from 0: a script's 2 and 4 become 1 and 3.
  return ::veldrin::simulation::CreatePathSubset(path, first - 1, last - 1);
}

}  // namespace

luabind::object PointsToLua(lua_State* L, const std::vector<csg::Point3>& points) {
  luabind::object table = luabind::newtable(L);
  // Lua sequences begin at 1, so `#` and ipairs work on the result. No points give an empty table,
  // not nil.
  int index = 1;
  for (const csg::Point3& point : points) table[index++] = point;
  return table;
}

luabind::scope RegisterPath() {
  using luabind::def;
  auto bound = RegisterType<Path, PathPtr>("Path");
  bound.def("is_empty", &Path::IsEmpty)
      .def("get_distance", &Path::GetDistance)
      .def("get_path_length", &Path::GetPathLength)
      .def("get_points", &GetPoints)
      .def("get_pruned_points", &GetPrunedPoints)
      .def("get_source", &Path::GetSource)
      .def("get_destination", &Path::GetDestination)
      .def("get_start_point", &GetStartPoint)
      .def("get_finish_point", &GetFinishPoint)
      .def("get_destination_point_of_interest", &GetPointOfInterest);
  return def("combine_paths", &CombinePaths), def("create_path_subset", &CreatePathSubset),
         std::move(bound);
}

}  // namespace veldrin::lua::sim
