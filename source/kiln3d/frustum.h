#pragma once

#include <vector>

#include "kiln3d/bounding_box.h"
#include "kiln3d/matrix4f.h"

namespace Kiln3D {

// A unit normal and a distance; points with a positive distance lie outside.
struct Plane {
  Vec3f normal;
  float dist = 0.0f;

  Plane() = default;
  Plane(const Vec3f& normal_, float dist_) : normal(normal_), dist(dist_) {}
  // Through three points, the normal along (b - a) x (c - a).
  Plane(const Vec3f& a, const Vec3f& b, const Vec3f& c);

  float distToPoint(const Vec3f& p) const { return normal.dot(p) + dist; }
};

// A convex polygon: its corners in outline order and the plane of the first
// three (all zero with fewer).
struct Polygon {
  std::vector<Vec3f> points;
  Plane plane;

  Polygon() = default;
  explicit Polygon(std::vector<Vec3f> points_);

  // The part on the inner side of the plane (distance below 0).
  Polygon clip(const Plane& clipPlane) const;
};

// The crossing of the line through p0 and p1 with the plane; false when the
// line runs parallel to it.
bool intersectLinePlane(const Vec3f& p0, const Vec3f& p1, const Plane& plane, Vec3f& point);

// Where a ray from origin along a unit direction enters the box, searched
// from 0 to 999999 (0 from inside); -1 when it misses.
float rayBoxEntry(const BoundingBox& box, const Vec3f& origin, const Vec3f& direction);

// The same test for many boxes and one ray: the reciprocals of the
// direction are taken once. An axis whose direction is below 0.000001 in
// size needs the origin inside that slab.
class RaySlabs {
 public:
  RaySlabs(const Vec3f& origin, const Vec3f& direction);
  float entry(const BoundingBox& box) const;

 private:
  float _origin[3];
  float _inverse[3];
  bool _parallel[3];
};

class Frustum {
 public:
  enum PlaneIndex { Left, Right, Bottom, Top, Near, Far };

  // From the rows of projection x view; corners from its inverse.
  void buildViewFrustum(const Matrix4f& viewMat, const Matrix4f& projMat);
  void buildViewFrustum(const Matrix4f& transMat, float left, float right, float bottom, float top,
                        float nearPlane, float farPlane);
  // Field of view in degrees.
  void buildViewFrustum(const Matrix4f& transMat, float fov, float aspect, float nearPlane,
                        float farPlane);
  void buildBoxFrustum(const Matrix4f& transMat, float left, float right, float bottom, float top,
                       float front, float back);

  // True when the box lies wholly outside one plane; touching is inside.
  bool cullBox(const BoundingBox& box) const;
  bool cullSphere(const Vec3f& pos, float radius) const;
  // True when the other frustum's corners all lie outside one plane.
  bool cullFrustum(const Frustum& other) const;
  BoundingBox calcAABB() const;
  // The faces of the box cut by the six planes; faces cut away are left out.
  std::vector<Polygon> clipBox(const BoundingBox& box) const;

  // Normals within 1e-6, distances exactly equal; origin and corners are
  // not compared.
  bool operator==(const Frustum& other) const;
  bool operator!=(const Frustum& other) const { return !(*this == other); }

  const Plane& getPlane(int i) const { return _planes[i]; }
  const Vec3f& getOrigin() const { return _origin; }
  // 0 to 3 near (left-bottom, right-bottom, right-top, left-top), 4 to 7 far.
  const Vec3f& getCorner(int i) const { return _corners[i]; }

 private:
  Plane _planes[6];
  Vec3f _origin;
  Vec3f _corners[8];
};

}  // namespace Kiln3D
