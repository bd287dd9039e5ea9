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
// traced and fetched as the generic map they are (2, "map").
template <typename Base, int Type, const char* Name>
class LuaValueMap : public Base {
 public:
  const char* GetObjectClassName() const override { return Name; }
  ObjectType GetObjectType() const override { return Type; }
};

inline constexpr char kNumberMapName[] = "numbermap";
inline constexpr char kStringMapName[] = "stringmap";
inline constexpr char kPoint2MapName[] = "point2map";
inline constexpr char kPoint3MapName[] = "point3map";

class NumberMap : public LuaValueMap<NumberLuaMap, 6, kNumberMapName> {};
class StringMap : public LuaValueMap<StringLuaMap, 7, kStringMapName> {};
class Point2Map : public LuaValueMap<Point2LuaMap, 8, kPoint2MapName> {};
class Point3Map : public LuaValueMap<Point3LuaMap, 9, kPoint3MapName> {};

#define VELDRIN_LUA_BOXED(T, N) extern template class Boxed<T, N>;
#define VELDRIN_LUA_MAP(...) extern template class __VA_ARGS__;
#include "lib/marshall/lua_container_types.def"

}  // namespace veldrin::dm
