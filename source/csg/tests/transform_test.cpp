/*
 * Checks how a Transform becomes a matrix, how two of them are blended and how one is printed,
 * including that scale touches the matrix diagonal alone and is left out of the text.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "csg/matrix4.h"
#include "csg/transform.h"

namespace veldrin::csg {
namespace {

using P3 = Point<double, 3>;

TEST(Transform, MatrixScalesOnlyTheDiagonal) {
  Transform t;
  t.position = P3(1, 2, 3);
  t.scale = P3(2, 3, 4);
  Matrix4 m;
  EXPECT_EQ(&t.GetMatrix(m), &m);
  EXPECT_EQ(m, [] {
    Matrix4 e = Matrix4::MakeScale(P3(2, 3, 4));
    e.SetTranslation(P3(1, 2, 3));
    return e;
  }());
  t.orientation = Quaternion(P3(0, 0, 1), 3.14159265358979 / 2);
  t.GetMatrix(m);
  // Scaling whole rows or columns would give -2 or -3 here.
  EXPECT_FLOAT_EQ(m.At(0, 1), -1);  // not scaled
  EXPECT_FLOAT_EQ(m.At(1, 0), 1);
  // The cosine of a rounded quarter turn may leave a tiny residue, which a comparison within a few
  // float steps of 0 would reject.
  EXPECT_NEAR(m.At(0, 0), 0, 1e-6);
  EXPECT_FLOAT_EQ(m.At(2, 2), 4);
}

TEST(Transform, MatrixNormalisesTheOrientation) {
  Transform t;
  t.orientation = Quaternion(2, 0, 0, 0);
  Matrix4 m;
  EXPECT_TRUE(t.GetMatrix(m).IsIdentity());
}

TEST(Transform, InterpolateIsLinearForPointsAndSphericalForTheOrientation) {
  Transform a, b;
  a.position = P3(0, 0, 0);
  b.position = P3(10, -4, 2);
  b.scale = P3(3, 1, 1);
  b.orientation = Quaternion(P3(0, 1, 0), 1.0);
  const Transform half = Interpolate(a, b, 0.5);
  EXPECT_EQ(half.position, P3(5, -2, 1));
  EXPECT_EQ(half.scale, P3(2, 1, 1));
  EXPECT_EQ(half.orientation, Quaternion(P3(0, 1, 0), 0.5));
  // Position clamps t, so 1.5 gives the end point and not (15, -6, 3).
  EXPECT_EQ(Interpolate(a, b, 1.5).position, b.position);
}

TEST(Transform, PrintsPositionAndOrientationOnly) {
  Transform t(P3(1, 2.5, -3), Quaternion());
  t.scale = P3(5, 5, 5);
  std::ostringstream out;
  out << t;
  EXPECT_EQ(out.str(), "(position: (1.00, 2.50, -3.00) orientation: [1.00,0.00,0.00,0.00])");
}

}  // namespace
}  // namespace veldrin::csg
