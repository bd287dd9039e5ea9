#pragma once

#include <stdexcept>

#include "csg/lua/lua_point_iterator.h"
#include "lib/lua/csg_arguments.h"
#include "lib/lua/register.h"

namespace veldrin::lua::csg {

// Cube3Iterator, Rect2Iterator, Region2Iterator and Region3Iterator: no
// constructors, only the common members.
luabind::scope RegisterIterators(lua_State* L);

// The step function of a generic for over a LuaPointIterator: the state
// is the iterator, the control value is not looked at.
template <typename Shape>
int StepPointIterator(lua_State* L) {
  return ProtectBoundCall(L, [L] {
    luabind::object state(luabind::from_stack(L, 1));
    const auto iterator = luabind::object_cast_nothrow<LuaPointIterator<Shape>*>(state);
    if (!iterator || *iterator == nullptr) {
      throw std::invalid_argument("each_point steps over its own iteration object only");
    }
    const auto cell = (*iterator)->Next();
    if (!cell) return 0;
    luabind::object(L, *cell).push(L);
    return 1;
  });
}

// shape:each_point(): the step function, a new iteration object over the
// shape at index 1, and 1. A region's iteration object holds the region's
// Lua value.
template <typename Shape>
int PushEachPoint(lua_State* L) {
  return ProtectBoundCall(L, [L] {
    luabind::object self(luabind::from_stack(L, 1));
    const auto shape = luabind::object_cast_nothrow<const Shape*>(self);
    if (!shape || *shape == nullptr) {
      throw std::invalid_argument("each_point is called on the value it walks");
    }
    constexpr bool kIsRegion =
        std::is_same_v<Shape, veldrin::csg::Region<double, Shape::Dimension>>;
    // Cells that no int holds would be walked saturated, as other cells.
    if constexpr (kIsRegion) {
      for (const auto& box : (*shape)->GetContents()) ToIntArgument(box, "each_point");
    } else {
      ToIntArgument(**shape, "each_point");
    }
    luabind::object iterator = [&] {
      if constexpr (kIsRegion) {
        return luabind::object(L, LuaPointIterator<Shape>(**shape, self));
      } else {
        return luabind::object(L, LuaPointIterator<Shape>(**shape));
      }
    }();
    lua_pushcfunction(L, &StepPointIterator<Shape>);
    iterator.push(L);
    lua_pushinteger(L, 1);
    return 3;
  });
}

}  // namespace veldrin::lua::csg
