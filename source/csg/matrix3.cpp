/*
 * Computes with a 3x3 float matrix stored column by column, so that element (r, c) is m_[3 * c +
 * r]. Points hold doubles: their products with the matrix are summed in double, and values are
 * rounded to float when they are written into the matrix. A point on the right of the matrix
 * counts as a column, one on the left as a row. Inverted builds on Determinant and Adjugate and
 * tests the determinant before it divides.
 */
#include "csg/matrix3.h"

#include "csg/assert_sites.h"
#include "csg/quaternion.h"
#include "csg/util.h"

namespace veldrin::csg {

Matrix3::Matrix3() { SetIdentity(); }

Matrix3::Matrix3(const Quaternion& rotate) {
  ASSERT_SITE(rotate.is_unit(), kMatrix3FromQuaternion);
  SetRotationBlock(rotate.w, rotate.x, rotate.y, rotate.z);
}

Point<double, 3> Matrix3::operator*(const Point<double, 3>& p) const {
  const float* m = m_;
  return Point<double, 3>(m[0] * p.x + m[3] * p.y + m[6] * p.z,
                          m[1] * p.x + m[4] * p.y + m[7] * p.z,
                          m[2] * p.x + m[5] * p.y + m[8] * p.z);
}

// Same as multiplying by the transpose, so for a rotation it undoes M * p: if a quarter turn about
// z takes (1, 0, 0) to (0, 1, 0), then (0, 1, 0) * M gives (1, 0, 0) again.
Point<double, 3> operator*(const Point<double, 3>& p, const Matrix3& m) {
  Point<double, 3> result;
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int r = 0; r < 3; ++r) sum += p[r] * m.At(r, c);
    result[c] = sum;
  }
  return result;
}

Point<double, 3> Matrix3::GetRow(int i) const {
  ASSERT_SITE(i < 3, kMatrix3GetRow);
  // This test also catches negative indices. Outside 0 to 2 the result is the zero point instead
  // of a read beyond the elements.
  if (i < 0 || i >= 3) return Point<double, 3>(0, 0, 0);
  return Point<double, 3>(At(i, 0), At(i, 1), At(i, 2));
}

Point<double, 3> Matrix3::GetColumn(int i) const {
  ASSERT_SITE(i < 3, kMatrix3GetColumn);
  if (i < 0 || i >= 3) return Point<double, 3>(0, 0, 0);
  return Point<double, 3>(At(0, i), At(1, i), At(2, i));
}

void Matrix3::GetRows(Point<double, 3>& r0, Point<double, 3>& r1, Point<double, 3>& r2) const {
  r0 = GetRow(0);
  r1 = GetRow(1);
  r2 = GetRow(2);
}

void Matrix3::GetColumns(Point<double, 3>& c0, Point<double, 3>& c1, Point<double, 3>& c2) const {
  c0 = GetColumn(0);
  c1 = GetColumn(1);
  c2 = GetColumn(2);
}

void Matrix3::FromRows(const Point<double, 3>& r0, const Point<double, 3>& r1,
                       const Point<double, 3>& r2) {
  const Point<double, 3>* rows[] = {&r0, &r1, &r2};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) At(r, c) = static_cast<float>((*rows[r])[c]);
}

void Matrix3::FromColumns(const Point<double, 3>& c0, const Point<double, 3>& c1,
                          const Point<double, 3>& c2) {
  const Point<double, 3>* columns[] = {&c0, &c1, &c2};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) At(r, c) = static_cast<float>((*columns[c])[r]);
}

// For a pure rotation this is 1 + 2 * cos(angle): 3 for no turn, 1 for a quarter turn.
float Matrix3::Trace() const { return m_[0] + m_[4] + m_[8]; }

float Matrix3::Determinant() const {
  const float* m = m_;
  return m[0] * (m[4] * m[8] - m[5] * m[7]) + m[3] * (m[2] * m[7] - m[1] * m[8]) +
         m[6] * (m[1] * m[5] - m[2] * m[4]);
}

// The transposed cofactors, with no division, so a singular matrix has a result here too.
Matrix3 Matrix3::Adjugate() const {
  const float* m = m_;
  Matrix3 a;
  a[0] = m[4] * m[8] - m[5] * m[7];
  a[1] = m[2] * m[7] - m[1] * m[8];
  a[2] = m[1] * m[5] - m[2] * m[4];
  a[3] = m[5] * m[6] - m[3] * m[8];
  a[4] = m[0] * m[8] - m[2] * m[6];
  a[5] = m[2] * m[3] - m[0] * m[5];
  a[6] = m[3] * m[7] - m[4] * m[6];
  a[7] = m[1] * m[6] - m[0] * m[7];
  a[8] = m[0] * m[4] - m[1] * m[3];
  return a;
}

Matrix3 Matrix3::Inverted() const {
  const float det = Determinant();
  if (csg::IsZero(det)) {
    ASSERT_SITE(false, kMatrix3Inverted);
    return Matrix3();
  }
  // For the diagonal 2, 4, 5 the determinant is 40 and the adjugate has the diagonal 20, 10, 8,
  // which leaves 0.5, 0.25, 0.2.
  Matrix3 result = Adjugate();
  for (int i = 0; i < kCount; ++i) result[i] /= det;
  return result;
}

}  // namespace veldrin::csg
