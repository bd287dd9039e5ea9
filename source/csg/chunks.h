#pragma once

#include <functional>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::csg {

// World cells to fixed-size chunks. The fixed widths 16, 32, 64 and 128
// shift and mask; the run-time sizes divide and floor, so negative
// coordinates land in the chunk below.
template <int N>
Point<int, 3> GetChunkIndex(const Point<int, 3>& p);
// Rounded outward to whole chunks; keeps the tag.
template <int N>
Cube<int, 3> GetChunkIndex(const Cube<int, 3>& c);
template <int N>
void GetChunkIndexAndOffset(const Point<int, 3>& p, Point<int, 3>& index, Point<int, 3>& offset);

int GetChunkIndex(int a, int size);
Point<int, 3> GetChunkIndex(const Point<int, 3>& p, const Point<int, 3>& size);
Point<int, 3> GetChunkIndex(const Point<int, 3>& p, int size);
Cube<int, 3> GetChunkIndex(const Cube<int, 3>& c, const Point<int, 3>& size);
Cube<int, 3> GetChunkIndex(const Cube<int, 3>& c, int size);
int RoundDownToMultiple(int a, int b);
// The size must be positive.
void GetChunkIndexAndOffset(const Point<int, 3>& p, const Point<int, 3>& size, Point<int, 3>& index,
                            Point<int, 3>& offset);
void GetChunkIndexAndOffset(const Point<int, 3>& p, int size, Point<int, 3>& index,
                            Point<int, 3>& offset);

// Called per chunk the box meets, in the order of the cube point iterator;
// returning true stops the walk, and the partition then returns true.
using ChunkCubeCallback = std::function<bool(const Point<int, 3>& index, const Cube<int, 3>& part)>;
using ChunkRegionCallback =
    std::function<bool(const Point<int, 3>& index, const Region<int, 3>& part)>;

// The parts in chunk-local coordinates.
template <int N>
bool PartitionCubeIntoChunks(const Cube<int, 3>& c, const ChunkCubeCallback& callback);
// The parts in world coordinates.
bool PartitionCubeIntoChunks(const Cube<int, 3>& c, const Point<int, 3>& size,
                             const ChunkCubeCallback& callback);
bool PartitionCubeIntoChunks(const Cube<int, 3>& c, int size, const ChunkCubeCallback& callback);
// One call per chunk holding part of the region, in world coordinates; the
// order of the chunks is not fixed.
bool PartitionRegionIntoChunks(const Region<int, 3>& r, const Point<int, 3>& size,
                               const ChunkRegionCallback& callback);
bool PartitionRegionIntoChunks(const Region<int, 3>& r, int size,
                               const ChunkRegionCallback& callback);

#define VELDRIN_CSG_CHUNK_WIDTH(N)                                                     \
  extern template Point<int, 3> GetChunkIndex<N>(const Point<int, 3>&);                \
  extern template Cube<int, 3> GetChunkIndex<N>(const Cube<int, 3>&);                  \
  extern template void GetChunkIndexAndOffset<N>(const Point<int, 3>&, Point<int, 3>&, \
                                                 Point<int, 3>&);                      \
  extern template bool PartitionCubeIntoChunks<N>(const Cube<int, 3>&, const ChunkCubeCallback&);
VELDRIN_CSG_CHUNK_WIDTH(16)
VELDRIN_CSG_CHUNK_WIDTH(32)
VELDRIN_CSG_CHUNK_WIDTH(64)
VELDRIN_CSG_CHUNK_WIDTH(128)
#undef VELDRIN_CSG_CHUNK_WIDTH

}  // namespace veldrin::csg
