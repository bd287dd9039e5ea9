/*
 * Builds, applies and inverts 4x4 float transforms stored column by column, so that element (r, c)
 * is m_[4 * c + r]. The constructors start from the identity and fill in the upper 3x3 block,
 * which leaves the translation at zero and the bottom row at 0, 0, 0, 1. Products with
 * three-component points use the top three rows only, while those with four components use the
 * whole matrix. Points are doubles, so storing a translation, scale or axis rounds it to float.
 */
#include "csg/matrix4.h"

#include "csg/assert_sites.h"
#include "csg/matrix3.h"
#include "csg/quaternion.h"
#include "csg/util.h"

namespace veldrin::csg {

Matrix4::Matrix4() { SetIdentity(); }

Matrix4::Matrix4(const Matrix3& rotation) {
  SetIdentity();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) At(r, c) = rotation.At(r, c);
}

Matrix4::Matrix4(const Quaternion& rotation) {
  SetIdentity();
  // A copy is normalised, so the caller's quaternion stays as it was. The second check is needed
  // because no scaling can give a zero quaternion unit length.
  Quaternion rotate = rotation;
  if (!rotate.is_unit()) rotate.normalize();
  if (!rotate.is_unit()) {
    ASSERT_SITE(rotate.is_unit(), kMatrix4FromQuaternion);
    return;  // a zero quaternion: the identity
  }
  SetRotationBlock(rotate.w, rotate.x, rotate.y, rotate.z);
}

void Matrix4::Set(const float* values) {
  for (int i = 0; i < kCount; ++i) m_[i] = values[i];
}

Point<double, 3> Matrix4::operator*(const Point<double, 3>& p) const {
  const float* m = m_;
  return Point<double, 3>(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                          m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

// For directions and offsets, which a translation must not move: under MakeTranslation of (5, 0,
// 0) the point (1, 0, 0) becomes (6, 0, 0), but the vector stays (1, 0, 0).
Point<double, 3> Matrix4::TransformVector(const Point<double, 3>& v) const {
  const float* m = m_;
  return Point<double, 3>(m[0] * v.x + m[4] * v.y + m[8] * v.z,
                          m[1] * v.x + m[5] * v.y + m[9] * v.z,
                          m[2] * v.x + m[6] * v.y + m[10] * v.z);
}

// The fourth component comes out as computed; a caller that wants a projected point has to divide
// by it.
Point<double, 4> Matrix4::operator*(const Point<double, 4>& q) const {
  Point<double, 4> result;
  for (int r = 0; r < 4; ++r) {
    double sum = 0.0;
    for (int c = 0; c < 4; ++c) sum += At(r, c) * q[c];
    result[r] = sum;
  }
  return result;
}

Point<double, 4> operator*(const Point<double, 4>& q, const Matrix4& m) {
  Point<double, 4> result;
  for (int c = 0; c < 4; ++c) {
    double sum = 0.0;
    for (int r = 0; r < 4; ++r) sum += q[r] * m.At(r, c);
    result[c] = sum;
  }
  return result;
}

Point<double, 3> Matrix4::GetTranslation() const {
  return Point<double, 3>(m_[12], m_[13], m_[14]);
}

void Matrix4::SetTranslation(const Point<double, 3>& p) {
  m_[12] = static_cast<float>(p.x);
  m_[13] = static_cast<float>(p.y);
  m_[14] = static_cast<float>(p.z);
}

Point<double, 3> Matrix4::GetScale() const { return Point<double, 3>(m_[0], m_[5], m_[10]); }

void Matrix4::Scale(const Point<double, 3>& s) {
  m_[0] = static_cast<float>(m_[0] * s.x);
  m_[5] = static_cast<float>(m_[5] * s.y);
  m_[10] = static_cast<float>(m_[10] * s.z);
}

// Only the 3x3 block changes; translation and bottom row keep their values. The axes are stored as
// given, neither normalised nor checked for right angles.
void Matrix4::SetAxes(const Point<double, 3>& zAxis, const Point<double, 3>& yAxis,
                      const Point<double, 3>& xAxis) {
  const Point<double, 3>* columns[] = {&xAxis, &yAxis, &zAxis};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) At(r, c) = static_cast<float>((*columns[c])[r]);
}

Matrix4 Matrix4::Inverted() const {
  const float* m = m_;
  // These three cofactors serve twice: they expand the determinant along the first row, and scaled
  // by 1 / det they are the first column of the inverse.
  const float e = m[5] * m[10] - m[6] * m[9];
  const float f = m[2] * m[9] - m[1] * m[10];
  const float g = m[1] * m[6] - m[2] * m[5];
  const float det = e * m[0] + f * m[4] + g * m[8];
  Matrix4 r;
  if (csg::IsZero(det)) {
    ASSERT_SITE(false, kMatrix4Inverted);
    return r;
  }
  const float k = 1.0f / det;
  r[0] = k * e;
  r[1] = k * f;
  r[2] = k * g;
  r[4] = k * (m[6] * m[8] - m[4] * m[10]);
  r[5] = k * (m[0] * m[10] - m[2] * m[8]);
  r[6] = k * (m[2] * m[4] - m[0] * m[6]);
  r[8] = k * (m[9] * m[4] - m[5] * m[8]);
  r[9] = k * (m[1] * m[8] - m[9] * m[0]);
  r[10] = k * (m[5] * m[0] - m[1] * m[4]);
  // The inverse of A * p + t is A' * p - A' * t, where A' is the inverse of A, so the 3x3 block of
  // r must be finished first. With a uniform scale of 2 and translation (10, 0, 0), r[0] is 0.5
  // and r[12] is -5: x = 5 maps to 20, and 0.5 * 20 - 5 gives 5 back.
  r[12] = -r[0] * m[12] - r[4] * m[13] - r[8] * m[14];
  r[13] = -r[1] * m[12] - r[5] * m[13] - r[9] * m[14];
  r[14] = -r[2] * m[12] - r[6] * m[13] - r[10] * m[14];
  r[3] = r[7] = r[11] = 0.0f;
  r[15] = 1.0f;
  return r;
}

Matrix4 Matrix4::MakeTranslation(const Point<double, 3>& p) {
  Matrix4 result;
  result.SetTranslation(p);
  return result;
}

}  // namespace veldrin::csg
