/*
 * Builds view and box frustums as six planes, eight corners and an origin, and tests boxes,
 * spheres and other frustums against them. Plane normals point outward, so a negative distance
 * means inside; the culling tests and polygon clipping rely on that sign. The corners run around
 * the near face and then the far face in the same order in each builder, which the plane
 * construction depends on. One of the builders must run before a frustum is queried. Ray and box
 * intersection is separate and keeps its per-ray values in RaySlabs.
 */
#include "kiln3d/frustum.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Kiln3D {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRayMax = 999999.0f;

Plane normalizedPlane(float a, float b, float c, float d) {
  // Dividing d by the same length makes distToPoint return true distances: (0, 0, 2) with d = 4
  // becomes (0, 0, 1) with 2. A zero normal is kept as it is to avoid dividing by zero.
  const float len = Vec3f(a, b, c).length();
  if (len == 0.0f) return Plane(Vec3f(a, b, c), d);
  return Plane(Vec3f(a / len, b / len, c / len), d / len);
}

}  // namespace

Plane::Plane(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
  // The normal points to the side from which a, b, c appear counter-clockwise, so swapping two
  // points flips inside and outside.
  normal = (b - a).cross(c - a).normalized();
  dist = -normal.dot(a);
}

Polygon::Polygon(std::vector<Vec3f> points_) : points(std::move(points_)) {
  // With fewer than three points the plane keeps its default value.
  if (points.size() >= 3) plane = Plane(points[0], points[1], points[2]);
}

Polygon Polygon::clip(const Plane& clipPlane) const {
  std::vector<Vec3f> out;
  if (points.empty()) return Polygon();
  // Starting from the last point makes the closing edge the first one tested. Clipping the square
  // (0,0), (2,0), (2,2), (0,2) at x = 1 with the normal along +x gives (0,0), (1,0), (1,2), (0,2).
  // Points exactly on the plane count as outside, so a face lying in it disappears.
  const Vec3f* prev = &points.back();
  for (const Vec3f& point : points) {
    const bool inside = clipPlane.distToPoint(point) < 0.0f;
    const bool prevInside = clipPlane.distToPoint(*prev) < 0.0f;
    Vec3f crossing;
    if (inside != prevInside && intersectLinePlane(*prev, point, clipPlane, crossing))
      out.push_back(crossing);
    if (inside) out.push_back(point);
    prev = &point;
  }
  return Polygon(std::move(out));
}

bool intersectLinePlane(const Vec3f& p0, const Vec3f& p1, const Plane& plane, Vec3f& point) {
  const Vec3f d = (p1 - p0).normalized();
  const float along = plane.normal.dot(d);
  if (std::fabs(along) < 0.00001f) return false;
  // As d has unit length, t is a distance from p0. It is not limited to the segment, so the point
  // may lie beyond p1 or behind p0; clip calls this only when the ends lie on different sides.
  const float t = -(plane.normal.dot(p0) + plane.dist) / along;
  point = p0 + d * t;
  return true;
}

float rayBoxEntry(const BoundingBox& box, const Vec3f& origin, const Vec3f& direction) {
  return RaySlabs(origin, direction).entry(box);
}

RaySlabs::RaySlabs(const Vec3f& origin, const Vec3f& direction) {
  const float d[3] = {direction.x, direction.y, direction.z};
  _origin[0] = origin.x;
  _origin[1] = origin.y;
  _origin[2] = origin.z;
  for (int axis = 0; axis < 3; ++axis) {
    // A nearly zero component is flagged instead of inverted, which keeps infinities out of entry.
    // The inverses are computed once, so one ray can be tested against many boxes cheaply.
    _parallel[axis] = std::fabs(d[axis]) < 0.000001f;
    _inverse[axis] = _parallel[axis] ? 0.0f : 1.0f / d[axis];
  }
}

float RaySlabs::entry(const BoundingBox& box) const {
  const float lo[3] = {box.min.x, box.min.y, box.min.z};
  const float hi[3] = {box.max.x, box.max.y, box.max.z};
  // Starting at 0 makes a ray that begins inside the box return 0 and rejects boxes behind it. The
  // result counts lengths of the direction vector: from x = 0 with direction (2, 0, 0), a box
  // spanning x 4 to 6 around the ray is entered at 2.
  float tMin = 0.0f, tMax = kRayMax;
  for (int axis = 0; axis < 3; ++axis) {
    if (_parallel[axis]) {
      if (_origin[axis] < lo[axis] || _origin[axis] > hi[axis]) return -1.0f;
      continue;
    }
    float t1 = (lo[axis] - _origin[axis]) * _inverse[axis];
    float t2 = (hi[axis] - _origin[axis]) * _inverse[axis];
    if (t1 > t2) std::swap(t1, t2);
    tMin = std::max(tMin, t1);
    tMax = std::min(tMax, t2);
    // Also refuses NaN bounds, for which both comparisons above fail.
    if (!(tMin <= tMax)) return -1.0f;
  }
  return tMin;
}

void Frustum::buildViewFrustum(const Matrix4f& viewMat, const Matrix4f& projMat) {
  const Matrix4f m = projMat * viewMat;
  auto row = [&](int r, int c) { return m.x[c * 4 + r]; };
  auto plane = [&](int r, float sign) {
    // A point is inside on the left when x >= -w in clip space, so row 3 plus row 0 is positive
    // there. The negation turns the normal outward; the other planes use their own row and sign in
    // the same way.
    return normalizedPlane(-(row(3, 0) + sign * row(r, 0)), -(row(3, 1) + sign * row(r, 1)),
                           -(row(3, 2) + sign * row(r, 2)), -(row(3, 3) + sign * row(r, 3)));
  };
  _planes[Left] = plane(0, 1.0f);
  _planes[Right] = plane(0, -1.0f);
  _planes[Bottom] = plane(1, 1.0f);
  _planes[Top] = plane(1, -1.0f);
  _planes[Near] = plane(2, 1.0f);
  _planes[Far] = plane(2, -1.0f);

  // The view matrix leads from world to camera, so its inverse takes the zero point to the
  // camera's position.
  _origin = viewMat.inverted() * Vec3f();
  const Matrix4f inv = m.inverted();
  static const float kClip[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                    {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  for (int i = 0; i < 8; ++i) {
    const Vec4f p = inv * Vec4f{kClip[i][0], kClip[i][1], kClip[i][2], 1.0f};
    _corners[i] = Vec3f(p.x / p.w, p.y / p.w, p.z / p.w);
  }
}

void Frustum::buildViewFrustum(const Matrix4f& transMat, float left, float right, float bottom,
                               float top, float nearPlane, float farPlane) {
  // The side limits apply at the near plane and grow with distance: near 1 and far 100 turn a left
  // of -0.5 into -50. The near distance must not be zero.
  const float f = farPlane / nearPlane;
  const Vec3f local[8] = {{left, bottom, -nearPlane},        {right, bottom, -nearPlane},
                          {right, top, -nearPlane},          {left, top, -nearPlane},
                          {left * f, bottom * f, -farPlane}, {right * f, bottom * f, -farPlane},
                          {right * f, top * f, -farPlane},   {left * f, top * f, -farPlane}};
  for (int i = 0; i < 8; ++i) _corners[i] = transMat * local[i];
  _origin = transMat * Vec3f();
  // The four side planes pass through the origin, which needs the corner order above to turn their
  // normals outward. Near and far take three corners of their own face.
  _planes[Left] = Plane(_origin, _corners[3], _corners[0]);
  _planes[Right] = Plane(_origin, _corners[1], _corners[2]);
  _planes[Bottom] = Plane(_origin, _corners[0], _corners[1]);
  _planes[Top] = Plane(_origin, _corners[2], _corners[3]);
  _planes[Near] = Plane(_corners[0], _corners[1], _corners[2]);
  _planes[Far] = Plane(_corners[5], _corners[4], _corners[7]);
}

void Frustum::buildViewFrustum(const Matrix4f& transMat, float fov, float aspect, float nearPlane,
                               float farPlane) {
  // The angle is vertical and in degrees. At 90 degrees and near 1, ymax is 1, and an aspect of 2
  // makes xmax 2.
  const float ymax = nearPlane * std::tan(fov * kDegToRad * 0.5f);
  const float xmax = ymax * aspect;
  buildViewFrustum(transMat, -xmax, xmax, -ymax, ymax, nearPlane, farPlane);
}

void Frustum::buildBoxFrustum(const Matrix4f& transMat, float left, float right, float bottom,
                              float top, float front, float back) {
  // For outward normals, front must be the larger local z, such as front 0 and back -10, with left
  // below right and bottom below top.
  const Vec3f local[8] = {{left, bottom, front}, {right, bottom, front}, {right, top, front},
                          {left, top, front},    {left, bottom, back},   {right, bottom, back},
                          {right, top, back},    {left, top, back}};
  for (int i = 0; i < 8; ++i) _corners[i] = transMat * local[i];
  _origin = transMat * Vec3f();
  _planes[Left] = Plane(_corners[0], _corners[3], _corners[7]);
  _planes[Right] = Plane(_corners[2], _corners[1], _corners[6]);
  _planes[Bottom] = Plane(_corners[0], _corners[4], _corners[5]);
  _planes[Top] = Plane(_corners[3], _corners[2], _corners[6]);
  _planes[Near] = Plane(_corners[0], _corners[1], _corners[2]);
  _planes[Far] = Plane(_corners[4], _corners[7], _corners[6]);
}

bool Frustum::cullBox(const BoundingBox& box) const {
  for (const Plane& plane : _planes) {
    // Picks the box corner lying deepest on the inner side of the plane; if even that one is
    // outside, so is the whole box. With normal (1, 0, 0) and dist -5, a box from x 6 to 8 is
    // culled and one from 4 to 8 is kept. A box outside near an edge may still be kept, as no
    // single plane excludes it.
    const Vec3f corner(plane.normal.x <= 0.0f ? box.max.x : box.min.x,
                       plane.normal.y <= 0.0f ? box.max.y : box.min.y,
                       plane.normal.z <= 0.0f ? box.max.z : box.min.z);
    if (plane.distToPoint(corner) > 0.0f) return true;
  }
  return false;
}

bool Frustum::cullSphere(const Vec3f& pos, float radius) const {
  for (const Plane& plane : _planes)
    if (plane.distToPoint(pos) > radius) return true;
  return false;
}

// Only this frustum's planes are tested, so false does not prove an overlap, and swapping the two
// frustums can change the answer. Corners exactly on a plane count as outside.
bool Frustum::cullFrustum(const Frustum& other) const {
  for (const Plane& plane : _planes) {
    bool allOutside = true;
    for (const Vec3f& corner : other._corners) {
      if (plane.distToPoint(corner) < 0.0f) {
        allOutside = false;
        break;
      }
    }
    if (allOutside) return true;
  }
  return false;
}

BoundingBox Frustum::calcAABB() const {
  BoundingBox box;
  for (const Vec3f& corner : _corners) box.addPoint(corner);
  return box;
}

std::vector<Polygon> Frustum::clipBox(const BoundingBox& box) const {
  const Vec3f& a = box.min;
  const Vec3f& b = box.max;
  // Each face wound counter-clockwise seen from outside the box.
  const std::vector<Vec3f> faces[6] = {
      {{a.x, a.y, a.z}, {a.x, a.y, b.z}, {a.x, b.y, b.z}, {a.x, b.y, a.z}},
      {{b.x, a.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z}},
      {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z}, {a.x, a.y, b.z}},
      {{a.x, b.y, a.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z}},
      {{a.x, a.y, a.z}, {a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, a.y, a.z}},
      {{a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}}};
  std::vector<Polygon> out;
  for (const std::vector<Vec3f>& face : faces) {
    Polygon polygon(face);
    // Each plane trims what the previous ones left, and an emptied polygon stays empty. Only parts
    // of the box's own faces come out; no faces are added where the frustum cuts through its
    // interior.
    for (const Plane& plane : _planes) polygon = polygon.clip(plane);
    if (!polygon.points.empty()) out.push_back(std::move(polygon));
  }
  return out;
}

bool Frustum::operator==(const Frustum& other) const {
  for (int i = 0; i < 6; ++i) {
    const Plane& p = _planes[i];
    const Plane& q = other._planes[i];
    // Normals may differ by up to 1e-6 per component, but distances must match exactly. The
    // corners and origin are not compared.
    if (std::fabs(p.normal.x - q.normal.x) > 1e-6f || std::fabs(p.normal.y - q.normal.y) > 1e-6f ||
        std::fabs(p.normal.z - q.normal.z) > 1e-6f || p.dist != q.dist)
      return false;
  }
  return true;
}

}  // namespace Kiln3D
