// Region trackers in a grid of the server's side: solid shapes, platforms,
// ladders, guards, modifiers and destinations placed by their entity's Mob.
#include "physics/region_tracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "om/components/destination.h"
#include "om/components/mob.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/movement_modifier_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/vertical_pathing_region.h"
#include "om/entity.h"
#include "om/entity_filter.h"
#include "physics/nav_grid.h"
#include "physics/tests/tracker_world.h"

namespace veldrin::phys {
namespace {

using csg::Cube3;
using csg::Cube3i;
using csg::Point3;
using csg::Point3i;
using csg::Region3;

// Both box helpers tag their result 0. A test that cares about the tag builds its Cube3 by hand.
Cube3 RealBox(double x0, double y0, double z0, double x1, double y1, double z1) {
  return Cube3(Point3(x0, y0, z0), Point3(x1, y1, z1), 0);
}

// The upper corner is exclusive: a box from 10 to 12 covers the cells 10 and 11 on that axis.
Cube3i IntBox(int x0, int y0, int z0, int x1, int y1, int z1) {
  return Cube3i(Point3i(x0, y0, z0), Point3i(x1, y1, z1), 0);
}

// Refuses the entities listed.
class DenyFilter : public om::EntityFilter {
 public:
  // Entities are matched by object id, so the filter holds no reference to the ones it refuses.
  explicit DenyFilter(std::set<int32_t> denied) : denied_(std::move(denied)) {}
  bool ConsiderEntity(const std::shared_ptr<om::Entity>& entity) override {
    // A null entity is let through, which also keeps GetObjectId from being called on it.
    return !entity || !denied_.count(entity->GetObjectId());
  }

 private:
  std::set<int32_t> denied_;
};

// Fixture for trackers made by the grid itself: a test places a component, then looks its tracker
// up here to compare what the tracker answers with what the grid's queries answer.
class RegionTrackerTest : public testing::TrackerWorldTest {
 protected:
  // The tracker the grid keeps for the component.
  RegionTracker* TrackerOf(const std::shared_ptr<om::Component>& component) {
    // Stays null when the entity has no region tracker; tests use that as the sign that a tracker
    // is gone.
    RegionTracker* found = nullptr;
    // The search goes by the component's entity, not by the component, so it suits entities that
    // carry a single region tracker. The result is a bare pointer to an object the grid keeps:
    // look it up again after anything that replaces or drops the tracker.
    grid_->GetTrackers().ForEachTrackerOfEntity(component->GetEntityPtr()->GetObjectId(),
                                                [&](CollisionTracker& tracker) {
                                                  // A tracker of another kind makes the cast null, and
                                                  // the callback then returns false to go on to the
                                                  // next. True ends the walk, so a match is not
                                                  // overwritten by a later tracker.
                                                  found = dynamic_cast<RegionTracker*>(&tracker);
                                                  return found != nullptr;
                                                });
    return found;
  }
};

TEST_F(RegionTrackerTest, ASolidShapeBlocksItsCellsInTheWorld) {
  // The region is given relative to the entity: 0..2, 0..1, 0..2 placed at (10, 5, 10) becomes
  // 10..12, 5..6, 10..12 in the world.
  const auto shape =
      Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 2, 1, 2)), Point3(10, 5, 10));
  RegionTracker* tracker = TrackerOf(shape);
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(tracker->GetType(), COLLISION);
  EXPECT_EQ(tracker->GetLastBounds(), IntBox(10, 5, 10, 12, 6, 12));
  // Two cells by one by two: the whole shape lies inside the asked box.
  EXPECT_EQ(tracker->GetOverlappingRegion(IntBox(0, 0, 0, 16, 16, 16)).GetArea(), 4);
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(11, 5, 11)));
  // x = 12 is the exclusive upper edge, the first cell past the shape; the next check does the
  // same upward with y = 6.
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(12, 5, 11)));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(11, 6, 11)));
  // The cells above a solid shape are standable.
  EXPECT_TRUE(grid_->GetQueries().IsStandable(Point3i(10, 6, 10)));

  // Moving the entity moves the shape: the base follows the Mob.
  shape->GetEntityPtr()->GetComponent<om::Mob>()->MoveTo(Point3(20, 5, 10));
  // The same tracker pointer is read after the move, so the tracker was updated in place and not
  // replaced.
  EXPECT_EQ(tracker->GetLastBounds(), IntBox(20, 5, 10, 22, 6, 12));
  // The cells left behind must be cleared as well as the new ones set.
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(11, 5, 11)));
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(21, 5, 11)));
}

TEST_F(RegionTrackerTest, APlatformSupportsOnlyOnItsTopRowButIntersectsWhole) {
  const auto shape =
      Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 2, 3, 2)), Point3(10, 5, 10));
  // The type is set before the tracker is looked up, because a type change puts another tracker in
  // place of the first.
  shape->SetRegionCollisionType(om::RegionCollisionShape::PLATFORM);
  RegionTracker* tracker = TrackerOf(shape);
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(tracker->GetType(), PLATFORM);
  // The shape is three high and stands at y = 5, so it spans 5..8 and its top row is 7..8. The
  // lower two rows are left out of the overlap.
  EXPECT_EQ(csg::ToFloat(tracker->GetOverlappingRegion(IntBox(0, 0, 0, 16, 16, 16))),
            Region3(RealBox(10, 7, 10, 12, 8, 12)));
  // This box lies between y = 5.3 and 5.7, below the supporting row, and still meets the platform:
  // Intersects goes by the whole shape where the overlap goes by the top row.
  EXPECT_TRUE(tracker->Intersects(RealBox(10.8, 5.3, 10.8, 11.2, 5.7, 11.2)));
  EXPECT_TRUE(grid_->GetQueries().IsSupport(Point3i(11, 7, 11)));
  EXPECT_FALSE(grid_->GetQueries().IsSupport(Point3i(11, 5, 11)));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(11, 6, 11)));
  // Cell 8 is the one resting on the supporting row 7.
  EXPECT_TRUE(grid_->GetQueries().IsStandable(Point3i(11, 8, 11)));
}

TEST_F(RegionTrackerTest, ALadderSupportsItsCells) {
  const auto ladder =
      Place<om::VerticalPathingRegion>(Region3(RealBox(0, 0, 0, 1, 4, 1)), Point3(3, 0, 3));
  ASSERT_NE(TrackerOf(ladder), nullptr);
  EXPECT_EQ(TrackerOf(ladder)->GetType(), LADDER);
  // A ladder four high supports at each height from 0 to 3, unlike a platform, which does so on
  // its top row.
  for (int y = 0; y < 4; ++y) EXPECT_TRUE(grid_->GetQueries().IsSupport(Point3i(3, y, 3))) << y;
  // Height 4 is the exclusive upper edge and already off the ladder.
  EXPECT_FALSE(grid_->GetQueries().IsSupport(Point3i(3, 4, 3)));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(3, 1, 3)));
}

TEST_F(RegionTrackerTest, AShapelessRegionIsFiledAsAPointWhereTheEntityStands) {
  // Flat boxes hold no space.
  Region3 flat;
  // Lower and upper y are both 0, so the box has an extent in x and z but no volume.
  flat.Add(RealBox(0, 0, 0, 2, 0, 2));
  const auto shape = Place<om::RegionCollisionShape>(flat, Point3(7.2, 3, -4.6));
  RegionTracker* tracker = TrackerOf(shape);
  ASSERT_NE(tracker, nullptr);
  // The position goes to the nearest whole cell: 7.2 to 7 and -4.6 to -5, where cutting off the
  // fraction would give -4. Equal corners make a box that marks a place and holds no cells.
  EXPECT_EQ(tracker->GetLastBounds(), Cube3i(Point3i(7, 3, -5), Point3i(7, 3, -5), 0));
  // The asked box reaches from z = -16 to 0 and so contains the point, yet there are no cells to
  // hand out.
  EXPECT_TRUE(tracker->GetOverlappingRegion(IntBox(0, 0, -16, 16, 16, 0)).IsEmpty());
}

TEST_F(RegionTrackerTest, AReplacedInnerBoxIsFollowedAndTheOldOneForgotten) {
  const auto shape =
      Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 1, 1, 1)), Point3(0, 0, 0));
  // This reference keeps the first box alive after the shape lets go of it, so that it can still
  // be written to below.
  const dm::SharedRegion3Box old = shape->GetRegion();
  const dm::SharedRegion3Box fresh = NewBox(Region3(RealBox(4, 0, 4, 5, 1, 5)));
  shape->SetRegion(fresh);
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(0, 0, 0)));
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(4, 0, 4)));

  // Writing into the new box, without touching the shape's field, must reach the tracker too: it
  // follows both which box the field holds and what is in that box.
  fresh->Set(Region3(RealBox(6, 0, 6, 7, 1, 7)));
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(6, 0, 6)));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(4, 0, 4)));

  // A change to the replaced box must neither set cells at 9 nor disturb the bounds, which stay on
  // the new box.
  old->Set(Region3(RealBox(9, 0, 9, 10, 1, 10)));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(9, 0, 9)));
  EXPECT_EQ(TrackerOf(shape)->GetLastBounds(), IntBox(6, 0, 6, 7, 1, 7));
}

TEST_F(RegionTrackerTest, AnEmptiedRegionFieldKeepsTheFilingButDropsTheCells) {
  const auto shape =
      Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 2, 1, 2)), Point3(3, 0, 3));
  ASSERT_TRUE(grid_->GetQueries().IsBlocked(Point3i(3, 0, 3)));
  int dirty = 0;
  // Counting starts after the shape is placed, so the tiles dirtied by placing it are not in the
  // sum.
  const core::Guard guard = grid_->GetTiles().OnTileDirty([&](const Point3i&) { ++dirty; });
  shape->SetRegion(nullptr);
  RegionTracker* tracker = TrackerOf(shape);
  ASSERT_NE(tracker, nullptr);
  // With no region to measure, the last bounds are kept, so the tracker stays filed where it was
  // even though it no longer meets anything there.
  EXPECT_EQ(tracker->GetLastBounds(), IntBox(3, 0, 3, 5, 1, 5));
  EXPECT_FALSE(tracker->Intersects(RealBox(3, 0, 3, 4, 1, 4)));
  // Reported once, so the tile under it is rebuilt without the cells.
  EXPECT_EQ(dirty, 1);
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(3, 0, 3)));
  // Emptied again: nothing more to rebuild.
  shape->SetRegion(nullptr);
  EXPECT_EQ(dirty, 1);
}

// A change that leaves the world boxes where they were still reaches the
// world region: a mover that stays on its voxel keeps its cells, and a new
// tag on the same boxes shows.
TEST_F(RegionTrackerTest, AChangeThatKeepsTheBoxesInPlaceStillReachesTheWorldRegion) {
  // Each case changes one thing, the position or the tag, and leaves the world boxes equal.
  struct Case {
    const char* name;
    Point3 moveTo;
    int tag;
  };
  // 10.3 and 9.8 both go to 10, so the first case ends on the voxel it started from. The second
  // keeps the position and changes the tag from 0 to 7.
  for (const Case& c : {Case{"moved inside its voxel", Point3(10.3, 5, 9.8), 0},
                        Case{"new tag, not moved", Point3(10, 5, 10), 7}}) {
    SCOPED_TRACE(c.name);
    const auto shape =
        Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 2, 1, 2)), Point3(10, 5, 10));
    RegionTracker* tracker = TrackerOf(shape);
    ASSERT_NE(tracker, nullptr);
    shape->GetEntityPtr()->GetComponent<om::Mob>()->MoveTo(c.moveTo);
    Region3 tagged;
    tagged.Add(Cube3(Point3(0, 0, 0), Point3(2, 1, 2), c.tag));
    // Set is called in both cases, even where the boxes and the tag equal the old ones, so an
    // update that finds nothing different must not lose the cells.
    shape->GetRegion()->Set(tagged);
    ASSERT_EQ(tracker->GetWorldRegion().GetContents().size(), 1u);
    // The expected box has tag 0 and must match in the tag 7 case too: comparing boxes leaves the
    // tag out, which is why it gets a check of its own.
    EXPECT_EQ(tracker->GetWorldRegion().GetContents()[0], RealBox(10, 5, 10, 12, 6, 12));
    EXPECT_EQ(tracker->GetWorldRegion().GetContents()[0].tag, c.tag);
    EXPECT_EQ(tracker->GetLastBounds(), IntBox(10, 5, 10, 12, 6, 12));
    EXPECT_EQ(tracker->GetOverlappingRegion(IntBox(0, 0, 0, 16, 16, 16)).GetArea(), 4);
    EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(11, 5, 11)));
    // Both passes share one grid. Moving this shape away frees the cells, so the next pass cannot
    // find them blocked by the shape of the last one.
    shape->GetEntityPtr()->GetComponent<om::Mob>()->MoveTo(Point3(40, 5, 40));
  }
}

TEST_F(RegionTrackerTest, ADestinationSetsNoBitsButIsFoundByEntityQueries) {
  const auto destination =
      Place<om::Destination>(Region3(RealBox(0, 0, 0, 2, 1, 2)), Point3(20, 0, 20));
  RegionTracker* tracker = TrackerOf(destination);
  ASSERT_NE(tracker, nullptr);
  // The type alone keeps a destination out of the blocked and support bits; its tracker is still
  // filed in the tiles, and the entity query finds it there.
  EXPECT_EQ(tracker->GetType(), NON_COLLISION);
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(20, 0, 20)));
  EXPECT_FALSE(grid_->GetQueries().IsSupport(Point3i(20, 0, 20)));
  std::vector<int32_t> found;
  grid_->GetTiles().GetEntitiesInCube(RealBox(20.5, 0.5, 20.5, 21, 1, 21),
                                      [&](const std::shared_ptr<om::Entity>& entity) {
                                        // Returning false asks for the rest of the matches, so an
                                        // entity reported twice would show up twice in the list.
                                        found.push_back(entity->GetObjectId());
                                        return false;
                                      });
  // Comparing the whole list checks that the destination is found, once, and nothing besides it.
  EXPECT_EQ(found, std::vector<int32_t>{destination->GetEntityPtr()->GetObjectId()});
}

TEST_F(RegionTrackerTest, AModifierChangesSpeedAndGoesToZeroWithItsComponent) {
  auto modifier =
      Place<om::MovementModifierShape>(Region3(RealBox(0, 0, 0, 2, 1, 2)), Point3(0, 0, 0));
  modifier->SetModifier(0.5f);
  modifier->SetNavPreferenceModifier(-0.25f);
  // The two factors are on the derived tracker, so the cast also checks that the grid made the
  // right kind for this component.
  auto* tracker = dynamic_cast<MovementModifierShapeTracker*>(TrackerOf(modifier));
  ASSERT_NE(tracker, nullptr);
  EXPECT_FLOAT_EQ(tracker->GetModifier(), 0.5f);
  EXPECT_FLOAT_EQ(tracker->GetNavPreferenceModifier(), -0.25f);
  // The factors are read when the tile builds; a region change rebuilds.
  modifier->GetRegion()->Set(Region3(RealBox(0, 0, 0, 2, 1, 3)));
  // The speed is 1 plus the modifier, 1 + 0.5 = 1.5. Cell z = 2 belongs to the shape only since
  // the region grew from 2 to 3 deep, so the answer proves the tile was rebuilt.
  EXPECT_FLOAT_EQ(grid_->GetQueries().GetMovementSpeedModifier(Point3i(1, 0, 2)), 1.5f);
  // Outside the shape the speed is the neutral 1.
  EXPECT_FLOAT_EQ(grid_->GetQueries().GetMovementSpeedModifier(Point3i(3, 0, 3)), 1.0f);
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(1, 0, 1)));

  // Removing the component drops the grid's tracker; one that outlives
  // its component answers 0.
  const auto entity = modifier->GetEntityPtr();
  // A second tracker, made directly and never initialized, is held by the test, so it remains when
  // the grid drops its own. The entity was taken beforehand because it is reached through the
  // component, which is let go below.
  const auto outliving = std::make_shared<MovementModifierShapeTracker>(*grid_, entity, modifier);
  entity->RemoveComponent(om::MovementModifierShape::kClassName);
  // The test's own reference has to go as well, or the component would live on and the tracker
  // would still find its factors. That they turn 0 shows the tracker does not keep its component
  // alive.
  modifier.reset();
  EXPECT_EQ(TrackerCount(entity), 0);
  EXPECT_FLOAT_EQ(grid_->GetQueries().GetMovementSpeedModifier(Point3i(1, 0, 2)), 1.0f);
  EXPECT_FLOAT_EQ(outliving->GetModifier(), 0.0f);
  EXPECT_FLOAT_EQ(outliving->GetNavPreferenceModifier(), 0.0f);
  EXPECT_TRUE(outliving->GetOverlappingRegion(IntBox(0, 0, 0, 16, 16, 16)).IsEmpty());
}

TEST_F(RegionTrackerTest, AGuardAsksItsFilterInsideItsRegionOnly) {
  // Both mobs have the same collision type, so only the id in the filter can tell them apart.
  const auto mover = MakeMob(R"({"mob_collision_type": "humanoid"})");
  const auto friendly = MakeMob(R"({"mob_collision_type": "humanoid"})");
  auto guard = Place<om::MovementGuardShape>(Region3(RealBox(0, 0, 0, 1, 2, 1)), Point3(5, 0, 5));
  guard->SetFilterResultCache(
      std::make_shared<DenyFilter>(std::set<int32_t>{mover->GetObjectId()}));
  auto* tracker = dynamic_cast<MovementGuardShapeTracker*>(TrackerOf(guard));
  ASSERT_NE(tracker, nullptr);
  EXPECT_FALSE(tracker->CanPassThrough(mover, Point3i(5, 1, 5)));
  EXPECT_TRUE(tracker->CanPassThrough(friendly, Point3i(5, 1, 5)));
  // x = 6 is just past the guard's box 5..6. The refused mover passes there because the filter has
  // no say outside the region.
  EXPECT_TRUE(tracker->CanPassThrough(mover, Point3i(6, 1, 5)));
  EXPECT_FALSE(grid_->GetQueries().IsGuardPassable(mover, Point3i(5, 0, 5)));
  EXPECT_TRUE(grid_->GetQueries().IsGuardPassable(friendly, Point3i(5, 0, 5)));
  // A guard stops chosen entities through the passable query; it does not block its cells for all.
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(5, 0, 5)));

  // A tracker that outlives its component refuses everyone.
  const auto entity = guard->GetEntityPtr();
  const auto outliving = std::make_shared<MovementGuardShapeTracker>(*grid_, entity, guard);
  // Checked while the component lives, so the refusal of the same mob at the same cell below can
  // come only from the component being gone.
  EXPECT_TRUE(outliving->CanPassThrough(friendly, Point3i(5, 1, 5)));
  entity->RemoveComponent(om::MovementGuardShape::kClassName);
  guard.reset();
  EXPECT_FALSE(outliving->CanPassThrough(friendly, Point3i(5, 1, 5)));
  // This cell is outside the region, where a tracker with a live component lets the mover through.
  // Without one, the region no longer matters.
  EXPECT_FALSE(outliving->CanPassThrough(mover, Point3i(6, 1, 5)));
}

TEST_F(RegionTrackerTest, ACollisionTypeChangeReplacesTheTracker) {
  const auto shape =
      Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 1, 1, 1)), Point3(2, 0, 2));
  ASSERT_TRUE(grid_->GetQueries().IsBlocked(Point3i(2, 0, 2)));
  const struct {
    om::RegionCollisionShape::RegionCollisionTypes type;
    // -1 stands for no tracker at all.
    int kind;
    bool blocked;
    bool support;
  } kSteps[] = {
      {om::RegionCollisionShape::NONE, NON_COLLISION, false, false},
      {om::RegionCollisionShape::PLATFORM, PLATFORM, false, true},
      {om::RegionCollisionShape::SOLID, COLLISION, true, true},
      {static_cast<om::RegionCollisionShape::RegionCollisionTypes>(7), -1, false, false},
      {om::RegionCollisionShape::SOLID, COLLISION, true, true},
  };
  // The steps run on one shape, so each starts from the state the last one left. The value 7
  // leaves the shape without a tracker, and the SOLID after it must make one from nothing.
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.kind);
    shape->SetRegionCollisionType(step.type);
    // Looked up anew in each step, since the type change has replaced or dropped the one before.
    RegionTracker* tracker = TrackerOf(shape);
    EXPECT_EQ(tracker ? tracker->GetType() : -1, step.kind);
    EXPECT_EQ(grid_->GetQueries().IsBlocked(Point3i(2, 0, 2)), step.blocked);
    // The shape is one cell high, so its top row is the cell asked about and a platform supports
    // there just as a solid does.
    EXPECT_EQ(grid_->GetQueries().IsSupport(Point3i(2, 0, 2)), step.support);
  }
  // Out of the world, a type change makes no tracker again.
  grid_->GetTrackers().RemoveEntity(shape->GetEntityPtr()->GetObjectId());
  // The component still exists and still reports its change, but its entity is no longer in the
  // grid, so the change must not bring it back.
  shape->SetRegionCollisionType(om::RegionCollisionShape::PLATFORM);
  EXPECT_EQ(TrackerOf(shape), nullptr);
  EXPECT_FALSE(grid_->GetQueries().IsSupport(Point3i(2, 0, 2)));
}

TEST_F(RegionTrackerTest, ARegionWithNoPlaceInTheGridIsRefusedWithALine) {
  const struct {
    const char* name;
    // The two boxes fail differently. 1e12 is beyond a 32-bit cell coordinate, while the corners
    // at 1e6 fit but span two million by two million cells.
    Cube3 box;
    Point3 position;
  } kCases[] = {
      {"far away", RealBox(1e12, 0, 0, 1e12 + 1, 1, 1), Point3()},
      {"huge", RealBox(-1e6, 0, -1e6, 1e6, 1, 1e6), Point3()},
  };
  veldrin::testing::ScopedCategoryLevel level(log::categories.physics.navgrid, 1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A log of its own for each case, so the line written for one cannot pass for the other's.
    veldrin::testing::LogFile log;
    Region3 region;
    region.Add(c.box);
    const auto shape = Place<om::RegionCollisionShape>(region, c.position);
    RegionTracker* tracker = TrackerOf(shape);
    // A refused region still has a tracker. It sets no cells but goes on following the component,
    // which lets the shape recover below.
    ASSERT_NE(tracker, nullptr);
    bool logged = false;
    for (const std::string& line : log.Messages())
      logged = logged || line.find("refusing the region of ") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_FALSE(tracker->Intersects(RealBox(0, 0, 0, 1, 1, 1)));
    EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(0, 0, 0)));
    // Given a sane place again, it takes it.
    shape->GetEntityPtr()->GetComponent<om::Mob>()->MoveTo(Point3());
    shape->GetRegion()->Set(Region3(RealBox(0, 0, 0, 1, 1, 1)));
    EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(0, 0, 0)));
    // Cell (0, 0, 0) is blocked by now, and the next case expects it free, so the entity is taken
    // out before the loop goes on.
    grid_->GetTrackers().RemoveEntity(shape->GetEntityPtr()->GetObjectId());
    EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(0, 0, 0)));
  }
}

TEST_F(RegionTrackerTest, EveryKindHandsTheCellsOfItsOverlapWithoutACopy) {
  // Boxes with fractional corners over several tiles, placed off the grid.
  Region3 region;
  region.Add(RealBox(-3.5, 0, -2.2, 20.3, 2, 5));
  region.Add(RealBox(5, 3.5, 5, 7.5, 9, 40));
  region.Add(RealBox(30, -4, 30, 31, 20, 31));
  const Point3 at(2.3, 1, -6.6);
  // One component of each class over the same region and position, so the kinds differ only in how
  // they treat it.
  std::vector<std::shared_ptr<om::Component>> components = {
      Place<om::RegionCollisionShape>(region, at), Place<om::VerticalPathingRegion>(region, at),
      Place<om::MovementGuardShape>(region, at), Place<om::MovementModifierShape>(region, at),
      Place<om::Destination>(region, at)};
  const auto platform = Place<om::RegionCollisionShape>(region, at);
  platform->SetRegionCollisionType(om::RegionCollisionShape::PLATFORM);
  components.push_back(platform);
  const auto emptied = Place<om::RegionCollisionShape>(region, at);
  // A tracker that has bounds but no region, followed below by one whose region is refused: both
  // must hand out nothing without failing.
  emptied->SetRegion(nullptr);
  components.push_back(emptied);
  Region3 far;
  far.Add(RealBox(1e12, 0, 0, 1e12 + 1, 1, 1));
  components.push_back(Place<om::RegionCollisionShape>(far, at));

  // The first box lies across tile borders; the second has equal x corners and so is empty.
  std::vector<Cube3i> bounds = {IntBox(-5, -1, -5, 9, 4, 30), IntBox(0, 0, 0, 0, 4, 4)};
  // Adds 4 x 3 x 4 = 48 boxes of 16 cells a side, from -16 up to 48 in x and z and up to 32 in y.
  // They include negative coordinates and boxes the region does not reach.
  for (int x = -1; x <= 2; ++x)
    for (int y = -1; y <= 1; ++y)
      for (int z = -1; z <= 2; ++z)
        bounds.push_back(IntBox(x * 16, y * 16, z * 16, x * 16 + 16, y * 16 + 16, z * 16 + 16));
  for (const auto& component : components) {
    RegionTracker* tracker = TrackerOf(component);
    ASSERT_NE(tracker, nullptr);
    SCOPED_TRACE(::testing::Message() << "tracker type " << tracker->GetType());
    for (const Cube3i& b : bounds) testing::ExpectHandedCellsAreTheOverlap(*tracker, b);
  }
}

// The integer form over a box of the test's own, followed through a deep
// region guard as the components' trackers follow theirs.
class IntegerBoxTracker : public IntegerRegionTracker {
 public:
  IntegerBoxTracker(NavGrid& grid, TrackerType type, const std::shared_ptr<om::Entity>& entity,
                    std::shared_ptr<dm::Boxed<dm::SharedRegion3iBox, 5>> outer)
      : IntegerRegionTracker(grid, type, entity), outer_(std::move(outer)) {}
  // The base is set up first, then the trace is handed over. A deep trace covers the outer box,
  // which says which inner box is in use, and the contents of that inner box.
  void Initialize() override {
    CollisionTracker::Initialize();
    TrackRegion(om::DeepTraceRegion(*outer_, "integer box tracker", GetTraceCategory()));
  }
  // Read from the outer box on each call and not stored, so a replaced inner box is seen at once.
  SharedBox GetRegion() const override { return outer_->Get(); }

 private:
  std::shared_ptr<dm::Boxed<dm::SharedRegion3iBox, 5>> outer_;
};

TEST_F(RegionTrackerTest, TheIntegerFormFollowsItsBoxWithoutRounding) {
  const auto entity = TrackedMob(R"({"mob_collision_type": "none"})", Point3(10, 5, 10));
  placed_.push_back(entity);
  // No component holds such a box, so the store has no allocator for it.
  using Outer = dm::Boxed<dm::SharedRegion3iBox, 5>;
  // Must come before the AllocObject call for this type, which relies on the registered function
  // to make the object.
  store_.RegisterAllocator(Outer::GetObjectTypeStatic(), [] { return std::make_shared<Outer>(); });
  const auto outer = store_.AllocObject<Outer>();
  const auto inner = store_.AllocObject<dm::Region3iBox>();
  inner->Set(csg::Region3i(IntBox(0, 0, 0, 2, 1, 2)));
  outer->Set(inner);
  const auto tracker = std::make_shared<IntegerBoxTracker>(*grid_, COLLISION, entity, outer);
  // The tracker is built by hand here, so the test makes this call itself; the region trace starts
  // in it.
  tracker->Initialize();

  EXPECT_EQ(tracker->GetLastBounds(), IntBox(10, 5, 10, 12, 6, 12));
  EXPECT_EQ(tracker->GetWorldRegion(), csg::Region3i(IntBox(10, 5, 10, 12, 6, 12)));
  EXPECT_EQ(tracker->GetOverlappingRegion(IntBox(0, 0, 0, 16, 16, 16)).GetArea(), 4);
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(11, 5, 11)));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(12, 5, 11)));
  // Real boxes are rounded outward to whole cells before the test.
  const struct {
    // 11.9..12.5 widens to 11..13 and takes in cell 11, so it meets the shape; 12.1..12.5 widens
    // to 12..13 and does not. The last box starts at y = 6, the shape's exclusive top, and
    // touching a face does not count as meeting.
    Cube3 box;
    bool meets;
  } boxes[] = {
      {RealBox(11.2, 5.2, 11.2, 11.4, 5.4, 11.4), true},
      {RealBox(11.9, 5.1, 10.5, 12.5, 5.9, 10.9), true},
      {RealBox(12.1, 5.1, 10.5, 12.5, 5.9, 10.9), false},
      {RealBox(10, 6.0, 10, 12, 7, 12), false},
  };
  for (const auto& b : boxes) EXPECT_EQ(tracker->Intersects(b.box), b.meets) << b.box;
  Region3 around(RealBox(0, 0, 0, 20, 10, 20));
  tracker->ClipRegion(around);
  // Clipping takes the tracker's cells out of the region passed in: 4000 less the 4 of the shape
  // leaves 3996.
  EXPECT_EQ(around.GetArea(), 20 * 10 * 20 - 4);

  // A change inside the box is followed; the grid sees the new cells.
  inner->Set(csg::Region3i(IntBox(0, 0, 0, 1, 2, 1)));
  // The new box is one cell wide and two high, so the bounds shrink in x and z and grow in y from
  // 6 to 7.
  EXPECT_EQ(tracker->GetLastBounds(), IntBox(10, 5, 10, 11, 7, 11));
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(Point3i(10, 6, 10)));
  // This cell belonged to the old box and must be given up.
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(Point3i(11, 5, 11)));
}

}  // namespace
}  // namespace veldrin::phys
