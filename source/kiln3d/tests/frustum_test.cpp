/*
 * Checks the math behind culling and clipping with small cases whose answers can be worked out by
 * hand: matrices, frustum planes, polygon cuts, ray entry into a box and box unions. It calls the
 * math types directly and sets up no engine or device. Where one function has many cases, they
 * stand in a table whose loop traces the row's name, so a failure inside a shared helper still
 * tells which case broke. View frustums here look along -z from the eye and have planes whose
 * normals point outwards, which decides the signs expected in the tests.
 */
#include "kiln3d/frustum.h"

#include <gtest/gtest.h>

#include <cfloat>

#include "kiln3d/bounding_box.h"
#include "kiln3d/matrix4f.h"

namespace Kiln3D {
namespace {

BoundingBox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return BoundingBox(Vec3f(x0, y0, z0), Vec3f(x1, y1, z1));
}

// Compares component by component, so the tolerance bounds the error on each axis and not the
// distance between the points.
void ExpectNear(const Vec3f& a, const Vec3f& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// An OpenGL projection in column-major order: x[11] = -1 makes w = -z, and depth runs from -1 at
// the near plane to 1 at the far one. With n = 1 and f = 100, z = -1 gives (101 - 200) / 99 = -1
// with w = 1.
Matrix4f Perspective(float l, float r, float b, float t, float n, float f) {
  Matrix4f m;
  m.x[0] = 2 * n / (r - l);
  m.x[5] = 2 * n / (t - b);
  m.x[8] = (r + l) / (r - l);
  m.x[9] = (t + b) / (t - b);
  m.x[10] = -(f + n) / (f - n);
  m.x[11] = -1;
  m.x[14] = -2 * f * n / (f - n);
  // A default matrix is the identity, so this 1 has to be cleared or w would become 1 - z.
  m.x[15] = 0;
  return m;
}

// A camera at (10, 0, 0) turned 90 degrees about y looks along -x.
Matrix4f CameraTransform() {
  return Matrix4f::fromTransform(Vec3f(10, 0, 0), Vec3f(0, 90, 0), Vec3f(1, 1, 1));
}

TEST(Matrix4f, ProductInverseAndDeterminant) {
  const Matrix4f m = Matrix4f::fromTransform(Vec3f(1, 2, 3), Vec3f(30, 45, 60), Vec3f(2, 3, 4));
  // Rotation and translation leave the determinant alone, so it is the product of the scales: 2 *
  // 3 * 4 = 24.
  EXPECT_NEAR(m.determinant(), 24.0f, 1e-3f);
  const Matrix4f identity = m * m.inverted();
  // The diagonal sits at 0, 5, 10 and 15, the multiples of 5.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(identity.x[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f);
  // The product applies the right factor first.
  ExpectNear(Matrix4f::translation(1, 0, 0) * Matrix4f::scaling(2, 2, 2) * Vec3f(1, 1, 1),
             Vec3f(3, 2, 2));
  // Clearing one diagonal element flattens the x axis. Such a matrix has no inverse, and
  // inverted() must answer with the identity.
  Matrix4f zero;
  zero.x[0] = 0.0f;
  EXPECT_EQ(zero.determinant(), 0.0f);
  EXPECT_EQ(zero.inverted(), Matrix4f());
}

// Multiplying from the left means a later scale also scales the translation already there: (1, 2,
// 3) becomes (2, 6, 12). A later translate is not scaled and stays (5, 6, 7). Small whole numbers
// are exact in float, so plain equality works.
TEST(Matrix4f, ScaleAndTranslateMultiplyFromTheLeft) {
  Matrix4f m = Matrix4f::translation(1, 2, 3);
  m.scale(2, 3, 4);
  EXPECT_EQ(m, Matrix4f::scaling(2, 3, 4) * Matrix4f::translation(1, 2, 3));
  Matrix4f n = Matrix4f::scaling(2, 2, 2);
  n.translate(5, 6, 7);
  EXPECT_EQ(n, Matrix4f::translation(5, 6, 7) * Matrix4f::scaling(2, 2, 2));
}

struct DecomposeCase {
  const char* name;
  Vec3f trans, rot, scale;
  Vec3f expectRot, expectScale;
};

// One matrix can come from several sets of angles and scales, so a row states which set decompose
// has to report. For the mirrored row, a half turn about x with scale (-2, -1, -1) would give the
// same matrix, yet no turn and (-2, 1, 1) is expected.
const DecomposeCase kDecomposeCases[] = {
    {"turn about y", {1, 2, 3}, {0, 90, 0}, {2, 2, 2}, {0, 90, 0}, {2, 2, 2}},
    {"all three axes", {0, 0, 0}, {20, 30, 40}, {1, 2, 3}, {20, 30, 40}, {1, 2, 3}},
    // The sine of x is 1: rotation y is reported 0 and z takes the rest.
    {"x at 90 degrees", {0, 0, 0}, {90, 0, 0}, {1, 1, 1}, {90, 0, 0}, {1, 1, 1}},
    {"mirrored", {0, 0, 0}, {0, 0, 0}, {-2, 1, 1}, {0, 0, 0}, {-2, 1, 1}},
};

TEST(Matrix4f, DecomposeGivesBackTranslationRotationAndScale) {
  for (const DecomposeCase& c : kDecomposeCases) {
    SCOPED_TRACE(c.name);
    Vec3f t, r, s;
    Matrix4f::fromTransform(c.trans, c.rot, c.scale).decompose(t, r, s);
    ExpectNear(t, c.trans);
    // Angles need the wider tolerance because near 90 degrees the sine is almost flat: a sine
    // about 6e-8 below 1, one float step, is already about 0.02 degrees off.
    ExpectNear(r, c.expectRot, 2e-2f);
    ExpectNear(s, c.expectScale);
  }
}

TEST(Matrix4f, DecomposeOfAZeroAxisLeavesTheRotation) {
  // The sevens mark r as untouched. With x scaled to 0 the rotation can't be recovered, while
  // translation and scale still have to be written.
  Vec3f t, r(7, 7, 7), s;
  Matrix4f::fromTransform(Vec3f(1, 2, 3), Vec3f(10, 0, 0), Vec3f(0, 1, 1)).decompose(t, r, s);
  ExpectNear(t, Vec3f(1, 2, 3));
  EXPECT_EQ(s.x, 0.0f);
  EXPECT_EQ(r, Vec3f(7, 7, 7));
}

TEST(Matrix4f, TemplateRotationAboutXMapsYOntoZ) {
  ExpectNear(Matrix4f::fromTransform({}, Vec3f(90, 0, 0), Vec3f(1, 1, 1)) * Vec3f(0, 1, 0),
             Vec3f(0, 0, 1));
  // Qy x Qx x Qz: z turns first, then x, then y.
  const Matrix4f m = Matrix4f::fromTransform({}, Vec3f(90, 90, 0), Vec3f(1, 1, 1));
  // The x turn takes y onto z, then the y turn takes z onto x. In the opposite order the y turn
  // would leave the vector alone and the result would be (0, 0, 1).
  ExpectNear(m * Vec3f(0, 1, 0), Vec3f(1, 0, 0));
}

struct CullCase {
  const char* name;
  BoundingBox box;
  bool culled;
};

TEST(Frustum, CullBoxTellsBoxesOutsideOnePlane) {
  Frustum frustum;
  // With edges at 1 on a near plane at distance 1, the sides slope at 45 degrees, so at depth z
  // the inside reaches from -|z| to |z|. At z = -10 the left limit is x = -10, which puts a box
  // ending at x = -20 outside. A box that only touches a plane is kept.
  frustum.buildViewFrustum(Matrix4f(), -1, 1, -1, 1, 1, 100);
  const CullCase cases[] = {
      {"inside", Box(-0.5f, -0.5f, -10, 0.5f, 0.5f, -5), false},
      {"straddles the near plane", Box(-0.5f, -0.5f, -2, 0.5f, 0.5f, 5), false},
      {"straddles the left plane", Box(-50, -0.5f, -20, 0, 0.5f, -10), false},
      {"behind the eye", Box(-1, -1, 1, 1, 1, 5), true},
      {"beyond the far plane", Box(-1, -1, -300, 1, 1, -200), true},
      {"left of the left plane", Box(-50, -1, -10, -20, 1, -5), true},
      {"touches the near plane from inside", Box(-0.5f, -0.5f, -5, 0.5f, 0.5f, -1), false},
  };
  for (const CullCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frustum.cullBox(c.box), c.culled);
  }
  // This centre is 0.5 outside the near plane at z = -1, less than the radius, so the sphere
  // reaches in. The next one is 6 away and doesn't.
  EXPECT_FALSE(frustum.cullSphere(Vec3f(0, 0, -0.5f), 1.0f));
  EXPECT_TRUE(frustum.cullSphere(Vec3f(0, 0, 5), 1.0f));
}

TEST(Frustum, ViewAndProjectionGiveTheSameFrustumAsTheTransformation) {
  const Matrix4f camera = CameraTransform();
  Frustum fromMatrices, fromTransform;
  // This form takes the view matrix, the inverse of the camera's transform, where the other form
  // takes the transform itself. Mixing them up would move the frustum.
  fromMatrices.buildViewFrustum(camera.inverted(), Perspective(-1, 1, -0.5f, 0.5f, 1, 100));
  fromTransform.buildViewFrustum(camera, -1, 1, -0.5f, 0.5f, 1, 100);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ExpectNear(fromMatrices.getPlane(i).normal, fromTransform.getPlane(i).normal);
    EXPECT_NEAR(fromMatrices.getPlane(i).dist, fromTransform.getPlane(i).dist, 1e-3f);
  }
  for (int i = 0; i < 8; ++i)
    ExpectNear(fromMatrices.getCorner(i), fromTransform.getCorner(i), 2e-3f);
  ExpectNear(fromMatrices.getOrigin(), Vec3f(10, 0, 0));
  // The near left-bottom corner, seen along -x from (10, 0, 0).
  ExpectNear(fromTransform.getCorner(0), Vec3f(9, -0.5f, 1));
  // The camera looks along -x, so a near normal of +x points back at the eye, out of the frustum.
  ExpectNear(fromTransform.getPlane(Frustum::Near).normal, Vec3f(1, 0, 0));
}

TEST(Frustum, FieldOfViewFormAndBoxFrustum) {
  Frustum byFov, byPlanes;
  // Half of 90 degrees has tangent 1, so at near 1 the top is 1 and, with aspect 2, the right edge
  // is 2: the same planes as below.
  byFov.buildViewFrustum(Matrix4f(), 90.0f, 2.0f, 1.0f, 50.0f);
  byPlanes.buildViewFrustum(Matrix4f(), -2, 2, -1, 1, 1, 50);
  EXPECT_TRUE(byFov == byPlanes);

  Frustum box;
  // The box form takes near and far as signed z values, -1 and -10, and not as the positive
  // distances of the view forms.
  box.buildBoxFrustum(Matrix4f(), -1, 1, -2, 2, -1, -10);
  const BoundingBox aabb = box.calcAABB();
  EXPECT_EQ(aabb, Box(-1, -2, -10, 1, 2, -1));
  EXPECT_FALSE(box.cullBox(Box(-0.5f, -0.5f, -5, 0.5f, 0.5f, -4)));
  EXPECT_TRUE(box.cullBox(Box(2, -0.5f, -5, 3, 0.5f, -4)));
  EXPECT_TRUE(box.cullBox(Box(-0.5f, -0.5f, -20, 0.5f, 0.5f, -11)));
}

TEST(Frustum, EqualityComparesPlanesOnly) {
  Frustum a, b, c;
  a.buildViewFrustum(Matrix4f(), -1, 1, -1, 1, 1, 100);
  b.buildViewFrustum(Matrix4f(), -1, 1, -1, 1, 1, 100);
  // A shift along z turns no plane, so the normals stay the same and only the distances can tell
  // the two apart.
  c.buildViewFrustum(Matrix4f::translation(0, 0, 0.001f), -1, 1, -1, 1, 1, 100);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
}

TEST(Frustum, CullFrustumNeedsAllCornersOutsideOnePlane) {
  Frustum a, near, behind;
  a.buildViewFrustum(Matrix4f(), -1, 1, -1, 1, 1, 100);
  // Seen from a, this frustum covers z = -51 to -60 and lies inside. The next one is turned round
  // at z = 10 and covers z = 11 to 15, wholly outside a's near plane.
  near.buildViewFrustum(Matrix4f::translation(0, 0, -50), -1, 1, -1, 1, 1, 10);
  behind.buildViewFrustum(
      Matrix4f::fromTransform(Vec3f(0, 0, 10), Vec3f(0, 180, 0), Vec3f(1, 1, 1)), -1, 1, -1, 1, 1,
      5);
  EXPECT_FALSE(a.cullFrustum(near));
  EXPECT_TRUE(a.cullFrustum(behind));
}

TEST(Frustum, ClipBoxKeepsTheFacesInsideAndCutsTheOthers) {
  Frustum frustum;
  frustum.buildViewFrustum(Matrix4f(), -1, 1, -1, 1, 1, 100);
  // A box that holds the whole near end: every face is cut to the frustum.
  const std::vector<Polygon> cut = frustum.clipBox(Box(-100, -100, -10, 100, 100, 10));
  ASSERT_EQ(cut.size(), 1u);  // only the face at z = -10 crosses the inside
  for (const Vec3f& p : cut[0].points) {
    EXPECT_NEAR(p.z, -10.0f, 1e-3f);
    // The sides slope at 45 degrees, so at z = -10 the cut face is a square reaching 10 each way,
    // with a little room for rounding.
    EXPECT_LE(std::fabs(p.x), 10.001f);
    EXPECT_LE(std::fabs(p.y), 10.001f);
  }
  EXPECT_EQ(cut[0].points.size(), 4u);
  EXPECT_TRUE(frustum.clipBox(Box(50, 50, 1, 60, 60, 2)).empty());
  EXPECT_EQ(frustum.clipBox(Box(-0.5f, -0.5f, -5, 0.5f, 0.5f, -4)).size(), 6u);
}

TEST(Polygon, ClipKeepsTheInnerPartWithTheCrossings) {
  const Polygon square({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
  ExpectNear(square.plane.normal, Vec3f(0, 0, 1));
  // Inside is x < 1.
  const Polygon half = square.clip(Plane(Vec3f(1, 0, 0), -1.0f));
  ASSERT_EQ(half.points.size(), 4u);
  ExpectNear(half.points[0], Vec3f(0, 0, 0));
  ExpectNear(half.points[1], Vec3f(1, 0, 0));
  ExpectNear(half.points[2], Vec3f(1, 2, 0));
  ExpectNear(half.points[3], Vec3f(0, 2, 0));
  // Here the plane's value is x + 5, positive at each corner, so the whole square is outside and
  // no point remains.
  EXPECT_TRUE(square.clip(Plane(Vec3f(1, 0, 0), 5.0f)).points.empty());
  // Two points span no plane, so the normal stays zero.
  EXPECT_EQ(Polygon({{0, 0, 0}, {1, 0, 0}}).plane.normal, Vec3f());
}

TEST(Polygon, LineParallelToThePlaneHasNoCrossing) {
  Vec3f point(9, 9, 9);
  const Plane plane(Vec3f(0, 1, 0), -1.0f);
  // With no crossing the function must return false and leave the output point as it was, hence
  // the nines.
  EXPECT_FALSE(intersectLinePlane(Vec3f(0, 0, 0), Vec3f(5, 0.00002f, 0), plane, point));
  EXPECT_EQ(point, Vec3f(9, 9, 9));
  ASSERT_TRUE(intersectLinePlane(Vec3f(0, 0, 0), Vec3f(0, 4, 0), plane, point));
  ExpectNear(point, Vec3f(0, 1, 0));
}

// The entry is the distance along the direction: 0 when the ray starts inside the box, -1 when no
// entry is found.
struct RayCase {
  const char* name;
  Vec3f origin, direction;
  float entry;
};

TEST(RayBoxEntry, SlabTestGivesTheEntryDistance) {
  // The diagonal ray reaches the edge x = y = 0 after sqrt(2). The last ray points at the box from
  // 2,000,000 away and still gets -1, since the search has a limit.
  const BoundingBox box = Box(0, 0, 0, 10, 10, 10);
  const RayCase cases[] = {
      {"from inside", {5, 5, 5}, {1, 0, 0}, 0.0f},
      {"pointing away", {-5, 5, 5}, {-1, 0, 0}, -1.0f},
      {"entering", {-5, 5, 5}, {1, 0, 0}, 5.0f},
      {"parallel outside the slab", {-5, 20, 5}, {1, 0, 0}, -1.0f},
      {"diagonal", {-1, -1, 5}, {0.70710678f, 0.70710678f, 0}, 1.4142135f},
      {"beyond the search range", {-2e6f, 5, 5}, {1, 0, 0}, -1.0f},
  };
  for (const RayCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(rayBoxEntry(box, c.origin, c.direction), c.entry, 1e-4f);
  }
}

TEST(BoundingBox, UnionReportsWhetherItGrew) {
  BoundingBox empty;
  EXPECT_TRUE(empty.isEmpty());
  BoundingBox a = Box(0, 0, 0, 1, 1, 1);
  // An empty box adds nothing and must not pull the bounds anywhere. In the other direction, at
  // the end of the test, an empty box takes over the bounds of the other one exactly.
  EXPECT_FALSE(a.makeUnion(empty));
  EXPECT_FALSE(a.makeUnion(Box(0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 0.8f)));
  EXPECT_TRUE(a.makeUnion(Box(-1, 0, 0, 0.5f, 2, 0.5f)));
  EXPECT_EQ(a, Box(-1, 0, 0, 1, 2, 1));
  EXPECT_TRUE(empty.makeUnion(a));
  EXPECT_EQ(empty, a);
}

}  // namespace
}  // namespace Kiln3D
