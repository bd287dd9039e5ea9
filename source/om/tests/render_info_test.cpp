// Render info from definitions (random scale and material maps, flags) and
// its attached entities.
#include "om/components/render_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "lib/json/node.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/model_variants.h"
#include "om/om_containers.h"
#include "om/tests/component_fixture.h"

namespace veldrin::om {
namespace {

// The maps are copied into an ordered set, so comparisons depend neither on the order in which the
// component holds them nor on repeats.
std::set<std::string> Maps(const RenderInfo& info) {
  return std::set<std::string>(info.GetMaterialMaps().begin(), info.GetMaterialMaps().end());
}

class RenderInfoTest : public testing::ComponentTest {
 protected:
  // Each call loads into a component of a new entity, so nothing that one definition sets can
  // carry over into the next case.
  std::shared_ptr<RenderInfo> Loaded(const std::string& json) {
    const auto info = NewEntity()->AddComponent<RenderInfo>();
    info->LoadFromJson(Definition("render_info", json));
    return info;
  }
};

TEST_F(RenderInfoTest, ScaleComesFromTheDefinitionOrARangeTruncatedToThreeDecimals) {
  EXPECT_FLOAT_EQ(Loaded("{}")->GetScale(), 0.1f);
  // A fixed "scale" wins over a range bound given beside it. In the next case a scale that is no
  // number counts as a missing one and gives 0.1.
  EXPECT_FLOAT_EQ(Loaded(R"({"scale": 2, "min_scale": 0.5})")->GetScale(), 2.0f);
  EXPECT_FLOAT_EQ(Loaded(R"({"scale": "big"})")->GetScale(), 0.1f);
  const json::Node ranged = Definition("ranged", R"({"min_scale": 0.9, "max_scale": 1.1})");
  const auto info = NewEntity()->AddComponent<RenderInfo>();
  std::set<float> seen;
  for (int i = 0; i < 50; ++i) {
    // Each load of the same definition draws a scale again, so one component can be reloaded for
    // all the samples.
    info->LoadFromJson(ranged);
    const float scale = info->GetScale();
    EXPECT_GE(scale, 0.9f);
    EXPECT_LT(scale, 1.1f);
    // A scale cut to three decimals is a whole number of thousandths: 0.987 gives 987, while an
    // uncut 0.9876 would give 987.6 and miss by 0.4. The tolerance covers float rounding, which is
    // under 1e-4 at this size.
    const float thousandths = scale * 1000.0f;
    EXPECT_NEAR(thousandths, std::round(thousandths), 1e-3) << scale;
    seen.insert(scale);
  }
  // From 0.900 up to but not including 1.100 there are 200 possible thousandths, so repeats among
  // the 50 draws are expected, but not 50 equal ones.
  EXPECT_GT(seen.size(), 1u);
  // Bounds that no int can hold still give a scale.
  const float huge = Loaded(R"({"min_scale": 1e30, "max_scale": 2e30})")->GetScale();
  EXPECT_GE(huge, 1e30f);
}

TEST_F(RenderInfoTest, AMissingMaterialClearsItWhileTheOtherTextsStay) {
  const auto info = NewEntity()->AddComponent<RenderInfo>();
  info->SetMaterial("stone");
  info->SetModelVariant("winter");
  info->SetAnimationTable("walk");
  info->SetColorMap("mod/colors");
  // The variant here is a number, not a text, and counts as missing, so "winter" stays. The
  // material differs from the other three texts: without a text in the definition it becomes
  // empty.
  info->LoadFromJson(Definition("texts", R"({"model_variant": 4})"));
  EXPECT_EQ(info->GetMaterial(), "");
  EXPECT_EQ(info->GetModelVariant(), "winter");
  EXPECT_EQ(info->GetAnimationTable(), "walk");
  EXPECT_EQ(info->GetColorMap(), "mod/colors");
  info->LoadFromJson(Definition("texts", R"({"material": "wood", "animation_table": "run"})"));
  EXPECT_EQ(info->GetMaterial(), "wood");
  EXPECT_EQ(info->GetAnimationTable(), "run");
}

TEST_F(RenderInfoTest, MaterialMapsTakeStringsEachOfAndOneOfToAnyDepth) {
  // The level is set before the loads, whose messages are counted at the end of the test.
  veldrin::testing::ScopedCategoryLevel level(log::categories.renderer.render_info, 3);
  // The strings and both levels of each_of always give "base", "red" and "blue", and the first
  // one_of adds either "left" or "right". The remaining entries, whether of an unknown type,
  // without items, or neither string nor object, add no map and do not stop the load.
  const json::Node definition = Definition("maps", R"({"material_maps": [
      "base",
      {"type": "each_of", "items": ["red", {"type": "each_of", "items": ["blue"]}]},
      {"type": "one_of", "items": ["left", "right"]},
      {"type": "each_type", "items": ["never"]},
      {"type": "one_of", "items": []},
      {"type": "one_of"},
      7, null, ["nested array"]
    ]})");
  const auto info = NewEntity()->AddComponent<RenderInfo>();
  // This map must be gone after the first load in the loop, which shows that a load replaces the
  // maps instead of adding to them.
  info->LoadFromJson(Definition("stale", R"({"material_maps": ["stale"]})"));
  std::set<std::string> picks;
  for (int i = 0; i < 30; ++i) {
    info->LoadFromJson(definition);
    std::set<std::string> maps = Maps(*info);
    // Erasing returns how many elements went, so this both finds the pick and takes it out. What
    // remains must be exactly the fixed maps, and only one of the two flags may be true.
    const bool left = maps.erase("left") == 1, right = maps.erase("right") == 1;
    EXPECT_NE(left, right);
    picks.insert(left ? "left" : "right");
    EXPECT_EQ(maps, (std::set<std::string>{"base", "red", "blue"}));
  }
  // Both picks must turn up within the 30 loads. With even odds, 30 equal picks have a chance of
  // about one in 500 million.
  EXPECT_EQ(picks.size(), 2u);
  EXPECT_EQ(MessagesWith("invalid material map type: each_type. Material map node must be of type "
                         "'one_of' or 'each_type'")
                .size(),
            30u);
  // Two of the nodes lack items, one with an empty list and one with no list, so 30 loads give 60
  // messages.
  EXPECT_EQ(MessagesWith("one_of material map node has no items").size(), 60u);
}

// The cases show which bits each key controls: can_attach_entities adds 4 and 1, has_material_maps
// adds 8, and cache_model_geometry holds 16. The last is on when the key is missing, but off for
// false and also for a text such as "no".
TEST_F(RenderInfoTest, DefinitionsOnlyAddFlagsApartFromTheGeometryCache) {
  const struct {
    const char* json;
    int flags;
  } kCases[] = {
      {"{}", 16},
      {R"({"can_attach_entities": true})", 16 | 4 | 1},
      {R"({"cache_model_geometry": false})", 0},
      {R"({"has_material_maps": true, "cache_model_geometry": "no"})", 8},
      {R"({"can_attach_entities": false, "has_material_maps": 0})", 16},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Loaded(c.json)->GetFlags(), c.flags);
  }
  const auto info = Loaded(R"({"can_attach_entities": true, "has_material_maps": true})");
  // The first load gives 4 | 8 | 1 | 16 = 29, and this refresh takes out only the 16, leaving 13.
  // The missing keys do not clear their bits.
  info->RefreshFromJson(Definition("refresh", R"({"cache_model_geometry": false})"));
  EXPECT_EQ(info->GetFlags(), 4 | 8 | 1);
  // An empty refresh leaves 13 as it is. Unlike a first load of an empty definition, it does not
  // turn the 16 back on.
  info->RefreshFromJson(Definition("refresh", "{}"));
  EXPECT_EQ(info->GetFlags(), 4 | 8 | 1);
}

TEST_F(RenderInfoTest, MoreThanOneModelVariantSetsTheFlag) {
  const auto entity = NewEntity();
  const auto info = entity->AddComponent<RenderInfo>();
  const auto variants = entity->AddComponent<ModelVariants>();
  variants->AddVariant("default");
  // The flag is read after this call, made by hand following each addition. One variant, even a
  // named one, is not enough; the second one sets it.
  info->OnModelVariantsAdded();
  EXPECT_FALSE(info->GetFlag(RenderInfo::HAS_MODEL_VARIANTS));
  variants->AddVariant("winter");
  info->OnModelVariantsAdded();
  EXPECT_TRUE(info->GetFlag(RenderInfo::HAS_MODEL_VARIANTS));
}

TEST_F(RenderInfoTest, AttachingTakesTheEntityOutOfItsParent) {
  const auto entity = NewEntity();
  const auto info = entity->AddComponent<RenderInfo>();
  const auto holder = NewEntity();
  const auto container = holder->AddComponent<EntityContainer>();
  const auto held = NewEntity("testmod/sword.json");
  // This is the full case: the entity has a parent, a bone and an entry among the container's
  // attached items. Attaching it elsewhere must undo all three, or two owners would claim the same
  // entity.
  container->AddChildToBone(held, "hand");
  // A parent without a container, and a container that does not hold it.
  const auto bare = NewEntity("testmod/shield.json");
  bare->AddComponent<Mob>()->SetParent(NewEntity());
  const auto stray = NewEntity("testmod/helmet.json");
  stray->AddComponent<Mob>()->SetParent(holder);

  for (const auto& attached : {held, bare, stray}) {
    SCOPED_TRACE(attached->GetUri());
    info->AttachEntity(attached);
    const auto mob = attached->GetComponent<Mob>();
    EXPECT_TRUE(mob->GetParent().expired());
  }
  EXPECT_EQ(held->GetComponent<Mob>()->GetBone(), "");
  EXPECT_TRUE(container->GetAttachedItems().IsEmpty());
  EXPECT_EQ(info->GetAttachedEntities().GetSize(), 3u);
  // An expired reference is ignored and adds no entry, so the count stays at three.
  info->AttachEntity(std::weak_ptr<Entity>());
  EXPECT_EQ(info->GetAttachedEntities().GetSize(), 3u);
}

TEST_F(RenderInfoTest, RemovingByUriTakesTheFirstLiveMatchOnly) {
  const auto info = NewEntity()->AddComponent<RenderInfo>();
  const auto first = NewEntity("testmod/torch.json");
  const auto second = NewEntity("testmod/torch.json");
  info->AttachEntity(first);
  info->AttachEntity(second);
  // Both torches share a URI, so the result must be compared by identity: the one attached first
  // goes and the second stays.
  const std::weak_ptr<Entity> removed = info->RemoveEntity("testmod/torch.json");
  EXPECT_EQ(removed.lock(), first);
  EXPECT_EQ(info->GetAttachedEntities().GetSize(), 1u);
  EXPECT_TRUE(info->RemoveEntity("testmod/lamp.json").expired());
  // The URI has to match as a whole; a prefix without ".json" finds nothing, and the result is
  // then an expired pointer.
  EXPECT_TRUE(info->RemoveEntity("testmod/torch").expired());
  EXPECT_EQ(info->GetAttachedEntities().GetSize(), 1u);

  json::Node node;
  info->GetDebugJson(node);
  std::vector<std::string> keys;
  for (const json::Node& member : node) keys.push_back(member.GetName());
  // The vectors compare order as well as names, so a key added to or moved in GetDebugJson has to
  // change here too.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "__self", "__type", "scale", "material", "model_variant", "animation_table",
                      "colorindex", "cache_model_geometry", "material_maps", "attached_entities",
                      "can_attach_entities", "has_materials", "has_model_variants"}));
  EXPECT_EQ(node.Get<json::Node>("attached_entities").Get<std::string>(0u), "testmod/torch.json");
  // No definition is loaded in this test, so this is the value of a newly added component.
  EXPECT_TRUE(node.Get<bool>("cache_model_geometry"));
}

}  // namespace
}  // namespace veldrin::om
