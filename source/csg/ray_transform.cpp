/*
 * Carries a ray through one matrix that is filled in stages.
 */
#include "csg/ray_transform.h"

#include "csg/matrix4.h"

namespace veldrin::csg {

Ray3 Transformed(const Ray3& ray, float scale, const Quaternion& rotation,
                 const Point<double, 3>& translation) {
  Matrix4 m(rotation);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.At(r, c) *= scale;
  // Multiplied before the translation is set, so the offset moves only the origin.
  Point<double, 3> direction = m * ray.direction;
  direction.Normalize();
  m.SetTranslation(translation);
  return Ray3(m * ray.origin, direction);
}

}  // namespace veldrin::csg
