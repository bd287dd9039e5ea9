/*
 * Drives voxel models and mesh models against a live engine and checks what arrives there. The
 * tests change things through the facade's objects and mostly read the result back through the k3d
 * node calls or the engine's own modules, so a setter that only updated the facade would fail.
 * Quad() supplies geometry for voxel meshes and Triangle() builds a whole mesh model. Several
 * tests keep a shared pointer to a mesh after its model has let go of it, because that is what
 * leaves its node there to be read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "csg/mesh.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/geometry_info.h"
#include "game_engine/legacy_game_engine/kiln_material.h"
#include "game_engine/render_mesh.h"
#include "game_engine/render_model.h"
#include "game_engine/tests/facade_fixture.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/renderer.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/voxel_model_node.h"

namespace veldrin::game_engine {
namespace {

using testing::FacadeGlTest;

constexpr int kMaterialType = 4;
constexpr int kMaterialParam = 4;

std::string NameOf(K3DNode node) { return k3dGetNodeParamStr(node, 1); }

// Splits a name such as "mesh12" into its prefix and the number 12. A search with rfind from
// position 0 can match only at the start, so it serves as a prefix test. The expectation does not
// stop the function: a name without digits after the prefix still reaches std::stoi, which throws.
int MeshNumber(const std::shared_ptr<RenderNode>& mesh) {
  const std::string name = NameOf(mesh->GetNode());
  EXPECT_EQ(name.rfind("mesh", 0), 0u) << name;
  return std::stoi(name.substr(4));
}

// The cast is unchecked, so the material must be a KilnMaterial, such as engine_.CreateMaterial
// gives here, and must not be null.
K3DRes HandleOf(const std::shared_ptr<Material>& material) {
  return std::static_pointer_cast<KilnMaterial>(material)->GetResource();
}

class ModelsTest : public FacadeGlTest {
 protected:
  // A voxel geometry of one red quad.
  GeometryInfo Quad() {
    csg::PooledMesh mesh(csg::AcquireMesh());
    const csg::Point3 normal(0, 1, 0);
    // The corners turn so that their winding agrees with the normal: the edge (0,0,1) crossed with
    // the edge (1,0,0) gives (0,1,0). Keep both in step when changing either.
    mesh->AddFace(csg::Point3(0, 0, 0), csg::Point3(0, 0, 1), csg::Point3(1, 0, 1),
                  csg::Point3(1, 0, 0), normal, csg::Color4(255, 0, 0, 255), 0);
    GeometryInfo info;
    GeometryCreationUtils::GetInstance().CreateMeshGeometry(info, *mesh, true);
    return info;
  }

  // A mesh model of one triangle.
  std::shared_ptr<RenderModel> Triangle(const char* name) {
    // Nine floats make three corners in the plane z = 0, and the indices use each corner once, so
    // both counts handed to AddModel are 3.
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t indices[] = {0, 1, 2};
    return Root()->AddModel(name, 3, 3, positions, indices, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
  }
};

// The two kinds of mesh are added in turn, voxel, mesh, voxel, and must be numbered n, n + 1, n +
// 2. Comparing with the first number, not with a fixed one, keeps the test independent of where
// the counter stood.
TEST_F(ModelsTest, MeshesOfBothFormsShareOneCounter) {
  auto voxel = Root()->AddRenderModel("voxel");
  auto model = Triangle("triangle");
  auto material = engine_.CreateMaterial("m/plain.json");
  const int first = MeshNumber(voxel->AddVoxelMesh(Quad(), "m/plain.json"));
  EXPECT_EQ(MeshNumber(model->AddMesh(0, 3, 0, 2, material)), first + 1);
  EXPECT_EQ(MeshNumber(voxel->AddVoxelMesh(Quad(), nullptr)), first + 2);
}

TEST_F(ModelsTest, AVoxelMeshWithoutAMaterialTakesTheVoxelMaterial) {
  auto model = Root()->AddRenderModel("voxel");
  // The expected handle is found by adding the resource by type and name. The comparison relies on
  // the engine giving the same handle when a resource is added twice.
  const K3DRes voxelMaterial = k3dAddResource(kMaterialType, "materials/voxel.material.json", 0);
  // The cast gives both list entries the type const char*; with a bare nullptr the loop could not
  // deduce one element type.
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    auto mesh = model->AddVoxelMesh(Quad(), name);
    ASSERT_NE(mesh->GetNode(), 0);
    EXPECT_EQ(mesh->GetType(), RenderNode::MESH);
    EXPECT_EQ(k3dGetNodeParamI(mesh->GetNode(), kMaterialParam), voxelMaterial);
  }
}

TEST_F(ModelsTest, MaterialsReachTheMeshesThereAre) {
  auto model = Root()->AddRenderModel("voxel");
  model->SetMaterial("m/early.json");  // no meshes yet: only kept
  auto first = model->AddVoxelMesh(Quad(), "m/own.json");
  auto second = model->AddVoxelMesh(Quad(), "m/own.json");
  // The handle of the meshes' own material is read before the model's material changes, to tell
  // later which meshes were left alone.
  const K3DRes own = k3dGetNodeParamI(first->GetNode(), kMaterialParam);
  auto material = engine_.CreateMaterial("m/model.json");
  // Removed from the model but still held by the test, so its node can be read below and must show
  // the old material.
  model->RemoveMesh(second);
  model->SetMaterial(material);
  EXPECT_EQ(k3dGetNodeParamI(first->GetNode(), kMaterialParam), HandleOf(material));
  EXPECT_EQ(k3dGetNodeParamI(second->GetNode(), kMaterialParam), own);
  // The model's material is not passed on to meshes added afterwards; this one takes the name it
  // is given.
  auto later = model->AddVoxelMesh(Quad(), "m/own.json");
  EXPECT_EQ(k3dGetNodeParamI(later->GetNode(), kMaterialParam), own);

  // A mesh's own setter chains, and ignores what is no engine material.
  auto chained = first->SetMaterial("m/chained.json");
  EXPECT_EQ(chained, first);
  const K3DRes chainedHandle = k3dGetNodeParamI(first->GetNode(), kMaterialParam);
  // A null material leaves the current one in place, and the call still returns the mesh for
  // chaining.
  EXPECT_EQ(first->SetMaterial(std::shared_ptr<Material>()), first);
  EXPECT_EQ(k3dGetNodeParamI(first->GetNode(), kMaterialParam), chainedHandle);
}

TEST_F(ModelsTest, RemovingMeshesKeepsTheOthers) {
  auto model = Root()->AddRenderModel("voxel");
  // Holding all three meshes here keeps the removed one's node readable to the end of the test.
  std::vector<std::shared_ptr<RenderMesh>> meshes;
  for (int i = 0; i < 3; ++i) meshes.push_back(model->AddVoxelMesh(Quad(), "m/own.json"));
  model->RemoveMesh(meshes[0]);
  model->RemoveMesh(meshes[0]);  // no longer there: nothing happens
  model->RemoveMesh(nullptr);
  // Parameter 3 is set to 5 on every mesh first, so that the 0 written by
  // SetMeshesQueryFlags(false) shows on meshes 1 and 2, and its absence shows on mesh 0.
  for (const auto& mesh : meshes) k3dSetNodeParamI(mesh->GetNode(), 3, 5);
  const int untouched = 5;
  model->SetMeshesQueryFlags(false);
  for (int i = 1; i < 3; ++i) EXPECT_EQ(k3dGetNodeParamI(meshes[i]->GetNode(), 3), 0);
  EXPECT_EQ(k3dGetNodeParamI(meshes[0]->GetNode(), 3), untouched);
  model->ToggleMeshFlag(true);
  // Masking with 16 looks at this one flag and ignores whatever other flags the nodes carry.
  for (int i = 1; i < 3; ++i) EXPECT_EQ(k3dGetNodeFlags(meshes[i]->GetNode()) & 16, 16);
  EXPECT_EQ(k3dGetNodeFlags(meshes[0]->GetNode()) & 16, 0);
}

TEST_F(ModelsTest, RenamingAModelRenamesItsVoxelMeshesOnly) {
  auto model = Root()->AddRenderModel("old");
  auto mesh = model->AddVoxelMesh(Quad(), nullptr);
  auto joint = model->AddJointNode(1, "joint");
  // Same index and same name as the joint before, yet the call must make a second node and not
  // hand back the first.
  auto twin = model->AddJointNode(1, "joint");
  EXPECT_NE(joint->GetNode(), twin->GetNode());
  EXPECT_EQ(joint->GetType(), RenderNode::JOINT);
  model->SetName("new");
  EXPECT_EQ(NameOf(model->GetNode()), "new");
  // A voxel mesh starts out with a "mesh" name and a number; after the renaming it bears the
  // model's name exactly, without a number.
  EXPECT_EQ(NameOf(mesh->GetNode()), "new");
  EXPECT_EQ(NameOf(joint->GetNode()), "joint");
}

TEST_F(ModelsTest, ModelWideSettingsReachTheVoxelModel) {
  auto model = Root()->AddRenderModel("voxel");
  // The settings have no getters used here, so the test looks up the engine's node object by
  // handle. The cast gives null for any other node type, which the assertion below catches before
  // the pointer is used.
  auto* node = dynamic_cast<Kiln3D::VoxelModelNode*>(
      Kiln3D::Modules::sceneMan().resolveNodeHandle(model->GetNode()));
  ASSERT_NE(node, nullptr);
  model->SetModelScale(0.1f);
  model->EnablePriorityOffset();
  model->SetQueryBoundingBoxOnly(true);
  EXPECT_FLOAT_EQ(node->getModelScale(), 0.1f);
  // One call to EnablePriorityOffset has two effects, the bias flag and the pair of polygon
  // offsets -0.05 and -4.
  EXPECT_TRUE(node->hasNearerBias());
  EXPECT_FLOAT_EQ(node->getPolygonOffset()[0], -0.05f);
  EXPECT_FLOAT_EQ(node->getPolygonOffset()[1], -4.0f);
  EXPECT_TRUE(node->useBoxRayTest());
  model->SetQueryBoundingBoxOnly(false);
  EXPECT_FALSE(node->useBoxRayTest());
}

TEST_F(ModelsTest, SelectionKeepsTheFirstColour) {
  auto model = Root()->AddRenderModel("voxel");
  // A reference to the renderer's own list, so each later selection call shows in it without
  // fetching it again.
  auto& selected = Kiln3D::Modules::renderer().selectedNodes();
  model->SetSelected(true, csg::Point3(1, 0, 0));
  // Selecting again in green neither adds a second entry nor recolours the first: one entry stays,
  // with red 1 and green 0.
  model->SetSelected(true, csg::Point3(0, 1, 0));
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(static_cast<K3DNode>(selected[0].nodeHandle), model->GetNode());
  EXPECT_FLOAT_EQ(selected[0].red, 1.0f);
  EXPECT_FLOAT_EQ(selected[0].green, 0.0f);
  // Deselecting goes by the node; the colour passed here matches neither earlier one and the entry
  // still goes.
  model->SetSelected(false, csg::Point3(0, 0, 1));
  EXPECT_TRUE(selected.empty());
}

TEST_F(ModelsTest, AMeshModelDrawsItsOwnGeometry) {
  auto model = Triangle("triangle");
  ASSERT_NE(model->GetNode(), 0);
  EXPECT_EQ(model->GetType(), RenderNode::MODEL);
  const K3DRes geometry = k3dGetNodeParamI(model->GetNode(), 200);
  ASSERT_NE(geometry, 0);
  EXPECT_STREQ(k3dGetResName(geometry), "triangle");
  auto mesh = model->AddMesh(0, 3, 0, 2, engine_.CreateMaterial("m/plain.json"));
  EXPECT_EQ(k3dGetNodeParent(mesh->GetNode()), model->GetNode());
  // The temporary model lives until the end of the whole expression, so its node is still there
  // when the name is read.
  EXPECT_EQ(NameOf(Triangle(nullptr)->GetNode()), "-unnamed-");
}

TEST_F(ModelsTest, DestroyingAModelReleasesItsMeshesAndParksHeldJoints) {
  auto model = Root()->AddRenderModel("voxel");
  // Only the handle is kept. The returned pointer is dropped at the end of the statement, which
  // leaves the model as the mesh's holder.
  const K3DNode dropped = model->AddVoxelMesh(Quad(), nullptr)->GetNode();
  auto joint = model->AddJointNode(0, "joint");
  model->Destroy();
  // Type 0 means the handle names no node any more. The joint below is still held by the test, so
  // it is moved to the parking group instead.
  EXPECT_EQ(k3dGetNodeType(dropped), 0);
  auto parking = engine_.GetUnparentedRoot(Root());
  EXPECT_EQ(k3dGetNodeParent(joint->GetNode()), parking->GetNode());
}

// The utilities' helper nodes, built from the facade's own nodes.
TEST_F(ModelsTest, HelperNodesAreGroupsOfKeptModelsAndLines) {
  GeometryCreationUtils& utils = GeometryCreationUtils::GetInstance();
  const csg::Region3 region(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(2, 1, 1)));
  auto root = Root();
  K3DNode group = 0;
  {
    auto outline = utils.CreateRegionOutlineNode(root, region, csg::Color4(255, 0, 0, 255),
                                                 csg::Color4(0, 0, 255, 128), "m/faces.json", true);
    group = outline->GetNode();
    // The outline pointer ends with this block. Without the root keeping it, the group's node
    // would have no holder left when its children are read below.
    root->KeepAlive(outline);
  }
  EXPECT_EQ(NameOf(group), "RegionOutlineNode");
  // The order of the children matters to this test: the edge lines come first and the model with
  // the faces second.
  const K3DNode lines = k3dGetNodeChild(group, 0);
  const K3DNode faces = k3dGetNodeChild(group, 1);
  EXPECT_EQ(k3dGetNodeType(lines), 19);
  EXPECT_EQ(NameOf(lines), "edge_node");
  ASSERT_EQ(k3dGetNodeType(faces), 8);  // kept alive by the group though nobody holds it
  const K3DNode mesh = k3dGetNodeChild(faces, 0);
  EXPECT_EQ(k3dGetNodeType(mesh), 9);
  EXPECT_EQ(k3dGetNodeParamI(mesh, kMaterialParam),
            k3dAddResource(kMaterialType, "m/faces.json", 0));
}

}  // namespace
}  // namespace veldrin::game_engine
