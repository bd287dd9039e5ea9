/*
 * Binds height maps, two-dimensional int arrays and the outlines of regions to Lua. Outlines come
 * in six variants of scalar and dimension, each with an edge map, an edge and an edge point class
 * made by RegisterEdgeClasses. A script calls each_edge on a map and gets a closure, and each call
 * of that closure hands out the next edge until it returns nil. Edges and edge points carry the
 * map along, and the points read from them by reference hold on to the Lua value they came from.
 */
#include "csg/lua/lua_map_types.h"

#include <memory>
#include <string>

#include "csg/height_map.h"
#include "csg/lua/type_names.h"
#include "lib/lua/register.h"

namespace veldrin::lua::csg {

namespace {

namespace geo = ::veldrin::csg;
using geo::EdgeMap;

std::string Array2DText(const Array2DValue& grid) {
  return "(Array2D width:" + std::to_string(grid.GetWidth()) +
         " height:" + std::to_string(grid.GetHeight()) + ")";
}
int Array2DGet(const Array2DValue& grid, int x, int y) { return grid.Get(x, y); }
// Shares the script name get with Array2DGet; the fourth argument selects this one.
int Array2DGetOr(const Array2DValue& grid, int x, int y, int fallback) {
  return grid.Get(x, y, fallback);
}
void Array2DSet(Array2DValue& grid, int x, int y, int value) { grid.Set(x, y, value); }
int Array2DWidth(const Array2DValue& grid) { return grid.GetWidth(); }
int Array2DHeight(const Array2DValue& grid) { return grid.GetHeight(); }

std::string HeightMapText(const HeightMapValue& map) {
  return "(HeightMap size:" + std::to_string(map.size) + ")";
}

// The result goes into the region the script passes in, not into a return value.
void ConvertHeightMapToRegion2(const HeightMapValue& map, geo::Region<double, 2>& region) {
  geo::ConvertHeightMapToRegion2(map, region);
}

// Passes the edge's map on with the point, so that an EdgePoint does not depend on the Edge value
// it was read from.
template <typename S, int D>
EdgePointValue<S, D> MinOf(const EdgeValue<S, D>& edge) {
  return {edge.map, edge.edge.min};
}
template <typename S, int D>
EdgePointValue<S, D> MaxOf(const EdgeValue<S, D>& edge) {
  return {edge.map, edge.edge.max};
}
// The points stored in the edge and in the map's points, not copies: the
// Lua value of each keeps the object it was read from alive.
template <typename S, int D>
geo::Point<S, D>& NormalOf(EdgeValue<S, D>& edge) {
  return edge.edge.normal;
}
// The argument is const, yet the result is writable: the constness covers the handle and not the
// point behind it. A script that changes location changes the point that the handle refers to.
template <typename S, int D>
geo::Point<S, D>& LocationOf(const EdgePointValue<S, D>& point) {
  return point.point->location;
}
template <typename S, int D>
geo::Point<S, D>& AccumulatedNormalsOf(const EdgePointValue<S, D>& point) {
  return point.point->accumulated_normals;
}

// The function each_edge returns: upvalue 1 is the map's Lua value, which
// it keeps alive, upvalue 2 the next index.
template <typename S, int D>
int StepEdges(lua_State* L) {
  return ProtectBoundCall(L, [L] {
    luabind::object owner(luabind::from_stack(L, lua_upvalueindex(1)));
    const auto map = luabind::object_cast_nothrow<std::shared_ptr<EdgeMap<S, D>>>(owner);
    const lua_Integer index = lua_tointeger(L, lua_upvalueindex(2));
    // The size is read again on each call. With three edges, indexes 0, 1 and 2 give edges and 3
    // gives nil; the index is not advanced then, so further calls keep answering nil.
    if (!map || !*map || index < 0 || static_cast<size_t>(index) >= (*map)->edges.size()) {
      lua_pushnil(L);
      return 1;
    }
    EdgeValue<S, D> edge{*map, (*map)->edges[static_cast<size_t>(index)]};
    // Stores the next position in the closure itself, which is why the state and control values of
    // a generic for can be ignored.
    lua_pushinteger(L, index + 1);
    lua_replace(L, lua_upvalueindex(2));
    luabind::object(L, edge).push(L);
    return 1;
  });
}

// Takes the raw argument instead of an EdgeMap reference, because the closure has to hold the Lua
// value itself to keep the map from being collected.
template <typename S, int D>
luabind::object EachEdge(const luabind::argument& self) {
  lua_State* L = self.interpreter();
  self.push(L);
  lua_pushinteger(L, 0);
  // Takes both pushed values off the stack as upvalues 1 and 2, in the order StepEdges reads them.
  // Only the closure is left, and the pop below restores the stack.
  lua_pushcclosure(L, &StepEdges<S, D>, 2);
  luabind::object step(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return step;
}

// The suffix keeps the class names of the variants apart: "2i" leads to Edge2i, EdgePoint2i and
// EdgeMap2i.
template <typename S, int D>
luabind::scope RegisterEdgeClasses(const std::string& suffix) {
  luabind::class_<EdgeValue<S, D>> edge(ClassName("Edge" + suffix));
  AddTypeMembers(edge);
  // Ties the lifetime of the returned reference to argument 1. The getters for normal, location
  // and accumulated_normals need it, as they return references into existing objects; min and max
  // return new values and do without.
  const auto keepsSelf = luabind::dependency(luabind::result, _1);
  edge.property("min", &MinOf<S, D>)
      .property("max", &MaxOf<S, D>)
      .property("normal", &NormalOf<S, D>, keepsSelf);
  luabind::class_<EdgePointValue<S, D>> point(ClassName("EdgePoint" + suffix));
  AddTypeMembers(point);
  point.property("location", &LocationOf<S, D>, keepsSelf)
      .property("accumulated_normals", &AccumulatedNormalsOf<S, D>, keepsSelf);
  // Held by shared_ptr, the type that StepEdges casts the Lua value to; the two have to change
  // together.
  luabind::class_<EdgeMap<S, D>, std::shared_ptr<EdgeMap<S, D>>> map(ClassName("EdgeMap" + suffix));
  AddTypeMembers(map);
  map.def("each_edge", &EachEdge<S, D>);
  return edge, point, map;
}

}  // namespace

luabind::scope RegisterMapTypes(lua_State*) {
  luabind::class_<HeightMapValue, std::shared_ptr<HeightMapValue>> heightMap("HeightMap");
  AddTypeMembers(heightMap, &HeightMapText);
  heightMap.def(luabind::constructor<int, int>())
      .def("get", &HeightMapValue::Get)
      .def("set", &HeightMapValue::Set)
      .def("size", &HeightMapValue::GetSize);

  luabind::class_<Array2DValue, std::shared_ptr<Array2DValue>> array("Array2D");
  AddTypeMembers(array, &Array2DText);
  array.def(luabind::constructor<int, int>())
      .def(luabind::constructor<int, int, int>())
      .def(luabind::constructor<int, int, const geo::Point<double, 2>&>())
      .def(luabind::constructor<int, int, const geo::Point<double, 2>&, int>())
      .def("get", &Array2DGet)
      .def("get", &Array2DGetOr)
      .def("set", &Array2DSet)
      .def("get_width", &Array2DWidth)
      .def("get_height", &Array2DHeight);
  // Luabind's comma operator joins both classes into the returned scope.
  return heightMap, array;
}

luabind::scope RegisterEdgeTypes(lua_State*) {
  return luabind::def("convert_heightmap_to_region2", &ConvertHeightMapToRegion2),
         RegisterEdgeClasses<int, 1>("1i"), RegisterEdgeClasses<int, 2>("2i"),
         RegisterEdgeClasses<int, 3>("3i"), RegisterEdgeClasses<double, 1>("1"),
         RegisterEdgeClasses<double, 2>("2"), RegisterEdgeClasses<double, 3>("3");
}

}  // namespace veldrin::lua::csg
