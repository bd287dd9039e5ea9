/*
 * Builds the matrix of a transform, blends two transforms and prints one.
 */
#include "csg/transform.h"

#include <ostream>

#include "csg/matrix4.h"
#include "csg/util.h"

namespace veldrin::csg {

Matrix4& Transform::GetMatrix(Matrix4& matrix) const {
  // This assignment replaces the whole matrix, so its old contents do not matter and it has to
  // come first.
  matrix = Matrix4(orientation);
  matrix.SetTranslation(position);
  matrix.Scale(scale);
  return matrix;
}

Transform Interpolate(const Transform& a, const Transform& b, double t) {
  Transform result;
  // Position and scale clamp t to 0..1; slerp receives it as given.
  result.position = Interpolate(a.position, b.position, t);
  result.orientation.slerp(a.orientation, b.orientation, t);
  result.scale = Interpolate(a.scale, b.scale, t);
  return result;
}

std::ostream& operator<<(std::ostream& out, const Transform& transform) {
  return out << "(position: " << transform.position << " orientation: " << transform.orientation
             << ")";
}

}  // namespace veldrin::csg
