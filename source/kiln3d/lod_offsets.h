#pragma once

#include <cstdint>

namespace Kiln3D {

// Where each level of detail lies in a geometry's vertex and index arrays:
// level l owns [offset l, offset l + 1) of each. Level 0 is the finest.
struct LodOffsets {
  static constexpr int32_t kMaxLods = 4;

  uint32_t vertex[kMaxLods + 1] = {};
  uint32_t index[kMaxLods + 1] = {};
  int32_t count = 1;

  // Null when the offsets were taken, else why not: a level count outside
  // 1 to 4, a missing array or offsets that go down. Unchanged on failure.
  const char* assign(const uint32_t* vertexOffsets, const uint32_t* indexOffsets, int32_t lodCount);
  // assign(), then the arrays the offsets point into: present where the
  // levels need them, every index below the vertex count, and each array
  // small enough for one device buffer of `vertexSize`-byte vertices.
  const char* assignWithData(const uint32_t* vertexOffsets, const uint32_t* indexOffsets,
                             int32_t lodCount, bool hasVertices, const uint32_t* indices,
                             uint32_t vertexSize);

  // A level at or past the last is the last.
  int32_t clamp(int32_t lod) const;
  uint32_t indexStart(int32_t lod) const { return index[clamp(lod)]; }
  uint32_t indexCount(int32_t lod) const;
  uint32_t vertexStart(int32_t lod) const { return vertex[clamp(lod)]; }
  // The last vertex of the level (wraps for an empty level at offset 0).
  uint32_t vertexEnd(int32_t lod) const;
  uint32_t vertexCount(int32_t lod) const;
  uint32_t totalVertices() const { return vertex[count]; }
  uint32_t totalIndices() const { return index[count]; }
};

}  // namespace Kiln3D
