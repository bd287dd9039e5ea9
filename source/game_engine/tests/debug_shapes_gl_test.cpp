/*
 * Checks that debug shapes pass from the facade into the engine's pending vertex lists and are
 * drawn only after a commit. The tests add or decode shapes through the facade, then look at the
 * engine node behind it: its vertex lists show what is pending, its renderables what the last
 * commit drew. They need the whole engine on a GL context.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "csg/color.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/tests/facade_fixture.h"
#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene_manager.h"
#include "protocols/veldrin.pb.h"

namespace veldrin::game_engine {
namespace {

using testing::FacadeGlTest;

const csg::Color4 kRed(255, 0, 0, 255);

csg::Cube3 Box(double x0, double y0, double z0, double x1, double y1, double z1) {
  csg::Cube3 box;
  box.min = csg::Point3(x0, y0, z0);
  box.max = csg::Point3(x1, y1, z1);
  return box;
}

void SetPoint(protocol::point3f* p, double x, double y, double z) {
  p->set_x(x);
  p->set_y(y);
  p->set_z(z);
}

class DebugShapesTest : public FacadeGlTest {
 protected:
  // The handle is resolved anew on every call and the cast result is dereferenced at once, so
  // shapes_ must still have its engine node.
  Kiln3D::DebugShapesNode& Engine() {
    return *dynamic_cast<Kiln3D::DebugShapesNode*>(
        Kiln3D::Modules::sceneMan().resolveNodeHandle(shapes_->GetNode()));
  }
  // Vertices drawn as lines since the last commit.
  int DrawnLines() {
    // First and last vertex are both part of the range, hence the + 1; a node without a line
    // renderable counts as 0.
    const Kiln3D::DebugShapesNodeRenderable* lines = Engine().lineRenderable();
    return lines ? lines->lastVertex() - lines->firstVertex() + 1 : 0;
  }
  int DrawnTriangles() {
    const Kiln3D::DebugShapesNodeRenderable* triangles = Engine().triangleRenderable();
    return triangles ? triangles->lastVertex() - triangles->firstVertex() + 1 : 0;
  }

  std::shared_ptr<DebugShapesNode> shapes_ = Root()->AddDebugShapesNode("shapes");
};

TEST_F(DebugShapesTest, AddsDrawOnlyOnceCommitted) {
  ASSERT_EQ(shapes_->GetType(), RenderNode::DEBUG_SHAPES);
  EXPECT_STREQ(shapes_->GetName(), "shapes");
  EXPECT_TRUE(shapes_->AddLine(csg::Point3(0, 0, 0), csg::Point3(1, 0, 0), kRed));
  EXPECT_TRUE(shapes_->AddBox(Box(0, 0, 0, 1, 1, 1), kRed));
  csg::Region3 region;
  region.Add(Box(0, 0, 0, 1, 1, 1));
  region.Add(Box(5, 0, 0, 6, 1, 1));
  EXPECT_TRUE(shapes_->AddRegion(region, csg::Point3(1, 1, 1), kRed));
  // The line gives 2 vertices and each box 48; one box from AddBox and two from the region make 2
  // + 144 = 146.
  EXPECT_EQ(Engine().lineVertices().size(), 2u + 3 * 48);
  // Index 50 is the region's first vertex, after the line's 2 and the single box's 48; its x is 0
  // - 1.
  EXPECT_EQ(Engine().lineVertices()[50].x, -1.0f);  // the region moved by minus the offset
  EXPECT_EQ(DrawnLines(), 0);
  EXPECT_TRUE(shapes_->Commit());
  EXPECT_EQ(DrawnLines(), 2 + 3 * 48);
  EXPECT_TRUE(shapes_->Commit());  // still pending: drawn again
  EXPECT_EQ(DrawnLines(), 2 + 3 * 48);
  EXPECT_TRUE(shapes_->Clear());
  EXPECT_EQ(DrawnLines(), 2 + 3 * 48);  // the drawn buffer stays until the next commit
  EXPECT_TRUE(shapes_->Commit());
  EXPECT_EQ(DrawnLines(), 0);
}

TEST_F(DebugShapesTest, AShapeListReplacesEverythingAndCommits) {
  // This pending line must be gone after Decode, which is why no line is drawn below.
  shapes_->AddLine(csg::Point3(0, 0, 0), csg::Point3(1, 0, 0), kRed);
  protocol::shapelist list;
  auto* triangle = list.add_triangle();
  SetPoint(triangle->mutable_p0(), 0, 0, 0);
  SetPoint(triangle->mutable_p1(), 1, 0, 0);
  SetPoint(triangle->mutable_p2(), 0, 1, 0);
  auto* coord = list.add_coords();
  coord->set_x(0);
  coord->set_y(0);
  coord->set_z(0);
  EXPECT_TRUE(shapes_->Decode(list));
  EXPECT_EQ(DrawnLines(), 0);
  // One coord becomes a square of two triangles, 6 vertices; drawing the list's own triangle too
  // would make 9.
  ASSERT_EQ(DrawnTriangles(), 6);  // the square of the coords only
  // The bounds start inverted so that the first vertex replaces them; the coord at 0 must then
  // span -0.5 to 0.5 in x and z.
  float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  for (const Kiln3D::DebugVertex& v : Engine().triangleVertices()) {
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.g, 1.0f);  // no colour: yellow
    lo[0] = std::min(lo[0], v.x), lo[1] = std::min(lo[1], v.z);
    hi[0] = std::max(hi[0], v.x), hi[1] = std::max(hi[1], v.z);
  }
  EXPECT_EQ(lo[0], -0.5f);
  EXPECT_EQ(lo[1], -0.5f);
  EXPECT_EQ(hi[0], 0.5f);
  EXPECT_EQ(hi[1], 0.5f);
}

TEST_F(DebugShapesTest, OtherNodesAnswerFalse) {
  // Destroy takes the engine node away while the facade object lives on, so each call meets a
  // handle without a shapes node and must report it.
  auto gone = Root()->AddDebugShapesNode("gone");
  gone->Destroy();
  EXPECT_FALSE(gone->AddLine(csg::Point3(0, 0, 0), csg::Point3(1, 1, 1), kRed));
  EXPECT_FALSE(gone->Commit());
  EXPECT_FALSE(gone->Clear());
  EXPECT_FALSE(gone->Decode(protocol::shapelist()));
}

}  // namespace
}  // namespace veldrin::game_engine
