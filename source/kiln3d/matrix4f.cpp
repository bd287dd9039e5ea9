/*
 * Implements the quaternion and matrix arithmetic behind node transforms and projections. Matrices
 * are built by the static functions, combined by multiplication in which the right-hand factor
 * acts first, and taken apart again by decompose. The rotation order set in fromEuler and the
 * angle formulas in decompose depend on each other and must change together. Determinant and
 * inverse share one helper for 3 x 3 minors.
 */
#include "kiln3d/matrix4f.h"

#include <cmath>

namespace Kiln3D {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;

// The determinant of the 3 x 3 minor that leaves out row r and column c.
float minor(const float* m, int r, int c) {
  int rows[3], cols[3];
  for (int i = 0, n = 0; i < 4; ++i)
    if (i != r) rows[n++] = i;
  for (int i = 0, n = 0; i < 4; ++i)
    if (i != c) cols[n++] = i;
  // Maps a row and column of the minor back to the full matrix, whose storage is column by column.
  auto at = [&](int i, int j) { return m[cols[j] * 4 + rows[i]]; };
  return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
         at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
         at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

}  // namespace

// Each axis quaternion uses half the angle. In the product the z turn acts on a vector first, then
// x, then y.
Quaternion Quaternion::fromEuler(float rx, float ry, float rz) {
  const Quaternion qx(std::sin(rx * 0.5f), 0.0f, 0.0f, std::cos(rx * 0.5f));
  const Quaternion qy(0.0f, std::sin(ry * 0.5f), 0.0f, std::cos(ry * 0.5f));
  const Quaternion qz(0.0f, 0.0f, std::sin(rz * 0.5f), std::cos(rz * 0.5f));
  return qy * qx * qz;
}

// Order matters: x times y gives z, while y times x gives -z.
Quaternion Quaternion::operator*(const Quaternion& q) const {
  return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y - x * q.z + y * q.w + z * q.x,
          w * q.z + x * q.y - y * q.x + z * q.w, w * q.w - x * q.x - y * q.y - z * q.z};
}

Matrix4f::Matrix4f() {
  // The diagonal elements 0, 5, 10 and 15 are the multiples of 5.
  for (int i = 0; i < 16; ++i) x[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

Matrix4f Matrix4f::translation(float tx, float ty, float tz) {
  Matrix4f m;
  m.x[12] = tx;
  m.x[13] = ty;
  m.x[14] = tz;
  return m;
}

Matrix4f Matrix4f::scaling(float sx, float sy, float sz) {
  Matrix4f m;
  m.x[0] = sx;
  m.x[5] = sy;
  m.x[10] = sz;
  return m;
}

// Expects a unit quaternion, as nothing is normalized here. For 90 degrees about z, z and w are
// about 0.707, so zz and wz are 1: x[0] becomes 0 and x[1] becomes 1, which turns the x axis onto
// y.
Matrix4f Matrix4f::rotation(const Quaternion& q) {
  Matrix4f m;
  const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
  const float xx = q.x * x2, xy = q.x * y2, xz = q.x * z2;
  const float yy = q.y * y2, yz = q.y * z2, zz = q.z * z2;
  const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
  m.x[0] = 1.0f - (yy + zz);
  m.x[1] = xy + wz;
  m.x[2] = xz - wy;
  m.x[4] = xy - wz;
  m.x[5] = 1.0f - (xx + zz);
  m.x[6] = yz + wx;
  m.x[8] = xz + wy;
  m.x[9] = yz - wx;
  m.x[10] = 1.0f - (xx + yy);
  return m;
}

Matrix4f Matrix4f::fromTransform(const Vec3f& trans, const Vec3f& rotDegrees, const Vec3f& scale) {
  const Quaternion q = Quaternion::fromEuler(rotDegrees.x * kDegToRad, rotDegrees.y * kDegToRad,
                                             rotDegrees.z * kDegToRad);
  // Scale acts first and translation last, so the scale does not affect the offset.
  return translation(trans.x, trans.y, trans.z) * rotation(q) * scaling(scale.x, scale.y, scale.z);
}

Matrix4f Matrix4f::operator*(const Matrix4f& m) const {
  Matrix4f r;
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += x[k * 4 + row] * m.x[c * 4 + k];
      r.x[c * 4 + row] = sum;
    }
  }
  return r;
}

// Ignores the bottom row; a projection needs the Vec4f overload to obtain w.
Vec3f Matrix4f::operator*(const Vec3f& v) const {
  return {x[0] * v.x + x[4] * v.y + x[8] * v.z + x[12],
          x[1] * v.x + x[5] * v.y + x[9] * v.z + x[13],
          x[2] * v.x + x[6] * v.y + x[10] * v.z + x[14]};
}

Vec4f Matrix4f::operator*(const Vec4f& v) const {
  return {x[0] * v.x + x[4] * v.y + x[8] * v.z + x[12] * v.w,
          x[1] * v.x + x[5] * v.y + x[9] * v.z + x[13] * v.w,
          x[2] * v.x + x[6] * v.y + x[10] * v.z + x[14] * v.w,
          x[3] * v.x + x[7] * v.y + x[11] * v.z + x[15] * v.w};
}

// Exact comparison without tolerance; a matrix holding a NaN is not even equal to itself.
bool Matrix4f::operator==(const Matrix4f& m) const {
  for (int i = 0; i < 16; ++i)
    if (x[i] != m.x[i]) return false;
  return true;
}

float Matrix4f::determinant() const {
  float det = 0.0f;
  for (int c = 0; c < 4; ++c) {
    // Expands along the top row, whose elements lie 4 apart, with alternating signs.
    const float term = x[c * 4] * minor(x, 0, c);
    det += (c % 2 == 0) ? term : -term;
  }
  return det;
}

Matrix4f Matrix4f::inverted() const {
  const float det = determinant();
  if (det == 0.0f) return Matrix4f();
  Matrix4f inv;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The adjugate is the transposed cofactor matrix.
      const float cofactor = ((r + c) % 2 == 0 ? 1.0f : -1.0f) * minor(x, r, c);
      // Column r, row c: the swapped index does the transposing. The cofactor of row 0, column 3
      // lands in x[3], which is row 3, column 0.
      inv.x[r * 4 + c] = cofactor / det;
    }
  }
  return inv;
}

// Multiplies whole rows, so the translation in elements 12 to 14 is scaled too.
void Matrix4f::scale(float sx, float sy, float sz) {
  for (int c = 0; c < 4; ++c) {
    x[c * 4] *= sx;
    x[c * 4 + 1] *= sy;
    x[c * 4 + 2] *= sz;
  }
}

void Matrix4f::translate(float tx, float ty, float tz) {
  for (int c = 0; c < 4; ++c) {
    // The bottom-row element weights the offset. In an affine matrix it is 0 for the first three
    // columns and 1 for the last, so only the translation moves.
    const float w = x[c * 4 + 3];
    x[c * 4] += tx * w;
    x[c * 4 + 1] += ty * w;
    x[c * 4 + 2] += tz * w;
  }
}

bool Matrix4f::isFinite() const {
  for (float v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

void Matrix4f::decompose(Vec3f& trans, Vec3f& rotDegrees, Vec3f& scale) const {
  trans = getTrans();
  scale = {Vec3f(x[0], x[1], x[2]).length(), Vec3f(x[4], x[5], x[6]).length(),
           Vec3f(x[8], x[9], x[10]).length()};
  // Leaves before the divisions below; translation and scale are already written by then.
  if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f) return;
  // Lengths cannot show a mirroring, so its sign is put on x and the rotation absorbs the rest. An
  // unrotated scale of (2, -3, 4) comes back as (-2, 3, 4) with a half turn about z.
  if (determinant() < 0.0f) scale.x = -scale.x;

  Vec3f rot;
  // Rounding can push the sine just past 1, where asin has no value.
  const float sinX = std::fabs(x[9] / scale.z);
  rot.x = std::asin(std::fmax(-1.0f, std::fmin(1.0f, -(x[9] / scale.z))));
  // Near 90 degrees about x, the y and z turns share one axis and cannot be told apart, so y is
  // set to 0 and z takes the whole turn.
  if (sinX > 0.999f && sinX < 1.001f) {
    rot.y = 0.0f;
    rot.z = std::atan2(-(x[4] / scale.y), x[0] / scale.x);
  } else {
    rot.y = std::atan2(x[8] / scale.z, x[10] / scale.z);
    rot.z = std::atan2(x[1] / scale.x, x[5] / scale.y);
  }
  rotDegrees = rot * kRadToDeg;
}

// Opposite planes must differ, or the divisions are by zero. Element 15 keeps the identity's 1, so
// w is unchanged.
Matrix4f Matrix4f::orthographic(float left, float right, float bottom, float top, float nearPlane,
                                float farPlane) {
  Matrix4f m;
  m.x[0] = 2 / (right - left);
  m.x[5] = 2 / (top - bottom);
  m.x[10] = -2 / (farPlane - nearPlane);
  m.x[12] = -(right + left) / (right - left);
  m.x[13] = -(top + bottom) / (top - bottom);
  m.x[14] = -(farPlane + nearPlane) / (farPlane - nearPlane);
  return m;
}

Matrix4f Matrix4f::perspective(float left, float right, float bottom, float top, float nearPlane,
                               float farPlane) {
  Matrix4f m;
  m.x[0] = 2 * nearPlane / (right - left);
  m.x[5] = 2 * nearPlane / (top - bottom);
  m.x[8] = (right + left) / (right - left);
  m.x[9] = (top + bottom) / (top - bottom);
  m.x[10] = -(farPlane + nearPlane) / (farPlane - nearPlane);
  // Together with the 0 in element 15 this makes w equal to -z, which the later divide uses for
  // foreshortening. With near 1 and far 3, z = -1 gives -1 / 1 = -1 and z = -3 gives 3 / 3 = 1.
  m.x[11] = -1;
  m.x[14] = -2 * farPlane * nearPlane / (farPlane - nearPlane);
  m.x[15] = 0;
  return m;
}

}  // namespace Kiln3D
