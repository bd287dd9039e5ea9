// The Mob: collision regions, flags and their events, parents, world
// transforms, turning, and its JSON, with a real host and store.
#include "om/components/mob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "csg/iterators.h"
#include "dm/boxed_trace.h"
#include "lib/json/node.h"
#include "om/components/register_object_types.h"
#include "om/om_containers.h"
#include "om/tests/component_fixture.h"
#include "om/tests/om_test_support.h"

namespace veldrin::om {
namespace {

using csg::Point3;
using testing::FieldOf;
using testing::IntBox;

// A quarter turn in radians, the unit in which csg::Quaternion takes its angle; three of them read
// back as a facing of 270 degrees.
constexpr double kQuarter = 1.5707963267948966;

// The cells of a real region made of whole boxes.
std::set<csg::Point3i> Cells(const csg::Region3& region) {
  // A set ignores how a region is cut into boxes and in what order, so two different splits of the
  // same shape compare equal. It also hides overlaps, which is why the titan's volume is checked
  // separately.
  std::set<csg::Point3i> cells;
  for (csg::Region3fPointIterator i(region), end; i != end; ++i) cells.insert(*i);
  return cells;
}
std::set<csg::Point3i> Cells(const std::vector<csg::Cube3i>& boxes) {
  std::set<csg::Point3i> cells;
  for (const csg::Cube3i& box : boxes) {
    for (csg::Cube3PointIterator i(box), end; i != end; ++i) cells.insert(*i);
  }
  return cells;
}

// For positions that went through a rotation, where sine and cosine leave rounding errors. The
// streamed index names the axis that failed.
void ExpectNear(const Point3& actual, const Point3& expected) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << i;
}

// Builds mobs on top of the component fixture, which supplies the store, the entities, the
// recorded events and the captured log lines. Mobs made through WorldMob count as in the world;
// those made directly on NewEntity do not, until they are given a parent below root_.
class MobTest : public testing::ComponentTest {
 protected:
  // A mob in the world: its entity hangs below the root.
  std::shared_ptr<Mob> WorldMob() {
    // The root is made once, on the first call, and before the entity of that call. Tests that
    // need the root to have object id 1 therefore call WorldMob before they create any other
    // entity, and assert the id.
    if (!root_) {
      root_ = NewEntity();
      root_->AddComponent<Mob>();
    }
    // Replaces the entity of the previous call, so a test that needs an earlier one must copy
    // entity_ before it calls WorldMob again.
    entity_ = NewEntity("testmod/thing.json");
    const std::shared_ptr<Mob> mob = entity_->AddComponent<Mob>();
    mob->SetParent(root_);
    return mob;
  }
  // Event lines carry object ids as decimal text; this builds the matching part of an expected
  // line.
  std::string Id(const std::shared_ptr<Entity>& entity) const {
    return std::to_string(entity->GetObjectId());
  }

  // Stays empty until WorldMob is first called.
  std::shared_ptr<Entity> root_;
  // The entity of the mob that WorldMob returned last.
  std::shared_ptr<Entity> entity_;
};

TEST_F(MobTest, EachCollisionTypeHasItsFixedRegion) {
  using C = csg::Cube3i;
  using P = csg::Point3i;
  const struct {
    Mob::MobCollisionTypes type;
    std::vector<C> boxes;
  } kCases[] = {
      {Mob::NONE, {}},
      {Mob::TINY, {C(P(0, 0, 0), P(1, 1, 1))}},
      {Mob::HUMANOID, {C(P(0, 0, 0), P(1, 3, 1))}},
      {Mob::CLUTTER, {C(P(0, 0, 0), P(1, 1, 1))}},
      {Mob::TITAN, {C(P(-3, 1, -3), P(4, 7, 4)), C(P(-2, 0, -2), P(3, 8, 3))}},
  };
  const auto mob = NewEntity()->AddComponent<Mob>();
  // One mob goes through all the types, so each step also shows that the region follows the
  // current type and nothing of the previous one remains.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    mob->SetMobCollisionType(c.type);
    // Held by reference because the address is compared below; a copy would defeat that check.
    const csg::Region3& region = mob->GetMobCollisionRegion();
    EXPECT_EQ(Cells(region), Cells(c.boxes));
    for (const csg::Cube3& box : region.GetContents()) EXPECT_EQ(box.tag, 0);
    // Stable: the same object on every call.
    EXPECT_EQ(&mob->GetMobCollisionRegion(), &region);
  }
  // The titan's pieces do not overlap: their volumes add up to the union.
  mob->SetMobCollisionType(Mob::TITAN);
  // The boxes hold 7*6*7 = 294 and 5*8*5 = 200 cells and share 5*6*5 = 150, so the union is 294 +
  // 200 - 150 = 344. Overlapping pieces would give 494.
  EXPECT_EQ(mob->GetMobCollisionRegion().GetArea(), 344);
  mob->SetMobCollisionType(Mob::TINY);
  // TINY and CLUTTER have the same shape and also share one region object, so the pointer taken
  // for the first must match the second.
  const csg::Region3* tiny = &mob->GetMobCollisionRegion();
  mob->SetMobCollisionType(Mob::CLUTTER);
  EXPECT_EQ(&mob->GetMobCollisionRegion(), tiny);

  // Written straight into the boxed field to plant a value outside the enumerators, which the
  // region lookup must answer with an exception instead of a region.
  FieldOf<dm::Boxed<Mob::MobCollisionTypes, 5>>(*mob, "mob_collision_type")
      ->Set(static_cast<Mob::MobCollisionTypes>(7));
  try {
    mob->GetMobCollisionRegion();
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& error) {
    // rfind with position 0 can match only at the start, so this is a prefix test. What follows
    // the last colon is left open and may change freely.
    EXPECT_EQ(
        std::string(error.what()).rfind("reached unreachable code: source/om/components/mob:", 0),
        0u)
        << error.what();
  }
}

// Every setter assigns, so a repeated value is announced and heard again.
TEST_F(MobTest, FlagsAndCollisionTypeAnnounceEveryAssignmentAndRaiseThePhysicsEvent) {
  Listen("veldrin:mob:physics_changed");
  const auto entity = NewEntity();
  const auto mob = entity->AddComponent<Mob>();
  int notified = 0;
  // The trace watches the flags field alone, so the later collision type change would not count
  // here; that change shows up through its event.
  const auto trace = FieldOf<IntBox>(*mob, "flags")->TraceChanges("test", kSync);
  trace->OnModified([&notified] { ++notified; });

  mob->SetHasFreeWill(true);
  mob->SetHasFreeWill(true);
  EXPECT_EQ(mob->GetFlags(), Mob::HAS_FREE_WILL);
  // The second call leaves the value as it was and still notifies: the setter does not compare
  // before it assigns.
  EXPECT_EQ(notified, 2);
  // Two bits in one call are one assignment, and so raise one pair of events, not two.
  mob->SetFlag(Mob::IN_FREE_MOTION | Mob::SKIP_INTERPOLATION, true);
  // Clears its own bit and leaves the two set just before.
  mob->SetHasFreeWill(false);
  EXPECT_EQ(mob->GetFlags(), Mob::IN_FREE_MOTION | Mob::SKIP_INTERPOLATION);
  EXPECT_TRUE(mob->GetSkipInterpolation());
  EXPECT_FALSE(mob->GetIgnoreGravity());
  mob->SetMobCollisionType(Mob::HUMANOID);

  const std::string onEntity = "veldrin:mob:physics_changed " + Id(entity) + " " + Id(entity);
  const std::string global = "veldrin:mob:physics_changed veldrin " + Id(entity);
  std::vector<std::string> expected;
  // Five assignments: free will twice, the pair of flags, free will off, and the collision type.
  // Each is heard first on the entity and then globally, which makes ten lines in this order.
  for (int i = 0; i < 5; ++i) expected.insert(expected.end(), {onEntity, global});
  EXPECT_EQ(Heard(), expected);
}

TEST_F(MobTest, OnlyADifferentParentIsAssignedAndHeard) {
  Listen("veldrin:mob:parent_changed");
  const auto entity = NewEntity();
  const auto mob = entity->AddComponent<Mob>();
  const auto parent = NewEntity();
  int notified = 0;
  const auto trace = FieldOf<EntityRef>(*mob, "parent")->TraceChanges("test", kSync);
  trace->OnModified([&notified] { ++notified; });

  mob->SetParent(parent);
  mob->SetParent(parent);
  EXPECT_EQ(notified, 1);
  // One change gives two lines, one on the entity and one global. Reading them also empties the
  // record, so the last check of this test sees just what came after.
  EXPECT_EQ(Heard().size(), 2u);

  // The temporary shared pointer is the entity's owner here and ends with this statement, so the
  // weak pointer has expired before it is used.
  std::weak_ptr<Entity> gone = NewEntity();
  mob->SetParent(gone);  // expired: counts as none, which differs
  EXPECT_EQ(notified, 2);
  // Both calls compare as no parent against no parent, so neither an empty nor an expired pointer
  // is assigned again.
  mob->SetParent({});  // none after none
  mob->SetParent(gone);
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(Heard(),
            (std::vector<std::string>{"veldrin:mob:parent_changed " + Id(entity) + " " + Id(entity),
                                      "veldrin:mob:parent_changed veldrin " + Id(entity)}));
}

TEST_F(MobTest, AStoreWithoutLuaStillAssigns) {
  dm::Store plain(3, "plain");
  // The types must be registered before the store is asked to allocate an Entity.
  RegisterObjectTypes(plain);
  const auto entity = plain.AllocObject<Entity>();
  const auto mob = entity->AddComponent<Mob>();
  mob->SetAllowVerticalAdjacent(true);
  // Kept in a local because the mob refers to its parent weakly; without an owner the final check
  // would find it expired.
  const auto parent = plain.AllocObject<Entity>();
  mob->SetParent(parent);
  EXPECT_TRUE(mob->GetAllowVerticalAdjacent());
  EXPECT_FALSE(mob->GetParent().expired());
}

TEST_F(MobTest, WorldTransformComposesUpToTheTopmostAncestorWithoutTheChildScale) {
  const auto a = WorldMob();
  // Saved now, since the next WorldMob call overwrites entity_.
  const auto aEntity = entity_;
  const auto b = WorldMob();
  csg::Transform placed(Point3(10, 0, 0), csg::Quaternion(Point3(0, 1, 0), kQuarter));
  placed.scale = Point3(2, 2, 2);
  b->SetTransform(placed);
  // entity_ is now the entity of b, so the chain runs from a through b to the root.
  a->SetParent(entity_);
  csg::Transform local(Point3(0, 0, -1), csg::Quaternion());
  local.scale = Point3(5, 5, 5);
  a->SetTransform(local);
  csg::Transform scaled;
  scaled.scale = Point3(3, 3, 3);
  root_->GetComponent<Mob>()->SetTransform(scaled);

  std::weak_ptr<Entity> root;
  const csg::Transform world = a->GetWorldTransform(root);
  // The quarter turn about y takes (0, 0, -1) to (-1, 0, 0), and b's position makes that (9, 0,
  // 0). No scale touches the offset: b's factor of 2 would give 8, and the root's factor of 3
  // would give 27.
  ExpectNear(world.position, Point3(9, 0, 0));
  EXPECT_EQ(root.lock(), root_);
  // The topmost scale reaches every descendant; their own never counts.
  EXPECT_EQ(world.scale, Point3(3, 3, 3));
  EXPECT_TRUE(world.orientation == placed.orientation);
  std::weak_ptr<Entity> again;
  ExpectNear(a->GetWorldLocation(again), Point3(9, 0, 0));
  // Below the unturned root, as below any parent, a turn drops tiny parts.
  b->MoveTo(Point3(1e-7, 2, -3));
  std::weak_ptr<Entity> unused;
  EXPECT_EQ(b->GetWorldTransform(unused).position, Point3(0, 2, -3));

  // No parent: the local transform, and root as passed.
  std::weak_ptr<Entity> untouched = aEntity;
  // The reference passed in already holds an entity, so the check can tell a root left alone from
  // one that was cleared or overwritten.
  const auto loose = NewEntity()->AddComponent<Mob>();
  loose->SetTransform(local);
  EXPECT_EQ(loose->GetWorldTransform(untouched).scale, Point3(5, 5, 5));
  EXPECT_EQ(untouched.lock(), aEntity);
}

TEST_F(MobTest, ARingOfParentsEndsTheWalkWithALogLine) {
  // The message about the cut-off walk is written at level 1 already, so the category is set to
  // that level for this test.
  veldrin::testing::ScopedCategoryLevel level(log::categories.om.mob, 1);
  const auto first = NewEntity();
  const auto second = NewEntity();
  first->AddComponent<Mob>()->SetParent(second);
  second->AddComponent<Mob>()->SetParent(first);
  first->GetComponent<Mob>()->MoveTo(Point3(1, 0, 0));
  std::weak_ptr<Entity> root;
  const csg::Transform world = first->GetComponent<Mob>()->GetWorldTransform(root);
  // The start contributes 1 and the walk comes back to first 50 more times, while second adds 0 in
  // between. The value thus pins the length of the walk: a different limit on ancestors changes
  // it.
  EXPECT_EQ(world.position.x, 51);  // every second link counts
  EXPECT_EQ(MessagesWith("ancestors; its world transform stops there").size(), 1u);
}

// The line of a mob outside the world, at level 8 only; a mob below the
// root writes none.
TEST_F(MobTest, AWorldLocationOutsideTheWorldIsLoggedAtLevelEight) {
  // Comes before the loose mob so that the root is the first entity created, as the assertion on
  // its id requires.
  const auto inWorld = WorldMob();
  ASSERT_EQ(root_->GetObjectId(), 1);
  const auto loose = NewEntity()->AddComponent<Mob>();
  const struct {
    uint32_t level;
    std::shared_ptr<Mob> mob;
    size_t lines;
  } cases[] = {{8, loose, 1}, {8, inWorld, 0}, {7, loose, 0}, {7, inWorld, 0}};
  // The captured messages pile up over the cases, so each case is judged by the increase since the
  // one before.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << (c.mob == loose ? " loose" : " in the world"));
    veldrin::testing::ScopedCategoryLevel level(log::categories.om.mob, c.level);
    std::weak_ptr<Entity> root;
    c.mob->GetWorldLocation(root);
    const size_t lines = MessagesWith(" is not in the world").size();
    EXPECT_EQ(lines - seen, c.lines);
    seen = lines;
  }
}

// Without the ancestor asked for, the location and the level-8 line are
// those of the form that reports it.
TEST_F(MobTest, AWorldLocationWithoutTheAncestorMatchesTheOneWithIt) {
  // The fixture holds only the latest entity.
  const auto inWorld = WorldMob();
  const auto inWorldEntity = entity_;
  const auto turned = WorldMob();
  const auto turnedEntity = entity_;
  turned->SetTransform(
      csg::Transform(Point3(10, 2, 0), csg::Quaternion(Point3(0, 1, 0), kQuarter)));
  const auto child = WorldMob();
  child->MoveTo(Point3(0.25, 0, -1));
  const auto childEntity = entity_;
  child->SetParent(turnedEntity);
  const auto looseEntity = NewEntity();
  const auto loose = looseEntity->AddComponent<Mob>();
  loose->MoveTo(Point3(3, 4, 5));
  const auto orphanEntity = NewEntity();
  const auto orphan = orphanEntity->AddComponent<Mob>();
  // An entity with no Mob still counts as a parent but has no transform to add.
  const auto bare = NewEntity();
  orphan->SetParent(bare);
  orphan->MoveTo(Point3(-1, 0, 7));
  const struct {
    const char* name;
    std::shared_ptr<Mob> mob;
  } mobs[] = {{"in the world", inWorld},
              {"below a turned parent", child},
              {"loose", loose},
              {"below an entity without a mob", orphan}};
  // The two sides of the threshold: the line may be written at 8 and must be missing at 7, and
  // both forms have to agree in either state.
  for (const uint32_t lvl : {8u, 7u}) {
    veldrin::testing::ScopedCategoryLevel level(log::categories.om.mob, lvl);
    for (const auto& m : mobs) {
      SCOPED_TRACE(::testing::Message() << m.name << ", level " << lvl);
      size_t before = MessagesWith(" is not in the world").size();
      std::weak_ptr<Entity> root;
      const Point3 withRoot = m.mob->GetWorldLocation(root);
      const size_t linesWithRoot = MessagesWith(" is not in the world").size() - before;
      // Moves the mark past the lines of the first call, so the next difference belongs to the
      // second call alone.
      before += linesWithRoot;
      const Point3 without = m.mob->GetWorldLocation();
      EXPECT_EQ(MessagesWith(" is not in the world").size() - before, linesWithRoot);
      // Compared exactly, without a tolerance: the two forms must produce the same doubles, not
      // merely close ones.
      EXPECT_EQ(without.x, withRoot.x);
      EXPECT_EQ(without.y, withRoot.y);
      EXPECT_EQ(without.z, withRoot.z);
    }
  }
  // Turned by a quarter about y, (0.25, 0, -1) becomes (-1, 0, -0.25); adding the parent's (10, 2,
  // 0) gives (9, 2, -0.25).
  ExpectNear(child->GetWorldLocation(), Point3(9, 2, -0.25));
}

// A mob that does not hang below the root says so at level 8, and only
// when that level is on.
TEST_F(MobTest, AWorldLocationOutsideTheWorldIsLoggedOnlyAtLevelEight) {
  const struct {
    const char* name;
    bool parented;
    uint32_t level;
    size_t lines;
  } cases[] = {{"parented, level 8", true, 8, 1},
               {"parented, level 7", true, 7, 0},
               {"no parent, level 9", false, 9, 1},
               {"no parent, level 1", false, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases have left lines in the capture, so the count is taken as a difference.
    const size_t before = MessagesWith(" is not in the world").size();
    veldrin::testing::ScopedCategoryLevel level(log::categories.om.mob, c.level);
    const auto mob = NewEntity()->AddComponent<Mob>();
    if (c.parented) mob->SetParent(NewEntity());
    mob->MoveTo(Point3(2, 3, 4));
    std::weak_ptr<Entity> root;
    // With no transform above it to compose, the location is the mob's own position, whether or
    // not the line is logged.
    EXPECT_EQ(mob->GetWorldLocation(root), Point3(2, 3, 4));
    EXPECT_EQ(MessagesWith(" is not in the world").size() - before, c.lines);
  }
}

TEST_F(MobTest, GridLocationsRoundHalvesUp) {
  const auto mob = WorldMob();
  mob->MoveTo(Point3(0.5, 0, -0.5));
  std::weak_ptr<Entity> root;
  // Halves go towards positive infinity, not away from zero: 0.5 becomes 1 while -0.5 becomes 0.
  // The root has no offset, so the world and local results agree.
  EXPECT_EQ(mob->GetWorldGridLocation(root), Point3(1, 0, 0));
  EXPECT_EQ(mob->GetGridLocation(), Point3(1, 0, 0));
  mob->MoveToGridAligned(Point3(2.49, 1.5, -2.51));
  // The rounded values are what is stored: 2.49 gives 2, 1.5 gives 2 and -2.51 gives -3.
  EXPECT_EQ(mob->GetLocation(), Point3(2, 2, -3));
}

TEST_F(MobTest, MovingAndTurningChangeTheTransformOnceEach) {
  const auto mob = WorldMob();
  int notified = 0;
  // Attached after WorldMob, so nothing done while setting up the mob is counted.
  const auto trace = FieldOf<testing::TransformBox>(*mob, "transform")->TraceChanges("test", kSync);
  trace->OnModified([&notified] { ++notified; });

  mob->TurnTo(0);
  // Facing 0 looks along -z, which places the cell in front one step down that axis.
  EXPECT_EQ(mob->GetLocationInFront(), Point3(0, 0, -1));
  mob->TurnTo(90);
  EXPECT_NEAR(mob->GetFacing(), 90, 1e-4);
  mob->MoveTo(Point3(3, 4, 5));
  EXPECT_NEAR(mob->GetFacing(), 90, 1e-4);  // the orientation is kept
  mob->SetRotation(csg::Quaternion(Point3(0, 1, 0), 3 * kQuarter));
  EXPECT_NEAR(mob->GetFacing(), 270, 1e-4);
  // Two TurnTo calls, one MoveTo and one SetRotation: each assigns the whole transform a single
  // time, so a move does not also notify for the orientation it keeps.
  EXPECT_EQ(notified, 4);
  EXPECT_EQ(mob->GetLocation(), Point3(3, 4, 5));
}

TEST_F(MobTest, FacingAPointTurnsOnlyInTheWorldAndOnlyForAHorizontalOffset) {
  const auto mob = WorldMob();
  mob->MoveTo(Point3(1, 0, 1));
  const csg::Quaternion start = mob->GetRotation();
  // The offset is (0, 5, 0). With no horizontal part there is no direction to face, and the
  // rotation stays as it was.
  mob->TurnToFacePoint(Point3(1, 5, 1));  // straight above
  EXPECT_TRUE(mob->GetRotation() == start);
  // The offset is (-5, 0, 0). Angles grow from -z towards -x, so this is 90, and the later point
  // on +z is 180.
  mob->TurnToFacePoint(Point3(-4, 0, 1));  // on -x
  EXPECT_NEAR(mob->GetFacing(), 90, 1e-4);
  mob->TurnToFacePoint(Point3(1, 0, -3));  // straight ahead on -z
  EXPECT_NEAR(mob->GetFacing(), 0, 1e-4);
  mob->TurnToFacePoint(Point3(1, 0, 8));
  EXPECT_NEAR(mob->GetFacing(), 180, 1e-4);

  // Has no parent and is not the root, so the call must leave the default rotation even though the
  // point lies at a clear horizontal offset.
  const auto loose = NewEntity()->AddComponent<Mob>();
  loose->TurnToFacePoint(Point3(-4, 0, 0));
  EXPECT_TRUE(loose->GetRotation() == csg::Quaternion());
}

// In the world is decided by the topmost ancestor, however deep.
TEST_F(MobTest, FacingAPointTurnsOnlyWhenTheTopmostAncestorIsTheRoot) {
  const auto middle = WorldMob();
  const auto middleEntity = entity_;
  const auto strayTop = NewEntity();
  const auto strayMiddleEntity = NewEntity();
  // The topmost ancestor here is strayTop, which has no Mob; being at the top is enough to decide
  // that the chain is outside the world.
  strayMiddleEntity->AddComponent<Mob>()->SetParent(strayTop);
  const struct {
    const char* name;
    std::shared_ptr<Entity> parent;
    bool turns;
  } cases[] = {{"below the root", root_, true},
               {"below a mob below the root", middleEntity, true},
               {"below an entity without a mob", strayTop, false},
               {"below a mob below another entity", strayMiddleEntity, false}};
  ASSERT_EQ(root_->GetObjectId(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entity = NewEntity();
    const auto mob = entity->AddComponent<Mob>();
    mob->SetParent(c.parent);
    // The target lies on -x from the origin, so a mob that turns ends at 90 and one that refuses
    // keeps the default rotation.
    mob->TurnToFacePoint(Point3(-4, 0, 0));
    if (c.turns)
      EXPECT_NEAR(mob->GetFacing(), 90, 1e-4);
    else
      EXPECT_TRUE(mob->GetRotation() == csg::Quaternion());
  }
}

TEST_F(MobTest, FacingOfATiltedMobFailsItsCheck) {
  const auto mob = WorldMob();
  // A facing is an angle about the vertical axis, so it is defined for a rotation about y or for
  // none. This one is about x: its axis has y = 0, which misses 1 by far more than the tolerance.
  mob->SetRotation(csg::Quaternion(Point3(1, 0, 0), kQuarter));
  // Must exist before GetFacing runs, as it collects the text of the failed check for the test to
  // read.
  veldrin::testing::FailedChecks checks;
  mob->GetFacing();
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_NE(checks.texts[0].find("Assertion Failed: axis == csg::Point3f::zero || "
                                 "std::abs(std::abs(axis.y) - 1.0f) < FLT_EPSILON"),
            std::string::npos)
      << checks.texts[0];
}

// Definitions of the wrong shape take the defaults; the collision type
// starts as HUMANOID, which only a known name changes.
TEST_F(MobTest, DefinitionsSetOriginsAxesTypeAndTheirThreeFlags) {
  // Each row gives a definition and the state expected after loading it. In the first, "x" and "z"
  // make 5, while the number and the unknown letter are skipped. In the flags row, the text "true"
  // and the number 2 both read as true, and in_free_motion is ignored; unreadable values read as
  // false.
  const struct {
    const char* name;
    const char* json;
    Point3 modelOrigin;
    Point3 regionOrigin;
    int axes;
    Mob::MobCollisionTypes type;
    int flags;
  } kCases[] = {
      {"titan", R"({"align_to_grid": ["x", "z", 7, "w"], "mob_collision_type": "titan"})", Point3(),
       Point3(), 5, Mob::TITAN, Mob::IN_FREE_MOTION},
      {"none keeps", R"({"mob_collision_type": "none"})", Point3(), Point3(), 0, Mob::HUMANOID,
       Mob::IN_FREE_MOTION},
      {"origins", R"({"model_origin": {"x": 1, "y": 2, "z": 3},
                      "region_origin": {"x": 0.5, "y": 0, "z": 0.5}})",
       Point3(1, 2, 3), Point3(0.5, 0, 0.5), 0, Mob::HUMANOID, Mob::IN_FREE_MOTION},
      {"wrong shapes", R"({"model_origin": {"x": 1}, "region_origin": 4, "align_to_grid": "xyz",
                           "mob_collision_type": 3})",
       Point3(), Point3(), 0, Mob::HUMANOID, Mob::IN_FREE_MOTION},
      {"flags", R"({"interpolate_movement": "true", "has_free_will": 2,
                    "allow_vertical_adjacent": true, "in_free_motion": false, "mob_collision_type": "clutter"})",
       Point3(), Point3(), 0, Mob::CLUTTER,
       Mob::IN_FREE_MOTION | Mob::INTERPOLATE_MOVEMENT | Mob::HAS_FREE_WILL |
           Mob::ALLOW_VERTICAL_ADJACENT},
      {"unreadable flags", R"({"interpolate_movement": "yes", "has_free_will": [1]})", Point3(),
       Point3(), 0, Mob::HUMANOID, Mob::IN_FREE_MOTION},
  };
  Listen("veldrin:mob:physics_changed");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const json::Node definition = Definition("mob", c.json);
    const auto entity = NewEntity();
    const auto mob = entity->AddComponent<Mob>();
    mob->SetMobCollisionType(Mob::HUMANOID);
    // Set beforehand so that loading can be seen to clear flags: a definition without the
    // interpolation or free will key turns them off, while IN_FREE_MOTION, which loading does not
    // own, survives.
    mob->SetFlag(Mob::IN_FREE_MOTION | Mob::INTERPOLATE_MOVEMENT | Mob::HAS_FREE_WILL, true);
    // Throws away the events of the two setters above, so the count after loading covers
    // LoadFromJson alone.
    Heard();
    mob->LoadFromJson(definition);
    EXPECT_EQ(mob->GetModelOrigin(), c.modelOrigin);
    EXPECT_EQ(mob->GetRegionOrigin(), c.regionOrigin);
    EXPECT_EQ(mob->GetAlignToGridFlags(), c.axes);
    EXPECT_EQ(mob->GetMobCollisionType(), c.type);
    EXPECT_EQ(mob->GetFlags(), c.flags);
    // The count is the same in the rows that change the collision type, so loading that type
    // raises no physics event, unlike SetMobCollisionType.
    EXPECT_EQ(Heard().size(), 6u);  // three flags, each on the entity and globally
  }
}

TEST_F(MobTest, RefreshingOverridesOnlyTheDefinitionFlags) {
  const json::Node definition =
      Definition("refresh", R"({"has_free_will": true, "mob_collision_type": "titan"})");
  const auto mob = NewEntity()->AddComponent<Mob>();
  mob->SetFlag(Mob::INTERPOLATE_MOVEMENT | Mob::IGNORE_GRAVITY | Mob::SKIP_INTERPOLATION, true);
  mob->RefreshFromJson(definition);
  // INTERPOLATE_MOVEMENT is absent from the definition and so is cleared, free will is switched
  // on, and the two flags that definitions do not control are kept.
  EXPECT_EQ(mob->GetFlags(), Mob::IGNORE_GRAVITY | Mob::SKIP_INTERPOLATION | Mob::HAS_FREE_WILL);
  // The definition names a titan, but a refresh leaves the collision type alone; only LoadFromJson
  // reads it.
  EXPECT_EQ(mob->GetMobCollisionType(), Mob::NONE);
}

TEST_F(MobTest, DebugJsonWritesTheDocumentedKeysInOrder) {
  const auto entity = NewEntity();
  const auto mob = entity->AddComponent<Mob>();
  json::Node loose;
  mob->GetDebugJson(loose);
  EXPECT_EQ(loose.Get<std::string>("mob_collision_type"), "");
  // Without a parent the key is left out altogether, not written with a placeholder value.
  EXPECT_TRUE(loose.FindPath("parent") == loose.end());

  const auto parent = NewEntity();
  mob->SetParent(parent);
  mob->SetMobCollisionType(Mob::CLUTTER);
  mob->SetIgnoreGravity(true);
  // Goes directly to the field. The JSON shows this value under another name,
  // axis_alignment_flags.
  FieldOf<IntBox>(*mob, "align_to_grid_flags")->Set(6);
  mob->MoveTo(Point3(1, 2, 3));
  json::Node node;
  mob->GetDebugJson(node);
  std::vector<std::string> keys;
  for (const json::Node& member : node) keys.push_back(member.GetName());
  // Comparing whole vectors fixes the order and also rejects extra keys, so a key added to
  // GetDebugJson has to be added here. SKIP_INTERPOLATION has no key of its own.
  EXPECT_EQ(keys, (std::vector<std::string>{"__self", "__type", "transform", "model_origin",
                                            "region_origin", "axis_alignment_flags", "entity",
                                            "interpolate_movement", "in_free_motion",
                                            "ignore_gravity", "mob_collision_type", "has_free_will",
                                            "allow_vertical_adjacent", "parent"}));
  EXPECT_EQ(node.Get<std::string>("__type"), "mob");
  EXPECT_EQ(node.Get<std::string>("mob_collision_type"), "clutter");
  EXPECT_EQ(node.Get<int>("axis_alignment_flags"), 6);
  EXPECT_TRUE(node.Get<bool>("ignore_gravity"));
  EXPECT_EQ(node.Get<double>("transform.position.z"), 3);
  // Links to other objects are written as their address strings, not as nested objects.
  EXPECT_EQ(node.Get<std::string>("parent"), parent->GetObjectAddress());
  EXPECT_EQ(node.Get<std::string>("entity"), mob->GetEntityPtr()->GetObjectAddress());
}

}  // namespace
}  // namespace veldrin::om
