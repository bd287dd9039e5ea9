/*
 * Maps cells and boxes to chunks and cuts boxes and regions along chunk borders. The template
 * versions shift and mask, the run-time versions floor a quotient, and overloads with a single int
 * size forward to the per-axis ones. To partition a box, the code computes the range of chunk
 * indices it touches, walks that range, clips the box to each chunk and passes non-empty parts to
 * the callback. A region's parts are first gathered by chunk, so its callback runs only after all
 * boxes are cut.
 */
#include "csg/chunks.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "csg/assert_sites.h"
#include "csg/iterators.h"

namespace veldrin::csg {

namespace {

// Rounds down, so it is exact only for powers of two: Log2(16) is 4. For other widths the shift
// and the mask below would disagree.
constexpr int Log2(int n) { return n <= 1 ? 0 : 1 + Log2(n / 2); }

// Arithmetic shift: floor division by 2^k, also below zero.
int ShiftDown(int v, int k) { return v >> k; }

// Dividing as double and flooring sends -1 / 16 to -1, where integer division would give 0 and
// merge the chunks on both sides of the origin.
int FloorDivide(double a, double size) { return detail::SaturateToInt(std::floor(a / size)); }

Point<int, 3> Uniform(int size) { return Point<int, 3>(size, size, size); }

// A box without volume can still touch a chunk index: from 3 to 3 at width 16 the index range is 0
// to 1. This test keeps such parts from the callback.
bool AnyArea(const Cube<int, 3>& c) { return c.GetArea() > 0; }

// Visits the chunk indices of `indices` in cube-iterator order until `visit`
// returns true.
template <typename F>
bool WalkIndices(const Cube<int, 3>& indices, F visit) {
  for (Cube3PointIterator it(indices), end; it != end; ++it)
    if (visit(*it)) return true;
  return false;
}

}  // namespace

template <int N>
Point<int, 3> GetChunkIndex(const Point<int, 3>& p) {
  constexpr int k = Log2(N);
  return Point<int, 3>(ShiftDown(p.x, k), ShiftDown(p.y, k), ShiftDown(p.z, k));
}

template <int N>
Cube<int, 3> GetChunkIndex(const Cube<int, 3>& c) {
  // The box's max is exclusive, so it is rounded up: at width 16, max 32 gives index 2 and max 33
  // gives 3.
  const Point<int, 3> last = c.max + Point<int, 3>(N - 1, N - 1, N - 1);
  return Cube<int, 3>(GetChunkIndex<N>(c.min), GetChunkIndex<N>(last), c.tag);
}

template <int N>
void GetChunkIndexAndOffset(const Point<int, 3>& p, Point<int, 3>& index, Point<int, 3>& offset) {
  index = GetChunkIndex<N>(p);
  // The mask gives an offset from 0 to N - 1 below zero as well: -1 at width 16 is chunk -1,
  // offset 15.
  offset = Point<int, 3>(p.x & (N - 1), p.y & (N - 1), p.z & (N - 1));
}

int GetChunkIndex(int a, int size) { return FloorDivide(a, size); }

Point<int, 3> GetChunkIndex(const Point<int, 3>& p, const Point<int, 3>& size) {
  Point<int, 3> index;
  for (int i = 0; i < 3; ++i) index[i] = FloorDivide(p[i], size[i]);
  return index;
}

Point<int, 3> GetChunkIndex(const Point<int, 3>& p, int size) {
  return GetChunkIndex(p, Uniform(size));
}

Cube<int, 3> GetChunkIndex(const Cube<int, 3>& c, const Point<int, 3>& size) {
  Cube<int, 3> index;
  for (int i = 0; i < 3; ++i) {
    index.min[i] = FloorDivide(c.min[i], size[i]);
    // The sum is formed in double, so adding size - 1 to a large max cannot overflow an int.
    index.max[i] = FloorDivide(double(c.max[i]) + size[i] - 1, size[i]);
  }
  index.tag = c.tag;
  return index;
}

Cube<int, 3> GetChunkIndex(const Cube<int, 3>& c, int size) {
  return GetChunkIndex(c, Uniform(size));
}

// Rounds toward negative infinity: -5 with multiple 4 has index -2 and gives -8.
int RoundDownToMultiple(int a, int b) { return detail::Mul(b, GetChunkIndex(a, b)); }

void GetChunkIndexAndOffset(const Point<int, 3>& p, const Point<int, 3>& size, Point<int, 3>& index,
                            Point<int, 3>& offset) {
  for (int i = 0; i < 3; ++i) {
    index[i] = FloorDivide(p[i], size[i]);
    offset[i] = detail::Sub(p[i], detail::Mul(size[i], index[i]));
    const int chunk_width = size[i];
    // No offset can meet both bounds when the size is zero or negative, so this condition also
    // covers the precondition on the size.
    ASSERT_SITE(offset[i] >= 0 && offset[i] < chunk_width, kChunkOffsetInChunk);
  }
}

void GetChunkIndexAndOffset(const Point<int, 3>& p, int size, Point<int, 3>& index,
                            Point<int, 3>& offset) {
  GetChunkIndexAndOffset(p, Uniform(size), index, offset);
}

template <int N>
bool PartitionCubeIntoChunks(const Cube<int, 3>& c, const ChunkCubeCallback& callback) {
  return WalkIndices(GetChunkIndex<N>(c), [&](const Point<int, 3>& q) {
    Cube<int, 3> local;
    for (int i = 0; i < 3; ++i) {
      // Moving the box by the chunk's base gives local coordinates. A box from 10 to 20 at width
      // 16 becomes 10 to 16 in chunk 0 and 0 to 4 in chunk 1.
      const int base = detail::Mul(N, q[i]);
      local.min[i] = std::max(0, detail::Sub(c.min[i], base));
      local.max[i] = std::min(detail::Sub(c.max[i], base), N);
    }
    local.tag = c.tag;
    // An empty part yields false, so the walk goes on without a call.
    return AnyArea(local) && callback(q, local);
  });
}

bool PartitionCubeIntoChunks(const Cube<int, 3>& c, const Point<int, 3>& size,
                             const ChunkCubeCallback& callback) {
  return WalkIndices(GetChunkIndex(c, size), [&](const Point<int, 3>& q) {
    Cube<int, 3> part;
    for (int i = 0; i < 3; ++i) {
      // Clipped without moving: 10 to 20 at size 16 becomes 10 to 16 and 16 to 20.
      part.min[i] = std::max(c.min[i], detail::Mul(q[i], size[i]));
      part.max[i] = std::min(detail::Mul(size[i], detail::Add(q[i], 1)), c.max[i]);
    }
    part.tag = c.tag;
    return AnyArea(part) && callback(q, part);
  });
}

bool PartitionCubeIntoChunks(const Cube<int, 3>& c, int size, const ChunkCubeCallback& callback) {
  return PartitionCubeIntoChunks(c, Uniform(size), callback);
}

bool PartitionRegionIntoChunks(const Region<int, 3>& r, const Point<int, 3>& size,
                               const ChunkRegionCallback& callback) {
  // Several boxes can meet the same chunk; collecting their parts under its index gives one
  // callback per chunk.
  std::unordered_map<Point<int, 3>, Region<int, 3>, Point<int, 3>::Hash> chunks;
  for (const Cube<int, 3>& c : r.GetContents()) {
    PartitionCubeIntoChunks(c, size, [&](const Point<int, 3>& q, const Cube<int, 3>& part) {
      chunks[q].AddUnique(part);
      // Returning false keeps the walk going, so every part of the box is collected.
      return false;
    });
  }
  for (const auto& [index, part] : chunks)
    if (callback(index, part)) return true;
  return false;
}

bool PartitionRegionIntoChunks(const Region<int, 3>& r, int size,
                               const ChunkRegionCallback& callback) {
  return PartitionRegionIntoChunks(r, Uniform(size), callback);
}

// The template bodies live in this file, so another width needs a line here as well as in the
// header's matching list.
#define VELDRIN_CSG_CHUNK_WIDTH(N)                                                               \
  template Point<int, 3> GetChunkIndex<N>(const Point<int, 3>&);                                 \
  template Cube<int, 3> GetChunkIndex<N>(const Cube<int, 3>&);                                   \
  template void GetChunkIndexAndOffset<N>(const Point<int, 3>&, Point<int, 3>&, Point<int, 3>&); \
  template bool PartitionCubeIntoChunks<N>(const Cube<int, 3>&, const ChunkCubeCallback&);
VELDRIN_CSG_CHUNK_WIDTH(16)
VELDRIN_CSG_CHUNK_WIDTH(32)
VELDRIN_CSG_CHUNK_WIDTH(64)
VELDRIN_CSG_CHUNK_WIDTH(128)
#undef VELDRIN_CSG_CHUNK_WIDTH

}  // namespace veldrin::csg
