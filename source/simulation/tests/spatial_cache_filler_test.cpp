// The filler of a spatial cache: the first fill in bounded steps, then the
// physics world's changes and reconsiderations.
#include "simulation/jobs/spatial_cache_filler.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "physics/oct_tree.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/spatial_cache_query.h"
#include "simulation/spatial_cache.h"
#include "simulation/tests/simulation_fixture.h"
#include "simulation/tests/test_services.h"

namespace veldrin::simulation::testing {
namespace {

using csg::Point3;

// Works the filler as the job list would until it sleeps.
bool RunUntilIdle(SpatialCacheFiller& filler) {
  // The limit of 100 steps turns a filler that never sleeps into a failed assertion instead of a
  // hanging test. A filler that is idle already is not worked at all.
  for (int i = 0; i < 100 && filler.GetStatus() == Tasklet::ACTIVE; ++i) filler.Work(i, false);
  return filler.GetStatus() == Tasklet::IDLE;
}

// Entities are real children of the root, so the physics world reports them to the filler by
// itself. The filter looks at accepted_ when it is called, so a test can change the answer at any
// time, and calls_ tells whether it was asked.
class SpatialCacheFillerTest : public SimulationTest {
 protected:
  // The mob gets its collision type and its place before the entity joins the root's container, so
  // it enters the world where the test wants it and causes no separate move afterwards.
  std::shared_ptr<om::Entity> Child(const Point3& at, const char* collisionType = "tiny") {
    const auto entity = sim_->GetStore()->AllocObject<om::Entity>();
    const auto mob = entity->AddComponent<om::Mob>();
    json::Node node;
    std::string error;
    EXPECT_TRUE(json::Node::Parse(
        std::string(R"({"mob_collision_type": ")") + collisionType + "\"}", node, error));
    mob->LoadFromJson(node);
    mob->MoveTo(at);
    const auto root = sim_->GetRootEntity();
    auto container = root->GetComponent<om::EntityContainer>();
    if (!container) container = root->AddComponent<om::EntityContainer>();
    container->AddChild(entity);
    children_.push_back(entity);
    return entity;
  }
  // The cache over entities whose ids are in `accepted_`, counting the
  // filter's calls.
  std::shared_ptr<SpatialCache> MakeCache() {
    // The filter keeps a pointer to the fixture and reads accepted_ and calls_ through it.
    return sim_->CreateSpatialCache("picked", "picked", [this](const auto& entity) {
      ++calls_;
      return accepted_.count(entity->GetObjectId()) > 0;
    });
  }
  // Looks in the root node alone, and at() throws if the id is not there. That suits tests with a
  // handful of entities, since the tree splits only at its 257th item.
  csg::Point2i CornerOf(SpatialCache& cache, int32_t id) {
    return cache.GetQuadTree()->GetRoot()->GetItems().at(id).min;
  }

  std::vector<std::shared_ptr<om::Entity>> children_;
  std::set<int32_t> accepted_;
  int calls_ = 0;
};

// The sums: 300 entities and 100 reconsiderations make 400 filter calls. Steps one and two take
// 128 each. The third takes the last 44 entities and has 128 - 44 = 84 left for changes, which
// gives 384. The fourth takes the remaining 16.
TEST_F(SpatialCacheFillerTest, TheFirstFillTakes128EntitiesAStepAndChangesShareTheBudget) {
  StartSimulation();
  // The started simulation may track entities of its own, so children are added up to a total of
  // 300 instead of a fixed number.
  const size_t tracked = sim_->GetOctTree()->GetTrackedEntities().size();
  ASSERT_LT(tracked, 300u);
  for (size_t i = tracked; i < 300; ++i) Child(Point3(double(i % 50), 1, double(i / 50)));
  ASSERT_EQ(sim_->GetOctTree()->GetTrackedEntities().size(), 300u);
  // Only the children are accepted, while the filter is asked about every tracked entity. That is
  // why the calls count to 300 but the tree holds children_.size() items.
  for (const auto& child : children_) accepted_.insert(child->GetObjectId());
  const auto cache = MakeCache();
  SpatialCacheFiller& filler = *cache->GetFiller();
  EXPECT_EQ(filler.GetStatus(), Tasklet::ACTIVE);
  EXPECT_EQ(filler.GetPriority(), 5);

  filler.Work(0, false);
  EXPECT_EQ(calls_, 128);
  filler.Work(0, false);
  EXPECT_EQ(calls_, 256);
  EXPECT_FALSE(cache->IsReady());
  // The same id is asked for 100 times. Requests are not merged, so each one costs a filter call
  // and a part of the budget.
  for (int i = 0; i < 100; ++i) filler.Reconsider(children_[0]->GetObjectId());
  filler.Work(0, false);
  EXPECT_EQ(calls_, 300 + 84);
  // The cache is ready as soon as the starting list is through, even though 16 changes still wait.
  // For their sake the filler stays active.
  EXPECT_TRUE(cache->IsReady());
  EXPECT_EQ(cache->GetQuadTree()->GetItemCount(), children_.size());
  EXPECT_EQ(filler.GetStatus(), Tasklet::ACTIVE);

  ::veldrin::testing::ScopedCategoryLevel level(log::categories.simulation.spatial_cache_filler, 5);
  // The log level was raised just before this step, so the two messages looked for below come from
  // it alone.
  filler.Work(0, false);
  EXPECT_EQ(calls_, 400);
  EXPECT_EQ(filler.GetStatus(), Tasklet::IDLE);
  const std::string prefix = "[scf " + std::to_string(filler.GetFillerId()) + "] ";
  EXPECT_EQ(LogTextsWith(prefix + "working on 16 changed entities").size(), 1u);
  EXPECT_EQ(LogTextsWith(prefix + "everything is done, sleeping.").size(), 1u);
  // The starting list's storage went; the change list keeps its own.
  EXPECT_EQ(filler.EstimateMemory() % 8, 0u);
  EXPECT_GE(filler.EstimateMemory(), 360u + 8 * 100);
}

// The three kinds of news take different ways: a move re-indexes without the filter, a
// reconsideration asks it, and a removal needs nothing but the id.
TEST_F(SpatialCacheFillerTest, ChangesMoveReindexRemoveAndReconsider) {
  StartSimulation();
  const auto inside = Child(Point3(5, 1, 5), "humanoid");
  const auto outside = Child(Point3(8, 1, 8), "humanoid");
  const auto leaving = Child(Point3(3, 1, 9));
  const auto dropped = Child(Point3(2, 1, 2));
  accepted_ = {inside->GetObjectId(), leaving->GetObjectId(), dropped->GetObjectId()};
  const auto cache = MakeCache();
  SpatialCacheFiller& filler = *cache->GetFiller();
  ASSERT_TRUE(RunUntilIdle(filler));
  ASSERT_TRUE(cache->ContainsEntity(inside->GetObjectId()));
  ASSERT_FALSE(cache->ContainsEntity(outside->GetObjectId()));
  const csg::Point2i before = CornerOf(*cache, inside->GetObjectId());

  // A move across tiles re-indexes a held entity without asking the
  // filter; one that is not held stays out even though it now passes.
  const int callsBefore = calls_;
  // The filter would now accept this entity, but a move is no reason to ask it.
  accepted_.insert(outside->GetObjectId());
  inside->GetComponent<om::Mob>()->MoveTo(Point3(40, 1, 5));
  outside->GetComponent<om::Mob>()->MoveTo(Point3(40, 1, 40));
  ASSERT_EQ(filler.GetStatus(), Tasklet::ACTIVE);
  ASSERT_TRUE(RunUntilIdle(filler));
  EXPECT_EQ(calls_, callsBefore);
  // The mob went from x = 5 to x = 40, so the corner of its footprint has to shift by the same 35
  // cells.
  EXPECT_EQ(CornerOf(*cache, inside->GetObjectId()).x, before.x + 35);
  EXPECT_FALSE(cache->ContainsEntity(outside->GetObjectId()));

  // Reconsidered: one now passes, one now fails; each request is asked.
  accepted_.erase(leaving->GetObjectId());
  filler.Reconsider(outside->GetObjectId());
  filler.Reconsider(leaving->GetObjectId());
  filler.Reconsider(leaving->GetObjectId());
  ASSERT_TRUE(RunUntilIdle(filler));
  // Three requests make three calls, two of them for the same entity. The second finds it already
  // out and changes nothing.
  EXPECT_EQ(calls_, callsBefore + 3);
  EXPECT_TRUE(cache->ContainsEntity(outside->GetObjectId()));
  EXPECT_FALSE(cache->ContainsEntity(leaving->GetObjectId()));

  // Gone from the world: out of the cache without a look at the entity.
  const int32_t droppedId = dropped->GetObjectId();
  // The entity object itself is still alive, as children_ holds it; what the filler hears of is
  // that it left the world.
  sim_->GetRootEntity()->GetComponent<om::EntityContainer>()->RemoveChild(droppedId);
  const int callsBeforeRemoval = calls_;
  ASSERT_TRUE(RunUntilIdle(filler));
  EXPECT_EQ(calls_, callsBeforeRemoval);
  EXPECT_FALSE(cache->ContainsEntity(droppedId));
}

// After the first fill an entity that enters the world is looked at: one
// the filter passes reaches the cache, and a query whose rings already
// passed its place hears of it out of band.
TEST_F(SpatialCacheFillerTest, AnEntityEnteringTheWorldLaterReachesTheCacheAndItsQueries) {
  StartSimulation();
  const auto cache = MakeCache();
  SpatialCacheFiller& filler = *cache->GetFiller();
  ASSERT_TRUE(RunUntilIdle(filler));
  ASSERT_TRUE(cache->IsReady());
  // Centred on the origin with no finder. The first step finds nothing and moves the outer radius
  // to at least 20, so the places used below, about 7 and 8.5 away, are behind the rings.
  const auto query = cache->CreateQuery(csg::Point3i(0, 0, 0), nullptr);
  std::vector<int32_t> delivered;
  const auto expand = [&] {
    delivered.clear();
    query->Expand(
        [&](const SpatialCacheQuery::Ids& ids) {
          delivered.insert(delivered.end(), ids.begin(), ids.end());
        },
        [](const SpatialCacheQuery::Ids&) {});
  };
  expand();
  ASSERT_TRUE(delivered.empty());
  ASSERT_GE(query->GetMaxRadius(), 20.0f);

  const auto picked = Child(Point3(5, 1, 5));
  const auto passed = Child(Point3(6, 1, 6));
  // The id is known only once the child exists. It is early enough here, because the filter is not
  // asked until the filler works.
  accepted_.insert(picked->GetObjectId());
  ASSERT_EQ(filler.GetStatus(), Tasklet::ACTIVE);
  ASSERT_TRUE(RunUntilIdle(filler));
  EXPECT_TRUE(cache->ContainsEntity(picked->GetObjectId()));
  EXPECT_FALSE(cache->ContainsEntity(passed->GetObjectId()));
  expand();
  EXPECT_EQ(delivered, (std::vector<int32_t>{picked->GetObjectId()}));
}

// Built by hand without a simulation, since a started one would have at least the root entity.
// Readiness still has to wait for a step of the scheduler and is not given by StartFiller itself.
TEST(SpatialCacheFillerEmptyWorld, AWorldWithoutEntitiesIsFilledAtTheFirstStep) {
  TestServices services;
  SetSimulationServices(&services);
  dm::Store store(1, "game");
  om::RegisterObjectTypes(store);
  phys::OctTree world(0, 6);
  FairTaskScheduler jobs;
  const auto cache = std::make_shared<SpatialCache>(
      csg::Cube3i(csg::Point3i(-1024, 0, -1024), csg::Point3i(1024, 0, 1024), 0), "empty");
  cache->StartFiller(
      jobs, [](const auto&) { return true; }, "all", store, world);
  EXPECT_FALSE(cache->IsReady());
  jobs.RunOnce(0, false);
  EXPECT_TRUE(cache->IsReady());
  EXPECT_EQ(cache->GetFiller()->GetStatus(), Tasklet::IDLE);
  // The filler goes while the scheduler, store and world it was started with still exist, and the
  // services pointer is cleared before the local object it points to is destroyed.
  cache->ReleaseFiller();
  SetSimulationServices(nullptr);
}

}  // namespace
}  // namespace veldrin::simulation::testing
