/*
 * Declares the iteration objects of each_point to luabind, which has to know a class before it can
 * wrap a value of it for Lua.
 */
#include "csg/lua/lua_iterators.h"

#include "csg/lua/type_names.h"

namespace veldrin::lua::csg {

namespace {

// Binds no constructor here; PushEachPoint makes the objects from C++.
template <typename Shape>
luabind::class_<LuaPointIterator<Shape>> RegisterIteratorClass(const char* name) {
  luabind::class_<LuaPointIterator<Shape>> bound(name);
  AddTypeMembers(bound);
  return bound;
}

}  // namespace

luabind::scope RegisterIterators(lua_State*) {
  namespace geo = ::veldrin::csg;
  return RegisterIteratorClass<geo::Cube<double, 3>>("Cube3Iterator"),
         RegisterIteratorClass<geo::Cube<double, 2>>("Rect2Iterator"),
         RegisterIteratorClass<geo::Region<double, 2>>("Region2Iterator"),
         RegisterIteratorClass<geo::Region<double, 3>>("Region3Iterator");
}

}  // namespace veldrin::lua::csg
