#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/lod_offsets.h"
#include "kiln3d/matrix4f.h"
#include "kiln3d/resource.h"
#include "kiln3d/voxel_geometry_resource.h"

namespace Kiln3D {

// The geometry one instance of an instance node draws: positions only,
// filled from voxel vertices in memory. Loaded from construction on; without
// data its buffer handles are 0 (no shared defaults).
class InstanceNodeGeometryResource : public Resource {
 public:
  static constexpr int32_t kType = 11;

  InstanceNodeGeometryResource(const std::string& name, int32_t flags);
  ~InstanceNodeGeometryResource() override;

  static Resource* factoryFunc(const std::string& name, int32_t flags);

  Resource* clone() override;
  void initDefault() override;
  void release() override;
  uint64_t getMemoryUsage() const override;

  // As VoxelGeometryResource::loadData; only the positions are kept.
  bool loadData(const VoxelVertex* vertices, const uint32_t* vertexOffsets, const uint32_t* indices,
                const uint32_t* indexOffsets, int32_t lodCount);
  // count copies in one new resource that no manager knows; copy i names
  // its vertices from i x the vertex count on.
  InstanceNodeGeometryResource* makeBatchCopies(int32_t count) const;
  // A vertex buffer of one float per vertex: the copy it belongs to, for
  // batchSize equal copies. 0 when there is nothing to number.
  uint32_t createInstanceIndexBuffer(int32_t batchSize) const;

  uint32_t getIndexBuffer() const { return _indexBuf; }
  uint32_t getVertexBuffer() const { return _vertexBuf; }
  uint32_t getIndexCount() const { return _indexCount; }
  uint32_t getVertexCount() const { return _vertexCount; }
  const uint32_t* getIndices() const { return _indices.empty() ? nullptr : _indices.data(); }
  const Vec3f* getVertices() const { return _vertices.empty() ? nullptr : _vertices.data(); }
  const LodOffsets& getLods() const { return _lods; }

 private:
  void createBuffers();

  uint32_t _indexBuf = 0;
  uint32_t _vertexBuf = 0;
  uint32_t _indexCount = 0;
  uint32_t _vertexCount = 0;
  std::vector<uint32_t> _indices;
  std::vector<Vec3f> _vertices;
  LodOffsets _lods;
};

}  // namespace Kiln3D
