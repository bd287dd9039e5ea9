// Entity-local geometry placed in the world by the entity's Mob, and back.
#include "physics/local_to_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "csg/iterators.h"
#include "csg/quaternion.h"
#include "csg/transform.h"
#include "dm/store.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "om/om_containers.h"

namespace veldrin::phys {
namespace {

using csg::Cube3;
using csg::Cube3i;
using csg::Point3;
using csg::Point3i;

// Radians per degree from pi in double precision. The snapping test rests on the small gap between
// this value and single-precision pi.
constexpr double kDegree = 3.14159265358979323846 / 180;

// Reduces a region to its set of voxels, so two regions compare equal however they are cut into
// cubes.
std::set<Point3i> Cells(const csg::Region3i& region) {
  std::set<Point3i> cells;
  for (csg::Region3PointIterator i(region), end; i != end; ++i) cells.insert(*i);
  return cells;
}

class LocalToWorldTest : public ::testing::Test {
 protected:
  LocalToWorldTest() {
    om::RegisterObjectTypes(store_);
    root_ = store_.AllocObject<om::Entity>();
    root_->AddComponent<om::Mob>();
    entity_ = store_.AllocObject<om::Entity>();
    mob_ = entity_->AddComponent<om::Mob>();
    mob_->SetParent(root_);
  }

  // Sets position and a turn about the y axis. The region origin and the parent are not touched
  // and carry over from earlier calls.
  void Place(const Point3& position, double degrees) {
    mob_->SetTransform(
        csg::Transform(position, csg::Quaternion(Point3(0, 1, 0), degrees * kDegree)));
  }

  // Declared before the pointers so that it is destroyed after them: members go in reverse order,
  // and the entities are released while their store still exists.
  dm::Store store_{1, "game"};
  std::shared_ptr<om::Entity> root_;
  std::shared_ptr<om::Entity> entity_;
  std::shared_ptr<om::Mob> mob_;
};

TEST_F(LocalToWorldTest, MovesToTheGridLocationAndTurnsByQuarters) {
  // The position goes to the nearest whole voxel, 10.4 to 10 and 3.6 to 4. A real local point
  // keeps its own fraction: 0.25 becomes 10.25, not 10.65.
  Place(Point3(10.4, 0, 3.6), 0);
  EXPECT_EQ(LocalToWorld(Cube3i(Point3i(0, 0, 0), Point3i(2, 1, 2)), entity_),
            Cube3i(Point3i(10, 0, 4), Point3i(12, 1, 6)));
  EXPECT_EQ(LocalToWorld(Point3(0.25, 0, 0), entity_), Point3(10.25, 0, 4));

  Place(Point3(10, 0, 3), 90);
  EXPECT_EQ(LocalToWorld(Point3i(1, 0, 0), entity_), Point3i(10, 0, 2));
  // A quarter turn takes (x, z) to (z, -x), and a cube is turned by its corners, not by its cell
  // indices. The x range 0 to 2 becomes z -2 to 0, and with the mob at 3 that is 1 to 3.
  EXPECT_EQ(LocalToWorld(Cube3i(Point3i(0, 0, 0), Point3i(2, 1, 1)), entity_),
            Cube3i(Point3i(10, 0, 1), Point3i(11, 1, 3)));
  const Cube3 real = LocalToWorld(Cube3(Point3(0, 0, 0), Point3(2, 1, 1), 6), entity_);
  EXPECT_EQ(real, Cube3(Point3(10, 0, 1), Point3(11, 1, 3)));
  // Checked separately because the expected cube above names no tag.
  EXPECT_EQ(real.tag, 6);

  // A parent's turn and place count too.
  const auto parent = store_.AllocObject<om::Entity>();
  const auto parentMob = parent->AddComponent<om::Mob>();
  parentMob->SetParent(root_);
  parentMob->SetTransform(
      csg::Transform(Point3(0, 5, 0), csg::Quaternion(Point3(0, 1, 0), 90 * kDegree)));
  Place(Point3(0, 0, -2), 0);
  mob_->SetParent(parent);
  // The parent turns the offset (0,0,-2) into (-2,0,0) and lifts it by 5. The local point turns
  // into (0,0,-1), which gives (-2,5,-1).
  EXPECT_EQ(LocalToWorld(Point3i(1, 0, 0), entity_), Point3i(-2, 5, -1));
}

TEST_F(LocalToWorldTest, RegionsKeepTheirCells) {
  csg::Region3i region;
  region.Add(Cube3i(Point3i(0, 0, 0), Point3i(1, 1, 1)));
  region.Add(Cube3i(Point3i(1, 0, 0), Point3i(3, 1, 1)));
  Place(Point3(0, 0, 0), 180);
  // Half a turn negates both axes: x 0 to 3 becomes -3 to 0 and z 0 to 1 becomes -1 to 0. The two
  // cubes of the input are compared as cells with a single one.
  EXPECT_EQ(Cells(LocalToWorld(region, entity_)),
            Cells(csg::Region3i(Cube3i(Point3i(-3, 0, -1), Point3i(0, 1, 0)))));
  Place(Point3(5, 1, 5), 270);
  const csg::Region3 real = LocalToWorld(csg::ToFloat(region), entity_);
  EXPECT_EQ(Cells(csg::ToInt(real)), Cells(LocalToWorld(region, entity_)));
  // Three unit voxels before and after, so the turn neither loses nor doubles volume.
  EXPECT_EQ(real.GetArea(), 3);
}

// The single-precision pi is a hair above pi, so exact half quarters snap
// down.
TEST_F(LocalToWorldTest, OrientationsSnapToTheNearestQuarterHalvesDown) {
  // 135 degrees is one and a half quarters and goes down to 90, while 46 is past the half and goes
  // up. 359.9 rounds to a full turn and has to wrap to none, and -90 has to act as 270.
  const struct {
    double degrees;
    Point3i expected;  // where the local point (1, 0, 0) lands
  } kCases[] = {
      {0, Point3i(1, 0, 0)},     {45, Point3i(1, 0, 0)},   {46, Point3i(0, 0, -1)},
      {135, Point3i(0, 0, -1)},  {225, Point3i(-1, 0, 0)}, {315, Point3i(0, 0, 1)},
      {359.9, Point3i(1, 0, 0)}, {-90, Point3i(0, 0, 1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.degrees);
    Place(Point3(0, 0, 0), c.degrees);
    EXPECT_EQ(LocalToWorld(Point3i(1, 0, 0), entity_), c.expected);
  }
}

TEST_F(LocalToWorldTest, TheRegionOriginCorrectsTheOffset) {
  // The turned origin is taken from the mob's place and halves round up: 10 - 1.5 = 8.5 gives 9,
  // and after the quarter turn z is 10 + 1.5 = 11.5, which gives 12.
  const struct {
    Point3 origin;
    double degrees;
    Point3i expected;  // where the local origin lands, the mob at (10, 0, 10)
  } kCases[] = {
      {Point3(0.5, 0, 0.5), 0, Point3i(10, 0, 10)},
      {Point3(1.5, 0, 1.5), 0, Point3i(9, 0, 9)},
      {Point3(0, 0, 0), 90, Point3i(10, 0, 10)},
      // Turned by the full rotation: (1.5, 0, 1.5) becomes (1.5, 0, -1.5).
      {Point3(1.5, 0, 1.5), 90, Point3i(9, 0, 12)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.degrees);
    Place(Point3(10, 0, 10), c.degrees);
    mob_->SetRegionOrigin(c.origin);
    EXPECT_EQ(LocalToWorld(Point3i(0, 0, 0), entity_), c.expected);
  }
}

TEST_F(LocalToWorldTest, WorldToLocalIsTheExactInverse) {
  Place(Point3(10, 0, 3), 0);
  EXPECT_EQ(WorldToLocal(Point3i(10, 0, 3), entity_), Point3i(0, 0, 0));
  Place(Point3(10, 0, 3), 30);
  mob_->SetRegionOrigin(Point3(3, 0, 3));  // ignored on the way back
  const Point3 local(2, 1, -1);
  const csg::Transform& t = mob_->GetTransform();
  // Built from the raw transform on purpose: LocalToWorld would snap 30 degrees to none.
  // WorldToLocal undoes the exact rotation, so the two functions are not inverses at such angles.
  const Point3 world = t.position + t.orientation.rotate(local);
  const Point3 back = WorldToLocal(world, entity_);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], local[i], 1e-5);
}

TEST_F(LocalToWorldTest, WithoutAMobEverythingStays) {
  const auto bare = store_.AllocObject<om::Entity>();
  const Cube3i cube(Point3i(1, 2, 3), Point3i(4, 5, 6));
  EXPECT_EQ(LocalToWorld(cube, bare), cube);
  // Without a Mob the fraction stays as well; nothing is rounded to the grid.
  EXPECT_EQ(LocalToWorld(Point3(1.5, 2, 3), bare), Point3(1.5, 2, 3));
  EXPECT_EQ(WorldToLocal(Point3i(7, 8, 9), bare), Point3i(7, 8, 9));
}

TEST(GridAlignment, HalfUnitsNeedNoOffset) {
  // The negative entries matter because a remainder in C++ takes the sign of its dividend: -3.5
  // must count as a half and -0.25 must not.
  const struct {
    double coordinate;
    bool half;
  } kCases[] = {{2.5, true},  {-3.5, true},  {0.5, true},
                {2.0, false}, {2.25, false}, {-0.25, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.coordinate);
    EXPECT_EQ(IsHalfUnit(c.coordinate), c.half);
    EXPECT_EQ(GetAlignmentOffset(c.coordinate), c.half ? 0.0 : -0.5);
  }
  EXPECT_NEAR(RadiansToDegrees(3.14159265358979323846 / 2), 90, 1e-5);
  // Dividing by the slightly larger single-precision pi leaves the result just under 180. The same
  // shortfall makes exact half quarters snap down.
  EXPECT_LT(RadiansToDegrees(3.14159265358979323846), 180.0);
}

}  // namespace
}  // namespace veldrin::phys
