/*
 * Binds the region classes, sets of boxes in one, two or three dimensions, to Lua. Function
 * templates written once for a region type R adapt each engine method, and RegisterRegionClass
 * instantiates them for a scalar and a dimension; RegisterRegionTypes then adds the members that
 * only some of the classes have. Most in-place edits pass through Writable, whereas operators and
 * the functions that answer a new region leave their operands alone. Iteration over boxes runs in
 * a Lua closure that carries its own position.
 */
#include "csg/lua/lua_region.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "csg/adjacency.h"
#include "csg/assert_sites.h"
#include "csg/json.h"
#include "csg/lua/lua_iterators.h"
#include "csg/lua/type_names.h"
#include "csg/lua/value_members.h"
#include "csg/region.h"
#include "csg/region_tools.h"
#include "csg/rotated.h"
#include "lib/lua/csg_arguments.h"

namespace veldrin::lua::csg {

namespace {

namespace geo = ::veldrin::csg;
using geo::Cube;
using geo::Point;
using geo::Region;
using Region2 = Region<double, 2>;
using Region3 = Region<double, 3>;

// Goes into the text of the argument checks in Extruded, which name the source they come from.
constexpr const char* kSource = "source/csg/lua/lua_region";

// The engine asserts on changes to a read-only region; from a script that
// is a refused argument.
template <typename R>
R& Writable(R& region, const core::AssertSite& site) {
  // The check runs before the caller's edit, since the edit is chained on the returned reference.
  // A refused call therefore leaves the region as it was, and `site` tells which engine method
  // would have asserted.
  CheckArgument(!region.IsReadOnly(), "!_readOnly", site);
  return region;
}

// Counts the boxes as they are stored, not the shapes they form: two separate boxes of area 1 and
// 8 read "(2 cubes of area 9)", and the count can change after an optimize call.
template <typename R>
std::string Text(const R& region) {
  ClassicStream out;
  out << "(" << region.GetContents().size() << " cubes of area " << region.GetArea() << ")";
  return out.str();
}

// The operators build a new region and take both operands as const, so a read-only region may
// stand on either side and Writable is not needed.
template <typename R>
R AddRegion(const R& a, const R& b) {
  return a + b;
}
template <typename R>
R AddCube(const R& a, const typename R::Cube& b) {
  return a + b;
}
template <typename R>
R SubtractRegion(const R& a, const R& b) {
  return a - b;
}
template <typename R>
R SubtractCube(const R& a, const typename R::Cube& b) {
  return a - b;
}

template <int D>
Region<double, D> ToIntegral(const Region<double, D>& region) {
  // The coordinates go to integers and back to double, so the script gets the class it started
  // with, holding whole numbers, and not an integer region.
  return geo::ToFloat(lua::ToIntArgument(region, "to_int"));
}
// Region3i binds this under both "to_int" and "to_float", so either name answers a Region3.
Region3 ToFloatRegion(const Region<int, 3>& region) { return geo::ToFloat(region); }

// The boxes are the script's: one that overlaps those read before it is
// added with Add, so the region never counts space twice.
template <typename R>
void Load(R& region, const luabind::object& value) {
  const json::Node document = LuaValueToJson(value);
  // The boxes are gathered in a separate region and assigned at the end. If reading an element
  // throws, the script's region keeps its old contents.
  R loaded;
  for (const json::Node& element : document) {
    const typename R::Cube box = element.As<typename R::Cube>();
    // With boxes 0 to 2 and 1 to 3 on one axis, AddUnique for both would count 1 to 2 twice and
    // give length 4. The second box intersects the first, so it goes through Add and the length is
    // 3.
    if (loaded.Intersects(box)) {
      loaded.Add(box);
    } else {
      loaded.AddUnique(box);
    }
  }
  region = loaded;
}

template <typename R>
void CopyRegion(R& region, const R& other) {
  region = other;
}
// In Lua, `b = a` makes two names for one region. This answers a separate copy, so later edits of
// either one do not show in the other.
template <typename R>
std::shared_ptr<R> Duplicate(const R& region) {
  return std::make_shared<R>(region);
}
template <typename R>
bool Empty(const R& region) {
  return region.IsEmpty();
}
template <typename R>
bool IsHomogeneous(const R& region) {
  return region.IsHomogeneous();
}
template <typename R>
typename R::Scalar GetArea(const R& region) {
  return region.GetArea();
}
template <typename R>
void Clear(R& region) {
  Writable(region, geo::kRegionClear).Clear();
}
template <typename R>
typename R::Cube GetBounds(const R& region) {
  return region.GetBounds();
}
template <typename R>
bool OptimizeByOctTree(R& region, const std::string& reason, typename R::Scalar size) {
  // The engine gets a pointer into `reason`, which is valid only until this call returns.
  return region.OptimizeByOctTree(reason.c_str(), size);
}
template <typename R>
bool OptimizeByMerge(R& region, const std::string& reason) {
  return region.OptimizeByMerge(reason.c_str());
}
template <typename R>
bool OptimizeByDefragmentation(R& region, const std::string& reason) {
  return region.OptimizeByDefragmentation(reason.c_str());
}
template <typename R>
bool ForceOptimizeByOctTree(R& region, const std::string& reason, typename R::Scalar size) {
  return region.ForceOptimizeByOctTree(reason.c_str(), size);
}
// Unlike the forced oct tree variant, which answers a bool, the forced merge and defragmentation
// answer nothing, so a script cannot branch on their result.
template <typename R>
void ForceOptimizeByMerge(R& region, const std::string& reason) {
  region.ForceOptimizeByMerge(reason.c_str());
}
template <typename R>
void ForceOptimizeByDefragmentation(R& region, const std::string& reason) {
  region.ForceOptimizeByDefragmentation(reason.c_str());
}
template <typename R>
bool IntersectsRegion(const R& region, const R& other) {
  return region.Intersects(other);
}
template <typename R>
bool IntersectsCube(const R& region, const typename R::Cube& box) {
  return region.Intersects(box);
}
template <typename R>
R IntersectRegion(const R& region, const R& other) {
  // Despite standing beside the in-place edits in the script interface, intersect_region and
  // intersect_cube answer a new region. A script that ignores the result has changed nothing.
  return region & other;
}
template <typename R>
R IntersectCube(const R& region, const typename R::Cube& box) {
  return region & box;
}
template <typename R>
void AddRegionInPlace(R& region, const R& other) {
  Writable(region, geo::kRegionAddRegion).Add(other);
}
template <typename R>
void AddCubeInPlace(R& region, const typename R::Cube& box) {
  Writable(region, geo::kRegionAddCube).Add(box);
}
template <typename R>
void AddPoint(R& region, const typename R::Point& point) {
  Writable(region, geo::kRegionAddPoint).Add(point);
}
// Shares the script name "add_point" with AddPoint; luabind picks this one when a tag follows the
// point.
template <typename R>
void AddTaggedPoint(R& region, const typename R::Point& point, int tag) {
  Writable(region, geo::kRegionAddTaggedPoint).Add(point, tag);
}
template <typename R>
void AddUniqueCube(R& region, const typename R::Cube& box) {
  // Load tests for an intersection before it takes this path; here that is left to the script. The
  // AddUnique family is for boxes, points and regions known to be clear of what the region already
  // holds.
  Writable(region, geo::kRegionAddUniqueCube).AddUnique(box);
}
template <typename R>
void AddUniquePoint(R& region, const typename R::Point& point) {
  Writable(region, geo::kRegionAddUniquePoint).AddUnique(point);
}
template <typename R>
void AddUniqueRegion(R& region, const R& other) {
  Writable(region, geo::kRegionAddUniqueRegion).AddUnique(other);
}
template <typename R>
void SubtractRegionInPlace(R& region, const R& other) {
  Writable(region, geo::kRegionSubtractRegion).Subtract(other);
}
template <typename R>
void SubtractCubeInPlace(R& region, const typename R::Cube& box) {
  Writable(region, geo::kRegionSubtractCube).Subtract(box);
}
template <typename R>
void SubtractPoint(R& region, const typename R::Point& point) {
  Writable(region, geo::kRegionSubtractPoint).Subtract(point);
}

// The function each_cube returns: upvalue 1 is the region's Lua value,
// which it keeps alive, upvalue 2 the next index, checked against the
// region's boxes at every call.
template <typename R>
int StepCubes(lua_State* L) {
  // This is a raw Lua C function, not one that luabind dispatches, so its body runs inside
  // ProtectBoundCall.
  return ProtectBoundCall(L, [L] {
    luabind::object owner(luabind::from_stack(L, lua_upvalueindex(1)));
    const auto region = luabind::object_cast_nothrow<const R*>(owner);
    const lua_Integer index = lua_tointeger(L, lua_upvalueindex(2));
    // The size is read afresh because the loop body may have edited the region. If it shrank to
    // two boxes while the next index is 3, the answer is nil and the loop ends.
    if (!region || *region == nullptr || index < 0 ||
        static_cast<size_t>(index) >= (*region)->GetContents().size()) {
      lua_pushnil(L);
      return 1;
    }
    // Copied out of the region, so the script's box stays as it is when the loop body changes or
    // clears the region.
    const typename R::Cube box = (*region)->GetContents()[static_cast<size_t>(index)];
    lua_pushinteger(L, index + 1);
    // The new position is stored in the closure itself. Two each_cube calls on one region
    // therefore advance independently, which nested loops rely on.
    lua_replace(L, lua_upvalueindex(2));
    luabind::object(L, box).push(L);
    return 1;
  });
}

template <typename R>
luabind::object EachCube(const luabind::argument& self) {
  lua_State* L = self.interpreter();
  // Push order fixes the upvalue numbers StepCubes reads: the region becomes 1 and the index 2.
  // lua_pushcclosure removes both and leaves the closure, so a single pop restores the stack.
  self.push(L);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, &StepCubes<R>, 2);
  luabind::object step(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return step;
}

template <typename R>
std::shared_ptr<R> ClippedRegion(const R& region, const typename R::Cube& box) {
  // The clip works on a copy, so the source region, which may be read-only, keeps its boxes.
  auto clipped = std::make_shared<R>(region);
  clipped->Intersect(box);
  return clipped;
}
template <typename R>
int GetNumRects(const R& region) {
  return static_cast<int>(region.GetContents().size());
}
template <typename R>
int GetTag(const R& region, const typename R::Point& point) {
  return region.GetTag(point);
}
// Indexes start at 0, unlike Lua arrays: with get_num_rects at 3, the valid ones are 0, 1 and 2,
// and 3 raises "get_rect 3 is out of bounds". Edits and optimize calls may reorder the boxes, so
// an index should not be kept across them.
template <typename R>
typename R::Cube GetRect(const R& region, int index) {
  if (index < 0 || static_cast<size_t>(index) >= region.GetContents().size()) {
    throw std::out_of_range("get_rect " + std::to_string(index) + " is out of bounds");
  }
  return region.GetContents()[static_cast<size_t>(index)];
}
template <typename R>
typename R::Point GetClosestPoint(const R& region, const typename R::Point& point) {
  // An empty region has no point to answer, so the call is refused. The centroid functions below
  // treat the same case as an ordinary answer instead.
  CheckArgument(!region.IsEmpty(), "!IsEmpty()", geo::kRegionClosestPoint);
  return region.GetClosestPoint(point);
}
template <typename R>
typename R::Point GetFurthestPoint(const R& region, const typename R::Point& point) {
  CheckArgument(!region.IsEmpty(), "!IsEmpty()", geo::kRegionFurthestPoint);
  return region.GetFurthestPoint(point);
}
template <typename R>
luabind::object GetCentroid(lua_State* L, const R& region) {
  // An empty region gives an empty Lua object in place of a point, so scripts must test the result
  // before reading its coordinates.
  if (region.IsEmpty()) return luabind::object();
  return luabind::object(L, geo::GetCentroid(region));
}
template <typename R>
luabind::object GetFurthestPointFromCentroid(lua_State* L, const R& region) {
  if (region.IsEmpty()) return luabind::object();
  // The centroid is a real point even for an integer region, whose GetFurthestPoint takes integer
  // points. The conversion is chosen at compile time, so a real region keeps the exact centroid.
  const typename R::Point centroid = [&] {
    if constexpr (std::is_same_v<typename R::Scalar, int>) {
      return geo::ToInt(geo::GetCentroid(region));
    } else {
      return geo::GetCentroid(region);
    }
  }();
  return luabind::object(L, region.GetFurthestPoint(centroid));
}
template <typename R>
void Translate(R& region, const typename R::Point& offset) {
  Writable(region, geo::kRegionTranslate).Translate(offset);
}
// Answers a moved copy, where translate moves the region itself and is refused on a read-only one.
template <typename R>
R Translated(const R& region, const typename R::Point& offset) {
  return region.Translated(offset);
}
template <typename R>
R Inflated(const R& region, const typename R::Point& amount) {
  return region.Inflated(amount);
}
template <typename R>
bool Contains(const R& region, const typename R::Point& point) {
  return region.Contains(point);
}
template <typename R>
void SetTag(R& region, int tag) {
  Writable(region, geo::kRegionSetTag).SetTag(tag);
}
template <typename R>
bool Equals(const R& region, const R& other) {
  return region == other;
}

template <int D>
void Rotate(Region<double, D>& region, int degrees) {
  geo::Rotate(Writable(region, geo::kRegionClear), degrees);
}
template <int D>
Region<double, D> Rotated(const Region<double, D>& region, int degrees) {
  return geo::Rotated(region, degrees);
}
// A coordinate that is not a number meets the edge tools' own checks,
// which would end the process: refused here, where a script handed it in.
template <int D>
std::shared_ptr<geo::EdgeMap<double, D>> GetEdgeList(const Region<double, D>& region) {
  // Every corner is tested before any edge is built. isnan is needed because NaN compares false
  // with everything, so a range comparison would not single it out.
  for (const auto& cube : region.GetContents()) {
    for (int i = 0; i < D; ++i) {
      if (std::isnan(cube.min[i]) || std::isnan(cube.max[i])) {
        throw std::invalid_argument(
            "get_edge_list of a region with a coordinate that is not a number");
      }
    }
  }
  return std::make_shared<geo::EdgeMap<double, D>>(
      geo::RegionTools<double, D>().GetEdgeList(region));
}

// Heights are single precision, and come in either order.
Region3 Lift(const Region2& region, float yMin, float yMax) {
  // Sorting the heights keeps each box's min below its max: lift(5, 2) and lift(2, 5) both span 2
  // to 5.
  const double low = std::min(yMin, yMax);
  const double high = std::max(yMin, yMax);
  Region3 lifted;
  for (const Cube<double, 2>& rect : region.GetContents()) {
    // The second coordinate of the plane becomes z, and the heights fill y: the rect (1, 2) to (3,
    // 5) lifted from 0 to 4 gives the box (1, 0, 2) to (3, 4, 5). The rect's tag is not carried
    // over; lifted boxes have tag 0.
    const Cube<double, 3> box(Point<double, 3>(rect.min.x, low, rect.min.y),
                              Point<double, 3>(rect.max.x, high, rect.max.y), 0);
    lifted.Add(box);
  }
  return lifted;
}

Region3 Extruded(const Region3& region, const std::string& dimString, int below, int above) {
  VELDRIN_CHECK_ARGUMENT(dimString.length() == 1, kSource);
  // Maps 'x', 'y' and 'z' to 0, 1 and 2. Characters after 'z' give 3 or more and fail the next
  // check; those before 'x', such as 'w' at -1 or the capitals, reach the exception below it.
  const int dim = dimString[0] - 'x';
  VELDRIN_CHECK_ARGUMENT(dim < 3, kSource);
  if (dim < 0) throw core::Exception("dimension out of bounds");
  Region3 result;
  for (const Cube<double, 3>& box : region.GetContents()) {
    // Grown boxes can run into each other, so they need Add and not AddUnique: x ranges 0 to 1 and
    // 2 to 3 extruded by 2 above become 0 to 3 and 2 to 5, which share 2 to 3.
    result.Add(dim == 0   ? box.ExtrudedX(below, above)
               : dim == 1 ? box.ExtrudedY(below, above)
                          : box.ExtrudedZ(below, above));
  }
  return result;
}

Region3 GetAdjacent(const Region3& region, int flags) { return geo::GetAdjacent(region, flags); }

Region2 ProjectOntoXzPlane(const Region3& region) {
  Region2 projected;
  for (const Cube<double, 3>& box : region.GetContents()) {
    // Dropping y lets boxes stacked above one another fall on the same rect, and Add then counts
    // that ground once. Unlike Lift, this keeps each box's tag.
    const Cube<double, 2> rect(Point<double, 2>(box.min.x, box.min.z),
                               Point<double, 2>(box.max.x, box.max.z), box.tag);
    // A box with no extent in x or z projects to a line or a point, which is left out.
    if (rect.GetArea() > 0) projected.Add(rect);
  }
  return projected;
}

// Binds what all region classes share and returns the class still open, so that the caller can add
// members for one dimension or scalar before handing it to luabind.
template <typename S, int D>
luabind::class_<Region<S, D>> RegisterRegionClass(const char* name) {
  using R = Region<S, D>;
  using B = typename R::Cube;
  luabind::class_<R> bound(name);
  AddTypeMembers(bound, &Text<R>);
  AddValueMembers(bound);
  bound.def(luabind::constructor<>())
      .def(luabind::constructor<const R&>())
      .def(luabind::constructor<const B&>())
      .def("__add", &AddRegion<R>)
      .def("__add", &AddCube<R>)
      .def("__sub", &SubtractRegion<R>)
      .def("__sub", &SubtractCube<R>);
  // ToIntegral takes only real regions, so the integer class needs the other branch. ToFloatRegion
  // is written for three dimensions, which fits Region3i, the one integer class registered below.
  if constexpr (std::is_same_v<S, int>) {
    bound.def("to_int", &ToFloatRegion);
  } else {
    bound.def("to_int", &ToIntegral<D>);
  }
  bound.def("load", &Load<R>)
      .def("copy_region", &CopyRegion<R>)
      .def("duplicate", &Duplicate<R>)
      .def("empty", &Empty<R>)
      .def("is_homogeneous", &IsHomogeneous<R>)
      .def("get_area", &GetArea<R>)
      .def("clear", &Clear<R>)
      .def("get_bounds", &GetBounds<R>)
      .def("optimize_by_oct_tree", &OptimizeByOctTree<R>)
      .def("optimize_by_merge", &OptimizeByMerge<R>)
      .def("optimize_by_defragmentation", &OptimizeByDefragmentation<R>)
      .def("force_optimize_by_oct_tree", &ForceOptimizeByOctTree<R>)
      .def("force_optimize_by_merge", &ForceOptimizeByMerge<R>)
      .def("force_optimize_by_defragmentation", &ForceOptimizeByDefragmentation<R>)
      .def("intersects_region", &IntersectsRegion<R>)
      .def("intersects_cube", &IntersectsCube<R>)
      .def("intersect_region", &IntersectRegion<R>)
      .def("intersect_cube", &IntersectCube<R>)
      .def("add_region", &AddRegionInPlace<R>)
      .def("add_cube", &AddCubeInPlace<R>)
      .def("add_point", &AddPoint<R>)
      .def("add_point", &AddTaggedPoint<R>)
      .def("add_unique_cube", &AddUniqueCube<R>)
      .def("add_unique_point", &AddUniquePoint<R>)
      .def("add_unique_region", &AddUniqueRegion<R>)
      .def("subtract_region", &SubtractRegionInPlace<R>)
      .def("subtract_cube", &SubtractCubeInPlace<R>)
      .def("subtract_point", &SubtractPoint<R>)
      .def("each_cube", &EachCube<R>)
      .def("clipped", &ClippedRegion<R>)
      .def("get_num_rects", &GetNumRects<R>)
      .def("get_tag", &GetTag<R>)
      .def("get_rect", &GetRect<R>)
      .def("get_closest_point", &GetClosestPoint<R>)
      .def("get_furthest_point", &GetFurthestPoint<R>)
      .def("get_centroid", &GetCentroid<R>)
      .def("get_furthest_point_from_centroid", &GetFurthestPointFromCentroid<R>)
      .def("translate", &Translate<R>)
      .def("translated", &Translated<R>)
      .def("inflated", &Inflated<R>)
      .def("contains", &Contains<R>)
      .def("set_tag", &SetTag<R>)
      .def("equals", &Equals<R>);
  return bound;
}

}  // namespace

// These exist for the two- and three-dimensional real regions only, matching the region types
// PointIteratorOf has an iterator for. Another region class would need a specialization there
// first.
int EachPointOfRegion2(lua_State* L) { return PushEachPoint<Region2>(L); }
int EachPointOfRegion3(lua_State* L) { return PushEachPoint<Region3>(L); }

luabind::scope RegisterRegionTypes(lua_State*) {
  luabind::class_<Region<double, 1>> region1 = RegisterRegionClass<double, 1>("Region1");
  luabind::class_<Region2> region2 = RegisterRegionClass<double, 2>("Region2");
  region2.def("lift", &Lift)
      .def("get_edge_list", &GetEdgeList<2>)
      .def("rotate", &Rotate<2>)
      .def("rotated", &Rotated<2>);
  luabind::class_<Region<int, 3>> region3i = RegisterRegionClass<int, 3>("Region3i");
  region3i.def("to_float", &ToFloatRegion);
  luabind::class_<Region3> region3 = RegisterRegionClass<double, 3>("Region3");
  region3.def("extruded", &Extruded)
      .def("get_adjacent", &GetAdjacent)
      .def("project_onto_xz_plane", &ProjectOntoXzPlane)
      .def("get_edge_list", &GetEdgeList<3>)
      .def("rotate", &Rotate<3>)
      .def("rotated", &Rotated<3>);
  // luabind overloads the comma operator to join the classes into one scope. Dropping a name from
  // this list leaves that class unregistered, even though its members were defined above.
  return region1, region2, region3i, region3;
}

}  // namespace veldrin::lua::csg
