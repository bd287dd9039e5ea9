// The render-node factories of client scripts over the engine's GL-free
// core: what they build below the parent, with which geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/lua/cubemitter_node.h"
#include "client/lua/tests/client_lua_fixture.h"
#include "csg/mesh.h"
#include "csg/region.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/render_node.h"
#include "game_engine/render_particle_system.h"
#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/voxel_geometry_resource.h"
#include "kiln3d/voxel_mesh_node.h"
#include "kiln3d/voxel_model_node.h"
#include "lib/lua/luabind.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::client::testing {
namespace {

using game_engine::K3DNode;
using game_engine::RenderNode;
using NodePtr = std::shared_ptr<RenderNode>;

// The index MaterialOf hands to k3dGetNodeParamI on a voxel mesh; the value read there is a
// resource handle that k3dGetResName turns into the material's path.
constexpr int kMaterialParam = 4;
// Compared with k3dGetNodeType to tell voxel meshes from other children before a handle is
// resolved or its material is read.
constexpr int kVoxelMeshType = 9;

// Starts inverted, min above max, so that the first vertex sets both ends. Without a vertex it
// stays at 1e9 and -1e9, which is why ExpectBounds asserts a vertex count first.
struct Bounds {
  float min[3] = {1e9f, 1e9f, 1e9f};
  float max[3] = {-1e9f, -1e9f, -1e9f};
};

// A case runs a script that leaves its results in Lua globals, and C++ reads them back by name.
// The helpers then lead from the global to the render node, its engine handle, the voxel meshes
// below it and their geometry.
class NodeCreationTest : public ClientLuaTest {
 protected:
  // The global must hold a render node; where a factory is expected to give nothing, the cases ask
  // IsNil instead.
  NodePtr Node(const char* global) {
    return luabind::object_cast<NodePtr>(luabind::globals(L)[global]);
  }
  // A global that was never set reads as nil too, so the name here has to match the one the script
  // assigns.
  bool IsNil(const char* global) { return luabind::type(luabind::globals(L)[global]) == LUA_TNIL; }
  static std::vector<K3DNode> Children(K3DNode node) {
    std::vector<K3DNode> children;
    // A zero handle marks the end of the children and stops the loop. Grandchildren are not
    // visited.
    for (int i = 0; K3DNode child = k3dGetNodeChild(node, i); ++i) children.push_back(child);
    return children;
  }
  // The geometry of each voxel mesh right below the model's node.
  static std::vector<Kiln3D::VoxelGeometryResource*> Geometries(const NodePtr& model) {
    std::vector<Kiln3D::VoxelGeometryResource*> found;
    for (K3DNode child : Children(model->GetNode())) {
      if (k3dGetNodeType(child) != kVoxelMeshType) continue;
      // Gives null if the handle resolves to nothing or to another class; such a child is left out
      // and shows up as a wrong count in OnlyGeometry.
      auto* mesh = dynamic_cast<Kiln3D::VoxelMeshNode*>(
          Kiln3D::Modules::sceneMan().resolveNodeHandle(child));
      if (mesh) found.push_back(mesh->getGeometry());
    }
    return found;
  }
  static Kiln3D::VoxelGeometryResource* OnlyGeometry(const NodePtr& model) {
    const auto geometries = Geometries(model);
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. The helper
    // therefore goes on: null for no geometry, the first one for several, with the failure already
    // recorded.
    EXPECT_EQ(geometries.size(), 1u);
    return geometries.empty() ? nullptr : geometries[0];
  }
  static std::string MaterialOf(const NodePtr& model) {
    for (K3DNode child : Children(model->GetNode())) {
      if (k3dGetNodeType(child) == kVoxelMeshType)
        return k3dGetResName(k3dGetNodeParamI(child, kMaterialParam));
    }
    // Without a voxel mesh the name is empty, which differs from each path the cases expect and so
    // fails their comparison.
    return "";
  }
  // Works on the positions stored in the geometry; the node's own transform is not applied. A
  // shift seen here was therefore made while meshing.
  static Bounds BoundsOf(const Kiln3D::VoxelGeometryResource& geometry) {
    Bounds bounds;
    for (uint32_t i = 0; i < geometry.getVertexCount(); ++i) {
      const Kiln3D::VoxelVertex& v = geometry.getVertices()[i];
      const float p[3] = {v.pos.x, v.pos.y, v.pos.z};
      for (int a = 0; a < 3; ++a) {
        bounds.min[a] = std::min(bounds.min[a], p[a]);
        bounds.max[a] = std::max(bounds.max[a], p[a]);
      }
    }
    return bounds;
  }
  static void ExpectBounds(const Kiln3D::VoxelGeometryResource* geometry,
                           std::vector<float> expected) {
    // These assertions leave only this helper, not the calling case, but they keep the null
    // pointer and the still inverted bounds from being used.
    ASSERT_NE(geometry, nullptr);
    ASSERT_GT(geometry->getVertexCount(), 0u);
    const Bounds b = BoundsOf(*geometry);
    // The order is min x, y, z and then max x, y, z. The comparison is exact, which suits corners
    // on whole numbers.
    EXPECT_EQ((std::vector<float>{b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]}),
              expected);
  }
  // Cases compare this with a count taken before their script, so nodes already below the root do
  // not matter.
  int RootChildren() { return static_cast<int>(Children(Root()->GetNode()).size()); }
};

TEST_F(NodeCreationTest, AVoxelNodeMeshesItsRegionWithTheOriginAtZeroAndNeverShares) {
  Script(R"(
    region = csg.Region3(csg.Cube3(csg.Point3(5, 0, 5), csg.Point3(7, 1, 6)))
    region:add_cube(csg.Cube3(csg.Point3(5, 1, 5), csg.Point3(6, 3, 6)))
    first = client.create_voxel_node(root, region, "materials/ghost.material.json",
                                     csg.Point3(5, 0, 5))
    second = client.create_voxel_node(root, region, "materials/ghost.material.json",
                                      csg.Point3(5, 0, 5)))");
  const NodePtr first = Node("first");
  EXPECT_EQ(first->GetType(), RenderNode::MODEL);
  EXPECT_STREQ(first->GetName(), "-unnamed-");
  EXPECT_EQ(first->GetParent(), Root());
  EXPECT_EQ(MaterialOf(first), "materials/ghost.material.json");
  // The two cubes together span 5 to 7, 0 to 3 and 5 to 6. Less the origin (5, 0, 5) that leaves 0
  // to 2, 0 to 3 and 0 to 1.
  ExpectBounds(OnlyGeometry(first), {0, 0, 0, 2, 3, 1});
  // Faces unmerged: the same as meshing the region alone.
  csg::Region3i atZero(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(2, 1, 1)));
  // The script's second cube moved by hand by (-5, 0, -5), so this region meshed at origin zero
  // must match the node's geometry.
  atZero.Add(csg::Cube3i(csg::Point3i(0, 1, 0), csg::Point3i(1, 3, 1)));
  csg::Mesh alone;
  csg::RegionToMesh(atZero, alone, csg::Point3(0, 0, 0), false, 0);
  EXPECT_EQ(OnlyGeometry(first)->getVertexCount(), alone.GetGeometry().vertexCount);
  // Region, material and origin are the same in both calls, and still each node has a geometry
  // object of its own.
  EXPECT_NE(OnlyGeometry(Node("second")), OnlyGeometry(first));
}

TEST_F(NodeCreationTest, ObjNodesShareOneGeometryPerFileAndAMissingFileGivesNil) {
  // One triangle, hence the three vertices expected below. Both files get the same text, so a
  // difference between their geometries can come from the path alone.
  const char* kObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n";
  WriteFile("models/box.obj", kObj);
  // Named like its folder, which is how the script's path "/rtest/models/crate" finds it without
  // naming a file.
  WriteFile("models/crate/crate.obj", kObj);
  Reset();
  const int before = RootChildren();
  Script(R"(
    a = client.create_obj_render_node(root, "/rtest/models/box.obj")
    b = client.create_obj_render_node(root, "/rtest/models/box.obj")
    folder = client.create_obj_render_node(root, "/rtest/models/crate")
    missing = client.create_obj_render_node(root, "/rtest/models/missing.obj")
    no_mod = client.create_obj_render_node(root, "/nomod/box.obj"))");
  EXPECT_TRUE(IsNil("missing"));
  EXPECT_TRUE(IsNil("no_mod"));
  // The nodes a, b and folder add one child each. The two failed calls add none, so a failure
  // leaves no empty node below the root.
  EXPECT_EQ(RootChildren(), before + 3);
  Kiln3D::VoxelGeometryResource* shared = OnlyGeometry(Node("a"));
  // Without this check two missing geometries would compare equal below and pass for a shared one.
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->getVertexCount(), 3u);
  EXPECT_EQ(OnlyGeometry(Node("b")), shared);
  // The content equals that of box.obj, yet the geometry is another: sharing goes by file, not by
  // what the file holds.
  EXPECT_NE(OnlyGeometry(Node("folder")), shared);
  EXPECT_EQ(MaterialOf(Node("a")), "materials/voxel.material.json");
}

TEST_F(NodeCreationTest, MatrixNodesAreCachedPerMatrixAndOriginToTwoDecimals) {
  // "a" sits away from the file's origin; its own position does not move
  // the painted cubes.
  WriteFile("models/boxes.qb",
            veldrin::client::testing::QubicleOfBoxes(
                {{"a", {2, 3, 1}, {7, 0, 4}, 0xff0000}, {"b", {1, 1, 1}, {0, 0, 0}, 0x00ff00}}));
  Reset();
  const int before = RootChildren();
  Script(R"(
    local file = "/rtest/models/boxes.qb"
    a = client.create_qubicle_matrix_node(root, file, "a", csg.Point3(0, 0, 0))
    a_near = client.create_qubicle_matrix_node(root, file, "a", csg.Point3(0.001, 0, 0))
    a_moved = client.create_qubicle_matrix_node(root, file, "a", csg.Point3(1, 0, 0))
    b = client.create_qubicle_matrix_node(root, file, "b", csg.Point3(0, 0, 0))
    no_matrix = client.create_qubicle_matrix_node(root, file, "c", csg.Point3(0, 0, 0))
    no_file = client.create_qubicle_matrix_node(root, "/rtest/models/none.qb", "a",
                                                csg.Point3(0, 0, 0)))");
  EXPECT_TRUE(IsNil("no_matrix"));
  EXPECT_TRUE(IsNil("no_file"));
  // Four nodes were made, although a and a_near share a geometry: the cache holds geometries, and
  // each call still adds a node.
  EXPECT_EQ(RootChildren(), before + 4);
  Kiln3D::VoxelGeometryResource* a = OnlyGeometry(Node("a"));
  // Matrix "a" is 2 by 3 by 1 and is placed at (7, 0, 4) in the file; the bounds start at zero
  // because that placement is not added.
  ExpectBounds(a, {0, 0, 0, 2, 3, 1});
  // To two decimals 0.001 is 0.00, the same as the first call's origin, so the geometry made then
  // is used again.
  EXPECT_EQ(OnlyGeometry(Node("a_near")), a);
  // An origin of 1 in x shifts 0 to 2 into -1 to 1. It differs within two decimals, so it needs a
  // geometry of its own.
  ExpectBounds(OnlyGeometry(Node("a_moved")), {-1, 0, 0, 1, 3, 1});
  EXPECT_NE(OnlyGeometry(Node("b")), a);
  EXPECT_EQ(MaterialOf(Node("a")), "materials/voxel.material.json");

  // After a reset the file is read again into a matrix elsewhere (the old
  // one is still held): the geometry is the file's and the matrix name's,
  // never that of whatever matrix an address once held.
  const auto held = res::ResourceManager::GetInstance().LookupQubicleFile("/rtest/models/boxes.qb");
  // A null here would let the inequality after the reset pass without showing that the file was
  // read again.
  ASSERT_NE(held, nullptr);
  Reset();
  Script(R"(
    a_again = client.create_qubicle_matrix_node(root, "/rtest/models/boxes.qb", "a",
                                                csg.Point3(0, 0, 0)))");
  // While the old file object is held, its address cannot be given to the new one, so different
  // pointers do mean a second read.
  EXPECT_NE(res::ResourceManager::GetInstance().LookupQubicleFile("/rtest/models/boxes.qb"), held);
  // The geometry made before the reset is found again, although the matrix it was built from has
  // been replaced by a new object.
  EXPECT_EQ(OnlyGeometry(Node("a_again")), a);
}

TEST_F(NodeCreationTest, DesignationNodesTakeTheFlagWithFourArgumentsMeaningOne) {
  Script(R"(
    local region = csg.Region2(csg.Rect2(csg.Point2(0, 0), csg.Point2(3, 2)))
    local outline, stripes = csg.Color4(255, 0, 0, 255), csg.Color4(0, 0, 255, 128)
    four = client.create_designation_node(root, region, outline, stripes)
    on = client.create_designation_node(root, region, outline, stripes, 2)
    off = client.create_designation_node(root, region, outline, stripes, 0))");
  // The flag 2 shows that a value other than 1 also switches the box test on; 0 switches it off,
  // and leaving the flag out gives the same result as passing it switched on.
  const struct {
    const char* global;
    bool boxOnly;
  } cases[] = {{"four", true}, {"on", true}, {"off", false}};
  for (const auto& c : cases) {
    const NodePtr group = Node(c.global);
    EXPECT_STREQ(group->GetName(), "designation group node") << c.global;
    std::vector<std::string> materials;
    // GetChild gives null past the last child, which ends the loop.
    for (int i = 0; NodePtr child = group->GetChild(i); ++i) {
      materials.push_back(MaterialOf(child));
      auto* model = dynamic_cast<Kiln3D::VoxelModelNode*>(
          Kiln3D::Modules::sceneMan().resolveNodeHandle(child->GetNode()));
      ASSERT_NE(model, nullptr) << c.global;
      EXPECT_EQ(model->useBoxRayTest(), c.boxOnly) << c.global;
    }
    // Compares the whole list, so it fixes the number of children and their order as well: stripes
    // first, then outline.
    EXPECT_EQ(materials, (std::vector<std::string>{"materials/designation/stripes.material.json",
                                                   "materials/designation/outline.material.json"}))
        << c.global;
  }
}

// The colours of a flat region node's vertices, the bounds of all of them
// and of those in the fill colour.
struct FlatColours {
  // The flag other is set by a vertex in neither of the two colours, so a blended or wrong colour
  // does not go unnoticed.
  bool border = false, fill = false, other = false;
  // If fill is false, fillBounds is still inverted and must not be read; expectInset asserts fill
  // before it does.
  Bounds all, fillBounds;
};

void Extend(Bounds& bounds, const Kiln3D::VoxelVertex& v) {
  const float p[3] = {v.pos.x, v.pos.y, v.pos.z};
  for (int a = 0; a < 3; ++a) {
    bounds.min[a] = std::min(bounds.min[a], p[a]);
    bounds.max[a] = std::max(bounds.max[a], p[a]);
  }
}

// Sorts vertices by their first two colour channels, which is enough because the script uses pure
// red for the border and pure green for the fill. Blue and alpha are not looked at.
FlatColours ColoursOf(const Kiln3D::VoxelGeometryResource& geometry) {
  FlatColours out;
  for (uint32_t i = 0; i < geometry.getVertexCount(); ++i) {
    const Kiln3D::VoxelVertex& v = geometry.getVertices()[i];
    Extend(out.all, v);
    // The script's 255 arrives in the vertex as exactly 1.0, so a plain comparison of floats
    // works.
    if (v.color[0] == 1.0f && v.color[1] == 0.0f) {
      out.border = true;
    } else if (v.color[0] == 0.0f && v.color[1] == 1.0f) {
      out.fill = true;
      Extend(out.fillBounds, v);
    } else {
      out.other = true;
    }
  }
  return out;
}

TEST_F(NodeCreationTest, SelectionAndStockpileNodesFrameTheRegionsBounds) {
  Script(R"(
    local fill, border = csg.Color4(0, 255, 0, 100), csg.Color4(255, 0, 0, 255)
    local function rect(x0, y0, x1, y1)
      return csg.Rect2(csg.Point2(x0, y0), csg.Point2(x1, y1))
    end
    thin = client.create_selection_node(root, csg.Region2(rect(0, 0, 0.3, 5)), fill, border)
    square = client.create_selection_node(root, csg.Region2(rect(0, 0, 2, 2)), fill, border)
    local two = csg.Region2(rect(0, 0, 2, 2))
    two:add_cube(rect(5, 5, 7, 7))
    stockpile = client.create_stockpile_node(root, two, fill, border))");
  // Serves both factories, since each returns a group with the same name whose first child carries
  // the model.
  auto modelOf = [&](const char* global) {
    const NodePtr group = Node(global);
    EXPECT_STREQ(group->GetName(), "designation group node");
    const NodePtr model = group->GetChild(0);
    EXPECT_EQ(MaterialOf(model), "materials/transparent_box.material.json");
    return OnlyGeometry(model);
  };
  const FlatColours thin = ColoursOf(*modelOf("thin"));
  EXPECT_TRUE(thin.border);
  // The rectangle is 0.3 wide, but a border of 0.2 on both sides needs 0.4. No room is left for
  // the fill, so border vertices are all there is.
  EXPECT_FALSE(thin.fill || thin.other);

  // The inner rectangle, inset by the border width from the outer one.
  auto expectInset = [](const FlatColours& colours, float outer, float inset) {
    // Leaves the lambda before the inverted fillBounds of a missing fill could be read.
    ASSERT_TRUE(colours.fill && colours.border);
    EXPECT_FLOAT_EQ(colours.all.max[0] - colours.all.min[0], outer);
    EXPECT_FLOAT_EQ(colours.all.max[2] - colours.all.min[2], outer);
    // Axes x and z, because the region's two coordinates lie on the ground plane and y is its
    // height.
    for (int axis : {0, 2}) {
      EXPECT_FLOAT_EQ(colours.fillBounds.min[axis] - colours.all.min[axis], inset) << axis;
      EXPECT_FLOAT_EQ(colours.all.max[axis] - colours.fillBounds.max[axis], inset) << axis;
    }
    EXPECT_EQ(colours.all.min[1], colours.all.max[1]);  // flat
  };
  // Two wide with 0.2 taken off each side leaves a fill 1.6 wide. For the stockpile below, 0 to 2
  // and 5 to 7 join to 7, and a fill of 5 remains.
  expectInset(ColoursOf(*modelOf("square")), 2.0f, 0.2f);
  // One rectangle around both parts, framed 1.0 wide.
  expectInset(ColoursOf(*modelOf("stockpile")), 7.0f, 1.0f);
}

TEST_F(NodeCreationTest, RegionOutlineAndMeshNodes) {
  Script(R"(
    local region = csg.Region3(csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(2, 2, 2)))
    outline = client.create_region_outline_node(root, region, csg.Color4(255, 255, 0, 255),
      csg.Color4(0, 0, 255, 64), "materials/outline.material.json", 1)
    local mesh = csg.Mesh()
    local up, white = csg.Point3(0, 1, 0), csg.Color4(255, 255, 255, 255)
    mesh:add_vertex(csg.Vertex(csg.Point3(0, 0, 0), up, white))
    mesh:add_vertex(csg.Vertex(csg.Point3(1, 0, 0), up, white))
    mesh:add_vertex(csg.Vertex(csg.Point3(0, 0, 1), up, white))
    mesh:add_index(0) mesh:add_index(1) mesh:add_index(2)
    from_mesh = client.create_mesh_node(root, mesh))");
  const NodePtr outline = Node("outline");
  EXPECT_STREQ(outline->GetName(), "RegionOutlineNode");
  std::vector<std::string> names;
  for (int i = 0; NodePtr child = outline->GetChild(i); ++i) names.push_back(child->GetName());
  // Guards the access to the first name; further children may follow the edge node and are not
  // checked.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "edge_node");

  const NodePtr model = Node("from_mesh");
  EXPECT_STREQ(model->GetName(), "-unnamed-");
  EXPECT_EQ(MaterialOf(model), "materials/voxel.material.json");
  // The triangle's corners are (0, 0, 0), (1, 0, 0) and (0, 0, 1), so the box is flat at y = 0 and
  // no origin has moved it.
  ExpectBounds(OnlyGeometry(model), {0, 0, 0, 1, 0, 1});
}

TEST_F(NodeCreationTest, DebugShapesAreDrawnOnlyAfterCreateBuffers) {
  std::shared_ptr<game_engine::DebugShapesNode> node = Root()->AddDebugShapesNode("lines");
  // The node is made in C++ and handed over by shared pointer, so the script works on the same
  // object as the checks below.
  luabind::globals(L)["lines"] = node;
  // Resolves the handle anew on each call instead of keeping a pointer to the engine's node.
  auto engineNode = [&] {
    return dynamic_cast<Kiln3D::DebugShapesNode*>(
        Kiln3D::Modules::sceneMan().resolveNodeHandle(node->GetNode()));
  };
  auto drawnVertices = [&] {
    Kiln3D::DebugShapesNodeRenderable* lines = engineNode()->lineRenderable();
    // First and last vertex are both part of the range, hence the + 1: 0 and 1 make two vertices.
    // No renderable yet counts as nothing drawn.
    return lines ? lines->lastVertex() - lines->firstVertex() + 1 : 0;
  };
  ASSERT_NE(engineNode(), nullptr);
  Script(R"(
    assert(tostring(lines) == "[DebugShapesNode]")
    lines:add_line(csg.Point3(0, 0, 0), csg.Point3(1, 2, 3), csg.Color4(255, 0, 0, 255)))");
  // A line is stored as its two end points at once, while the drawn range stays empty until
  // create_buffers.
  EXPECT_EQ(engineNode()->lineVertices().size(), 2u);
  EXPECT_EQ(drawnVertices(), 0);
  Script("lines:create_buffers()");
  EXPECT_EQ(drawnVertices(), 2);

  Script(R"(
    lines:add_line(csg.Point3(0, 0, 0), csg.Point3(4, 0, 0), csg.Color4(0, 255, 0, 255))
    lines:clear()
    lines:create_buffers())");
  // The line drawn earlier is gone as well: clear empties the stored shapes, and create_buffers
  // then replaces two drawn vertices with none.
  EXPECT_EQ(drawnVertices(), 0);

  // Taken before the script destroys the node, so that the lookup afterwards asks for the handle
  // the node had while it lived.
  const K3DNode handle = node->GetNode();
  Script("lines:destroy()");
  EXPECT_EQ(Kiln3D::Modules::sceneMan().resolveNodeHandle(handle), nullptr);
}

TEST_F(NodeCreationTest, ACubemitterIsANewParticleChildOfTheParentThatItsDocumentReaches) {
  constexpr int kCubemitterNodeType = 18;
  const auto cubemitters = [this] {
    int count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (K3DNode child : Children(Root()->GetNode()))
      count += k3dGetNodeType(child) == kCubemitterNodeType;
    return count;
  };
  // The document starts out empty, so what Write returns below comes from the script's one call.
  ReadCubemitter("rtest/effects/sparks.json", "{}");
  Script(R"(
    emitter = client.create_cubemitter(root, 'rtest/effects/sparks.json')
    assert(tostring(emitter):find('Cubemitter'))
    emitter:get_emission_data():set_rate():as_constant(3)
  )");
  ASSERT_EQ(cubemitters(), 1);
  const auto emitter = luabind::object_cast<std::shared_ptr<veldrin::client::CubemitterNode>>(
      luabind::globals(L)["emitter"]);
  EXPECT_EQ(k3dGetNodeParent(emitter->GetRenderNode()->GetNode()), Root()->GetNode());
  EXPECT_EQ(emitter->GetDocument().Write(),
            R"({"emission":{"rate":{"kind":"CONSTANT","values":[3]}}})");
  // Weak, so that the case does not itself keep the particle system alive.
  std::weak_ptr<game_engine::RenderParticleSystem> system = emitter->GetRenderNode();
  Script("emitter:destroy() emitter = nil collectgarbage()");
  // The local emitter still holds the cubemitter node here, so it is destroy that released the
  // particle system, not the collection of the Lua value.
  EXPECT_TRUE(system.expired());
  EXPECT_EQ(cubemitters(), 0);
}

TEST_F(NodeCreationTest, BadArgumentsAreLuaErrorsAndTheStateGoesOn) {
  // A nil parent passes overload matching and fails as an invalid reference. A wrong type or
  // number of arguments fails the matching itself, and 1e300 gets through to the factory, which
  // refuses it as outside the integer range.
  const struct {
    const char* code;
    const char* error;
  } cases[] = {
      {"client.create_voxel_node(nil, csg.Region3(), 'm', csg.Point3(0, 0, 0))",
       "invalid reference in create_voxel_node"},
      {"client.create_selection_node(nil, csg.Region2(), csg.Color4(0, 0, 0, 0), "
       "csg.Color4(0, 0, 0, 0))",
       "invalid reference in create_selection_node"},
      {"client.create_voxel_node(root, csg.Region2(), 'm', csg.Point3(0, 0, 0))",
       "No matching overload"},
      {"client.create_designation_node(root, csg.Region2(), csg.Color4(0, 0, 0, 0))",
       "No matching overload"},
      {"client.create_obj_render_node(root)", "No matching overload"},
      {"client.create_cubemitter(nil, 'a.json')", "invalid reference in create_cubemitter"},
      {"client.create_mesh_node(root, {})", "No matching overload"},
      {"client.create_voxel_node(root, csg.Region3(csg.Cube3(csg.Point3(0, 0, 0), "
       "csg.Point3(1, 1e300, 1))), 'm', csg.Point3(0, 0, 0))",
       "create_voxel_node needs coordinates within the integer range, not 1.0000000000000001e+300"},
  };
  for (const auto& c : cases) {
    // The message is built only on failure, and the code then runs a second time to show its
    // error.
    EXPECT_NE(Run(c.code).find(c.error), std::string::npos) << c.code << ": " << Run(c.code);
  }
  // After all these errors the same Lua state still makes a node, here from an empty region, which
  // is a valid argument.
  Script("assert(client.create_voxel_node(root, csg.Region3(), 'm', csg.Point3(0, 0, 0)))");
}

}  // namespace
}  // namespace veldrin::lua::client::testing
