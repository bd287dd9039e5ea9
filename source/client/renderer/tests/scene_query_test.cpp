/*
 * Checks how a screen point or a free ray becomes a list of hits with entity, node name, brick and
 * intersection. HitRenderer replaces the engine's ray casting: it records what it was asked and
 * plays back hits the test prepared, so no geometry has to be drawn. The fixture's render host
 * supplies the link from nodes to entities, and a callback tells the query whether the root render
 * entity exists yet.
 */
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "client/renderer/render_entity.h"
#include "client/renderer/scene_query.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "game_engine/render_node.h"
#include "game_engine/tests/recording_renderer.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

// Answers every cast with the hits the test set, in their order.
class HitRenderer : public game_engine::testing::RecordingRenderer {
 public:
  struct Hit {
    csg::Point3 point;
    csg::Point3 normal;
    std::shared_ptr<game_engine::RenderNode> node;
  };
  std::vector<Hit> hits;
  // Returned for whatever screen point is asked, so a test can recognise it in the cast and in the
  // result: it starts at (1, 20, 3) and points straight down.
  csg::Ray3 screenRay{csg::Point3(1, 20, 3), csg::Point3(0, -1, 0)};
  std::vector<std::tuple<csg::Point3, csg::Point3, int>> casts;
  std::vector<std::pair<int, int>> screenPoints;

  csg::Ray3 GetScreenRay(int x, int y) override {
    screenPoints.emplace_back(x, y);
    return screenRay;
  }
  void CastRay(const csg::Point<double, 3>& origin, const csg::Point<double, 3>& direction,
               int flags, RayHitCallback callback) override {
    // Recorded before the hits are played back, so an empty list proves that the query never cast
    // at all.
    casts.emplace_back(origin, direction, flags);
    for (const Hit& hit : hits) callback(hit.point, hit.normal, hit.node);
  }
};

class SceneQueryTest : public testing::RendererTest {
 protected:
  // The hit nodes go before the engine does.
  void TearDown() override {
    renderer_.hits.clear();
    RendererTest::TearDown();
  }
  HitRenderer renderer_;
  bool hasRoot_ = true;
  SceneQuery MakeQuery() {
    // The callback reads hasRoot_ at the time of the query, so a test can flip the flag between
    // queries.
    return SceneQuery(&renderer_, *renderHost_, [this] { return hasRoot_; });
  }
};

// A hit lies on the border between two voxels, and the normal decides which one is meant. At
// height 4 with the normal up, the voxel below is taken, so y is 3, while x 2.3 and z 5.7 round to
// 2 and 6. In the row with z at -2.5 and the normal towards negative z, the step inwards also
// settles the tie, giving -2 and not -3.
TEST(SceneQueryBrickTest, TakesTheVoxelJustInsideTheHitFace) {
  struct Case {
    csg::Point3 point;
    csg::Point3 normal;
    csg::Point3i brick;
  };
  const Case cases[] = {
      // The top face of a voxel at height 3.
      {{2.3, 4, 5.7}, {0, 1, 0}, {2, 3, 6}},
      // The bottom face belongs to the voxel above it.
      {{0, 2, 0}, {0, -1, 0}, {0, 2, 0}},
      // x and z are rounded to the nearest voxel, y floored.
      {{3, 1.5, 0.2}, {1, 0, 0}, {3, 1, 0}},
      {{-1.6, -0.5, -2.5}, {0, 0, -1}, {-2, -1, -2}},
      {{0.44, 7.95, 0.55}, {0, 0, 1}, {0, 7, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SceneQuery::BrickOfHit(c.point, c.normal), c.brick) << c.point << " " << c.normal;
  }
}

// The first hit is on a node that the render entity registered, the second on a group directly
// under the root that belongs to no entity. The second must still be reported with its node name,
// just with an expired entity.
TEST_F(SceneQueryTest, NamesEveryHitWithTheEntityOfTheNearestRegisteredAncestor) {
  const std::shared_ptr<om::Entity> entity = MakeEntity();
  const std::shared_ptr<RenderEntity> renderEntity = Render(entity);
  const std::shared_ptr<game_engine::RenderNode> loose = Root()->AddGroupNode("loose");
  renderer_.hits = {{{2.3, 4, 5.7}, {0, 1, 0}, renderEntity->GetNode()},
                    {{0, 0, 0}, {0, 1, 0}, loose}};

  const RaycastResult result = MakeQuery().QueryScene(40, 50, 0);
  ASSERT_EQ(renderer_.screenPoints.size(), 1u);
  EXPECT_EQ(renderer_.screenPoints[0], std::make_pair(40, 50));
  ASSERT_EQ(renderer_.casts.size(), 1u);
  EXPECT_EQ(std::get<0>(renderer_.casts[0]), csg::Point3(1, 20, 3));
  EXPECT_EQ(std::get<1>(renderer_.casts[0]), csg::Point3(0, -1, 0));
  EXPECT_EQ(result.GetRay().origin, csg::Point3(1, 20, 3));
  ASSERT_EQ(result.GetNumResults(), 2u);
  const RaycastResult::Result& first = result.GetResults()[0];
  EXPECT_EQ(first.entity.lock(), entity);
  EXPECT_EQ(first.node_name, renderEntity->GetNode()->GetName());
  EXPECT_EQ(first.brick, csg::Point3(2, 3, 6));
  EXPECT_EQ(first.intersection, csg::Point3(2.3, 4, 5.7));
  const RaycastResult::Result& second = result.GetResults()[1];
  EXPECT_TRUE(second.entity.expired());
  EXPECT_EQ(second.node_name, "loose");
}

TEST_F(SceneQueryTest, PassesTheFlagsOfAnArbitraryRay) {
  renderer_.hits = {{{5, 1, 5}, {0, 1, 0}, Root()->AddGroupNode("ground")}};
  const RaycastResult result =
      MakeQuery().MakeRaycastResult(csg::Point3(5, 9, 5), csg::Point3(0, -2, 0), 6);
  ASSERT_EQ(renderer_.casts.size(), 1u);
  EXPECT_EQ(std::get<2>(renderer_.casts[0]), 6);
  EXPECT_EQ(result.GetNumResults(), 1u);
  // The direction went in as (0, -2, 0), so the ray kept in the result has been brought to length
  // 1. The flags, in contrast, must reach the renderer unchanged.
  EXPECT_EQ(result.GetRay().direction, csg::Point3(0, -1, 0));
}

TEST_F(SceneQueryTest, FindsNothingBeforeTheRootRenderEntityOrWithoutARenderer) {
  renderer_.hits = {{{5, 1, 5}, {0, 1, 0}, Root()->AddGroupNode("ground")}};
  hasRoot_ = false;
  // Without the root the hits stay empty, yet the result still carries the screen ray, so a caller
  // can read the ray even then.
  const RaycastResult early = MakeQuery().QueryScene(1, 2, 0);
  EXPECT_EQ(early.GetNumResults(), 0u);
  EXPECT_EQ(early.GetRay().origin, csg::Point3(1, 20, 3));
  EXPECT_TRUE(renderer_.casts.empty());

  hasRoot_ = true;
  // With no renderer there is nothing to ask for a ray or a cast, so both entry points must return
  // an empty result without touching the null pointer.
  const SceneQuery headless(nullptr, *renderHost_, [] { return true; });
  EXPECT_EQ(headless.QueryScene(1, 2, 0).GetNumResults(), 0u);
  EXPECT_EQ(
      headless.MakeRaycastResult(csg::Point3(0, 0, 0), csg::Point3(1, 0, 0), 0).GetNumResults(),
      0u);
}

}  // namespace
}  // namespace veldrin::client
