/*
 * Checks that voxel and instance geometry keep their level tables, CPU copies and device buffers
 * in agreement through loading, refilling, mapping, cloning and unloading. Levels builds
 * consistent input, a fixture's Add registers an empty resource under a fresh name, and Fill hands
 * the input to loadData. The results are read back through the accessors, through the render
 * device's buffer sizes, and through gl_, which records the graphics calls. Tests clear gl_ just
 * before the step they measure, so its counts belong to that step.
 */
#include "kiln3d/voxel_geometry_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/log_file.h"
#include "csg/mesh.h"
#include "kiln3d/bounding_box.h"
#include "kiln3d/instance_geometry_resource.h"
#include "kiln3d/render_device.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/recorded_engine.h"

namespace Kiln3D {
namespace {

using testing::CountEntries;
using veldrin::testing::LogFile;
namespace E = VoxelGeometryElems;

// Level data as the mesher would hand it over: each level's indices name
// vertices of that level only.
struct Levels {
  // Both tables have one entry more than there are levels: level l runs from entry l up to, but
  // not including, entry l + 1.
  std::vector<uint32_t> vertexOffsets;
  std::vector<uint32_t> indexOffsets;
  std::vector<VoxelVertex> vertices;
  std::vector<uint32_t> indices;

  // Fills vertices and indices to fit the tables, which must not be empty and must not fall.
  // Levels({0, 24, 30}, {0, 36, 48}) gives 30 vertices and 48 indices; the second level's begin
  // with 24 + 36 % 6 = 24, then 25, and stay within 24 to 29. The body reads the members because
  // the parameters have been moved from.
  Levels(std::vector<uint32_t> vo, std::vector<uint32_t> io)
      : vertexOffsets(std::move(vo)), indexOffsets(std::move(io)) {
    vertices.resize(vertexOffsets.back());
    for (size_t i = 0; i < vertices.size(); ++i) {
      // Each vertex gets its own x and red value, so a copy that is shifted or out of order shows
      // up when the bytes are compared.
      vertices[i].pos = Vec3f(float(i), 1, 2);
      vertices[i].normal = Vec3f(0, 1, 0);
      vertices[i].color[0] = float(i) / 100;
      vertices[i].color[3] = 1;
    }
    for (size_t l = 0; l + 1 < indexOffsets.size(); ++l) {
      const uint32_t first = vertexOffsets[l];
      // May be 0 for a level with indices but no vertices; the check in the loop then avoids a
      // modulo by zero.
      const uint32_t count = vertexOffsets[l + 1] - first;
      for (uint32_t i = indexOffsets[l]; i < indexOffsets[l + 1]; ++i)
        indices.push_back(first + (count ? i % count : 0));
    }
  }
  int32_t lodCount() const { return int32_t(vertexOffsets.size()) - 1; }
};

// Each test works on the recorded engine, with resources that start empty and without the loader,
// so whatever data they hold came through Fill or loadData.
class VoxelGeometryTest : public testing::RecordedEngineTest {
 protected:
  // The counter makes each name new, so a test that loops over cases gets a separate resource for
  // each of them.
  VoxelGeometryResource* Add() {
    const std::string name = "geo" + std::to_string(count_++);
    const uint32_t handle = Modules::resMan().addResource(VoxelGeometryResource::kType, name,
                                                          ResourceFlags::SkipLoader, false);
    return static_cast<VoxelGeometryResource*>(Modules::resMan().resolveResHandle(handle));
  }
  static bool Fill(VoxelGeometryResource* geo, const Levels& levels) {
    return geo->loadData(levels.vertices.data(), levels.vertexOffsets.data(), levels.indices.data(),
                         levels.indexOffsets.data(), levels.lodCount());
  }
  int count_ = 0;
};

// Asks for levels below, inside and beyond the loaded range. Out-of-range requests must be
// answered from the nearest level and must not raise an error.
TEST_F(VoxelGeometryTest, LevelAccessorsClampToTheLastLevel) {
  struct Query {
    int32_t lod;
    // vertexEnd is the last vertex itself, not one past it: 24 vertices from 0 end at 23, and a
    // level of one vertex starts and ends at 14.
    uint32_t indexStart, indexCount, vertexStart, vertexEnd, vertexCount;
  };
  struct Case {
    const char* name;
    Levels levels;
    std::vector<Query> queries;
  };
  // In the four-level case, level 9 answers like level 3 with indices 21 to 23, and level -1
  // answers like level 0.
  const Case cases[] = {
      {"one level",
       Levels({0, 24}, {0, 36}),
       {{0, 0, 36, 0, 23, 24}, {1, 0, 36, 0, 23, 24}, {2, 0, 36, 0, 23, 24}}},
      {"two levels",
       Levels({0, 24, 30}, {0, 36, 48}),
       {{0, 0, 36, 0, 23, 24}, {1, 36, 12, 24, 29, 6}, {3, 36, 12, 24, 29, 6}}},
      {"four levels",
       Levels({0, 8, 12, 14, 15}, {0, 12, 18, 21, 24}),
       {{2, 18, 3, 12, 13, 2}, {3, 21, 3, 14, 14, 1}, {9, 21, 3, 14, 14, 1}, {-1, 0, 12, 0, 7, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoxelGeometryResource* geo = Add();
    ASSERT_TRUE(Fill(geo, c.levels));
    EXPECT_EQ(geo->getLodCount(), c.levels.lodCount());
    for (const Query& q : c.queries) {
      SCOPED_TRACE(q.lod);
      EXPECT_EQ(geo->clampLod(q.lod), std::min(std::max(q.lod, 0), c.levels.lodCount() - 1));
      EXPECT_EQ(geo->getIndexStart(q.lod), q.indexStart);
      EXPECT_EQ(geo->getIndexCount(q.lod), q.indexCount);
      EXPECT_EQ(geo->getVertexStart(q.lod), q.vertexStart);
      EXPECT_EQ(geo->getVertexEnd(q.lod), q.vertexEnd);
      EXPECT_EQ(geo->getVertexCount(q.lod), q.vertexCount);
    }
    const uint32_t vertices = c.levels.vertexOffsets.back();
    const uint32_t indices = c.levels.indexOffsets.back();
    // These parameters give totals over all levels. The element index plays no part: 0 here and 7
    // below are both accepted.
    EXPECT_EQ(geo->getElemParamI(E::VoxelGeometryElem, 0, E::VoxelIndexCountI), int32_t(indices));
    EXPECT_EQ(geo->getElemParamI(E::VoxelGeometryElem, 7, E::VoxelVertexCountI), int32_t(vertices));
    // An index takes 4 bytes and a vertex 44: eleven floats for position, bone index, normal and
    // colour. One level of 24 vertices and 36 indices thus makes 1056 and 144 bytes.
    EXPECT_EQ(Modules::renderDevice().getBufferSize(geo->getIndexBuffer()), indices * 4);
    EXPECT_EQ(Modules::renderDevice().getBufferSize(geo->getVertexBuffer()), vertices * 44);
    EXPECT_EQ(std::memcmp(geo->getVertices(), c.levels.vertices.data(), vertices * 44), 0);
  }
  EXPECT_FALSE(Modules::getError());
}

// Each bad table is loaded over a good one. The refusal has to be logged once with its reason and
// must leave the earlier data in place.
TEST_F(VoxelGeometryTest, BadLevelTablesLoadNothingAndSayWhy) {
  const Levels good({0, 24}, {0, 36});
  struct Case {
    const char* name;
    std::vector<uint32_t> vertexOffsets, indexOffsets;
    // Passed apart from the tables, so a case can give a count that is bad while its offsets are
    // fine.
    int32_t lodCount;
    uint32_t badIndex;  // replaces index 0 when not 0
    const char* text;
  };
  // Five levels are one more than the four that load in the test above. Index 24 is the smallest
  // bad one for 24 vertices, as it lies just past the end.
  const Case cases[] = {
      {"no level", {0, 24}, {0, 36}, 0, 0, "Invalid LOD count"},
      {"negative levels", {0, 24}, {0, 36}, -2, 0, "Invalid LOD count"},
      {"five levels", {0, 4, 8, 12, 16, 20}, {0, 6, 12, 18, 24, 30}, 5, 0, "Invalid LOD count"},
      {"vertex offsets go down", {0, 24, 20}, {0, 36, 40}, 2, 0, "Decreasing LOD offsets"},
      {"index offsets go down", {0, 20, 24}, {0, 36, 30}, 2, 0, "Decreasing LOD offsets"},
      {"index past the vertices", {0, 24}, {0, 36}, 1, 24, "Index past the vertex count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoxelGeometryResource* geo = Add();
    ASSERT_TRUE(Fill(geo, good));
    const uint32_t indexBuffer = geo->getIndexBuffer();
    // 64 entries are more than any offset in the cases (at most 40), and index 0 is valid wherever
    // there are vertices. The table or index under test is thus the one thing wrong.
    std::vector<VoxelVertex> vertices(64);
    std::vector<uint32_t> indices(64, 0);
    indices[0] = c.badIndex;
    // Opened after the good load, so the count below concerns the refused call.
    LogFile log;
    EXPECT_FALSE(geo->loadData(vertices.data(), c.vertexOffsets.data(), indices.data(),
                               c.indexOffsets.data(), c.lodCount));
    EXPECT_EQ(CountEntries(log, "VoxelGeometry resource '" + geo->getName() + "': " + c.text), 1);
    // The same buffer name shows that checking comes before the old buffers are given up. A reload
    // that freed first would leave the resource with nothing to draw.
    EXPECT_EQ(geo->getIndexBuffer(), indexBuffer);
    EXPECT_EQ(geo->getVertexCount(), 24u);
    EXPECT_EQ(geo->getIndexCount(), 36u);
    EXPECT_EQ(geo->getLodCount(), 1);
  }
  // Null tables, and null vertices beside good tables, are refused too, and a resource that was
  // never filled stays empty.
  VoxelGeometryResource* geo = Add();
  EXPECT_FALSE(geo->loadData(nullptr, nullptr, nullptr, nullptr, 1));
  EXPECT_FALSE(geo->loadData(nullptr, good.vertexOffsets.data(), good.indices.data(),
                             good.indexOffsets.data(), 1));
  EXPECT_EQ(geo->getVertexCount(), 0u);
}

TEST_F(VoxelGeometryTest, RefillFreesTheOldBuffersFirst) {
  VoxelGeometryResource* geo = Add();
  // Taken before the first fill, so that buffers which exist anyway, such as the shared ones, drop
  // out of the differences below.
  const uint64_t empty = Modules::renderDevice().bufferMemoryBytes();
  ASSERT_TRUE(Fill(geo, Levels({0, 24}, {0, 36})));
  const uint64_t filled = Modules::renderDevice().bufferMemoryBytes();
  EXPECT_EQ(filled - empty, 24u * 44 + 36 * 4);
  gl_.clear();
  ASSERT_TRUE(Fill(geo, Levels({0, 24}, {0, 36})));
  // One vertex and one index buffer. Without these deletes each refill would leave its
  // predecessors in device memory.
  EXPECT_EQ(gl_.count("glDeleteBuffers"), 2u);
  EXPECT_EQ(Modules::renderDevice().bufferMemoryBytes(), filled);
  // A smaller refill must shrink the memory as well: 8 * 44 + 9 * 4 = 388 bytes in place of 1200.
  // Its second level holds vertices 6 and 7.
  ASSERT_TRUE(Fill(geo, Levels({0, 6, 8}, {0, 6, 9})));
  EXPECT_EQ(Modules::renderDevice().bufferMemoryBytes() - empty, 8u * 44 + 9 * 4);
  EXPECT_EQ(geo->getVertexCount(1), 2u);
}

TEST_F(VoxelGeometryTest, FreshResourceIsLoadedAndCountsItsMemory) {
  VoxelGeometryResource* geo = Add();
  EXPECT_TRUE(geo->isLoaded());
  // Loading nothing succeeds and leaves the resource on the shared default buffers, as the next
  // two checks show.
  EXPECT_TRUE(geo->load(nullptr, 0));
  EXPECT_EQ(geo->getIndexBuffer(), VoxelGeometryResource::defaultIndexBuffer());
  EXPECT_EQ(geo->getVertexBuffer(), VoxelGeometryResource::defaultVertexBuffer());
  // The empty resource may report some memory of its own, so the growth is compared and not the
  // total.
  const uint64_t before = geo->getMemoryUsage();
  ASSERT_TRUE(Fill(geo, Levels({0, 24}, {0, 36})));
  EXPECT_EQ(geo->getMemoryUsage() - before, 24u * 44 + 36 * 4);
}

TEST_F(VoxelGeometryTest, UnloadLeavesAnEmptyLoadedResourceOnTheSharedBuffers) {
  // Nothing can load these from a file again, so the resource loop must not
  // find them; instance geometry follows the same rule.
  VoxelGeometryResource* geo = Add();
  ASSERT_TRUE(Fill(geo, Levels({0, 24}, {0, 36})));
  // Must give back the data but stay marked as loaded. Otherwise the query at the end of this test
  // would return its handle.
  geo->unload();
  EXPECT_TRUE(geo->isLoaded());
  EXPECT_EQ(geo->getVertexCount(), 0u);
  EXPECT_EQ(geo->getVertexBuffer(), VoxelGeometryResource::defaultVertexBuffer());
  const uint32_t instances = Modules::resMan().addResource(
      InstanceNodeGeometryResource::kType, "instances", ResourceFlags::SkipLoader, false);
  Resource* instanceGeo = Modules::resMan().resolveResHandle(instances);
  ASSERT_NE(instanceGeo, nullptr);
  instanceGeo->unload();
  EXPECT_TRUE(instanceGeo->isLoaded());
  // 0 stands for no resource found, with both kinds of geometry unloaded by now.
  EXPECT_EQ(Modules::resMan().queryUnloadedResource(0), 0u);
}

TEST_F(VoxelGeometryTest, OnlyWritableMappingsUploadAndOnlyTheirStream) {
  VoxelGeometryResource* geo = Add();
  ASSERT_TRUE(Fill(geo, Levels({0, 24}, {0, 36})));
  gl_.clear();
  // The last two arguments ask for reading and for writing; this mapping is for reading only.
  auto* vertices = static_cast<VoxelVertex*>(
      geo->mapStream(E::VoxelGeometryElem, 0, E::VoxelVertexStream, true, false));
  // Mapping hands out the CPU copy itself and not a temporary one. The write below therefore
  // changes that copy at once, but without write access it never reaches the device.
  ASSERT_EQ(vertices, geo->getVertices());
  vertices[3].color[1] = 0.5f;
  geo->unmapStream(0);
  EXPECT_EQ(gl_.calls().size(), 0u);

  // Writes to either stream must upload that stream alone. The two glBufferData calls belong to
  // one buffer, so uploading both streams would give more than two.
  for (int32_t stream : {E::VoxelVertexStream, E::VoxelIndexStream}) {
    SCOPED_TRACE(stream);
    EXPECT_NE(geo->mapStream(E::VoxelGeometryElem, 0, stream, false, true), nullptr);
    EXPECT_EQ(geo->getMappedStream(), stream);
    gl_.clear();
    geo->unmapStream(0);
    EXPECT_EQ(gl_.count("glBufferData"), 2u);  // orphaned, then written whole
    // -1 means that nothing is mapped, so a later unmapStream has nothing left to upload.
    EXPECT_EQ(geo->getMappedStream(), -1);
  }
  // A read-only mapping after a writable one drops the pending upload.
  geo->mapStream(E::VoxelGeometryElem, 0, E::VoxelVertexStream, false, true);
  geo->mapStream(E::VoxelGeometryElem, 0, E::VoxelIndexStream, true, false);
  gl_.clear();
  geo->unmapStream(0);
  EXPECT_EQ(gl_.calls().size(), 0u);

  EXPECT_FALSE(Modules::getError());
  // An unknown stream, and below it a mapping for neither reading nor writing, give null and set
  // the error. An unknown parameter gives INT32_MIN, since 0 could be a real count.
  EXPECT_EQ(geo->mapStream(E::VoxelGeometryElem, 0, 2005, true, true), nullptr);
  EXPECT_TRUE(Modules::getError());
  EXPECT_EQ(geo->mapStream(E::VoxelGeometryElem, 0, E::VoxelVertexStream, false, false), nullptr);
  EXPECT_TRUE(Modules::getError());
  EXPECT_EQ(geo->getElemParamI(E::VoxelGeometryElem, 0, 2003), INT32_MIN);
  EXPECT_TRUE(Modules::getError());
}

TEST_F(VoxelGeometryTest, DataWithoutIndicesStaysOnTheSharedBuffers) {
  VoxelGeometryResource* geo = Add();
  // Vertices without indices are accepted, but no buffers are made for them.
  ASSERT_TRUE(Fill(geo, Levels({0, 24}, {0, 0})));
  EXPECT_EQ(geo->getVertexBuffer(), VoxelGeometryResource::defaultVertexBuffer());
  geo->mapStream(E::VoxelGeometryElem, 0, E::VoxelVertexStream, false, true);
  gl_.clear();
  // The writable mapping must not upload here. The resource still points at the shared buffers,
  // and writing to them would change what other empty resources use.
  geo->unmapStream(0);
  EXPECT_EQ(gl_.calls().size(), 0u);
}

TEST_F(VoxelGeometryTest, CloneHasItsOwnBuffersOfTheSameSizes) {
  VoxelGeometryResource* geo = Add();
  ASSERT_TRUE(Fill(geo, Levels({0, 24, 30}, {0, 36, 48})));
  const uint32_t handle = Modules::resMan().cloneResource(geo, "copy");
  auto* copy = static_cast<VoxelGeometryResource*>(Modules::resMan().resolveResHandle(handle));
  ASSERT_NE(copy, nullptr);
  // Own buffers let either resource be refilled or released without touching the other's.
  EXPECT_NE(copy->getVertexBuffer(), geo->getVertexBuffer());
  EXPECT_NE(copy->getIndexBuffer(), geo->getIndexBuffer());
  EXPECT_EQ(Modules::renderDevice().getBufferSize(copy->getIndexBuffer()), 48u * 4);
  EXPECT_EQ(Modules::renderDevice().getBufferSize(copy->getVertexBuffer()), 30u * 44);
  EXPECT_NE(copy->getVertices(), geo->getVertices());
  // Contents are compared as well as sizes: 30 vertices of 44 bytes, 1320 in all. The check below
  // shows that the level table came along, with level 1 ending at vertex 29.
  EXPECT_EQ(std::memcmp(copy->getVertices(), geo->getVertices(), 30 * 44), 0);
  EXPECT_EQ(copy->getVertexEnd(1), 29u);
  EXPECT_TRUE(copy->isLoaded());
}

// The source's holders do not hold the clone: it starts with none of them,
// so once its one caller lets go, the next release drops it and its buffers.
TEST_F(VoxelGeometryTest, ACloneTakesNoneOfTheSourcesReferences) {
  VoxelGeometryResource* geo = Add();
  ASSERT_TRUE(Fill(geo, Levels({0, 24}, {0, 36})));
  // Stands in for holders of the source. The numbers 3 and 2 differ from what a fresh clone should
  // have, so a copied count would be noticed.
  geo->setRefCount(3);
  geo->setUserRefCount(2);
  const uint32_t handle = Modules::resMan().cloneResource(geo, "copy");
  auto* copy = static_cast<VoxelGeometryResource*>(Modules::resMan().resolveResHandle(handle));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getRefCount(), 0u);
  EXPECT_EQ(copy->getUserRefCount(), 1u);  // the caller's
  EXPECT_EQ(geo->getRefCount(), 3u);
  EXPECT_EQ(geo->getUserRefCount(), 2u);

  // The returned 0 is the number of user references left. The clone is dropped by the release that
  // follows, not by this call.
  EXPECT_EQ(Modules::resMan().removeResource(copy, true), 0u);
  Modules::resMan().releaseUnusedResources();
  EXPECT_EQ(Modules::resMan().resolveResHandle(handle), nullptr);
  // The source outlives the same release because its counts are still above 0.
  EXPECT_EQ(Modules::resMan().resolveResHandle(geo->getHandle()), geo);
  // Takes back the counts set by hand, since no real holder will ever release them.
  geo->setRefCount(0);
  geo->setUserRefCount(0);
}

// The mesher's vertices are handed over as they lie.
static_assert(sizeof(veldrin::csg::CsgVoxelVertex) == sizeof(VoxelVertex), "one stride");
// Equal size would not reveal two fields that had changed places. The offsets have to match too,
// because mesher vertices reach loadData through a reinterpret_cast and not field by field.
static_assert(offsetof(veldrin::csg::CsgVoxelVertex, boneIndex) == offsetof(VoxelVertex, boneIndex),
              "bone index");
static_assert(offsetof(veldrin::csg::CsgVoxelVertex, normal) == offsetof(VoxelVertex, normal),
              "normal");
static_assert(offsetof(veldrin::csg::CsgVoxelVertex, color) == offsetof(VoxelVertex, color),
              "colour");

// Takes a real mesh from region to resource, using the layout that the assertions above guarantee.
// The last argument of RegionToMesh, 2, is the bone number expected in each vertex.
TEST_F(VoxelGeometryTest, LoadsAMeshedRegion) {
  namespace csg = veldrin::csg;
  csg::Mesh mesh;
  const csg::Region<int, 3> region(
      csg::Cube<int, 3>(csg::Point<int, 3>(0, 0, 0), csg::Point<int, 3>(2, 1, 1)));
  csg::RegionToMesh(region, mesh, csg::Point<double, 3>(0, 0, 0), true, 2);
  const csg::Mesh::Geometry mesh0 = mesh.GetGeometry();
  // Stops early on an empty mesh, for which the loop over the vertices would have nothing to
  // check.
  ASSERT_GT(mesh0.indexCount, 0u);
  const uint32_t vertexOffsets[] = {0, mesh0.vertexCount};
  const uint32_t indexOffsets[] = {0, mesh0.indexCount};
  VoxelGeometryResource* geo = Add();
  ASSERT_TRUE(geo->loadData(reinterpret_cast<const VoxelVertex*>(mesh0.vertices), vertexOffsets,
                            mesh0.indices, indexOffsets, 1));
  // The two voxels are meshed as one box. Faces drawn voxel by voxel would be ten, with 60
  // indices.
  EXPECT_EQ(geo->getIndexCount(), 36u);  // six faces of two triangles
  BoundingBox box;
  for (uint32_t i = 0; i < geo->getVertexCount(); ++i) {
    const VoxelVertex& v = geo->getVertices()[i];
    box.addPoint(v.pos);
    // Compared exactly, as small whole numbers have an exact float value.
    EXPECT_EQ(v.boneIndex, 2.0f);
    EXPECT_NEAR(v.normal.length(), 1.0f, 1e-6);
  }
  // Bone 2 shrinks the corners by 2 / 10000 about the origin.
  EXPECT_NEAR(box.max.x, 2 * (1 - 2e-4), 1e-6);
  // 1 * 0.9998 = 0.9998 in y, where x above gives 2 * 0.9998 = 1.9996. The tolerance of 1e-6 is
  // far smaller than the shrink, so an unshrunk box would fail.
  EXPECT_NEAR(box.max.y, 1 * (1 - 2e-4), 1e-6);
}

// The same scheme as the voxel fixture, for the geometry that instance nodes draw. It takes the
// same Levels input, though it keeps less of it.
class InstanceGeometryTest : public testing::RecordedEngineTest {
 protected:
  InstanceNodeGeometryResource* Add() {
    const std::string name = "cube" + std::to_string(count_++);
    const uint32_t handle = Modules::resMan().addResource(InstanceNodeGeometryResource::kType, name,
                                                          ResourceFlags::SkipLoader, false);
    return static_cast<InstanceNodeGeometryResource*>(Modules::resMan().resolveResHandle(handle));
  }
  static bool Fill(InstanceNodeGeometryResource* geo, const Levels& levels) {
    return geo->loadData(levels.vertices.data(), levels.vertexOffsets.data(), levels.indices.data(),
                         levels.indexOffsets.data(), levels.lodCount());
  }
  int count_ = 0;
};

TEST_F(InstanceGeometryTest, KeepsOnlyPositionsAndHasNoSharedBuffers) {
  InstanceNodeGeometryResource* geo = Add();
  EXPECT_TRUE(geo->isLoaded());
  // 0 means no buffer at all, where an empty voxel geometry would report the shared defaults.
  EXPECT_EQ(geo->getIndexBuffer(), 0u);
  EXPECT_EQ(geo->getVertexBuffer(), 0u);
  Levels levels({0, 3}, {0, 3});
  // Differs from the (1, 1, 2) that Levels wrote, so the check below looks at a position set by
  // this test.
  levels.vertices[1].pos = Vec3f(1, 2, 3);
  ASSERT_TRUE(Fill(geo, levels));
  ASSERT_EQ(geo->getVertexCount(), 3u);
  EXPECT_EQ(geo->getVertices()[1], Vec3f(1, 2, 3));
  // Positions alone take 12 bytes each, so three vertices need 36 and not 132.
  EXPECT_EQ(Modules::renderDevice().getBufferSize(geo->getVertexBuffer()), 36u);
  EXPECT_EQ(Modules::renderDevice().getBufferSize(geo->getIndexBuffer()), 12u);
  const uint64_t filled = Modules::renderDevice().bufferMemoryBytes();
  ASSERT_TRUE(Fill(geo, levels));
  EXPECT_EQ(Modules::renderDevice().bufferMemoryBytes(), filled);
  LogFile log;
  // The tables hold just two entries, so a count of 5 has to be refused before the offsets are
  // read. The earlier three vertices must survive the refusal.
  EXPECT_FALSE(geo->loadData(levels.vertices.data(), levels.vertexOffsets.data(),
                             levels.indices.data(), levels.indexOffsets.data(), 5));
  EXPECT_EQ(CountEntries(
                log, "InstanceNodeGeometry resource '" + geo->getName() + "': Invalid LOD count"),
            1);
  EXPECT_EQ(geo->getVertexCount(), 3u);
}

TEST_F(InstanceGeometryTest, BatchCopiesShiftEachCopysIndices) {
  InstanceNodeGeometryResource* geo = Add();
  Levels levels({0, 3}, {0, 3});
  ASSERT_TRUE(Fill(geo, levels));
  // The batch belongs to the caller, not to the resource manager, so the unique_ptr has to delete
  // it.
  std::unique_ptr<InstanceNodeGeometryResource> batch(geo->makeBatchCopies(2));
  EXPECT_EQ(batch->getHandle(), 0u);  // no manager knows it
  ASSERT_EQ(batch->getVertexCount(), 6u);
  ASSERT_EQ(batch->getIndexCount(), 6u);
  // The second copy's indices are raised by the 3 vertices of the first. Unshifted, they would
  // draw the first copy twice. Vertex 4 is accordingly the source's vertex 1 again.
  EXPECT_EQ(std::vector<uint32_t>(batch->getIndices(), batch->getIndices() + 6),
            (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(batch->getVertices()[4], geo->getVertices()[1]);
  EXPECT_EQ(batch->getLods().totalVertices(), 3u);  // offsets stay the source's
  EXPECT_NE(batch->getVertexBuffer(), geo->getVertexBuffer());
  EXPECT_EQ(Modules::renderDevice().getBufferSize(batch->getVertexBuffer()), 72u);
  // Holds one 4-byte entry for each of the six vertices, 24 bytes together. The caller owns the
  // buffer and has to destroy it, as the next lines do.
  const uint32_t numbers = batch->createInstanceIndexBuffer(2);
  EXPECT_EQ(Modules::renderDevice().getBufferSize(numbers), 24u);
  Modules::renderDevice().destroyBuffer(numbers);
  // Zero copies give no buffer, and neither do 7 copies below, since six vertices cannot be shared
  // out among seven.
  EXPECT_EQ(batch->createInstanceIndexBuffer(0), 0u);
  EXPECT_EQ(batch->createInstanceIndexBuffer(7), 0u);  // fewer vertices than copies
}

}  // namespace
}  // namespace Kiln3D
