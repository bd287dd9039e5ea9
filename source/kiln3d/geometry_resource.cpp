/*
 * Loads a binary geometry file into CPU arrays and copies them into four device buffers. The load
 * runs in file order: joints, vertex streams, indices, morph targets. Each count is checked
 * against the bytes left before anything is sized by it, and a failure resets the resource to its
 * empty defaults. Afterwards callers rewrite the arrays, directly or through a mapped stream, and
 * the unmap or uploadDynamicStreams() sends them to the device. Geometry without data of its own
 * shares two empty buffers, which release() and the uploads must leave alone.
 */
#include "kiln3d/geometry_resource.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "kiln3d/binary_reader.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"

namespace Kiln3D {

namespace E = GeometryElems;

// Both stay 0 until initializationFunc() runs. A handle equal to one of these is borrowed, not
// owned.
uint32_t GeometryResource::_defVertBuffer = 0;
uint32_t GeometryResource::_defIndexBuffer = 0;

namespace {

constexpr const char* kInvalid = "Invalid geometry resource";

// Each known vertex stream: its element size and its failure text.
struct StreamRule {
  uint32_t elemSize;
  const char* error;
};
// Indexed by the stream id in the file, so the order of the entries is part of the format and must
// match the switch in readVertexStreams().
const StreamRule kVertexStreams[] = {
    {12, "Invalid position base stream"}, {6, "Invalid normal base stream"},
    {6, "Invalid tangent base stream"},   {6, "Invalid bitangent base stream"},
    {4, "Invalid joint stream"},          {4, "Invalid weight stream"},
    {8, "Invalid texCoord1 stream"},      {8, "Invalid texCoord2 stream"},
};
const char* const kMorphStreamErrors[] = {
    "Invalid position morph stream", "Invalid normal morph stream", "Invalid tangent morph stream",
    "Invalid bitangent morph stream"};

// The smallest element of any known vertex stream: a vertex count that
// cannot fill even that many bytes is not backed by the file.
constexpr uint32_t kSmallestVertexElem = 4;
// Name, vertex count and stream count.
constexpr uint32_t kSmallestMorphTarget = 256 + 4 + 4;

bool ReadVec3(BinaryReader& reader, Vec3f& v) {
  return reader.readF32(v.x) && reader.readF32(v.y) && reader.readF32(v.z);
}

// Signed 16-bit components scaled to about -1 to 1: 32767 gives 1.0 and -32768 falls just below
// -1. The vector is left untouched when a read fails.
bool ReadShortVec3(BinaryReader& reader, Vec3f& v) {
  int16_t x, y, z;
  if (!reader.readI16(x) || !reader.readI16(y) || !reader.readI16(z)) return false;
  v = Vec3f(x / 32767.0f, y / 32767.0f, z / 32767.0f);
  return true;
}

}  // namespace

GeometryResource::GeometryResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  initDefault();
}

GeometryResource::~GeometryResource() { release(); }

void GeometryResource::initializationFunc() {
  RenderDevice& device = Modules::renderDevice();
  _defVertBuffer = device.createVertexBuffer(0, GL_STATIC_DRAW, nullptr);
  _defIndexBuffer = device.createIndexBuffer(0, nullptr);
}

void GeometryResource::releaseFunc() {
  RenderDevice& device = Modules::renderDevice();
  device.destroyBuffer(_defVertBuffer);
  device.destroyBuffer(_defIndexBuffer);
  _defVertBuffer = 0;
  _defIndexBuffer = 0;
}

Resource* GeometryResource::factoryFunc(const std::string& name, int32_t flags) {
  return new GeometryResource(name, flags);
}

Resource* GeometryResource::clone() {
  auto* copy = new GeometryResource(*this);
  // Nothing refers to the copy yet; the manager gives it its own handle.
  copy->_name.clear();
  copy->setRefCount(0);
  copy->setUserRefCount(0);
  copy->_mappedWriteStream = -1;
  // The member copy still holds the source's buffer handles. Without fresh buffers both resources
  // would write to the same ones and destroy them twice.
  copy->createBuffers();
  return copy;
}

// Overwrites the handles without destroying what they name, so owned buffers have to go through
// release() first.
void GeometryResource::initDefault() {
  _indexCount = 0;
  _vertCount = 0;
  _16BitIndices = false;
  _indexBuf = _defIndexBuffer;
  _posVBuf = _defVertBuffer;
  _tanVBuf = _defVertBuffer;
  _staticVBuf = _defVertBuffer;
  _minMorphIndex = 0;
  _maxMorphIndex = 0;
  _skelAABB = BoundingBox();
  _mappedWriteStream = -1;
}

// Destroys the owned buffers and empties the arrays. Each destroyed handle becomes 0, so a second
// call does not destroy it again. The counts and flags are left to initDefault().
void GeometryResource::release() {
  // A resource made without a device never had buffers of its own.
  RenderDevice* device = nullptr;
  for (uint32_t* buffer : {&_posVBuf, &_tanVBuf, &_staticVBuf, &_indexBuf}) {
    const uint32_t shared = buffer == &_indexBuf ? _defIndexBuffer : _defVertBuffer;
    if (*buffer == 0 || *buffer == shared) continue;
    if (!device) device = &Modules::renderDevice();
    device->destroyBuffer(*buffer);
    *buffer = 0;
  }
  _indexData = {};
  _vertPosData = {};
  _vertTanData = {};
  _vertStaticData = {};
  _joints.clear();
  _morphTargets.clear();
}

// The order matters: initDefault() first would replace owned handles with the shared ones, and
// release() would then skip the buffers that need destroying.
bool GeometryResource::failLoad(const char* message) {
  release();
  initDefault();
  Modules::log().writeError("Geometry resource '%s': %s", _name.c_str(), message);
  return false;
}

bool GeometryResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  // Eight bytes cover the magic and the version, which is why the result of the version read is
  // not checked.
  if (size < 8 || std::memcmp(data, "H3DG", 4) != 0) return failLoad(kInvalid);
  BinaryReader reader(data + 4, static_cast<size_t>(size) - 4);
  int32_t version = 0;
  reader.readI32(version);
  if (version != 5) return failLoad("Unsupported version of geometry file");

  uint32_t jointCount = 0;
  // A joint is 16 floats, 64 bytes. Testing the count first keeps a damaged file from asking for a
  // huge array, and it lets the loop below ignore the single read results.
  if (!reader.readU32(jointCount) || !reader.fits(jointCount, 64)) return failLoad(kInvalid);
  if (jointCount > kMaxJointsWithoutWarning)
    Modules::log().writeWarning(
        "Geometry resource '%s': Model has more than 75 joints; this may cause defective behavior",
        _name.c_str());
  _joints.resize(jointCount);
  for (Matrix4f& joint : _joints) {
    for (float& value : joint.x) reader.readF32(value);
  }

  uint32_t streamCount = 0;
  if (!reader.readU32(streamCount) || !reader.readU32(_vertCount)) return failLoad(kInvalid);
  // Every buffer size must fit its 32-bit count.
  if (_vertCount > 0 && (!reader.fits(_vertCount, kSmallestVertexElem) ||
                         _vertCount > UINT32_MAX / sizeof(VertexDataStatic)))
    return failLoad(kInvalid);
  // All arrays get their full size before any stream is read, so a stream that the file leaves out
  // keeps default values and the arrays stay equally long.
  _vertPosData.assign(_vertCount, Vec3f());
  _vertTanData.assign(_vertCount, VertexDataTan());
  _vertStaticData.assign(_vertCount, VertexDataStatic());
  // Without a weight stream each vertex follows its first joint entirely; a weight stream
  // overwrites this.
  for (VertexDataStatic& vertex : _vertStaticData) vertex.weightVec[0] = 1.0f;
  std::vector<Vec3f> bitangents(_vertCount);
  const char* error = kInvalid;
  if (!readVertexStreams(reader, streamCount, bitangents, &error)) return failLoad(error);
  for (uint32_t i = 0; i < _vertCount; ++i) {
    VertexDataTan& tan = _vertTanData[i];
    // Bitangents are reduced to a sign. With normal (0,0,1) and tangent (1,0,0) the cross product
    // is (0,1,0), so a bitangent of (0,1,0) gives 1 and (0,-1,0) gives -1. A dot product of
    // exactly 0 counts as 1.
    tan.handedness = tan.normal.cross(tan.tangent).dot(bitangents[i]) < 0 ? -1.0f : 1.0f;
  }
  bitangents = {};

  // The file stores indices as 32-bit values, whatever width is kept in memory.
  if (!reader.readU32(_indexCount) || !reader.fits(_indexCount, 4)) return failLoad(kInvalid);
  // 16-bit values must be able to name every vertex, whatever the count.
  _16BitIndices = _indexCount <= 65535 && _vertCount <= 65536;
  // indexBytes() takes the element size from _16BitIndices, so the flag has to be set first: 36
  // indices need 72 bytes when narrow and 144 when wide.
  _indexData.resize(indexBytes());
  bool clamped = false;
  for (uint32_t i = 0; i < _indexCount; ++i) {
    uint32_t index = 0;
    reader.readU32(index);
    // With 100 vertices an index of 250 becomes 99. With no vertices it becomes 0.
    if (index >= _vertCount) {
      index = _vertCount > 0 ? _vertCount - 1 : 0;
      clamped = true;
    }
    if (_16BitIndices) {
      const uint16_t narrow = static_cast<uint16_t>(index);
      std::memcpy(&_indexData[i * 2], &narrow, 2);
    } else {
      std::memcpy(&_indexData[i * 4], &index, 4);
    }
  }
  if (clamped)
    Modules::log().writeWarning("Geometry resource '%s': Clamped indices past the vertex count",
                                _name.c_str());

  if (!readMorphTargets(reader, &error)) return failLoad(error);
  // The range starts inverted so that the first difference sets both ends: with 100 vertices,
  // differences at 7 and 42 give 7 to 42. If there are no differences, the inverted range is reset
  // to 0 and 0 below.
  _minMorphIndex = _vertCount;
  _maxMorphIndex = 0;
  for (const MorphTarget& target : _morphTargets) {
    for (const MorphDiff& diff : target.diffs) {
      _minMorphIndex = std::min(_minMorphIndex, diff.vertIndex);
      _maxMorphIndex = std::max(_maxMorphIndex, diff.vertIndex);
    }
  }
  if (_maxMorphIndex < _minMorphIndex) {
    _minMorphIndex = 0;
    _maxMorphIndex = 0;
  }

  for (const Matrix4f& joint : _joints) {
    // The joint matrices lead from model space to joint space, so the translation of the inverse
    // is the joint's position in the bind pose.
    const Vec3f bindPos = joint.inverted().getTrans();
    _skelAABB.addPoint(bindPos);
  }
  // Geometry without joints still gets one default matrix, so getJoints() is not empty after a
  // successful load. It is added after the loop above to keep it out of the skeleton's box.
  if (_joints.empty()) _joints.emplace_back();

  // Geometry that lacks vertices or indices makes no buffers here and stays on the shared empty
  // ones.
  if (_vertCount > 0 && _indexCount > 0) createBuffers();
  return true;
}

// Fills the arrays that load() has already sized. A wrong element size sets the stream's own error
// text; other failures leave the text the caller put there.
bool GeometryResource::readVertexStreams(BinaryReader& reader, uint32_t streamCount,
                                         std::vector<Vec3f>& bitangents, const char** error) {
  for (uint32_t s = 0; s < streamCount; ++s) {
    uint32_t id = 0, elemSize = 0;
    if (!reader.readU32(id) || !reader.readU32(elemSize)) return false;
    if (id >= std::size(kVertexStreams)) {
      Modules::log().writeWarning("Geometry resource '%s': Ignoring unsupported vertex base stream",
                                  _name.c_str());
      // An unknown stream must still be skipped by its exact length, or the next header would be
      // read from the middle of its data. The product is widened to 64 bits because two 32-bit
      // factors can exceed 32 bits.
      if (!reader.fits(_vertCount, elemSize)) return false;
      reader.skip(uint64_t{_vertCount} * elemSize);
      continue;
    }
    // The cases below read a fixed number of bytes per vertex, so any other size would shift
    // everything that follows.
    if (elemSize != kVertexStreams[id].elemSize) {
      *error = kVertexStreams[id].error;
      return false;
    }
    if (!reader.fits(_vertCount, elemSize)) return false;
    for (uint32_t i = 0; i < _vertCount; ++i) {
      VertexDataStatic& st = _vertStaticData[i];
      switch (id) {
        case 0:
          ReadVec3(reader, _vertPosData[i]);
          break;
        case 1:
          ReadShortVec3(reader, _vertTanData[i].normal);
          break;
        case 2:
          ReadShortVec3(reader, _vertTanData[i].tangent);
          break;
        case 3:
          ReadShortVec3(reader, bitangents[i]);
          break;
        // Both streams hold four bytes per vertex. Joint indices keep their whole value, 17
        // becoming 17.0, while weights are scaled so that 255 becomes 1.0.
        case 4:
        case 5:
          for (int k = 0; k < 4; ++k) {
            uint8_t value = 0;
            reader.readU8(value);
            if (id == 4) {
              st.jointVec[k] = value;
            } else {
              st.weightVec[k] = value / 255.0f;
            }
          }
          break;
        case 6:
          reader.readF32(st.u0);
          reader.readF32(st.v0);
          break;
        // This can only be id 7, since larger ids were skipped above.
        default:
          reader.readF32(st.u1);
          reader.readF32(st.v1);
      }
    }
  }
  // The loops ignore single read results, so the reader's own state decides here.
  return reader.ok();
}

// Each target is a 256-byte name, a list of vertex indices and then streams of differences in the
// order of that list. Differences without a stream keep their defaults.
bool GeometryResource::readMorphTargets(BinaryReader& reader, const char** error) {
  *error = kInvalid;
  uint32_t targetCount = 0;
  if (!reader.readU32(targetCount) || !reader.fits(targetCount, kSmallestMorphTarget)) return false;
  _morphTargets.resize(targetCount);
  for (MorphTarget& target : _morphTargets) {
    uint32_t vertexCount = 0, streamCount = 0;
    if (!reader.readName(target.name, 256) || !reader.readU32(vertexCount) ||
        !reader.fits(vertexCount, 4))
      return false;
    target.diffs.resize(vertexCount);
    for (MorphDiff& diff : target.diffs) reader.readU32(diff.vertIndex);
    if (!reader.readU32(streamCount)) return false;
    for (uint32_t s = 0; s < streamCount; ++s) {
      uint32_t id = 0, elemSize = 0;
      if (!reader.readU32(id) || !reader.readU32(elemSize)) return false;
      if (id < std::size(kMorphStreamErrors) && elemSize != 12) {
        *error = kMorphStreamErrors[id];
        return false;
      }
      if (!reader.fits(vertexCount, elemSize)) return false;
      if (id >= std::size(kMorphStreamErrors)) {
        Modules::log().writeWarning(
            "Geometry resource '%s': Ignoring unsupported vertex morph stream", _name.c_str());
      }
      // Id 3, the bitangent differences, has its element size checked like the others but is not
      // stored: MorphDiff has no place for it. Unknown ids are skipped the same way.
      if (id >= 3) {
        reader.skip(uint64_t{vertexCount} * elemSize);
        continue;
      }
      for (MorphDiff& diff : target.diffs) {
        ReadVec3(reader, id == 0 ? diff.posDiff : id == 1 ? diff.normDiff : diff.tanDiff);
      }
    }
  }
  return reader.ok();
}

// Replaces the four handles without destroying the old ones, so it must not run while this
// resource owns buffers. Positions and tangent space are made for frequent rewriting, the static
// stream is not.
void GeometryResource::createBuffers() {
  RenderDevice& device = Modules::renderDevice();
  _indexBuf = device.createIndexBuffer(indexBytes(), getIndexData());
  _posVBuf = device.createVertexBuffer(_vertCount * uint32_t{sizeof(Vec3f)}, GL_STREAM_DRAW,
                                       getVertPosData());
  _tanVBuf = device.createVertexBuffer(_vertCount * uint32_t{sizeof(VertexDataTan)}, GL_STREAM_DRAW,
                                       getVertTanData());
  _staticVBuf = device.createVertexBuffer(_vertCount * uint32_t{sizeof(VertexDataStatic)},
                                          GL_STATIC_DRAW, getVertStaticData());
}

// There is no range check: i must be below the index count. The offset is computed as size_t
// because i * 4 in 32 bits would wrap to 0 at 1073741824.
uint32_t GeometryResource::getIndex(uint32_t i) const {
  if (_16BitIndices) {
    uint16_t value;
    std::memcpy(&value, &_indexData[size_t{i} * 2], 2);
    return value;
  }
  uint32_t value;
  std::memcpy(&value, &_indexData[size_t{i} * 4], 4);
  return value;
}

int32_t GeometryResource::getElemCount(int32_t elem) {
  if (elem == E::GeometryElem) return 1;
  return Resource::getElemCount(elem);
}

int32_t GeometryResource::getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) {
  if (elem == E::GeometryElem) {
    switch (param) {
      case E::GeoIndexCountI:
        return static_cast<int32_t>(_indexCount);
      case E::GeoVertexCountI:
        return static_cast<int32_t>(_vertCount);
      case E::GeoIndices16I:
        return _16BitIndices ? 1 : 0;
      default:
        break;
    }
  }
  return Resource::getElemParamI(elem, elemIdx, param);
}

void* GeometryResource::mapStream(int32_t elem, int32_t elemIdx, int32_t stream, bool read,
                                  bool write) {
  // The range test relies on the four stream constants being consecutive, 204 to 207.
  if ((!read && !write) || elem != E::GeometryElem || stream < E::GeoIndexStream ||
      stream > E::GeoVertStaticStream)
    return Resource::mapStream(elem, elemIdx, stream, read, write);
  // One stream at a time is remembered for upload. A later map replaces the record, and a
  // read-only map sets it to -1.
  _mappedWriteStream = write ? stream : -1;
  switch (stream) {
    case E::GeoIndexStream:
      return _indexData.empty() ? nullptr : _indexData.data();
    case E::GeoVertPosStream:
      return getVertPosData();
    case E::GeoVertTanStream:
      return getVertTanData();
    default:
      return getVertStaticData();
  }
}

// Uploads the whole stream last mapped for writing. The record is cleared first, so a second
// unmap, or one after a read-only map, uploads nothing.
void GeometryResource::unmapStream(int32_t) {
  const int32_t stream = _mappedWriteStream;
  _mappedWriteStream = -1;
  // A geometry still on the shared empty buffers has nowhere to upload to.
  RenderDevice& device = Modules::renderDevice();
  switch (stream) {
    case E::GeoIndexStream:
      if (!_indexData.empty() && _indexBuf != _defIndexBuffer)
        device.updateBufferData(_indexBuf, 0, indexBytes(), _indexData.data());
      break;
    case E::GeoVertPosStream:
      if (!_vertPosData.empty() && _posVBuf != _defVertBuffer)
        device.updateBufferData(_posVBuf, 0, _vertCount * uint32_t{sizeof(Vec3f)},
                                _vertPosData.data());
      break;
    case E::GeoVertTanStream:
      if (!_vertTanData.empty() && _tanVBuf != _defVertBuffer)
        device.updateBufferData(_tanVBuf, 0, _vertCount * uint32_t{sizeof(VertexDataTan)},
                                _vertTanData.data());
      break;
    case E::GeoVertStaticStream:
      if (!_vertStaticData.empty() && _staticVBuf != _defVertBuffer)
        device.updateBufferData(_staticVBuf, 0, _vertCount * uint32_t{sizeof(VertexDataStatic)},
                                _vertStaticData.data());
      break;
    default:
      break;
  }
}

// Works without any mapping and leaves _mappedWriteStream alone. Changes to indices or static data
// are not sent from here; they go through mapStream() and unmapStream().
void GeometryResource::uploadDynamicStreams() {
  RenderDevice& device = Modules::renderDevice();
  if (!_vertPosData.empty() && _posVBuf != _defVertBuffer)
    device.updateBufferData(_posVBuf, 0, _vertCount * uint32_t{sizeof(Vec3f)}, _vertPosData.data());
  if (!_vertTanData.empty() && _tanVBuf != _defVertBuffer)
    device.updateBufferData(_tanVBuf, 0, _vertCount * uint32_t{sizeof(VertexDataTan)},
                            _vertTanData.data());
}

}  // namespace Kiln3D
