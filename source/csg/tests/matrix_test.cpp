/*
 * Checks the 4x4 and 3x3 matrices: products, inverses, transposes, conversions to and from angles,
 * and printing. The cases fix the conventions callers depend on: elements are stored column by
 * column, a matrix multiplies a column vector from the left, and the right-hand factor of a
 * product applies first. Exact comparison is used where small whole numbers leave nothing to
 * round, and a tolerance where angles are involved.
 */
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "csg/matrix3.h"
#include "csg/matrix4.h"

namespace veldrin::csg {
namespace {

using P3 = Point<double, 3>;
constexpr float kPi = 3.14159265f;

// Element i holds i + 1, so each place has its own value and a mixed-up index shows. By columns,
// the bottom row is 4, 8, 12, 16.
Matrix4 Distinct() {
  Matrix4 m;
  float values[16];
  for (int i = 0; i < 16; ++i) values[i] = static_cast<float>(i + 1);
  m.Set(values);
  return m;
}

void ExpectNear(const P3& a, const P3& b, double tolerance = 1e-6) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(Matrix4, DefaultIsIdentityWithinTheFloatTolerance) {
  Matrix4 m;
  EXPECT_TRUE(m.IsIdentity());
  // Element 12 is the x translation. An error of 5e-7 still counts as identity and 2e-6 does not,
  // so the tolerance lies between them.
  m[12] = 5e-7f;
  EXPECT_TRUE(m.IsIdentity());
  m[12] = 2e-6f;
  EXPECT_FALSE(m.IsIdentity());
  EXPECT_FALSE(m == Matrix4());
  EXPECT_TRUE(m != Matrix4());
}

TEST(Matrix4, TransposeTwiceGivesTheMatrixBack) {
  const Matrix4 m = Distinct();
  Matrix4 t = m;
  t.Transpose();
  EXPECT_EQ(t, m.Transposed());
  EXPECT_EQ(t.At(1, 2), m.At(2, 1));
  EXPECT_EQ(t.At(3, 0), m.At(0, 3));
  t.Transpose();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(t[i], m[i]);
}

TEST(Matrix4, ProductIsTheStandardOneWithThisOnTheLeft) {
  const Matrix4 a = Distinct();
  const Matrix4 b = Distinct().Transposed();
  const Matrix4 p = a * b;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.At(r, k) * b.At(k, c);
      // Exact equality holds for floats here because the sums are whole numbers, at most 16 + 64 +
      // 144 + 256 = 480.
      EXPECT_EQ(p.At(r, c), sum);
    }
  }
  Matrix4 inPlace = a;
  inPlace *= b;
  EXPECT_EQ(inPlace, p);
  // A translation then a scale: the scale applies first to a point.
  const P3 moved =
      Matrix4::MakeTranslation(P3(1, 2, 3)) * Matrix4::MakeScale(P3(2, 2, 2)) * P3(1, 1, 1);
  ExpectNear(moved, P3(3, 4, 5));
}

TEST(Matrix4, InvertedUndoesAffineMatrices) {
  ExpectNear(Matrix4::MakeTranslation(P3(1, 2, 3)).Inverted().GetTranslation(), P3(-1, -2, -3));
  EXPECT_EQ(Matrix4::MakeScale(P3(2, 2, 2)).Inverted(), Matrix4::MakeScale(P3(0.5, 0.5, 0.5)));
  Matrix4 m = Matrix4::FromAxisAngle(P3(1, 2, 3), 0.7f);
  m.SetTranslation(P3(4, -5, 6));
  // Scale touches just the diagonal, so the 3x3 part is no longer a rotation and its transpose
  // would not undo it; the inverse has to be a general affine one.
  m.Scale(P3(2, 3, 4));
  EXPECT_TRUE((m * m.Inverted()).IsIdentity());
  Matrix4 inPlace = m;
  inPlace.Invert();
  EXPECT_EQ(inPlace, m.Inverted());
}

TEST(Matrix4, PointProductIgnoresTheBottomRow) {
  Matrix4 m = Matrix4::MakeTranslation(P3(1, 2, 3));
  // Elements 3, 7 and 15 lie in the bottom row. The 3-D product neither reads them nor divides by
  // w, while the 4-D product below gives w = 7 + 8 + 0 + 9.
  m[3] = 7;
  m[7] = 8;
  m[15] = 9;
  ExpectNear(m * P3(1, 1, 1), P3(2, 3, 4));
  ExpectNear(m.TransformVector(P3(1, 1, 1)), P3(1, 1, 1));
  const Point<double, 4> q = m * Point<double, 4>(1, 1, 1, 1);
  EXPECT_DOUBLE_EQ(q.w, 7 + 8 + 9);
  // A row vector on the left picks out a row, here the bottom one, from 4 to 16.
  const Point<double, 4> row = Point<double, 4>(0, 0, 0, 1) * Distinct();
  EXPECT_DOUBLE_EQ(row.x, 4);
  EXPECT_DOUBLE_EQ(row.w, 16);
}

TEST(Matrix4, ScaleChangesOnlyTheDiagonal) {
  // A quarter turn leaves about 0 in elements 0 and 5 and puts the ones beside the diagonal, so
  // scaling whole rows or columns would change elements that must stay as they were.
  Matrix4 m = Matrix4::MakeRotationZ(kPi / 2);
  const Matrix4 before = m;
  m.Scale(P3(2, 3, 4));
  for (int i = 0; i < 16; ++i) {
    if (i == 0 || i == 5 || i == 10) continue;
    EXPECT_EQ(m[i], before[i]) << i;
  }
  EXPECT_FLOAT_EQ(m[10], 4);
  EXPECT_NEAR(m[0], 0, 1e-6);
}

TEST(Matrix4, SetAxesTakesZYXAndFillsColumnsXYZ) {
  const P3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  Matrix4 m;
  m.SetAxes(z, y, x);
  EXPECT_TRUE(m.IsIdentity());
  // With the arguments in x, y, z order, column 0 receives z and column 2 receives x, which swaps
  // the two axes.
  m.SetAxes(x, y, z);
  EXPECT_EQ(m.At(2, 0), 1);  // column 0 holds the last argument
  EXPECT_EQ(m.At(0, 2), 1);
  EXPECT_EQ(m.At(0, 0), 0);
}

TEST(Matrix4, EulerAnglesMatchSingleAxisRotationsAndRoundTrip) {
  // The three angles turn about z, y and x, in that order of arguments.
  EXPECT_EQ(Matrix4::FromEulerAngles(0.4f, 0, 0), Matrix4::MakeRotationZ(0.4f));
  EXPECT_EQ(Matrix4::FromEulerAngles(0, 0.4f, 0), Matrix4::MakeRotationY(0.4f));
  EXPECT_EQ(Matrix4::FromEulerAngles(0, 0, 0.4f), Matrix4::MakeRotationX(0.4f));
  float a, b, c;
  Matrix4::FromEulerAngles(0.1f, 0.2f, 0.3f).GetEulerAngles(a, b, c);
  EXPECT_NEAR(a, 0.1f, 1e-6);
  EXPECT_NEAR(b, 0.2f, 1e-6);
  EXPECT_NEAR(c, 0.3f, 1e-6);
  // With the middle angle at a quarter turn the outer two act about the same line and cannot be
  // told apart, so the first reads back as 0. Near a sine of one, a rounding error of 6e-8 moves
  // the angle by about 3e-4, hence the wider tolerance.
  Matrix4::FromEulerAngles(0.5f, kPi / 2, 0.2f).GetEulerAngles(a, b, c);
  EXPECT_EQ(a, 0);
  EXPECT_NEAR(b, kPi / 2, 1e-3);
}

TEST(Matrix4, AxisAngleBuildsOrthonormalRotations) {
  EXPECT_EQ(Matrix4::FromAxisAngle(P3(0, 0, 1), 0.9f), Matrix4::MakeRotationZ(0.9f));
  // The axis is not of unit length; without normalising it the product with the transpose would
  // not be the identity.
  const Matrix4 m = Matrix4::FromAxisAngle(P3(1, -2, 0.5), 1.3f);
  EXPECT_TRUE((m * m.Transposed()).IsIdentity());
  // A zero axis leaves the cosine on the diagonal.
  const Matrix4 zero = Matrix4::FromAxisAngle(P3(0, 0, 0), 1.0f);
  EXPECT_FLOAT_EQ(zero.At(1, 1), std::cos(1.0f));
  EXPECT_EQ(zero.At(0, 1), 0);
  EXPECT_EQ(zero[15], 1);
}

TEST(Matrix4, AxisAngleReadBack) {
  P3 axis;
  float angle;
  Matrix4().GetAxisAngle(axis, angle);
  // The identity has no axis of its own, so x is given with an angle of 0.
  EXPECT_EQ(axis, P3(1, 0, 0));
  EXPECT_EQ(angle, 0);
  Matrix4::FromAxisAngle(P3(1, 1, 0), 0.8f).GetAxisAngle(axis, angle);
  EXPECT_NEAR(angle, 0.8f, 1e-5);
  ExpectNear(axis, P3(std::sqrt(0.5), std::sqrt(0.5), 0), 1e-5);
  // A half turn about y goes through the near-pi branch.
  Matrix4::MakeRotationY(kPi).GetAxisAngle(axis, angle);
  ExpectNear(axis, P3(0, 1, 0));
  EXPECT_NEAR(angle, kPi, 1e-3);
}

// Rounding can push a rotation's entries just past one; the read-backs
// clamp them and give angles, never NaN.
TEST(Matrix4, ReadBacksOfEntriesPastOneGiveNumbers) {
  struct Row {
    const char* name;
    int row, column;
    float value;
  };
  for (const Row& row :
       {Row{"sin b just over 1", 0, 2, 1.0000001f}, Row{"sin b just under -1", 0, 2, -1.0000001f},
        Row{"trace just over 3", 1, 1, 1.0000003f}, Row{"trace under -1", 1, 1, -3.5f}}) {
    SCOPED_TRACE(row.name);
    Matrix4 m;
    // The rest stays identity, so one quantity at a time leaves its range. With -3.5 the trace is
    // -1.5 and the cosine (trace - 1) / 2 is -1.25, for which acos alone gives NaN.
    m.At(row.row, row.column) = row.value;
    float a, b, c;
    m.GetEulerAngles(a, b, c);
    EXPECT_FALSE(std::isnan(a) || std::isnan(b) || std::isnan(c));
    P3 axis;
    float angle;
    m.GetAxisAngle(axis, angle);
    EXPECT_FALSE(std::isnan(angle) || std::isnan(axis.x) || std::isnan(axis.y) ||
                 std::isnan(axis.z));
  }
}

TEST(Matrix4, ConvertsFromMatrix3AndPrintsRows) {
  Matrix3 r = Matrix3::MakeRotationX(0.3f);
  const Matrix4 m(r);
  EXPECT_EQ(m, Matrix4::MakeRotationX(0.3f));
  std::ostringstream out;
  out << Matrix4::MakeTranslation(P3(1, 2, 3));
  // Printing goes row by row, so the translation, stored last, appears at the ends of the first
  // three rows.
  EXPECT_EQ(out.str(), "| 1 0 0 1 |\n| 0 1 0 2 |\n| 0 0 1 3 |\n| 0 0 0 1 |\n");
  std::ostringstream out3;
  out3 << Matrix3::MakeScale(P3(2, 3, 4));
  EXPECT_EQ(out3.str(), "| 2 0 0 |\n| 0 3 0 |\n| 0 0 4 |\n");
}

TEST(Matrix3, RowsColumnsAndInverse) {
  Matrix3 m;
  const P3 r0(1, 2, 3), r1(0, 1, 4), r2(5, 6, 0);
  m.FromRows(r0, r1, r2);
  EXPECT_EQ(m.GetRow(1), r1);
  EXPECT_EQ(m.Transposed().GetColumn(1), r1);
  Matrix3 c;
  c.FromColumns(r0, r1, r2);
  EXPECT_EQ(c.GetColumn(2), r2);
  EXPECT_EQ(c, m.Transposed());
  // Along the first row: 1 * (0 - 24) - 2 * (0 - 20) + 3 * (0 - 5) = 1, which keeps the inverse in
  // whole numbers.
  EXPECT_FLOAT_EQ(m.Determinant(), 1);
  EXPECT_FLOAT_EQ(m.Trace(), 2);
  const Matrix3 inverse = m.Inverted();
  EXPECT_TRUE((m * inverse).IsIdentity());
  EXPECT_EQ(inverse.GetRow(0), P3(-24, 18, 5));
  EXPECT_EQ(m.Adjugate(), inverse);  // the determinant is 1
  ExpectNear(m * P3(1, 1, 1), P3(6, 5, 11));
  // A point on the left is taken as a row and gives column sums, 1 + 0 + 5 = 6 first; on the right
  // it gives row sums, 1 + 2 + 3 = 6 first. The other two components tell the cases apart.
  ExpectNear(P3(1, 1, 1) * m, P3(6, 9, 7));
}

}  // namespace
}  // namespace veldrin::csg
