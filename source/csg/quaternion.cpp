/*
 * Builds rotations from axes, angles, direction pairs and matrices, then composes, inverts,
 * applies and blends them. Components are stored as w, x, y, z and angles are in radians.
 * Operations do not renormalize on their own as a rule, so a caller that sums, scales or blends
 * must call normalize() before rotate(), which checks for unit length. Near-zero lengths are
 * caught by IsZero before a division, and the outcome differs by method: a zero quaternion, the
 * identity or no change. Since q and -q are the same rotation, the blending methods flip a sign
 * where needed to take the shorter way.
 */
#include "csg/quaternion.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "csg/assert_sites.h"
#include "csg/matrix3.h"
#include "csg/matrix4.h"
#include "csg/util.h"

namespace veldrin::csg {

namespace {

constexpr double kHalfPi = kPi * 0.5f;

// Right-handed: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1). Swapping the arguments flips the sign
// and so reverses any rotation built from it.
Point<double, 3> Cross(const Point<double, 3>& a, const Point<double, 3>& b) {
  return Point<double, 3>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Rounding can push a valid cosine a hair past +-1; acos would then be NaN.
double ClampUnit(double v) { return std::min(1.0, std::max(-1.0, v)); }

// Reads m as (row, column) and expects a pure rotation; scale in the block would distort the
// result.
template <typename M>
Quaternion FromRotationBlock(const M& m) {
  const float trace = m.At(0, 0) + m.At(1, 1) + m.At(2, 2);
  if (trace > 0) {
    // The trace of a rotation is 4w^2 - 1, so s is 2w, and m(2,1) - m(1,2) is 4wx, which the half
    // over s reduces to x. The identity has trace 3, giving s = 2 and w = 1.
    const double s = std::sqrt(static_cast<double>(trace) + 1.0);
    return Quaternion(s / 2, (m.At(2, 1) - m.At(1, 2)) * 0.5 / s,
                      (m.At(0, 2) - m.At(2, 0)) * 0.5 / s, (m.At(1, 0) - m.At(0, 1)) * 0.5 / s);
  }
  // With w small, the largest diagonal entry marks the largest of x, y and z. Solving for that one
  // first keeps s at 1 or more, so the divisions below stay accurate. A half turn about x has the
  // diagonal (1, -1, -1), giving i = 0, s = 2 and x = 1.
  int i = m.At(1, 1) > m.At(0, 0) ? 1 : 0;
  if (m.At(2, 2) > m.At(i, i)) i = 2;
  // j and k follow i cyclically, which keeps the sign of the w term right for each choice of i.
  const int j = (i + 1) % 3, k = (j + 1) % 3;
  const float s = std::sqrt(m.At(i, i) - m.At(j, j) - m.At(k, k) + 1.0f);
  double v[3];
  v[i] = s / 2.0;
  v[j] = (m.At(j, i) + m.At(i, j)) * 0.5 / s;
  v[k] = (m.At(k, i) + m.At(i, k)) * 0.5 / s;
  return Quaternion((m.At(k, j) - m.At(j, k)) * 0.5 / s, v[0], v[1], v[2]);
}

}  // namespace

Quaternion::Quaternion(double w, double x, double y, double z) : w(w), x(x), y(y), z(z) {}

Quaternion::Quaternion(const Point<double, 3>& axis, double angle) {
  const double lengthSquared = axis.LengthSquared();
  // A zero axis leaves the default member values, the identity.
  if (IsZero(lengthSquared)) return;
  // Dividing by the length lets the axis have any size: axis (0, 0, 2) with angle pi gives s = 0.5
  // and z = 1.
  const double s = std::sin(angle / 2) / std::sqrt(lengthSquared);
  w = std::cos(angle / 2);
  x = axis.x * s;
  y = axis.y * s;
  z = axis.z * s;
}

// Dot and cross product together form a quaternion for twice the wanted angle. Once it is
// normalized, adding 1 to w halves that angle. From x to y the dot is 0 and the cross is (0, 0,
// 1), so the result is (0.707, 0, 0, 0.707), a quarter turn about z. If either vector is zero,
// only the added 1 remains and the result is the identity.
Quaternion::Quaternion(const Point<double, 3>& from, const Point<double, 3>& to) {
  const Point<double, 3> cross = Cross(from, to);
  *this = Quaternion(from.Dot(to), cross.x, cross.y, cross.z);
  normalize();
  w += 1.0;
  if (w <= kEpsilon) {
    // Opposite directions: turn half way about any axis normal to `from`.
    w = 0.0;
    // Choosing by the larger of z and x ensures that the normal is not zero for any nonzero
    // `from`, including one along y.
    if (from.z * from.z > from.x * from.x)
      x = 0.0, y = from.z, z = -from.y;
    else
      x = from.y, y = -from.x, z = 0.0;
  }
  normalize();
}

// This is the product named in the header multiplied out. get_euler_angle() inverts exactly these
// formulas, so change the two together.
Quaternion::Quaternion(const Point<double, 3>& angles) {
  const double cx = std::cos(angles.x / 2), sx = std::sin(angles.x / 2);
  const double cy = std::cos(angles.y / 2), sy = std::sin(angles.y / 2);
  const double cz = std::cos(angles.z / 2), sz = std::sin(angles.z / 2);
  w = cx * cy * cz - sx * sy * sz;
  x = sx * cy * cz + cx * sy * sz;
  y = cx * sy * cz + sx * cy * sz;
  z = cx * cy * sz - sx * sy * cz;
}

// The first argument turns about z and the last about x, the reverse of the Point constructor: (a,
// 0, 0) turns about z here and about x there.
Quaternion::Quaternion(double a, double b, double c) {
  const double ca = std::cos(a / 2), sa = std::sin(a / 2);
  const double cb = std::cos(b / 2), sb = std::sin(b / 2);
  const double cc = std::cos(c / 2), sc = std::sin(c / 2);
  w = ca * cb * cc - sa * sb * sc;
  x = ca * cb * sc + sa * sb * cc;
  y = ca * sb * cc - sa * cb * sc;
  z = sa * cb * cc + ca * sb * sc;
}

Quaternion::Quaternion(const Matrix3& m) : Quaternion(FromRotationBlock(m)) {}

// Only the upper-left 3x3 block is read, so a translation in the matrix has no effect.
Quaternion::Quaternion(const Matrix4& m) : Quaternion(FromRotationBlock(m)) {}

Quaternion Quaternion::operator+(const Quaternion& r) const {
  return Quaternion(w + r.w, x + r.x, y + r.y, z + r.z);
}

Quaternion Quaternion::operator-(const Quaternion& r) const {
  return Quaternion(w - r.w, x - r.x, y - r.y, z - r.z);
}

Quaternion Quaternion::operator-() const { return Quaternion(-w, -x, -y, -z); }

Quaternion& Quaternion::operator+=(const Quaternion& r) { return *this = *this + r; }

Quaternion& Quaternion::operator-=(const Quaternion& r) { return *this = *this - r; }

Quaternion& Quaternion::operator*=(double s) {
  w *= s;
  x *= s;
  y *= s;
  z *= s;
  return *this;
}

Quaternion operator*(double s, const Quaternion& q) {
  Quaternion result = q;
  result *= s;
  return result;
}

Quaternion Quaternion::operator*(const Quaternion& r) const {
  return Quaternion(w * r.w - x * r.x - y * r.y - z * r.z, w * r.x + x * r.w + y * r.z - z * r.y,
                    w * r.y + y * r.w + z * r.x - x * r.z, w * r.z + z * r.w + x * r.y - y * r.x);
}

// The product is complete before it is assigned, so q *= q works.
Quaternion& Quaternion::operator*=(const Quaternion& r) { return *this = *this * r; }

// Compares components, not rotations: q and -q turn vectors alike but are unequal here.
bool Quaternion::operator==(const Quaternion& r) const {
  return IsZero(w - r.w) && IsZero(x - r.x) && IsZero(y - r.y) && IsZero(z - r.z);
}

double Quaternion::dot(const Quaternion& r) const { return w * r.w + x * r.x + y * r.y + z * r.z; }

double Quaternion::length_squared() const { return dot(*this); }

double Quaternion::length() const { return std::sqrt(length_squared()); }

bool Quaternion::is_unit() const { return IsZero(1.0 - length()); }

bool Quaternion::is_identity() const {
  return IsZero(1.0 - w) && IsZero(x) && IsZero(y) && IsZero(z);
}

bool Quaternion::is_zero() const { return IsZero(length_squared()); }

void Quaternion::normalize() {
  const double n2 = length_squared();
  // A near-zero quaternion becomes exactly zero, not the identity; swing_twist_decomposition tests
  // for that.
  if (IsZero(n2)) {
    w = x = y = z = 0.0;
    return;
  }
  const double n = std::sqrt(n2);
  w /= n;
  x /= n;
  y /= n;
  z /= n;
}

void Quaternion::snap_to_zero() {
  for (double* c : {&w, &x, &y, &z})
    if (IsZero(*c)) *c = 0.0;
}

void Quaternion::conjugate() {
  x = -x;
  y = -y;
  z = -z;
}

Quaternion Quaternion::conjugated() const { return Quaternion(w, -x, -y, -z); }

void Quaternion::invert() {
  const double n2 = length_squared();
  // Leaves a near-zero quaternion unchanged without a check, whereas inverse() reports it and
  // returns the identity.
  if (IsZero(n2)) return;
  *this = Quaternion(w / n2, -x / n2, -y / n2, -z / n2);
}

Quaternion Quaternion::inverse() const {
  const double n2 = length_squared();
  if (IsZero(n2)) {
    ASSERT_SITE(false, kQuaternionInverse);
    return Quaternion();
  }
  return Quaternion(w / n2, -x / n2, -y / n2, -z / n2);
}

Point<double, 3> Quaternion::rotate(const Point<double, 3>& v) const {
  ASSERT_SITE(is_unit(), kQuaternionRotate);
  const Point<double, 3> u(x, y, z);
  const Point<double, 3> cross = Cross(u, v);
  // This is q * (0, v) * q^-1 expanded, with w^2 - |u|^2 replaced by 2w^2 - 1, which holds only at
  // unit length. For a half turn about z, a is -1 and b and c are 0 for v = (1, 0, 0), giving (-1,
  // 0, 0).
  const double a = 2 * w * w - 1, b = 2 * u.Dot(v), c = 2 * w;
  Point<double, 3> result(a * v.x + b * u.x + c * cross.x, a * v.y + b * u.y + c * cross.y,
                          a * v.z + b * u.z + c * cross.z);
  for (int i = 0; i < 3; ++i)
    if (IsZero(result[i])) result[i] = 0.0;
  return result;
}

// Assumes a unit quaternion. Without a vector part there is no axis to report, and the axis comes
// back as (0, 0, 0).
void Quaternion::get_axis_angle(Point<double, 3>& axis, double& angle) const {
  angle = 2 * std::acos(ClampUnit(w));
  const double length = std::sqrt(x * x + y * y + z * z);
  if (IsZero(length))
    axis = Point<double, 3>(0, 0, 0);
  else
    axis = Point<double, 3>(x / length, y / length, z / length);
}

void Quaternion::get_axis_angle_positive(Point<double, 3>& axis, double& angle) const {
  get_axis_angle(axis, angle);
  if (axis.y < 0) {
    // Negating both axis and angle keeps the rotation: (0, -1, 0) with angle 1 becomes (0, 1, 0)
    // with -1, then about 5.283.
    axis = -axis;
    angle = -angle;
  }
  if (angle < 0) angle += static_cast<double>(kTwoPi);
}

Point<double, 3> Quaternion::get_euler_angle() const {
  // For a unit quaternion this is half the sine of the z angle. Beyond 0.499, about 86.4 degrees,
  // the x and y turns act about nearly the same axis and the general formulas lose precision, so x
  // is set to 0 and y takes the combined turn.
  const double test = w * z + x * y;
  if (test > 0.499) return Point<double, 3>(0, 2 * std::atan2(x, w), kHalfPi);
  if (test < -0.499) return Point<double, 3>(0, -2 * std::atan2(x, w), -kHalfPi);
  return Point<double, 3>(std::atan2(2 * (w * x - z * y), 1 - 2 * (x * x + z * z)),
                          std::atan2(2 * (w * y - x * z), 1 - 2 * (y * y + z * z)),
                          std::asin(2 * test));
}

void Quaternion::look_at(const Point<double, 3>& from, const Point<double, 3>& to) {
  Point<double, 3> zAxis = from - to;
  zAxis.Normalize();
  // This is the cross product of the up vector (0, 1, 0) with zAxis, written out.
  Point<double, 3> xAxis(zAxis.z, 0, -zAxis.x);
  xAxis.Normalize();
  Point<double, 3> yAxis = Cross(zAxis, xAxis);
  yAxis.Normalize();
  // Columns x, y, z of the rotation matrix, read as M(row, column).
  const Point<double, 3>* columns[] = {&xAxis, &yAxis, &zAxis};
  auto m = [&](int r, int c) { return (*columns[c])[r]; };
  const double trace = m(0, 0) + m(1, 1) + m(2, 2);
  if (trace > 0) {
    // Here s is four times the component being solved for, unlike in FromRotationBlock. The other
    // branches again pick the largest diagonal entry to keep s away from zero.
    const double s = 2 * std::sqrt(trace + 1);
    *this = Quaternion(s / 4, (m(2, 1) - m(1, 2)) / s, (m(0, 2) - m(2, 0)) / s,
                       (m(1, 0) - m(0, 1)) / s);
  } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
    const double s = 2 * std::sqrt(1 + m(0, 0) - m(1, 1) - m(2, 2));
    *this = Quaternion((m(2, 1) - m(1, 2)) / s, s / 4, (m(0, 1) + m(1, 0)) / s,
                       (m(0, 2) + m(2, 0)) / s);
  } else if (m(1, 1) > m(2, 2)) {
    const double s = 2 * std::sqrt(1 + m(1, 1) - m(0, 0) - m(2, 2));
    *this = Quaternion((m(0, 2) - m(2, 0)) / s, (m(0, 1) + m(1, 0)) / s, s / 4,
                       (m(1, 2) + m(2, 1)) / s);
  } else {
    const double s = 2 * std::sqrt(1 + m(2, 2) - m(0, 0) - m(1, 1));
    *this = Quaternion((m(1, 0) - m(0, 1)) / s, (m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s,
                       s / 4);
  }
  // Looking straight up or down leaves x and y axes of zero length, and the
  // matrix above is no rotation; its quaternion still points z the right
  // way once it is brought to unit length.
  normalize();
}

void Quaternion::swing_twist_decomposition(const Point<double, 3>& direction, Quaternion& swing,
                                           Quaternion& twist) const {
  // Projecting the vector part onto the direction keeps just the turning about it. Normalizing
  // then makes the conjugate the inverse, so swing is this rotation with the twist removed.
  // `twist` must not refer to this quaternion, which is read again after twist is written.
  const double p = Point<double, 3>(x, y, z).Dot(direction);
  twist = Quaternion(w, p * direction.x, p * direction.y, p * direction.z);
  twist.normalize();
  if (twist.is_zero()) {
    // A half turn about an axis normal to the direction has no twist.
    twist = Quaternion();
    swing = *this;
    return;
  }
  swing = *this * twist.conjugated();
}

void Quaternion::lerp(const Quaternion& q1, const Quaternion& q2, double t) {
  // A negative dot means q1 and q2 lie in opposite halves, so q1 enters negated: at t = 0.25 its
  // weight is -0.75 instead of 0.75.
  const double w1 = q1.dot(q2) >= kEpsilon ? 1 - t : t - 1;
  *this = t * q2 + w1 * q1;
}

void Quaternion::approx_slerp(const Quaternion& q1, const Quaternion& q2, double t) {
  const double d = q1.dot(q2);
  const double f = 1 - 0.7878087759017944 * d;
  const double k = 0.5069268941879272 * f * f;
  // Bends t so that plain linear weights come close to slerp without trigonometry; 0, 0.5 and 1
  // map to themselves.
  const double t2 = t * (k * t * (2 * t - 3) + 1 + k);
  const double w1 = d >= kEpsilon ? 1 - t2 : t2 - 1;
  *this = t2 * q2 + w1 * q1;
}

void Quaternion::slerp(const Quaternion& q1, const Quaternion& q2, double t) {
  const double d = q1.dot(q2);
  double w1, w2;
  if (d >= kEpsilon) {
    // Close to 1 the sine of theta nears zero and dividing by it would blow up, so linear weights
    // take over. At d = 0.5 and t = 0.5 both weights are 0.5 / 0.866 = 0.577.
    if (1 - d > kEpsilon) {
      const double theta = std::acos(d);
      const double k = 1 / std::sin(theta);
      w1 = std::sin((1 - t) * theta) * k;
      w2 = std::sin(t * theta) * k;
    } else {
      w1 = 1 - t;
      w2 = t;
    }
  } else if (d + 1 > kEpsilon) {
    // The angle is measured to -q1, and (t - 1) makes the weight of q1 negative to match.
    const double theta = std::acos(-d);
    const double k = 1 / std::sin(theta);
    w1 = std::sin((t - 1) * theta) * k;
    w2 = std::sin(t * theta) * k;
  } else {
    w1 = t - 1;
    w2 = t;
  }
  *this = w1 * q1 + w2 * q2;
}

std::ostream& operator<<(std::ostream& out, const Quaternion& q) {
  return out << '[' << q.w << ',' << q.x << ',' << q.y << ',' << q.z << ']';
}

}  // namespace veldrin::csg
