/*
 * Builds the cells that border each box of a region in x and z. A box is either grown as a whole,
 * when flags equal ALL, or yields one piece per set flag, placed by looking the flag up in a side
 * table. Pieces are worked out box by box, so they can also cover cells of a neighbouring box; one
 * merge at the end joins them.
 */
#include "csg/adjacency.h"

namespace veldrin::csg {

namespace {

// Per flag: where the piece lies on x and on z, -1 before the box, 0 over
// it, +1 after it.
struct Side {
  int flag;
  int x;
  int z;
};

constexpr Side kSides[] = {
    {FRONT_LEFT, -1, -1}, {FRONT_RIGHT, 1, -1}, {BACK_LEFT, -1, 1},
    {BACK_RIGHT, 1, 1},   {FRONT, 0, -1},       {LEFT, -1, 0},
    {BACK, 0, 1},         {RIGHT, 1, 0},        {CENTER, 0, 0},
};

// For min 2 and max 5, where -1 gives 1 to 2, 0 gives 2 to 5, and 1 gives 5 to 6.
template <typename S>
void Span(int where, S min, S max, S& lo, S& hi) {
  const S one = 1;
  if (where < 0) {
    lo = detail::Sub(min, one);
    hi = min;
  } else if (where > 0) {
    lo = max;
    hi = detail::Add(max, one);
  } else {
    lo = min;
    hi = max;
  }
}

}  // namespace

template <typename S>
Region<S, 3> GetAdjacent(const Region<S, 3>& region, int flags) {
  using Box = Cube<S, 3>;
  const S one = 1;
  Region<S, 3> result;
  for (const Box& c : region.GetContents()) {
    // The nine pieces together are exactly the box grown by one on x and z, so a single box
    // replaces them.
    if (flags == ALL) {
      Box ring = c;
      ring.tag = 0;
      ring.min.x = detail::Sub(c.min.x, one);
      ring.min.z = detail::Sub(c.min.z, one);
      ring.max.x = detail::Add(c.max.x, one);
      ring.max.z = detail::Add(c.max.z, one);
      result.Add(ring);
      continue;
    }
    for (const Side& side : kSides) {
      if (!(flags & side.flag)) continue;
      // Starting from a copy keeps the box's y range, since only x and z are overwritten below.
      Box piece = c;
      piece.tag = 0;
      Span(side.x, c.min.x, c.max.x, piece.min.x, piece.max.x);
      Span(side.z, c.min.z, c.max.z, piece.min.z, piece.max.z);
      result.Add(piece);
    }
  }
  result.OptimizeByMerge("csg::GetAdjacent compuation");
  return result;
}

template Region<int, 3> GetAdjacent(const Region<int, 3>&, int);
template Region<double, 3> GetAdjacent(const Region<double, 3>&, int);

}  // namespace veldrin::csg
