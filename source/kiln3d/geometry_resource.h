#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/bounding_box.h"
#include "kiln3d/matrix4f.h"
#include "kiln3d/resource.h"

namespace Kiln3D {

class BinaryReader;

namespace GeometryElems {
constexpr int32_t GeometryElem = 200;
constexpr int32_t GeoIndexCountI = 201;
constexpr int32_t GeoVertexCountI = 202;
constexpr int32_t GeoIndices16I = 203;
constexpr int32_t GeoIndexStream = 204;
constexpr int32_t GeoVertPosStream = 205;
constexpr int32_t GeoVertTanStream = 206;
constexpr int32_t GeoVertStaticStream = 207;
}  // namespace GeometryElems

// The tangent-space record the renderer reads with a stride of 28 bytes.
struct VertexDataTan {
  Vec3f normal;
  Vec3f tangent;
  float handedness = 0.0f;
};

// The static record, 48 bytes: joint indices are whole numbers as floats.
struct VertexDataStatic {
  float u0 = 0.0f, v0 = 0.0f;
  float jointVec[4] = {};
  float weightVec[4] = {};
  float u1 = 0.0f, v1 = 0.0f;
};

struct MorphDiff {
  uint32_t vertIndex = 0;
  Vec3f posDiff;
  Vec3f normDiff;
  Vec3f tanDiff;
};

struct MorphTarget {
  std::string name;
  std::vector<MorphDiff> diffs;
};

static_assert(sizeof(Vec3f) == 12, "positions travel as 12-byte records");
static_assert(sizeof(VertexDataTan) == 28, "the renderer's tangent-space stride");
static_assert(sizeof(VertexDataStatic) == 48, "the renderer's static stride");
static_assert(sizeof(MorphDiff) == 40, "a morph difference");

// Triangle geometry of models, from an H3DG file (version 5): three vertex
// streams and the index list, kept on the CPU (morphing, skinning and
// mapping rewrite them) and in four device buffers.
class GeometryResource : public Resource {
 public:
  static constexpr int32_t kType = 2;
  static constexpr uint32_t kMaxJointsWithoutWarning = 75;

  GeometryResource(const std::string& name, int32_t flags);
  ~GeometryResource() override;

  // The type's start and release: the shared empty buffers.
  static void initializationFunc();
  static void releaseFunc();
  static Resource* factoryFunc(const std::string& name, int32_t flags);

  Resource* clone() override;
  void initDefault() override;
  void release() override;
  bool load(const char* data, int32_t size) override;
  int32_t getElemCount(int32_t elem) override;
  int32_t getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) override;
  void* mapStream(int32_t elem, int32_t elemIdx, int32_t stream, bool read, bool write) override;
  void unmapStream(int32_t count) override;

  // Positions and tangent space back to their buffers after the CPU
  // rewrote them.
  void uploadDynamicStreams();

  uint32_t getIndexBuf() const { return _indexBuf; }
  uint32_t getPosVBuf() const { return _posVBuf; }
  uint32_t getTanVBuf() const { return _tanVBuf; }
  uint32_t getStaticVBuf() const { return _staticVBuf; }
  uint32_t getIndexCount() const { return _indexCount; }
  uint32_t getVertCount() const { return _vertCount; }
  bool is16BitIndices() const { return _16BitIndices; }
  // Every index is below the vertex count (the load clamps them).
  uint32_t getIndex(uint32_t i) const;
  const uint8_t* getIndexData() const { return _indexData.empty() ? nullptr : _indexData.data(); }
  Vec3f* getVertPosData() { return _vertPosData.empty() ? nullptr : _vertPosData.data(); }
  VertexDataTan* getVertTanData() { return _vertTanData.empty() ? nullptr : _vertTanData.data(); }
  VertexDataStatic* getVertStaticData() {
    return _vertStaticData.empty() ? nullptr : _vertStaticData.data();
  }
  const std::vector<Matrix4f>& getJoints() const { return _joints; }
  const BoundingBox& getSkelAABB() const { return _skelAABB; }
  const std::vector<MorphTarget>& getMorphTargets() const { return _morphTargets; }
  uint32_t getMinMorphIndex() const { return _minMorphIndex; }
  uint32_t getMaxMorphIndex() const { return _maxMorphIndex; }
  // The stream this resource has open for writing (204-207), or -1.
  int32_t getMappedWriteStream() const { return _mappedWriteStream; }

  static uint32_t defaultVertexBuffer() { return _defVertBuffer; }
  static uint32_t defaultIndexBuffer() { return _defIndexBuffer; }

 private:
  // The fixed texts live in the .cpp; this reports and resets.
  bool failLoad(const char* message);
  bool readVertexStreams(BinaryReader& reader, uint32_t streamCount, std::vector<Vec3f>& bitangents,
                         const char** error);
  bool readMorphTargets(BinaryReader& reader, const char** error);
  void createBuffers();
  uint32_t indexBytes() const { return _indexCount * (_16BitIndices ? 2u : 4u); }

  uint32_t _indexBuf = 0;
  uint32_t _posVBuf = 0;
  uint32_t _tanVBuf = 0;
  uint32_t _staticVBuf = 0;
  uint32_t _indexCount = 0;
  uint32_t _vertCount = 0;
  bool _16BitIndices = false;
  std::vector<uint8_t> _indexData;
  std::vector<Vec3f> _vertPosData;
  std::vector<VertexDataTan> _vertTanData;
  std::vector<VertexDataStatic> _vertStaticData;
  std::vector<Matrix4f> _joints;
  BoundingBox _skelAABB;
  std::vector<MorphTarget> _morphTargets;
  uint32_t _minMorphIndex = 0;
  uint32_t _maxMorphIndex = 0;
  // Per resource: unmapping one geometry never drops another's upload.
  int32_t _mappedWriteStream = -1;

  static uint32_t _defVertBuffer;
  static uint32_t _defIndexBuffer;
};

}  // namespace Kiln3D
