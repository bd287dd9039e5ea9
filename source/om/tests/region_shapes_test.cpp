// The region shape components loaded from definitions of a mod, their
// shared regions, the movement guard's verdict and a save and load.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "csg/cube.h"
#include "csg/json.h"
#include "csg/quaternion.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "om/components/mob.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/movement_modifier_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/vertical_pathing_region.h"
#include "om/entity_filter.h"
#include "om/tests/om_test_support.h"
#include "om/tests/shape_fixture.h"

namespace veldrin::om {
namespace {

using testing::FieldOf;
using testing::PointBox;
using testing::TransformBox;

// Two wide, one high and two deep. The equal sides in x and z let a quarter turn about y land on
// whole voxels again.
constexpr const char* kBlock =
    R"([{"min": {"x": 0, "y": 0, "z": 0}, "max": {"x": 2, "y": 1, "z": 2}}])";

// Blocks are half-open, so voxels at the maximum are outside.
csg::Region3 Block(const csg::Point3& min, const csg::Point3& max) {
  return csg::Region3(csg::Cube3(min, max));
}

class RegionShapesTest : public testing::ShapeTest {
 protected:
  // An entity definition holding one component.
  std::string Define(const std::string& name, const std::string& component,
                     const std::string& json) {
    // Returns the uri that Make and ComponentJson take. The component's JSON is pasted in as it
    // is, which lets a case pass "7" or "[]", and using a name again overwrites the earlier
    // definition.
    const std::string path = "entities/" + name + ".json";
    WriteModFile(path, R"({"components": {")" + component + R"(": )" + json + "}}");
    return "shapes/" + path;
  }
};

TEST_F(RegionShapesTest, RegionCollisionTypeFromItsDefinition) {
  // Type names are matched with their exact case. An unknown name, a number or an entry that isn't
  // an object falls back to SOLID, so "Platform" and 2 are both solid.
  const struct {
    const char* json;
    RegionCollisionShape::RegionCollisionTypes type;
  } kCases[] = {
      {"{}", RegionCollisionShape::SOLID},
      {R"({"region_collision_type": "Platform"})", RegionCollisionShape::SOLID},
      {R"({"region_collision_type": "platform"})", RegionCollisionShape::PLATFORM},
      {R"({"region_collision_type": "none"})", RegionCollisionShape::NONE},
      {R"({"region_collision_type": 2})", RegionCollisionShape::SOLID},
      {"[]", RegionCollisionShape::SOLID},
      {"7", RegionCollisionShape::SOLID},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    // A new name per case gives each its own uri, which keeps the cases from meeting in anything
    // that is shared per uri.
    const auto shape = Make<RegionCollisionShape>(
        Define("type" + std::to_string(n++), "region_collision_shape", c.json));
    EXPECT_EQ(shape->GetRegionCollisionType(), c.type);
    EXPECT_FALSE(shape->GetRegion());
    const json::Node debug = DebugJson(*shape);
    // A shape without a region leaves the member out of its debug output and doesn't write a null
    // or zero id.
    EXPECT_EQ(debug.FindPath("region_id"), debug.end());
    // Indexed by the type's value, so the order must follow the enumerators: NONE is 0, SOLID is 1
    // and PLATFORM is 2.
    const char* names[] = {"none", "solid", "platform"};
    EXPECT_EQ(debug.Get<std::string>("region_collision_type"), names[c.type]);
    EXPECT_EQ(debug.Get<std::string>("__type"), "region_collision_shape");
  }
}

// Each uri's definition region is made once and shared, read-only; the
// guard and modifier shapes load their own each time.
TEST_F(RegionShapesTest, DefinitionRegionsAreSharedPerUri) {
  const std::string crate =
      Define("crate", "region_collision_shape", R"({"region": )" + std::string(kBlock) + "}");
  // The barrel has the very same region text as the crate. Their boxes can differ only because the
  // uri is what they are shared by.
  const std::string barrel =
      Define("barrel", "region_collision_shape", R"({"region": )" + std::string(kBlock) + "}");
  const auto first = Make<RegionCollisionShape>(crate);
  const auto second = Make<RegionCollisionShape>(crate);
  const auto other = Make<RegionCollisionShape>(barrel);
  ASSERT_TRUE(first->GetRegion());
  EXPECT_EQ(first->GetRegion(), second->GetRegion());
  EXPECT_NE(first->GetRegion(), other->GetRegion());
  EXPECT_TRUE(first->GetRegion()->Get().IsReadOnly());
  EXPECT_EQ(first->GetRegion()->Get(), Block({0, 0, 0}, {2, 1, 2}));
  const json::Node one = DebugJson(*first);
  const json::Node two = DebugJson(*second);
  // Equal ids show in the debug output that both components point to one box.
  EXPECT_EQ(one.Get<int>("region_id"), two.Get<int>("region_id"));
  EXPECT_EQ(one.Get<csg::Region3>("region"), Block({0, 0, 0}, {2, 1, 2}));

  // A changed definition is not read again while the region lives...
  Define("crate", "region_collision_shape", R"({"region": [], "region_collision_type": "none"})");
  // Just the region is taken from the shared box. The type is read from the rewritten definition,
  // which is why `third` is NONE but still has the old block.
  const auto third = Make<RegionCollisionShape>(crate);
  EXPECT_EQ(third->GetRegion(), first->GetRegion());
  EXPECT_EQ(third->GetRegionCollisionType(), RegionCollisionShape::NONE);
  // ...and a refresh keeps to it.
  first->RefreshFromJson(ComponentJson(crate, "region_collision_shape"));
  // The refreshed definition has an empty region list, yet the box found under the uri goes before
  // it.
  EXPECT_EQ(first->GetRegion(), second->GetRegion());

  for (const char* component : {"movement_guard_shape", "movement_modifier_shape"}) {
    SCOPED_TRACE(component);
    const std::string uri = Define(std::string("own_") + component, component,
                                   R"({"region": )" + std::string(kBlock) + "}");
    // Both boxes are held together, so unequal pointers mean two objects.
    dm::SharedRegion3Box a, b;
    if (std::string(component) == "movement_guard_shape") {
      a = Make<MovementGuardShape>(uri)->GetRegion();
      b = Make<MovementGuardShape>(uri)->GetRegion();
    } else {
      a = Make<MovementModifierShape>(uri)->GetRegion();
      b = Make<MovementModifierShape>(uri)->GetRegion();
    }
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // Two boxes with equal contents: each load read the definition for itself.
    EXPECT_EQ(a->Get(), b->Get());
    EXPECT_TRUE(a->Get().IsReadOnly());
  }
}

TEST_F(RegionShapesTest, ARefreshWithoutARegionKeepsTheRegionAndALoadOfTheGuardClearsIt) {
  const auto shape = Make<RegionCollisionShape>(
      Define("keep", "region_collision_shape", R"({"region": )" + std::string(kBlock) + "}"));
  const dm::SharedRegion3Box region = shape->GetRegion();
  // An empty node has no region to offer, and a refresh of the collision shape then leaves the
  // present one alone.
  shape->RefreshFromJson(json::Node());
  EXPECT_EQ(shape->GetRegion(), region);

  const auto guard = Make<MovementGuardShape>(
      Define("guard", "movement_guard_shape", R"({"region": )" + std::string(kBlock) + "}"));
  ASSERT_TRUE(guard->GetRegion());
  // A load starts the guard over, in contrast to the refresh above: with no region in the node the
  // old one is dropped.
  guard->LoadFromJson(json::Node());
  EXPECT_FALSE(guard->GetRegion());
  const json::Node debug = DebugJson(*guard);
  EXPECT_EQ(debug.FindPath("region"), debug.end());
}

TEST_F(RegionShapesTest, NavPreferenceIsRangeCheckedAfterTheLoad) {
  // The cases fit a range from -0.5 to 0.2 for the preference. A value outside it is replaced by
  // the modifier and not clamped: 0.25 with a modifier of 0.3 becomes 0.3, and -0.6 without a
  // modifier becomes 0. A missing preference takes the modifier too, and values that aren't
  // numbers count as missing.
  const struct {
    const char* json;
    float modifier;
    float preference;
  } kCases[] = {
      {R"({"modifier": 0.3})", 0.3f, 0.3f},
      {R"({"modifier": 0.3, "nav_preference_modifier": 0.1})", 0.3f, 0.1f},
      {R"({"modifier": 0.3, "nav_preference_modifier": 0.25})", 0.3f, 0.3f},
      {R"({"nav_preference_modifier": -0.6})", 0.0f, 0.0f},
      {R"({"modifier": 1, "nav_preference_modifier": -0.5})", 1.0f, -0.5f},
      // Widened, the single-precision 0.2 lies above 0.2.
      {R"({"modifier": 0.1, "nav_preference_modifier": 0.2})", 0.1f, 0.1f},
      {R"({"modifier": 0.1, "nav_preference_modifier": 0.19})", 0.1f, 0.19f},
      {R"({"modifier": "fast", "nav_preference_modifier": "slow"})", 0.0f, 0.0f},
      {"[0.5]", 0.0f, 0.0f},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    const auto shape = Make<MovementModifierShape>(
        Define("modifier" + std::to_string(n++), "movement_modifier_shape", c.json));
    EXPECT_FLOAT_EQ(shape->GetModifier(), c.modifier);
    EXPECT_FLOAT_EQ(shape->GetNavPreferenceModifier(), c.preference);
    EXPECT_FALSE(shape->GetRegion());
    // The debug output shows the values after the range check, not those written in the
    // definition.
    const json::Node debug = DebugJson(*shape);
    EXPECT_FLOAT_EQ(debug.Get<float>("modifier"), c.modifier);
    EXPECT_FLOAT_EQ(debug.Get<float>("nav_preference_modifier"), c.preference);
  }
}

// A load's restore finishes every native component as a definition's load
// does; a preference a script set, outside the definition's range, stays.
TEST_F(RegionShapesTest, ALoadsRestoreKeepsThePreferenceAScriptSet) {
  const auto shape = Make<MovementModifierShape>(
      Define("set_by_script", "movement_modifier_shape", R"({"modifier": 0.5})"));
  // As a definition's value 0.9 would be out of range and give way to the modifier, 0.5.
  shape->SetNavPreferenceModifier(0.9f);
  const std::unique_ptr<dm::Store> loaded = SaveAndLoad();
  // Objects keep their ids through a save, so the original's id finds the copy in the loaded
  // store.
  const auto copy = loaded->FetchObject<MovementModifierShape>(shape->GetObjectId());
  ASSERT_TRUE(copy);
  // Runs the finishing step on the copy as a restore does. If the range check were part of it, the
  // preference would fall back to 0.5 here.
  copy->FinishLoadFromJson();
  EXPECT_FLOAT_EQ(copy->GetModifier(), 0.5f);
  EXPECT_FLOAT_EQ(copy->GetNavPreferenceModifier(), 0.9f);
}

TEST_F(RegionShapesTest, AVerticalPathingRegionTakesNothingFromItsDefinition) {
  // Both entries are well formed, so their absence afterwards shows that the component doesn't
  // read them. Region and normal come from the setters.
  const auto pathing = Make<VerticalPathingRegion>(
      Define("ladder", "vertical_pathing_region",
             R"({"region": )" + std::string(kBlock) + R"(, "normal": {"x": 1, "y": 0, "z": 0}})"));
  EXPECT_FALSE(pathing->GetRegion());
  EXPECT_EQ(pathing->GetNormal(), csg::Point3(0, 0, 0));
  pathing->SetNormal(csg::Point3(0, 0, -1));
  const json::Node debug = DebugJson(*pathing);
  EXPECT_EQ(debug.Get<csg::Point3>("normal"), csg::Point3(0, 0, -1));
  // SetNormal alone doesn't bring a region, and the member is left out of the debug output.
  EXPECT_EQ(debug.FindPath("region"), debug.end());
}

// Rejects everyone and counts how often it was asked.
struct RejectingFilter : EntityFilter {
  bool ConsiderEntity(const std::shared_ptr<Entity>& entity) override {
    // The entity itself is stored, so the test can check who was asked about as well as how often.
    asked.push_back(entity);
    return false;
  }
  std::vector<std::shared_ptr<Entity>> asked;
};

TEST_F(RegionShapesTest, AGuardAsksItsFilterOnlyInsideItsRegionPlacedInTheWorld) {
  const auto guard = Make<MovementGuardShape>(
      Define("gate", "movement_guard_shape", R"({"region": )" + std::string(kBlock) + "}"));
  // The guard takes its place in the world from the Mob of the same entity, so the Mob is added to
  // the guard's owner.
  const auto owner = guard->GetEntityPtr();
  const auto mob = owner->AddComponent<Mob>();
  csg::Transform transform;
  // Off the voxel grid on purpose of the checks below: 10.4 goes down to 10 and 3.6 up to 4, which
  // puts the region's corner at (10, 0, 4).
  transform.position = csg::Point3(10.4, 0, 3.6);
  FieldOf<TransformBox>(*mob, "transform")->Set(transform);
  const auto mover = store_->AllocObject<Entity>();

  // Without a filter everyone passes.
  EXPECT_TRUE(guard->CanPassThrough(mover, csg::Point3i(10, 0, 4)));
  const auto filter = std::make_shared<RejectingFilter>();
  guard->SetFilterResultCache(filter);

  // The outside points sit right at the edges. For the unturned block x 12 and z 6 are the
  // excluded maximum, x 9 is one short of the minimum and y 1 is just above the single layer.
  const struct {
    const char* name;
    csg::Quaternion orientation;
    // The origin's shift isn't simply rounded together with the position: 3.6 - 1.5 = 2.1 would
    // start the region at z 2 and end it before 4, but (10, 0, 4) is inside.
    csg::Point3 regionOrigin;
    std::vector<csg::Point3i> inside, outside;
  } kCases[] = {
      // (0,0,0)-(2,1,2) lands on (10,0,4)-(12,1,6).
      {"unturned",
       csg::Quaternion(),
       csg::Point3(),
       {{10, 0, 4}, {11, 0, 5}},
       {{12, 0, 4}, {10, 0, 6}, {9, 0, 4}, {10, 1, 4}}},
      // Turned a quarter about +y: (10,0,2)-(12,1,4).
      {"quarter turn",
       csg::Quaternion(csg::Point3(0, 1, 0), M_PI / 2),
       csg::Point3(),
       {{10, 0, 2}, {11, 0, 3}},
       {{10, 0, 4}, {12, 0, 2}, {9, 0, 2}}},
      // A region origin of (1.5, 0, 1.5) moves it by (-1, 0, -1).
      {"region origin",
       csg::Quaternion(),
       csg::Point3(1.5, 0, 1.5),
       {{9, 0, 3}, {10, 0, 4}},
       {{11, 0, 5}, {9, 0, 5}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A quarter turn about +y takes (x, z) to (z, -x). The block's z range of 0 to 2 becomes -2 to
    // 0, and from the corner at z 4 that is 2 to 4.
    transform.orientation = c.orientation;
    FieldOf<TransformBox>(*mob, "transform")->Set(transform);
    FieldOf<PointBox>(*mob, "region_origin")->Set(c.regionOrigin);
    // The filter rejects everyone, so a pass means it had no say. The empty list confirms that it
    // wasn't even called.
    for (const csg::Point3i& point : c.outside) {
      filter->asked.clear();
      EXPECT_TRUE(guard->CanPassThrough(mover, point)) << point;
      EXPECT_TRUE(filter->asked.empty()) << point;
    }
    for (const csg::Point3i& point : c.inside) {
      filter->asked.clear();
      // Inside the region the filter's answer is the verdict, and one question per check is enough
      // to get it.
      EXPECT_FALSE(guard->CanPassThrough(mover, point)) << point;
      ASSERT_EQ(filter->asked.size(), 1u) << point;
      EXPECT_EQ(filter->asked[0], mover);
    }
  }

  // No region, or the filter taken away: everyone passes.
  guard->SetRegion(nullptr);
  // The filter is still set, and the last case counts (10, 0, 4) as inside. Only the missing
  // region can let the mover through.
  EXPECT_TRUE(guard->CanPassThrough(mover, csg::Point3i(10, 0, 4)));
  // Brings the region back, so that the next check depends on the filter alone.
  guard->LoadFromJson(ComponentJson("shapes/entities/gate.json", "movement_guard_shape"));
  guard->SetFilterResultCache(nullptr);
  // Returns the Mob to the first case's placement, where the point is inside the region again.
  transform.orientation = csg::Quaternion();
  FieldOf<TransformBox>(*mob, "transform")->Set(transform);
  FieldOf<PointBox>(*mob, "region_origin")->Set(csg::Point3());
  EXPECT_TRUE(guard->CanPassThrough(mover, csg::Point3i(10, 0, 4)));
}

TEST_F(RegionShapesTest, TheShapesSurviveASaveAndALoad) {
  const auto collision = Make<RegionCollisionShape>(
      Define("saved", "region_collision_shape",
             R"({"region": )" + std::string(kBlock) + R"(, "region_collision_type": "platform"})"));
  // The uri is the one Define returned for "saved", so this shape shares its box with `collision`.
  const auto sharing = Make<RegionCollisionShape>("shapes/entities/saved.json");
  const auto modifier = Make<MovementModifierShape>(
      Define("saved_modifier", "movement_modifier_shape",
             R"({"modifier": 0.5, "nav_preference_modifier": -0.25, "region": )" +
                 std::string(kBlock) + "}"));
  const auto guard = Make<MovementGuardShape>(
      Define("saved_guard", "movement_guard_shape", R"({"region": )" + std::string(kBlock) + "}"));
  const auto pathing =
      Make<VerticalPathingRegion>(Define("saved_ladder", "vertical_pathing_region", "{}"));
  pathing->SetNormal(csg::Point3(1, 0, 0));
  // Two components of different classes now hold one box, which the load has to join again.
  pathing->SetRegion(guard->GetRegion());
  // Outside input: a type without a name and a modifier that is no number;
  // preferences a script set outside the definitions' range stay.
  const auto broken = Make<RegionCollisionShape>(Define("broken", "region_collision_shape", "{}"));
  // A value outside the enumerators can't come from a definition, so it is forced in through the
  // setter to get into the save.
  broken->SetRegionCollisionType(static_cast<RegionCollisionShape::RegionCollisionTypes>(7));
  const auto legacy =
      Make<MovementModifierShape>(Define("legacy", "movement_modifier_shape", "{}"));
  // The setter takes the value as it is, and the check happens when the save is read.
  legacy->SetModifier(std::numeric_limits<float>::quiet_NaN());
  legacy->SetNavPreferenceModifier(0.9f);
  const auto older = Make<MovementModifierShape>(Define("older", "movement_modifier_shape", "{}"));
  older->SetModifier(0.4f);
  // Here the modifier is good and the preference is not, the reverse of `legacy`.
  older->SetNavPreferenceModifier(std::numeric_limits<float>::quiet_NaN());
  const auto steep = Make<MovementModifierShape>(Define("steep", "movement_modifier_shape", "{}"));
  steep->SetModifier(0.1f);
  steep->SetNavPreferenceModifier(-3.0f);

  // Set before the load, so that the messages counted further down are let through. The level
  // lasts until the end of the test.
  veldrin::testing::ScopedCategoryLevel level(log::categories.om.region, 1);
  const std::unique_ptr<dm::Store> loaded = SaveAndLoad();
  // Finds a component's counterpart by way of its entity: the entity's id is the same in both
  // stores, and the component is then asked for by its class.
  const auto fetch = [&](const Component& c) {
    return loaded->FetchObject<Entity>(c.GetEntityPtr()->GetObjectId());
  };

  const auto collision2 = fetch(*collision)->GetComponent<RegionCollisionShape>();
  ASSERT_TRUE(collision2 && collision2->GetRegion());
  EXPECT_EQ(collision2->GetRegionCollisionType(), RegionCollisionShape::PLATFORM);
  EXPECT_EQ(collision2->GetRegion()->Get(), Block({0, 0, 0}, {2, 1, 2}));
  // Still one object for both.
  EXPECT_EQ(fetch(*sharing)->GetComponent<RegionCollisionShape>()->GetRegion(),
            collision2->GetRegion());

  const auto modifier2 = fetch(*modifier)->GetComponent<MovementModifierShape>();
  EXPECT_FLOAT_EQ(modifier2->GetModifier(), 0.5f);
  EXPECT_FLOAT_EQ(modifier2->GetNavPreferenceModifier(), -0.25f);
  EXPECT_EQ(modifier2->GetRegion()->Get(), Block({0, 0, 0}, {2, 1, 2}));

  const auto guard2 = fetch(*guard)->GetComponent<MovementGuardShape>();
  const auto pathing2 = fetch(*pathing)->GetComponent<VerticalPathingRegion>();
  // Without this check two null regions would pass as shared in the next comparison.
  ASSERT_TRUE(guard2->GetRegion());
  EXPECT_EQ(pathing2->GetRegion(), guard2->GetRegion());
  EXPECT_EQ(pathing2->GetNormal(), csg::Point3(1, 0, 0));
  EXPECT_FALSE(guard2->GetFilterResultCache());

  // An unknown type in a save is read as NONE, whereas an unknown name in a definition gives
  // SOLID.
  EXPECT_EQ(fetch(*broken)->GetComponent<RegionCollisionShape>()->GetRegionCollisionType(),
            RegionCollisionShape::NONE);
  EXPECT_EQ(MessagesWith("region collision type 7").size(), 1u);
  const auto legacy2 = fetch(*legacy)->GetComponent<MovementModifierShape>();
  // The modifier is replaced by 0, and the preference of 0.9 beside it is a number and stays as it
  // was.
  EXPECT_EQ(legacy2->GetModifier(), 0.0f);
  EXPECT_FLOAT_EQ(legacy2->GetNavPreferenceModifier(), 0.9f);
  EXPECT_EQ(MessagesWith("reading it as 0").size(), 1u);
  // A preference that is no number takes the modifier, 0.4, and not 0.
  EXPECT_FLOAT_EQ(fetch(*older)->GetComponent<MovementModifierShape>()->GetNavPreferenceModifier(),
                  0.4f);
  // One message in all: `legacy` and `steep` have unusual preferences too, but those are numbers
  // and are read without a word.
  EXPECT_EQ(MessagesWith("reading it as the modifier").size(), 1u);
  // Far below the definitions' range, yet kept. Reading a save checks that the preference is a
  // number and not how large it is.
  EXPECT_FLOAT_EQ(fetch(*steep)->GetComponent<MovementModifierShape>()->GetNavPreferenceModifier(),
                  -3.0f);
}

}  // namespace
}  // namespace veldrin::om
