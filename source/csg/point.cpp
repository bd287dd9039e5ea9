/*
 * Works on points one coordinate at a time through At(), so a single body serves integer and real
 * scalars in each dimension. Distances subtract first and then measure the difference, and lengths
 * are summed in double whatever the scalar is. The explicit instantiations at the end emit these
 * bodies for the rest of the program, because point.h declares the same instances extern.
 */
#include "csg/point.h"

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <type_traits>

#include "csg/assert_sites.h"
#include "csg/util.h"

namespace veldrin::csg {
namespace {

// The division check's place depends on the dimension.
constexpr const core::AssertSite& DivisionSite(int dimension) {
  // Dimension 4 has no case of its own and shares kPoint1Divide with dimension 1.
  return dimension == 2 ? kPoint2Divide : dimension == 3 ? kPoint3Divide : kPoint1Divide;
}

constexpr int64_t kHashFactors[3] = {73856093, 19349669, 83492791};

// The multiplication comes before the integer conversion, so fractions still count: 0.5 on axis 0
// gives 36928046.5. Saturating avoids the undefined cast of an out-of-range double, and the step
// to unsigned wraps negatives in a defined way.
uint64_t HashTerm(double c, int axis) {
  return static_cast<uint64_t>(
      detail::SaturateToInt64(c * static_cast<double>(kHashFactors[axis])));
}

}  // namespace

template <typename S, int C, typename P>
P PointBase<S, C, P>::operator/(S amount) const {
  ASSERT_SITE(amount != 0, DivisionSite(C));
  // If the check above lets execution go on, a zero divisor returns the point undivided.
  if (amount == 0) return Self();
  P r;
  for (int i = 0; i < C; ++i) {
    if constexpr (std::is_integral_v<S>) {
      // INT_MIN / -1 is the one quotient that does not fit; it wraps.
      r.At(i) = amount == -1 ? detail::Neg(Self().At(i)) : Self().At(i) / amount;
    } else {
      r.At(i) = Self().At(i) / amount;
    }
  }
  return r;
}

template <typename S, int C, typename P>
void PointBase<S, C, P>::Scale(double s) {
  for (int i = 0; i < C; ++i)
    Self().At(i) = detail::FromReal<S>(static_cast<double>(Self().At(i)) * s);
}

template <typename S, int C, typename P>
double PointBase<S, C, P>::LengthSquared() const {
  double sum = 0.0;
  for (int i = 0; i < C; ++i) {
    const S c = Self().At(i);
    // The square is taken in S before widening, so for 32-bit int 46340 is the largest component
    // whose square, 2147395600, still fits.
    sum += static_cast<double>(detail::Mul(c, c));
  }
  return sum;
}

template <typename S, int C, typename P>
double PointBase<S, C, P>::Length() const {
  return std::sqrt(LengthSquared());
}

template <typename S, int C, typename P>
double PointBase<S, C, P>::DistanceToSquared(const P& o) const {
  return (Self() - o).LengthSquared();
}

template <typename S, int C, typename P>
double PointBase<S, C, P>::DistanceTo(const P& o) const {
  return std::sqrt(DistanceToSquared(o));
}

template <typename S, int C, typename P>
void PointBase<S, C, P>::Normalize() {
  const double lengthSquared = LengthSquared();
  if (IsZero(lengthSquared)) {
    for (int i = 0; i < C; ++i) Self().At(i) = 0;
    return;
  }
  // For integer points (3, 4) has the inverse 0.2, and 0.6 and 0.8 truncate to (0, 0).
  const double inverse = 1.0 / std::sqrt(lengthSquared);
  for (int i = 0; i < C; ++i)
    Self().At(i) = detail::FromReal<S>(static_cast<double>(Self().At(i)) * inverse);
}

template <typename S, int C, typename P>
bool PointBase<S, C, P>::IsAdjacentTo(const P& o) const {
  S manhattan = 0;
  for (int i = 0; i < C; ++i) {
    const S a = Self().At(i);
    const S b = o.At(i);
    // Subtracting the smaller from the larger gives the absolute difference without a separate abs
    // for each scalar type.
    manhattan = detail::Add(manhattan, a < b ? detail::Sub(b, a) : detail::Sub(a, b));
  }
  // Neighbours are one unit apart in total: (2, 3) and (2, 4) qualify, a diagonal step sums to 2
  // and fails, and so does a point against itself.
  return IsZero(static_cast<double>(detail::Sub(manhattan, S(1))));
}

template <typename S, int C, typename P>
std::ostream& PointBase<S, C, P>::Print(std::ostream& out) const {
  out << "(";
  for (int i = 0; i < C; ++i) {
    if (i > 0) out << ", ";
    out << std::fixed << std::setprecision(2) << Self().At(i);
  }
  return out << ")";
}

template <typename S, int C, typename P>
std::size_t PointBase<S, C, P>::Hash::operator()(const P& p) const {
  // A four-component point hashes by its first three.
  constexpr int kAxes = C < 3 ? C : 3;
  if constexpr (std::is_integral_v<S>) {
    // XOR of the 32-bit products, sign-extended.
    int h = 0;
    for (int i = 0; i < kAxes; ++i) h ^= detail::Mul(p.At(i), static_cast<int>(kHashFactors[i]));
    return static_cast<std::size_t>(static_cast<int64_t>(h));
  } else {
    uint64_t h = 0;
    for (int i = 0; i < kAxes; ++i) h ^= HashTerm(p.At(i), i);
    return static_cast<std::size_t>(h);
  }
}

#define VELDRIN_CSG_INSTANCE(S, D)             \
  template class PointBase<S, D, Point<S, D>>; \
  template class Point<S, D>;
#include "csg/instances.def"
// The real four-component point is instantiated by hand here, matching the extern pair at the end
// of point.h.
template class PointBase<double, 4, Point<double, 4>>;
template class Point<double, 4>;

}  // namespace veldrin::csg
