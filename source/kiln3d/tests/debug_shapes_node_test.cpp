/*
 * Tests the scene node that collects debug lines and triangles and draws them through two
 * renderable children. Added shapes gather in pending vertex lists; a commit writes both lists
 * into one buffer, lines first, and sets the children's vertex ranges and the bounding box. A
 * clear empties the pending lists, and the drawn state follows at the next commit, while decoding
 * a shape list replaces the content and commits in one call. The tests go from vertex order and
 * positions to the box, then to the handle API and its checks, and last to node removal.
 */
#include "kiln3d/debug_shapes_node.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/recorded_engine.h"
#include "protocols/veldrin.pb.h"

namespace Kiln3D::testing {
namespace {

using veldrin::csg::Color4;
using veldrin::csg::Cube3;
using veldrin::csg::Point3;
using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

class DebugShapesTest : public RecordedEngineTest {
 protected:
  // The API call returns a handle alone; it is resolved back to the node so that tests can read
  // the vertex lists and buffer state directly.
  DebugShapesNode& addNode(const char* name = "shapes") {
    const int32_t handle = k3dVeldrinAddDebugShapes(k3dGetSceneRootNode(0), name);
    EXPECT_NE(handle, 0);
    return *static_cast<DebugShapesNode*>(
        Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(handle)));
  }
  static void setPoint(veldrin::protocol::point3f* p, double x, double y, double z) {
    p->set_x(x);
    p->set_y(y);
    p->set_z(z);
  }
};

bool Near(const DebugVertex& v, float x, float y, float z) {
  return std::abs(v.x - x) < 1e-6f && std::abs(v.y - y) < 1e-6f && std::abs(v.z - z) < 1e-6f;
}

TEST_F(DebugShapesTest, ABoxIsTwelveEdgesTwiceInOneBuffer) {
  DebugShapesNode& node = addNode();
  ASSERT_NE(node.lineRenderable(), nullptr);
  ASSERT_NE(node.triangleRenderable(), nullptr);
  EXPECT_EQ(node.lineRenderable()->primitive(), 1);
  EXPECT_EQ(node.triangleRenderable()->primitive(), 4);

  node.addBox(Cube3(Point3(0, 1, 2), Point3(3, 4, 5)), Color4(255, 0, 51, 255));
  node.commit();
  const auto& lines = node.lineVertices();
  // Six faces of four edges with two ends each make 48; as two faces meet at an edge, each of the
  // twelve edges is there twice.
  ASSERT_EQ(lines.size(), 48u);
  // 48 vertices of 28 bytes: seven floats, three for the position and four for the colour.
  EXPECT_EQ(node.bufferSize(), 1344u);
  EXPECT_NE(node.vertexBuffer(), 0u);
  EXPECT_EQ(node.lineRenderable()->firstVertex(), 0);
  // The last vertex is part of the range, so a range with nothing in it has its last below its
  // first, as the triangles have here.
  EXPECT_EQ(node.lineRenderable()->lastVertex(), 47);
  EXPECT_LT(node.triangleRenderable()->lastVertex(), node.triangleRenderable()->firstVertex());
  // The bottom face first, corner to corner; then x = x0's face starts at
  // its own corner order.
  EXPECT_TRUE(Near(lines[0], 0, 1, 2));
  // Each pair of vertices is one edge. The eight of the first face end at index 7, back at the
  // corner where they began; index 17 is the far end of the third face's first edge.
  EXPECT_TRUE(Near(lines[1], 3, 1, 2));
  EXPECT_TRUE(Near(lines[7], 0, 1, 2));
  EXPECT_TRUE(Near(lines[17], 0, 1, 5));
  EXPECT_FLOAT_EQ(lines[0].b, 0.2f);
  EXPECT_FLOAT_EQ(lines[0].a, 1.0f);
  EXPECT_EQ(node.shapesBox(), BoundingBox(Vec3f(0, 1, 2), Vec3f(3, 4, 5)));

  // The box follows the node into the world.
  k3dSetNodeTransform(node.getHandle(), 10, 0, 0, 0, 0, 0, 1, 1, 1);
  // Outputs that are not wanted may be null. With the node moved by 10 in x, the box from 0 to 3
  // reads back as 10 to 13.
  float minX = 0, maxX = 0;
  k3dGetNodeAABB(static_cast<int32_t>(node.getHandle()), &minX, nullptr, nullptr, &maxX, nullptr,
                 nullptr);
  EXPECT_FLOAT_EQ(minX, 10.0f);
  EXPECT_FLOAT_EQ(maxX, 13.0f);
  EXPECT_EQ(node.lineRenderable()->getBBox(), node.getBBox());
}

TEST_F(DebugShapesTest, PendingShapesStayUntilCleared) {
  DebugShapesNode& node = addNode();
  node.addLine(Point3(0, 0, 0), Point3(1, 0, 0), Color4(1, 2, 3, 4));
  node.addLine(Point3(0, 0, 0), Point3(0, 1, 0), Color4(1, 2, 3, 4));
  node.commit();
  node.addLine(Point3(0, 0, 0), Point3(0, 0, 1), Color4(1, 2, 3, 4));
  // A commit leaves the pending lists as they are, so this one uploads the two earlier lines and
  // the new one: 6 vertices, indices 0 to 5.
  node.commit();
  EXPECT_EQ(node.lineRenderable()->lastVertex(), 5);

  node.clear();
  EXPECT_TRUE(node.isEmpty());
  EXPECT_NE(node.vertexBuffer(), 0u);  // what was committed stays drawn
  // Committing with nothing pending gives up the buffer, and its id and size go back to zero.
  node.commit();
  EXPECT_EQ(node.vertexBuffer(), 0u);
  EXPECT_EQ(node.bufferSize(), 0u);
  EXPECT_LT(node.lineRenderable()->lastVertex(), node.lineRenderable()->firstVertex());
  EXPECT_LT(node.triangleRenderable()->lastVertex(), node.triangleRenderable()->firstVertex());
  EXPECT_TRUE(node.shapesBox().isEmpty());
  float minX = 0;
  k3dGetNodeAABB(static_cast<int32_t>(node.getHandle()), &minX, nullptr, nullptr, nullptr, nullptr,
                 nullptr);
  EXPECT_GT(minX, 1e30f);
}

TEST_F(DebugShapesTest, RectsAndRegionsSitHalfAVoxelOff) {
  DebugShapesNode& node = addNode();
  // The rectangle lies flat at the first point's height: 2 becomes 1.5 at all four corners, and
  // the second point's y of 5 is not used. Its four edges are stored once, which makes 8 vertices.
  node.addRect(Point3(1, 2, 3), Point3(4, 5, 6), Color4());
  const auto& lines = node.lineVertices();
  ASSERT_EQ(lines.size(), 8u);
  // x and y move by -0.5, z stays.
  EXPECT_TRUE(Near(lines[0], 0.5f, 1.5f, 3));
  EXPECT_TRUE(Near(lines[1], 3.5f, 1.5f, 3));
  EXPECT_TRUE(Near(lines[3], 3.5f, 1.5f, 6));
  EXPECT_TRUE(Near(lines[5], 0.5f, 1.5f, 6));
  node.clear();

  veldrin::csg::Region<double, 3> region;
  region.Add(Cube3(Point3(0, 0, 0), Point3(1, 1, 1)));
  region.Add(Cube3(Point3(5, 0, 0), Point3(6, 2, 1)));
  // The last argument is taken off the coordinates. The first cube goes from 0..1 to -0.5..0.5;
  // the second reaches 6 - 0.5 = 5.5 in x and 2 - 0.5 = 1.5 in y. Two cubes give 2 * 48 = 96
  // vertices.
  node.addRegion(region, Color4(), Point3(0.5, 0.5, 0.5));
  node.commit();
  EXPECT_EQ(node.lineVertices().size(), 96u);
  EXPECT_EQ(node.shapesBox(), BoundingBox(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(5.5f, 1.5f, 0.5f)));
}

TEST_F(DebugShapesTest, ShapeListsReplaceTheContent) {
  DebugShapesNode& node = addNode();
  node.addLine(Point3(0, 0, 0), Point3(9, 9, 9), Color4());

  veldrin::protocol::shapelist list;
  auto* box = list.add_box();
  setPoint(box->mutable_minimum(), 0, 0, 0);
  setPoint(box->mutable_maximum(), 1, 1, 1);
  auto* quad = list.add_quad();
  setPoint(quad->mutable_p0(), 0, 0, 0);
  setPoint(quad->mutable_p1(), 1, 0, 0);
  setPoint(quad->mutable_p2(), 1, 0, 1);
  setPoint(quad->mutable_p3(), 0, 0, 1);
  quad->mutable_color()->set_r(256 + 10);  // only the low byte counts
  quad->mutable_color()->set_g(20);
  quad->mutable_color()->set_b(30);
  auto* coord = list.add_coords();
  coord->set_x(3);
  coord->set_y(4);
  coord->set_z(5);
  auto* triangle = list.add_triangle();
  setPoint(triangle->mutable_p0(), 0, 0, 0);
  auto* region = list.add_region();
  auto* cube = region->add_cubes();
  setPoint(cube->mutable_min(), 0, 0, 0);
  setPoint(cube->mutable_max(), 1, 1, 1);

  // No commit follows: decoding does that itself, as the buffer size and vertex range at the end
  // show.
  node.decode(list);
  // The box and the region's cube; the earlier line is gone.
  ASSERT_EQ(node.lineVertices().size(), 96u);
  // The box was given no colour, and yellow is what it falls back to.
  const DebugVertex& yellow = node.lineVertices()[0];
  EXPECT_EQ(yellow.r, 1.0f);
  EXPECT_EQ(yellow.g, 1.0f);
  EXPECT_EQ(yellow.b, 0.0f);
  EXPECT_EQ(yellow.a, 1.0f);
  EXPECT_TRUE(Near(node.lineVertices()[48], -0.5f, -0.5f, -0.5f));

  const auto& triangles = node.triangleVertices();
  // Six for the quad and six for the coord; the triangle in the list adds none.
  ASSERT_EQ(triangles.size(), 12u);
  EXPECT_FLOAT_EQ(triangles[0].r, 10 / 255.0f);
  EXPECT_FLOAT_EQ(triangles[0].a, 1.0f);  // alpha defaults to 255
  // The quad's second triangle starts at p2 and ends at p0, so the two triangles meet along that
  // diagonal.
  EXPECT_TRUE(Near(triangles[3], 1, 0, 1));
  EXPECT_TRUE(Near(triangles[5], 0, 0, 0));
  // The coord's square at height 4.
  EXPECT_TRUE(Near(triangles[6], 2.5f, 4, 4.5f));
  // The coord (3, 4, 5) is the centre of a unit square, with x from 2.5 to 3.5 and z from 4.5 to
  // 5.5.
  EXPECT_TRUE(Near(triangles[7], 2.5f, 4, 5.5f));
  EXPECT_TRUE(Near(triangles[8], 3.5f, 4, 5.5f));
  EXPECT_TRUE(Near(triangles[10], 3.5f, 4, 4.5f));
  // The triangles come after the 96 line vertices in the shared buffer: 96 + 12 - 1 = 107.
  EXPECT_EQ(node.triangleRenderable()->firstVertex(), 96);
  EXPECT_EQ(node.triangleRenderable()->lastVertex(), 107);
  EXPECT_EQ(node.bufferSize(), 108u * 28u);
}

// The box every committed vertex fits in, walked from the lists.
BoundingBox BoxOfVertices(const DebugShapesNode& node) {
  BoundingBox box;
  // Worked out apart from the node, so a shape whose box and vertices disagree shows up.
  for (const auto* list : {&node.lineVertices(), &node.triangleVertices()}) {
    for (const DebugVertex& v : *list) box.addPoint(Vec3f(v.x, v.y, v.z));
  }
  return box;
}

TEST_F(DebugShapesTest, TheShapesBoxHoldsEveryVertexOfEachKindOfShape) {
  DebugShapesNode& node = addNode();
  node.addBox(Cube3(Point3(2, -1, 0), Point3(3, 0, 4)), Color4());
  // x and z run from 9 down to 8, so the first point cannot simply be taken as the minimum and the
  // second as the maximum.
  node.addBox(Cube3(Point3(9, 9, 9), Point3(8, 10, 8)), Color4());  // inverted
  node.addLine(Point3(-7, 0, 0), Point3(0, 8, 0), Color4());
  const Point3 corners[3] = {Point3(0, 0, -9), Point3(1, 1, 1), Point3(0, 2, 0)};
  node.addTriangle(corners, Color4());
  node.addRect(Point3(1, 20, 1), Point3(2, 20, 2), Color4());
  node.commit();
  EXPECT_EQ(node.shapesBox(), BoxOfVertices(node));
  // The line gives x = -7, the first box y = -1 and the triangle z = -9; at the upper end the
  // inverted box gives 9 in x and z, and the rectangle's 20 is lowered to 19.5.
  EXPECT_EQ(node.shapesBox(), BoundingBox(Vec3f(-7, -1, -9), Vec3f(9, 19.5f, 9)));

  // Added to without a clear: the box keeps the earlier shapes.
  node.addLine(Point3(0, 0, 0), Point3(0, 0, 30), Color4());
  node.commit();
  EXPECT_EQ(node.shapesBox(), BoundingBox(Vec3f(-7, -1, -9), Vec3f(9, 19.5f, 30)));

  // A clear forgets them, and so does a decoded list.
  node.clear();
  node.addLine(Point3(1, 1, 1), Point3(2, 2, 2), Color4());
  node.commit();
  EXPECT_EQ(node.shapesBox(), BoundingBox(Vec3f(1, 1, 1), Vec3f(2, 2, 2)));
  veldrin::protocol::shapelist list;
  auto* coord = list.add_coords();
  coord->set_x(3);
  coord->set_y(4);
  coord->set_z(5);
  node.decode(list);
  EXPECT_EQ(node.shapesBox(), BoxOfVertices(node));
  EXPECT_EQ(node.shapesBox(), BoundingBox(Vec3f(2.5f, 4, 4.5f), Vec3f(3.5f, 4, 5.5f)));
}

TEST_F(DebugShapesTest, TheApiAddsNodesAndChecksTheirType) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  const int32_t root = k3dGetSceneRootNode(0);
  int32_t nodes[3];
  {
    LogFile log;
    for (int32_t& node : nodes) node = k3dVeldrinAddDebugShapes(root, "dbg");
    EXPECT_EQ(CountEntries(log, "Adding Debug Shape node 'dbg'"), 3);
  }
  Resource* material = Modules::resMan().findResource(4, "materials/debug_shape.material.json");
  ASSERT_NE(material, nullptr);
  // One reference for each of the three nodes, which share the one material.
  EXPECT_EQ(material->getUserRefCount(), 3u);
  EXPECT_EQ(k3dGetNodeFlags(nodes[0]), 8);
  EXPECT_EQ(k3dGetNodeParamI(nodes[0], SceneNodeParams::MatResI),
            static_cast<int32_t>(material->getHandle()));
  EXPECT_EQ(k3dGetNodeType(k3dGetNodeChild(nodes[0], 1)), 20);
  EXPECT_FALSE(k3dGetError());

  EXPECT_TRUE(k3dVeldrinAddDebugBox(nodes[0], Cube3(Point3(0, 0, 0), Point3(1, 1, 1)), Color4()));
  EXPECT_TRUE(k3dVeldrinAddDebugBox(nodes[0], Point3(0, 0, 0), Point3(1, 1, 1), Color4()));
  EXPECT_TRUE(k3dVeldrinAddDebugRect(nodes[0], Point3(0, 0, 0), Point3(1, 1, 1), Color4()));
  EXPECT_TRUE(k3dVeldrinCommitDebugShape(nodes[0]));
  EXPECT_TRUE(k3dVeldrinClearDebugShape(nodes[0]));
  EXPECT_FALSE(k3dGetError());

  const int32_t group = k3dAddGroupNode(root, "group");
  const veldrin::protocol::shapelist empty;
  const veldrin::csg::Region<double, 3> region;
  struct Case {
    const char* text;
    bool result;
  };
  // The calls run while the table is filled, before the loop; the text labels a failed
  // expectation.
  const Case cases[] = {
      {"Invalid node handle in k3dVeldrinAddDebugBox",
       k3dVeldrinAddDebugBox(group, Cube3(), Color4())},
      {"Invalid node handle in k3dVeldrinAddDebugBox",
       k3dVeldrinAddDebugBox(0, Point3(), Point3(), Color4())},
      {"Invalid node handle in k3dVeldrinAddDebugBox",
       k3dVeldrinAddDebugRect(group, Point3(), Point3(), Color4())},
      {"Invalid node handle in k3dVeldrinAddDebugRegion",
       k3dVeldrinAddDebugRegion(group, region, Point3(), Color4())},
      {"Invalid node handle in k3dVeldrinDecodeDebugShapes",
       k3dVeldrinDecodeDebugShapes(group, empty)},
      {"Invalid node handle in k3dVeldrinClearDebugShape", k3dVeldrinClearDebugShape(12345)},
      {"Invalid node handle in k3dVeldrinCommitDebugShape", k3dVeldrinCommitDebugShape(group)},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.result) << c.text;
  EXPECT_TRUE(k3dGetError());

  // Opened only now: the table above has already made the same failing commit call, and an earlier
  // log would count that one as well.
  LogFile log;
  EXPECT_EQ(k3dVeldrinAddDebugShapes(group + 1000, "x"), 0);
  EXPECT_FALSE(k3dVeldrinCommitDebugShape(group));
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dVeldrinAddDebugShapes"), 1);
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dVeldrinCommitDebugShape"), 1);
}

TEST_F(DebugShapesTest, TheEngineFormGivesTheNodeAndStaysQuiet) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile log;
  // The std::string overload returns the handle together with the node pointer, where the const
  // char* one returns the handle alone.
  const auto [handle, node] = k3dVeldrinAddDebugShapes(k3dGetSceneRootNode(0), std::string("own"));
  ASSERT_NE(handle, 0);
  EXPECT_EQ(Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(handle)), node);
  EXPECT_EQ(node->getName(), "own");
  EXPECT_EQ(k3dGetNodeFlags(handle), 8);
  EXPECT_EQ(
      Modules::resMan().findResource(4, "materials/debug_shape.material.json")->getUserRefCount(),
      1u);

  // A parent that does not resolve gives 0 and null here, with no error set; the const char* form
  // logs an entry for the same failure.
  const auto [none, noNode] = k3dVeldrinAddDebugShapes(handle + 1000, std::string("lost"));
  EXPECT_EQ(none, 0);
  EXPECT_EQ(noNode, nullptr);
  EXPECT_FALSE(k3dGetError());
  EXPECT_EQ(CountEntries(log, "Adding Debug Shape node"), 0);
}

TEST_F(DebugShapesTest, RemovingTheNodeTakesItsRenderablesAndBuffer) {
  DebugShapesNode& node = addNode();
  node.addBox(Cube3(Point3(0, 0, 0), Point3(1, 1, 1)), Color4());
  node.commit();
  const int32_t handle = static_cast<int32_t>(node.getHandle());
  // Taken before the removal, while the node can still be asked for its children.
  const int32_t child = k3dGetNodeChild(handle, 0);
  k3dRemoveNode(handle);
  // The child went with its parent: its old handle has type 0, and the error flag is set.
  EXPECT_EQ(k3dGetNodeType(child), 0);
  EXPECT_TRUE(k3dGetError());
  // A renderable removed on its own is no longer written to.
  DebugShapesNode& other = addNode("other");
  k3dRemoveNode(k3dGetNodeChild(static_cast<int32_t>(other.getHandle()), 0));
  other.addLine(Point3(0, 0, 0), Point3(1, 1, 1), Color4());
  other.commit();
  EXPECT_EQ(other.getChildren().size(), 1u);
}

}  // namespace
}  // namespace Kiln3D::testing
