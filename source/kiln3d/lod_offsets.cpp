/*
 * Checks and stores the offsets that split a geometry's arrays into levels of detail, then answers
 * range queries on them. The queries clamp the level first, so they accept any number.
 */
#include "kiln3d/lod_offsets.h"

namespace Kiln3D {

const char* LodOffsets::assign(const uint32_t* vertexOffsets, const uint32_t* indexOffsets,
                               int32_t lodCount) {
  // The arrays hold five offsets: more levels would write past them.
  if (lodCount < 1 || lodCount > kMaxLods) return "Invalid LOD count";
  if (!vertexOffsets || !indexOffsets) return "Missing LOD offsets";
  // Reads lodCount + 1 entries of each array, the last being the total: {0, 100, 150} describes
  // two levels of 100 and 50.
  for (int32_t l = 0; l < lodCount; ++l) {
    if (vertexOffsets[l + 1] < vertexOffsets[l] || indexOffsets[l + 1] < indexOffsets[l])
      return "Decreasing LOD offsets";
  }
  count = lodCount;
  for (int32_t l = 0; l <= lodCount; ++l) {
    vertex[l] = vertexOffsets[l];
    index[l] = indexOffsets[l];
  }
  return nullptr;
}

const char* LodOffsets::assignWithData(const uint32_t* vertexOffsets, const uint32_t* indexOffsets,
                                       int32_t lodCount, bool hasVertices, const uint32_t* indices,
                                       uint32_t vertexSize) {
  // Filled and checked apart, so a failure at any later step leaves this object unchanged.
  LodOffsets taken;
  if (const char* error = taken.assign(vertexOffsets, indexOffsets, lodCount)) return error;
  const uint32_t vertexCount = taken.totalVertices();
  const uint32_t indexCount = taken.totalIndices();
  if ((vertexCount > 0 && !hasVertices) || (indexCount > 0 && !indices))
    return "Missing vertex or index data";
  // Divides because the product could wrap past 32 bits and pass the test; vertexSize must not be
  // 0.
  if (vertexCount > UINT32_MAX / vertexSize || indexCount > UINT32_MAX / 4)
    return "Too much data for one buffer";
  for (uint32_t i = 0; i < indexCount; ++i) {
    if (indices[i] >= vertexCount) return "Index past the vertex count";
  }
  *this = taken;
  return nullptr;
}

int32_t LodOffsets::clamp(int32_t lod) const {
  if (lod >= count) return count - 1;
  // Below 0 is no level either; the finest is the nearest one.
  return lod < 0 ? 0 : lod;
}

uint32_t LodOffsets::indexCount(int32_t lod) const {
  const int32_t l = clamp(lod);
  return index[l + 1] - index[l];
}

// Inclusive: a level owning [100, 150) ends at 149.
uint32_t LodOffsets::vertexEnd(int32_t lod) const { return vertex[clamp(lod) + 1] - 1; }

uint32_t LodOffsets::vertexCount(int32_t lod) const {
  const int32_t l = clamp(lod);
  return vertex[l + 1] - vertex[l];
}

}  // namespace Kiln3D
