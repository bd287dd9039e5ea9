// The simulation's physics world: the oct tree and its grid, sensors kept
// by the game step, and the grid's time sampler.
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "csg/point.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/sensor.h"
#include "om/components/sensor_list.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"
#include "physics/time_category.h"
#include "resources/resource_manager.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {
namespace {

// Adds two helpers: one places entities under the root, the other turns a sensor's contents into a
// plain set of ids that a test can compare in one expectation.
class SimulationPhysicsTest : public SimulationTest {
 protected:
  // The uri, collision type and position are all set before AddChild, so whatever reacts to the
  // new child finds it complete and already in place.
  std::shared_ptr<om::Entity> Child(const csg::Point3& position, const std::string& uri = "") {
    const auto entity = sim_->GetStore()->AllocObject<om::Entity>();
    if (!uri.empty()) entity->SetUri(uri);
    const auto mob = entity->AddComponent<om::Mob>();
    json::Node node;
    std::string error;
    EXPECT_TRUE(json::Node::Parse(R"({"mob_collision_type": "humanoid"})", node, error)) << error;
    mob->LoadFromJson(node);
    mob->MoveTo(position);
    const auto root = sim_->GetRootEntity();
    // The first child creates the root's container and later ones reuse it.
    auto container = root->GetComponent<om::EntityContainer>();
    if (!container) container = root->AddComponent<om::EntityContainer>();
    container->AddChild(entity);
    return entity;
  }
  // An expired sensor gives the same empty set as a live one that holds nothing, so only a
  // non-empty result shows that the sensor still exists.
  static std::set<int> Contents(const std::weak_ptr<om::Sensor>& weak) {
    std::set<int> ids;
    if (const auto sensor = weak.lock()) {
      for (const auto& entry : sensor->GetContents().GetContainer()) ids.insert(entry.first);
    }
    return ids;
  }
};

TEST_F(SimulationPhysicsTest, TheGridIsTheOctTreesAndBooksUnderTheTimeline) {
  StartSimulation();
  phys::OctTree* tree = sim_->GetOctTree();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(sim_->GetWorld().GetNavGrid(), &tree->GetNavGrid());
  phys::TimeCategorySampler* sampler = tree->GetNavGrid().GetTimeCategorySampler();
  ASSERT_EQ(sampler, &sim_->GetFastTimeline());
  const int before = sim_->GetFastTimeline().GetCurrentCategory();
  // The exchange returns the category it replaces: the first call hands back the starting one, and
  // the second hands back kUpdateSensors while restoring the start.
  EXPECT_EQ(sampler->ExchangeTimeCategory(phys::TimeCategorySampler::kUpdateSensors), before);
  EXPECT_EQ(sim_->GetFastTimeline().GetCurrentCategory(), FastTimeline::kUpdateSensors);
  EXPECT_EQ(sampler->ExchangeTimeCategory(before), FastTimeline::kUpdateSensors);
  // The root is followed from game creation on.
  EXPECT_EQ(tree->GetTrackedEntities().count(1), 1u);
}

TEST_F(SimulationPhysicsTest, TheStepUpdatesSensors) {
  lua::testing::WriteModFile(root_, "fixture", "walker.json",
                             R"({"entity_data": {"navgrid": {"visible_to_sensors": true}}})");
  // The reset sits between writing the file and starting, so the simulation does not reuse what
  // the shared manager held before the file existed.
  res::ResourceManager::GetInstance().Reset();
  StartSimulation();
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client.get()));

  const auto watcher = Child(csg::Point3(0, 0, 0));
  const auto sight = watcher->AddComponent<om::SensorList>()->AddSensor("sight", 4);
  const auto walker = Child(csg::Point3(2, 0, 0), "fixture/walker.json");
  EXPECT_EQ(sim_->GetOctTree()->GetSensorTrackerCount(), 1u);
  // The tracker is already counted, but its contents stay empty until a pass runs the update.
  EXPECT_EQ(Contents(sight), std::set<int>{});
  Pass(client.get());
  // The walker is 2 away, inside the sensor's 4. The watcher stands at the centre but has no uri,
  // and is not listed.
  EXPECT_EQ(Contents(sight), std::set<int>{walker->GetObjectId()});
  EXPECT_EQ(sim_->GetWorld().GetNavGrid()->GetSensors().GetDirtySensorTrackerCount(), 0u);

  // From 2 to -30 on x puts the walker 30 away, well beyond 4, so one pass must drop it.
  walker->GetComponent<om::Mob>()->MoveTo(csg::Point3(-30, 0, 0));
  Pass(client.get());
  EXPECT_EQ(Contents(sight), std::set<int>{});
}

// A paused game runs no sensor update.
TEST_F(SimulationPhysicsTest, APausedGameLeavesSensorsAlone) {
  lua::testing::WriteModFile(root_, "fixture", "walker.json",
                             R"({"entity_data": {"navgrid": {"visible_to_sensors": true}}})");
  res::ResourceManager::GetInstance().Reset();
  StartSimulation({"simulation.game_speed=0"});
  auto client = Connect();
  ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client.get()));
  const auto watcher = Child(csg::Point3(0, 0, 0));
  const auto sight = watcher->AddComponent<om::SensorList>()->AddSensor("sight", 4);
  Child(csg::Point3(2, 0, 0), "fixture/walker.json");
  Pass(client.get());
  Pass(client.get());
  EXPECT_EQ(Contents(sight), std::set<int>{});
  // An empty set alone could mean that nothing was noticed; the dirty tracker shows the update is
  // pending and was held back by the zero speed.
  EXPECT_GT(sim_->GetWorld().GetNavGrid()->GetSensors().GetDirtySensorTrackerCount(), 0u);
}

}  // namespace
}  // namespace veldrin::simulation::testing
