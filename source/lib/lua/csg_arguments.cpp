/*
 * Turns points, boxes and regions of doubles into integer ones and refuses coordinates that no int
 * can hold. Each conversion first repeats csg's own rounding on the coordinates and lets one
 * shared check throw on the first that does not fit; only then does it pass the unchanged argument
 * to csg. The check and the conversion must therefore round alike. The macro at the end
 * instantiates the templates, whose bodies are visible only here, for one, two and three
 * dimensions.
 */
#include "lib/lua/csg_arguments.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "csg/util.h"

namespace veldrin::lua {
namespace {

// `whole` is the coordinate already rounded the conversion's way; the
// conversion keeps it exactly when it lies within the int range.
void CheckCell(double whole, double given, const char* what) {
  // NaN fails both comparisons and so falls through to the throw. Both limits are exact as
  // doubles: 2147483647.5 passes when floored to 2147483647 but not when its ceiling, 2147483648,
  // is tested.
  if (whole >= -2147483648.0 && whole <= 2147483647.0) return;
  char text[32];
  // The absolute value drops a NaN's sign, which printf could otherwise show as "-nan". The
  // longest "%.17g" text of a double has 24 characters, so the buffer holds it.
  std::snprintf(text, sizeof(text), "%.17g", std::isnan(given) ? std::fabs(given) : given);
  throw std::invalid_argument(std::string(what) +
                              " needs coordinates within the integer range, not " + text);
}

template <int D>
void CheckCorners(const ::veldrin::csg::Cube<double, D>& c, const char* what) {
  // A box from 0.2 to 1.5 is tested as 0 to 2, growing outward.
  for (int i = 0; i < D; ++i) {
    CheckCell(std::floor(c.min.At(i)), c.min.At(i), what);
    CheckCell(std::ceil(c.max.At(i)), c.max.At(i), what);
  }
}

}  // namespace

template <int D>
::veldrin::csg::Point<int, D> ToIntArgument(const ::veldrin::csg::Point<double, D>& p,
                                            const char* what) {
  // The epsilon belongs in the test because it can lift a coordinate just under a whole number
  // into the next cell, at the upper limit out of range.
  for (int i = 0; i < D; ++i)
    CheckCell(std::floor(p.At(i) + ::veldrin::csg::kEpsilon), p.At(i), what);
  return ::veldrin::csg::ToInt(p);
}

template <int D>
::veldrin::csg::Point<int, D> ToClosestIntArgument(const ::veldrin::csg::Point<double, D>& p,
                                                   const char* what) {
  // Halves go up: 2.5 gives 3 and -2.5 gives -2. So 2147483647.5 is refused here.
  for (int i = 0; i < D; ++i)
    CheckCell(std::floor((p.At(i) + 0.5) + ::veldrin::csg::kEpsilon), p.At(i), what);
  return ::veldrin::csg::ToClosestInt(p);
}

template <int D>
::veldrin::csg::Cube<int, D> ToIntArgument(const ::veldrin::csg::Cube<double, D>& c,
                                           const char* what) {
  CheckCorners(c, what);
  return ::veldrin::csg::ToInt(c);
}

// Whole corners convert as they are and others outward, so the outward
// corners of every box decide.
template <int D>
::veldrin::csg::Region<int, D> ToIntArgument(const ::veldrin::csg::Region<double, D>& r,
                                             const char* what) {
  // One bad box refuses the whole region before anything is converted.
  for (const ::veldrin::csg::Cube<double, D>& c : r.GetContents()) CheckCorners(c, what);
  return ::veldrin::csg::ToInt(r);
}

#define VELDRIN_CSG_DIMENSION(D)                                                                   \
  template ::veldrin::csg::Point<int, D> ToIntArgument<D>(const ::veldrin::csg::Point<double, D>&, \
                                                          const char*);                            \
  template ::veldrin::csg::Point<int, D> ToClosestIntArgument<D>(                                  \
      const ::veldrin::csg::Point<double, D>&, const char*);                                       \
  template ::veldrin::csg::Cube<int, D> ToIntArgument<D>(const ::veldrin::csg::Cube<double, D>&,   \
                                                         const char*);                             \
  template ::veldrin::csg::Region<int, D> ToIntArgument<D>(                                        \
      const ::veldrin::csg::Region<double, D>&, const char*);
VELDRIN_CSG_DIMENSION(1)
VELDRIN_CSG_DIMENSION(2)
VELDRIN_CSG_DIMENSION(3)
#undef VELDRIN_CSG_DIMENSION

}  // namespace veldrin::lua
