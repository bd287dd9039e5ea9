#pragma once

#include "csg/cube.h"
#include "csg/point.h"

namespace veldrin::csg {

// A wedge in the horizontal plane: points are (world x, world z). The path
// finder narrows these towards exits and drops cells that lie beyond an edge.
class Cone2 {
 public:
  enum Side : int { kBeyondLeft = 1, kBeyondRight = 2, kNotExcluded = 4 };

  Cone2() = default;  // full
  Cone2(const Point<double, 2>& start, const Point<double, 2>& left, const Point<double, 2>& right,
        bool empty);

  bool IsEmpty() const { return _empty; }
  bool IsFull() const { return _full && !_empty; }
  Point<double, 2> GetLeft() const { return _left; }
  Point<double, 2> GetRight() const { return _right; }

  // 1 beyond the left edge, 2 beyond the right edge, 4 not excluded. A point
  // on an edge line counts as beyond it. Only x and z are read.
  int Classify(const Point<int, 3>& cell) const;
  // Tests only the first and the last cell of the box's x-z diagonal.
  int Classify(const Cube<int, 3>& box) const;
  // The part of this cone that also lies in `other`; both share the start.
  Cone2 Intersect(const Cone2& other) const;
  // The border cell of the box (in x, z) nearest to the left edge line
  // (side 1) or to the right one (any other side); the first found wins ties.
  Point<int, 2> ClosestBorderCell(const Cube<int, 3>& box, int side) const;

 private:
  bool Beyond(const Point<double, 2>& q, const Point<double, 2>& normal) const;

  Point<double, 2> _start{0, 0};
  Point<double, 2> _left{0, 0};
  Point<double, 2> _right{0, 0};
  Point<double, 2> _leftNormal{0, 0};
  Point<double, 2> _rightNormal{0, 0};
  bool _full = true;
  bool _empty = false;
};

// The rectangle is closed: max is a coordinate, not an exclusive cell bound.
// A corner exactly on the circle is contained ...
bool CircleContainsRect(const Point<int, 2>& centre, float radius, const Cube<int, 2>& rect);
// ... but a rectangle that only touches the circle does not intersect it.
bool CircleIntersectsRect(const Point<int, 2>& centre, float radius, const Cube<int, 2>& rect);
float ClampToRange(float v, float lo, float hi);

}  // namespace veldrin::csg
