// What the device buffers of the geometry resources hold, read back from
// the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kiln3d/geometry_resource.h"
#include "kiln3d/gl_loader.h"
#include "kiln3d/instance_geometry_resource.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/h3d_files.h"
#include "kiln3d/voxel_geometry_resource.h"

namespace Kiln3D {
namespace {

using testing::EngineTest;
namespace G = GeometryElems;
namespace V = VoxelGeometryElems;

// Raw memory as a string of a given length, zero bytes included, so it compares with == against
// what Read returns.
std::string Bytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

class GeometryGlTest : public EngineTest {
 protected:
  // The whole store of a device buffer.
  static std::string Read(uint32_t buffer) {
    // The length is the size the device has on record, so a store that was made too large or too
    // small shows up as a mismatch as well.
    std::string out(device().getBufferSize(buffer), '\0');
    gl::glBindBuffer(GL_ARRAY_BUFFER, device().getBufferGLObj(buffer));
    gl::glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(out.size()), out.data());
    gl::glBindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
  }
  template <typename T>
  T* Add(int32_t type) {
    // The running number gives each resource a name of its own, so a test can hold several of one
    // type. The loader is skipped because the tests fill the resources themselves.
    const std::string name = "res" + std::to_string(count_++);
    const uint32_t handle =
        Modules::resMan().addResource(type, name, ResourceFlags::SkipLoader, false);
    return static_cast<T*>(Modules::resMan().resolveResHandle(handle));
  }
  // A triangle with texture coordinates and six indices, so that the static records and the index
  // array hold varied bytes. The resource manager owns the result.
  GeometryResource* LoadGeometry() {
    testing::H3dgSpec spec = testing::TriangleSpec();
    spec.streams.push_back(testing::TexCoordStream(6, {{0.5f, 1}, {2, 3}, {4, 5}}));
    spec.indices = {0, 1, 2, 2, 1, 0};
    const std::string file = testing::H3dgFile(spec);
    auto* geo = Add<GeometryResource>(GeometryResource::kType);
    EXPECT_TRUE(geo->load(file.data(), int32_t(file.size())));
    return geo;
  }
  // The record sizes are fixed here: 12 bytes for a position, 28 for normal, tangent and
  // handedness, 48 for the static data. The factor 2 holds for 16-bit indices only, so the
  // geometry has to be small enough for them.
  static void ExpectGpuMatchesCpu(GeometryResource* geo) {
    const uint32_t v = geo->getVertCount();
    EXPECT_EQ(Read(geo->getIndexBuf()), Bytes(geo->getIndexData(), geo->getIndexCount() * 2));
    EXPECT_EQ(Read(geo->getPosVBuf()), Bytes(geo->getVertPosData(), v * 12));
    EXPECT_EQ(Read(geo->getTanVBuf()), Bytes(geo->getVertTanData(), v * 28));
    EXPECT_EQ(Read(geo->getStaticVBuf()), Bytes(geo->getVertStaticData(), v * 48));
  }
  int count_ = 0;
};

TEST_F(GeometryGlTest, LoadedGeometryUploadsItsFourArrays) {
  GeometryResource* geo = LoadGeometry();
  ExpectGpuMatchesCpu(geo);
  // The shared default buffer must still be empty: loading writes to buffers of the resource's
  // own.
  EXPECT_EQ(device().getBufferSize(GeometryResource::defaultVertexBuffer()), 0u);
}

TEST_F(GeometryGlTest, UnmappingUploadsOnlyWhatWasMappedForWriting) {
  GeometryResource* a = LoadGeometry();
  GeometryResource* b = LoadGeometry();
  const std::string before = Read(a->getPosVBuf());
  auto* positions =
      static_cast<Vec3f*>(a->mapStream(G::GeometryElem, 0, G::GeoVertPosStream, true, false));
  // The mapping is read-only, so this changes the CPU array but the unmap must not send it.
  positions[0] = Vec3f(7, 8, 9);
  a->unmapStream(0);
  EXPECT_EQ(Read(a->getPosVBuf()), before);

  // Two geometries open at once: each unmap uploads its own stream.
  a->mapStream(G::GeometryElem, 0, G::GeoVertPosStream, false, true);
  auto* statics = static_cast<VertexDataStatic*>(
      b->mapStream(G::GeometryElem, 0, G::GeoVertStaticStream, false, true));
  statics[2].u1 = 42;
  // Unmapping b first shows that b's upload neither uses nor drops the stream still mapped on a.
  b->unmapStream(0);
  a->unmapStream(0);
  ExpectGpuMatchesCpu(a);
  ExpectGpuMatchesCpu(b);
  // The position written under the read-only mapping arrives now, because a's write mapping sends
  // the whole CPU array on unmap.
  EXPECT_NE(Read(a->getPosVBuf()), before);
}

TEST_F(GeometryGlTest, CloneBuffersHoldTheSameData) {
  GeometryResource* geo = LoadGeometry();
  const uint32_t handle = Modules::resMan().cloneResource(geo, "copy");
  auto* copy = static_cast<GeometryResource*>(Modules::resMan().resolveResHandle(handle));
  ASSERT_NE(copy, nullptr);
  ExpectGpuMatchesCpu(copy);
  EXPECT_EQ(Read(copy->getStaticVBuf()), Read(geo->getStaticVBuf()));
}

TEST_F(GeometryGlTest, VoxelBuffersFollowFillsMappingsAndClones) {
  std::vector<VoxelVertex> vertices(24);
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i].pos = Vec3f(float(i), 0, 0);
  std::vector<uint32_t> indices(36);
  // The remainder keeps each index below the 24 vertices.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint32_t(i % 24);
  // The offsets hold one entry more than there are parts: a single part runs from 0 to 24 in the
  // vertices and from 0 to 36 in the indices.
  const uint32_t vertexOffsets[] = {0, 24}, indexOffsets[] = {0, 36};
  auto* geo = Add<VoxelGeometryResource>(VoxelGeometryResource::kType);
  ASSERT_TRUE(geo->loadData(vertices.data(), vertexOffsets, indices.data(), indexOffsets, 1));
  // 36 indices of 4 bytes make 144, and below 24 vertices of 44 bytes make 1056.
  EXPECT_EQ(Read(geo->getIndexBuffer()), Bytes(indices.data(), 144));
  EXPECT_EQ(Read(geo->getVertexBuffer()), Bytes(vertices.data(), 1056));

  auto* mapped = static_cast<VoxelVertex*>(
      geo->mapStream(V::VoxelGeometryElem, 0, V::VoxelVertexStream, false, true));
  mapped[5].color[2] = 0.75f;
  geo->unmapStream(0);
  // Compared with the resource's own array, since the colour was changed there and the local
  // vertices still hold the old one.
  EXPECT_EQ(Read(geo->getVertexBuffer()), Bytes(geo->getVertices(), 1056));

  const uint32_t handle = Modules::resMan().cloneResource(geo, "copy");
  auto* copy = static_cast<VoxelGeometryResource*>(Modules::resMan().resolveResHandle(handle));
  // The clone is made after the colour change, so its buffer has to contain the mapped write.
  EXPECT_EQ(Read(copy->getVertexBuffer()), Read(geo->getVertexBuffer()));
  EXPECT_EQ(Read(copy->getIndexBuffer()), Bytes(indices.data(), 144));

  // A refill puts the new data in new buffers.
  std::reverse(indices.begin(), indices.end());
  // Unlike a file load of a geometry resource, loadData may be called again on a filled resource.
  ASSERT_TRUE(geo->loadData(vertices.data(), vertexOffsets, indices.data(), indexOffsets, 1));
  EXPECT_EQ(Read(geo->getIndexBuffer()), Bytes(indices.data(), 144));
}

TEST_F(GeometryGlTest, InstanceIndexBufferNumbersEachCopysVertices) {
  std::vector<VoxelVertex> vertices(8);
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i].pos = Vec3f(0, float(i), 0);
  const uint32_t indices[] = {0, 1, 2};
  const uint32_t vertexOffsets[] = {0, 8}, indexOffsets[] = {0, 3};
  auto* geo = Add<InstanceNodeGeometryResource>(InstanceNodeGeometryResource::kType);
  ASSERT_TRUE(geo->loadData(vertices.data(), vertexOffsets, indices, indexOffsets, 1));
  // Eight vertices take 96 bytes, so the resource keeps 12 bytes of each voxel vertex passed in.
  EXPECT_EQ(Read(geo->getVertexBuffer()), Bytes(geo->getVertices(), 96));
  // The eight vertices are split among four copies, two each, and each vertex gets the number of
  // its copy as a float.
  const uint32_t numbers = geo->createInstanceIndexBuffer(4);
  const float expected[] = {0, 0, 1, 1, 2, 2, 3, 3};
  EXPECT_EQ(Read(numbers), Bytes(expected, sizeof expected));
  // The resource doesn't keep this buffer, so the test has to destroy it.
  device().destroyBuffer(numbers);

  // The batch is a plain object outside the resource manager, owned by the pointer here. Its
  // vertices are the originals twice over, and the second copy's indices are raised by the vertex
  // count, 0, 1, 2 becoming 8, 9, 10.
  std::unique_ptr<InstanceNodeGeometryResource> batch(geo->makeBatchCopies(2));
  const uint32_t batchIndices[] = {0, 1, 2, 8, 9, 10};
  EXPECT_EQ(Read(batch->getIndexBuffer()), Bytes(batchIndices, sizeof batchIndices));
  const std::string once = Bytes(geo->getVertices(), 96);
  EXPECT_EQ(Read(batch->getVertexBuffer()), once + once);
}

}  // namespace
}  // namespace Kiln3D
