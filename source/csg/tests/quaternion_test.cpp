/*
 * Checks quaternions by rotating known points, by comparing components and by going through
 * matrices and back. Components are given in the order w, x, y, z and angles in radians. Since q
 * and -q are the same rotation but differ in ExpectNear, the expected values also fix the sign
 * that an operation returns.
 */
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "csg/matrix3.h"
#include "csg/matrix4.h"
#include "csg/quaternion.h"
#include "csg/ray_transform.h"

namespace veldrin::csg {
namespace {

using P3 = Point<double, 3>;
// This falls short of pi by about 3e-15, far below the 1e-9 tolerance of ExpectNear.
const double kPi = 3.14159265358979;

void ExpectNear(const P3& a, const P3& b, double tolerance = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

void ExpectNear(const Quaternion& a, const Quaternion& b, double tolerance = 1e-9) {
  EXPECT_NEAR(a.w, b.w, tolerance);
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(Quaternion, DefaultIsTheIdentity) {
  const Quaternion q;
  EXPECT_TRUE(q.is_identity());
  EXPECT_TRUE(q.is_unit());
  EXPECT_EQ(q.rotate(P3(1, -2, 3)), P3(1, -2, 3));
}

TEST(Quaternion, AxisAngleRotatesAndSnapsTinyComponents) {
  const Quaternion q(P3(0, 0, 2), kPi / 2);
  const P3 turned = q.rotate(P3(1, 0, 0));
  EXPECT_EQ(turned.x, 0.0);  // snapped, not 6e-17
  EXPECT_DOUBLE_EQ(turned.y, 1.0);
  EXPECT_EQ(Quaternion(P3(0, 0, 0), 1.3), Quaternion());
  // Composition runs right to left: about z first, then about x.
  const Quaternion both = Quaternion(P3(1, 0, 0), kPi / 2) * q;
  // The turn about z takes x to y, then the turn about x takes y to z; the other order would end
  // at y.
  ExpectNear(both.rotate(P3(1, 0, 0)), P3(0, 0, 1));
}

TEST(Quaternion, FromTwoVectors) {
  const double h = std::sqrt(0.5);
  ExpectNear(Quaternion(P3(1, 0, 0), P3(0, 1, 0)), Quaternion(h, 0, 0, h));
  // Opposite vectors leave the axis open; a half turn about -y is the one chosen.
  ExpectNear(Quaternion(P3(1, 0, 0), P3(-1, 0, 0)), Quaternion(0, 0, -1, 0));
  ExpectNear(Quaternion(P3(0, 0, 0), P3(0, 0, 0)), Quaternion());
  const Quaternion q(P3(1, 2, 3), P3(-3, 1, 0.5));
  ExpectNear(q.rotate(P3(1, 2, 3) * (1 / std::sqrt(14.0))),
             P3(-3, 1, 0.5) * (1 / std::sqrt(10.25)));
}

TEST(Quaternion, EqualityUsesTheTolerance) {
  const Quaternion a(0.5, 0.5, 0.5, 0.5);
  EXPECT_TRUE(a == Quaternion(0.5 + 5e-7, 0.5, 0.5, 0.5 - 5e-7));
  EXPECT_FALSE(a == Quaternion(0.5, 0.5, 0.5 + 2e-6, 0.5));
  EXPECT_TRUE(a != Quaternion(0.5, 0.5, 0.5 + 2e-6, 0.5));
}

TEST(Quaternion, HamiltonProductAndInverse) {
  const Quaternion i(0, 1, 0, 0), j(0, 0, 1, 0), k(0, 0, 0, 1);
  ExpectNear(i * j, k);
  ExpectNear(j * i, -k);
  const Quaternion q(2, 1, -1, 0.5);
  // The squared length of q is 6.25, so the conjugate alone would not be the inverse.
  ExpectNear(q * q.inverse(), Quaternion());
  Quaternion inverted = q;
  inverted.invert();
  ExpectNear(inverted, q.inverse());
  Quaternion zero(0, 0, 0, 0);
  // Inverting zero leaves it zero instead of dividing by a zero length.
  zero.invert();
  EXPECT_TRUE(zero.is_zero());
  Quaternion n = q;
  n.normalize();
  EXPECT_TRUE(n.is_unit());
  ExpectNear(n.conjugated(), n.inverse());
}

TEST(Quaternion, AxisAngleReadBack) {
  P3 axis;
  double angle;
  Quaternion(P3(0, -1, 0), 1.0).get_axis_angle_positive(axis, angle);
  ExpectNear(axis, P3(0, 1, 0));
  // One radian about -y is a full turn minus 1 about +y. The expected value uses a full turn
  // rounded to single precision, 6.28318548.
  EXPECT_NEAR(angle, 5.2831854820251465, 1e-12);
  Quaternion().get_axis_angle_positive(axis, angle);
  EXPECT_EQ(axis, P3(0, 0, 0));
  EXPECT_EQ(angle, 0);
  // Just past unit length through rounding: a real angle, not NaN.
  Quaternion(1 + 1e-9, 0, 0, 0).get_axis_angle(axis, angle);
  EXPECT_EQ(angle, 0);
}

TEST(Quaternion, EulerAnglesInvertTheAngleConstructor) {
  struct Case {
    P3 angles;
    P3 expected;
  };
  // With the z angle at pi / 2 the x and y angles turn about the same axis, so x reads back as 0
  // and y takes both: 0.2 + 0.3 = 0.5, or 0.2 - 0.3 = -0.1 at -pi / 2.
  const Case cases[] = {
      {P3(0.3, 0, 0), P3(0.3, 0, 0)},
      {P3(0, 0.3, 0), P3(0, 0.3, 0)},
      {P3(0, 0, 0.3), P3(0, 0, 0.3)},
      {P3(0.3, 0.5, 0.2), P3(0.3, 0.5, 0.2)},
      {P3(0.3, 0.2, kPi / 2), P3(0, 0.5, 1.5707963705062866)},
      {P3(0.3, 0.2, -kPi / 2), P3(0, -0.1, -1.5707963705062866)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.angles);
    ExpectNear(Quaternion(c.angles).get_euler_angle(), c.expected, 1e-9);
  }
}

TEST(Quaternion, ThreeAnglesMatchTheMatrixEulerAngles) {
  const Quaternion q(0.4, -0.2, 0.7);
  EXPECT_EQ(Matrix4(q), Matrix4::FromEulerAngles(0.4f, -0.2f, 0.7f));
  const Matrix3 m = Matrix3::FromEulerAngles(0.4f, -0.2f, 0.7f);
  ExpectNear(Quaternion(m), q, 1e-6);
  // A rotation by more than a half turn goes through the trace <= 0 branch.
  const Quaternion big(P3(1, 2, -1), 3.0);
  // The trace is 1 + 2 cos(3.0), about -0.98.
  ExpectNear(Quaternion(Matrix4(big)), big, 1e-6);
}

TEST(Quaternion, MatrixOfANonUnitQuaternionIsThatOfItsNormalisedCopy) {
  Quaternion q(P3(0.3, 1, 0), 0.8);
  const Matrix4 expected(q);
  q *= 2.0;
  EXPECT_EQ(Matrix4(q), expected);
}

TEST(Quaternion, Interpolation) {
  const Quaternion a(P3(0, 1, 0), 0.2), b(P3(0, 1, 0), 1.0);
  Quaternion r;
  // Equal ends have no angle between them, so a slerp that divided by its sine would give NaN
  // here.
  r.slerp(a, a, 0.3);
  ExpectNear(r, a);
  r.slerp(a, b, 0.5);
  ExpectNear(r, Quaternion(P3(0, 1, 0), 0.6));
  // The far sign of b: slerp and lerp take the shorter arc.
  r.slerp(a, -b, 0.5);
  ExpectNear(r, -Quaternion(P3(0, 1, 0), 0.6));
  const Quaternion q1(0, 1, 0, 0), q2(0, -0.5, 0.5, 0);
  r.lerp(q1, q2, 0);
  // The dot product of q1 and q2 is -0.5, so q1 is negated to take the shorter arc, and t = 0
  // returns -q1.
  ExpectNear(r, -q1);
  r.approx_slerp(a, b, 0.5);
  r.normalize();
  ExpectNear(r, Quaternion(P3(0, 1, 0), 0.6), 1e-3);
}

TEST(Quaternion, SwingTwistDecomposition) {
  Quaternion swing, twist;
  const Quaternion aboutY(P3(0, 1, 0), 0.7);
  aboutY.swing_twist_decomposition(P3(0, 1, 0), swing, twist);
  ExpectNear(twist, aboutY);
  EXPECT_TRUE(swing.is_identity());
  const Quaternion mixed(P3(1, 1, 0.5), 1.1);
  mixed.swing_twist_decomposition(P3(0, 1, 0), swing, twist);
  ExpectNear(swing * twist, mixed);
  // A half turn about x has no twist about y: the parts stay unit.
  const Quaternion half(P3(1, 0, 0), kPi);
  half.swing_twist_decomposition(P3(0, 1, 0), swing, twist);
  // The half turn has no y component and its w is about 0, so there is nothing to normalise into a
  // twist.
  EXPECT_TRUE(twist.is_identity());
  ExpectNear(swing * twist, half);
}

TEST(Quaternion, LookAt) {
  Quaternion q;
  q.look_at(P3(1, 2, 4), P3(1, 2, 3));
  // The quaternion turns +z towards the first point as seen from the second, here already (0, 0,
  // 1).
  EXPECT_TRUE(q.is_identity());
  q.look_at(P3(3, 0, 0), P3(0, 0, 0));
  ExpectNear(q.rotate(P3(0, 0, 1)), P3(1, 0, 0));
  // Straight up and down: unit results that turn +z to the view direction.
  for (double dy : {1.0, -1.0}) {
    q.look_at(P3(0, dy, 0), P3(0, 0, 0));
    EXPECT_TRUE(q.is_unit());
    ExpectNear(q.rotate(P3(0, 0, 1)), P3(0, dy, 0));
  }
  q.look_at(P3(0, 1, 0), P3(0, 0, 0));
  ExpectNear(q, Quaternion(0, 0, std::sqrt(0.5), std::sqrt(0.5)));
}

TEST(Quaternion, TransformsRays) {
  const Ray3 ray(P3(1, 0, 0), P3(1, 0, 0));
  const Ray3 moved = Transformed(ray, 2.0f, Quaternion(P3(0, 0, 1), kPi / 2), P3(0, 0, 5));
  // Scale comes first, then rotation, then translation: (1, 0, 0) goes to (2, 0, 0), (0, 2, 0) and
  // (0, 2, 5). The direction comes out at unit length despite the scale.
  ExpectNear(moved.origin, P3(0, 2, 5), 1e-6);
  ExpectNear(moved.direction, P3(0, 1, 0), 1e-6);
}

TEST(Quaternion, Prints) {
  std::ostringstream out;
  out << Quaternion(1, 0.5, -2, 0);
  EXPECT_EQ(out.str(), "[1,0.5,-2,0]");
}

}  // namespace
}  // namespace veldrin::csg
