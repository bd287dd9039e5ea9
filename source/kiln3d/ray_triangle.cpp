#include "kiln3d/ray_triangle.h"

namespace Kiln3D {

bool rayTriangleIntersection(const Vec3f& rayOrig, const Vec3f& rayDir, const Vec3f& v0,
                             const Vec3f& v1, const Vec3f& v2, Vec3f& hit) {
  const Vec3f edge1 = v1 - v0;
  const Vec3f edge2 = v2 - v0;
  const Vec3f p = rayDir.cross(edge2);
  const float det = edge1.dot(p);
  // Parallel to the plane, or nearly so.
  if (det > -1e-6f && det < 1e-6f) return false;
  const float inv = 1.0f / det;
  const Vec3f t = rayOrig - v0;
  const float u = t.dot(p) * inv;
  if (u < 0.0f || u > 1.0f) return false;
  const Vec3f q = t.cross(edge1);
  const float v = rayDir.dot(q) * inv;
  if (v < 0.0f || u + v > 1.0f) return false;
  const float dist = edge2.dot(q) * inv;
  if (dist < 0.0f) return false;
  const Vec3f point = rayOrig + rayDir * dist;
  const Vec3f toHit = point - rayOrig;
  // Past the end of the segment, or behind its start.
  if (rayDir.dot(toHit) < 0.0f || toHit.length() > rayDir.length()) return false;
  hit = point;
  return true;
}

}  // namespace Kiln3D
