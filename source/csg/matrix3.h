#pragma once

#include "csg/detail/square_matrix.h"
#include "csg/point.h"

namespace veldrin::csg {

class Quaternion;

// 3x3 rotations and scales, column-major, single precision.
class Matrix3 : public detail::SquareMatrix<3, Matrix3> {
 public:
  Matrix3();  // the identity
  // The rotation of a unit quaternion; a non-unit one is used as it is.
  explicit Matrix3(const Quaternion& rotate);

  Point<double, 3> operator*(const Point<double, 3>& p) const;
  using SquareMatrix::operator*;

  Point<double, 3> GetRow(int i) const;
  Point<double, 3> GetColumn(int i) const;
  void GetRows(Point<double, 3>& r0, Point<double, 3>& r1, Point<double, 3>& r2) const;
  void GetColumns(Point<double, 3>& c0, Point<double, 3>& c1, Point<double, 3>& c2) const;
  void FromRows(const Point<double, 3>& r0, const Point<double, 3>& r1, const Point<double, 3>& r2);
  void FromColumns(const Point<double, 3>& c0, const Point<double, 3>& c1,
                   const Point<double, 3>& c2);

  float Trace() const;
  float Determinant() const;
  Matrix3 Adjugate() const;
  // A singular matrix asserts; past the assertion the result is the identity.
  Matrix3 Inverted() const;
  void Invert() { *this = Inverted(); }
};

// p as a row vector: component c is the sum over r of p[r] * M(r, c).
Point<double, 3> operator*(const Point<double, 3>& p, const Matrix3& m);

}  // namespace veldrin::csg
