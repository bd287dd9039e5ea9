/*
 * Drives the geometry utilities with a factory that records each request, so the arrays and offset
 * tables bound for the engine can be compared number by number. The fixture installs the factory
 * before a test body runs. The tests start with a single mesh, go on to geometry cached by key and
 * read from OBJ text, and then to maps that hold one geometry per material over several detail
 * levels. The number of recorded requests, or of generator runs, is what tells a cache hit from a
 * miss.
 */
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "csg/cube.h"
#include "csg/region.h"

namespace veldrin::game_engine {
namespace {

// Keeps what the utilities hand to the game engine.
class RecordingFactory : public GeometryResourceFactory {
 public:
  // Holds copies rather than the pointers passed in, so a test can still read the arrays after the
  // caller's buffers are gone.
  struct Call {
    std::vector<csg::CsgVoxelVertex> vertices;
    std::vector<uint32_t> indices;
    GeometryInfo info;
  };

  std::shared_ptr<Geometry> CreateGeometry(const csg::CsgVoxelVertex* vertices,
                                           const uint32_t* indices,
                                           const GeometryInfo& info) override {
    // What the engine copies: up to the offsets of the last level.
    const uint32_t vertexEnd = info.vertexOffsets[info.lodCount];
    // The offset tables have one entry more than there are levels: entry k is where level k
    // starts, and entry lodCount is the end of the last one. With two levels and vertexOffsets of
    // 0, 8, 12, this copies 12 vertices.
    const uint32_t indexEnd = info.indexOffsets[info.lodCount];
    calls.push_back({std::vector<csg::CsgVoxelVertex>(vertices, vertices + vertexEnd),
                     std::vector<uint32_t>(indices, indices + indexEnd), info});
    // Null is enough, because the tests look at the recorded calls and at the GeometryInfo, not at
    // a Geometry object.
    return nullptr;
  }
  std::shared_ptr<Material> CreateMaterial(const char* name) override {
    materials.push_back(name);
    return nullptr;
  }

  std::vector<Call> calls;
  std::vector<std::string> materials;
};

class GeometryUtilsTest : public ::testing::Test {
 protected:
  GeometryUtilsTest() { utils_.SetResourceFactory(&factory_); }

  // Declared before utils_, which is given its address, so the factory is destroyed after the
  // utilities.
  RecordingFactory factory_;
  GeometryCreationUtils utils_;
};

// A mesh of `quads` unit squares in a row, each on its own so none merge.
std::shared_ptr<csg::Mesh> Quads(int quads, float y = 0) {
  auto mesh = std::make_shared<csg::Mesh>();
  for (int i = 0; i < quads; ++i) {
    // Square i covers x from 2i to 2i + 1, which leaves a gap of one unit before the next. A
    // square adds four vertices and six indices, the base of the offsets expected below: Quads(3)
    // ends at 12 vertices and 18 indices. The height y marks which level a vertex came from.
    const double x = 2.0 * i;
    mesh->AddFace(csg::Point3(x, y, 0), csg::Point3(x, y, 1), csg::Point3(x + 1, y, 1),
                  csg::Point3(x + 1, y, 0), csg::Point3(0, 1, 0), csg::Color4(1, 2, 3, 255), 0);
  }
  return mesh;
}

// The text is the key's only item, so equal texts give equal keys, and "a" shows up in the log as
// "name=a,".
GeometryKey Key(const char* text) {
  GeometryKey key;
  key.Add("name", text);
  return key;
}

TEST_F(GeometryUtilsTest, MeshGeometryIsOneLevelOfTheWholeMesh) {
  auto mesh = Quads(2);
  GeometryInfo info;
  // One level uses entries 0 and 1 only. The 99 in entry 2 has to come through, which shows that
  // slots past the last level are not cleared.
  info.vertexOffsets[2] = 99;  // left as it was
  utils_.CreateMeshGeometry(info, *mesh, false);
  ASSERT_EQ(factory_.calls.size(), 1u);
  const RecordingFactory::Call& call = factory_.calls[0];
  EXPECT_EQ(call.info.vertexOffsets[0], 0u);
  // Two squares of four vertices end at 8; their four triangles end at index 12.
  EXPECT_EQ(call.info.vertexOffsets[1], 8u);
  EXPECT_EQ(call.info.vertexOffsets[2], 99u);
  EXPECT_EQ(call.info.indexOffsets[1], 12u);
  EXPECT_EQ(call.info.lodCount, 1);
  EXPECT_FALSE(call.info.noInstancing);
  // Comparing the whole arrays shows that a single level is passed on as the mesh holds it, with
  // no index shifted.
  EXPECT_EQ(call.vertices, mesh->GetVertices());
  EXPECT_EQ(call.indices, mesh->GetIndices());
}

TEST_F(GeometryUtilsTest, CachedGeometryIsMadeOncePerKeyUntilCleared) {
  auto mesh = Quads(1);
  GeometryInfo first, second, other;
  utils_.CreateCachedMeshGeometry(first, Key("a"), *mesh, true);
  // Same key, but a larger mesh and the opposite flag. A hit ignores both: the answer keeps the 4
  // vertices and the noInstancing of the first request, not 12 and false.
  utils_.CreateCachedMeshGeometry(second, Key("a"), *Quads(3), false);
  EXPECT_EQ(factory_.calls.size(), 1u);
  EXPECT_EQ(second.vertexOffsets[1], 4u);
  EXPECT_TRUE(second.noInstancing);
  utils_.CreateCachedMeshGeometry(other, Key("b"), *Quads(3), false);
  EXPECT_EQ(factory_.calls.size(), 2u);
  EXPECT_EQ(other.vertexOffsets[1], 12u);

  GeometryInfo found;
  // Finding "b" before the caches are cleared shows that the miss further down comes from
  // ClearCaches.
  EXPECT_TRUE(utils_.GetSharedGeometry(Key("b"), found));
  utils_.ClearCaches();
  EXPECT_FALSE(utils_.GetSharedGeometry(Key("a"), found));
  EXPECT_FALSE(utils_.GetSharedGeometry(Key("b"), found));
}

TEST_F(GeometryUtilsTest, CachingAKeyTwiceFailsTheCheck) {
  GeometryInfo info;
  utils_.CacheGeometry(Key("a"), info);
  // Collects failed checks from here on, so the duplicate insert below is reported in the list
  // instead of ending the test.
  testing::FailedChecks checks;
  info.lodCount = 2;
  utils_.CacheGeometry(Key("a"), info);
  ASSERT_EQ(checks.texts.size(), 1u);
  // The text is compared whole, with the checked expression and the location after it, so
  // rewording or moving that check changes what has to stand here.
  EXPECT_EQ(checks.texts[0],
            "Assertion Failed: _geometryCache.find(key) == "
            "_geometryCache.end()(source/game_engine/geometry_creation_utils:327)");
}

TEST_F(GeometryUtilsTest, ObjGeometryIsReadOnlyOnAMiss) {
  GeometryKey key;
  key.Add("obj filename", "/mods/x/chair.obj");
  // One face with four corners, which has to come out as two triangles: 4 vertices and 6 indices.
  // The corners name a texture coordinate that the text never defines, and the geometry is built
  // all the same.
  std::istringstream obj(
      "v 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nvn 0 1 0\nf 1/1/1 2/1/1 3/1/1 4/1/1\n");
  GeometryInfo info;
  utils_.CreateCachedObjGeometry(info, key, obj, true);
  ASSERT_EQ(factory_.calls.size(), 1u);
  EXPECT_EQ(factory_.calls[0].info.vertexOffsets[1], 4u);
  EXPECT_EQ(factory_.calls[0].info.indexOffsets[1], 6u);
  EXPECT_EQ(factory_.calls[0].info.lodCount, 1);
  EXPECT_TRUE(info.noInstancing);

  std::istringstream again("v 0 0 0\n");
  GeometryInfo cached;
  utils_.CreateCachedObjGeometry(cached, key, again, false);
  EXPECT_EQ(factory_.calls.size(), 1u);
  // The read position is still at the start, so a hit leaves the stream untouched. The 6 indices
  // and the flag below come from the first request, although this one passed false.
  EXPECT_EQ(again.tellg(), 0);
  EXPECT_EQ(cached.indexOffsets[1], 6u);
  EXPECT_TRUE(cached.noInstancing);
}

TEST_F(GeometryUtilsTest, BadObjGivesAnEmptyGeometryAndIsCachedAsSuch) {
  // The face refers to normal 1, which does not exist. The factory is asked even so, with end
  // offsets of zero, so a factory has to cope with empty arrays.
  std::istringstream obj("v 0 0 0\nf 1/1/1 1/1/1 1/1/1\n");  // no normals
  GeometryInfo info;
  utils_.CreateCachedObjGeometry(info, Key("bad"), obj, false);
  ASSERT_EQ(factory_.calls.size(), 1u);
  EXPECT_EQ(factory_.calls[0].info.vertexOffsets[1], 0u);
  EXPECT_EQ(factory_.calls[0].info.indexOffsets[1], 0u);
}

// The generator of a model with per-level meshes: level -> material -> quads.
MeshGenerator Generator(std::vector<std::vector<std::pair<const char*, int>>> levels,
                        int* calls) {
  // The levels are copied into the function, but the counter is held by pointer and has to outlive
  // it.
  return [levels, calls](MeshesByMaterialName& meshes, int level) {
    ++*calls;
    // An unlisted level makes at() throw, so a request beyond the list cannot pass unnoticed. The
    // level number becomes the height of the squares.
    for (const auto& [material, quads] : levels.at(level))
      meshes[core::StaticString(material)] = Quads(quads, static_cast<float>(level));
  };
}

TEST_F(GeometryUtilsTest, LevelsOfEachMaterialFollowOneAnother) {
  int calls = 0;
  std::shared_ptr<GeometryByMaterial> result;
  // "both" has meshes at both levels, "near" only at the first, "far"
  // only at the second.
  utils_.BuildLodGeometry(result, {}, Generator({{{"both", 2}, {"near", 1}}, {{"both", 1}, {"far", 3}}}, &calls),
                          false, 2);
  // One run per level, not per material: a run fills in the meshes of all materials at that level.
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(result->size(), 3u);
  ASSERT_EQ(factory_.calls.size(), 3u);

  struct Expected {
    const char* material;
    uint32_t v[3];
    uint32_t i[3];
  };
  // Offsets run on from level to level. "both" has 2 squares and then 1, so its vertices end at 8
  // and then 12, its indices at 12 and then 18. A level without a mesh repeats the offset before
  // it and so is an empty range: the second for "near", the first for "far".
  const Expected expected[] = {
      {"both", {0, 8, 12}, {0, 12, 18}},
      {"near", {0, 4, 4}, {0, 6, 6}},
      {"far", {0, 0, 12}, {0, 0, 18}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.material);
    const GeometryInfo& info = result->at(core::StaticString(e.material));
    EXPECT_EQ(info.lodCount, 2);
    EXPECT_FALSE(info.noInstancing);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(info.vertexOffsets[k], e.v[k]);
      EXPECT_EQ(info.indexOffsets[k], e.i[k]);
    }
  }
  // Level 1 indices count from the start of the material's whole array.
  for (const RecordingFactory::Call& call : factory_.calls) {
    // A recorded call carries no material name, so "both" is picked out by its first level ending
    // at 8 vertices; the other two end at 4 and 0.
    if (call.info.vertexOffsets[1] != 8) continue;
    ASSERT_EQ(call.indices.size(), 18u);
    // Indices 12 to 17 belong to level 1, whose mesh numbers its own vertices 0 to 3. In the
    // joined array they must read 8 to 11, so the builder has to add the vertices that came
    // before.
    for (size_t k = 12; k < 18; ++k) {
      EXPECT_GE(call.indices[k], 8u);
      EXPECT_LT(call.indices[k], 12u);
      EXPECT_EQ(call.vertices[call.indices[k]].location.y, 1.0f);  // a level-1 vertex
    }
  }
}

TEST_F(GeometryUtilsTest, LevelsBeyondTheOffsetsAreNotBuilt) {
  int calls = 0;
  std::shared_ptr<GeometryByMaterial> result;
  utils_.BuildLodGeometry(result, {}, Generator({{{"m", 1}}, {{"m", 1}}, {{"m", 1}}}, &calls),
                          true, 3);
  // Three levels are offered and asked for, yet the generator runs twice and lodCount becomes 2.
  // Callers have to go by the lodCount they get back, not by the one they asked for.
  EXPECT_EQ(calls, 2);
  const GeometryInfo& info = result->at(core::StaticString("m"));
  EXPECT_EQ(info.lodCount, 2);
  EXPECT_EQ(info.vertexOffsets[2], 8u);
  EXPECT_TRUE(info.noInstancing);
}

TEST_F(GeometryUtilsTest, SharedMapsDependOnKeyOverridesAndReplacements) {
  int calls = 0;
  const MeshGenerator generator = Generator({{{"m", 1}}}, &calls);
  const MaterialOverrides red = {{csg::Color3(255, 0, 0), core::StaticString("glass")}};
  const MaterialOverrides blue = {{csg::Color3(0, 0, 255), core::StaticString("glass")}};
  const ColorReplacements swap = {{0x0000ff, 0x00ff00}, {0xff0000, 0x00ffff}};
  // The same pairs as in swap in another order, which must lead to the same map.
  const ColorReplacements swapReordered = {{0xff0000, 0x00ffff}, {0x0000ff, 0x00ff00}};
  const ColorReplacements other = {{0xff0000, 0x000001}};

  std::shared_ptr<GeometryByMaterial> a, b, c, d, e, f, g;
  utils_.GetSharedGeometryMap(a, Key("k"), red, {}, generator, false, 1);
  utils_.GetSharedGeometryMap(b, Key("k"), red, {}, generator, false, 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(a, b);
  utils_.GetSharedGeometryMap(c, Key("k"), blue, {}, generator, false, 1);
  utils_.GetSharedGeometryMap(d, Key("j"), red, {}, generator, false, 1);
  // Another override colour under the same key, and the same overrides under another key, each
  // miss and build once: 1 + 2 = 3.
  EXPECT_EQ(calls, 3);
  EXPECT_NE(c, a);
  EXPECT_NE(d, a);
  utils_.GetSharedGeometryMap(e, Key("k"), red, swap, generator, false, 1);
  utils_.GetSharedGeometryMap(f, Key("k"), red, swapReordered, generator, false, 1);
  utils_.GetSharedGeometryMap(g, Key("k"), red, other, generator, false, 1);
  // swap and other build a map each, while the reordered list finds the one made for swap: 3 + 2 =
  // 5.
  EXPECT_EQ(calls, 5);
  EXPECT_NE(e, a);
  EXPECT_EQ(e, f);
  EXPECT_NE(g, e);

  utils_.ClearCaches();
  std::shared_ptr<GeometryByMaterial> h;
  utils_.GetSharedGeometryMap(h, Key("k"), red, {}, generator, false, 1);
  EXPECT_EQ(calls, 6);
  // The test still holds a, so its address cannot be used again, and a different pointer proves
  // that a new map was built.
  EXPECT_NE(h, a);
  EXPECT_EQ(a->size(), 1u);  // holders keep what they had
}

TEST_F(GeometryUtilsTest, MemoryEstimateIsSetPerObjectAndGrowsWithTheCaches) {
  dm::MemoryProfile report;
  utils_.ComputeMemoryUsage(report);
  const uint64_t empty = report["Pipeline"][&utils_];
  EXPECT_GE(empty, sizeof(utils_));
  utils_.ComputeMemoryUsage(report);
  // A second run into the same report must replace the object's figure; adding to it would double
  // the number.
  EXPECT_EQ(report["Pipeline"][&utils_], empty);

  GeometryKey key;
  key.Add("text", std::string(1000, 'x'));
  utils_.CacheGeometry(key, GeometryInfo());
  int calls = 0;
  std::shared_ptr<GeometryByMaterial> map;
  utils_.GetSharedGeometryMap(map, key, {}, {}, Generator({{{"m", 1}}}, &calls), false, 1);
  utils_.ComputeMemoryUsage(report);
  // The 1000-character key is put into both the geometry cache and the map cache, hence a growth
  // of at least twice 1000.
  EXPECT_GE(report["Pipeline"][&utils_], empty + 2000);
  EXPECT_EQ(report.size(), 1u);
}

TEST_F(GeometryUtilsTest, CacheLookupsAreLoggedWithTheKeyText) {
  // The messages checked here are logged at spam level, so the category is opened that far before
  // the first lookup.
  testing::ScopedCategoryLevel level(log::categories.renderer.pipeline, log::kSpam);
  testing::LogFile logFile;
  GeometryInfo info;
  utils_.CreateCachedMeshGeometry(info, Key("a"), *Quads(1), false);
  utils_.CreateCachedMeshGeometry(info, Key("a"), *Quads(1), false);
  int calls = 0;
  std::shared_ptr<GeometryByMaterial> map;
  const MaterialOverrides overrides = {{csg::Color3(1, 2, 3), core::StaticString("m")}};
  // The first round builds and saves the map, the second finds it.
  for (int i = 0; i < 2; ++i)
    utils_.GetSharedGeometryMap(map, Key("g"), overrides, {}, Generator({{{"m", 1}}}, &calls),
                                false, 1);
  std::vector<std::string> messages;
  for (const auto& entry : logFile.Entries()) {
    EXPECT_EQ(entry.category, "renderer.pipeline");
    EXPECT_EQ(entry.level, log::kSpam);
    messages.push_back(entry.message);
  }
  // For single geometry the log shows a miss, the store and a hit. For a map a miss shows only as
  // the save, and the overrides, though part of the lookup, are not in the logged key text.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "(!!) could not find shared geometry for keyname=a,",
                          "caching geometry for key name=a,",
                          "found shared geometry for keyname=a,",
                          "(generator) saving shared geometry for keyname=g,",
                          "(generator) found shared geometry for keyname=g,",
                      }));
}

TEST_F(GeometryUtilsTest, MaterialsComeFromTheEngine) {
  utils_.CreateMaterial("materials/voxel.material.json");
  EXPECT_EQ(factory_.materials, std::vector<std::string>{"materials/voxel.material.json"});
}

}  // namespace
}  // namespace veldrin::game_engine
