#pragma once

#include "csg/detail/square_matrix.h"
#include "csg/point.h"

namespace veldrin::csg {

class Matrix3;
class Quaternion;

// The renderer's 4x4 matrix: column-major, single precision, translation in
// elements 12, 13 and 14. Points are columns.
class Matrix4 : public detail::SquareMatrix<4, Matrix4> {
 public:
  Matrix4();  // the identity
  explicit Matrix4(const Matrix3& rotation);
  // A non-unit quaternion is normalised first.
  explicit Matrix4(const Quaternion& rotate);

  void Set(const float* values);  // 16 floats in storage order

  // The bottom row is ignored: no division by w.
  Point<double, 3> operator*(const Point<double, 3>& p) const;
  Point<double, 4> operator*(const Point<double, 4>& q) const;
  using SquareMatrix::operator*;
  Point<double, 3> TransformVector(const Point<double, 3>& v) const;

  Point<double, 3> GetTranslation() const;
  void SetTranslation(const Point<double, 3>& p);
  Point<double, 3> GetScale() const;
  // Scales the three diagonal elements only, not whole columns.
  void Scale(const Point<double, 3>& s);
  // Note the order: the columns are 0 = xAxis, 1 = yAxis, 2 = zAxis.
  void SetAxes(const Point<double, 3>& zAxis, const Point<double, 3>& yAxis,
               const Point<double, 3>& xAxis);

  // Affine inverse (the bottom row is ignored). A singular 3x3 block asserts;
  // past the assertion the result is the identity.
  Matrix4 Inverted() const;
  void Invert() { *this = Inverted(); }

  static Matrix4 MakeTranslation(const Point<double, 3>& p);
};

// q as a row vector: component c is the sum over r of q[r] * M(r, c).
Point<double, 4> operator*(const Point<double, 4>& q, const Matrix4& m);

}  // namespace veldrin::csg
