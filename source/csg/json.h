#pragma once

// The JSON shapes of the geometry values: points as {x, y, z}, boxes as
// {min, max[, tag]}, regions as arrays of boxes, quaternions as
// {w, x, y, z}, rays as {origin, direction}, transforms as
// {position, orientation} (no scale) and colours as their "#RRGGBB[AA]" text.
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/quaternion.h"
#include "csg/ray3.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "lib/json/node.h"

namespace veldrin::json {

template <typename S, int D>
struct Convert<csg::Point<S, D>> {
  // Every coordinate is required: std::invalid_argument
  // "malformated Point in json" when one is missing.
  static csg::Point<S, D> As(const Node& node);
  static Node Encode(const csg::Point<S, D>& value);
};

template <typename S, int D>
struct Convert<csg::Cube<S, D>> {
  // A tag that is missing or no 32-bit integer reads as 0.
  static csg::Cube<S, D> As(const Node& node);
  static Node Encode(const csg::Cube<S, D>& value);
};

template <typename S, int D>
struct Convert<csg::Region<S, D>> {
  // The boxes are trusted not to overlap and added with AddUnique.
  static csg::Region<S, D> As(const Node& node);
  static Node Encode(const csg::Region<S, D>& value);
};

#define VELDRIN_CSG_JSON_VALUE(T)       \
  template <>                           \
  struct Convert<T> {                   \
    static T As(const Node& node);      \
    static Node Encode(const T& value); \
  };
// Components read at single precision.
VELDRIN_CSG_JSON_VALUE(csg::Quaternion)
// The direction is taken as written, not normalised.
VELDRIN_CSG_JSON_VALUE(csg::Ray3)
// The scale is neither written nor read (it stays (1, 1, 1)).
VELDRIN_CSG_JSON_VALUE(csg::Transform)
VELDRIN_CSG_JSON_VALUE(csg::Color3)
VELDRIN_CSG_JSON_VALUE(csg::Color4)
#undef VELDRIN_CSG_JSON_VALUE

#define VELDRIN_CSG_INSTANCE(S, D)                  \
  extern template struct Convert<csg::Point<S, D>>; \
  extern template struct Convert<csg::Cube<S, D>>;  \
  extern template struct Convert<csg::Region<S, D>>;
#include "csg/instances.def"

}  // namespace veldrin::json
