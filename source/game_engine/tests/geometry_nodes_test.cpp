// The node operations of the geometry utilities over a recording node
// family with the facade's operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "csg/cube.h"
#include "csg/region.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"

namespace veldrin::game_engine {
namespace {

// FakeNode hands out both types, and both derive from it, so they are declared here and the two
// functions that create them are defined once the types are complete.
struct FakeModel;
struct FakeLines;

// Stands in for a scene node. Children are recorded as soon as they are added, while keptAlive
// lists only the nodes passed to KeepAlive, so a test can tell a node that is merely attached from
// one its parent was asked to hold.
struct FakeNode {
  virtual ~FakeNode() = default;

  std::shared_ptr<FakeNode> AddGroupNode(const char* name) {
    auto node = std::make_shared<FakeNode>();
    node->kind = "group";
    // A null name is allowed and gets a fixed text that tests can compare with.
    node->name = name ? name : "-unnamed-";
    children.push_back(node);
    return node;
  }
  std::shared_ptr<FakeModel> AddRenderModel(const char* name);
  std::shared_ptr<FakeLines> AddDebugShapesNode(const char* name);
  void KeepAlive(const std::shared_ptr<FakeNode>& node) { keptAlive.push_back(node); }

  std::string kind;
  std::string name;
  std::vector<std::shared_ptr<FakeNode>> children;
  std::vector<std::shared_ptr<FakeNode>> keptAlive;
};

// Both flags start false, so a true one shows that the utilities made the call.
struct FakeModel : FakeNode {
  struct Mesh {
    GeometryInfo info;
    std::string material;
  };
  void AddVoxelMesh(const GeometryInfo& info, const char* material) {
    meshes.push_back({info, material});
  }
  void SetQueryBoundingBoxOnly(bool on) { queryBoxOnly = on; }
  void EnablePriorityOffset() { priorityOffset = true; }

  std::vector<Mesh> meshes;
  bool queryBoxOnly = false;
  bool priorityOffset = false;
};

// Lines are gathered first and count only after Commit, and the tests read the committed list. A
// builder that forgot to commit would show up as having drawn nothing.
struct FakeLines : FakeNode {
  struct Line {
    csg::Point3 from, to;
    csg::Color4 color;
  };
  bool AddLine(const csg::Point3& from, const csg::Point3& to, const csg::Color4& color) {
    pending.push_back({from, to, color});
    return true;
  }
  bool Commit() {
    // Copies without emptying pending, so a later commit holds the earlier lines as well.
    committed = pending;
    return true;
  }

  std::vector<Line> pending;
  std::vector<Line> committed;
};

std::shared_ptr<FakeModel> FakeNode::AddRenderModel(const char* name) {
  auto model = std::make_shared<FakeModel>();
  model->kind = "model";
  model->name = name ? name : "-unnamed-";
  children.push_back(model);
  return model;
}

std::shared_ptr<FakeLines> FakeNode::AddDebugShapesNode(const char* name) {
  auto lines = std::make_shared<FakeLines>();
  lines->kind = "lines";
  // The name must not be null here, as there is no fallback text like the one for groups and
  // models.
  lines->name = name;
  children.push_back(lines);
  return lines;
}

// Keeps the offsets and ignores the arrays, so even the test with ten thousand boxes copies no
// geometry.
class CountingFactory : public GeometryResourceFactory {
 public:
  std::shared_ptr<Geometry> CreateGeometry(const csg::CsgVoxelVertex*, const uint32_t*,
                                           const GeometryInfo& info) override {
    infos.push_back(info);
    return nullptr;
  }
  std::shared_ptr<Material> CreateMaterial(const char*) override { return nullptr; }
  std::vector<GeometryInfo> infos;
};

class GeometryNodesTest : public ::testing::Test {
 protected:
  GeometryNodesTest() { utils_.SetResourceFactory(&factory_); }

  // The model child of a group, checked to be kept alive by it.
  static FakeModel& OwnedModel(const FakeNode& group, size_t child) {
    // at() throws when the group has too few children, which fails the test instead of reading
    // past the end.
    const auto& node = group.children.at(child);
    EXPECT_EQ(node->kind, "model");
    bool kept = false;
    // Looks for the very same node, not one of equal name.
    for (const auto& k : group.keptAlive) kept |= k == node;
    EXPECT_TRUE(kept) << node->name;
    // The cast holds for nodes made by AddRenderModel, which is what the kind check above is for.
    return static_cast<FakeModel&>(*node);
  }

  CountingFactory factory_;
  GeometryCreationUtils utils_;
  std::shared_ptr<FakeNode> root_ = std::make_shared<FakeNode>();
};

const csg::Color4 kEdge(10, 20, 30, 255);
const csg::Color4 kFace(40, 50, 60, 100);
// Differs from kFace only in its alpha of zero, so a missing face node can only be due to the
// alpha.
const csg::Color4 kClear(40, 50, 60, 0);

TEST_F(GeometryNodesTest, MeshNodeIsAnUnnamedModelOfTheMesh) {
  csg::Mesh mesh;
  mesh.AddFace(csg::Point3(0, 0, 0), csg::Point3(0, 0, 1), csg::Point3(1, 0, 1),
               csg::Point3(1, 0, 0), csg::Point3(0, 1, 0), kEdge, 0);
  auto model = utils_.AddMeshNode(root_, mesh, "materials/voxel.material.json");
  EXPECT_EQ(model->name, "-unnamed-");
  // AddMeshNode does not ask the parent to hold the node; the caller has to keep the returned
  // pointer. AddOwnedMeshNode below does ask, and that is the difference between the two.
  EXPECT_TRUE(root_->keptAlive.empty());
  ASSERT_EQ(model->meshes.size(), 1u);
  EXPECT_EQ(model->meshes[0].material, "materials/voxel.material.json");
  EXPECT_EQ(model->meshes[0].info.vertexOffsets[1], 4u);
  EXPECT_TRUE(model->meshes[0].info.noInstancing);

  auto owned = utils_.AddOwnedMeshNode(root_, mesh, "m");
  ASSERT_EQ(root_->keptAlive.size(), 1u);
  EXPECT_EQ(root_->keptAlive[0], owned);
}

TEST_F(GeometryNodesTest, DesignationIsAGroupOfStripesAndOutline) {
  csg::Region2 region(csg::Rect2(csg::Point2(0, 0), csg::Point2(3, 1)));
  auto group = utils_.CreateDesignationNode(root_, region, kEdge, kFace, true);
  EXPECT_EQ(group->name, "designation group node");
  ASSERT_EQ(group->children.size(), 2u);
  // The order matters: the stripes are child 0 and the outline is child 1.
  const char* materials[] = {"materials/designation/stripes.material.json",
                             "materials/designation/outline.material.json"};
  for (size_t i = 0; i < 2; ++i) {
    FakeModel& model = OwnedModel(*group, i);
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.meshes[0].material, materials[i]);
    EXPECT_GT(model.meshes[0].info.indexOffsets[1], 0u);
    EXPECT_TRUE(model.queryBoxOnly);
    EXPECT_TRUE(model.priorityOffset);
  }
  // With the last argument false, neither of the two models is limited to its bounding box in
  // queries.
  auto loose = utils_.CreateDesignationNode(root_, region, kEdge, kFace, false);
  EXPECT_FALSE(OwnedModel(*loose, 0).queryBoxOnly);
  EXPECT_FALSE(OwnedModel(*loose, 1).queryBoxOnly);
}

TEST_F(GeometryNodesTest, RegionOutlineDrawsEdgesAsLinesAndFacesWithTheMaterial) {
  csg::Region3 region(csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(1, 1, 1)));
  struct Case {
    const char* name;
    csg::Color4 edge, face;
    bool lines, faces;
  };
  // Edges and faces are switched by the alpha of their own colour, independently of each other, so
  // the four combinations give 2, 1, 1 and 0 children.
  const Case cases[] = {
      {"both", kEdge, kFace, true, true},
      {"edges only", kEdge, kClear, true, false},
      {"faces only", kClear, kFace, false, true},
      {"neither", kClear, kClear, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto group = utils_.CreateRegionOutlineNode(root_, region, c.edge, c.face, "mat", false);
    EXPECT_EQ(group->name, "RegionOutlineNode");
    ASSERT_EQ(group->children.size(), size_t(c.lines) + size_t(c.faces));
    // The lines come first when there are any, so the model is child 1 with edges and child 0
    // without.
    size_t next = 0;
    if (c.lines) {
      const auto& node = group->children[next++];
      ASSERT_EQ(node->kind, "lines");
      EXPECT_EQ(node->name, "edge_node");
      EXPECT_EQ(group->keptAlive.at(0), node);
      const auto& lines = static_cast<FakeLines&>(*node).committed;
      // A cube has 12 edges, and each is drawn once although two faces share it.
      EXPECT_EQ(lines.size(), 12u);
      for (const auto& line : lines) EXPECT_EQ(line.color, kEdge);
    }
    if (c.faces) {
      FakeModel& model = OwnedModel(*group, next);
      ASSERT_EQ(model.meshes.size(), 1u);
      EXPECT_EQ(model.meshes[0].material, "mat");
      // Six faces of two triangles with three indices each make 36.
      EXPECT_EQ(model.meshes[0].info.indexOffsets[1], 36u);  // six faces
      EXPECT_FALSE(model.queryBoxOnly);
      EXPECT_TRUE(model.priorityOffset);
    }
  }
}

TEST_F(GeometryNodesTest, EmptyRegionsGiveTheSameNodesWithEmptyGeometry) {
  // Both colours are visible, so both nodes are made: the alpha decides that, not whether the
  // region has anything in it. The model still gets its mesh, with a vertex end of zero.
  auto outline = utils_.CreateRegionOutlineNode(root_, csg::Region3(), kEdge, kFace, "m", true);
  ASSERT_EQ(outline->children.size(), 2u);
  EXPECT_TRUE(static_cast<FakeLines&>(*outline->children[0]).committed.empty());
  EXPECT_EQ(OwnedModel(*outline, 1).meshes[0].info.vertexOffsets[1], 0u);
  auto designation = utils_.CreateDesignationNode(root_, csg::Region2(), kEdge, kFace, true);
  EXPECT_EQ(designation->children.size(), 2u);
  auto stockpile = utils_.CreateStockpileNode(root_, csg::Region2(), kFace, kEdge);
  EXPECT_EQ(stockpile->children.size(), 1u);
}

TEST_F(GeometryNodesTest, OutlineOfTenThousandBoxes) {
  // Boxes apart from each other: nothing is shared, nothing is hidden.
  csg::Region3 region;
  // The box for x covers 2x to 2x + 1, and likewise along z, so a gap of one unit parts
  // neighbours. The totals must then be exactly those of one box times 10000: 120000 lines and
  // 360000 indices.
  for (int x = 0; x < 100; ++x)
    for (int z = 0; z < 100; ++z)
      region.AddUnique(csg::Cube3(csg::Point3(2 * x, 0, 2 * z), csg::Point3(2 * x + 1, 1, 2 * z + 1)));
  auto group = utils_.CreateRegionOutlineNode(root_, region, kEdge, kFace, "m", true);
  ASSERT_EQ(group->children.size(), 2u);
  EXPECT_EQ(static_cast<FakeLines&>(*group->children[0]).committed.size(), 12u * 10000);
  EXPECT_EQ(OwnedModel(*group, 1).meshes.at(0).info.indexOffsets[1], 36u * 10000);
}

TEST_F(GeometryNodesTest, SelectionAndStockpileAreFramedRects) {
  csg::Region2 region(csg::Rect2(csg::Point2(0, 0), csg::Point2(3, 3)));
  // Both groups are built before the loop starts, and the list holds them until it ends.
  for (auto group : {utils_.CreateSelectionNode(root_, region, kFace, kEdge),
                     utils_.CreateStockpileNode(root_, region, kFace, kEdge)}) {
    // Selections and stockpiles carry the same group name as designations, so the name alone does
    // not tell them apart.
    EXPECT_EQ(group->name, "designation group node");
    ASSERT_EQ(group->children.size(), 1u);
    FakeModel& model = OwnedModel(*group, 0);
    EXPECT_EQ(model.meshes.at(0).material, "materials/transparent_box.material.json");
    EXPECT_TRUE(model.queryBoxOnly);
    EXPECT_TRUE(model.priorityOffset);
  }
}

}  // namespace
}  // namespace veldrin::game_engine
