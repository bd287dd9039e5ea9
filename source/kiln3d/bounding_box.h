#pragma once

#include <cfloat>

#include "kiln3d/matrix4f.h"

namespace Kiln3D {

// An axis-aligned box in world units. A box whose minimum x exceeds its
// maximum x is empty; a new box is empty with the extreme floats.
struct BoundingBox {
  Vec3f min{FLT_MAX, FLT_MAX, FLT_MAX};
  Vec3f max{-FLT_MAX, -FLT_MAX, -FLT_MAX};

  BoundingBox() = default;
  BoundingBox(const Vec3f& min_, const Vec3f& max_) : min(min_), max(max_) {}

  bool isEmpty() const { return min.x > max.x; }
  bool operator==(const BoundingBox& b) const { return min == b.min && max == b.max; }

  // Widens this box to hold the other; true when anything changed.
  bool makeUnion(const BoundingBox& other);
  // Widens to hold one point.
  void addPoint(const Vec3f& p);
  // Boxes that touch overlap.
  bool overlaps(const BoundingBox& other) const;
};

}  // namespace Kiln3D
