/*
 * Implements the arithmetic, rotation builders and rotation readers that the 3x3 and 4x4 matrices
 * have in common. Builders start from the identity and write only the upper-left 3x3 block, so a
 * 4x4 result keeps its last row and column from the identity. Vectors are columns, with the matrix
 * on their left, and the two readers undo FromAxisAngle and FromEulerAngles up to equivalent
 * angles. Value-returning operators work on a copy and mostly lean on their in-place forms.
 */
#include "csg/detail/square_matrix.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "csg/matrix3.h"
#include "csg/matrix4.h"
#include "csg/util.h"

namespace veldrin::csg::detail {

namespace {

// The margin below kPi within which GetAxisAngle changes to its half-turn formula.
constexpr float kFloatEpsilon = 1.1920929e-7f;

// Rounding can push a valid cosine a hair past +-1; acos would then be NaN.
float ClampUnit(float v) { return std::min(1.0f, std::max(-1.0f, v)); }

}  // namespace

template <int N, typename M>
M SquareMatrix<N, M>::Identity() {
  M result;
  result.SetIdentity();
  return result;
}

// The quaternion must have unit length for the block to be a rotation. A quarter turn about z has
// w = z = sqrt(0.5), which gives At(0, 0) = 0, At(0, 1) = -1 and At(1, 0) = 1. In a 4x4 matrix the
// elements outside the block stay as they were.
template <int N, typename M>
void SquareMatrix<N, M>::SetRotationBlock(double w, double x, double y, double z) {
  At(0, 0) = static_cast<float>(1 - 2 * (y * y + z * z));
  At(0, 1) = static_cast<float>(2 * (x * y - w * z));
  At(0, 2) = static_cast<float>(2 * (x * z + w * y));
  At(1, 0) = static_cast<float>(2 * (x * y + w * z));
  At(1, 1) = static_cast<float>(1 - 2 * (x * x + z * z));
  At(1, 2) = static_cast<float>(2 * (y * z - w * x));
  At(2, 0) = static_cast<float>(2 * (x * z - w * y));
  At(2, 1) = static_cast<float>(2 * (y * z + w * x));
  At(2, 2) = static_cast<float>(1 - 2 * (x * x + y * y));
}

template <int N, typename M>
void SquareMatrix<N, M>::SetIdentity() {
  for (int i = 0; i < kCount; ++i) m_[i] = 0.0f;
  for (int i = 0; i < N; ++i) At(i, i) = 1.0f;
}

// Because of the tolerance, equality does not chain: a may equal b and b equal c while a and c
// differ.
template <int N, typename M>
bool SquareMatrix<N, M>::operator==(const M& other) const {
  for (int i = 0; i < kCount; ++i)
    if (!csg::IsEqual(m_[i], other.m_[i])) return false;
  return true;
}

template <int N, typename M>
bool SquareMatrix<N, M>::IsIdentity() const {
  for (int r = 0; r < N; ++r) {
    for (int c = 0; c < N; ++c) {
      const float v = At(r, c);
      if (r == c ? !csg::IsEqual(1.0f, v) : !csg::IsZero(v)) return false;
    }
  }
  return true;
}

template <int N, typename M>
bool SquareMatrix<N, M>::IsZero() const {
  for (int i = 0; i < kCount; ++i)
    if (!csg::IsZero(m_[i])) return false;
  return true;
}

template <int N, typename M>
void SquareMatrix<N, M>::SnapToZero() {
  // The bound itself is kept, and so is NaN, for which the comparison is false.
  for (int i = 0; i < kCount; ++i)
    if (std::fabs(m_[i]) < 1e-6f) m_[i] = 0.0f;
}

template <int N, typename M>
M SquareMatrix<N, M>::operator+(const M& other) const {
  M result = Self();
  result += other;
  return result;
}

template <int N, typename M>
M SquareMatrix<N, M>::operator-(const M& other) const {
  M result = Self();
  result -= other;
  return result;
}

template <int N, typename M>
M SquareMatrix<N, M>::operator-() const {
  M result = Self();
  for (int i = 0; i < kCount; ++i) result.m_[i] = -m_[i];
  return result;
}

template <int N, typename M>
M& SquareMatrix<N, M>::operator+=(const M& other) {
  for (int i = 0; i < kCount; ++i) m_[i] += other.m_[i];
  return Self();
}

template <int N, typename M>
M& SquareMatrix<N, M>::operator-=(const M& other) {
  for (int i = 0; i < kCount; ++i) m_[i] -= other.m_[i];
  return Self();
}

template <int N, typename M>
M SquareMatrix<N, M>::operator*(float factor) const {
  M result = Self();
  result *= factor;
  return result;
}

template <int N, typename M>
M& SquareMatrix<N, M>::operator*=(float factor) {
  for (int i = 0; i < kCount; ++i) m_[i] *= factor;
  return Self();
}

template <int N, typename M>
M SquareMatrix<N, M>::operator*(const M& other) const {
  // The copy only supplies an object to fill, as each element is overwritten. Writing to it rather
  // than to this matrix keeps both operands intact while the sums still read them.
  M result = Self();
  for (int r = 0; r < N; ++r) {
    for (int c = 0; c < N; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < N; ++k) sum += At(r, k) * other.At(k, c);
      result.At(r, c) = sum;
    }
  }
  return result;
}

template <int N, typename M>
M& SquareMatrix<N, M>::operator*=(const M& other) {
  // The product is complete before it is assigned, so multiplying a matrix by itself works.
  Self() = *this * other;
  return Self();
}

template <int N, typename M>
M SquareMatrix<N, M>::Transposed() const {
  M result = Self();
  result.Transpose();
  return result;
}

template <int N, typename M>
void SquareMatrix<N, M>::Transpose() {
  // Starting at r + 1 visits each off-diagonal pair once; a full inner loop would swap every pair
  // back.
  for (int r = 0; r < N; ++r)
    for (int c = r + 1; c < N; ++c) std::swap(At(r, c), At(c, r));
}

template <int N, typename M>
M SquareMatrix<N, M>::MakeScale(const Point<double, 3>& scale) {
  M result = Identity();
  result.At(0, 0) = static_cast<float>(scale.x);
  result.At(1, 1) = static_cast<float>(scale.y);
  result.At(2, 2) = static_cast<float>(scale.z);
  return result;
}

template <int N, typename M>
M SquareMatrix<N, M>::MakeRotationX(float angle) {
  // A positive angle turns y towards z: column 1, the image of the y axis, becomes (0, c, s).
  const float s = std::sin(angle), c = std::cos(angle);
  M result = Identity();
  result.At(1, 1) = c;
  result.At(1, 2) = -s;
  result.At(2, 1) = s;
  result.At(2, 2) = c;
  return result;
}

template <int N, typename M>
M SquareMatrix<N, M>::MakeRotationY(float angle) {
  // Here z turns towards x, so the minus sign sits below the diagonal, unlike in the other two.
  const float s = std::sin(angle), c = std::cos(angle);
  M result = Identity();
  result.At(0, 0) = c;
  result.At(0, 2) = s;
  result.At(2, 0) = -s;
  result.At(2, 2) = c;
  return result;
}

template <int N, typename M>
M SquareMatrix<N, M>::MakeRotationZ(float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  M result = Identity();
  result.At(0, 0) = c;
  result.At(0, 1) = -s;
  result.At(1, 0) = s;
  result.At(1, 1) = c;
  return result;
}

template <int N, typename M>
M SquareMatrix<N, M>::FromAxisAngle(const Point<double, 3>& axis, float angle) {
  // The formula holds for a unit axis only, so the caller may pass one of another length.
  Point<double, 3> unit = axis;
  unit.Normalize();
  const float x = static_cast<float>(unit.x);
  const float y = static_cast<float>(unit.y);
  const float z = static_cast<float>(unit.z);
  // Each element is a symmetric part scaled by t plus an antisymmetric part scaled by s, the part
  // GetAxisAngle reads back. For axis (0, 0, 1) and a quarter turn, t = 1 and s = 1 give At(0, 1)
  // = -1 and At(1, 0) = 1.
  const float s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
  M result = Identity();
  result.At(0, 0) = x * x * t + c;
  result.At(0, 1) = x * y * t - z * s;
  result.At(0, 2) = x * z * t + y * s;
  result.At(1, 0) = x * y * t + z * s;
  result.At(1, 1) = y * y * t + c;
  result.At(1, 2) = y * z * t - x * s;
  result.At(2, 0) = x * z * t - y * s;
  result.At(2, 1) = y * z * t + x * s;
  result.At(2, 2) = z * z * t + c;
  return result;
}

template <int N, typename M>
M SquareMatrix<N, M>::FromEulerAngles(float a, float b, float c) {
  const float sa = std::sin(a), ca = std::cos(a);
  const float sb = std::sin(b), cb = std::cos(b);
  const float sc = std::sin(c), cc = std::cos(c);
  M result = Identity();
  // The first row and last column hold the simplest products, and GetEulerAngles recovers the
  // angles from them.
  result.At(0, 0) = ca * cb;
  result.At(0, 1) = -sa * cb;
  result.At(0, 2) = sb;
  result.At(1, 0) = sb * sc * ca + sa * cc;
  result.At(1, 1) = ca * cc - sb * sc * sa;
  result.At(1, 2) = -cb * sc;
  result.At(2, 0) = sa * sc - sb * cc * ca;
  result.At(2, 1) = sb * cc * sa + ca * sc;
  result.At(2, 2) = cb * cc;
  return result;
}

template <int N, typename M>
void SquareMatrix<N, M>::GetAxisAngle(Point<double, 3>& axis, float& angle) const {
  // The trace of a rotation is 1 + 2 cos(angle). A quarter turn about z has trace 1, so acos(0)
  // gives pi / 2. The result lies in [0, pi]; a larger turn comes back as the shorter one about
  // the opposite axis.
  angle = std::acos(ClampUnit((At(0, 0) + At(1, 1) + At(2, 2) - 1.0f) * 0.5f));
  if (csg::IsZero(angle)) {
    // Without a turn any axis fits, so a fixed one is reported.
    axis = Point<double, 3>(1, 0, 0);
    return;
  }
  if (angle < kPi - kFloatEpsilon) {
    // These differences are 2 sin(angle) times the axis, and the sine is positive here, so
    // normalising keeps the direction.
    axis = Point<double, 3>(At(2, 1) - At(1, 2), At(0, 2) - At(2, 0), At(1, 0) - At(0, 1));
    axis.Normalize();
    return;
  }
  // Near pi the antisymmetric part vanishes; read the axis off the diagonal.
  int i = At(1, 1) > At(0, 0) ? 1 : 0;
  // The largest diagonal element belongs to the largest axis component, which keeps the divisor d
  // well away from zero.
  if (At(2, 2) > At(i, i)) i = 2;
  const int j = (i + 1) % 3, k = (j + 1) % 3;
  // At a half turn the root is twice the size of component i. About z the diagonal is (-1, -1, 1),
  // so i = 2, d = sqrt(4) = 2 and axis z = 1. The sign is free, since a half turn about either
  // direction is the same.
  const float d = std::sqrt(At(i, i) - At(j, j) - At(k, k) + 1.0f);
  axis[i] = d * 0.5f;
  axis[j] = At(i, j) / d;
  axis[k] = At(k, i) / d;
}

template <int N, typename M>
void SquareMatrix<N, M>::GetEulerAngles(float& a, float& b, float& c) const {
  const float sb = At(0, 2);
  // Taking the positive root confines b to [-pi / 2, pi / 2]. The max guards against sb rounded
  // just past 1, which would make the root NaN.
  const float cb = std::sqrt(std::max(0.0f, 1.0f - sb * sb));
  if (csg::IsZero(cb)) {
    // With b at a quarter turn, a and c turn about the same line and only their combination is
    // known. a becomes 0 and c takes it all: a = 0.3 and c = 0.2 with sb = 1 come back as 0 and
    // 0.5.
    a = std::atan2(0.0f, 1.0f);
    c = std::atan2(At(2, 1), At(1, 1));
  } else {
    // Dividing by cb leaves the plain sine and cosine of a, and likewise of c below.
    a = std::atan2(-At(0, 1) / cb, At(0, 0) / cb);
    c = std::atan2(-At(1, 2) / cb, At(2, 2) / cb);
  }
  b = std::atan2(sb, cb);
}

template <int N, typename M>
std::ostream& operator<<(std::ostream& out, const SquareMatrix<N, M>& matrix) {
  for (int r = 0; r < N; ++r) {
    out << "| ";
    for (int c = 0; c < N; ++c) out << matrix.At(r, c) << ' ';
    out << "|\n" << std::flush;
  }
  return out;
}

// The member definitions are not in the header, so another size or derived type needs its own line
// here to link.
template class SquareMatrix<3, Matrix3>;
template class SquareMatrix<4, Matrix4>;
// The stream operator is a free template, which instantiating the class does not cover.
template std::ostream& operator<<(std::ostream&, const SquareMatrix<3, Matrix3>&);
template std::ostream& operator<<(std::ostream&, const SquareMatrix<4, Matrix4>&);

}  // namespace veldrin::csg::detail
