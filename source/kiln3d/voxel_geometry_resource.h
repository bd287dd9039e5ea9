#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/lod_offsets.h"
#include "kiln3d/matrix4f.h"
#include "kiln3d/resource.h"

namespace Kiln3D {

namespace VoxelGeometryElems {
constexpr int32_t VoxelGeometryElem = 2000;
constexpr int32_t VoxelIndexCountI = 2001;
constexpr int32_t VoxelVertexCountI = 2002;
constexpr int32_t VoxelIndexStream = 2003;
constexpr int32_t VoxelVertexStream = 2004;
}  // namespace VoxelGeometryElems

// The 44-byte vertex of voxel meshes, laid out as the mesher writes it.
struct VoxelVertex {
  Vec3f pos;
  float boneIndex = 0.0f;  // readers take the integer part
  Vec3f normal;
  float color[4] = {};
};
static_assert(sizeof(VoxelVertex) == 44, "the voxel vertex stride");

// Triangles of voxel models, filled from memory only, with one to four
// levels of detail one after the other in one vertex and one index array.
// It counts as loaded from construction on.
class VoxelGeometryResource : public Resource {
 public:
  static constexpr int32_t kType = 10;

  VoxelGeometryResource(const std::string& name, int32_t flags);
  ~VoxelGeometryResource() override;

  static void initializationFunc();
  static void releaseFunc();
  static Resource* factoryFunc(const std::string& name, int32_t flags);

  Resource* clone() override;
  void initDefault() override;
  void release() override;
  // Marks the resource loaded; data comes through loadData.
  bool load(const char* data, int32_t size) override;
  int32_t getElemCount(int32_t elem) override;
  int32_t getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) override;
  void* mapStream(int32_t elem, int32_t elemIdx, int32_t stream, bool read, bool write) override;
  void unmapStream(int32_t count) override;
  uint64_t getMemoryUsage() const override;

  // Replaces what the resource held. The offset arrays hold lodCount + 1
  // entries. A level count outside 1 to 4, offsets that go down or an index
  // past the vertex count load nothing: logged, false.
  bool loadData(const VoxelVertex* vertices, const uint32_t* vertexOffsets, const uint32_t* indices,
                const uint32_t* indexOffsets, int32_t lodCount);

  int32_t clampLod(int32_t lod) const { return _lods.clamp(lod); }
  uint32_t getIndexStart(int32_t lod) const { return _lods.indexStart(lod); }
  uint32_t getIndexCount(int32_t lod) const { return _lods.indexCount(lod); }
  uint32_t getVertexStart(int32_t lod) const { return _lods.vertexStart(lod); }
  uint32_t getVertexEnd(int32_t lod) const { return _lods.vertexEnd(lod); }
  uint32_t getVertexCount(int32_t lod) const { return _lods.vertexCount(lod); }
  int32_t getLodCount() const { return _lods.count; }

  uint32_t getIndexBuffer() const { return _indexBuf; }
  uint32_t getVertexBuffer() const { return _vertexBuf; }
  uint32_t getIndexCount() const { return _indexCount; }
  uint32_t getVertexCount() const { return _vertexCount; }
  const uint32_t* getIndices() const { return _indices.empty() ? nullptr : _indices.data(); }
  const VoxelVertex* getVertices() const { return _vertices.empty() ? nullptr : _vertices.data(); }
  int32_t getMappedStream() const { return _mappedStream; }

  static uint32_t defaultVertexBuffer() { return _defVertBuffer; }
  static uint32_t defaultIndexBuffer() { return _defIndexBuffer; }

 private:
  void createBuffers();

  int32_t _mappedStream = -1;
  uint32_t _indexBuf = 0;
  uint32_t _vertexBuf = 0;
  uint32_t _indexCount = 0;
  uint32_t _vertexCount = 0;
  std::vector<uint32_t> _indices;
  std::vector<VoxelVertex> _vertices;
  LodOffsets _lods;

  static uint32_t _defVertBuffer;
  static uint32_t _defIndexBuffer;
};

}  // namespace Kiln3D
