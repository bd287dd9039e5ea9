#pragma once

#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/quaternion.h"
#include "csg/ray3.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "protocols/veldrin.pb.h"

namespace veldrin::protocol {

// The messages of the geometry values of each scalar type and dimension.
template <typename S, int D>
struct GeometryMessages;

#define VELDRIN_GEOMETRY_MESSAGES(S, D, P, C, R) \
  template <>                                    \
  struct GeometryMessages<S, D> {                \
    using Point = P;                             \
    using Cube = C;                              \
    using Region = R;                            \
  };
VELDRIN_GEOMETRY_MESSAGES(int, 1, point1i, cube1i, region1i)
VELDRIN_GEOMETRY_MESSAGES(int, 2, point2i, cube2i, region2i)
VELDRIN_GEOMETRY_MESSAGES(int, 3, point3i, cube3i, region3i)
VELDRIN_GEOMETRY_MESSAGES(double, 1, point1f, cube1f, region1f)
VELDRIN_GEOMETRY_MESSAGES(double, 2, point2f, cube2f, region2f)
VELDRIN_GEOMETRY_MESSAGES(double, 3, point3f, cube3f, region3f)
#undef VELDRIN_GEOMETRY_MESSAGES

// SaveValue fills a message the caller supplies (a sub-message, or the
// extension of a value cell just taken for writing), every field present
// unless said below; LoadValue overwrites the whole value. Neither fails: an
// absent field reads as 0 unless said below. Boxes are taken as they stand,
// never reordered.

template <typename S, int D>
void SaveValue(const csg::Point<S, D>& value, typename GeometryMessages<S, D>::Point* message);
template <typename S, int D>
void LoadValue(const typename GeometryMessages<S, D>::Point& message, csg::Point<S, D>& value);

// The tag is written also when it is 0.
template <typename S, int D>
void SaveValue(const csg::Cube<S, D>& value, typename GeometryMessages<S, D>::Cube* message);
template <typename S, int D>
void LoadValue(const typename GeometryMessages<S, D>::Cube& message, csg::Cube<S, D>& value);

// One entry per box in the region's order, no colour. Loading replaces the
// boxes with the message's exactly, flat and inverted ones too, and leaves
// the churn as it was. The colour is ignored.
template <typename S, int D>
void SaveValue(const csg::Region<S, D>& value, typename GeometryMessages<S, D>::Region* message);
template <typename S, int D>
void LoadValue(const typename GeometryMessages<S, D>::Region& message, csg::Region<S, D>& value);

// The direction is copied as it stands, not normalised.
void SaveValue(const csg::Ray3& value, ray3f* message);
void LoadValue(const ray3f& message, csg::Ray3& value);

// Channels above 255 keep their low byte; alpha is not written.
void SaveValue(const csg::Color3& value, color* message);
void LoadValue(const color& message, csg::Color3& value);

// An absent alpha reads as 255.
void SaveValue(const csg::Color4& value, color* message);
void LoadValue(const color& message, csg::Color4& value);

// The message holds the scalar part last: converted by name.
void SaveValue(const csg::Quaternion& value, quaternion* message);
void LoadValue(const quaternion& message, csg::Quaternion& value);

// A message without a scale loads as (1, 1, 1); the scale is always saved.
void SaveValue(const csg::Transform& value, transform* message);
void LoadValue(const transform& message, csg::Transform& value);

}  // namespace veldrin::protocol
