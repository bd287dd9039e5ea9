#pragma once

#include <iosfwd>

#include "csg/point.h"

namespace veldrin::csg::detail {

// What Matrix3 and Matrix4 share: single-precision elements in column-major
// order (row r, column c at index N * c + r) and everything that reads only
// the elements or the upper-left 3x3 rotation block. M is the derived matrix,
// so the operators return the caller's own type.
template <int N, typename M>
class SquareMatrix {
 public:
  static constexpr int kCount = N * N;

  float& operator[](int index) { return m_[index]; }
  float operator[](int index) const { return m_[index]; }
  float& At(int row, int column) { return m_[N * column + row]; }
  float At(int row, int column) const { return m_[N * column + row]; }
  const float* GetData() const { return m_; }

  void SetIdentity();

  // Within 1e-6 per element, in single precision.
  bool operator==(const M& other) const;
  bool operator!=(const M& other) const { return !(*this == other); }
  bool IsIdentity() const;
  bool IsZero() const;
  void SnapToZero();

  M operator+(const M& other) const;
  M operator-(const M& other) const;
  M operator-() const;
  M& operator+=(const M& other);
  M& operator-=(const M& other);
  M operator*(float factor) const;
  M& operator*=(float factor);
  M operator*(const M& other) const;  // this on the left
  M& operator*=(const M& other);

  M Transposed() const;
  void Transpose();

  static M MakeScale(const Point<double, 3>& scale);
  static M MakeRotationX(float angle);
  static M MakeRotationY(float angle);
  static M MakeRotationZ(float angle);
  static M FromAxisAngle(const Point<double, 3>& axis, float angle);
  // Rx(c) * Ry(b) * Rz(a): a column vector turns by a about z first.
  static M FromEulerAngles(float a, float b, float c);

  // Read the rotation in the upper-left 3x3 block.
  void GetAxisAngle(Point<double, 3>& axis, float& angle) const;
  void GetEulerAngles(float& a, float& b, float& c) const;

 protected:
  static M Identity();
  // The 3x3 block of the rotation (w, x, y, z); nothing is normalised here.
  void SetRotationBlock(double w, double x, double y, double z);
  M& Self() { return static_cast<M&>(*this); }
  const M& Self() const { return static_cast<const M&>(*this); }

  float m_[kCount];
};

template <int N, typename M>
M operator*(float factor, const SquareMatrix<N, M>& matrix) {
  return matrix * factor;
}

// One line per row: "| " then each element and a blank, then "|".
template <int N, typename M>
std::ostream& operator<<(std::ostream& out, const SquareMatrix<N, M>& matrix);

}  // namespace veldrin::csg::detail
