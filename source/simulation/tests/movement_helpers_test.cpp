// Adjacent regions, line walks, direct paths and path pruning, over
// entities in a real store and hand-built voxel worlds.
#include "simulation/jobs/movement_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/static_string.h"
#include "core/tests/log_file.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "csg/util.h"
#include "dm/boxed.h"
#include "dm/record.h"
#include "dm/region_boxes.h"
#include "dm/store.h"
#include "om/components/destination.h"
#include "om/components/mob.h"
#include "om/components/region_collision_shape.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"

namespace veldrin::simulation {
namespace {

using csg::Cube3;
using csg::Cube3i;
using csg::Point3;
using csg::Point3i;
using csg::Region3;
using EntityPtr = std::shared_ptr<om::Entity>;
using Points = MovementHelper::Points;

// Passed as the helper's level where a test does not look at the log; the message test below shows
// level 4 silent and level 5 writing for a null target.
constexpr int kQuiet = 0;

// Spreads a region into its unit cells, so two regions compare equal however they are cut into
// cubes. The upper corner is exclusive: a cube from (0, 0, 0) to (2, 1, 1) gives (0, 0, 0) and (1,
// 0, 0).
std::set<Point3i> Cells(const Region3& region) {
  std::set<Point3i> cells;
  for (const Cube3& real : region.GetContents()) {
    const Cube3i box = csg::ToInt(real);
    for (int x = box.min.x; x < box.max.x; ++x)
      for (int y = box.min.y; y < box.max.y; ++y)
        for (int z = box.min.z; z < box.max.z; ++z) cells.insert(Point3i(x, y, z));
  }
  return cells;
}

// The second corner lies one past the last voxel on each axis, so a single voxel at (3, 1, 4) is
// written Box(3, 1, 4, 4, 2, 5).
Cube3i Box(int x0, int y0, int z0, int x1, int y1, int z1) {
  return Cube3i(Point3i(x0, y0, z0), Point3i(x1, y1, z1), 0);
}

// A fixed box of solid or support voxels, filed as the terrain and ladder
// trackers file theirs.
class BoxTracker : public phys::CollisionTracker {
 public:
  // Construction leaves `bounds_` at its default; the box's extent is reported to the grid by
  // MarkChanged, which has to be called afterwards.
  BoxTracker(phys::NavGrid& grid, phys::TrackerType type, const EntityPtr& entity,
             const Cube3i& box)
      : CollisionTracker(grid, type, entity), shape_(box) {}
  // Hands the grid the bounds it was last told about. The destructor calls into the grid, so the
  // grid has to outlive its trackers.
  ~BoxTracker() override { GetNavGrid().OnTrackerDestroyed(*this, bounds_); }

  csg::Region3i GetOverlappingRegion(const Cube3i& bounds) const override {
    return shape_ & bounds;
  }
  bool Intersects(const Cube3& box) const override { return csg::ToFloat(shape_).Intersects(box); }
  using CollisionTracker::Intersects;
  void ClipRegion(Region3& region) const override { region.Subtract(csg::ToFloat(shape_)); }
  // The grid gets the old bounds and the new ones together, so `bounds_` may be overwritten only
  // after the call; storing first would make both arguments the same and lose the area being left.
  void MarkChanged() override {
    const Cube3 bounds = csg::ToFloat(shape_.GetBounds());
    GetNavGrid().OnTrackerBoundsChanged(bounds_, bounds, *this);
    bounds_ = bounds;
  }

 private:
  csg::Region3i shape_;
  // The bounds last reported to the grid, which may lag behind `shape_` until MarkChanged runs.
  Cube3 bounds_;
};

// A root entity (object id 1) and a grid; entities stand on the root.
class MovementHelperTest : public ::testing::Test {
 protected:
  // Types are registered before the first allocation. The root has to be the first object
  // allocated, since it is its object id that makes it the root; allocating anything earlier would
  // take that id.
  MovementHelperTest() {
    om::RegisterObjectTypes(store_);
    root_ = store_.AllocObject<om::Entity>();
    root_->AddComponent<om::Mob>();
  }

  // The fixture holds a reference to each entity until the test ends, so a test may drop its own
  // pointer. The entity starts without a mob, which several tests use as a case of its own.
  EntityPtr NewEntity() {
    entities_.push_back(store_.AllocObject<om::Entity>());
    return entities_.back();
  }
  // Puts an entity in the world by parenting its mob to the root. An entity whose chain of parents
  // does not reach the root counts as outside the world, whatever its location says.
  EntityPtr Place(const Point3& location,
                  om::Mob::MobCollisionTypes type = om::Mob::MobCollisionTypes::NONE) {
    const EntityPtr entity = NewEntity();
    const auto mob = entity->AddComponent<om::Mob>();
    mob->SetParent(root_);
    mob->SetMobCollisionType(type);
    mob->MoveTo(location);
    return entity;
  }
  // Each box gets an entity of its own, and is reported to the grid at once so that the next query
  // already sees it.
  void Fill(phys::TrackerType type, const Cube3i& box) {
    trackers_.push_back(std::make_shared<BoxTracker>(grid_, type, NewEntity(), box));
    trackers_.back()->MarkChanged();
  }
  // A floor whose top is y = 0, standable at y = 1.
  void Floor() { Fill(phys::TERRAIN, Box(-16, 0, -16, 32, 1, 32)); }

  // Sets a region field by its name, going through the record's field list and the store rather
  // than through the component's methods. Each call allocates a new box and points the field at
  // it, so a second call replaces the earlier region. The ASSERT and FAIL here return from this
  // function only; the calling test goes on with a failure recorded.
  void SetRegionField(dm::Record& record, const char* name, const Region3& region) {
    const auto boxed = store_.AllocObject<dm::Region3Box>();
    boxed->Set(region);
    const core::StaticString wanted(name);
    for (const dm::Record::Field& field : record.GetFields()) {
      if (field.name != wanted) continue;
      auto* box =
          dynamic_cast<dm::Boxed<dm::SharedRegion3Box, 5>*>(store_.FetchStaticObject(field.id));
      ASSERT_NE(box, nullptr) << name;
      box->Set(boxed);
      return;
    }
    FAIL() << "no field " << name;
  }

  // Members are destroyed in reverse order, and the order below relies on it: trackers go first
  // and can still report to the grid, then the entities are released while the store is alive.
  dm::Store store_{1, "game"};
  phys::NavGrid grid_{0, 6};
  EntityPtr root_;
  std::vector<EntityPtr> entities_;
  std::vector<std::shared_ptr<BoxTracker>> trackers_;
  MovementHelper helper_{kQuiet};
};

// The cells sharing a side with `p` on the same level: no diagonals, nothing above or below.
std::set<Point3i> Neighbours(const Point3i& p) {
  return {p + Point3i(-1, 0, 0), p + Point3i(1, 0, 0), p + Point3i(0, 0, -1), p + Point3i(0, 0, 1)};
}

// ---- adjacent regions ----

TEST_F(MovementHelperTest, AnItemIsReachedFromTheFourCellsBesideItsGridLocation) {
  // The other tests place their entities under this root, so what follows means nothing unless it
  // is recognised as one.
  ASSERT_TRUE(om::IsRootEntity(root_));
  // The location rounds to the nearest voxel on each axis: 3.4 goes to 3 and 5.6 to 6, so the
  // neighbours are those of (3, 1, 6).
  const EntityPtr item = Place(Point3(3.4, 1, 5.6));
  const Region3 region = helper_.GetRegionAdjacentToEntity(nullptr, item);
  EXPECT_EQ(Cells(region), Neighbours(Point3i(3, 1, 6)));
  // Cells() would hide overlapping or merged cubes; the count shows that the region is held as
  // four separate ones.
  EXPECT_EQ(region.GetContents().size(), 4u);
}

TEST_F(MovementHelperTest, TargetsThatCannotBeReachedGiveAnEmptyRegion) {
  const EntityPtr noMob = NewEntity();
  const EntityPtr onBone = Place(Point3(1, 1, 1));
  onBone->GetComponent<om::Mob>()->SetBone("hand");
  const EntityPtr loose = NewEntity();
  loose->AddComponent<om::Mob>()->MoveTo(Point3(2, 1, 2));  // no parent: not in the world
  const EntityPtr carried = NewEntity();
  // Has a parent, but the chain ends at `loose` and not at the root.
  carried->AddComponent<om::Mob>()->SetParent(loose);

  struct Case {
    const char* name;
    EntityPtr target;
  };
  for (const Case& c : {Case{"none", nullptr}, Case{"no mob", noMob}, Case{"on a bone", onBone},
                        Case{"no parent", loose}, Case{"outside the world", carried}}) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(helper_.GetRegionAdjacentToEntity(nullptr, c.target).IsEmpty());
    // A value no query here would produce; finding it unchanged afterwards shows that a failed
    // call leaves the output alone.
    Point3 out(7, 7, 7);
    EXPECT_FALSE(
        helper_.GetClosestPointAdjacentToEntity(grid_, Point3(0, 0, 0), nullptr, c.target, out));
    EXPECT_EQ(out, Point3(7, 7, 7));
  }
}

TEST_F(MovementHelperTest, ADestinationsAdjacentRegionIsPlacedInTheWorld) {
  const EntityPtr target = Place(Point3(10, 0, 10));
  const auto destination = target->AddComponent<om::Destination>();
  // A destination without an adjacent region is passed over.
  EXPECT_EQ(Cells(helper_.GetRegionAdjacentToEntity(nullptr, target)),
            Neighbours(Point3i(10, 0, 10)));

  // Regions are given relative to the entity at (10, 0, 10). The first box holds local (0, 0, -1)
  // and (1, 0, -1), which become (10, 0, 9) and (11, 0, 9); the second holds (-1, 0, 0), which
  // becomes (9, 0, 10).
  Region3 adjacent(csg::ToFloat(Box(0, 0, -1, 2, 1, 0)));
  adjacent.Add(csg::ToFloat(Box(-1, 0, 0, 0, 1, 1)));
  SetRegionField(*destination, "adjacent", adjacent);
  // The shape's region does not count once the destination answers.
  const auto shape = target->AddComponent<om::RegionCollisionShape>();
  // Much larger than the adjacent region, so its sides would show up in the result if it were
  // used.
  SetRegionField(*shape, "region", Region3(csg::ToFloat(Box(0, 0, 0, 5, 5, 5))));

  EXPECT_EQ(Cells(helper_.GetRegionAdjacentToEntity(nullptr, target)),
            (std::set<Point3i>{{10, 0, 9}, {11, 0, 9}, {9, 0, 10}}));
}

TEST_F(MovementHelperTest, ARegionShapeIsReachedFromItsFourSidesOverItsWholeHeight) {
  const EntityPtr target = Place(Point3(10, 0, 10));
  const auto shape = target->AddComponent<om::RegionCollisionShape>();
  // Fractional corners round outward to (0, 0, 0) - (2, 2, 2).
  SetRegionField(*shape, "region", Region3(Cube3(Point3(0.2, 0, 0.2), Point3(1.5, 1.5, 1.5))));

  // The rounded shape covers x and z from 10 to 11 and y from 0 to 1. Its sides are therefore x =
  // 9, x = 12, z = 9 and z = 12, two cells wide and two high: 16 cells, with the corner columns
  // left out.
  std::set<Point3i> expected;
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 2; ++i) {
      expected.insert({10 - 1, y, 10 + i});
      expected.insert({10 + 2, y, 10 + i});
      expected.insert({10 + i, y, 10 - 1});
      expected.insert({10 + i, y, 10 + 2});
    }
  EXPECT_EQ(Cells(helper_.GetRegionAdjacentToEntity(nullptr, target)), expected);
}

TEST_F(MovementHelperTest, OnlyAHumanoidReachesTwoBelowATargetThatAllowsIt) {
  const EntityPtr target = Place(Point3(3, 5, 5));
  const EntityPtr humanoid = Place(Point3(0, 1, 0), om::Mob::HUMANOID);
  const EntityPtr tiny = Place(Point3(0, 1, 0), om::Mob::TINY);
  const std::set<Point3i> level = Neighbours(Point3i(3, 5, 5));
  // The four level cells with the two below each: y = 5, 4 and 3, twelve cells together.
  std::set<Point3i> deep;
  for (const Point3i& p : level)
    for (int dy = 0; dy <= 2; ++dy) deep.insert(p - Point3i(0, dy, 0));

  // Being a humanoid is not enough: until the target allows vertical adjacency, the region stays
  // on its level.
  EXPECT_EQ(Cells(helper_.GetRegionAdjacentToEntity(humanoid, target)), level);
  target->GetComponent<om::Mob>()->SetAllowVerticalAdjacent(true);
  EXPECT_EQ(Cells(helper_.GetRegionAdjacentToEntity(humanoid, target)), deep);
  EXPECT_EQ(Cells(helper_.GetRegionAdjacentToEntity(tiny, target)), level);
  // A mover without a mob has no collision type to read and is given the level region, as is a
  // null mover below.
  EXPECT_EQ(Cells(helper_.GetRegionAdjacentToEntity(NewEntity(), target)), level);
  EXPECT_EQ(Cells(helper_.GetRegionAdjacentToEntity(nullptr, target)), level);
}

// ---- closest reachable point, on the grid ----

TEST_F(MovementHelperTest, TheClosestPointSkipsCellsThatAreBlockedOrUnsupported) {
  Floor();
  const EntityPtr target = Place(Point3(4, 1, 4));
  const EntityPtr mover = Place(Point3(0, 1, 1), om::Mob::TINY);
  Point3 out;
  // From (0, 1, 1) the squared distances to the four cells are 18 for (3, 1, 4), 20 for (4, 1, 3),
  // 32 for (4, 1, 5) and 34 for (5, 1, 4). They all differ, so each expected answer is
  // unambiguous.
  ASSERT_TRUE(helper_.GetClosestPointAdjacentToEntity(grid_, Point3(0, 1, 1), mover, target, out));
  EXPECT_EQ(out, Point3(3, 1, 4));

  Fill(phys::COLLISION, Box(3, 1, 4, 4, 2, 5));  // a crate in that cell
  ASSERT_TRUE(helper_.GetClosestPointAdjacentToEntity(grid_, Point3(0, 1, 1), mover, target, out));
  // With (3, 1, 4) blocked the next nearest cell is taken.
  EXPECT_EQ(out, Point3(4, 1, 3));

  // Raised over a hole in nothing: none of its cells has a floor.
  const EntityPtr floating = Place(Point3(4, 6, 4));
  out = Point3(7, 7, 7);
  EXPECT_FALSE(
      helper_.GetClosestPointAdjacentToEntity(grid_, Point3(0, 1, 1), mover, floating, out));
  EXPECT_EQ(out, Point3(7, 7, 7));
}

TEST_F(MovementHelperTest, TheGridKeepsTheStandablePartOfTheAdjacentRegion) {
  Floor();
  Fill(phys::COLLISION, Box(3, 1, 4, 4, 2, 5));  // a crate in one of the four cells
  const EntityPtr target = Place(Point3(4, 1, 4));
  const EntityPtr mover = Place(Point3(0, 1, 1), om::Mob::HUMANOID);
  // The grid's query gets its adjacent cells from this source, so it has to be set before the
  // query is made.
  grid_.GetQueries().SetAdjacentRegionSource(std::make_shared<MovementHelperAdjacentRegions>());
  std::set<Point3i> expected = Neighbours(Point3i(4, 1, 4));
  expected.erase(Point3i(3, 1, 4));
  EXPECT_EQ(Cells(grid_.GetQueries().GetStandableRegionAdjacentToEntity(mover, target)), expected);
}

TEST_F(MovementHelperTest, ATargetOnAPillarIsReachedFromALadderOrByAHumanoidFromBelow) {
  Floor();
  Fill(phys::COLLISION, Box(4, 1, 4, 5, 2, 5));  // the pillar; its top is standable at y = 2
  const EntityPtr target = Place(Point3(4, 2, 4));
  const EntityPtr humanoid = Place(Point3(0, 1, 4), om::Mob::HUMANOID);
  Point3 out(7, 7, 7);
  // The cells beside the target are at y = 2, while the floor around the pillar is standable at y
  // = 1, so none of the four will do.
  EXPECT_FALSE(
      helper_.GetClosestPointAdjacentToEntity(grid_, Point3(0, 1, 4), humanoid, target, out));

  target->GetComponent<om::Mob>()->SetAllowVerticalAdjacent(true);
  ASSERT_TRUE(
      helper_.GetClosestPointAdjacentToEntity(grid_, Point3(0, 1, 4), humanoid, target, out));
  // The region now reaches down from y = 2 to y = 0. Its cells at y = 1 stand on the floor, and
  // (3, 1, 4) is three away from the query point, nearer than the others.
  EXPECT_EQ(out, Point3(3, 1, 4));

  // A ladder beside the pillar carries a mover to the top.
  target->GetComponent<om::Mob>()->SetAllowVerticalAdjacent(false);
  // The ladder fills the voxel (5, 1, 4), which makes the cell on top of it, (5, 2, 4), standable.
  // Vertical adjacency was switched off again first, so the ladder alone explains the result.
  Fill(phys::LADDER, Box(5, 1, 4, 6, 2, 5));
  const EntityPtr tiny = Place(Point3(9, 1, 4), om::Mob::TINY);
  ASSERT_TRUE(helper_.GetClosestPointAdjacentToEntity(grid_, Point3(9, 1, 4), tiny, target, out));
  EXPECT_EQ(out, Point3(5, 2, 4));
}

// ---- adjacency, reach, point of interest ----

TEST_F(MovementHelperTest, AdjacencyTakesTheExactLocationNotTheRoundedOne) {
  const EntityPtr target = Place(Point3(3, 1, 5));
  struct Case {
    Point3 at;
    bool adjacent;
  };
  // The target's neighbour (2, 1, 5) covers x from 2 to 3 and z from 5 to 6. The location (2.9, 1,
  // 5.5) is inside it although 2.9 rounds to 3, the target's own column.
  const Case cases[] = {
      {{2, 1, 5}, true},  {{2.9, 1, 5.5}, true},
      {{4, 1, 5}, true},  {{1.6, 1, 5}, false},  // rounds to (2, 1, 5), lies outside it
      {{3, 1, 5}, false},                        // on the target
      {{2, 1, 4}, false},                        // diagonal
      {{2, 2, 5}, false},                        // a level above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at);
    EXPECT_EQ(helper_.IsAdjacentTo(Place(c.at), target), c.adjacent);
  }
  EXPECT_FALSE(helper_.IsAdjacentTo(NewEntity(), target));
  EXPECT_FALSE(helper_.IsAdjacentTo(nullptr, target));
  const EntityPtr loose = NewEntity();
  // The location would be adjacent, but without a parent the entity is not in the world.
  loose->AddComponent<om::Mob>()->MoveTo(Point3(2, 1, 5));
  EXPECT_FALSE(helper_.IsAdjacentTo(loose, target));
}

TEST(MovementHelperReach, OnlyHumanoidsReachBelowThemselves) {
  const MovementHelper helper(kQuiet);
  // The last two values stand for types the helper does not know; they get no reach rather than an
  // error.
  for (int type : {0, 1, 2, 3, 4, 99, -1}) {
    SCOPED_TRACE(type);
    // Starting from -7 shows that both outputs are written even when the reach is 0.
    int32_t below = -7, above = -7;
    helper.GetEntityReach(type, below, above);
    EXPECT_EQ(below, type == om::Mob::HUMANOID ? 2 : 0);
    EXPECT_EQ(above, 0);
  }
}

TEST_F(MovementHelperTest, PointOfInterestOfAnEntityWithoutDestinationIsItsOrigin) {
  const EntityPtr entity = Place(Point3(4, 1, 4));
  ::veldrin::testing::LogFile log;
  // Level 5 lets the warning through. The first query point is exactly 1 from the origin and stays
  // quiet; the second is diagonal, about 1.41 away, and is warned about, yet the call still
  // succeeds with the same answer.
  const MovementHelper helper(5);
  Point3 out;
  ASSERT_TRUE(helper.GetWorldPointOfInterest(entity, Point3(4, 1, 5), out));
  EXPECT_EQ(out, Point3(4, 1, 4));
  ASSERT_TRUE(helper.GetWorldPointOfInterest(entity, Point3(5, 1, 5), out));
  EXPECT_EQ(out, Point3(4, 1, 4));
  int warnings = 0;
  for (const auto& entry : log.Entries()) {
    // Entries of other categories may share the log and are not counted.
    if (entry.category != "movement helpers") continue;
    EXPECT_EQ(entry.message,
              "warning: distance from adjacentPoint (5.00, 1.00, 5.00) to (4.00, 1.00, 4.00) "
              "is not 1.");
    ++warnings;
  }
  EXPECT_EQ(warnings, 1);  // the diagonal only
}

TEST_F(MovementHelperTest, PointOfInterestOfADestinationIsTheNearestFreeCellOfItsRegion) {
  const EntityPtr entity = Place(Point3(10, 0, 10));
  const auto destination = entity->AddComponent<om::Destination>();
  Point3 out(7, 7, 7);
  // A destination whose region was never set is an error and throws, unlike an entity without a
  // destination, which falls back to its origin.
  EXPECT_THROW(helper_.GetWorldPointOfInterest(entity, Point3(9, 0, 11), out), std::logic_error);

  // Placed at (10, 0, 10), the region covers x and z from 10 to 12 in the world.
  SetRegionField(*destination, "region", Region3(csg::ToFloat(Box(0, 0, 0, 3, 1, 3))));
  struct Case {
    Point3 query;
    Point3 expected;
  };
  const Case cases[] = {
      {{9, 0, 11}, {10, 0, 11}},   // beside it: the nearest cell
      {{15, 0, 11}, {12, 0, 11}},  // further off
      {{11, 0, 11}, {10, 0, 11}},  // inside: the first neighbour that is in the region
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.query);
    ASSERT_TRUE(helper_.GetWorldPointOfInterest(entity, c.query, out));
    EXPECT_EQ(out, c.expected);
  }

  // A taken cell is not offered; a fully taken region offers nothing.
  SetRegionField(*destination, "reserved", Region3(csg::ToFloat(Box(0, 0, 0, 1, 1, 3))));
  // The reserved cells are the column x = 10, which held the earlier answer. The nearest cell left
  // is (11, 0, 11), two away from the query.
  ASSERT_TRUE(helper_.GetWorldPointOfInterest(entity, Point3(9, 0, 11), out));
  EXPECT_EQ(out, Point3(11, 0, 11));
  SetRegionField(*destination, "reserved", Region3(csg::ToFloat(Box(0, 0, 0, 3, 1, 3))));
  out = Point3(7, 7, 7);
  EXPECT_FALSE(helper_.GetWorldPointOfInterest(entity, Point3(9, 0, 11), out));
  EXPECT_EQ(out, Point3(7, 7, 7));
  EXPECT_FALSE(helper_.GetWorldPointOfInterest(nullptr, Point3(9, 0, 11), out));
}

// ---- log lines ----

TEST_F(MovementHelperTest, MessagesFollowTheHelpersOwnLevel) {
  const EntityPtr onBone = Place(Point3(1, 1, 1));
  onBone->GetComponent<om::Mob>()->SetBone("hand");
  std::vector<std::string> written;
  {
    ::veldrin::testing::LogFile log;
    // Three calls but two lines expected: the first is below the level at which this message is
    // written.
    MovementHelper(4).GetRegionAdjacentToEntity(nullptr, nullptr);
    MovementHelper(5).GetRegionAdjacentToEntity(nullptr, nullptr);
    MovementHelper(5).GetRegionAdjacentToEntity(nullptr, onBone);
    for (const auto& entry : log.Entries())
      if (entry.category == "movement helpers") written.push_back(entry.message);
  }
  // The entity is printed through the same stream operator as in the message, so the expected text
  // does not depend on its object id.
  std::ostringstream bone;
  bone << onBone << " is attached to \"hand\" bone.  returning empty region";
  EXPECT_EQ(written,
            (std::vector<std::string>{"invalid entity ptr.  returning empty region", bone.str()}));
}

// ---- slope bounds ----

TEST(MovementHelperSlope, BoundsAreHalfAVoxelEitherSideOfTheSlope) {
  const MovementHelper helper(kQuiet);
  struct Case {
    Point3i delta;
    int axis;
    float upper, lower, slope;
  };
  // Axis 1 measures along x and axis 3 along z, and y plays no part. For (4, 0, 1) along x the
  // slope is 1 / 4 = 0.25, and half a voxel over that length is 0.5 / 4 = 0.125, giving 0.375 and
  // 0.125. For (3, 9, -3) the slope is -1 and the margin 0.5 / 3, hence -2.5 / 3 and -3.5 / 3.
  const Case cases[] = {
      {{4, 0, 1}, 1, 0.375f, 0.125f, 0.25f},
      {{-4, 0, 1}, 1, 0.375f, 0.125f, 0.25f},  // the major coordinate counts by size
      {{1, 0, 4}, 3, 0.375f, 0.125f, 0.25f},
      {{3, 9, -3}, 1, -2.5f / 3.0f, -3.5f / 3.0f, -1.0f},
      {{0, 0, -2}, 3, 0.25f, -0.25f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.delta << " axis " << c.axis);
    float upper = 0, lower = 0, slope = 0;
    helper.GetSlopeBounds(c.delta, c.axis, upper, lower, slope);
    EXPECT_EQ(upper, c.upper);
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(slope, c.slope);
  }
}

TEST(MovementHelperSlope, RefusesWhatHasNoSlope) {
  const MovementHelper helper(kQuiet);
  struct Case {
    Point3i delta;
    int axis;
    const char* text;
  };
  // Lengths are compared by size, so (1, 0, -2) along x is refused because 2 is greater than 1.
  // Equal lengths are allowed, as the slope of -1 in the test above shows.
  const Case cases[] = {
      {{4, 0, 1}, 2, "GetSlopeBounds: Illegal axis"},
      {{4, 0, 1}, 0, "GetSlopeBounds: Illegal axis"},
      {{0, 0, 1}, 1, "GetSlopeBounds: Major axis coordinate cannot be zero"},
      {{1, 5, 0}, 3, "GetSlopeBounds: Major axis coordinate cannot be zero"},
      {{1, 0, -2}, 1, "GetSlopeBounds: Minor axis is longer than major axis"},
      {{-3, 0, 2}, 3, "GetSlopeBounds: Minor axis is longer than major axis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    float upper = 9, lower = 9, slope = 9;
    try {
      helper.GetSlopeBounds(c.delta, c.axis, upper, lower, slope);
      // Reached only if the call returns; the failure it records is not an exception, so the
      // handler below does not swallow it.
      ADD_FAILURE() << "no exception";
    } catch (const core::Exception& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    // The refusal comes before the output is written.
    EXPECT_EQ(upper, 9);
  }
}

// ---- pruning ----

struct PruneCase {
  const char* name;
  Points path;
  Points pruned;
};

// In "within half a voxel" the chord from (0, 0, 0) to (2, 0, 1) passes z = 0.5 at x = 1, and the
// dropped point has z = 1, exactly half a voxel off, so the limit itself still counts as
// collinear. In "along z" x is the minor axis, and both dropped points are a third of a voxel off.
// "Turning back" keeps (2, 0, 0) although the points share one line, since the direction reverses
// there.
const PruneCase kPruneCases[] = {
    {"empty", {}, {}},
    {"one point", {{1, 0, 1}}, {{1, 0, 1}}},
    {"two points", {{0, 0, 0}, {5, 0, 2}}, {{0, 0, 0}, {5, 0, 2}}},
    {"two equal points", {{2, 0, 2}, {2, 0, 2}}, {{2, 0, 2}}},
    {"straight", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 0, 0}, {2, 0, 0}}},
    {"within half a voxel", {{0, 0, 0}, {1, 0, 1}, {2, 0, 1}}, {{0, 0, 0}, {2, 0, 1}}},
    {"corner",
     {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 1}, {2, 0, 2}},
     {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}}},
    {"along z", {{0, 0, 0}, {0, 0, 1}, {1, 0, 2}, {1, 0, 3}}, {{0, 0, 0}, {1, 0, 3}}},
    {"across the diagonal, signs apart",
     {{0, 0, 0}, {1, 0, -1}, {1, 0, -2}},
     {{0, 0, 0}, {1, 0, -2}}},
    {"turning back",
     {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}},
     {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}},
    {"repeat dropped", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 0, 0}, {2, 0, 0}}},
    {"level changes keep both sides",
     {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {4, 1, 0}, {5, 1, 0}, {6, 0, 0}},
     {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {5, 1, 0}, {6, 0, 0}}},
};

TEST(MovementHelperPrune, CollinearPointsGoAndTurnsStay) {
  const MovementHelper helper(kQuiet);
  for (const PruneCase& c : kPruneCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(helper.PruneCollinearPathPoints(c.path), c.pruned);
  }
}

// Random walks that always advance in x: every dropped point lies within
// half a voxel of the chord between the kept points around it.
TEST(MovementHelperPrune, DroppedPointsLieWithinHalfAVoxelOfTheChord) {
  const MovementHelper helper(kQuiet);
  // The fixed seed makes each run walk the same paths.
  std::mt19937 random(11);
  for (int trial = 0; trial < 300; ++trial) {
    Points path{{0, 3, 0}};
    const int length = 2 + trial % 40;
    for (int i = 0; i < length; ++i) {
      // One of -1, 0 or 1, so z never changes by more than x does in a step.
      const int dz = static_cast<int>(random() % 3) - 1;
      path.push_back(path.back() + Point3(1, 0, dz));
    }
    SCOPED_TRACE(trial);
    const Points pruned = helper.PruneCollinearPathPoints(path);
    ASSERT_GE(pruned.size(), 2u);
    EXPECT_EQ(pruned.front(), path.front());
    EXPECT_EQ(pruned.back(), path.back());
    // Since x grows at each step, no point occurs twice on the path, and matching by equality
    // finds the right kept point.
    size_t k = 0;  // the kept point at or before path[i]
    for (size_t i = 0; i < path.size(); ++i) {
      if (k + 1 < pruned.size() && path[i] == pruned[k + 1]) {
        ++k;
        continue;
      }
      // True for the very first point, which is pruned[0] and is not met by the test above.
      if (path[i] == pruned[k]) continue;
      ASSERT_LT(k + 1, pruned.size()) << "kept points out of order";
      const Point3& a = pruned[k];
      const Point3& b = pruned[k + 1];
      // The chord's z at this point's x. Kept points also advance in x, so the divisor is not
      // zero.
      const double z = a.z + (b.z - a.z) * (path[i].x - a.x) / (b.x - a.x);
      EXPECT_LE(std::abs(z - path[i].z), 0.5 + 1e-6) << path[i];
    }
    // If a kept point were missing from the path, or out of order, `k` would stop short of the
    // last one.
    EXPECT_EQ(k + 1, pruned.size()) << "a kept point is not on the path";
  }
}

TEST(MovementHelperPrune, PlanarPruningRefusesRepeatsAndLevelChanges) {
  const MovementHelper helper(kQuiet);
  // Turns a missing exception into text of its own, so the comparison fails with a readable
  // message.
  const auto textOf = [&](const Points& path) -> std::string {
    try {
      helper.PruneCollinearPathPointsPlanar(path);
    } catch (const core::Exception& e) {
      return e.what();
    }
    return "no exception";
  };
  EXPECT_EQ(textOf({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}),
            "PruneCollinearPathPointsPlanar does not support duplicate points. Call "
            "PruneCollinearPathPoints to pre-process.");
  // The points also run straight in x, so the change in y is what is refused.
  EXPECT_EQ(textOf({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}),
            "PruneCollinearPathPointsPlanar does not support elevation changes. Call "
            "PruneCollinearPathPoints to pre-process.");
}

TEST(MovementHelperPrune, PointsOffWholeVoxelsStillEnd) {
  const MovementHelper helper(kQuiet);
  // Closer than a voxel: the first step forms no slope.
  const Points path{{0, 0, 0}, {0, 0, 0.25}, {0, 0, 0.5}, {0.25, 0, 0.75}};
  Points pruned;
  // What matters is that the call ends. Either a result or a refusal is accepted, and a result
  // must still keep the last point and be no longer than the input.
  try {
    pruned = helper.PruneCollinearPathPointsPlanar(path);
  } catch (const core::Exception&) {
    return;  // refusing is an ending too
  }
  EXPECT_LE(pruned.size(), path.size());
  EXPECT_EQ(pruned.back(), path.back());
}

// ---- line walks ----

MovementHelper::StepFunction AcceptAll() {
  // Leaves `next` as the walk proposes it, so the walk follows the plain line to its end.
  return [](const Point3i&, int, int, Point3i&) { return true; };
}

TEST(MovementHelperWalk, WalksTheLineInTheXzPlane) {
  const MovementHelper helper(kQuiet);
  Points points;
  // Along x, z takes the values 0, 1/3, 2/3 and 1, which round to 0, 0, 1 and 1.
  EXPECT_TRUE(helper.WalkLineXZ({0, 0, 0}, {3, 0, 1}, points, AcceptAll(), false, false));
  EXPECT_EQ(points, (Points{{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}}));

  points.clear();
  // The two flags leave out the start and the end point.
  EXPECT_TRUE(helper.WalkLineXZ({0, 0, 0}, {3, 0, 1}, points, AcceptAll(), true, true));
  EXPECT_EQ(points, (Points{{1, 0, 0}, {2, 0, 1}}));

  // The same column: only the start, and appended to what was there.
  points = {{9, 9, 9}};
  EXPECT_FALSE(helper.WalkLineXZ({2, 0, 2}, {2, 5, 2}, points, AcceptAll(), false, false));
  EXPECT_EQ(points, (Points{{9, 9, 9}, {2, 0, 2}}));
  // With the start left out there is nothing to append, so the size stays as it was.
  EXPECT_FALSE(helper.WalkLineXZ({2, 0, 2}, {2, 5, 2}, points, AcceptAll(), true, false));
  EXPECT_EQ(points.size(), 2u);
}

TEST(MovementHelperWalk, EveryLineArrivesInUnitStepsTowardItsEnd) {
  const MovementHelper helper(kQuiet);
  for (int x = -6; x <= 6; ++x)
    for (int z = -6; z <= 6; ++z) {
      // A line within one column has no step to take and makes the walk return false; the test
      // above covers it.
      if (x == 0 && z == 0) continue;
      SCOPED_TRACE(::testing::Message() << x << ", " << z);
      const Point3i from(2, 4, -1), to(2 + x, 4, -1 + z);
      Points points;
      ASSERT_TRUE(helper.WalkLineXZ(from, to, points, AcceptAll(), false, false));
      ASSERT_EQ(points.back(), csg::ToFloat(to));
      // Each step advances the longer axis by one, so a line to (6, -2) has seven points with its
      // start.
      EXPECT_EQ(points.size(), static_cast<size_t>(std::max(std::abs(x), std::abs(z))) + 1);
      for (size_t i = 1; i < points.size(); ++i) {
        const Point3 d = points[i] - points[i - 1];
        EXPECT_LE(std::abs(d.x), 1);
        EXPECT_LE(std::abs(d.z), 1);
        EXPECT_EQ(d.y, 0);
        // A step that is zero on this axis, or goes the same way as the line, gives a product of
        // at least 0.
        EXPECT_GE(d.x * x, 0);  // never away from the end
        EXPECT_GE(d.z * z, 0);
      }
    }
}

TEST(MovementHelperWalk, TheStepFunctionDecidesHeightAndEnd) {
  const MovementHelper helper(kQuiet);
  std::vector<Point3i> seen;
  const auto climbUntilThree = [&](const Point3i& current, int stepX, int stepZ, Point3i& next) {
    seen.push_back(Point3i(stepX, 0, stepZ));
    // `next` arrives with its column already filled in. Returning false ends the walk before that
    // point is added, but the walk still returns true, so its result does not say whether the end
    // was reached.
    if (next.x == 3) return false;
    next.y = current.y + 1;
    return true;
  };
  Points points;
  EXPECT_TRUE(helper.WalkLineXZ({0, 0, 0}, {5, 0, 0}, points, climbUntilThree, false, false));
  EXPECT_EQ(points, (Points{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}));
  // Three calls for two added points: the last is the one that refused x = 3.
  EXPECT_EQ(seen, (std::vector<Point3i>(3, Point3i(1, 0, 0))));

  // A step function that holds the walker in place cannot keep it walking.
  points.clear();
  const auto stay = [](const Point3i& current, int, int, Point3i& next) {
    next = current;
    return true;
  };
  EXPECT_TRUE(helper.WalkLineXZ({0, 0, 0}, {4, 0, 3}, points, stay, true, false));
  EXPECT_LE(points.size(), 7u);
}

TEST(MovementHelperLine, VisitsEveryPointOfTheLineOnceBothEndsIncluded) {
  const MovementHelper helper(kQuiet);
  std::mt19937 random(5);
  const auto coordinate = [&]() { return static_cast<int>(random() % 13) - 6; };
  for (int trial = 0; trial < 500; ++trial) {
    const Point3i from(coordinate(), coordinate(), coordinate());
    const Point3i to(coordinate(), coordinate(), coordinate());
    SCOPED_TRACE(::testing::Message() << from << " to " << to);
    std::vector<Point3i> line;
    helper.ForEachPointOnLine(from, to, [&](const Point3i& p) {
      line.push_back(p);
      // Returning false asks for the next point; true would stop the line.
      return false;
    });
    const Point3i d = to - from;
    // The longest of the three axes sets the number of steps. When both ends are equal it is 0,
    // and one visit is expected.
    const int longest = std::max({std::abs(d.x), std::abs(d.y), std::abs(d.z)});
    ASSERT_EQ(line.size(), static_cast<size_t>(longest) + 1);
    EXPECT_EQ(line.front(), from);
    EXPECT_EQ(line.back(), to);
    for (size_t i = 1; i < line.size(); ++i) {
      const Point3i step = line[i] - line[i - 1];
      // No axis may jump by more than one, and the checks below keep each from moving against the
      // line's direction.
      EXPECT_LE(std::max({std::abs(step.x), std::abs(step.y), std::abs(step.z)}), 1);
      EXPECT_GE(step.x * d.x, 0);
      EXPECT_GE(step.y * d.y, 0);
      EXPECT_GE(step.z * d.z, 0);
    }
  }
}

TEST(MovementHelperLine, StopsWhenTheVisitSaysSoAndVisitsASinglePointOnce) {
  const MovementHelper helper(kQuiet);
  std::vector<Point3i> line;
  helper.ForEachPointOnLine({0, 0, 0}, {6, 3, 0}, [&](const Point3i& p) {
    line.push_back(p);
    // The whole line has seven points; the visit stops it at the third.
    return line.size() == 3;
  });
  EXPECT_EQ(line.size(), 3u);

  line.clear();
  helper.ForEachPointOnLine({4, -2, 7}, {4, -2, 7}, [&](const Point3i& p) {
    line.push_back(p);
    return true;
  });
  EXPECT_EQ(line, (std::vector<Point3i>{{4, -2, 7}}));

  // The end point is visited after the loop whatever the visit answers.
  line.clear();
  helper.ForEachPointOnLine({0, 0, 0}, {2, 0, 0}, [&](const Point3i& p) {
    line.push_back(p);
    return p.x == 2;
  });
  EXPECT_EQ(line.size(), 3u);
}

// ---- direct paths ----

// The oct tree's step rule over the grid's voxel standability (without its
// corner test for diagonals).
MovementHelper::MoveCheck GridMoveCheck(phys::NavGrid& grid) {
  // The grid is captured by reference and has to outlive the returned check. The entity is
  // ignored, so a null mover works with it.
  return [&grid](const EntityPtr&, bool reversible, const Point3i& from, const Point3i& to) {
    const Point3i d = to - from;
    if (std::abs(d.x) > 1 || std::abs(d.z) > 1 || d.y > 1) return false;
    const bool horizontal = d.x != 0 || d.z != 0;
    // A drop of two is allowed only when the step also moves sideways and need not be walked back.
    // Going from (1, 3, 4) to (2, 1, 4) is such a step; a reversible path may drop by one at most.
    if (d.y < (horizontal && !reversible ? -2 : -1)) return false;
    return grid.GetQueries().IsStandable(to);
  };
}

TEST_F(MovementHelperTest, DirectPathsClimbStepsDropLedgesAndStopAtWalls) {
  Floor();
  Fill(phys::TERRAIN, Box(4, 1, 0, 6, 2, 1));    // a step up at x = 4
  Fill(phys::TERRAIN, Box(0, 1, 4, 2, 3, 5));    // a ledge two high at z = 4
  Fill(phys::TERRAIN, Box(3, 1, -4, 4, 4, -3));  // a wall at x = 3, z = -4
  const MovementHelper::MoveCheck check = GridMoveCheck(grid_);
  struct Case {
    const char* name;
    Point3 from, to;
    bool reversible;
    bool arrives;
    Point3 last;
    size_t count;
  };
  // Off the ledge the walk goes (0, 3), (1, 3), (2, 1), (3, 1), (4, 1) in x and y, five points;
  // the reversible one stops at (1, 3, 4) with two. The wall at x = 3 leaves the points for x = 0
  // to 2. With an end at x = 4.2 the walk gets to (4, 1, -8) but does not count as arrived, since
  // the end asked for is not a whole voxel, while a fractional start is simply rounded.
  const Case cases[] = {
      {"flat diagonal", {0, 1, -8}, {4, 1, -6}, true, true, {4, 1, -6}, 5},
      {"step up", {0, 1, 0}, {5, 2, 0}, true, true, {5, 2, 0}, 6},
      {"down the step", {5, 2, 0}, {8, 1, 0}, true, true, {8, 1, 0}, 4},
      {"off the ledge", {0, 3, 4}, {4, 1, 4}, false, true, {4, 1, 4}, 5},
      {"off the ledge, reversible", {0, 3, 4}, {4, 1, 4}, true, false, {1, 3, 4}, 2},
      {"wall", {0, 1, -4}, {6, 1, -4}, false, false, {2, 1, -4}, 3},
      {"fractional end", {0, 1, -8}, {4.2, 1, -8}, true, false, {4, 1, -8}, 5},
      {"rounded start", {0.4, 1.2, -8.3}, {3, 1, -8}, true, true, {3, 1, -8}, 4},
      {"same column", {2, 1, 2}, {2, 1, 2}, true, true, {2, 1, 2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This point must be gone afterwards: a direct path replaces what the vector held, where
    // WalkLineXZ appends to it.
    Points points{{99, 99, 99}};
    // A path that does not arrive still leaves the points walked so far.
    EXPECT_EQ(helper_.ComputeDirectPath(check, nullptr, c.reversible, c.from, c.to, points),
              c.arrives);
    ASSERT_EQ(points.size(), c.count);
    EXPECT_EQ(points.front(), csg::ToFloat(csg::ToClosestInt(c.from)));
    EXPECT_EQ(points.back(), c.last);
  }
}

// The tree's own step test walks the same paths for a tiny mover, and
// also refuses a diagonal that cuts a corner.
TEST_F(MovementHelperTest, DirectPathsWithTheTreesStepTest) {
  phys::OctTree tree(0, 6);
  // Declared after the tree, so the trackers are destroyed first and can still report to its grid.
  std::vector<std::shared_ptr<BoxTracker>> boxes;
  // Files each box twice, in the tree's grid and in the fixture's, so that both step tests judge
  // the same world.
  const auto fill = [&](phys::TrackerType type, const Cube3i& box) {
    boxes.push_back(std::make_shared<BoxTracker>(tree.GetNavGrid(), type, NewEntity(), box));
    boxes.back()->MarkChanged();
    Fill(type, box);
  };
  fill(phys::TERRAIN, Box(-16, 0, -16, 32, 1, 32));
  fill(phys::TERRAIN, Box(4, 1, 0, 6, 2, 1));
  fill(phys::TERRAIN, Box(3, 1, -4, 4, 4, -3));
  const EntityPtr tiny = Place(Point3(0, 1, 0), om::Mob::TINY);
  const MovementHelper::MoveCheck check = GridMoveCheck(grid_);
  const struct {
    Point3 from, to;
  } cases[] = {{{0, 1, -8}, {4, 1, -6}}, {{0, 1, 0}, {5, 2, 0}}, {{0, 1, -4}, {6, 1, -4}}};
  for (const auto& c : cases) {
    Points expected, points;
    const bool arrives = helper_.ComputeDirectPath(check, tiny, true, c.from, c.to, expected);
    // The expected path comes from the grid check above; the two overloads have to agree on both
    // the result and the points, including where the wall stops them.
    EXPECT_EQ(helper_.ComputeDirectPath(tree, tiny, true, c.from, c.to, points), arrives);
    EXPECT_EQ(points, expected);
  }
  // Past the wall's corner diagonally: level steps on both sides are needed.
  Points points;
  // The wall fills the column (3, -4) in x and z, and the step ends at (3, -3), which is free. The
  // grid check looks at that end cell alone and accepts; the tree also looks at the cells beside
  // the diagonal and finds the wall.
  EXPECT_TRUE(helper_.ComputeDirectPath(check, tiny, true, {2, 1, -4}, {3, 1, -3}, points));
  EXPECT_FALSE(helper_.ComputeDirectPath(tree, tiny, true, {2, 1, -4}, {3, 1, -3}, points));
  EXPECT_EQ(points, (Points{{2, 1, -4}}));
}

TEST(MovementHelperDirectPath, StepsAreTriedLevelThenUpThenDown) {
  const MovementHelper helper(kQuiet);
  for (bool reversible : {true, false}) {
    SCOPED_TRACE(reversible);
    std::vector<int> tried;
    // Refuses each candidate and records its height offset, which exposes the order of trying. The
    // x check shows that the walk does not go on to a second column once the first has failed.
    const auto refuse = [&](const EntityPtr&, bool r, const Point3i& from, const Point3i& to) {
      EXPECT_EQ(r, reversible);
      EXPECT_EQ(to.x - from.x, 1);
      tried.push_back(to.y - from.y);
      return false;
    };
    Points points;
    EXPECT_FALSE(
        helper.ComputeDirectPath(refuse, nullptr, reversible, {0, 5, 0}, {3, 5, 0}, points));
    EXPECT_EQ(points, (Points{{0, 5, 0}}));
    // The drop of two is offered only to a path that need not be reversible, and last.
    EXPECT_EQ(tried, reversible ? (std::vector<int>{0, 1, -1}) : (std::vector<int>{0, 1, -1, -2}));
  }
  // The first offset that passes is taken.
  const auto downOnly = [](const EntityPtr&, bool, const Point3i& from, const Point3i& to) {
    // Level and up are refused, and a drop of one is tried before a drop of two, so y falls by one
    // per step: from 5 to 2 in three steps, which lands exactly on the end.
    return to.y < from.y;
  };
  Points points;
  EXPECT_TRUE(helper.ComputeDirectPath(downOnly, nullptr, false, {0, 5, 0}, {3, 2, 0}, points));
  EXPECT_EQ(points, (Points{{0, 5, 0}, {1, 4, 0}, {2, 3, 0}, {3, 2, 0}}));
}

}  // namespace
}  // namespace veldrin::simulation
