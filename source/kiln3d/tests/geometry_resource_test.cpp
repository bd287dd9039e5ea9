/*
 * Feeds geometry files built in memory to the loader and checks the CPU arrays, buffer sizes, log
 * entries and error flag that result. A test describes a file as a spec, turns it into bytes,
 * loads it into a fresh resource and then looks at that resource. A file that fails must leave the
 * resource in its default state on the shared empty buffers, which the tests with damaged files
 * check over and over. GL calls are recorded, so the mapping tests can count uploads. Later tests
 * cover mapping, cloning and unloading on a loaded resource.
 */
#include "kiln3d/geometry_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tests/log_file.h"
#include "kiln3d/animation_resource.h"
#include "kiln3d/instance_geometry_resource.h"
#include "kiln3d/render_device.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/h3d_files.h"
#include "kiln3d/tests/recorded_engine.h"
#include "kiln3d/voxel_geometry_resource.h"

namespace Kiln3D {
namespace {

using testing::CountEntries;
using testing::Exact;
using testing::H3dgFile;
using testing::H3dgSpec;
using testing::H3dStream;
using veldrin::testing::LogFile;
namespace E = GeometryElems;

class GeometryTest : public testing::RecordedEngineTest {
 protected:
  GeometryResource* Add() {
    // A new name for each call, so that each load gets a resource that has not been loaded before;
    // a second load on the same one is refused.
    const std::string name = "geo" + std::to_string(count_++);
    const uint32_t handle = Modules::resMan().addResource(GeometryResource::kType, name,
                                                          ResourceFlags::SkipLoader, false);
    return static_cast<GeometryResource*>(Modules::resMan().resolveResHandle(handle));
  }
  // Returns the resource even when the load fails, so the caller can check what state it was left
  // in. The file's bytes are freed on return, so whatever the tests read later has to be the
  // resource's own copy.
  GeometryResource* Load(const std::string& file, bool* loaded = nullptr) {
    GeometryResource* geo = Add();
    const std::vector<char> data = Exact(file);
    const bool ok = geo->load(data.data(), static_cast<int32_t>(data.size()));
    if (loaded) *loaded = ok;
    return geo;
  }
  // The resource back in its default state, on the shared buffers.
  static void ExpectDefault(GeometryResource* geo) {
    // Says nothing about the loaded flag, because that differs: it is set after a failed load and
    // cleared after an unload.
    EXPECT_EQ(geo->getVertCount(), 0u);
    EXPECT_EQ(geo->getIndexCount(), 0u);
    EXPECT_EQ(geo->getVertPosData(), nullptr);
    EXPECT_EQ(geo->getIndexData(), nullptr);
    EXPECT_EQ(geo->getIndexBuf(), GeometryResource::defaultIndexBuffer());
    EXPECT_EQ(geo->getPosVBuf(), GeometryResource::defaultVertexBuffer());
    EXPECT_EQ(geo->getTanVBuf(), GeometryResource::defaultVertexBuffer());
    EXPECT_EQ(geo->getStaticVBuf(), GeometryResource::defaultVertexBuffer());
    EXPECT_TRUE(geo->getMorphTargets().empty());
  }
  // Widens the indices to 32 bits, so that lists from narrow and wide index buffers compare alike.
  static std::vector<uint32_t> Indices(const GeometryResource* geo) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < geo->getIndexCount(); ++i) out.push_back(geo->getIndex(i));
    return out;
  }
  int count_ = 0;
};

TEST_F(GeometryTest, EngineRegistersTheGeometryTypesWithTheirStarts) {
  ResourceManager& resources = Modules::resMan();
  // The four resources share the name "r", so a name has to be unique within its type only. The
  // casts then show that the type number led to the right class.
  const auto add = [&](int32_t type) {
    return resources.resolveResHandle(
        resources.addResource(type, "r", ResourceFlags::SkipLoader, false));
  };
  EXPECT_NE(dynamic_cast<GeometryResource*>(add(2)), nullptr);
  EXPECT_NE(dynamic_cast<AnimationResource*>(add(3)), nullptr);
  EXPECT_NE(dynamic_cast<VoxelGeometryResource*>(add(10)), nullptr);
  EXPECT_NE(dynamic_cast<InstanceNodeGeometryResource*>(add(11)), nullptr);
  const uint32_t shared[] = {
      GeometryResource::defaultVertexBuffer(), GeometryResource::defaultIndexBuffer(),
      VoxelGeometryResource::defaultVertexBuffer(), VoxelGeometryResource::defaultIndexBuffer()};
  for (uint32_t buffer : shared) {
    // The shared buffers are real device buffers with handles other than 0, but hold no bytes.
    ASSERT_NE(buffer, 0u);
    EXPECT_EQ(Modules::renderDevice().getBufferSize(buffer), 0u);
  }
  Modules::release();
  // These handles are static and outlive the engine, so release has to set them back to 0 or they
  // would name buffers of a device that is gone.
  EXPECT_EQ(GeometryResource::defaultVertexBuffer(), 0u);
  EXPECT_EQ(VoxelGeometryResource::defaultIndexBuffer(), 0u);
}

TEST_F(GeometryTest, TriangleLoadsWithOneJointFullWeightAndRightHandedness) {
  bool loaded = false;
  GeometryResource* geo = Load(H3dgFile(testing::TriangleSpec()), &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(geo->getVertCount(), 3u);
  EXPECT_EQ(geo->getIndexCount(), 3u);
  EXPECT_TRUE(geo->is16BitIndices());
  // A file without joints still gets one identity joint, so the joint list of a loaded geometry is
  // not empty.
  ASSERT_EQ(geo->getJoints().size(), 1u);
  EXPECT_EQ(geo->getJoints()[0], Matrix4f());
  // No joints in the file: the skeleton box stays empty.
  EXPECT_TRUE(geo->getSkelAABB().isEmpty());
  EXPECT_EQ(Indices(geo), (std::vector<uint32_t>{0, 1, 2}));
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(geo->getVertTanData()[i].handedness, 1.0f);
    EXPECT_EQ(geo->getVertTanData()[i].normal, Vec3f(0, 0, 1));
    EXPECT_EQ(geo->getVertTanData()[i].tangent, Vec3f(1, 0, 0));
    // Without a weight stream the whole weight goes to the first slot, which makes each vertex
    // follow one joint fully.
    EXPECT_EQ(geo->getVertStaticData()[i].weightVec[0], 1.0f);
    EXPECT_EQ(geo->getVertStaticData()[i].weightVec[1], 0.0f);
  }
  EXPECT_EQ(geo->getVertPosData()[1], Vec3f(1, 0, 0));
  RenderDevice& device = Modules::renderDevice();
  // Three indices of 2 bytes make 6, and three vertices give 3 * 12 = 36, 3 * 28 = 84 and 3 * 48 =
  // 144.
  EXPECT_EQ(device.getBufferSize(geo->getIndexBuf()), 6u);
  EXPECT_EQ(device.getBufferSize(geo->getPosVBuf()), 36u);
  EXPECT_EQ(device.getBufferSize(geo->getTanVBuf()), 84u);
  EXPECT_EQ(device.getBufferSize(geo->getStaticVBuf()), 144u);
  EXPECT_EQ(geo->getElemCount(E::GeometryElem), 1);
  EXPECT_EQ(geo->getElemParamI(E::GeometryElem, 0, E::GeoIndexCountI), 3);
  EXPECT_EQ(geo->getElemParamI(E::GeometryElem, 0, E::GeoVertexCountI), 3);
  EXPECT_EQ(geo->getElemParamI(E::GeometryElem, 0, E::GeoIndices16I), 1);
  EXPECT_FALSE(Modules::getError());
  // An unknown parameter answers INT32_MIN and sets the error; an unknown element type below
  // answers a count of 0 and sets it too.
  EXPECT_EQ(geo->getElemParamI(E::GeometryElem, 0, 204), INT32_MIN);
  EXPECT_TRUE(Modules::getError());
  EXPECT_EQ(geo->getElemCount(300), 0);
  EXPECT_TRUE(Modules::getError());
}

TEST_F(GeometryTest, StreamsLandInTheirRecords) {
  H3dgSpec spec = testing::TriangleSpec();
  // The bitangent against the normal x tangent: left-handed.
  spec.streams[3] = testing::ShortVectorStream(3, std::vector<Vec3f>(3, Vec3f(0, -1, 0)));
  spec.streams.push_back(testing::ByteQuadStream(4, {{1, 2, 3, 4}, {0, 0, 0, 255}, {7, 0, 0, 0}}));
  spec.streams.push_back(
      testing::ByteQuadStream(5, {{255, 0, 0, 0}, {51, 204, 0, 0}, {0, 0, 0, 255}}));
  spec.streams.push_back(testing::TexCoordStream(6, {{0.5f, 0.25f}, {1, 1}, {0, 0}}));
  spec.streams.push_back(testing::TexCoordStream(7, {{2, 3}, {4, 5}, {6, 7}}));
  // A stream given twice overwrites the first.
  spec.streams.push_back(testing::PositionStream({{9, 9, 9}, {8, 8, 8}, {7, 7, 7}}));
  GeometryResource* geo = Load(H3dgFile(spec));
  ASSERT_EQ(geo->getVertCount(), 3u);
  const VertexDataStatic* st = geo->getVertStaticData();
  EXPECT_EQ(geo->getVertTanData()[0].handedness, -1.0f);
  // Joint numbers keep their byte value as floats, so 255 stays 255. Weights are divided by 255:
  // 51 becomes 0.2.
  EXPECT_EQ(st[0].jointVec[0], 1.0f);
  EXPECT_EQ(st[0].jointVec[3], 4.0f);
  EXPECT_EQ(st[1].jointVec[3], 255.0f);
  EXPECT_EQ(st[0].weightVec[0], 1.0f);
  EXPECT_EQ(st[1].weightVec[0], 51 / 255.0f);
  EXPECT_EQ(st[1].weightVec[1], 204 / 255.0f);
  // This vertex has its weight in the fourth slot, so the first must be 0: the default of 1 may
  // not survive when the file brings weights.
  EXPECT_EQ(st[2].weightVec[0], 0.0f);
  EXPECT_EQ(st[0].u0, 0.5f);
  EXPECT_EQ(st[0].v0, 0.25f);
  // Stream 6 fills u0 and v0, stream 7 fills u1 and v1.
  EXPECT_EQ(st[2].u1, 6.0f);
  EXPECT_EQ(st[2].v1, 7.0f);
  EXPECT_EQ(geo->getVertPosData()[2], Vec3f(7, 7, 7));
  // Short vectors divide by 32767: -32767 is exactly -1.
  EXPECT_EQ(geo->getVertTanData()[0].normal, Vec3f(0, 0, 1));
}

// The two limits differ by one. With 65536 vertices the highest index is 65535, which still fits
// in 16 bits, while the number of indices itself may not pass 65535. Each limit is tested on both
// sides with the other count small.
TEST_F(GeometryTest, SixteenBitIndicesOnlyWhenBothCountsAllowThem) {
  struct Case {
    const char* name;
    uint32_t vertices;
    uint32_t indices;
    bool narrow;
  };
  const Case cases[] = {
      {"65535 indices", 3, 65535, true},
      {"65536 indices", 3, 65536, false},
      {"65536 vertices", 65536, 3, true},
      {"65537 vertices", 65537, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H3dgSpec spec;
    spec.vertexCount = c.vertices;
    std::vector<Vec3f> positions(c.vertices);
    for (uint32_t i = 0; i < c.vertices; ++i) positions[i] = Vec3f(float(i), 0, 0);
    spec.streams = {testing::PositionStream(positions)};
    // With 65537 vertices the first index is 65536, the last vertex. Cut to 16 bits it would turn
    // into 0, so the comparison below would notice. The factor 7919 spreads the other indices over
    // the vertices.
    for (uint32_t i = 0; i < c.indices; ++i)
      spec.indices.push_back((i * 7919u + 65536u) % c.vertices);
    GeometryResource* geo = Load(H3dgFile(spec));
    ASSERT_EQ(geo->getIndexCount(), c.indices);
    EXPECT_EQ(geo->is16BitIndices(), c.narrow);
    EXPECT_EQ(geo->getElemParamI(E::GeometryElem, 0, E::GeoIndices16I), c.narrow ? 1 : 0);
    // The buffer has to match the width the resource reports: 65535 narrow indices take 131070
    // bytes, 65536 wide ones 262144.
    EXPECT_EQ(Modules::renderDevice().getBufferSize(geo->getIndexBuf()),
              c.indices * (c.narrow ? 2u : 4u));
    // Every index survives its width: the last vertex of 65537 too.
    EXPECT_EQ(Indices(geo), spec.indices);
  }
}

TEST_F(GeometryTest, IndicesPastTheVertexCountAreClampedToTheLastVertex) {
  H3dgSpec spec = testing::TriangleSpec();
  // The triangle's last vertex is 2, so three of these are out of range. 0xFFFFFFFF would be -1 as
  // a signed number and slip under an upper bound, so the check has to be unsigned.
  spec.indices = {0, 1, 3, 2, 70000, 0xFFFFFFFFu};
  LogFile log;
  GeometryResource* geo = Load(H3dgFile(spec));
  EXPECT_EQ(Indices(geo), (std::vector<uint32_t>{0, 1, 2, 2, 2, 2}));
  // Three indices are clamped, but the warning appears once per load and not once per index.
  EXPECT_EQ(CountEntries(log, "Geometry resource '" + geo->getName() +
                                  "': Clamped indices past the vertex count"),
            1);
}

TEST_F(GeometryTest, SeventySixJointsWarnOnceAndGiveTheSkeletonBox) {
  // 76 is the first count above the limit of 75. Going over it costs a warning, not the load, and
  // the joints are kept.
  H3dgSpec spec = testing::TriangleSpec();
  for (int j = 0; j < 76; ++j) {
    // Inverse bind matrices: the joint stands at the opposite translation.
    spec.joints.push_back(Matrix4f::translation(-float(j), float(j % 3), -1.0f));
  }
  LogFile log;
  bool loaded = false;
  GeometryResource* geo = Load(H3dgFile(spec), &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(geo->getJoints().size(), 76u);
  EXPECT_EQ(geo->getJoints()[5], spec.joints[5]);
  EXPECT_EQ(CountEntries(log, "Geometry resource '" + geo->getName() +
                                  "': Model has more than 75 joints; this may cause defective "
                                  "behavior"),
            1);
  // Inverting translation(-j, j % 3, -1) puts joint j at (j, -(j % 3), 1). Over j = 0 to 75 that
  // gives x from 0 to 75, y from -2 to 0 and z = 1.
  EXPECT_EQ(geo->getSkelAABB().min, Vec3f(0, -2, 1));
  EXPECT_EQ(geo->getSkelAABB().max, Vec3f(75, 0, 1));
}

TEST_F(GeometryTest, KnownStreamOfTheWrongSizeFailsWithItsText) {
  struct Case {
    uint32_t id;
    bool morph;
    const char* text;
  };
  const Case cases[] = {
      {0, false, "Invalid position base stream"}, {1, false, "Invalid normal base stream"},
      {2, false, "Invalid tangent base stream"},  {3, false, "Invalid bitangent base stream"},
      {4, false, "Invalid joint stream"},         {5, false, "Invalid weight stream"},
      {6, false, "Invalid texCoord1 stream"},     {7, false, "Invalid texCoord2 stream"},
      {0, true, "Invalid position morph stream"}, {1, true, "Invalid normal morph stream"},
      {2, true, "Invalid tangent morph stream"},  {3, true, "Invalid bitangent morph stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    H3dgSpec spec = testing::TriangleSpec();
    // The data is as long as its header says, 3 elements of 16 bytes, so nothing but the element
    // size is wrong.
    const H3dStream wrong{c.id, 16, std::string(3 * 16, '\0')};
    if (c.morph) {
      // Three vertices in the target match the three elements of the stream, which leaves the size
      // as the one thing to object to.
      spec.morphTargets.push_back({"smile", {0, 1, 2}, {wrong}});
    } else {
      // The bad stream comes after the good ones, so vertex data has already been read when the
      // load fails and has to be dropped again.
      spec.streams.push_back(wrong);
    }
    LogFile log;
    // Starts as true, the opposite of what is expected, so the check can't pass on a value that
    // was never set.
    bool loaded = true;
    GeometryResource* geo = Load(H3dgFile(spec), &loaded);
    EXPECT_FALSE(loaded);
    ExpectDefault(geo);
    EXPECT_TRUE(geo->isLoaded());  // loaded but empty
    EXPECT_EQ(CountEntries(log, "Geometry resource '" + geo->getName() + "': " + c.text), 1);
  }
}

TEST_F(GeometryTest, UnknownStreamsAreSkippedByTheirOwnSize) {
  H3dgSpec spec = testing::TriangleSpec();
  // Put first on purpose: 3 elements of 5 bytes have to be skipped exactly, or the streams behind
  // it would be read from the wrong place.
  spec.streams.insert(spec.streams.begin(), H3dStream{9, 5, std::string(15, '\x7F')});
  spec.streams.push_back(testing::TexCoordStream(6, {{1, 2}, {3, 4}, {5, 6}}));
  spec.morphTargets.push_back(
      {"frown",
       {2},
       {H3dStream{7, 3, "abc"}, testing::DeltaStream(0, {{1, 2, 3}}),
        testing::DeltaStream(3, {{9, 9, 9}}), testing::DeltaStream(1, {{0, 0, 1}})}});
  LogFile log;
  bool loaded = false;
  GeometryResource* geo = Load(H3dgFile(spec), &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(geo->getVertPosData()[1], Vec3f(1, 0, 0));
  EXPECT_EQ(geo->getVertStaticData()[2].u0, 5.0f);
  ASSERT_EQ(geo->getMorphTargets().size(), 1u);
  // Stream 7 is unknown to a morph target, and its 3 bytes are skipped too. The deltas after it
  // must land in vertex 2; the tangent delta stays zero because no stream 2 was given.
  const MorphDiff& diff = geo->getMorphTargets()[0].diffs.at(0);
  EXPECT_EQ(diff.vertIndex, 2u);
  EXPECT_EQ(diff.posDiff, Vec3f(1, 2, 3));
  EXPECT_EQ(diff.normDiff, Vec3f(0, 0, 1));
  EXPECT_EQ(diff.tanDiff, Vec3f());
  const std::string prefix = "Geometry resource '" + geo->getName() + "': ";
  EXPECT_EQ(CountEntries(log, prefix + "Ignoring unsupported vertex base stream"), 1);
  // One entry, for stream 7. The bitangent deltas of stream 3 are accepted without a warning,
  // though they show in none of the values checked above.
  EXPECT_EQ(CountEntries(log, prefix + "Ignoring unsupported vertex morph stream"), 1);
}

TEST_F(GeometryTest, MorphTargetsGiveTheirVertexRangeAndBoundedNames) {
  H3dgSpec spec;
  spec.vertexCount = 20;
  spec.streams = {testing::PositionStream(std::vector<Vec3f>(20))};
  spec.indices = {0, 1, 2};
  // The vertices are listed out of order, 10 before 3, so the range can't be taken from the first
  // and last entry. The second target moves no vertex.
  spec.morphTargets = {{"open", {10, 3}, {testing::DeltaStream(0, {{1, 0, 0}, {0, 1, 0}})}},
                       {std::string(300, 'n'), {}, {}}};
  GeometryResource* geo = Load(H3dgFile(spec));
  ASSERT_EQ(geo->getMorphTargets().size(), 2u);
  EXPECT_EQ(geo->getMorphTargets()[0].name, "open");
  EXPECT_EQ(geo->getMorphTargets()[0].diffs[1].posDiff, Vec3f(0, 1, 0));
  // The name field has no zero byte: the name stops at its 256 bytes.
  EXPECT_EQ(geo->getMorphTargets()[1].name, std::string(256, 'n'));
  // The range covers the targets together, 3 to 10, and a target without vertices must not change
  // it.
  EXPECT_EQ(geo->getMinMorphIndex(), 3u);
  EXPECT_EQ(geo->getMaxMorphIndex(), 10u);

  spec.morphTargets = {{"none", {}, {}}};
  GeometryResource* empty = Load(H3dgFile(spec));
  // With no moved vertex at all, both ends are 0 and not the start values of a minimum and maximum
  // search.
  EXPECT_EQ(empty->getMinMorphIndex(), 0u);
  EXPECT_EQ(empty->getMaxMorphIndex(), 0u);
}

TEST_F(GeometryTest, GeometryWithoutIndicesOrVerticesKeepsTheSharedBuffers) {
  H3dgSpec noIndices = testing::TriangleSpec();
  noIndices.indices.clear();
  H3dgSpec noVertices;
  noVertices.indices = {0, 0, 0};
  // Either count being zero is enough: the first spec still has three vertices, yet none of its
  // data gets a buffer of its own.
  for (const H3dgSpec& spec : {noIndices, noVertices}) {
    bool loaded = false;
    GeometryResource* geo = Load(H3dgFile(spec), &loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(geo->getIndexBuf(), GeometryResource::defaultIndexBuffer());
    EXPECT_EQ(geo->getPosVBuf(), GeometryResource::defaultVertexBuffer());
    EXPECT_EQ(geo->getStaticVBuf(), GeometryResource::defaultVertexBuffer());
    // Nothing to upload to: mapping and unmapping must not write the shared
    // empty buffers.
    gl_.clear();
    // Relies on the four stream constants following one another from the index stream to the
    // static stream.
    for (int32_t stream = E::GeoIndexStream; stream <= E::GeoVertStaticStream; ++stream) {
      geo->mapStream(E::GeometryElem, 0, stream, true, true);
      geo->unmapStream(0);
    }
    EXPECT_EQ(gl_.count("glBufferData"), 0u);
    EXPECT_EQ(gl_.count("glBufferSubData"), 0u);
  }
}

TEST_F(GeometryTest, BadHeadersFailWithTheirText) {
  struct Case {
    const char* name;
    std::string file;
    const char* text;
  };
  std::string version4 = H3dgFile(testing::TriangleSpec());
  // The byte after the four letters is the low byte of the version. The loader accepts 5, so 4 is
  // an older version.
  version4[4] = 4;
  // The short file ends inside the version field. The file with the wrong letters also carries
  // version 4 but expects the first text, so the letters have to be checked before the version.
  const Case cases[] = {
      {"short", "H3DG\x05", "Invalid geometry resource"},
      {"magic", "H3DX" + version4.substr(4), "Invalid geometry resource"},
      {"version", version4, "Unsupported version of geometry file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFile log;
    bool loaded = true;
    GeometryResource* geo = Load(c.file, &loaded);
    EXPECT_FALSE(loaded);
    ExpectDefault(geo);
    EXPECT_EQ(CountEntries(log, "Geometry resource '" + geo->getName() + "': " + c.text), 1);
  }
  // A second load is refused by the base, whatever the data.
  GeometryResource* geo = Load(H3dgFile(testing::TriangleSpec()));
  const std::string again = H3dgFile(testing::TriangleSpec());
  EXPECT_FALSE(geo->load(again.data(), int32_t(again.size())));
  // The refused load must leave the first one's data in place.
  EXPECT_EQ(geo->getVertCount(), 3u);
}

// A file of every feature: joints, all streams, indices and a morph target.
std::string FullFile() {
  // Later tests rely on the sizes chosen here: 2 joints, 3 vertices, 6 indices, one morph target
  // and 2 as its highest vertex. Change them together with the numbers expected there.
  H3dgSpec spec = testing::TriangleSpec();
  spec.joints = {Matrix4f::translation(1, 2, 3), Matrix4f()};
  spec.streams.push_back(testing::ByteQuadStream(4, {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}));
  spec.streams.push_back(
      testing::ByteQuadStream(5, {{128, 127, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}}));
  spec.streams.push_back(testing::TexCoordStream(6, {{0, 0}, {1, 0}, {0, 1}}));
  spec.indices = {0, 1, 2, 2, 1, 0};
  spec.morphTargets = {{"m", {1, 2}, {testing::DeltaStream(0, {{1, 1, 1}, {2, 2, 2}})}}};
  return H3dgFile(spec);
}

// What every loaded geometry must hold, whatever its file said.
void ExpectConsistent(GeometryResource* geo) {
  RenderDevice& device = Modules::renderDevice();
  // The clamping at load must hold for damaged files too: an index at or past the vertex count
  // would read outside the vertex arrays. A failed ASSERT leaves this helper only, so the caller
  // has to look for failures itself.
  for (uint32_t i = 0; i < geo->getIndexCount(); ++i)
    ASSERT_LT(geo->getIndex(i), geo->getVertCount());
  ASSERT_FALSE(geo->getJoints().empty());
  // The shared buffers are empty whatever the counts say, so comparing sizes would fail for a
  // geometry without indices or vertices.
  if (geo->getIndexBuf() == GeometryResource::defaultIndexBuffer()) return;
  EXPECT_EQ(device.getBufferSize(geo->getIndexBuf()),
            geo->getIndexCount() * (geo->is16BitIndices() ? 2u : 4u));
  EXPECT_EQ(device.getBufferSize(geo->getPosVBuf()), geo->getVertCount() * 12u);
  EXPECT_EQ(device.getBufferSize(geo->getStaticVBuf()), geo->getVertCount() * 48u);
}

TEST_F(GeometryTest, EveryCutOfAFileFailsAndLeavesTheDefault) {
  const std::string file = FullFile();
  // Covers each length from 0 to one byte short of the file, so each field is cut at each of its
  // bytes at least once. Even the last missing byte has to fail the load.
  for (size_t size = 0; size < file.size(); ++size) {
    SCOPED_TRACE(size);
    bool loaded = true;
    GeometryResource* geo = Load(file.substr(0, size), &loaded);
    EXPECT_FALSE(loaded);
    ExpectDefault(geo);
  }
  // The uncut file has to load, or the failures above would prove nothing about the cuts.
  bool loaded = false;
  Load(file, &loaded);
  EXPECT_TRUE(loaded);
}

// A flipped bit may leave a file that still loads, such as one in a position, so both outcomes are
// accepted. What isn't accepted is a failed load that leaves data behind, or a loaded geometry
// whose counts, indices and buffers disagree.
TEST_F(GeometryTest, EveryBitFlipOfAFileLoadsConsistentlyOrFails) {
  const std::string file = FullFile();
  for (size_t at = 0; at < file.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = file;
      flipped[at] = char(flipped[at] ^ (1u << bit));
      bool loaded = false;
      GeometryResource* geo = Load(flipped, &loaded);
      if (!loaded) {
        ExpectDefault(geo);
        continue;
      }
      ExpectConsistent(geo);
      // Stops at the first bad file and names its byte and bit. Without this the loop would go on,
      // since a failure inside the helpers doesn't end the test.
      if (::testing::Test::HasFailure()) FAIL() << "byte " << at << " bit " << bit;
    }
    // Each file is a resource of its own: free them as we go.
    Modules::resMan().releaseUnusedResources();
  }
}

TEST_F(GeometryTest, ReadOnlyMappingUploadsNothingAndWritesUploadTheirStreamWhole) {
  GeometryResource* geo = Load(FullFile());
  gl_.clear();
  auto* positions =
      static_cast<Vec3f*>(geo->mapStream(E::GeometryElem, 0, E::GeoVertPosStream, true, false));
  // mapStream hands out the resource's own array, not a copy, so a write through the pointer
  // changes the CPU data at once.
  ASSERT_EQ(positions, geo->getVertPosData());
  // A stream is remembered for upload only when mapped for writing; -1 means that unmapping has
  // nothing to send.
  EXPECT_EQ(geo->getMappedWriteStream(), -1);
  geo->unmapStream(0);
  EXPECT_EQ(gl_.count("glBufferData") + gl_.count("glBufferSubData"), 0u);

  struct Case {
    int32_t stream;
    const void* data;
  };
  const Case cases[] = {{E::GeoIndexStream, geo->getIndexData()},
                        {E::GeoVertPosStream, geo->getVertPosData()},
                        {E::GeoVertTanStream, geo->getVertTanData()},
                        {E::GeoVertStaticStream, geo->getVertStaticData()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    // Mapped for writing only, and still the existing array comes back, so bytes the caller
    // doesn't touch keep their values in the upload.
    EXPECT_EQ(geo->mapStream(E::GeometryElem, 0, c.stream, false, true), c.data);
    EXPECT_EQ(geo->getMappedWriteStream(), c.stream);
    gl_.clear();
    geo->unmapStream(0);
    // One whole-store write (after the orphaning call).
    EXPECT_EQ(gl_.count("glBufferData"), 2u);
    EXPECT_EQ(gl_.count("glBufferSubData"), 0u);
    EXPECT_EQ(geo->getMappedWriteStream(), -1);
  }
  gl_.clear();
  // Unmapping without a mapping is allowed: it makes no GL call and sets no error.
  geo->unmapStream(0);  // nothing mapped
  EXPECT_EQ(gl_.calls().size(), 0u);
  EXPECT_FALSE(Modules::getError());
  // 203 and 208 are not streams, and the last row asks for neither reading nor writing. Each must
  // give null and set the error.
  for (const auto& [stream, read, write] :
       {std::tuple{203, true, true}, std::tuple{208, true, false}, std::tuple{205, false, false}}) {
    EXPECT_EQ(geo->mapStream(E::GeometryElem, 0, stream, read, write), nullptr);
    EXPECT_TRUE(Modules::getError()) << stream;
  }
  // The stream is right here but 201 is not the geometry element, so the element type has to be
  // checked as well.
  EXPECT_EQ(geo->mapStream(201, 0, E::GeoVertPosStream, true, true), nullptr);
  EXPECT_TRUE(Modules::getError());
}

TEST_F(GeometryTest, EachGeometryKeepsItsOwnMappedStream) {
  GeometryResource* a = Load(FullFile());
  GeometryResource* b = Load(FullFile());
  a->mapStream(E::GeometryElem, 0, E::GeoVertPosStream, false, true);
  b->mapStream(E::GeometryElem, 0, E::GeoVertTanStream, false, true);
  gl_.clear();
  // b was mapped last and is unmapped first. If the mapped stream were shared between geometries,
  // this call would clear a's and its upload would be lost.
  b->unmapStream(0);
  EXPECT_EQ(a->getMappedWriteStream(), E::GeoVertPosStream);
  a->unmapStream(0);
  EXPECT_EQ(gl_.count("glBufferData"), 4u);  // both uploads happened
}

TEST_F(GeometryTest, CloneHasItsOwnArraysAndBuffers) {
  GeometryResource* geo = Load(FullFile());
  // Gives the original a count other than 0, so the check below notices if the clone copies it.
  geo->setRefCount(2);
  const uint32_t handle = Modules::resMan().cloneResource(geo, "copy");
  auto* copy = static_cast<GeometryResource*>(Modules::resMan().resolveResHandle(handle));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getName(), "copy");
  EXPECT_EQ(copy->getRefCount(), 0u);  // nothing holds the copy yet
  EXPECT_EQ(copy->getVertCount(), geo->getVertCount());
  EXPECT_EQ(Indices(copy), Indices(geo));
  EXPECT_NE(copy->getVertPosData(), geo->getVertPosData());
  // Equal bytes at a different address: the arrays were copied, not shared.
  EXPECT_EQ(std::memcmp(copy->getVertStaticData(), geo->getVertStaticData(), 3 * 48), 0);
  EXPECT_EQ(copy->getJoints().size(), 2u);
  EXPECT_EQ(copy->getSkelAABB(), geo->getSkelAABB());
  EXPECT_EQ(copy->getMorphTargets().size(), 1u);
  EXPECT_EQ(copy->getMaxMorphIndex(), 2u);
  // Compares each buffer of the copy with all four of the original, so a buffer shared under
  // another role would be found too.
  for (uint32_t buffer :
       {copy->getIndexBuf(), copy->getPosVBuf(), copy->getTanVBuf(), copy->getStaticVBuf()}) {
    EXPECT_NE(buffer, geo->getIndexBuf());
    EXPECT_NE(buffer, geo->getPosVBuf());
    EXPECT_NE(buffer, geo->getTanVBuf());
    EXPECT_NE(buffer, geo->getStaticVBuf());
  }
  EXPECT_EQ(Modules::renderDevice().getBufferSize(copy->getTanVBuf()), 84u);
  // A write to the copy must not show in the original.
  copy->getVertPosData()[0] = Vec3f(5, 5, 5);
  EXPECT_EQ(geo->getVertPosData()[0], Vec3f(0, 0, 0));
}

TEST_F(GeometryTest, UnloadReleasesItsBuffersAndReturnsToTheDefault) {
  GeometryResource* geo = Load(FullFile());
  const uint64_t before = Modules::renderDevice().bufferMemoryBytes();
  geo->unload();
  ExpectDefault(geo);
  // Unlike a failed load, which leaves the resource loaded but empty, unloading clears the flag.
  EXPECT_FALSE(geo->isLoaded());
  // The four buffers give back exactly what they took: 6 indices of 2 bytes are 12, and 3 vertices
  // make 36, 84 and 144, together 276. The shared buffers it returns to hold no bytes and add
  // nothing.
  EXPECT_EQ(Modules::renderDevice().bufferMemoryBytes(), before - (12 + 36 + 84 + 144));
}

}  // namespace
}  // namespace Kiln3D
