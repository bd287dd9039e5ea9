#pragma once

#include <iosfwd>

#include "csg/point.h"

namespace veldrin::csg {

class Matrix3;
class Matrix4;

// The engine's rotation. Unit quaternions turn v into the vector part of
// q * (0, v) * q^-1; products compose right to left. The lower-case names
// are the ones scripts see.
class Quaternion {
 public:
  Quaternion() = default;  // the identity
  Quaternion(double w, double x, double y, double z);
  Quaternion(const Point<double, 3>& axis, double angle);
  // The shortest rotation from the direction of `from` to that of `to`.
  Quaternion(const Point<double, 3>& from, const Point<double, 3>& to);
  // qY(y) * qZ(z) * qX(x): about x first, then z, then y.
  explicit Quaternion(const Point<double, 3>& angles);
  // qX(c) * qY(b) * qZ(a), as Matrix4::FromEulerAngles(a, b, c).
  Quaternion(double a, double b, double c);
  explicit Quaternion(const Matrix3& m);
  explicit Quaternion(const Matrix4& m);

  Quaternion operator+(const Quaternion& r) const;
  Quaternion operator-(const Quaternion& r) const;
  Quaternion operator-() const;
  Quaternion& operator+=(const Quaternion& r);
  Quaternion& operator-=(const Quaternion& r);
  Quaternion& operator*=(double s);
  Quaternion operator*(const Quaternion& r) const;  // Hamilton product
  Quaternion& operator*=(const Quaternion& r);
  // Within the double tolerance per component.
  bool operator==(const Quaternion& r) const;
  bool operator!=(const Quaternion& r) const { return !(*this == r); }

  double dot(const Quaternion& r) const;
  double length() const;
  double length_squared() const;
  bool is_unit() const;
  bool is_identity() const;
  bool is_zero() const;
  void normalize();
  void snap_to_zero();
  void conjugate();
  Quaternion conjugated() const;
  void invert();
  Quaternion inverse() const;

  Point<double, 3> rotate(const Point<double, 3>& v) const;
  void get_axis_angle(Point<double, 3>& axis, double& angle) const;
  // The axis turned to point up (y >= 0) and the angle in [0, 2 pi).
  void get_axis_angle_positive(Point<double, 3>& axis, double& angle) const;
  // The angles of the Point constructor: constructing from them gives back
  // the same rotation.
  Point<double, 3> get_euler_angle() const;
  // The orientation whose z axis points from `to` towards `from`.
  void look_at(const Point<double, 3>& from, const Point<double, 3>& to);
  // This = swing * twist, the twist about `direction` (a unit vector).
  void swing_twist_decomposition(const Point<double, 3>& direction, Quaternion& swing,
                                 Quaternion& twist) const;

  // These store the result in this quaternion and do not normalise it.
  void lerp(const Quaternion& q1, const Quaternion& q2, double t);
  void approx_slerp(const Quaternion& q1, const Quaternion& q2, double t);
  void slerp(const Quaternion& q1, const Quaternion& q2, double t);

  double w = 1.0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

Quaternion operator*(double s, const Quaternion& q);

// "[w,x,y,z]" in the stream's number format.
std::ostream& operator<<(std::ostream& out, const Quaternion& q);

}  // namespace veldrin::csg
