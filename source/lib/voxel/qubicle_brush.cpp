/*
 * Turns the solid voxels of a matrix into coloured boxes and can repeat that painting across a
 * stencil. PaintOnce serves both uses: it reduces the colours if asked, merges voxels greedily
 * into boxes and turns the result to the normal. PaintThroughStencil takes that region as a tile,
 * has FindStencilTiles list the grid cells that meet a stencil box, then copies, cuts and shifts
 * the model for each cell. The setters only store options, so their order does not matter, and
 * each painting starts again from the matrix.
 */
#include "lib/voxel/qubicle_brush.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/assert.h"
#include "csg/color.h"
#include "csg/reface.h"
#include "lib/voxel/qubicle_file.h"

namespace veldrin::voxel {
namespace {

constexpr uint32_t kColorMask = 0x00ffffffu;
constexpr uint32_t kAlphaMask = 0xff000000u;
// The least ColorDistance between two palette colours; a colour at exactly this distance still
// gets in.
constexpr float kPaletteSpacing = 0.15f;
constexpr size_t kPaletteSize = 2;

// Any alpha but 0 counts as solid: 0x01000000 is a solid black voxel with tag 0.
bool IsSolid(uint32_t word) { return (word & kAlphaMask) != 0; }
int ColorTag(uint32_t word) { return static_cast<int>(word & kColorMask); }

// Euclidean distance in HSL with the squared lightness term divided by 10, so shades that differ
// in lightness alone count as close: a dl of 0.4 by itself gives sqrt(0.016), about 0.126, below
// kPaletteSpacing.
float ColorDistance(int a, int b) {
  const csg::Point<double, 3> ha = csg::Color3(static_cast<uint32_t>(a)).ToHsl();
  const csg::Point<double, 3> hb = csg::Color3(static_cast<uint32_t>(b)).ToHsl();
  const double dh = ha.x - hb.x, ds = ha.y - hb.y, dl = ha.z - hb.z;
  return static_cast<float>(std::sqrt(ds * ds + dh * dh + dl * dl / 10));
}

// Rounds towards minus infinity, where int division rounds towards 0: voxel -1 with tiles of 4
// lies in tile -1, not tile 0.
int FloorDivide(int value, int divisor) {
  return static_cast<int>(std::floor(static_cast<double>(value) / divisor));
}

// A stencil box and a model-sized tile it meets.
struct StencilTile {
  csg::Point3i index;
  size_t box;  // in the stencil's list
};

// At most this many painted boxes: with the tile list and the real copy
// Lua is handed, about 108 bytes a box, near 2 GB beside the game's own.
constexpr double kMaxPaintedBoxes = double(1 << 24);

std::string TooManyTilesText(double tiles) {
  std::ostringstream text;
  // Without fixed and a precision of 0, a large double would print in exponent form.
  text << std::fixed << std::setprecision(0) << "stencil meets " << tiles
       << " tiles of the model: too many to paint";
  return text.str();
}

// The tiles each box meets, half-open, on one axis.
std::pair<int, int> TileSpan(int min, int max, int size) {
  // max is exclusive, so max - 1 is the last voxel covered. A box from -3 to 7 with size 4 gives
  // {-1, 2}, the tiles -1, 0 and 1; a box ending at 8 still stops at tile 1.
  return {FloorDivide(min, size), FloorDivide(max - 1, size) + 1};
}

// The tiles that meet the stencil's boxes, by tile in painting order (y,
// then x, then z), each tile's boxes in the stencil's order. Throws
// std::length_error when their painting could not be held.
std::vector<StencilTile> FindStencilTiles(const csg::Region3i& stencil, const csg::Point3i& size,
                                          size_t modelBoxes) {
  // Counted before anything is reserved, and in double, because the product of three spans can
  // exceed an integer's range.
  double count = 0;
  for (const csg::Cube3i& box : stencil.GetContents()) {
    double boxTiles = 1;
    for (int axis = 0; axis < 3; ++axis) {
      const auto [lo, hi] = TileSpan(box.min[axis], box.max[axis], size[axis]);
      // A negative span counts as 0; otherwise two of them would multiply to a positive count.
      boxTiles *= std::max(hi - lo, 0);
    }
    count += boxTiles;
  }
  // The estimate takes every model box in every tile: 8388608 tiles of a four-box model make
  // 33554432, twice the limit. A tile met by several stencil boxes counts once for each.
  if (count * double(modelBoxes) > kMaxPaintedBoxes)
    throw std::length_error(TooManyTilesText(count));

  std::vector<StencilTile> tiles;
  // The caller passes a model of at least one box, so count is at most kMaxPaintedBoxes here and
  // the cast stays in range.
  tiles.reserve(static_cast<size_t>(count));
  const auto& boxes = stencil.GetContents();
  for (size_t b = 0; b < boxes.size(); ++b) {
    const auto [x0, x1] = TileSpan(boxes[b].min.x, boxes[b].max.x, size.x);
    const auto [y0, y1] = TileSpan(boxes[b].min.y, boxes[b].max.y, size.y);
    const auto [z0, z1] = TileSpan(boxes[b].min.z, boxes[b].max.z, size.z);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        for (int z = z0; z < z1; ++z) tiles.push_back({csg::Point3i(x, y, z), b});
  }
  // Sorting brings the entries of one tile side by side, which PaintThroughStencil needs to group
  // them in one pass. The box number is the last key because std::sort is not stable and the
  // stencil's order must survive.
  std::sort(tiles.begin(), tiles.end(), [](const StencilTile& a, const StencilTile& b) {
    return std::tie(a.index.y, a.index.x, a.index.z, a.box) <
           std::tie(b.index.y, b.index.x, b.index.z, b.box);
  });
  return tiles;
}

}  // namespace

QubicleMatrix ReduceColors(const QubicleMatrix& matrix) {
  // A matrix with a side of 0 holds nothing, however long its other sides:
  // walking them would only take time.
  if (matrix.GetVoxels().empty()) return matrix;
  const csg::Point3i& size = matrix.GetSize();
  absl::flat_hash_map<int, int> counts;
  for (int x = 0; x < size.x; ++x) {
    for (int y = 0; y < size.y; ++y) {
      for (int z = 0; z < size.z; ++z) {
        const uint32_t word = matrix.At(x, y, z);
        // The tag leaves alpha out, so voxels that differ only in alpha count as one colour.
        if (IsSolid(word)) ++counts[ColorTag(word)];
      }
    }
  }
  // Most frequent first; equal counts by colour, so the palette does not
  // depend on the hash table's order.
  std::vector<std::pair<int, int>> byCount(counts.begin(), counts.end());
  std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  // The most frequent colour always enters the empty palette; the next one far enough from it
  // becomes the second. If all lie close to the first, the palette keeps one colour.
  std::vector<int> palette;
  for (const auto& entry : byCount) {
    if (palette.size() == kPaletteSize) break;
    // A plain name: C++17 lambdas cannot capture a structured binding.
    const int color = entry.first;
    const bool farFromAll = std::all_of(palette.begin(), palette.end(), [&](int chosen) {
      return ColorDistance(color, chosen) >= kPaletteSpacing;
    });
    if (farFromAll) palette.push_back(color);
  }
  absl::flat_hash_map<int, int> mapped;
  for (const auto& [color, count] : byCount) {
    float best = 9999999.0f;
    for (int chosen : palette) {
      const float distance = ColorDistance(color, chosen);
      // Strictly less, so on a tie the earlier, more frequent palette colour wins.
      if (distance < best) {
        best = distance;
        mapped[color] = chosen;
      }
    }
  }
  QubicleMatrix reduced(size, matrix.GetPosition(), matrix.GetName());
  for (int x = 0; x < size.x; ++x) {
    for (int y = 0; y < size.y; ++y) {
      for (int z = 0; z < size.z; ++z) {
        const uint32_t word = matrix.At(x, y, z);
        // Alpha is kept. Every solid tag was counted above, so mapped already has an entry for it
        // and the lookup inserts nothing.
        reduced.Set(x, y, z,
                    IsSolid(word)
                        ? (word & kAlphaMask) | static_cast<uint32_t>(mapped[ColorTag(word)])
                        : word);
      }
    }
  }
  return reduced;
}

// A file without matrices gives a null matrix_; the failure comes at painting, not here.
QubicleBrush::QubicleBrush(const QubicleFile& file)
    : matrix_(file.GetMatrices().empty() ? nullptr : file.GetMatrices().front()) {}

QubicleBrush::QubicleBrush(const QubicleMatrix* matrix, int detailLevel)
    : detailLevel_(detailLevel), matrix_(matrix) {}

QubicleBrush& QubicleBrush::SetPaintMode(PaintMode mode) {
  paintMode_ = mode;
  return *this;
}

QubicleBrush& QubicleBrush::SetPositionMode(int mode) {
  positionMode_ = mode;
  return *this;
}

QubicleBrush& QubicleBrush::SetClipWhitespace(bool clip) {
  clipWhitespace_ = clip;
  return *this;
}

QubicleBrush& QubicleBrush::SetNormal(const csg::Point3i& normal) {
  normal_ = normal;
  return *this;
}

QubicleBrush& QubicleBrush::SetOrigin(const csg::Point3i& origin) {
  origin_ = origin;
  return *this;
}

csg::Region3i QubicleBrush::PaintOnce() const {
  if (!matrix_) throw std::logic_error("could not find qubicle matrix for voxel brush");
  // Every level other than 0 gives the same reduction to two colours.
  csg::Region3i region =
      detailLevel_ == 0 ? MergeBoxes(*matrix_) : MergeBoxes(ReduceColors(*matrix_));
  if (normal_ != csg::Point3i(0, 0, -1)) region = csg::Reface(region, normal_);
  return region;
}

// Greedy merge: each uncovered voxel seeds a box that grows along x, then z, then y. A step in z
// needs the whole row to match and a step in y the whole layer, so the shape stays a box. Solid
// voxels (0,0,0), (1,0,0) and (0,0,1) give a box two wide and a single one.
csg::Region3i QubicleBrush::MergeBoxes(const QubicleMatrix& matrix) const {
  const csg::Point3i& size = matrix.GetSize();
  const csg::Point3i offset = positionMode_ == 0 ? matrix.GetPosition() : csg::Point3i(0, 0, 0);
  const std::vector<uint32_t>& words = matrix.GetVoxels();
  if (words.empty()) return {};
  const auto index = [&](int x, int y, int z) {
    // Must match the layout used by QubicleMatrix::At, since the words are read directly.
    return x + static_cast<size_t>(size.x) * (y + static_cast<size_t>(size.y) * z);
  };
  // One byte per voxel; empty voxels start processed.
  std::vector<uint8_t> processed(words.size());
  for (size_t i = 0; i < words.size(); ++i) processed[i] = IsSolid(words[i]) ? 0 : 1;

  csg::Region3i region;
  for (int y = 0; y < size.y; ++y) {
    for (int z = 0; z < size.z; ++z) {
      for (int x = 0; x < size.x; ++x) {
        if (processed[index(x, y, z)]) continue;
        const uint32_t seed = words[index(x, y, z)];
        const auto matches = [&](int mx, int my, int mz) {
          const size_t i = index(mx, my, mz);
          if (processed[i]) return false;
          // In Opaque mode colours mix, and the box takes its seed's colour: red followed by blue
          // becomes one red box.
          return paintMode_ == Color ? (words[i] & kColorMask) == (seed & kColorMask)
                                     : IsSolid(words[i]);
        };
        int x1 = x + 1;
        while (x1 < size.x && matches(x1, y, z)) ++x1;
        const auto rowMatches = [&](int ry, int rz) {
          for (int rx = x; rx < x1; ++rx) {
            if (!matches(rx, ry, rz)) return false;
          }
          return true;
        };
        int z1 = z + 1;
        while (z1 < size.z && rowMatches(y, z1)) ++z1;
        int y1 = y + 1;
        const auto layerMatches = [&](int ly) {
          for (int lz = z; lz < z1; ++lz) {
            if (!rowMatches(ly, lz)) return false;
          }
          return true;
        };
        while (y1 < size.y && layerMatches(y1)) ++y1;
        region.AddUnique(csg::Cube3i(csg::Point3i(x, y, z) + offset,
                                     csg::Point3i(x1, y1, z1) + offset, ColorTag(seed)));
        for (int py = y; py < y1; ++py) {
          for (int pz = z; pz < z1; ++pz) {
            for (int px = x; px < x1; ++px) processed[index(px, py, pz)] = 1;
          }
        }
        // The loop's ++x resumes at x1, past the voxels just covered.
        x = x1 - 1;
      }
    }
  }
  for (size_t i = 0; i < processed.size(); ++i) ASSERT(processed[i]);

  if (clipWhitespace_) {
    const csg::Cube3i bounds = region.GetBounds();
    // Only a positive minimum is pulled back to 0: a region starting at (3, 0, -2) moves to (0, 0,
    // -2).
    const csg::Point3i shift(std::max(bounds.min.x, 0), std::max(bounds.min.y, 0),
                             std::max(bounds.min.z, 0));
    if (shift != csg::Point3i(0, 0, 0)) region.Translate(-shift);
  }
  return region;
}

csg::Region3i QubicleBrush::PaintThroughStencil(const csg::Region3i& stencil) const {
  const csg::Region3i model = PaintOnce();
  csg::Region3i shifted = stencil;
  if (origin_ != csg::Point3i(0, 0, 0)) shifted.Translate(origin_);
  csg::Region3i result;
  // An empty model must not go on: its tile could have a side of 0, by which FindStencilTiles
  // would divide.
  if (model.IsEmpty() || shifted.IsEmpty()) return result;

  const csg::Cube3i modelBounds = model.GetBounds();
  // The period is the extent of the painted boxes, not the matrix size, so empty margins leave no
  // gaps between tiles.
  const csg::Point3i tile = modelBounds.max - modelBounds.min;
  const std::vector<StencilTile> tiles =
      FindStencilTiles(shifted, tile, model.GetContents().size());
  // Each tile is cut to the stencil boxes that meet it, in the stencil's
  // order: a model box lies inside its tile, so no other box can meet it,
  // and the piece is the one the whole stencil gives.
  csg::Region3i meeting;
  for (size_t first = 0; first < tiles.size();) {
    const csg::Point3i& index = tiles[first].index;
    meeting.Clear();
    size_t next = first;
    for (; next < tiles.size() && tiles[next].index == index; ++next)
      meeting.AddUnique(csg::Region3i(shifted.GetContents()[tiles[next].box]));  // unmerged
    const csg::Point3i at(index.x * tile.x, index.y * tile.y, index.z * tile.z);
    // Subtracting the minimum puts the model's corner on the tile's corner, so the matrix position
    // has no effect here.
    csg::Region3i piece = model.Translated(at - modelBounds.min);
    piece.Intersect(meeting);
    // Undoes the shift given to the stencil, so the origin moves the pattern and not the painted
    // place.
    piece.Translate(-origin_);
    result.AddUnique(piece);
    first = next;
  }
  return result;
}

}  // namespace veldrin::voxel
