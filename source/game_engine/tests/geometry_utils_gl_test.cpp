// Geometry the utilities build, loaded into the 3-D engine as the facade's
// geometry objects load it.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "csg/cube.h"
#include "csg/region.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "kiln3d/engine_utils.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/voxel_geometry_resource.h"

namespace veldrin::game_engine {
namespace {

// Makes an engine voxel geometry per request, named and filled as the
// facade's geometry objects do, and keeps the handles.
class EngineGeometryFactory : public GeometryResourceFactory {
 public:
  std::shared_ptr<Geometry> CreateGeometry(const csg::CsgVoxelVertex* vertices,
                                           const uint32_t* indices,
                                           const GeometryInfo& info) override {
    // The count before this request numbers the names geo1, geo2 and so on, which gives each
    // resource a name of its own.
    const std::string name = "geo" + std::to_string(handles.size() + 1);
    handles.push_back(Kiln3DUtils::createVoxelGeometryResource(
        name.c_str(), vertices, info.vertexOffsets, indices, info.indexOffsets, info.lodCount));
    // Pushed along with the handle, even when that is zero, so that the same index in both lists
    // means the same request.
    infos.push_back(info);
    return nullptr;
  }
  std::shared_ptr<Material> CreateMaterial(const char*) override { return nullptr; }

  std::vector<int32_t> handles;
  std::vector<GeometryInfo> infos;
};

class GeometryUtilsGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so no test goes on without an
    // engine.
    ASSERT_TRUE(k3dInit(2, 0, false, false));
    utils_.SetResourceFactory(&factory_);
  }
  // Each test starts the engine afresh, so names such as geo1 can come back without meeting an
  // older resource.
  void TearDown() override { k3dRelease(); }

  // The cast checks nothing, so the handle has to name a voxel geometry. ExpectLevels makes sure
  // of that before it calls this.
  static Kiln3D::VoxelGeometryResource* Resource(int32_t handle) {
    return static_cast<Kiln3D::VoxelGeometryResource*>(
        Kiln3D::Modules::resMan().resolveResHandle(static_cast<uint32_t>(handle)));
  }
  // The engine's levels are the ones the info describes.
  static void ExpectLevels(int32_t handle, const GeometryInfo& info) {
    // A fatal failure leaves only this helper, early enough that the resource is not touched with
    // a zero handle or one of another type.
    ASSERT_NE(handle, 0);
    ASSERT_EQ(k3dGetResType(handle), Kiln3D::VoxelGeometryResource::kType);
    Kiln3D::VoxelGeometryResource* res = Resource(handle);
    ASSERT_EQ(res->getLodCount(), info.lodCount);
    for (int lod = 0; lod < info.lodCount; ++lod) {
      SCOPED_TRACE(lod);
      EXPECT_EQ(res->getVertexStart(lod), info.vertexOffsets[lod]);
      // Counts are differences of neighbouring offsets. For two levels of 8 vertices the table
      // reads 0, 8, 16, so level 1 starts at 8 and holds 8.
      EXPECT_EQ(res->getVertexCount(lod), info.vertexOffsets[lod + 1] - info.vertexOffsets[lod]);
      EXPECT_EQ(res->getIndexStart(lod), info.indexOffsets[lod]);
      EXPECT_EQ(res->getIndexCount(lod), info.indexOffsets[lod + 1] - info.indexOffsets[lod]);
    }
  }

  EngineGeometryFactory factory_;
  GeometryCreationUtils utils_;
};

// Two separate strips, at z from 0 to 1 and from 3 to 4, which make 8 vertices and 12 indices. The
// length stretches the strips without adding vertices, and y tells the levels apart.
std::shared_ptr<csg::Mesh> Bar(int length, float y) {
  auto mesh = std::make_shared<csg::Mesh>();
  mesh->AddFace(csg::Point3(0, y, 0), csg::Point3(0, y, 1), csg::Point3(length, y, 1),
                csg::Point3(length, y, 0), csg::Point3(0, 1, 0), csg::Color4(9, 9, 9, 255), 0);
  mesh->AddFace(csg::Point3(0, y, 3), csg::Point3(0, y, 4), csg::Point3(length, y, 4),
                csg::Point3(length, y, 3), csg::Point3(0, 1, 0), csg::Color4(9, 9, 9, 255), 0);
  return mesh;
}

TEST_F(GeometryUtilsGlTest, TwoLevelsLoadWithTheirRangesAndIndices) {
  std::shared_ptr<GeometryByMaterial> result;
  utils_.BuildLodGeometry(
      result, {},
      [](MeshesByMaterialName& meshes, int level) {
        meshes[core::StaticString("stone")] = Bar(4, static_cast<float>(level));
      },
      false, 2);
  ASSERT_EQ(factory_.handles.size(), 1u);
  ExpectLevels(factory_.handles[0], factory_.infos[0]);
  // Every index, of either level, names a vertex of the whole array.
  Kiln3D::VoxelGeometryResource* res = Resource(factory_.handles[0]);
  for (uint32_t i = 0; i < res->getIndexCount(); ++i)
    EXPECT_LT(res->getIndices()[i], res->getVertexCount());
  // The first index of level 1 must lead to a vertex at height 1. Had the indices kept the
  // numbering of their own mesh, it would find one of level 0, at height 0.
  EXPECT_EQ(res->getVertices()[res->getIndices()[res->getIndexStart(1)]].pos.y, 1.0f);
}

TEST_F(GeometryUtilsGlTest, MaterialOnlyInTheFarLevelGetsNoResource) {
  std::shared_ptr<GeometryByMaterial> result;
  utils_.BuildLodGeometry(
      result, {},
      [](MeshesByMaterialName& meshes, int level) {
        // Level 0 leaves the map empty, so the material's first range is empty and its vertex
        // offsets read 0, 0, 8.
        if (level == 1) meshes[core::StaticString("far")] = Bar(2, 1);
      },
      true, 2);
  ASSERT_EQ(factory_.handles.size(), 1u);
  // The factory is asked once all the same, but the engine returns zero instead of a resource.
  // Whoever uses such a handle has to allow for that.
  EXPECT_EQ(factory_.handles[0], 0);
}

TEST_F(GeometryUtilsGlTest, ObjAndHelperMeshesLoad) {
  std::istringstream obj(
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n");
  GeometryKey key;
  key.Add("obj filename", "/mods/test/square.obj");
  GeometryInfo objInfo;
  utils_.CreateCachedObjGeometry(objInfo, key, obj, false);
  ASSERT_EQ(factory_.handles.size(), 1u);
  ExpectLevels(factory_.handles[0], objInfo);
  EXPECT_EQ(Resource(factory_.handles[0])->getVertexCount(), 4u);

  csg::Mesh designation;
  designation.SetOverrideColor(csg::Color4(255, 255, 255, 255));
  // This helper and the next append to the same mesh, so the outline and the stripes end up in one
  // resource with a single level.
  AddDesignationOutline(csg::Region2(csg::Rect2(csg::Point2(0, 0), csg::Point2(5, 3))),
                        designation);
  AddDesignationStripes(csg::Region2(csg::Rect2(csg::Point2(0, 0), csg::Point2(5, 3))),
                        designation);
  GeometryInfo meshInfo;
  utils_.CreateMeshGeometry(meshInfo, designation, true);
  ASSERT_EQ(factory_.handles.size(), 2u);
  ExpectLevels(factory_.handles[1], meshInfo);

  std::istringstream empty("v 0 0 0\n");
  GeometryInfo emptyInfo;
  // Another item makes this a different key. Without it the request would find the square stored
  // above and never reach the factory.
  key.Add("empty", true);
  utils_.CreateCachedObjGeometry(emptyInfo, key, empty, false);
  ASSERT_EQ(factory_.handles.size(), 3u);
  // One vertex and no face leave nothing to load, so the request is made but yields no handle.
  EXPECT_EQ(factory_.handles[2], 0);
}

}  // namespace
}  // namespace veldrin::game_engine
