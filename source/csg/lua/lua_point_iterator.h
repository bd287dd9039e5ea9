#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "csg/cube.h"
#include "csg/iterators.h"
#include "csg/region.h"
#include "csg/util.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::csg {

template <typename Shape>
struct PointIteratorOf;
template <>
struct PointIteratorOf<veldrin::csg::Cube<double, 3>> {
  using type = veldrin::csg::Cube3fPointIterator;
};
template <>
struct PointIteratorOf<veldrin::csg::Cube<double, 2>> {
  using type = veldrin::csg::Rect2fPointIterator;
};
template <>
struct PointIteratorOf<veldrin::csg::Region<double, 2>> {
  using type = veldrin::csg::Region2fPointIterator;
};
template <>
struct PointIteratorOf<veldrin::csg::Region<double, 3>> {
  using type = veldrin::csg::Region3fPointIterator;
};

// The state of an each_point loop. A box is copied; a region is walked
// where it stands, with its Lua value held so that it lives as long as the
// walk, and the walk ends when the region no longer has the box it stood
// on (a script changed it inside the loop).
template <typename Shape>
class LuaPointIterator {
 public:
  using Cell = veldrin::csg::Point<double, Shape::Dimension>;

  explicit LuaPointIterator(const Shape& box) : iterator_(box) {}
  LuaPointIterator(const Shape& region, luabind::object owner)
      : iterator_(region), owner_(std::move(owner)), region_(&region) {}

  // The next cell as a real point, or nothing once the walk is over.
  std::optional<Cell> Next() {
    if (iterator_.IsFinished()) return std::nullopt;
    if constexpr (kIsRegion) {
      if (iterator_.GetBoxIndex() >= region_->GetContents().size()) return std::nullopt;
    }
    const Cell cell = veldrin::csg::ToFloat(*iterator_);
    ++iterator_;
    return cell;
  }

 private:
  static constexpr bool kIsRegion =
      std::is_same_v<Shape, veldrin::csg::Region<double, Shape::Dimension>>;

  typename PointIteratorOf<Shape>::type iterator_;
  luabind::object owner_;
  const Shape* region_ = nullptr;
};

}  // namespace veldrin::lua::csg
