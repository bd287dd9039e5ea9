#include "kiln3d/bounding_box.h"

#include <algorithm>

namespace Kiln3D {

bool BoundingBox::makeUnion(const BoundingBox& other) {
  if (other.isEmpty()) return false;
  if (isEmpty()) {
    *this = other;
    return true;
  }
  const BoundingBox before = *this;
  min = {std::min(min.x, other.min.x), std::min(min.y, other.min.y), std::min(min.z, other.min.z)};
  max = {std::max(max.x, other.max.x), std::max(max.y, other.max.y), std::max(max.z, other.max.z)};
  return !(before == *this);
}

void BoundingBox::addPoint(const Vec3f& p) {
  min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
  max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

bool BoundingBox::overlaps(const BoundingBox& other) const {
  return min.x <= other.max.x && other.min.x <= max.x && min.y <= other.max.y &&
         other.min.y <= max.y && min.z <= other.max.z && other.min.z <= max.z;
}

}  // namespace Kiln3D
