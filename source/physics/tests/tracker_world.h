#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/config_fixture.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/region_boxes.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/json/node.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"
#include "resources/resource_manager.h"

namespace veldrin::phys::testing {

// Each voxel of the boxes a tracker hands through VisitCells, clipped to
// `bounds`, with how many of them hold it; the same of its overlapping
// region there. They must agree.
inline void ExpectHandedCellsAreTheOverlap(const CollisionTracker& tracker,
                                           const csg::Cube3i& bounds) {
  SCOPED_TRACE(::testing::Message() << "bounds " << bounds);
  using Counts = std::map<csg::Point3i, int>;
  const auto count = [&](const csg::Region3i& region, Counts& counts) {
    for (const csg::Cube3i& box : region.GetContents()) {
      const csg::Cube3i c = box & bounds;
      for (int x = c.min.x; x < c.max.x; ++x)
        for (int y = c.min.y; y < c.max.y; ++y)
          for (int z = c.min.z; z < c.max.z; ++z) ++counts[csg::Point3i(x, y, z)];
    }
  };
  Counts handed, overlap;
  int visits = 0;
  tracker.VisitCells(bounds, [&](const csg::Region3i& cells) {
    ++visits;
    count(cells, handed);
  });
  count(tracker.GetOverlappingRegion(bounds), overlap);
  EXPECT_LE(visits, 1);
  EXPECT_EQ(handed, overlap);
}

// The server's side: a store with its synchronous (0) and buffered (6)
// tracers, a root entity, and the grid over them. Entity definitions live
// in a mod of the test's own, so the grid's entity flags read real JSON.
class TrackerWorldTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    Load(core::Config::GetInstance());
    WriteModFile("manifest.json", R"({"info": {"version": 3}})");
    res::ResourceManager::GetInstance().Reset();
    om::RegisterObjectTypes(store_);
    store_.AddTracer(std::make_shared<dm::TracerSync>("sync"), 0);
    buffered_ = std::make_shared<dm::TracerBuffered>("sim sensors", store_);
    store_.AddTracer(buffered_, 6);
    root_entity_ = store_.AllocObject<om::Entity>();
    grid_ = std::make_unique<NavGrid>(0, 6);
    grid_->SetRootEntity(root_entity_);
  }
  void TearDown() override {
    placed_.clear();
    grid_.reset();
    root_entity_.reset();
    buffered_.reset();
    res::ResourceManager::GetInstance().Reset();
    ConfigFixture::TearDown();
  }

  void WriteModFile(const std::string& path, const std::string& text) {
    const std::filesystem::path file = root_ / "mods" / "physics_test" / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  static json::Node Json(const std::string& text) {
    json::Node node;
    std::string error;
    EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
    return node;
  }

  // An entity whose Mob loads from `mobJson`, at `position`, not yet
  // handed to the grid.
  std::shared_ptr<om::Entity> MakeMob(const std::string& mobJson,
                                      const csg::Point3& position = csg::Point3()) {
    const auto entity = store_.AllocObject<om::Entity>();
    const auto mob = entity->AddComponent<om::Mob>();
    mob->LoadFromJson(Json(mobJson));
    mob->MoveTo(position);
    return entity;
  }
  std::shared_ptr<om::Entity> TrackedMob(const std::string& mobJson,
                                         const csg::Point3& position = csg::Point3()) {
    const auto entity = MakeMob(mobJson, position);
    grid_->GetTrackers().TrackComponent(entity->GetComponent<om::Mob>());
    return entity;
  }

  dm::SharedRegion3Box NewBox(const csg::Region3& region) {
    const auto box = store_.AllocObject<dm::Region3Box>();
    box->Set(region);
    return box;
  }
  // An entity at `position` whose Mob loads from `mobJson` and whose
  // component T holds `region`, both handed to the grid; kept for the test.
  template <typename T>
  std::shared_ptr<T> Place(const csg::Region3& region, const csg::Point3& position,
                           const std::string& mobJson = R"({"mob_collision_type": "none"})") {
    const auto entity = TrackedMob(mobJson, position);
    placed_.push_back(entity);
    const auto component = entity->AddComponent<T>();
    component->SetRegion(NewBox(region));
    grid_->GetTrackers().TrackComponent(component);
    return component;
  }

  // How many trackers the grid keeps for the entity.
  int TrackerCount(const std::shared_ptr<om::Entity>& entity) {
    int count = 0;
    grid_->GetTrackers().ForEachTrackerOfEntity(entity->GetObjectId(), [&](CollisionTracker&) {
      ++count;
      return false;
    });
    return count;
  }

  dm::Store store_{1, "game"};
  std::shared_ptr<dm::TracerBuffered> buffered_;
  std::shared_ptr<om::Entity> root_entity_;
  std::unique_ptr<NavGrid> grid_;
  std::vector<std::shared_ptr<om::Entity>> placed_;
};

}  // namespace veldrin::phys::testing
