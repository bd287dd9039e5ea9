#include "csg/region.h"

#include <boost/container/small_vector.hpp>

#include "core/log.h"
#include "csg/assert_sites.h"
#include "csg/detail/cube_difference.h"

namespace veldrin::csg {
namespace {

// Squared distance of two points, in wider arithmetic than the points'
// own so that integer differences never wrap.
template <typename S, int D>
double SquaredDistance(const Point<S, D>& a, const Point<S, D>& b) {
  double sum = 0.0;
  for (int i = 0; i < D; ++i) {
    double d;
    if constexpr (std::is_integral_v<S>)
      d = static_cast<double>(static_cast<int64_t>(a.At(i)) - static_cast<int64_t>(b.At(i)));
    else
      d = a.At(i) - b.At(i);
    sum += d * d;
  }
  return sum;
}

// The sentinel of the closest and furthest point searches.
template <typename S, int D>
Point<S, D> Sentinel() {
  Point<S, D> p;
  for (int i = 0; i < D; ++i) p.At(i) = static_cast<S>(2147483647);
  return p;
}

// The largest single-precision value, held in a double.
constexpr double kFarAway = 3.4028234663852886e38;

}  // namespace

template <typename S, int D>
Region<S, D>::Region(const Cube& cube) {
  if (!detail::IsFlat(cube)) _cubes.push_back(cube);
}

template <typename S, int D>
Region<S, D>::Region(const Region& other) : _churn(other._churn), _cubes(other._cubes) {}

template <typename S, int D>
Region<S, D>& Region<S, D>::operator=(const Region& other) {
  if (this == &other) return *this;
  _churn = other._churn;
  _cubes = other._cubes;
  _readOnly = other._readOnly;
  return *this;
}

// ---- Addition

template <typename S, int D>
void Region<S, D>::Add(const Point& point) {
  ASSERT_SITE(!_readOnly, kRegionAddPoint);
  Add(Cube(point, 0));
}

template <typename S, int D>
void Region<S, D>::Add(const Point& point, int tag) {
  ASSERT_SITE(!_readOnly, kRegionAddTaggedPoint);
  Add(Cube(point, tag));
}

template <typename S, int D>
void Region<S, D>::Add(const Cube& cube) {
  ASSERT_SITE(!_readOnly, kRegionAddCube);
  // A copy: the argument may be one of our own boxes.
  const Cube added = cube;
  Subtract(added);
  AddUnique(added);
}

template <typename S, int D>
void Region<S, D>::Add(const Region& other) {
  ASSERT_SITE(!_readOnly, kRegionAddRegion);
  if (&other == this) {
    const Region copy(other);
    for (const Cube& cube : copy._cubes) Add(cube);
    return;
  }
  for (const Cube& cube : other._cubes) Add(cube);
}

template <typename S, int D>
void Region<S, D>::AddUnique(const Point& point) {
  ASSERT_SITE(!_readOnly, kRegionAddUniquePoint);
  AddUnique(Cube(point, 0));
}

template <typename S, int D>
void Region<S, D>::AddUnique(const Cube& cube) {
  ASSERT_SITE(!_readOnly, kRegionAddUniqueCube);
  if (detail::IsFlat(cube)) return;
  const Cube added = cube;
  if (!_cubes.empty() && _cubes.back().Merge(added)) {
    // The grown last box may now complete the one before it, and so on
    // backwards; the absorbed boxes all sit at the end.
    size_t n = _cubes.size();
    while (n > 1 && _cubes[n - 2].Merge(_cubes[n - 1])) {
      AddChurn(-1);
      LOG(csg.churn, 7) << Details() << "decremented churn in add unique due to merge";
      --n;
    }
    _cubes.resize(n);
    return;
  }
  AddChurn(1);
  LOG(csg.churn, 7) << Details() << "incremented churn in add unique";
  _cubes.push_back(added);
}

template <typename S, int D>
void Region<S, D>::AddUnique(const Region& other) {
  ASSERT_SITE(!_readOnly, kRegionAddUniqueRegion);
  if (&other == this) {
    const Region copy(other);
    AddUnique(copy);
    return;
  }
  _cubes.insert(_cubes.end(), other._cubes.begin(), other._cubes.end());
  AddChurn(other._churn);
  LOG(csg.churn, 7) << Details() << "merged other region's churn of " << other._churn
                    << " in add unique";
}

// ---- Subtraction

template <typename S, int D>
void Region<S, D>::Subtract(const Point& point) {
  ASSERT_SITE(!_readOnly, kRegionSubtractPoint);
  Subtract(Cube(point, 0));
}

template <typename S, int D>
void Region<S, D>::Subtract(const Cube& cube) {
  ASSERT_SITE(!_readOnly, kRegionSubtractCube);
  const Cube cut = cube;
  // The second and later pieces of split boxes, appended once at the end;
  // a few cuts' worth fit without touching the heap.
  boost::container::small_vector<Cube, 4 * 2 * D> extra;
  size_t n = _cubes.size();
  size_t i = 0;
  while (i < n) {
    Cube& current = _cubes[i];
    if (!current.Intersects(cut)) {
      ++i;
      continue;
    }
    Cube pieces[2 * D];
    int count = 0;
    // The pieces as AddUnique would gather them: a slab merges into the
    // one before it when the two form a box (a cut flat on some axis).
    Cube slabs[2 * D];
    const int slabCount = detail::SlabsOutside(current, cut, slabs);
    for (int k = 0; k < slabCount; ++k) {
      if (count > 0 && pieces[count - 1].Merge(slabs[k])) {
        while (count > 1 && pieces[count - 2].Merge(pieces[count - 1])) --count;
      } else {
        pieces[count++] = slabs[k];
      }
    }
    bool anyVolume = false;
    for (int k = 0; k < count; ++k) anyVolume = anyVolume || detail::HasVolume(pieces[k]);
    if (!anyVolume) {
      // Wholly covered: the last unexamined box takes the place and is
      // looked at next.
      current = _cubes[n - 1];
      --n;
      AddChurn(-1);
      LOG(csg.churn, 7) << Details() << "elimininated cube in subtract";
      continue;
    }
    current = pieces[0];
    extra.insert(extra.end(), pieces + 1, pieces + count);
    ++i;
  }
  _cubes.resize(n);
  if (extra.empty()) return;
  _cubes.insert(_cubes.end(), extra.begin(), extra.end());
  AddChurn(static_cast<int>(extra.size()));
  LOG(csg.churn, 7) << Details() << "added " << extra.size() << " cubes in subtract";
}

template <typename S, int D>
void Region<S, D>::Subtract(const Region& other) {
  ASSERT_SITE(!_readOnly, kRegionSubtractRegion);
  if (&other == this) {
    const Region copy(other);
    for (const Cube& cube : copy._cubes) Subtract(cube);
    return;
  }
  for (const Cube& cube : other._cubes) Subtract(cube);
}

// ---- Intersection and clearing

template <typename S, int D>
Region<S, D>& Region<S, D>::Intersect(const Cube& cube) {
  ASSERT_SITE(!_readOnly, kRegionIntersectCube);
  const Cube box = cube;
  // A box without volume (flat or inverted on some axis) may pass the
  // overlap test yet clips every box flat: it removes them all rather than
  // leaving flat boxes behind.
  if (!detail::HasVolume(box)) {
    _cubes.clear();
    return *this;
  }
  size_t n = _cubes.size();
  size_t i = 0;
  while (i < n) {
    if (_cubes[i].Intersects(box)) {
      _cubes[i] &= box;
      ++i;
    } else {
      // The last unexamined box takes the place and is looked at next.
      --n;
      _cubes[i] = _cubes[n];
    }
  }
  _cubes.resize(n);
  return *this;
}

template <typename S, int D>
Region<S, D>& Region<S, D>::Intersect(const Region& other) {
  ASSERT_SITE(!_readOnly, kRegionIntersectRegion);
  Region result;
  if (!_cubes.empty() && !other._cubes.empty()) {
    // One piece region, emptied for every box, keeps its storage.
    Region piece;
    for (const Cube& c : _cubes) {
      piece._cubes.clear();
      piece._churn = 0;
      // Boxes apart clip flat, which AddUnique would drop: skip them.
      for (const Cube& o : other._cubes)
        if (c.Intersects(o)) piece.AddUnique(c & o);
      result.AddUnique(piece);
    }
  }
  // Taking the result's list whole is the memberwise assignment without
  // the copy.
  _churn = result._churn;
  _cubes.swap(result._cubes);
  _readOnly = result._readOnly;
  return *this;
}

template <typename S, int D>
void Region<S, D>::Clear() {
  ASSERT_SITE(!_readOnly, kRegionClear);
  _churn = 0;
  LOG(csg.churn, 7) << Details() << "resetting churn on clear";
  _cubes.clear();
}

// A load on a read-only region reports the lines a clear and a region's
// unmerged append report.
template <typename S, int D>
void Region<S, D>::ClearForLoad() {
  ASSERT_SITE(!_readOnly, kRegionClear);
  _cubes.clear();
}

template <typename S, int D>
void Region<S, D>::AppendForLoad(const Cube& cube) {
  ASSERT_SITE(!_readOnly, kRegionAddUniqueRegion);
  _cubes.push_back(cube);
}

// ---- Value operators

template <typename S, int D>
Region<S, D> Region<S, D>::operator+(const Region& other) const {
  Region r(*this);
  r.Add(other);
  return r;
}

template <typename S, int D>
Region<S, D> Region<S, D>::operator+(const Cube& cube) const {
  Region r(*this);
  r.Add(cube);
  return r;
}

template <typename S, int D>
Region<S, D> Region<S, D>::operator-(const Region& other) const {
  Region r(*this);
  r.Subtract(other);
  return r;
}

template <typename S, int D>
Region<S, D> Region<S, D>::operator-(const Cube& cube) const {
  Region r(*this);
  r.Subtract(cube);
  return r;
}

template <typename S, int D>
Region<S, D> Region<S, D>::operator&(const Region& other) const {
  Region r(*this);
  r.Intersect(other);
  return r;
}

template <typename S, int D>
Region<S, D> Region<S, D>::operator&(const Cube& cube) const {
  Region r(*this);
  r.Intersect(cube);
  return r;
}

template <typename S, int D>
Region<S, D>& Region<S, D>::operator+=(const Region& other) {
  Add(other);
  return *this;
}

template <typename S, int D>
Region<S, D>& Region<S, D>::operator+=(const Cube& cube) {
  Add(cube);
  return *this;
}

template <typename S, int D>
Region<S, D>& Region<S, D>::operator-=(const Region& other) {
  Subtract(other);
  return *this;
}

template <typename S, int D>
Region<S, D>& Region<S, D>::operator-=(const Cube& cube) {
  Subtract(cube);
  return *this;
}

// ---- Queries

template <typename S, int D>
bool Region<S, D>::Contains(const Point& point) const {
  for (const Cube& c : _cubes)
    if (c.Contains(point)) return true;
  return false;
}

template <typename S, int D>
int Region<S, D>::GetTag(const Point& point) const {
  for (const Cube& c : _cubes)
    if (c.Contains(point)) return c.tag;
  return 0;
}

template <typename S, int D>
bool Region<S, D>::IsEmpty() const {
  for (const Cube& c : _cubes)
    if (detail::HasVolume(c)) return false;
  return true;
}

template <typename S, int D>
S Region<S, D>::GetArea() const {
  S area = 0;
  for (const Cube& c : _cubes) area = detail::Add(area, c.GetArea());
  return area;
}

template <typename S, int D>
typename Region<S, D>::Cube Region<S, D>::GetBounds() const {
  if (IsEmpty()) return Cube::zero;
  Cube bounds = _cubes.front();
  for (size_t i = 1; i < _cubes.size(); ++i) bounds.Grow(_cubes[i]);
  return bounds;
}

template <typename S, int D>
bool Region<S, D>::IsHomogeneous() const {
  if (IsEmpty()) return true;
  for (const Cube& c : _cubes)
    if (c.tag != _cubes.front().tag) return false;
  return true;
}

template <typename S, int D>
bool Region<S, D>::Intersects(const Cube& cube) const {
  for (const Cube& c : _cubes)
    if (cube.Intersects(c)) return true;
  return false;
}

template <typename S, int D>
bool Region<S, D>::Intersects(const Region& other) const {
  for (const Cube& c : _cubes)
    for (const Cube& o : other._cubes)
      if (c.Intersects(o)) return true;
  return false;
}

template <typename S, int D>
Region<S, D> Region<S, D>::Intersected(const Cube& cube) const {
  return *this & cube;
}

template <typename S, int D>
Region<S, D> Region<S, D>::Inflated(const Point& amount) const {
  Region r;
  for (const Cube& c : _cubes) r.Add(c.Inflated(amount));
  return r;
}

template <typename S, int D>
bool Region<S, D>::operator==(const Region& other) const {
  // Integer areas reject cheaply: equal space has equal area, also after
  // wrapping. Real sums depend on how the space is split, so only the
  // subtractions decide for real regions.
  if constexpr (std::is_integral_v<S>) {
    if (GetArea() != other.GetArea()) return false;
  }
  if (IsEmpty() && other.IsEmpty()) return true;
  Region t(*this);
  t.Subtract(other);
  if (!t.IsEmpty()) return false;
  Region u;
  u.Add(other);
  u.Subtract(*this);
  return u.IsEmpty();
}

template <typename S, int D>
typename Region<S, D>::Point Region<S, D>::GetClosestPoint(const Point& target) const {
  ASSERT_SITE(!IsEmpty(), kRegionClosestPoint);
  Point result = Sentinel<S, D>();
  double best = kFarAway;
  for (const Cube& c : _cubes) {
    const Point p = c.GetClosestPoint(target);
    const double d = SquaredDistance(target, p);
    if (d < best) {
      result = p;
      best = d;
    }
  }
  return result;
}

template <typename S, int D>
typename Region<S, D>::Point Region<S, D>::GetFurthestPoint(const Point& target) const {
  ASSERT_SITE(!IsEmpty(), kRegionFurthestPoint);
  Point reference;
  for (int i = 0; i < D; ++i)
    reference.At(i) = detail::FromReal<S>(static_cast<double>(target.At(i)) - 0.5);
  Point result = Sentinel<S, D>();
  double best = -1.0;
  for (const Cube& c : _cubes) {
    const Point p = c.GetFurthestPoint(target);
    const double d = SquaredDistance(reference, p);
    if (d > best) {
      result = p;
      best = d;
    }
  }
  return result;
}

template <typename S, int D>
std::map<int, Region<S, D>> Region<S, D>::SplitByTag() const {
  std::map<int, Region> byTag;
  // The entry comes first, so a tag whose boxes are all flat still has one.
  for (const Cube& c : _cubes) byTag[c.tag].AddUnique(c);
  return byTag;
}

// ---- Tags and translation

template <typename S, int D>
void Region<S, D>::SetTag(int tag) {
  ASSERT_SITE(!_readOnly, kRegionSetTag);
  for (Cube& c : _cubes) c.tag = tag;
  AddChurn(static_cast<int>(static_cast<uint32_t>(_cubes.size())));
}

template <typename S, int D>
void Region<S, D>::Translate(const Point& offset) {
  ASSERT_SITE(!_readOnly, kRegionTranslate);
  for (Cube& c : _cubes) c.Translate(offset);
}

template <typename S, int D>
Region<S, D> Region<S, D>::Translated(const Point& offset) const {
  Region r(*this);
  r.Translate(offset);
  return r;
}

#define VELDRIN_CSG_INSTANCE(S, D) template class Region<S, D>;
#include "csg/instances.def"

}  // namespace veldrin::csg
