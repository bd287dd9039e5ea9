/*
 * Gives points of one to four dimensions their shared arithmetic, comparison and hashing through a
 * base class that knows its derived type at compile time. The base holds no data: it casts itself
 * to the derived point and reaches the coordinates through At(), so no virtual calls are involved.
 * Short loops are defined in the class, while the longer bodies are compiled once in point.cpp and
 * only declared extern here. Using a scalar and dimension pair that is not instantiated there
 * compiles but fails to link as soon as one of those bodies is needed.
 */
#pragma once

#include <cstddef>
#include <iosfwd>

#include "csg/assert_sites.h"
#include "csg/detail/scalar.h"
#include "csg/forward.h"

namespace veldrin::csg {

// What every point shares, whatever its dimension C. P is the derived
// point type, which supplies the coordinates through At().
template <typename S, int C, typename P>
class PointBase {
 public:
  using Scalar = S;
  static constexpr int Dimension = C;

  // A bad offset fails the check; if the handler returns, x stands in, so
  // nothing outside the point is touched.
  S& operator[](int offset) {
    ASSERT_SITE(offset >= 0 && offset < C, kPointIndex);
    return Self().At(IsAxis(offset) ? offset : 0);
  }
  S operator[](int offset) const {
    ASSERT_SITE(offset >= 0 && offset < C, kPointIndexConst);
    return Self().At(IsAxis(offset) ? offset : 0);
  }

  P operator+(const P& o) const {
    P r;
    for (int i = 0; i < C; ++i) r.At(i) = detail::Add(Self().At(i), o.At(i));
    return r;
  }
  P operator-(const P& o) const {
    P r;
    for (int i = 0; i < C; ++i) r.At(i) = detail::Sub(Self().At(i), o.At(i));
    return r;
  }
  P operator-() const {
    P r;
    for (int i = 0; i < C; ++i) r.At(i) = detail::Neg(Self().At(i));
    return r;
  }
  P operator*(S s) const {
    P r;
    for (int i = 0; i < C; ++i) r.At(i) = detail::Mul(Self().At(i), s);
    return r;
  }
  // Integer points divide with truncation toward zero.
  P operator/(S amount) const;

  // Each coordinate is read before it is written, so passing the point itself is fine and doubles
  // it.
  void Translate(const P& o) {
    for (int i = 0; i < C; ++i) Self().At(i) = detail::Add(Self().At(i), o.At(i));
  }
  P Translated(const P& o) const { return *this + o; }
  // Integer coordinates take the real product truncated toward zero.
  void Scale(double s);
  P Scaled(double s) const {
    P r = Self();
    r.Scale(s);
    return r;
  }

  // Products and sum stay in S, so the result of an integer point is bounded by the range of S,
  // unlike LengthSquared, which sums in double.
  S Dot(const P& o) const {
    S sum = 0;
    for (int i = 0; i < C; ++i) sum = detail::Add(sum, detail::Mul(Self().At(i), o.At(i)));
    return sum;
  }
  double LengthSquared() const;
  double Length() const;
  double DistanceToSquared(const P& o) const;
  double DistanceTo(const P& o) const;
  void Normalize();
  bool IsAdjacentTo(const P& o) const;

  // Exact comparison with no tolerance, in contrast to IsAdjacentTo. A real point holding a NaN is
  // not equal even to itself.
  bool operator==(const P& o) const {
    for (int i = 0; i < C; ++i)
      if (!(Self().At(i) == o.At(i))) return false;
    return true;
  }
  bool operator!=(const P& o) const { return !(*this == o); }
  // Lexicographic on x, then y, then z.
  bool operator<(const P& o) const {
    for (int i = 0; i < C; ++i) {
      if (Self().At(i) < o.At(i)) return true;
      // The first differing coordinate decides: for (1, 5) against (1, 3) the x values tie, 5 is
      // not below 3, and the answer is false without looking at z.
      if (!(Self().At(i) == o.At(i))) return false;
    }
    return false;
  }

  // "(x, y, z)"; leaves the stream in fixed notation with precision 2.
  std::ostream& Print(std::ostream& out) const;

  struct Hash {
    std::size_t operator()(const P& p) const;
  };

 private:
  static bool IsAxis(int offset) {
    // The cast folds both bounds into one comparison: -1 becomes 4294967295 with a 32-bit
    // unsigned, which is not below C.
    return static_cast<unsigned>(offset) < static_cast<unsigned>(C);
  }
  // The downcast is valid only while P really derives from PointBase<S, C, P>; a new point type
  // must pass itself as P.
  const P& Self() const { return static_cast<const P&>(*this); }
  P& Self() { return static_cast<P&>(*this); }
};

template <typename S>
class Point<S, 1> : public PointBase<S, 1, Point<S, 1>> {
 public:
  S x;

  constexpr Point() : x(0) {}
  // Being explicit keeps a bare scalar from silently becoming a point, as it otherwise could in p
  // + 1.
  constexpr explicit Point(S x_) : x(x_) {}
  void Set(S x_) { x = x_; }

  // Unchecked coordinate access; i is below the dimension.
  S& At(int) { return x; }
  const S& At(int) const { return x; }

  // Declared const rather than constexpr because Point is still incomplete inside its own body;
  // the constexpr definitions follow further down.
  static const Point zero;
  static const Point one;
  static const Point unit_x;
};

template <typename S>
class Point<S, 2> : public PointBase<S, 2, Point<S, 2>> {
 public:
  S x, y;

  constexpr Point() : x(0), y(0) {}
  constexpr Point(S x_, S y_) : x(x_), y(y_) {}
  void Set(S x_, S y_) {
    x = x_;
    y = y_;
  }

  // An index other than 0 lands on y, so At stays inside the object even for a bad index but does
  // not report it. Callers that need the check use operator[].
  S& At(int i) { return i == 0 ? x : y; }
  const S& At(int i) const { return i == 0 ? x : y; }

  static const Point zero;
  static const Point one;
  static const Point unit_x;
  static const Point unit_y;
};

template <typename S>
class Point<S, 3> : public PointBase<S, 3, Point<S, 3>> {
 public:
  S x, y, z;

  constexpr Point() : x(0), y(0), z(0) {}
  constexpr Point(S x_, S y_, S z_) : x(x_), y(y_), z(z_) {}
  void Set(S x_, S y_, S z_) {
    x = x_;
    y = y_;
    z = z_;
  }

  // The order x, y, z fixes what axis numbers mean for the base loops, for operator< and for the
  // per-axis hash factors.
  S& At(int i) { return i == 0 ? x : i == 1 ? y : z; }
  const S& At(int i) const { return i == 0 ? x : i == 1 ? y : z; }

  static const Point zero;
  static const Point one;
  static const Point unit_x;
  static const Point unit_y;
  static const Point unit_z;
};

// The mesh vertex's four-component real point.
template <typename S>
class Point<S, 4> : public PointBase<S, 4, Point<S, 4>> {
 public:
  S x, y, z, w;

  constexpr Point() : x(0), y(0), z(0), w(0) {}
  constexpr Point(S x_, S y_, S z_, S w_) : x(x_), y(y_), z(z_), w(w_) {}
  void Set(S x_, S y_, S z_, S w_) {
    x = x_;
    y = y_;
    z = z_;
    w = w_;
  }

  S& At(int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
  const S& At(int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }

  static const Point zero;
  static const Point one;
};

// As constexpr definitions these are constant-initialized, so static initializers in other source
// files can use them in any order. Being static members of a template, they may be defined in a
// header.
template <typename S>
constexpr Point<S, 1> Point<S, 1>::zero{0};
template <typename S>
constexpr Point<S, 1> Point<S, 1>::one{1};
template <typename S>
constexpr Point<S, 1> Point<S, 1>::unit_x{1};

template <typename S>
constexpr Point<S, 2> Point<S, 2>::zero{0, 0};
template <typename S>
constexpr Point<S, 2> Point<S, 2>::one{1, 1};
template <typename S>
constexpr Point<S, 2> Point<S, 2>::unit_x{1, 0};
template <typename S>
constexpr Point<S, 2> Point<S, 2>::unit_y{0, 1};

template <typename S>
constexpr Point<S, 3> Point<S, 3>::zero{0, 0, 0};
template <typename S>
constexpr Point<S, 3> Point<S, 3>::one{1, 1, 1};
template <typename S>
constexpr Point<S, 3> Point<S, 3>::unit_x{1, 0, 0};
template <typename S>
constexpr Point<S, 3> Point<S, 3>::unit_y{0, 1, 0};
template <typename S>
constexpr Point<S, 3> Point<S, 3>::unit_z{0, 0, 1};

template <typename S>
constexpr Point<S, 4> Point<S, 4>::zero{0, 0, 0, 0};
template <typename S>
constexpr Point<S, 4> Point<S, 4>::one{1, 1, 1, 1};

// Print's formatting stays on the stream, so a plain 0.12345 written after a point comes out as
// 0.12.
template <typename S, int D>
std::ostream& operator<<(std::ostream& out, const Point<S, D>& p) {
  return p.Print(out);
}

}  // namespace veldrin::csg

// Bodies live in point.cpp, instantiated once per instance.
#define VELDRIN_CSG_INSTANCE(S, D)                                                \
  extern template class veldrin::csg::PointBase<S, D, veldrin::csg::Point<S, D>>; \
  extern template class veldrin::csg::Point<S, D>;
#include "csg/instances.def"
// Keep this pair in step with the explicit instantiations in point.cpp: without a match there, the
// non-inline bodies have no definition to link to.
extern template class veldrin::csg::PointBase<double, 4, veldrin::csg::Point<double, 4>>;
extern template class veldrin::csg::Point<double, 4>;
