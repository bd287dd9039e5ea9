#pragma once

#include <cmath>

namespace Kiln3D {

struct Vec3f {
  float x = 0.0f, y = 0.0f, z = 0.0f;

  Vec3f() = default;
  Vec3f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

  Vec3f operator+(const Vec3f& v) const { return {x + v.x, y + v.y, z + v.z}; }
  Vec3f operator-(const Vec3f& v) const { return {x - v.x, y - v.y, z - v.z}; }
  Vec3f operator-() const { return {-x, -y, -z}; }
  Vec3f operator*(float f) const { return {x * f, y * f, z * f}; }
  bool operator==(const Vec3f& v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(const Vec3f& v) const { return !(*this == v); }

  float dot(const Vec3f& v) const { return x * v.x + y * v.y + z * v.z; }
  Vec3f cross(const Vec3f& v) const {
    return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
  }
  float length() const { return std::sqrt(x * x + y * y + z * z); }
  // A zero vector stays zero.
  Vec3f normalized() const {
    const float len = length();
    return len > 0.0f ? Vec3f(x / len, y / len, z / len) : Vec3f();
  }
  bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
};

struct Vec4f {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

// A rotation as (x, y, z, w); products are Hamilton products.
struct Quaternion {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

  Quaternion() = default;
  Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  // Radians; the product Qy x Qx x Qz, the order node rotations use.
  static Quaternion fromEuler(float rx, float ry, float rz);
  Quaternion operator*(const Quaternion& q) const;
};

// 4 x 4 floats, column by column (element = column * 4 + row), applied to
// column vectors; elements 12 to 14 hold the translation.
class Matrix4f {
 public:
  float x[16];

  Matrix4f();  // identity

  static Matrix4f translation(float tx, float ty, float tz);
  static Matrix4f scaling(float sx, float sy, float sz);
  static Matrix4f rotation(const Quaternion& q);
  // OpenGL's orthographic projection.
  static Matrix4f orthographic(float left, float right, float bottom, float top, float nearPlane,
                               float farPlane);
  // OpenGL's perspective projection of a frustum (glFrustum).
  static Matrix4f perspective(float left, float right, float bottom, float top, float nearPlane,
                              float farPlane);
  // T x R x S from a rotation in degrees about x, y and z.
  static Matrix4f fromTransform(const Vec3f& trans, const Vec3f& rotDegrees, const Vec3f& scale);

  Matrix4f operator*(const Matrix4f& m) const;
  // The point (w = 1), without the projective divide.
  Vec3f operator*(const Vec3f& v) const;
  Vec4f operator*(const Vec4f& v) const;
  bool operator==(const Matrix4f& m) const;
  bool operator!=(const Matrix4f& m) const { return !(*this == m); }

  float determinant() const;
  // A singular matrix (determinant exactly 0) gives the identity.
  Matrix4f inverted() const;

  // S x this and T x this.
  void scale(float sx, float sy, float sz);
  void translate(float tx, float ty, float tz);

  Vec3f getTrans() const { return {x[12], x[13], x[14]}; }
  bool isFinite() const;

  // Translation, rotation in degrees and scale back out of T x R x S. With a
  // zero-length axis the rotation is not written.
  void decompose(Vec3f& trans, Vec3f& rotDegrees, Vec3f& scale) const;
};

}  // namespace Kiln3D
