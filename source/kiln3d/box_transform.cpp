/*
 * Gives the axis-aligned box around a transformed box by summing extremes for each axis, without
 * visiting the eight corners.
 */
#include "kiln3d/box_transform.h"

#include <algorithm>

namespace Kiln3D {

BoundingBox transformBox(const BoundingBox& box, const Matrix4f& m) {
  if (box.isEmpty()) return box;
  const float mins[3] = {box.min.x, box.min.y, box.min.z};
  const float maxs[3] = {box.max.x, box.max.y, box.max.z};
  float outMin[3], outMax[3];
  for (int i = 0; i < 3; ++i) {
    outMin[i] = outMax[i] = m.x[12 + i];
    for (int j = 0; j < 3; ++j) {
      // x[4 * j + i] is row i, column j. A negative factor swaps the ends: -2 over [1, 3] gives -6
      // and -2.
      const float a = m.x[4 * j + i] * mins[j];
      const float b = m.x[4 * j + i] * maxs[j];
      outMin[i] += std::min(a, b);
      outMax[i] += std::max(a, b);
    }
  }
  return BoundingBox(Vec3f(outMin[0], outMin[1], outMin[2]),
                     Vec3f(outMax[0], outMax[1], outMax[2]));
}

}  // namespace Kiln3D
