/*
 * Exposes the tiled views over a terrain's maps, and the ring tesselator, as Lua classes. A call
 * on a view first passes through Use, which refuses a view whose map is gone; coordinates, boxes
 * and regions from the script are then checked, and only after that is the native method called.
 * Bad input is thrown as std::invalid_argument before anything changes. The wrappers are
 * templates, so the boxed and the plain view offer the same members and differ in the name used in
 * errors and in what a tile lookup gives.
 */
#include "lib/lua/om/tiled_region_binding.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "csg/util.h"
#include "lib/lua/csg_arguments.h"
#include "lib/lua/lua_values.h"
#include "lib/lua/nil_argument.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/register.h"
#include "om/terrain_ring_tesselator.h"
#include "om/tiled_region.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::om::Region3BoxedTiled", veldrin::om::Region3BoxedTiled)
VELDRIN_LUA_TYPE_NAME("class veldrin::om::Region3Tiled", veldrin::om::Region3Tiled)
VELDRIN_LUA_TYPE_NAME("class veldrin::om::TerrainRingTesselator",
                      veldrin::om::TerrainRingTesselator)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Region3BoxedTiled;
using ::veldrin::om::Region3Tiled;
using ::veldrin::om::TerrainRingTesselator;

// Left undefined on purpose: a view type without a name of its own does not compile.
template <typename Tiled>
struct TiledNames;
template <>
struct TiledNames<Region3BoxedTiled> {
  static constexpr const char* kSnake = "region3_boxed_tiled";
};
template <>
struct TiledNames<Region3Tiled> {
  static constexpr const char* kSnake = "region3_tiled";
};

template <typename Tiled>
using TiledPtr = std::shared_ptr<Tiled>;

// The way in for the view members. A script can keep a view longer than its terrain, so a non-null
// pointer is not enough and the map itself is asked for. A failed num_tiles reads "invalid
// reference in region3_tiled::num_tiles".
template <typename Tiled>
Tiled& Use(const TiledPtr<Tiled>& region, const char* member) {
  if (!region || !region->HasTileMap()) {
    throw std::invalid_argument(ReferenceError(TiledNames<Tiled>::kSnake, member));
  }
  return *region;
}

std::string BadGeometry(const char* member) {
  return std::string(member) +
         " needs finite coordinates and boxes whose minimum is not above "
         "their maximum";
}

template <typename Tiled>
bool IsEmpty(const TiledPtr<Tiled>& region) {
  return Use(region, "is_empty").IsEmpty();
}
template <typename Tiled>
void Clear(const TiledPtr<Tiled>& region) {
  Use(region, "clear").Clear();
}
// Use comes before the check of the argument here and in the members below, so a gone terrain is
// reported even when the argument is bad too.
template <typename Tiled>
void AddPointTagged(const TiledPtr<Tiled>& region, const csg::Point3& point, int tag) {
  Tiled& tiled = Use(region, "add_point");
  CheckScriptPoint(point, "add_point");
  tiled.AddPoint(point, tag);
}
// The overload without a tag stores tag 0.
template <typename Tiled>
void AddPoint(const TiledPtr<Tiled>& region, const csg::Point3& point) {
  AddPointTagged(region, point, 0);
}
template <typename Tiled>
void AddCube(const TiledPtr<Tiled>& region, const csg::Cube3& cube) {
  Tiled& tiled = Use(region, "add_cube");
  CheckScriptCube(cube, "add_cube");
  tiled.AddCube(cube);
}
template <typename Tiled>
void AddRegion(const TiledPtr<Tiled>& region, const csg::Region3& added) {
  Tiled& tiled = Use(region, "add_region");
  CheckScriptRegion(added, "add_region");
  tiled.AddRegion(added);
}
template <typename Tiled>
void SubtractPoint(const TiledPtr<Tiled>& region, const csg::Point3& point) {
  Tiled& tiled = Use(region, "subtract_point");
  CheckScriptPoint(point, "subtract_point");
  tiled.SubtractPoint(point);
}
template <typename Tiled>
void SubtractCube(const TiledPtr<Tiled>& region, const csg::Cube3& cube) {
  Tiled& tiled = Use(region, "subtract_cube");
  CheckScriptCube(cube, "subtract_cube");
  tiled.SubtractCube(cube);
}
template <typename Tiled>
void SubtractRegion(const TiledPtr<Tiled>& region, const csg::Region3& removed) {
  Tiled& tiled = Use(region, "subtract_region");
  CheckScriptRegion(removed, "subtract_region");
  tiled.SubtractRegion(removed);
}
// The intersect members return a region by value, so a script that changes the result does not
// change the terrain.
template <typename Tiled>
csg::Region3 IntersectPoint(const TiledPtr<Tiled>& region, const csg::Point3& point) {
  const Tiled& tiled = Use(region, "intersect_point");
  CheckScriptPoint(point, "intersect_point");
  return tiled.IntersectPoint(point);
}
template <typename Tiled>
csg::Region3 IntersectCube(const TiledPtr<Tiled>& region, const csg::Cube3& cube) {
  const Tiled& tiled = Use(region, "intersect_cube");
  CheckScriptCube(cube, "intersect_cube");
  return tiled.IntersectCube(cube);
}
template <typename Tiled>
csg::Region3 IntersectRegion(const TiledPtr<Tiled>& region, const csg::Region3& query) {
  const Tiled& tiled = Use(region, "intersect_region");
  CheckScriptRegion(query, "intersect_region");
  return tiled.IntersectRegion(query);
}
template <typename Tiled>
bool Contains(const TiledPtr<Tiled>& region, const csg::Point3& point) {
  const Tiled& tiled = Use(region, "contains");
  CheckScriptPoint(point, "contains");
  return tiled.Contains(point);
}
template <typename Tiled>
bool IntersectsCube(const TiledPtr<Tiled>& region, const csg::Cube3& cube) {
  const Tiled& tiled = Use(region, "intersects_cube");
  CheckScriptCube(cube, "intersects_cube");
  return tiled.IntersectsCube(cube);
}
template <typename Tiled>
bool IntersectsRegion(const TiledPtr<Tiled>& region, const csg::Region3& query) {
  const Tiled& tiled = Use(region, "intersects_region");
  CheckScriptRegion(query, "intersects_region");
  return tiled.IntersectsRegion(query);
}
template <typename Tiled>
csg::Point3 GetTileSize(const TiledPtr<Tiled>& region) {
  return csg::ToFloat(Use(region, "get_tile_size").GetTileSize());
}
// The return type follows the view: the boxed one gives a box read through get(), the plain one
// the region. A missing tile is created, where find_tile gives nil. The finite check runs before
// ToIntArgument, which refuses finite values outside the integer range.
template <typename Tiled>
auto GetTile(const TiledPtr<Tiled>& region, const csg::Point3& index) {
  Tiled& tiled = Use(region, "get_tile");
  CheckScriptPoint(index, "get_tile");
  return tiled.GetTile(lua::ToIntArgument(index, "get_tile"));
}
template <typename Tiled>
auto FindTile(const TiledPtr<Tiled>& region, const csg::Point3& index) {
  const Tiled& tiled = Use(region, "find_tile");
  CheckScriptPoint(index, "find_tile");
  return tiled.FindTile(lua::ToIntArgument(index, "find_tile"));
}
template <typename Tiled>
void ClearTile(const TiledPtr<Tiled>& region, const csg::Point3& index) {
  Tiled& tiled = Use(region, "clear_tile");
  CheckScriptPoint(index, "clear_tile");
  tiled.ClearTile(lua::ToIntArgument(index, "clear_tile"));
}
template <typename Tiled>
int NumTiles(const TiledPtr<Tiled>& region) {
  return Use(region, "num_tiles").GetTileCount();
}
template <typename Tiled>
int NumCubes(const TiledPtr<Tiled>& region) {
  return Use(region, "num_cubes").GetCubeCount();
}
template <typename Tiled>
void ClearChangedSet(const TiledPtr<Tiled>& region) {
  Use(region, "clear_changed_set").ClearChangedSet();
}
template <typename Tiled>
void OptimizeChangedTiles(const TiledPtr<Tiled>& region, const char* reason) {
  Use(region, "optimize_changed_tiles").OptimizeChangedTiles(reason);
}
// Goes through Use as well, so even tostring raises on a gone view.
template <typename Tiled>
std::string TiledText(const TiledPtr<Tiled>& region) {
  return ToText(Use(region, "__tostring"));
}

// Upvalue 1 the snapshot (a list of Point3i), upvalue 2 the position.
int NextChangedIndex(lua_State* L) {
  // The position lives in the closure, so two iterators do not disturb each other. Reading one
  // past the end of the list gives nil, which ends the Lua for loop; an empty list does so on the
  // first call.
  const lua_Integer next = lua_tointeger(L, lua_upvalueindex(2)) + 1;
  lua_pushinteger(L, next);
  lua_replace(L, lua_upvalueindex(2));
  lua_rawgeti(L, lua_upvalueindex(1), static_cast<int>(next));
  return 1;
}

// The loop walks a copy in index order: adding or subtracting inside it
// changes the set, not the walk.
template <typename Tiled>
luabind::object EachChangedIndex(lua_State* L, const TiledPtr<Tiled>& region) {
  // This is a reference to the live set, so it is copied in full before any script code can run.
  const auto& changed = Use(region, "each_changed_index").GetChangedSet();
  luabind::object snapshot = luabind::newtable(L);
  int position = 0;
  for (const csg::Point3i& index : changed) snapshot[++position] = index;
  // The push order fixes the upvalue numbers NextChangedIndex relies on: the list is 1 and the
  // starting position 0 is 2.
  snapshot.push(L);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, &NextChangedIndex, 2);
  // The object takes its own reference to the closure, so the pop can leave the stack as it was.
  luabind::object iterator(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return iterator;
}

csg::Region3 Tesselate(const std::shared_ptr<TerrainRingTesselator>& tesselator,
                       const csg::Region3& layer, const csg::Rect2& clipper) {
  CheckScriptRegion(layer, "tesselate");
  // NaN compares false with everything and would slip through the order tests alone, hence the
  // finite tests. Equal minimum and maximum pass.
  if (!std::isfinite(clipper.min.x) || !std::isfinite(clipper.min.y) ||
      !std::isfinite(clipper.max.x) || !std::isfinite(clipper.max.y) ||
      clipper.min.x > clipper.max.x || clipper.min.y > clipper.max.y) {
    throw std::invalid_argument(BadGeometry("tesselate"));
  }
  return Dereference(tesselator, "tesselate", "terrain ring tesselator").Tesselate(layer, &clipper);
}
// Nil for no clipper; anything else finds no overload.
csg::Region3 TesselateUnclipped(const std::shared_ptr<TerrainRingTesselator>& tesselator,
                                const csg::Region3& layer, NilArgument) {
  CheckScriptRegion(layer, "tesselate");
  // A null clipper means the layer is not clipped at all.
  return Dereference(tesselator, "tesselate", "terrain ring tesselator").Tesselate(layer, nullptr);
}

// Checks one axis at a time. A box from (8, 0, 0) to (6, 1, 1) fails on x, while a flat box with
// equal ends passes.
bool IsOrderedFinite(const csg::Point3& min, const csg::Point3& max) {
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(min.At(i)) || !std::isfinite(max.At(i)) || min.At(i) > max.At(i)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A point is tested as a box with both corners the same, which leaves only the finite test to
// fail.
void CheckScriptPoint(const csg::Point3& point, const char* member) {
  if (!IsOrderedFinite(point, point)) throw std::invalid_argument(BadGeometry(member));
}

void CheckScriptCube(const csg::Cube3& cube, const char* member) {
  if (!IsOrderedFinite(cube.min, cube.max)) throw std::invalid_argument(BadGeometry(member));
}

// An empty region passes; otherwise the first bad cube throws.
void CheckScriptRegion(const csg::Region3& region, const char* member) {
  for (const csg::Cube3& cube : region.GetContents()) CheckScriptCube(cube, member);
}

template <typename Tiled>
luabind::scope RegisterTiledRegionClass(const char* name) {
  luabind::class_<Tiled, std::shared_ptr<Tiled>> bound(ClassName(name));
  // Passing TiledText makes tostring give the view's own text, such as "2 tiles".
  AddTypeMembers(bound, &TiledText<Tiled>);
  bound.def("is_empty", &IsEmpty<Tiled>)
      .def("clear", &Clear<Tiled>)
      .def("add_point", &AddPointTagged<Tiled>)
      .def("add_point", &AddPoint<Tiled>)
      .def("add_cube", &AddCube<Tiled>)
      .def("add_region", &AddRegion<Tiled>)
      .def("subtract_point", &SubtractPoint<Tiled>)
      .def("subtract_cube", &SubtractCube<Tiled>)
      .def("subtract_region", &SubtractRegion<Tiled>)
      .def("intersect_point", &IntersectPoint<Tiled>)
      .def("intersect_cube", &IntersectCube<Tiled>)
      .def("intersect_region", &IntersectRegion<Tiled>)
      .def("contains", &Contains<Tiled>)
      .def("intersects_cube", &IntersectsCube<Tiled>)
      .def("intersects_region", &IntersectsRegion<Tiled>)
      .def("get_tile_size", &GetTileSize<Tiled>)
      .def("get_tile", &GetTile<Tiled>)
      .def("find_tile", &FindTile<Tiled>)
      .def("clear_tile", &ClearTile<Tiled>)
      .def("num_tiles", &NumTiles<Tiled>)
      .def("num_cubes", &NumCubes<Tiled>)
      .def("each_changed_index", &EachChangedIndex<Tiled>)
      .def("clear_changed_set", &ClearChangedSet<Tiled>)
      .def("optimize_changed_tiles", &OptimizeChangedTiles<Tiled>);
  return std::move(bound);
}

// The template's body is in this file, so these lines make the two versions other files link to. A
// further view type needs a line here and a TiledNames entry.
template luabind::scope RegisterTiledRegionClass<Region3BoxedTiled>(const char* name);
template luabind::scope RegisterTiledRegionClass<Region3Tiled>(const char* name);

luabind::scope RegisterTerrainRingTesselatorClass() {
  luabind::class_<TerrainRingTesselator, std::shared_ptr<TerrainRingTesselator>> bound(
      ClassName("TerrainRingTesselator"));
  AddTypeMembers(bound);
  // The third argument picks the overload: a Rect2 clips and nil does not. Any other value, false
  // included, matches neither.
  bound.def("tesselate", &Tesselate).def("tesselate", &TesselateUnclipped);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
