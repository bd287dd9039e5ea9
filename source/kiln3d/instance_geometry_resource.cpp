/*
 * Keeps a mesh of bare positions and 32-bit indices twice, in memory and in device buffers, and
 * derives further meshes from the memory copy. Loading checks the input, drops the old data and
 * then fills both sides. Cloning and batching start from a member-wise copy, whose buffer handles
 * still belong to the source until new ones replace them. A batch repeats the mesh so that one
 * draw can show several instances, and a companion buffer tells its vertices which repeat they are
 * in.
 */
#include "kiln3d/instance_geometry_resource.h"

#include <GL/gl.h>

#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"

namespace Kiln3D {

InstanceNodeGeometryResource::InstanceNodeGeometryResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  initDefault();
}

InstanceNodeGeometryResource::~InstanceNodeGeometryResource() { release(); }

Resource* InstanceNodeGeometryResource::factoryFunc(const std::string& name, int32_t flags) {
  return new InstanceNodeGeometryResource(name, flags);
}

Resource* InstanceNodeGeometryResource::clone() {
  auto* copy = new InstanceNodeGeometryResource(*this);
  copy->_name.clear();
  copy->setRefCount(0);
  copy->setUserRefCount(0);
  // Replaces the handles copied from the source. Without this, both objects would destroy the same
  // buffers.
  copy->createBuffers();
  return copy;
}

void InstanceNodeGeometryResource::initDefault() {
  _indexCount = 0;
  _vertexCount = 0;
  _indices = {};
  _vertices = {};
  _indexBuf = 0;
  _vertexBuf = 0;
  _lods.count = 1;
  setLoaded(true);
}

// Zeroing a handle once it is destroyed lets this run again, as when the destructor follows an
// explicit release.
void InstanceNodeGeometryResource::release() {
  for (uint32_t* buffer : {&_indexBuf, &_vertexBuf}) {
    if (*buffer == 0) continue;
    Modules::renderDevice().destroyBuffer(*buffer);
    *buffer = 0;
  }
  _indices = {};
  _vertices = {};
}

bool InstanceNodeGeometryResource::loadData(const VoxelVertex* vertices,
                                            const uint32_t* vertexOffsets, const uint32_t* indices,
                                            const uint32_t* indexOffsets, int32_t lodCount) {
  LodOffsets lods;
  // Checked into a local first, so rejected input leaves the present data and buffers as they
  // were.
  if (const char* error = lods.assignWithData(vertexOffsets, indexOffsets, lodCount,
                                              vertices != nullptr, indices, sizeof(Vec3f))) {
    Modules::log().writeError("InstanceNodeGeometry resource '%s': %s", _name.c_str(), error);
    return false;
  }
  const uint32_t vertexCount = lods.totalVertices();
  const uint32_t indexCount = lods.totalIndices();
  // Must come before initDefault(), which zeroes the handles without destroying the buffers. The
  // input must not point into this resource's own arrays, because they are emptied here before the
  // copy.
  release();
  initDefault();
  _lods = lods;
  _vertexCount = vertexCount;
  _indexCount = indexCount;
  _vertices.resize(vertexCount);
  for (uint32_t i = 0; i < vertexCount; ++i) _vertices[i] = vertices[i].pos;
  _indices.assign(indices, indices + indexCount);
  if (_vertexCount > 0 && _indexCount > 0) createBuffers();
  return true;
}

// Overwrites both handles without destroying what they named, so they must be 0 or belong to
// another resource.
void InstanceNodeGeometryResource::createBuffers() {
  RenderDevice& device = Modules::renderDevice();
  _indexBuf = device.createIndexBuffer(_indexCount * 4, getIndices());
  _vertexBuf = device.createVertexBuffer(_vertexCount * uint32_t{sizeof(Vec3f)}, GL_STATIC_DRAW,
                                         getVertices());
}

InstanceNodeGeometryResource* InstanceNodeGeometryResource::makeBatchCopies(int32_t count) const {
  auto* batch = new InstanceNodeGeometryResource(*this);
  batch->_name.clear();
  batch->setRefCount(0);
  batch->setUserRefCount(0);
  batch->_handle = 0;
  const uint32_t copies = count > 0 ? static_cast<uint32_t>(count) : 0;
  // Buffer sizes are passed as 32-bit byte counts, so the products are formed in 64 bits. 24
  // vertices in 32 copies take 24 x 32 x 12 = 9216 bytes.
  if (uint64_t{_vertexCount} * copies * sizeof(Vec3f) > UINT32_MAX ||
      uint64_t{_indexCount} * copies * 4 > UINT32_MAX) {
    Modules::log().writeError("InstanceNodeGeometry resource '%s': Too many batch copies",
                              _name.c_str());
    // The handles are still the source's here, so they are forgotten, not released.
    batch->initDefault();
    return batch;
  }
  batch->_vertexCount = _vertexCount * copies;
  batch->_indexCount = _indexCount * copies;
  batch->_vertices.clear();
  batch->_indices.clear();
  batch->_vertices.reserve(batch->_vertexCount);
  batch->_indices.reserve(batch->_indexCount);
  for (uint32_t c = 0; c < copies; ++c) {
    batch->_vertices.insert(batch->_vertices.end(), _vertices.begin(), _vertices.end());
    // Moves the index on to its own copy's vertices: with 8 vertices, index 3 in copy 2 becomes 3
    // + 2 x 8 = 19.
    for (uint32_t index : _indices) batch->_indices.push_back(index + c * _vertexCount);
  }
  batch->createBuffers();
  return batch;
}

uint32_t InstanceNodeGeometryResource::createInstanceIndexBuffer(int32_t batchSize) const {
  if (batchSize <= 0) return 0;
  const uint32_t per = _vertexCount / static_cast<uint32_t>(batchSize);
  // Fewer vertices than copies: no copy has a vertex of its own.
  if (per == 0) return 0;
  std::vector<float> copyNumbers(_vertexCount);
  // Starts at -1 because vertex 0 already steps it to 0. With 768 vertices and a batch of 32, per
  // is 24: vertices 0 to 23 get 0, 24 to 47 get 1, and the last 24 get 31. The vertex count should
  // be a multiple of batchSize, as makeBatchCopies gives it.
  float copy = -1.0f;
  for (uint32_t i = 0; i < _vertexCount; ++i) {
    if (i % per == 0) copy += 1.0f;
    copyNumbers[i] = copy;
  }
  return Modules::renderDevice().createVertexBuffer(_vertexCount * 4, GL_STATIC_DRAW,
                                                    copyNumbers.data());
}

uint64_t InstanceNodeGeometryResource::getMemoryUsage() const {
  return Resource::getMemoryUsage() + uint64_t{sizeof(Vec3f)} * _vertexCount +
         uint64_t{4} * _indexCount;
}

}  // namespace Kiln3D
