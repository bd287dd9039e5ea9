// An entity's shape asked of the grid: blocked, supported, standable and
// the nearest standable point, for tiny, humanoid, region and solid movers.
#include "physics/entity_query_shape.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "csg/cube.h"
#include "csg/region.h"
#include "om/components/mob.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/entity.h"
#include "om/entity_filter.h"
#include "physics/nav_grid.h"
#include "physics/tests/test_world.h"
#include "physics/tests/tracker_world.h"

namespace veldrin::phys {
namespace {

using csg::Cube3;
using csg::Point3;
using csg::Point3i;
using csg::Region3;

// These strings choose the mover through MakeMob. The tiny and humanoid ones give the kinds TINY
// and HUMANOID with an empty region, clutter gives a REGION of one unit cube, and titan a
// SOLID_REGION 7 wide, 8 high and 7 deep.
constexpr const char* kTiny = R"({"mob_collision_type": "tiny"})";
constexpr const char* kHumanoid = R"({"mob_collision_type": "humanoid"})";
constexpr const char* kClutter = R"({"mob_collision_type": "clutter"})";
constexpr const char* kTitan = R"({"mob_collision_type": "titan"})";

// The upper corner is exclusive, as with the integer boxes: (0,0,0) to (1,1,1) covers the single
// voxel at the origin. The last argument is the cube's tag.
Cube3 RealBox(double x0, double y0, double z0, double x1, double y1, double z1) {
  return Cube3(Point3(x0, y0, z0), Point3(x1, y1, z1), 0);
}

// Turns down whatever entity it is asked about, so a guard shape that uses it lets no mover
// through.
class RefuseAll : public om::EntityFilter {
 public:
  bool ConsiderEntity(const std::shared_ptr<om::Entity>&) override { return false; }
};

class EntityQueryTest : public testing::TrackerWorldTest {
 protected:
  // Voxels of kind `type` owned by a fresh entity.
  testing::ShapeTracker& AddVoxels(TrackerType type, const csg::Region3i& shape) {
    const auto owner = store_.AllocObject<om::Entity>();
    // placed_ comes from the base fixture, and ASolidMoverIsBlockedByTrackersNotByItself reads its
    // last element as the entity placed last. Voxels added after that entity would change what
    // back() names.
    placed_.push_back(owner);
    shapes_.push_back(std::make_shared<testing::ShapeTracker>(*grid_, type, owner));
    shapes_.back()->SetShape(shape);
    // The reference is to the tracker on the heap, not to the vector's slot, so it stays valid
    // when later calls grow shapes_. It ends with the clear() in TearDown.
    return *shapes_.back();
  }
  testing::ShapeTracker& AddVoxels(TrackerType type, const csg::Cube3i& box) {
    return AddVoxels(type, csg::Region3i(box));
  }
  // The trackers were built on *grid_, which the base fixture provides, so they go before the base
  // tears down. Left to the destructor, they would outlive that step.
  void TearDown() override {
    shapes_.clear();
    TrackerWorldTest::TearDown();
  }

  std::vector<std::shared_ptr<testing::ShapeTracker>> shapes_;
};

TEST_F(EntityQueryTest, TheShapeKindFollowsTheMobAndASolidShape) {
  // No collision type is set here and the kind is still expected to be SOLID_REGION, so a region
  // shape counts as solid by default. The platform case below has to ask for its type.
  const auto solidHumanoid =
      Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 1, 1, 1)), Point3(), kHumanoid);
  const auto platformHumanoid =
      Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 1, 1, 1)), Point3(), kHumanoid);
  platformHumanoid->SetRegionCollisionType(om::RegionCollisionShape::PLATFORM);
  // For tiny and humanoid movers the region stays empty, so their bounds are Cube3::zero. The
  // titan's box runs from -3 to 4 in x and z, which centres its seven voxels on the voxel it
  // stands in.
  const struct {
    const char* name;
    std::shared_ptr<om::Entity> entity;
    EntityQueryShape::Kind kind;
    Cube3 regionBounds;
  } kCases[] = {
      {"empty reference", nullptr, EntityQueryShape::NONE, Cube3::zero},
      {"tiny", MakeMob(kTiny), EntityQueryShape::TINY, Cube3::zero},
      {"humanoid", MakeMob(kHumanoid), EntityQueryShape::HUMANOID, Cube3::zero},
      {"clutter", MakeMob(kClutter), EntityQueryShape::REGION, RealBox(0, 0, 0, 1, 1, 1)},
      {"no collision gets the unit cube", MakeMob(R"({"mob_collision_type": "none"})"),
       EntityQueryShape::REGION, RealBox(0, 0, 0, 1, 1, 1)},
      {"titan", MakeMob(kTitan), EntityQueryShape::SOLID_REGION, RealBox(-3, 0, -3, 4, 8, 4)},
      {"a humanoid with a solid shape", solidHumanoid->GetEntityPtr(),
       EntityQueryShape::SOLID_REGION, RealBox(0, 0, 0, 1, 1, 1)},
      {"a humanoid with a platform", platformHumanoid->GetEntityPtr(), EntityQueryShape::HUMANOID,
       Cube3::zero},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EntityQueryShape shape(*grid_, c.entity);
    EXPECT_EQ(shape.GetKind(), c.kind);
    EXPECT_EQ(shape.GetRegion().GetBounds(), c.regionBounds);
  }
}

TEST_F(EntityQueryTest, TinyAndHumanoidAreBlockedByTheirVoxels) {
  AddVoxels(COLLISION, testing::Box(0, 0, 0, 16, 1, 16));  // a floor
  AddVoxels(COLLISION, testing::Box(4, 3, 4, 5, 4, 5));    // a beam two voxels up
  AddVoxels(COLLISION, testing::Box(6, 4, 6, 7, 5, 7));    // one three voxels up
  const auto tiny = MakeMob(kTiny);
  const auto humanoid = MakeMob(kHumanoid);
  // A humanoid fills three voxels upward from its point and a tiny mover one. At (4,1,4) the
  // humanoid takes y 1, 2 and 3 and meets the beam at 3; at (6,1,6) the beam at 4 is just clear,
  // and from (6,2,6) the head reaches it.
  const struct {
    Point3i point;
    bool tinyBlocked;
    bool humanoidBlocked;
  } kCases[] = {
      {Point3i(4, 1, 4), false, true},   // the beam is the humanoid's head
      {Point3i(4, 3, 4), true, true},    // in the beam
      {Point3i(6, 1, 6), false, false},  // the beam is above its head
      {Point3i(6, 2, 6), false, true},  {Point3i(8, 0, 8), true, true},  // in the floor
      {Point3i(8, 1, 8), false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.point);
    EXPECT_EQ(grid_->GetQueries().IsBlocked(tiny, c.point), c.tinyBlocked);
    EXPECT_EQ(EntityQueryShape(*grid_, tiny).IsBlocked(c.point), c.tinyBlocked);
    EXPECT_EQ(EntityQueryShape(*grid_, humanoid).IsBlocked(c.point), c.humanoidBlocked);
    // Standing takes a free body and support underneath. Among these points the floor's top at y =
    // 1 is the one height with something right below, so (4,1,4) is supported yet not standable
    // because of the beam.
    const bool free = !c.humanoidBlocked && c.point.y == 1;
    EXPECT_EQ(grid_->GetQueries().IsStandable(humanoid, c.point), free);
    EXPECT_EQ(grid_->GetQueries().IsSupported(humanoid, c.point), c.point.y == 1);
  }
}

// The humanoid's bit-by-bit answer against its voxel of the standable
// fill, over a random world that crosses tile borders and the bounds.
TEST_F(EntityQueryTest, TheHumanoidFastPathAgreesWithTheStandableBits) {
  // The fixed seed repeats the same number sequence in each run. How the distribution maps it to
  // coordinates is up to the standard library, so the test must not count on particular voxels.
  std::mt19937 random(11);
  const auto coordinate = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(random);
  };
  for (int i = 0; i < 900; ++i) {
    // Both limits are inclusive. With tiles of 16 voxels, x crosses one border at 16 and y crosses
    // those at 0, 16 and 32, while z stays within one tile. A voxel can be drawn twice and then
    // carries two trackers, maybe of different kinds.
    const Point3i p(coordinate(0, 31), coordinate(-4, 36), coordinate(0, 15));
    // Of the 900 voxels, 180 are ladders, 180 platforms and 540 collision.
    AddVoxels(i % 5 == 0 ? LADDER : i % 5 == 1 ? PLATFORM : COLLISION, csg::Cube3i(p));
  }
  const auto humanoid = MakeMob(kHumanoid);
  // The guard refuses this one mover in the columns x 20 to 23. Without it the guard term in the
  // expected value would go untested.
  AddVoxels(MOVEMENT_GUARD, testing::Box(20, 0, 0, 24, 40, 16)).Refuse(humanoid->GetObjectId());
  int standable = 0;
  // The heights go past the random voxels at both ends, -6 to 39 against -4 to 36, so empty layers
  // below and above are asked too.
  for (int y = -6; y < 40; ++y) {
    for (int x = 0; x < 32; ++x) {
      for (int z = 0; z < 16; ++z) {
        const Point3i p(x, y, z);
        SCOPED_TRACE(::testing::Message() << p);
        // Shift and mask split a coordinate into tile and offset and also hold below zero: y = -6
        // gives tile -1 and offset 10, as -16 + 10 = -6. Division would round toward zero and pick
        // tile 0.
        const Point3i index(x >> 4, y >> 4, z >> 4);
        const Point3i offset(x & 15, y & 15, z & 15);
        TileBits bits;
        grid_->GetQueries().ComputeStandableBits(index, offset, Point3i(1, 1, 1), bits);
        // ComputeStandableBits is given no entity, so whether the guard lets this mover pass has
        // to be joined in here, along with the world bounds.
        const bool expected = grid_->GetTiles().GetWorldBounds().Contains(p) &&
                              grid_->GetQueries().IsGuardPassable(humanoid, p) &&
                              bits.Test(static_cast<size_t>(GetTileBitIndex(offset)));
        standable += expected;
        ASSERT_EQ(grid_->GetQueries().IsStandable(humanoid, p), expected);
      }
    }
  }
  // Two answers that are false everywhere would agree as well. This makes sure the comparison met
  // a fair number of standable points.
  EXPECT_GT(standable, 100);
}

// The grid keeps the kind of the entity asked last between point queries:
// every change of its components or their collision types must reach the
// next answer, as must a switch to another entity and back.
TEST_F(EntityQueryTest, PointQueriesFollowEveryChangeOfTheEntitysKind) {
  AddVoxels(COLLISION, testing::Box(0, 0, 0, 16, 1, 16));
  AddVoxels(COLLISION, testing::Box(4, 3, 4, 5, 4, 5));  // a humanoid's head hits it
  // The two points tell the kinds apart. Under the beam a humanoid fails while a tiny mover or a
  // unit box fits; in the open all of them stand, so a false answer there can't be blamed on the
  // voxels.
  const Point3i under(4, 1, 4), open(8, 1, 8);
  const auto mover = MakeMob(kHumanoid);
  const auto other = MakeMob(kTiny);
  const auto mob = mover->GetComponent<om::Mob>();
  // Declared outside the steps because one step creates the shape and later ones change it through
  // this pointer.
  std::shared_ptr<om::RegionCollisionShape> shape;
  // The steps build on one another: each changes the mover as the step before left it, so they
  // can't be reordered or run singly.
  const struct {
    const char* step;
    std::function<void()> change;
    EntityQueryShape::Kind kind;
    bool standableUnder;
  } kSteps[] = {
      {"a humanoid", [] {}, EntityQueryShape::HUMANOID, false},
      {"made tiny", [&] { mob->SetMobCollisionType(om::Mob::TINY); }, EntityQueryShape::TINY, true},
      {"a humanoid again", [&] { mob->SetMobCollisionType(om::Mob::HUMANOID); },
       EntityQueryShape::HUMANOID, false},
      {"given a solid shape",
       [&] {
         shape = mover->AddComponent<om::RegionCollisionShape>();
         shape->SetRegion(NewBox(Region3(RealBox(0, 0, 0, 1, 1, 1))));
       },
       EntityQueryShape::SOLID_REGION, true},
      {"the shape made a platform",
       [&] { shape->SetRegionCollisionType(om::RegionCollisionShape::PLATFORM); },
       EntityQueryShape::HUMANOID, false},
      {"the shape solid again",
       [&] { shape->SetRegionCollisionType(om::RegionCollisionShape::SOLID); },
       EntityQueryShape::SOLID_REGION, true},
      {"the shape removed",
       [&] {
         // Drops the test's own reference first, so that it doesn't keep the component alive once
         // the entity lets go of it.
         shape.reset();
         mover->RemoveComponent(om::RegionCollisionShape::kClassName);
       },
       EntityQueryShape::HUMANOID, false},
      {"the mob removed", [&] { mover->RemoveComponent(om::Mob::kClassName); },
       EntityQueryShape::REGION, true},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.step);
    step.change();
    // A shape built on the spot gives the kind without the grid's memory of the last entity. If
    // this fails, the change itself was misread and the point queries below would prove nothing.
    ASSERT_EQ(EntityQueryShape(*grid_, mover).GetKind(), step.kind);
    // The mover is the last asked before each change.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(grid_->GetQueries().IsStandable(mover, under), step.standableUnder);
      EXPECT_TRUE(grid_->GetQueries().IsStandable(mover, open));
      EXPECT_TRUE(grid_->GetQueries().IsStandable(other, under));  // another entity in between
      // The tiny entity was asked just before. If its kind were still in use, the answer under the
      // beam would be true even while the mover is a humanoid.
      EXPECT_EQ(grid_->GetQueries().IsStandable(mover, under), step.standableUnder);
    }
  }
}

TEST_F(EntityQueryTest, AHumanoidTriesTwoVoxelsUpBeforeWalkingDown) {
  AddVoxels(COLLISION, testing::Box(0, 0, 0, 16, 1, 16));   // the ground
  AddVoxels(COLLISION, testing::Box(2, 0, 2, 3, 3, 3));     // a step of three
  AddVoxels(COLLISION, testing::Box(5, 0, 5, 6, 4, 6));     // a pillar of four
  AddVoxels(PLATFORM, testing::Box(12, 3, 12, 13, 4, 13));  // a ledge over the ground
  const auto humanoid = MakeMob(kHumanoid);
  const auto tiny = MakeMob(kTiny);
  // Two voxels up from (12,2,12) is y = 4, the ledge's top, so the humanoid ends above its start.
  // Inside the pillar 1 + 2 = 3 is still solid, and the answer is the top at 4. A null entity gets
  // a point too, y = -1 below the ground, so callers can't take a returned point as proof of a
  // place to stand.
  const struct {
    const char* name;
    std::shared_ptr<om::Entity> entity;
    Point3i from;
    Point3i to;
  } kCases[] = {
      {"humanoid from inside the step", humanoid, Point3i(2, 1, 2), Point3i(2, 3, 2)},
      {"humanoid bumps up onto the ledge", humanoid, Point3i(12, 2, 12), Point3i(12, 4, 12)},
      {"humanoid from inside the pillar", humanoid, Point3i(5, 1, 5), Point3i(5, 4, 5)},
      {"humanoid falls to the ground", humanoid, Point3i(8, 9, 8), Point3i(8, 1, 8)},
      {"tiny on the step", tiny, Point3i(2, 5, 2), Point3i(2, 3, 2)},
      {"tiny from inside the step", tiny, Point3i(2, 1, 2), Point3i(2, 3, 2)},
      {"no entity finds nothing", nullptr, Point3i(8, 5, 8), Point3i(8, -1, 8)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grid_->GetQueries().GetStandablePoint(c.entity, c.from), c.to);
  }
  // Without the bump the same start walks down to the ground.
  EXPECT_EQ(grid_->GetQueries().GetStandablePoint(tiny, Point3i(12, 2, 12)), Point3i(12, 1, 12));
  // The overload without an entity makes no bump either and lands where the tiny mover does.
  EXPECT_EQ(grid_->GetQueries().GetStandablePoint(Point3i(12, 2, 12)), Point3i(12, 1, 12));
}

TEST_F(EntityQueryTest, ASolidMoverIsBlockedByTrackersNotByItself) {
  // A crate 2x1x2 at (0,0,0) and a wall of another entity at x = 4.
  const auto crate =
      Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 2, 1, 2)), Point3(0, 0, 0));
  Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 1, 3, 8)), Point3(4, 0, 0));
  const auto entity = crate->GetEntityPtr();
  // One shape object serves the calls below, and IsBlocked moves it to the point asked, so their
  // order matters to the location and bounds checked afterwards.
  EntityQueryShape shape(*grid_, entity);
  ASSERT_EQ(shape.GetKind(), EntityQueryShape::SOLID_REGION);
  EXPECT_FALSE(shape.IsBlocked(Point3i(0, 0, 0)));  // its own cells
  // At x = 2 the crate covers 2 up to 4 and touches the wall's face at 4. Boxes that share a face
  // don't overlap, so this is free, while one voxel further covers 3 to 5 and cuts into the wall.
  EXPECT_FALSE(shape.IsBlocked(Point3i(2, 0, 0)));
  EXPECT_TRUE(shape.IsBlocked(Point3i(3, 0, 0)));  // reaches into the wall
  // The shape stays where the last IsBlocked put it, and its region has moved along: 0 to 2
  // becomes 3 to 5 in x.
  EXPECT_EQ(shape.GetLocation(), Point3i(3, 0, 0));
  EXPECT_EQ(shape.GetRegion().GetBounds(), RealBox(3, 0, 0, 5, 1, 2));
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(entity, Point3i(4, 1, 0)));
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(entity, Point3i(4, 3, 0)));
  // On the wall's top, resting on it.
  EXPECT_TRUE(grid_->GetQueries().IsStandable(entity, Point3i(4, 3, 0)));
  // One voxel above the wall's top nothing blocks the crate, but nothing right below carries it.
  EXPECT_FALSE(grid_->GetQueries().IsStandable(entity, Point3i(4, 4, 0)));
  std::vector<int32_t> blocking;
  grid_->GetQueries().ForEachBlockingEntity(entity, Point3i(3, 0, 0),
                                            [&](const std::shared_ptr<om::Entity>& e) {
                                              blocking.push_back(e->GetObjectId());
                                              return false;
                                            });
  // The wall was placed last, so placed_.back() is its entity. Comparing whole vectors also shows
  // that it is reported once and nothing else with it.
  EXPECT_EQ(blocking, std::vector<int32_t>{placed_.back()->GetObjectId()});
}

TEST_F(EntityQueryTest, ATitanPassesSmallSolidShapesAndRestsOnTerrainOnly) {
  const auto small =
      Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 2, 2, 2)), Point3(20, 0, 0));
  const auto large =
      Place<om::RegionCollisionShape>(Region3(RealBox(0, 0, 0, 5, 1, 5)), Point3(40, 0, 0));
  // The terrain's top is at y = 0. It starts at z = -8 because a titan at z = 0 reaches back to -3
  // and would otherwise hang over the edge.
  AddVoxels(TERRAIN, testing::Box(0, -1, -8, 64, 0, 16));
  const auto titan = MakeMob(kTitan);
  // The titan's box, 17 to 24 in x and -3 to 4 in z, takes in the whole 2x2x2 shape and still
  // passes. The 5x1x5 shape below blocks it, though it is lower.
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(titan, Point3i(20, 0, 0)));
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(titan, Point3i(40, 0, 0)));
  EXPECT_TRUE(grid_->GetQueries().IsBlocked(titan, Point3i(8, -1, 0)));  // in the terrain
  EXPECT_TRUE(grid_->GetQueries().IsSupported(titan, Point3i(8, 0, 0)));
  EXPECT_TRUE(grid_->GetQueries().IsStandable(titan, Point3i(8, 0, 0)));
  // On top of the large shape: blocked by nothing, carried by nothing.
  EXPECT_FALSE(grid_->GetQueries().IsBlocked(titan, Point3i(42, 1, 2)));
  // The large shape lies right under the titan, whose box starts at y = 1, but the terrain's top
  // is a voxel lower. A solid shape that blocks a titan therefore doesn't have to carry it.
  EXPECT_FALSE(grid_->GetQueries().IsSupported(titan, Point3i(42, 1, 2)));
  // A humanoid rests on the same shape.
  EXPECT_TRUE(grid_->GetQueries().IsStandable(MakeMob(kHumanoid), Point3i(42, 1, 2)));
  (void)small;
  (void)large;
}

TEST_F(EntityQueryTest, AGuardRefusesTinyAndHumanoidStandability) {
  AddVoxels(COLLISION, testing::Box(0, 0, 0, 16, 1, 16));
  const auto guard =
      Place<om::MovementGuardShape>(Region3(RealBox(0, 0, 0, 1, 3, 1)), Point3(3, 1, 3));
  guard->SetFilterResultCache(std::make_shared<RefuseAll>());
  for (const char* json : {kTiny, kHumanoid}) {
    SCOPED_TRACE(json);
    const auto mover = MakeMob(json);
    // The floor carries this point and no solid voxel is in the way, so the refusal can come from
    // the guard alone. The neighbour at x = 4, outside its column, confirms that.
    EXPECT_FALSE(grid_->GetQueries().IsStandable(mover, Point3i(3, 1, 3)));
    EXPECT_TRUE(grid_->GetQueries().IsStandable(mover, Point3i(4, 1, 3)));
  }
}

// Hands back a fixed region, as the movement code would.
class FixedAdjacentRegion : public AdjacentRegionSource {
 public:
  explicit FixedAdjacentRegion(Region3 region) : region_(std::move(region)) {}
  // Ignores its arguments and returns a copy, so whatever the query cuts from the result leaves
  // the stored region whole.
  csg::Region3 GetRegionAdjacentToEntity(int, const std::shared_ptr<om::Entity>&,
                                         const std::shared_ptr<om::Entity>&) const override {
    return region_;
  }

 private:
  Region3 region_;
};

TEST_F(EntityQueryTest, TheStandableAdjacentRegionKeepsOnlyStandablePoints) {
  AddVoxels(COLLISION, testing::Box(0, 0, 0, 16, 1, 16));
  AddVoxels(COLLISION, testing::Box(5, 1, 4, 6, 2, 5));  // a crate beside the target
  const auto mover = MakeMob(kHumanoid);
  const auto target = MakeMob(kTiny, Point3(4, 1, 4));
  // Must come before SetAdjacentRegionSource: it checks that without a source the answer is an
  // empty region.
  EXPECT_TRUE(grid_->GetQueries().GetStandableRegionAdjacentToEntity(mover, target).IsEmpty());

  // Around the target, also a point in mid-air and one in the crate.
  Region3 around(RealBox(3, 1, 4, 6, 2, 5));
  around.Add(RealBox(4, 3, 4, 5, 4, 5));
  grid_->GetQueries().SetAdjacentRegionSource(std::make_shared<FixedAdjacentRegion>(around));
  const Region3 region = grid_->GetQueries().GetStandableRegionAdjacentToEntity(mover, target);
  // Of the voxels 3, 4 and 5 at y = 1, the last lies in the crate and drops out, as does the point
  // at y = 3 with nothing under it. The target's own voxel at x = 4 stays, since a tiny mob
  // doesn't block it.
  Region3 expected(RealBox(3, 1, 4, 5, 2, 5));
  EXPECT_EQ(region, expected);
}

}  // namespace
}  // namespace veldrin::phys
