#pragma once

#include <string>

#include <luabind/object.hpp>

#include "csg/point.h"
#include "dm/boxed.h"
#include "dm/map.h"
#include "lib/marshall/data_object.h"

// The containers of Lua values. Their instances are made once, above the
// object model (om/instances); everything else calls them through the
// declarations below.
namespace veldrin::dm {

using LuaObjectBox = Boxed<luabind::adl::object, 5>;
using DataObjectBox = Boxed<lua::DataObject, 5>;

using NumberLuaMap = Map<int, luabind::adl::object>;
using StringLuaMap = Map<std::string, luabind::adl::object>;
using Point2LuaMap = Map<csg::Point2, luabind::adl::object, csg::Point2::Hash>;
using Point3LuaMap = Map<csg::Point3, luabind::adl::object, csg::Point3::Hash>;

// The maps of Lua values that scripts make: their own type ids and names,
// traced and fetched as the generic map they are (2, "map"). One row each:
// (class, map it is, object type id, class name); their members are
// defined once, with the instances.
#define VELDRIN_LUA_TYPED_MAPS(ROW)            \
  ROW(NumberMap, NumberLuaMap, 6, "numbermap") \
  ROW(StringMap, StringLuaMap, 7, "stringmap") \
  ROW(Point2Map, Point2LuaMap, 8, "point2map") \
  ROW(Point3Map, Point3LuaMap, 9, "point3map")

#define VELDRIN_LUA_DECLARE_TYPED_MAP(Class, Base, type, name) \
  class Class : public Base {                                  \
   public:                                                     \
    const char* GetObjectClassName() const override;           \
    ObjectType GetObjectType() const override;                 \
  };
VELDRIN_LUA_TYPED_MAPS(VELDRIN_LUA_DECLARE_TYPED_MAP)
#undef VELDRIN_LUA_DECLARE_TYPED_MAP

class Store;
// Lets `store` allocate the maps above by their type ids (they sit above the
// object model, so its own registration leaves them out).
void RegisterLuaMapAllocators(Store& store);

#define VELDRIN_LUA_BOXED(T, N) extern template class Boxed<T, N>;
#define VELDRIN_LUA_MAP(...) extern template class __VA_ARGS__;
#include "dm/container_types.def"

}  // namespace veldrin::dm
