/*
 * Keeps voxel triangles twice, in CPU arrays and in device buffers. Data enters through loadData,
 * which checks the level offsets first and only then replaces the old contents. An instance
 * without triangles points at two empty buffers shared by the whole class, so initializationFunc
 * has to run before the first instance is built, and release must leave those two alone. Writes
 * through mapStream touch the CPU array and reach the device when unmapStream runs.
 */
#include "kiln3d/voxel_geometry_resource.h"

#include <GL/gl.h>

#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"

namespace Kiln3D {

namespace E = VoxelGeometryElems;

uint32_t VoxelGeometryResource::_defVertBuffer = 0;
uint32_t VoxelGeometryResource::_defIndexBuffer = 0;

VoxelGeometryResource::VoxelGeometryResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  initDefault();
}

VoxelGeometryResource::~VoxelGeometryResource() { release(); }

void VoxelGeometryResource::initializationFunc() {
  RenderDevice& device = Modules::renderDevice();
  _defVertBuffer = device.createVertexBuffer(0, GL_STATIC_DRAW, nullptr);
  _defIndexBuffer = device.createIndexBuffer(0, nullptr);
}

void VoxelGeometryResource::releaseFunc() {
  RenderDevice& device = Modules::renderDevice();
  device.destroyBuffer(_defVertBuffer);
  device.destroyBuffer(_defIndexBuffer);
  _defVertBuffer = 0;
  _defIndexBuffer = 0;
}

Resource* VoxelGeometryResource::factoryFunc(const std::string& name, int32_t flags) {
  return new VoxelGeometryResource(name, flags);
}

Resource* VoxelGeometryResource::clone() {
  // The member-wise copy still carries the source's buffer handles. createBuffers overwrites them
  // with new ones filled from the copied arrays, so the two objects do not destroy each other's
  // buffers.
  auto* copy = new VoxelGeometryResource(*this);
  copy->_name.clear();
  copy->setRefCount(0);
  copy->setUserRefCount(0);
  copy->_mappedStream = -1;
  copy->createBuffers();
  return copy;
}

// Drops the handles without destroying any buffer, so a caller that may own some calls release
// first, as loadData does.
void VoxelGeometryResource::initDefault() {
  _mappedStream = -1;
  _indexCount = 0;
  _vertexCount = 0;
  _indices = {};
  _vertices = {};
  _indexBuf = _defIndexBuffer;
  _vertexBuf = _defVertBuffer;
  _lods.count = 1;
  setLoaded(true);
}

void VoxelGeometryResource::release() {
  // The shared defaults belong to the class and other instances still use them, so only own
  // buffers are destroyed. The zeroed handle makes a second release skip this step.
  if (_vertexBuf != 0 && _vertexBuf != _defVertBuffer) {
    Modules::renderDevice().destroyBuffer(_vertexBuf);
    _vertexBuf = 0;
  }
  if (_indexBuf != 0 && _indexBuf != _defIndexBuffer) {
    Modules::renderDevice().destroyBuffer(_indexBuf);
    _indexBuf = 0;
  }
  _indices = {};
  _vertices = {};
}

bool VoxelGeometryResource::load(const char*, int32_t) {
  setLoaded(true);
  return true;
}

bool VoxelGeometryResource::loadData(const VoxelVertex* vertices, const uint32_t* vertexOffsets,
                                     const uint32_t* indices, const uint32_t* indexOffsets,
                                     int32_t lodCount) {
  // Checked into a local first, so a refused load leaves the current contents and buffers as they
  // were.
  LodOffsets lods;
  if (const char* error = lods.assignWithData(vertexOffsets, indexOffsets, lodCount,
                                              vertices != nullptr, indices, sizeof(VoxelVertex))) {
    Modules::log().writeError("VoxelGeometry resource '%s': %s", _name.c_str(), error);
    return false;
  }
  const uint32_t vertexCount = lods.totalVertices();
  const uint32_t indexCount = lods.totalIndices();
  // A refill must not leak the buffers and arrays of the last one.
  release();
  initDefault();
  _lods = lods;
  _vertexCount = vertexCount;
  _indexCount = indexCount;
  _vertices.assign(vertices, vertices + vertexCount);
  _indices.assign(indices, indices + indexCount);
  // With no vertices or no indices the resource stays on the shared empty buffers that initDefault
  // chose.
  if (_vertexCount > 0 && _indexCount > 0) createBuffers();
  return true;
}

void VoxelGeometryResource::createBuffers() {
  RenderDevice& device = Modules::renderDevice();
  _indexBuf = device.createIndexBuffer(_indexCount * 4, getIndices());
  _vertexBuf = device.createVertexBuffer(_vertexCount * uint32_t{sizeof(VoxelVertex)},
                                         GL_STATIC_DRAW, getVertices());
}

int32_t VoxelGeometryResource::getElemCount(int32_t elem) {
  if (elem == E::VoxelGeometryElem) return 1;
  return Resource::getElemCount(elem);
}

int32_t VoxelGeometryResource::getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) {
  if (elem == E::VoxelGeometryElem && param == E::VoxelIndexCountI)
    return static_cast<int32_t>(_indexCount);
  if (elem == E::VoxelGeometryElem && param == E::VoxelVertexCountI)
    return static_cast<int32_t>(_vertexCount);
  return Resource::getElemParamI(elem, elemIdx, param);
}

void* VoxelGeometryResource::mapStream(int32_t elem, int32_t elemIdx, int32_t stream, bool read,
                                       bool write) {
  if (read || write) {
    // Only a write mapping is remembered: after a read, unmapStream finds -1 and uploads nothing.
    _mappedStream = -1;
    if (elem == E::VoxelGeometryElem &&
        (stream == E::VoxelIndexStream || stream == E::VoxelVertexStream)) {
      if (write) _mappedStream = stream;
      if (stream == E::VoxelIndexStream) return _indices.empty() ? nullptr : _indices.data();
      return _vertices.empty() ? nullptr : _vertices.data();
    }
  }
  return Resource::mapStream(elem, elemIdx, stream, read, write);
}

void VoxelGeometryResource::unmapStream(int32_t) {
  // Cleared before the upload, so a second unmap without a new mapping does nothing. The whole
  // array is sent, whichever part of it was written.
  const int32_t stream = _mappedStream;
  _mappedStream = -1;
  // Still on the shared empty buffers: nowhere to upload to.
  if (stream == E::VoxelIndexStream && !_indices.empty() && _indexBuf != _defIndexBuffer)
    Modules::renderDevice().updateBufferData(_indexBuf, 0, _indexCount * 4, _indices.data());
  if (stream == E::VoxelVertexStream && !_vertices.empty() && _vertexBuf != _defVertBuffer)
    Modules::renderDevice().updateBufferData(
        _vertexBuf, 0, _vertexCount * uint32_t{sizeof(VoxelVertex)}, _vertices.data());
}

uint64_t VoxelGeometryResource::getMemoryUsage() const {
  // Widened to 64 bits before multiplying, so large counts do not wrap. 1000 vertices and 3000
  // indices add 44000 + 12000 = 56000 bytes.
  return Resource::getMemoryUsage() + uint64_t{sizeof(VoxelVertex)} * _vertexCount +
         uint64_t{4} * _indexCount;
}

}  // namespace Kiln3D
