/*
 * Turns camera requests into calls on one engine camera node. LookAt and SetOrientation build a
 * whole transform and write it to the node; the queries ask the node again on each call, as this
 * class keeps no copy. RotateToCenterOnScreenCoord turns a screen point into a pick ray and ends
 * in LookAt.
 */
#include "game_engine/legacy_game_engine/kiln_camera.h"

#include <cmath>

#include "csg/matrix4.h"
#include "kiln3d/engine_utils.h"
#include "kiln3d/frustum.h"
#include "kiln3d/k3d_node_api.h"

namespace veldrin::game_engine {
namespace {

using Vector = csg::Point<double, 3>;

constexpr int kViewportWidthParam = 611;
constexpr int kViewportHeightParam = 612;
constexpr int kOrthographicParam = 613;

Vector Cross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Too short a vector becomes zero rather than a blow-up.
Vector Normalised(const Vector& v) {
  const double lengthSquared = v.LengthSquared();
  if (lengthSquared < 1e-6) return Vector();
  return v.Scaled(1.0 / std::sqrt(lengthSquared));
}

// Matrices are stored column by column, four floats each: column 2 fills elements 8 to 10, and the
// fourth element of a column is left alone.
void SetColumn(csg::Matrix4& m, int column, const Vector& v) {
  m[4 * column + 0] = static_cast<float>(v.x);
  m[4 * column + 1] = static_cast<float>(v.y);
  m[4 * column + 2] = static_cast<float>(v.z);
}

Vector Column(const float* m, int column) {
  return Vector(m[4 * column + 0], m[4 * column + 1], m[4 * column + 2]);
}

}  // namespace

KilnCamera::KilnCamera(K3DNode parent, const char* name) { Attach(k3dAddCameraNode(parent, name)); }

bool KilnCamera::LookAt(const csg::Point<double, 3>& target) {
  // z runs from the target back to the camera, so the target lies on the -z side. From (0, 0, 5)
  // towards the origin, z is (0, 0, 1), x is (1, 0, 0) and y is (0, 1, 0).
  const Vector z = Normalised(GetPosition() - target);
  Vector x = Normalised(Cross(Vector(0, 1, 0), z));
  // Straight up or down: world up is no reference, so the -z axis is.
  if (x.LengthSquared() == 0 && z.LengthSquared() != 0) x = Normalised(Cross(Vector(0, 0, -1), z));
  const Vector y = Normalised(Cross(z, x));
  // Starting from the present transform keeps the translation; any scale in the first three
  // columns is replaced by unit axes.
  csg::Matrix4 m = GetTransform();
  SetColumn(m, 0, x);
  SetColumn(m, 1, y);
  SetColumn(m, 2, z);
  return k3dSetNodeTransMat(GetNode(), m.GetData());
}

bool KilnCamera::SetOrientation(const csg::Quaternion& rotation) {
  csg::Matrix4 m(rotation);
  m.SetTranslation(GetTransform().GetTranslation());
  return k3dSetNodeTransMat(GetNode(), m.GetData());
}

csg::Quaternion KilnCamera::GetOrientation() const { return csg::Quaternion(GetTransform()); }

void KilnCamera::GetBasis(csg::Point<double, 3>& forward, csg::Point<double, 3>& up,
                          csg::Point<double, 3>& left) const {
  const float* absolute = nullptr;
  k3dGetNodeTransMats(GetNode(), nullptr, &absolute);
  if (!absolute) {
    forward = up = left = Vector();
    return;
  }
  // The columns are not normalised, so scale in the absolute matrix shows in their lengths.
  // forward is the +z column, the axis LookAt points away from its target.
  forward = Column(absolute, 2);
  up = Column(absolute, 1);
  left = Column(absolute, 0);
}

csg::Point<double, 2> KilnCamera::WorldToScreen(const csg::Point<double, 3>& world) const {
  float sx = 0;
  float sy = 0;
  k3dWorldToScreenPos(GetNode(), static_cast<float>(world.x), static_cast<float>(world.y),
                      static_cast<float>(world.z), &sx, &sy, nullptr, nullptr);
  return csg::Point<double, 2>(sx, sy);
}

std::array<csg::Point<double, 3>, 8> KilnCamera::GetFrustumCorners() const {
  Kiln3D::Frustum frustum;
  k3dGetCameraFrustum(GetNode(), &frustum);
  std::array<csg::Point<double, 3>, 8> corners;
  for (int i = 0; i < 8; ++i) {
    const Kiln3D::Vec3f& c = frustum.getCorner(i);
    corners[i] = Vector(c.x, c.y, c.z);
  }
  return corners;
}

// The three constants go along on each call, so a change of fov also sets those view values again.
void KilnCamera::SetFov(float fov) { k3dSetupCameraView(GetNode(), fov, 1.0f, 2.0f, 500.0f); }

void KilnCamera::SetIsOrthographic(bool on) {
  k3dSetNodeParamI(GetNode(), kOrthographicParam, on ? 1 : 0);
}

void KilnCamera::RotateToCenterOnScreenCoord(const csg::Point<double, 2>& screen) {
  const int width = k3dGetNodeParamI(GetNode(), kViewportWidthParam);
  const int height = k3dGetNodeParamI(GetNode(), kViewportHeightParam);
  // No viewport, no point on it: dividing by it would aim at NaN.
  if (width <= 0 || height <= 0) return;
  float o[3] = {0, 0, 0};
  float d[3] = {0, 0, 0};
  // Screen y counts down from the top while the pick ray takes it from the bottom, both as
  // fractions: (400, 150) in an 800 by 600 viewport becomes 0.5 and 0.75.
  Kiln3DUtils::pickRay(GetNode(), static_cast<float>(screen.x / width),
                       static_cast<float>(1.0 - screen.y / height), &o[0], &o[1], &o[2], &d[0],
                       &d[1], &d[2]);
  LookAt(Vector(o[0] + d[0], o[1] + d[1], o[2] + d[2]));
}

}  // namespace veldrin::game_engine
