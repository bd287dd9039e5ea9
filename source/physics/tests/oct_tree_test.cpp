// The oct tree of the server's side: following the entity tree below the
// root, step and neighbour questions, and sensors that watch a walking mob.
#include "physics/oct_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "csg/util.h"
#include "dm/map_trace.h"
#include "om/components/destination.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/sensor.h"
#include "om/components/sensor_list.h"
#include "om/entity.h"
#include "physics/nav_grid_tile.h"
#include "physics/nav_grid_tiles.h"
#include "physics/sensor_tracker.h"
#include "physics/tests/test_world.h"
#include "physics/tests/tracker_world.h"
#include "physics/time_category.h"

namespace veldrin::phys {
namespace {

using csg::Cube3;
using csg::Point3;
using csg::Point3i;
using csg::Region3;

Cube3 RealBox(double x0, double y0, double z0, double x1, double y1, double z1) {
  return Cube3(Point3(x0, y0, z0), Point3(x1, y1, z1), 0);
}

constexpr const char* kTiny = R"({"mob_collision_type": "tiny"})";
constexpr const char* kHumanoid = R"({"mob_collision_type": "humanoid"})";

class OctTreeTest : public testing::TrackerWorldTest {
 protected:
  void SetUp() override {
    TrackerWorldTest::SetUp();
    buffered_->Start();
    tree_ = std::make_unique<OctTree>(0, 6);
    tree_->EnableSensorTracking(true);
    root_entity_->AddComponent<om::EntityContainer>();
  }
  void TearDown() override {
    guards_.clear();
    voxels_.clear();
    tree_.reset();
    TrackerWorldTest::TearDown();
  }

  // A child of `parent` (the root by default) with a Mob of `mobJson`.
  std::shared_ptr<om::Entity> Child(const std::string& mobJson, const Point3& position,
                                    std::shared_ptr<om::Entity> parent = nullptr,
                                    const std::string& uri = "") {
    const auto entity = MakeMob(mobJson, position);
    if (!uri.empty()) entity->SetUri(uri);
    placed_.push_back(entity);
    if (!parent) parent = root_entity_;
    auto container = parent->GetComponent<om::EntityContainer>();
    if (!container) container = parent->AddComponent<om::EntityContainer>();
    container->AddChild(entity);
    return entity;
  }
  // Support voxels that are never solid, so any point above them stands.
  void Ladder(const std::vector<Point3i>& points) {
    csg::Region3i shape;
    for (const Point3i& p : points) shape.Add(p);
    const auto owner = store_.AllocObject<om::Entity>();
    placed_.push_back(owner);
    voxels_.push_back(std::make_shared<testing::ShapeTracker>(tree_->GetNavGrid(), LADDER, owner));
    voxels_.back()->SetShape(shape);
  }
  void Listen() {
    guards_.push_back(tree_->OnEntityAdded([this](const int& id) { addedIds_.push_back(id); }));
    guards_.push_back(tree_->OnEntityRemoved([this](const int& id) { removedIds_.push_back(id); }));
  }
  bool Follows(const std::shared_ptr<om::Entity>& entity) const {
    return tree_->GetTrackedEntities().count(entity->GetObjectId()) > 0;
  }

  std::unique_ptr<OctTree> tree_;
  std::vector<std::shared_ptr<testing::ShapeTracker>> voxels_;
  std::vector<core::Guard> guards_;
  std::vector<int> addedIds_;
  std::vector<int> removedIds_;
};

TEST_F(OctTreeTest, FollowsTheWholeTreeChildrenBeforeParents) {
  const auto a = Child(kHumanoid, Point3(1, 0, 1));
  const auto b = Child(kTiny, Point3(5, 0, 5), a);
  const auto c = Child(kTiny, Point3(9, 0, 9), a);
  Listen();
  tree_->SetRootEntity(root_entity_);
  EXPECT_EQ(addedIds_, (std::vector<int>{b->GetObjectId(), c->GetObjectId(), a->GetObjectId(),
                                         root_entity_->GetObjectId()}));
  EXPECT_EQ(tree_->GetTrackedEntities().size(), 4u);
  // The grid got their components; b stands in a's frame.
  EXPECT_TRUE(tree_->GetNavGrid().IsEntityInCube(b, Cube3(Point3(6, 0, 6), Point3(7, 1, 7), 0)));

  // Following again changes nothing; a later child is followed at once.
  tree_->SetRootEntity(root_entity_);
  EXPECT_EQ(addedIds_.size(), 4u);
  const auto d = Child(kTiny, Point3(2, 0, 2), c);
  EXPECT_TRUE(Follows(d));
  EXPECT_EQ(addedIds_.back(), d->GetObjectId());
}

// After a start-over the new world's root has the old one's id: the old
// world is let go and the new one followed.
TEST_F(OctTreeTest, ANewWorldsRootOfTheSameIdReplacesTheOldWorld) {
  const auto old = Child(kTiny, Point3(1, 0, 1));
  tree_->SetRootEntity(root_entity_);
  ASSERT_TRUE(Follows(old));

  dm::Store world(3, "game");
  om::RegisterObjectTypes(world);
  world.AddTracer(std::make_shared<dm::TracerSync>("sync"), 0);
  const auto root = world.AllocObject<om::Entity>();
  ASSERT_EQ(root->GetObjectId(), root_entity_->GetObjectId());
  const auto walker = world.AllocObject<om::Entity>();
  walker->AddComponent<om::Mob>()->LoadFromJson(Json(kTiny));
  walker->GetComponent<om::Mob>()->MoveTo(Point3(6, 0, 6));
  root->AddComponent<om::EntityContainer>()->AddChild(walker);
  Listen();
  tree_->SetRootEntity(root);
  EXPECT_EQ(tree_->GetTrackedEntities().size(), 2u);
  ASSERT_EQ(tree_->GetTrackedEntities().count(root->GetObjectId()), 1u);
  EXPECT_EQ(tree_->GetTrackedEntities().at(root->GetObjectId()).entity.lock(), root);
  EXPECT_TRUE(tree_->GetTrackedEntities().count(walker->GetObjectId()));
  EXPECT_FALSE(tree_->GetNavGrid().IsEntityInCube(old, RealBox(1, 0, 1, 2, 1, 2)));
  EXPECT_TRUE(tree_->GetNavGrid().IsEntityInCube(walker, RealBox(6, 0, 6, 7, 1, 7)));

  // Released at the start-over, before the next root arrives.
  tree_->ReleaseRootEntity();
  EXPECT_TRUE(tree_->GetTrackedEntities().empty());
  EXPECT_FALSE(tree_->GetNavGrid().IsEntityInCube(walker, RealBox(6, 0, 6, 7, 1, 7)));
  tree_.reset();
}

// A replica holds an entity between its allocation and its state; a server
// that never sends the state must not end the process.
TEST_F(OctTreeTest, EntitiesWhoseStateNeverArrivedAreLeftOutWithALogLine) {
  const auto unloaded = [this] {
    const auto entity = std::static_pointer_cast<om::Entity>(
        store_.AllocObject(om::Entity::GetObjectTypeStatic(), store_.GetNextObjectId()));
    placed_.push_back(entity);
    return entity;
  };
  veldrin::testing::ScopedCategoryLevel level(log::categories.physics.collision, 1);
  veldrin::testing::LogFile log;
  const auto root = unloaded();
  tree_->SetRootEntity(root);
  EXPECT_FALSE(Follows(root));

  const auto loaded = Child(kTiny, Point3(1, 0, 1));
  const auto child = unloaded();
  // As a replica's load fills the map: AddChild would give the child a Mob.
  auto& children = const_cast<om::EntityContainer::EntityMap&>(
      root_entity_->GetComponent<om::EntityContainer>()->GetChildren());
  children.Add(int(child->GetObjectId()), child);
  tree_->SetRootEntity(root_entity_);
  EXPECT_TRUE(Follows(root_entity_));
  EXPECT_TRUE(Follows(loaded));
  EXPECT_FALSE(Follows(child));
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries()) {
    if (entry.message.find("never arrived") != std::string::npos) lines.push_back(entry.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "not tracking entity " + std::to_string(root->GetObjectId()) +
                           ": its state never arrived",
                       "not tracking entity " + std::to_string(child->GetObjectId()) +
                           ": its state never arrived"}));
}

TEST_F(OctTreeTest, ARemovedChildTakesItsSubtreeWithItChildrenFirst) {
  const auto a = Child(kHumanoid, Point3(1, 0, 1));
  const auto b = Child(kTiny, Point3(5, 0, 5), a);
  const auto c = Child(kTiny, Point3(7, 0, 7), b);
  const auto stays = Child(kTiny, Point3(3, 0, 3));
  tree_->SetRootEntity(root_entity_);
  Listen();
  root_entity_->GetComponent<om::EntityContainer>()->RemoveChild(a->GetObjectId());
  EXPECT_EQ(removedIds_, (std::vector<int>{c->GetObjectId(), b->GetObjectId(), a->GetObjectId()}));
  for (const auto& gone : {a, b, c}) {
    EXPECT_FALSE(Follows(gone));
    EXPECT_EQ(TrackerCount(gone), 0);
  }
  EXPECT_TRUE(Follows(stays));
  // Out of the world, its changes reach nothing.
  c->GetComponent<om::Mob>()->MoveTo(Point3(3, 0, 3));
  EXPECT_FALSE(tree_->GetNavGrid().IsEntityInCube(c, Cube3(Point3(3, 0, 3), Point3(4, 1, 4), 0)));
}

TEST_F(OctTreeTest, AStepIsCheckedByItsReachAndItsStandablePoints) {
  tree_->SetRootEntity(root_entity_);
  const auto mover = MakeMob(kTiny);
  const struct {
    const char* name;
    Point3i to;
    bool reversible;
    std::vector<Point3i> supports;
    bool valid;
  } kCases[] = {
      {"two down, one across", Point3i(1, -2, 0), false, {Point3i(1, -3, 0)}, true},
      {"two down cannot be walked back", Point3i(1, -2, 0), true, {Point3i(1, -3, 0)}, false},
      {"straight two down", Point3i(0, -2, 0), false, {Point3i(0, -3, 0)}, false},
      {"straight one down", Point3i(0, -1, 0), true, {Point3i(0, -2, 0)}, true},
      {"one down onto nothing", Point3i(0, -1, 0), true, {}, false},
      {"two up", Point3i(1, 2, 0), false, {Point3i(1, 1, 0)}, false},
      {"two across", Point3i(2, 0, 0), false, {Point3i(2, -1, 0)}, false},
      {"diagonal",
       Point3i(1, 0, 1),
       false,
       {Point3i(1, -1, 1), Point3i(1, -1, 0), Point3i(0, -1, 1)},
       true},
      {"diagonal past a hole",
       Point3i(1, 0, 1),
       false,
       {Point3i(1, -1, 1), Point3i(1, -1, 0)},
       false},
      {"diagonal and up",
       Point3i(1, 1, 1),
       false,
       {Point3i(1, 0, 1), Point3i(1, -1, 0), Point3i(1, 0, 0), Point3i(0, -1, 1), Point3i(0, 0, 1)},
       true},
      {"diagonal and up, the upper side open",
       Point3i(1, 1, 1),
       false,
       {Point3i(1, 0, 1), Point3i(1, -1, 0), Point3i(1, 0, 0), Point3i(0, -1, 1)},
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    voxels_.clear();
    Ladder(c.supports);
    EXPECT_EQ(tree_->IsValidMove(mover, c.reversible, Point3i(0, 0, 0), c.to), c.valid);
  }
}

TEST_F(OctTreeTest, NeighboursTakeTheHighestLevelOfEachDirection) {
  tree_->SetRootEntity(root_entity_);
  std::vector<Point3i> floor;
  for (int x = -2; x <= 2; ++x)
    for (int z = -2; z <= 2; ++z) floor.emplace_back(x, -1, z);
  floor.emplace_back(1, 0, 0);   // a step up to the east
  floor.emplace_back(-1, 0, 0);  // and to the west
  Ladder(floor);
  const auto mover = MakeMob(kTiny);
  std::vector<std::pair<Point3i, float>> found;
  tree_->ForEachNeighbor(mover, Point3i(0, 0, 0),
                         [&](const Point3i& p, float cost) { found.emplace_back(p, cost); });
  const float climb = std::sqrt(2.0f);
  const std::vector<std::pair<Point3i, float>> expected = {
      {Point3i(1, 1, 0), climb},
      {Point3i(-1, 1, 0), climb},
      {Point3i(0, 0, 1), 1.0f},
      {Point3i(0, 0, -1), 1.0f},
      // Diagonals only beside two level neighbours: none has both here.
  };
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].first, expected[i].first) << i;
    EXPECT_FLOAT_EQ(found[i].second, expected[i].second) << i;
  }

  // On the open floor every diagonal is there too, after the cardinals.
  found.clear();
  tree_->ForEachNeighbor(mover, Point3i(0, 0, 2),
                         [&](const Point3i& p, float cost) { found.emplace_back(p, cost); });
  std::vector<Point3i> points;
  for (const auto& f : found) points.push_back(f.first);
  EXPECT_EQ(points, (std::vector<Point3i>{Point3i(1, 0, 2), Point3i(-1, 0, 2), Point3i(0, 0, 1),
                                          Point3i(-1, 0, 1), Point3i(1, 0, 1)}));
}

// Books what the grid asks of it.
class RecordingSampler : public TimeCategorySampler {
 public:
  int ExchangeTimeCategory(int category) override {
    categories.push_back(category);
    const int previous = current;
    current = category;
    return previous;
  }
  int current = 7;
  std::vector<int> categories;
};

class SensorTest : public OctTreeTest {
 protected:
  void SetUp() override {
    OctTreeTest::SetUp();
    WriteModFile("walker.json", R"({"entity_data": {"navgrid": {"visible_to_sensors": true}}})");
    res::ResourceManager::GetInstance().Reset();
    tree_->GetNavGrid().SetTimeCategorySampler(&sampler_);
    tree_->SetRootEntity(root_entity_);
  }
  void Step() {
    buffered_->Flush();
    tree_->GetNavGrid().GetSensors().UpdateSensors();
  }
  std::set<int> Contents(const std::weak_ptr<om::Sensor>& weak) {
    std::set<int> ids;
    const auto sensor = weak.lock();
    if (!sensor) return ids;
    for (const auto& entry : sensor->GetContents().GetContainer()) ids.insert(entry.first);
    return ids;
  }

  RecordingSampler sampler_;
};

TEST_F(SensorTest, ASensorSeesAWalkingMobComeAndGo) {
  const auto watcher = Child(kHumanoid, Point3(0, 0, 0));
  const auto sight = watcher->AddComponent<om::SensorList>()->AddSensor("sight", 4);
  const auto walker = Child(kHumanoid, Point3(20, 0, 0), nullptr, "physics_test/walker.json");
  const auto hidden = Child(kHumanoid, Point3(2, 0, 2));  // not visible to sensors
  Step();
  EXPECT_EQ(Contents(sight), std::set<int>{});
  const std::vector<Point3> path = {Point3(10, 0, 0), Point3(4, 0, 0), Point3(3, 0, 1),
                                    Point3(-5, 0, 0), Point3(-30, 0, 0)};
  const std::vector<bool> inside = {false, true, true, false, false};
  for (size_t i = 0; i < path.size(); ++i) {
    SCOPED_TRACE(i);
    walker->GetComponent<om::Mob>()->MoveTo(path[i]);
    Step();
    EXPECT_EQ(Contents(sight), inside[i] ? std::set<int>{walker->GetObjectId()} : std::set<int>{});
  }
  // The watcher moves to the walker: its cube follows.
  watcher->GetComponent<om::Mob>()->MoveTo(Point3(-28, 0, 0));
  Step();
  EXPECT_EQ(Contents(sight), std::set<int>{walker->GetObjectId()});
  (void)hidden;
  // Sensor work is booked under its own category and the old one restored.
  ASSERT_FALSE(sampler_.categories.empty());
  EXPECT_EQ(sampler_.categories.front(), TimeCategorySampler::kUpdateSensors);
  EXPECT_EQ(sampler_.current, 7);
}

TEST_F(SensorTest, SensorsOfOneEntityAreKeptApart) {
  const auto walker = Child(kHumanoid, Point3(3, 0, 0), nullptr, "physics_test/walker.json");
  const auto watcher = Child(kHumanoid, Point3(0, 0, 0));
  const auto list = watcher->AddComponent<om::SensorList>();
  const auto near = list->AddSensor("near", 1);
  const auto far = list->AddSensor("far", 8);
  Step();
  EXPECT_EQ(tree_->GetSensorTrackerCount(), 2u);
  EXPECT_EQ(Contents(near), std::set<int>{});
  EXPECT_EQ(Contents(far), std::set<int>{walker->GetObjectId()});

  // Replacing one by name drops only its tracker; the new one works.
  const auto wide = list->AddSensor("near", 4);
  Step();
  EXPECT_EQ(tree_->GetSensorTrackerCount(), 2u);
  EXPECT_NE(tree_->FindSensorTracker(watcher->GetObjectId(), far.lock()->GetObjectId()), nullptr);
  EXPECT_EQ(Contents(wide), std::set<int>{walker->GetObjectId()});

  // Removing one by name leaves the other.
  list->GetSensors().Remove("far");
  EXPECT_EQ(tree_->GetSensorTrackerCount(), 1u);
  EXPECT_NE(tree_->FindSensorTracker(watcher->GetObjectId(), wide.lock()->GetObjectId()), nullptr);

  // Leaving the world drops the rest.
  root_entity_->GetComponent<om::EntityContainer>()->RemoveChild(watcher->GetObjectId());
  EXPECT_EQ(tree_->GetSensorTrackerCount(), 0u);
}

TEST_F(SensorTest, ADestroyedEntityLeavesTheContentsAtTheNextStep) {
  const auto watcher = Child(kHumanoid, Point3(0, 0, 0));
  const auto sight = watcher->AddComponent<om::SensorList>()->AddSensor("sight", 6);
  auto walker = Child(kHumanoid, Point3(2, 0, 0), nullptr, "physics_test/walker.json");
  Step();
  ASSERT_EQ(Contents(sight), std::set<int>{walker->GetObjectId()});
  const int id = walker->GetObjectId();
  // As the world destroys an entity: out of the grid, then let go.
  tree_->GetNavGrid().GetTrackers().RemoveEntity(id);
  placed_.erase(std::find(placed_.begin(), placed_.end(), walker));
  const std::weak_ptr<om::Entity> gone = walker;
  walker.reset();
  EXPECT_TRUE(gone.expired());
  Step();
  EXPECT_EQ(Contents(sight).count(id), 0u);
}

// The grid's lists do not own what they list: an entity whose last owner
// lets it go without taking it out of the grid goes then, and leaves the
// tile's sets and the sensors that saw it.
TEST_F(SensorTest, AnEntityLetGoWhileTrackedGoesWithItsLastOwner) {
  const auto watcher = Child(kHumanoid, Point3(0, 0, 0));
  const auto sight = watcher->AddComponent<om::SensorList>()->AddSensor("sight", 6);
  auto walker = Child(kHumanoid, Point3(2, 0, 0), nullptr, "physics_test/walker.json");
  Step();
  ASSERT_EQ(Contents(sight), std::set<int>{walker->GetObjectId()});
  const int id = walker->GetObjectId();
  const NavGridTile& tile = tree_->GetNavGrid().GetTiles().GetGridTile(Point3i(0, 0, 0));
  ASSERT_EQ(tile.GetVisibleToSensorsEntities().count(id), 1u);
  placed_.erase(std::find(placed_.begin(), placed_.end(), walker));
  const std::weak_ptr<om::Entity> gone = walker;
  walker.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(tile.GetVisibleToSensorsEntities().count(id), 0u);
  EXPECT_EQ(tile.GetPhysicsEntities().count(id), 0u);
  EXPECT_EQ(tile.GetSearchableEntities().count(id), 0u);
  Step();
  EXPECT_EQ(Contents(sight).count(id), 0u);
}

// Any shape of an entity counts: here a destination reaching into the cube
// from an entity that stands outside it, in a tile the sensor does not
// watch or in one it does.
TEST_F(SensorTest, AnEntityIsSeenThroughAnyOfItsShapes) {
  const auto watcher = Child(kHumanoid, Point3(0, 0, 0));
  const auto sight = watcher->AddComponent<om::SensorList>()->AddSensor("sight", 4);
  // Where the destination is, in the world.
  const struct {
    const char* name;
    Cube3 world;
    bool inside;
  } kCases[] = {
      {"inside", RealBox(2, 0, 0, 5, 1, 1), true},
      {"moved out, in a watched tile still", RealBox(10, 0, 0, 12, 1, 1), false},
      {"across the cube from beyond it", RealBox(-5, 0, 0, 11, 1, 1), true},
      {"touching the cube's far face only", RealBox(5, 0, 0, 6, 1, 1), false},
      {"back inside", RealBox(3, 2, -1, 4, 3, 0), true},
  };
  for (const double x : {40.0, 12.0}) {
    SCOPED_TRACE(x);
    const auto walker = MakeMob(kHumanoid, Point3(x, 0, 0));
    walker->SetUri("physics_test/walker.json");
    placed_.push_back(walker);
    const auto box = NewBox(Region3());
    walker->AddComponent<om::Destination>()->SetRegion(box);
    root_entity_->GetComponent<om::EntityContainer>()->AddChild(walker);
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      Cube3 local = c.world;
      local.Translate(Point3(-x, 0, 0));
      box->Set(Region3(local));
      Step();
      EXPECT_EQ(Contents(sight), c.inside ? std::set<int>{walker->GetObjectId()} : std::set<int>{});
    }
    root_entity_->GetComponent<om::EntityContainer>()->RemoveChild(walker->GetObjectId());
    Step();
  }
}

// With the update's lines on, each entity under the cube is named once
// with its verdict, and the contents change as with them off.
TEST_F(SensorTest, TheUpdateNamesEachEntityItLooksAt) {
  veldrin::testing::ScopedCategoryLevel level(log::categories.physics.sensor_tracker, 5);
  const auto watcher = Child(kHumanoid, Point3(0, 0, 0));
  const auto sight = watcher->AddComponent<om::SensorList>()->AddSensor("sight", 4);
  // Straddling two watched tiles, so listed twice.
  const auto near = Child(R"({"mob_collision_type": "titan"})", Point3(0, 0, 3), nullptr,
                          "physics_test/walker.json");
  const auto far = Child(kTiny, Point3(12, 0, 2), nullptr, "physics_test/walker.json");
  const auto hidden = Child(kTiny, Point3(1, 0, 1));
  (void)hidden;
  const auto count = [](const veldrin::testing::LogFile& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.Messages()) n += line.find(text) != std::string::npos;
    return n;
  };
  {
    veldrin::testing::LogFile log;
    Step();
    EXPECT_EQ(count(log, " is inside sensor..."), 1);
    EXPECT_EQ(count(log, " is not inside sensor..."), 1);
    EXPECT_EQ(count(log, " adding new entity to sensor contents"), 1);
  }
  EXPECT_EQ(Contents(sight), std::set<int>{near->GetObjectId()});
  {
    veldrin::testing::LogFile log;
    far->GetComponent<om::Mob>()->MoveTo(Point3(3, 0, 2));
    near->GetComponent<om::Mob>()->MoveTo(Point3(-12, 0, 3));
    Step();
    EXPECT_EQ(count(log, " adding new entity to sensor contents"), 1);
    EXPECT_EQ(count(log, " removing old entity from sensor contents"), 1);
    EXPECT_EQ(count(log, " is in both sensor contents and new list.  continuing..."), 1);
  }
  EXPECT_EQ(Contents(sight), std::set<int>{far->GetObjectId()});
}

// Every step, each sensor holds exactly the sensor-visible entities whose
// collision boxes meet its cube, whatever moved, straddled tiles or left.
TEST_F(SensorTest, ContentsMatchEveryEntityTestedAgainstEverySensorOverRandomMoves) {
  std::mt19937 random(41);
  const auto coordinate = [&random](int lo, int hi) {
    return lo + static_cast<double>(random() % static_cast<unsigned>((hi - lo) * 4)) / 4.0;
  };
  const auto place = [&] {
    return Point3(coordinate(-40, 40), coordinate(-6, 20), coordinate(-40, 40));
  };
  const std::vector<const char*> kinds = {kTiny, kHumanoid, R"({"mob_collision_type": "titan"})"};
  std::vector<std::shared_ptr<om::Entity>> walkers;
  std::vector<bool> visible;
  for (int i = 0; i < 60; ++i) {
    visible.push_back(i % 3 != 0);
    walkers.push_back(Child(kinds[i % kinds.size()], place(), nullptr,
                            visible.back() ? "physics_test/walker.json" : ""));
  }
  // Watchers are walkers too, so a sensor may see its own entity.
  std::vector<std::weak_ptr<om::Sensor>> sensors;
  std::vector<size_t> holders;
  const int radii[] = {1, 4, 10, 20, 7};
  for (size_t i = 0; i < 5; ++i) {
    holders.push_back(i * 7 + 1);
    sensors.push_back(
        walkers[holders.back()]->AddComponent<om::SensorList>()->AddSensor("sight", radii[i]));
  }
  // The changes of one sensor, as a synchronous trace sees them: +id, -id.
  std::vector<int> events;
  const auto trace = sensors[3].lock()->GetContents().TraceChanges("test", 0);
  trace->OnAdded(
      [&events](const int& id, const std::weak_ptr<om::Entity>&) { events.push_back(id); });
  trace->OnRemoved([&events](const int& id) { events.push_back(-id); });
  std::vector<bool> inWorld(walkers.size(), true);
  const auto expected = [&](size_t s) {
    const auto holder = walkers[holders[s]]->GetComponent<om::Mob>();
    const csg::Cube3i cube = sensors[s].lock()->GetCube();
    const Point3i at = csg::ToClosestInt(holder->GetLocation());
    const Cube3 world = csg::ToFloat(csg::Cube3i(cube.min + at, cube.max + at));
    std::set<int> ids;
    for (size_t i = 0; i < walkers.size(); ++i) {
      if (!visible[i] || !inWorld[i]) continue;
      const auto mob = walkers[i]->GetComponent<om::Mob>();
      const Point3 grid = csg::ToFloat(csg::ToClosestInt(mob->GetLocation()));
      if (mob->GetMobCollisionRegion().Translated(grid).Intersects(world))
        ids.insert(walkers[i]->GetObjectId());
    }
    return ids;
  };
  size_t nonEmpty = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    for (size_t i = 0; i < walkers.size(); ++i) {
      if (!inWorld[i] || random() % 3 != 0) continue;
      const auto mob = walkers[i]->GetComponent<om::Mob>();
      // Mostly short steps, so entities cross tile borders near sensors.
      if (random() % 4 == 0)
        mob->MoveTo(place());
      else
        mob->MoveTo(mob->GetLocation() +
                    Point3(coordinate(-3, 3), coordinate(-1, 1), coordinate(-3, 3)));
    }
    if (round % 10 == 9) {
      // A walker that holds no sensor leaves the world.
      const size_t gone = 3 * static_cast<size_t>(round / 10) + 2;
      root_entity_->GetComponent<om::EntityContainer>()->RemoveChild(walkers[gone]->GetObjectId());
      inWorld[gone] = false;
    }
    const std::set<int> before = Contents(sensors[3]);
    events.clear();
    Step();
    // Additions first, then removals, each in ascending id.
    std::vector<int> wanted;
    const std::set<int> after = expected(3);
    for (int id : after)
      if (!before.count(id)) wanted.push_back(id);
    for (int id : before)
      if (!after.count(id)) wanted.push_back(-id);
    EXPECT_EQ(events, wanted);
    for (size_t s = 0; s < sensors.size(); ++s) {
      SCOPED_TRACE(s);
      const std::set<int> want = expected(s);
      nonEmpty += !want.empty();
      EXPECT_EQ(Contents(sensors[s]), want);
    }
  }
  // The world is crowded enough that sensors see something most rounds.
  EXPECT_GT(nonEmpty, 100u);
}

// An update that tests again only what changed answers as a test of every
// entity: whatever changed between two updates, the contents equal the
// visible entities that the grid finds in the cube, and change by
// additions then removals, each in ascending id.
TEST_F(SensorTest, EachChangeBetweenUpdatesGivesWhatTestingEveryEntityGives) {
  const std::string kWalker = "physics_test/walker.json";
  const char* kTitan = R"({"mob_collision_type": "titan"})";
  const auto watcher = Child(kHumanoid, Point3(0, 0, 0));
  const std::weak_ptr<om::Sensor> sight =
      watcher->AddComponent<om::SensorList>()->AddSensor("sight", 4);
  const auto a = Child(kHumanoid, Point3(20, 0, 0), nullptr, kWalker);
  const auto b = Child(kHumanoid, Point3(2, 0, 2), nullptr, kWalker);
  // Across the tile border at z = 0.
  const auto titan = Child(kTitan, Point3(9, 0, 0), nullptr, kWalker);
  const auto hidden = Child(kTiny, Point3(1, 0, 1));
  // Out of the cube itself; only its destination may reach in.
  const auto d = Child(kHumanoid, Point3(12, 0, 12), nullptr, kWalker);
  const auto box = NewBox(Region3());
  d->AddComponent<om::Destination>()->SetRegion(box);
  // A region given in world coordinates, placed on d.
  const auto world = [](std::vector<Cube3> cubes) {
    Region3 region;
    for (Cube3& c : cubes) {
      c.Translate(Point3(-12, 0, -12));
      region.Add(c);
    }
    return region;
  };
  // The same bounds, x from 4.5 to 6 and z from 0 to 11; the cube ends at
  // x = 5 and z = 5, so only the first meets it.
  const Region3 meeting = world({RealBox(4.5, 0, 0, 6, 1, 1), RealBox(5, 0, 10, 6, 1, 11)});
  const Region3 missing = world({RealBox(4.5, 0, 10, 6, 1, 11), RealBox(5, 0, 0, 6, 1, 1)});
  std::vector<std::shared_ptr<om::Entity>> candidates = {watcher, a, b, titan, hidden, d};
  const auto container = root_entity_->GetComponent<om::EntityContainer>();
  const auto move = [](const std::shared_ptr<om::Entity>& e, const Point3& to) {
    e->GetComponent<om::Mob>()->MoveTo(to);
  };
  const struct {
    const char* name;
    std::function<void()> change;
  } kCases[] = {
      {"an entity moves in", [&] { move(a, Point3(3, 0, 0)); }},
      {"an entity moves out, staying in a watched tile", [&] { move(b, Point3(12, 0, 2)); }},
      {"an entity moves out and back before the update",
       [&] {
         move(a, Point3(30, 0, 0));
         move(a, Point3(3, 0, 1));
       }},
      {"two entities trade places",
       [&] {
         move(a, Point3(12, 0, 2));
         move(b, Point3(3, 0, 1));
       }},
      {"an entity jumps across the cube in one move", [&] { move(a, Point3(-12, 0, 2)); }},
      {"an entity inside moves out, then on, before the update",
       [&] {
         move(b, Point3(12, 0, 3));
         move(b, Point3(13, 0, 3));
       }},
      {"it comes back", [&] { move(b, Point3(3, 0, 1)); }},
      {"a destination reaches in", [&] { box->Set(world({RealBox(2, 0, 2, 4, 1, 4)})); }},
      {"the destination moves out within its bounds' tiles", [&] { box->Set(missing); }},
      {"it changes shape within the same bounds", [&] { box->Set(meeting); }},
      {"it is set to the same shape again", [&] { box->Set(meeting); }},
      {"it changes back within the same bounds", [&] { box->Set(missing); }},
      {"a straddling entity moves in", [&] { move(titan, Point3(4, 0, 0)); }},
      {"it moves within its tiles", [&] { move(titan, Point3(4, 0, 1)); }},
      {"the tracker of a destination inside goes",
       [&] {
         box->Set(meeting);
         d->RemoveComponent("destination");
       }},
      {"the contents are changed from outside, then a tile tells of a move",
       [&] {
         const auto s = sight.lock();
         s->GetContents().Remove(b->GetObjectId());
         s->GetContents().Add(hidden->GetObjectId(), hidden);
         move(a, Point3(20, 0, 0));
       }},
      {"the sensor moves one voxel, within its tiles", [&] { move(watcher, Point3(1, 0, 0)); }},
      {"it moves so that an entity leaves across the far face",
       [&] { move(watcher, Point3(-3, 0, 0)); }},
      {"it moves onto other tiles", [&] { move(watcher, Point3(9, 0, 4)); }},
      {"it moves back", [&] { move(watcher, Point3(2, 0, 1)); }},
      // Out of the new cube where it was, and clear of both where it goes.
      {"it moves within its tiles as an entity inside leaves",
       [&] {
         move(watcher, Point3(-2, 0, 1));
         move(b, Point3(12, 0, 12));
       }},
      {"both come back",
       [&] {
         move(watcher, Point3(2, 0, 1));
         move(b, Point3(3, 0, 1));
       }},
      {"an entity inside leaves the world",
       [&] {
         container->RemoveChild(b->GetObjectId());
         candidates.erase(std::find(candidates.begin(), candidates.end(), b));
       }},
  };
  NavGrid& grid = tree_->GetNavGrid();
  std::vector<int> events;
  const auto trace = sight.lock()->GetContents().TraceChanges("test", 0);
  trace->OnAdded(
      [&events](const int& id, const std::weak_ptr<om::Entity>&) { events.push_back(id); });
  trace->OnRemoved([&events](const int& id) { events.push_back(-id); });
  Step();
  size_t seen = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.change();
    const std::set<int> before = Contents(sight);
    events.clear();
    Step();
    const Point3i at = csg::ToClosestInt(watcher->GetComponent<om::Mob>()->GetLocation());
    const csg::Cube3i cube = sight.lock()->GetCube();
    const Cube3 inside = csg::ToFloat(csg::Cube3i(cube.min + at, cube.max + at));
    std::set<int> want;
    for (const auto& e : candidates)
      if (e->GetUri() == kWalker && grid.IsEntityInCube(e, inside)) want.insert(e->GetObjectId());
    EXPECT_EQ(Contents(sight), want);
    std::vector<int> wanted;
    for (int id : want)
      if (!before.count(id)) wanted.push_back(id);
    for (int id : before)
      if (!want.count(id)) wanted.push_back(-id);
    EXPECT_EQ(events, wanted);
    seen += want.size();
  }
  EXPECT_GT(seen, 10u);
}

// Sensors watching one tile share its notifications. A change made while
// the sensors update (here by a contents trace) reaches the sharing sensor
// whether it was updated before that change or is still to be updated.
TEST_F(SensorTest, AChangeDuringTheUpdateReachesEverySensorOfTheTile) {
  for (const bool firstTriggers : {true, false}) {
    SCOPED_TRACE(firstTriggers);
    // Both cubes reach into tile (0, 0, 0); the first watcher is made first.
    const auto first = Child(kHumanoid, Point3(0, 0, 0));
    const auto second = Child(kHumanoid, Point3(8, 0, 8));
    const auto firstSight = first->AddComponent<om::SensorList>()->AddSensor("sight", 4);
    const auto secondSight = second->AddComponent<om::SensorList>()->AddSensor("sight", 4);
    const auto trigger = Child(kHumanoid, Point3(30, 0, 30), nullptr, "physics_test/walker.json");
    // In the shared tile and in neither cube.
    const auto moved = Child(kHumanoid, Point3(14, 0, 14), nullptr, "physics_test/walker.json");
    Step();
    ASSERT_EQ(Contents(firstSight), std::set<int>{});
    ASSERT_EQ(Contents(secondSight), std::set<int>{});
    const auto triggering = (firstTriggers ? firstSight : secondSight).lock();
    const Point3 into = firstTriggers ? Point3(9, 0, 9) : Point3(1, 0, 1);
    const auto trace = triggering->GetContents().TraceChanges("test", 0);
    trace->OnAdded([&](const int& id, const std::weak_ptr<om::Entity>&) {
      if (id == trigger->GetObjectId()) moved->GetComponent<om::Mob>()->MoveTo(into);
    });
    trigger->GetComponent<om::Mob>()->MoveTo(firstTriggers ? Point3(1, 0, 0) : Point3(8, 0, 9));
    Step();
    Step();
    EXPECT_EQ(Contents(firstTriggers ? secondSight : firstSight),
              std::set<int>{moved->GetObjectId()});
    EXPECT_EQ(Contents(triggering), std::set<int>{trigger->GetObjectId()});
    for (const auto& entity : {first, second, trigger, moved})
      root_entity_->GetComponent<om::EntityContainer>()->RemoveChild(entity->GetObjectId());
  }
}

// A contents trace may change the contents in the middle of an update: the
// update still drops, after its additions, whatever it did not find, and
// the next update puts back what a callback took away.
TEST_F(SensorTest, ContentsThatCallbacksChangeDuringAnUpdateComeBackToWhatIsFound) {
  const std::string kWalker = "physics_test/walker.json";
  const auto watcher = Child(kHumanoid, Point3(0, 0, 0));
  const std::weak_ptr<om::Sensor> sight =
      watcher->AddComponent<om::SensorList>()->AddSensor("sight", 4);
  const auto a = Child(kHumanoid, Point3(20, 0, 0), nullptr, kWalker);
  const auto b = Child(kHumanoid, Point3(2, 0, 2), nullptr, kWalker);
  // Inside the cube, never visible to sensors.
  const auto hidden = Child(kTiny, Point3(1, 0, 1));
  // In a watched tile and out of the cube: its moves queue the sensor and
  // change nothing it finds.
  const auto stir = Child(kHumanoid, Point3(12, 0, 12), nullptr, kWalker);
  const int idA = a->GetObjectId();
  const int idB = b->GetObjectId();
  const auto contents = [&]() -> om::Sensor::Contents& { return sight.lock()->GetContents(); };
  const struct {
    const char* name;
    bool enters;  // a comes in (the callback on its addition) or leaves (on its removal)
    std::function<void()> callback;
    std::set<int> during;  // after the update the callback ran in
    std::set<int> after;   // after the next one
  } kCases[] = {
      {"an addition's callback adds an entity not found",
       true,
       [&] { contents().Add(hidden->GetObjectId(), hidden); },
       {idA, idB},
       {idA, idB}},
      {"an addition's callback removes a found one",
       true,
       [&] { contents().Remove(idB); },
       {idA},
       {idA, idB}},
      {"a removal's callback puts the entity back",
       false,
       [&] { contents().Add(idA, a); },
       {idA, idB},
       {idB}},
      {"a removal's callback removes a found one",
       false,
       [&] { contents().Remove(idB); },
       {},
       {idB}},
  };
  std::function<void()> onAdded;
  std::function<void()> onRemoved;
  // Each callback runs once, for a.
  const auto fire = [](std::function<void()>& armed) {
    const std::function<void()> callback = std::move(armed);
    armed = nullptr;
    if (callback) callback();
  };
  const auto trace = contents().TraceChanges("test", 0);
  trace->OnAdded([&](const int& id, const std::weak_ptr<om::Entity>&) {
    if (id == idA) fire(onAdded);
  });
  trace->OnRemoved([&](const int& id) {
    if (id == idA) fire(onRemoved);
  });
  const Point3 in(3, 0, 0);
  const Point3 out(20, 0, 0);
  bool stirred = false;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    a->GetComponent<om::Mob>()->MoveTo(c.enters ? out : in);
    Step();
    ASSERT_EQ(Contents(sight), (c.enters ? std::set<int>{idB} : std::set<int>{idA, idB}));
    (c.enters ? onAdded : onRemoved) = c.callback;
    a->GetComponent<om::Mob>()->MoveTo(c.enters ? in : out);
    Step();
    EXPECT_FALSE(onAdded || onRemoved);
    EXPECT_EQ(Contents(sight), c.during);
    stirred = !stirred;
    stir->GetComponent<om::Mob>()->MoveTo(Point3(stirred ? 13 : 12, 0, 12));
    Step();
    EXPECT_EQ(Contents(sight), c.after);
  }
}

// The queue holds a tracker once however often it is queued, updates in
// (entity, sensor) order whatever order they were queued in, and keeps a
// tracker queued during the update for the next one.
TEST_F(SensorTest, TheQueueUpdatesEachTrackerOnceInEntityThenSensorOrder) {
  const auto walker = Child(kHumanoid, Point3(0, 0, 0), nullptr, "physics_test/walker.json");
  std::vector<std::shared_ptr<om::Entity>> watchers;
  std::vector<std::shared_ptr<om::Sensor>> sensors;
  for (int i = 0; i < 3; ++i) {
    watchers.push_back(Child(kHumanoid, Point3(i, 0, 1)));
    const auto list = watchers.back()->AddComponent<om::SensorList>();
    // The second watcher's sensors are made in the reverse order of names.
    for (const char* name : i == 1 ? std::vector<const char*>{"b", "a"} : std::vector{"a"})
      sensors.push_back(list->AddSensor(name, 3).lock());
  }
  Step();
  std::vector<std::shared_ptr<SensorTracker>> trackers;
  std::vector<std::shared_ptr<dm::MapTrace<om::Sensor::Contents>>> traces;
  std::vector<int> updated;  // the sensor ids in the order their contents refill
  for (const auto& sensor : sensors) {
    ASSERT_EQ(Contents(sensor), std::set<int>{walker->GetObjectId()});
    const int entityId = sensor->GetEntity().lock()->GetObjectId();
    trackers.push_back(
        tree_->FindSensorTracker(entityId, sensor->GetObjectId())->shared_from_this());
    traces.push_back(sensor->GetContents().TraceChanges("test", 0));
    traces.back()->OnAdded(
        [&updated, id = sensor->GetObjectId()](const int&, const std::weak_ptr<om::Entity>&) {
          updated.push_back(id);
        });
  }
  for (const auto& sensor : sensors) sensor->GetContents().Remove(walker->GetObjectId());
  NavGrid& grid = tree_->GetNavGrid();
  ASSERT_EQ(grid.GetSensors().GetDirtySensorTrackerCount(), 0u);
  // Queued last to first, the last one twice.
  for (size_t i = trackers.size(); i-- > 0;) grid.GetSensors().AddSensorTracker(trackers[i]);
  grid.GetSensors().AddSensorTracker(trackers.back());
  EXPECT_EQ(grid.GetSensors().GetDirtySensorTrackerCount(), trackers.size());
  // The first one updated queues the last one, which is still to come.
  traces.front()->OnAdded([&](const int&, const std::weak_ptr<om::Entity>&) {
    updated.push_back(sensors.front()->GetObjectId());
    grid.GetSensors().AddSensorTracker(trackers.back());
  });
  grid.GetSensors().UpdateSensors();
  std::vector<std::pair<int, int>> keys;
  for (const auto& tracker : trackers)
    keys.emplace_back(tracker->GetEntityId(), tracker->GetSensorId());
  std::sort(keys.begin(), keys.end());
  std::vector<int> wanted;
  for (const auto& key : keys) wanted.push_back(key.second);
  EXPECT_EQ(updated, wanted);
  // The second watcher's "b" was made before its "a", so its id is lower.
  EXPECT_EQ(wanted[1], sensors[1]->GetObjectId());
  EXPECT_EQ(grid.GetSensors().GetDirtySensorTrackerCount(), 1u);
  sensors.back()->GetContents().Remove(walker->GetObjectId());
  updated.clear();
  grid.GetSensors().UpdateSensors();
  EXPECT_EQ(updated, std::vector<int>{sensors.back()->GetObjectId()});
  EXPECT_EQ(grid.GetSensors().GetDirtySensorTrackerCount(), 0u);
}

// Moving voxel by voxel, within its tiles and across a tile border, a
// sensor watches the tiles under its cube and sees what enters it. The
// watcher takes no room, so no tile tells of its moves.
TEST_F(SensorTest, ASensorMovingWithinAndAcrossTilesWatchesTheTilesUnderItsCube) {
  const auto watcher = Child(R"({"mob_collision_type": "none"})", Point3(8, 0, 8));
  const auto sight = watcher->AddComponent<om::SensorList>()->AddSensor("sight", 4);
  const auto walker = Child(kHumanoid, Point3(19, 0, 8), nullptr, "physics_test/walker.json");
  const int seen = walker->GetObjectId();
  struct Case {
    double x;      // the watcher's place along x
    size_t tiles;  // tiles under the cube from x - 4 to x + 5
    bool sees;     // the walker at x = 19 is inside
  };
  // Tiles along y and z: y from -4 to 5 takes two, z from 4 to 13 one.
  // Within the same tiles the walker comes in (13 to 16) and goes out (20
  // to 26): only the sensor's own move tells it to look again.
  const Case cases[] = {{8, 2, false},  {9, 2, false},  {11, 2, false}, {12, 4, false},
                        {13, 4, false}, {16, 4, true},  {20, 2, true},  {26, 2, false},
                        {19, 4, true},  {11, 2, false}, {10, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    watcher->GetComponent<om::Mob>()->MoveTo(Point3(c.x, 0, 8));
    Step();
    SensorTracker* tracker =
        tree_->FindSensorTracker(watcher->GetObjectId(), sight.lock()->GetObjectId());
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->GetTrackedTileCount(), c.tiles);
    EXPECT_EQ(Contents(sight), c.sees ? std::set<int>{seen} : std::set<int>{});
  }
}

TEST_F(SensorTest, NoSensorsWithoutTrackingOrWithoutAMob) {
  // Sensor tracking off, as on the client.
  OctTree client(0, 6);
  client.SetRootEntity(root_entity_);
  const auto watcher = Child(kHumanoid, Point3(0, 0, 0));
  watcher->AddComponent<om::SensorList>()->AddSensor("sight", 4);
  EXPECT_EQ(client.GetSensorTrackerCount(), 0u);
  EXPECT_EQ(tree_->GetSensorTrackerCount(), 1u);

  // An entity without a Mob (only a container child gets one): the tracker
  // is inert.
  const auto bare = store_.AllocObject<om::Entity>();
  placed_.push_back(bare);
  const auto sensor = std::make_shared<SensorTracker>(
      tree_->GetNavGrid(), bare,
      watcher->GetComponent<om::SensorList>()->GetSensors().GetContainer().begin()->second);
  sensor->Initialize();
  EXPECT_FALSE(sensor->IsDirty());
  EXPECT_EQ(sensor->GetTrackedTileCount(), 0u);
}

TEST_F(SensorTest, AHugeSensorIsRefusedWithALine) {
  const auto watcher = Child(kHumanoid, Point3(0, 0, 0));
  const auto list = watcher->AddComponent<om::SensorList>();
  const auto sensor = list->AddSensor("huge", 1).lock();
  ASSERT_NE(sensor, nullptr);
  sensor->SetCube(
      csg::Cube3i(Point3i(-100000, -100000, -100000), Point3i(100000, 100000, 100000), 0));
  // The cube is read when the mob moves.
  veldrin::testing::ScopedCategoryLevel level(log::categories.physics.sensor_tracker, 1);
  veldrin::testing::LogFile log;
  watcher->GetComponent<om::Mob>()->MoveTo(Point3(1, 0, 0));
  buffered_->Flush();
  bool logged = false;
  for (const std::string& line : log.Messages())
    logged = logged || line.find("refusing sensor bounds") != std::string::npos;
  EXPECT_TRUE(logged);
  SensorTracker* tracker = tree_->FindSensorTracker(watcher->GetObjectId(), sensor->GetObjectId());
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(tracker->GetTrackedTileCount(), 0u);
}

}  // namespace
}  // namespace veldrin::phys
