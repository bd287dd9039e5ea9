/*
 * Builds a voxel region by covering a flat outline with columns cut from model pieces. Paint loads
 * the pieces, tags the outline's cells with the slot of the piece that covers them, and counts
 * each cell's steps from the chosen edges. It then copies a column per cell to the height those
 * steps give, with a second, lower copy where the surface drops sharply. Flat points carry z in
 * their y member throughout.
 */
#include "lib/voxel/nine_grid_brush.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/assert.h"
#include "csg/region_tools.h"
#include "csg/rotated.h"
#include "lib/voxel/qubicle_brush.h"
#include "lib/voxel/qubicle_file.h"

namespace veldrin::voxel {
namespace {

using csg::Cube2i;
using csg::Cube3i;
using csg::Point2i;
using csg::Point3i;
using csg::Region2i;
using csg::Region3i;

constexpr int kCenter = 5;
const char* const kInnerCornerNames[] = {"1c", "3c", "7c", "9c"};
constexpr int kInnerCornerFallbacks[] = {1, 3, 7, 9};

// A value per cell of a box, row by row with x fastest.
template <typename T>
class GridMap {
 public:
  GridMap(const Cube2i& bounds, T fill) : _bounds(bounds) {
    const Point2i size = bounds.max - bounds.min;
    cells_.assign(static_cast<size_t>(std::max(size.x, 0)) * std::max(size.y, 0), fill);
  }

  T get(const Point2i& pt, T fallback) const {
    return _bounds.Contains(pt) ? cells_[Index(pt)] : fallback;
  }
  void set(const Point2i& pt, T value) {
    ASSERT(_bounds.Contains(pt));
    if (_bounds.Contains(pt)) cells_[Index(pt)] = value;
  }

 private:
  // The point must lie inside the box. For a box from (2, 3) to (6, 8), the point (3, 5) is at 1 +
  // 4 * 2 = 9.
  size_t Index(const Point2i& pt) const {
    const int width = _bounds.max.x - _bounds.min.x;
    return static_cast<size_t>(pt.x - _bounds.min.x) +
           static_cast<size_t>(width) * (pt.y - _bounds.min.y);
  }

  Cube2i _bounds;
  std::vector<T> cells_;
};

bool IsEmptyBox(const Cube2i& box) { return box.min.x >= box.max.x || box.min.y >= box.max.y; }

// Straight directions come first, because ComputeHeights seeds a border cell with the first one
// that leads off the tiles. The diagonals let a cell at a concave corner, where only the diagonal
// neighbour is missing, start at height 0 too.
std::vector<Point2i> GradientDirections(int flags) {
  const bool left = flags & NineGridBrush::Left, right = flags & NineGridBrush::Right;
  const bool front = flags & NineGridBrush::Front, back = flags & NineGridBrush::Back;
  std::vector<Point2i> directions;
  if (right) directions.emplace_back(1, 0);
  if (left) directions.emplace_back(-1, 0);
  if (back) directions.emplace_back(0, 1);
  if (front) directions.emplace_back(0, -1);
  if (right && back) directions.emplace_back(1, 1);
  if (right && front) directions.emplace_back(1, -1);
  if (left && back) directions.emplace_back(-1, 1);
  if (left && front) directions.emplace_back(-1, -1);
  return directions;
}

template <typename F>
void ForEachCell(const Cube2i& box, F&& visit) {
  for (int z = box.min.y; z < box.max.y; ++z) {
    for (int x = box.min.x; x < box.max.x; ++x) visit(Point2i(x, z));
  }
}

// Keeps the sign of value, so -1 by 4 gives -1; a usable index needs a non-negative value.
int Remainder(int value, int divisor) { return value % divisor; }

// What one painting works with.
struct Painting {
  // Refers to the brush's own members, so a Painting must be built after Paint turns the grid and
  // not be used once it is turned back.
  const Region2i& shape;
  const Cube2i& bounds;
  const Region3i* pieces;
  const Point2i* sizes;
  Region2i tiles;
  // -1 means that no tile covers the cell and the spread has not reached it.
  GridMap<int16_t> heights;
  GridMap<Point2i> seeds;
  GridMap<bool> updated;

  Painting(const Region2i& shape, const Cube2i& bounds, const Region3i* pieces,
           const Point2i* sizes)
      : shape(shape),
        bounds(bounds),
        pieces(pieces),
        sizes(sizes),
        heights(bounds, -1),
        seeds(bounds, Point2i(0, 0)),
        updated(bounds, false) {}

  // The boxes overlap and a cell's tag picks its piece, so the order counts: centre first, then
  // strips along the edges, then corners over the ends of the strips.
  void BuildTileMap() {
    for (const Cube2i& box : shape.GetContents()) {
      Cube2i tagged = box;
      tagged.tag = kCenter;
      tiles.AddUnique(tagged);
    }
    const csg::EdgeMap<int, 2> outline = csg::RegionTools<int, 2>().GetEdgeList(shape);
    for (const csg::Edge<int, 2>& edge : outline.edges) {
      // The offset runs against the normal, into the shape. An edge from (0, 0) to (10, 0) with
      // normal (0, -1) and a piece 2 that is 3 deep gives the strip (0, 0) to (10, 3).
      int slot = 0;
      Point2i offset;
      if (edge.normal == Point2i(0, -1)) {
        slot = 2, offset = Point2i(0, sizes[2].y);
      } else if (edge.normal == Point2i(-1, 0)) {
        slot = 4, offset = Point2i(sizes[4].x, 0);
      } else if (edge.normal == Point2i(0, 1)) {
        slot = 8, offset = Point2i(0, -sizes[8].y);
      } else if (edge.normal == Point2i(1, 0)) {
        slot = 6, offset = Point2i(-sizes[6].x, 0);
      } else {
        continue;
      }
      AddTile(Cube2i::Construct(edge.min->location, edge.max->location + offset, slot));
    }
    for (const auto& point : outline.points) {
      const Point2i& at = point->location;
      const Point2i& normal = point->accumulated_normals;
      if (std::abs(normal.x) != 1 || std::abs(normal.y) != 1) continue;
      // Probes one cell outwards in x and inwards in z. At the convex corner (0, 0) of a 10 by 10
      // square the normal is (-1, -1) and cell (-1, 1) lies outside, so slot 1 is chosen.
      const bool inner = shape.Contains(Point2i(at.x + normal.x, at.y - normal.y));
      int slot;
      Point2i sign;  // the direction of the corner piece from its point
      if (normal == Point2i(-1, -1)) {
        slot = inner ? 10 : 1, sign = Point2i(1, 1);
      } else if (normal == Point2i(1, -1)) {
        slot = inner ? 11 : 3, sign = Point2i(-1, 1);
      } else if (normal == Point2i(-1, 1)) {
        slot = inner ? 12 : 7, sign = Point2i(1, -1);
      } else {
        slot = inner ? 13 : 9, sign = Point2i(-1, -1);
      }
      const Point2i offset(sign.x * sizes[slot].x, sign.y * sizes[slot].y);
      AddTile(Cube2i::Construct(at, at + offset, slot));
    }
    // A piece can be deeper than the shape is wide, so what sticks out is cut off.
    tiles.Intersect(shape);
  }

  void AddTile(const Cube2i& box) {
    // A missing piece has size 0 by 0, so its box is empty and the cells keep the tag they had.
    if (!IsEmptyBox(box)) tiles.Add(box);
  }

  // Spreads breadth-first from the border cells, which have no tile next to them in a chosen
  // direction. With only Right chosen and a row of cells x = 0 to 3, cell 3 gets 0, cell 2 gets 1
  // and cell 0 gets 3. Without directions every tile cell stays at 0.
  void ComputeHeights(const std::vector<Point2i>& directions) {
    // Needs its own pass: the border test below reads -1 as no tile, so all tiles must be marked
    // before it.
    for (const Cube2i& box : tiles.GetContents())
      ForEachCell(box, [&](Point2i p) { heights.set(p, 0); });
    std::vector<Point2i> frontier;
    for (const Cube2i& box : tiles.GetContents()) {
      ForEachCell(box, [&](Point2i p) {
        for (const Point2i& d : directions) {
          const Point2i next = p + d;
          if (bounds.Contains(next) && heights.get(next, -1) != -1) continue;
          seeds.set(p, d);
          updated.set(p, true);
          frontier.push_back(p);
          return;
        }
      });
    }
    while (!frontier.empty()) {
      std::vector<Point2i> next;
      for (const Point2i& pt : frontier) {
        ASSERT(updated.get(pt, false));
        for (const Point2i& d : directions) {
          const Point2i n = pt - d;
          // The first visit has the fewest steps, so later ones are ignored. Gaps in the outline
          // get heights as well, but Paint reads only cells with tiles.
          if (!bounds.Contains(n) || updated.get(n, false)) continue;
          seeds.set(n, seeds.get(pt, Point2i(0, 0)));
          heights.set(n, static_cast<int16_t>(heights.get(pt, 0) + 1));
          updated.set(n, true);
          next.push_back(n);
        }
      }
      frontier = std::move(next);
    }
  }
};

}  // namespace

NineGridBrush& NineGridBrush::SetPaintMode(PaintMode mode) {
  paintMode_ = mode;
  return *this;
}
NineGridBrush& NineGridBrush::SetYOffset(int offset) {
  yOffset_ = offset;
  return *this;
}
NineGridBrush& NineGridBrush::SetGradientFlags(int flags) {
  gradientFlags_ = flags;
  return *this;
}
NineGridBrush& NineGridBrush::SetMaxHeight(int height) {
  maxHeight_ = height;
  return *this;
}
NineGridBrush& NineGridBrush::SetFlatMode(bool flat) {
  flatMode_ = flat;
  return *this;
}
NineGridBrush& NineGridBrush::SetNormal(const csg::Point3i& normal) {
  normal_ = normal;
  return *this;
}
NineGridBrush& NineGridBrush::SetClipWhitespace(bool clip) {
  clipWhitespace_ = clip;
  return *this;
}
NineGridBrush& NineGridBrush::SetFillTransparent(bool fill) {
  fillTransparent_ = fill;
  return *this;
}
NineGridBrush& NineGridBrush::SetSlope(float slope) {
  slope_ = slope >= 1.0f ? 1.0f : slope <= 0.1f ? 0.1f : slope;
  return *this;
}
NineGridBrush& NineGridBrush::SetGridShape(const csg::Region2i& shape) {
  gridShape_ = shape;
  gridBounds_ = shape.GetBounds();
  return *this;
}

csg::Region3i NineGridBrush::PaintOnce() { return Paint(nullptr); }

csg::Region3i NineGridBrush::PaintThroughStencil(const csg::Region3i& stencil) {
  return Paint(&stencil);
}

void NineGridBrush::LoadPieces() {
  const auto load = [&](int slot, const std::string& name) {
    const QubicleMatrix* matrix = file_->GetMatrix(name);
    if (!matrix) return false;
    QubicleBrush brush(matrix, 0);
    // The cast passes the bare number on, so the two PaintMode enums must agree in their values.
    brush.SetPaintMode(static_cast<QubicleBrush::PaintMode>(paintMode_))
        .SetPositionMode(1)
        .SetNormal(normal_)
        .SetClipWhitespace(clipWhitespace_);
    pieces_[slot] = brush.PaintOnce();
    if (clipWhitespace_) {
      const Cube3i bounds = pieces_[slot].GetBounds();
      pieceSizes_[slot] = Point2i(bounds.max.x - bounds.min.x, bounds.max.z - bounds.min.z);
    } else {
      pieceSizes_[slot] = Point2i(matrix->GetSize().x, matrix->GetSize().z);
    }
    return true;
  };
  // These slots are filled before the concave corners, which fall back on them: without "3c", slot
  // 11 takes piece 3.
  for (int slot = 1; slot <= 9; ++slot) {
    if (load(slot, std::to_string(slot))) continue;
    pieces_[slot] = Region3i();
    pieceSizes_[slot] = Point2i(0, 0);
  }
  for (int i = 0; i < 4; ++i) {
    const int slot = 10 + i;
    if (load(slot, kInnerCornerNames[i])) continue;
    pieces_[slot] = pieces_[kInnerCornerFallbacks[i]];
    pieceSizes_[slot] = pieceSizes_[kInnerCornerFallbacks[i]];
  }
}

csg::Region3i NineGridBrush::Paint(const csg::Region3i* stencil) {
  const bool turned = flatMode_ && (gradientFlags_ & Back);
  LoadPieces();
  if (turned) {
    // Turns the members themselves, so the turn at the end must undo it, or the next painting
    // would start from a turned shape.
    gridShape_ = csg::Rotated(gridShape_, 90);
    gridBounds_ = csg::Rotated(gridBounds_, 90);
  }
  Painting painting(gridShape_, gridBounds_, pieces_, pieceSizes_);
  painting.BuildTileMap();
  painting.ComputeHeights(GradientDirections(gradientFlags_));

  // At slope 0.5 a distance of 3 gives 1.5, which rounds to 2; halves round away from zero.
  const auto columnHeight = [&](const Point2i& cell) {
    const int h = painting.heights.get(cell, 0);
    return std::min(maxHeight_, static_cast<int>(std::lround(static_cast<float>(h) * slope_)));
  };
  Region3i result;
  for (const Cube2i& tile : painting.tiles.GetContents()) {
    const int slot = tile.tag;
    const Point2i size = pieceSizes_[slot];
    ForEachCell(tile, [&](const Point2i& cell) {
      // A piece without extent cannot be sampled: the cell stays empty.
      if (size.x <= 0 || size.y <= 0) return;
      Point2i piece;
      if (flatMode_) {
        // Centre cells count from the corner of the whole grid, so their pattern runs on across
        // neighbouring boxes; other pieces start afresh in each box.
        piece = cell - (slot == kCenter ? gridBounds_.min : tile.min);
      } else if (painting.seeds.get(cell, Point2i(0, 0)).y != 0) {
        piece = cell - gridBounds_.min;
      } else {
        // Cells seeded along x, or not at all, swap the axes and count down from the far corner:
        // with bounds (0, 0) to (8, 6), cell (7, 2) gives (3, 0).
        piece = Point2i(gridBounds_.max.y - cell.y - 1, gridBounds_.max.x - cell.x - 1);
      }
      // x is mirrored: in a piece 4 wide, offset 0 reads column 3 and offset 5 reads column 2.
      const int cx = size.x - 1 - Remainder(piece.x, size.x);
      const int cz = Remainder(piece.y, size.y);
      const auto place = [&](int height) {
        Region3i column = pieces_[slot].Intersected(
            Cube3i(Point3i(cx, -2147483647, cz), Point3i(cx + 1, 2147483647, cz + 1)));
        if (column.IsEmpty() && fillTransparent_) {
          column = Region3i(Cube3i(Point3i(cx, 0, cz), Point3i(cx + 1, 1, cz + 1), 0));
        }
        if (column.IsEmpty()) return;
        column.Translate(Point3i(cell.x - cx, height, cell.y - cz));
        const Cube3i bounds = column.GetBounds();
        const Point3i pt(cell.x, height, cell.y);
        ASSERT(bounds.min.x == pt.x);
        ASSERT(bounds.min.z == pt.z);
        ASSERT(bounds.max.x == pt.x + 1);
        ASSERT(bounds.max.z == pt.z + 1);
        // Cut only after the move, since the stencil lies over the painting and not over the
        // piece.
        if (stencil) column.Intersect(*stencil);
        result.AddUnique(column);
      };
      const int height = columnHeight(cell);
      place(height);

      // Only the four direct neighbours set lowest, while same and low count all eight; neighbours
      // without a tile are ignored. A cell at 5 directly beside one at 3 gets a second copy at 3.
      // A drop of one step gets a copy only when six neighbours are level and exactly one lies
      // more than a step lower.
      int lowest = height, same = 0, low = 0;
      const auto count = [&](const Point2i& d, bool direct) {
        const Point2i neighbour = cell + d;
        if (!painting.tiles.Contains(neighbour)) return;
        const int q = columnHeight(neighbour);
        if (direct) lowest = std::min(lowest, q);
        if (q == height) ++same;
        if (q < height - 1) ++low;
      };
      for (const Point2i& d : {Point2i(0, 1), Point2i(0, -1), Point2i(1, 0), Point2i(-1, 0)})
        count(d, true);
      for (const Point2i& d : {Point2i(1, 1), Point2i(1, -1), Point2i(-1, 1), Point2i(-1, -1)})
        count(d, false);
      // Fill the drop towards a lower neighbour.
      if (lowest < height - 1 || (lowest < height && same == 6 && low == 1)) place(lowest);
    });
  }
  result.Translate(Point3i(0, yOffset_, 0));
  if (turned) {
    result = csg::Rotated(result, 270);
    gridShape_ = csg::Rotated(gridShape_, 270);
    gridBounds_ = csg::Rotated(gridBounds_, 270);
  }
  return result;
}

}  // namespace veldrin::voxel
