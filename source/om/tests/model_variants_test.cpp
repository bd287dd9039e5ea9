// Model variants from definitions: random picks, layers shared per
// definition and picks, and variants of one entity's own.
#include "om/components/model_variants.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/json/node.h"
#include "om/components/model_layer.h"
#include "om/components/render_info.h"
#include "om/om_containers.h"
#include "om/tests/component_fixture.h"
#include "om/tests/om_test_support.h"

namespace veldrin::om {
namespace {

using testing::BoolBox;
using testing::FieldOf;
using Models = dm::Set<std::string>;
using LayerBox = dm::Boxed<ModelLayer::Layer, 5>;

// The result follows the set's own iteration order, and the expected vectors below depend on it. A
// layer without a "models" field gives the same empty list as one whose set is empty.
std::vector<std::string> ModelsOf(const ModelLayer& layer) {
  const Models* models = FieldOf<Models>(layer, "models");
  return models ? std::vector<std::string>(models->begin(), models->end())
                : std::vector<std::string>();
}

class ModelVariantsTest : public testing::ComponentTest {
 protected:
  // Loads a new entity from the given definition and hands back its variants component. The entity
  // is kept in entities_, so callers may drop the returned pointer at once, as in
  // Variant(*Load(...), "v"), and still compare layers later.
  std::shared_ptr<ModelVariants> Load(const std::string& uri, const json::Node& definition) {
    const auto entity = NewEntity(uri);
    entities_.push_back(entity);
    LoadComponents(*entity, definition);
    return entity->GetComponent<ModelVariants>();
  }
  // A name without a variant gives null.
  std::shared_ptr<ModelLayer> Variant(const ModelVariants& variants, const std::string& name) {
    return variants.GetVariants().GetOrDefault(name, nullptr);
  }
  // Looks a layer up by its share key: the uri, then the variant's name, then each random pick,
  // with the character 0x1f between the parts.
  std::shared_ptr<ModelLayer> Registered(const std::string& key) {
    return store_->FetchCachedObject<ModelLayer>(key);
  }

  // Holds the entities until the fixture goes away, since the components returned by Load belong
  // to them.
  std::vector<std::shared_ptr<Entity>> entities_;
};

TEST_F(ModelVariantsTest, EntitiesOfOneDefinitionShareTheirLayer) {
  // The number and the object of type "all_of" add no model and don't fail the load, so the layer
  // ends up with just the two strings.
  const json::Node definition = Definition("crate", R"({"components": {"model_variants": {
      "default": {"models": ["mod/crate.qb", "mod/lid.qb", 5, {"type": "all_of"}]}}}})");
  const auto first = Load("testmod/crate.json", definition);
  ASSERT_EQ(first->GetVariants().GetSize(), 1);
  const auto layer = Variant(*first, "default");
  ASSERT_TRUE(layer);
  EXPECT_EQ(ModelsOf(*layer), (std::vector<std::string>{"mod/crate.qb", "mod/lid.qb"}));
  // The literal is split after \x1f because a hex escape takes in every hex digit that follows.
  // Written in one piece, the "def" of "default" would become part of the escape.
  EXPECT_EQ(Registered("testmod/crate.json\x1f"
                       "default"),
            layer);

  // The same node is loaded under both uris, so the differing layer of the barrel can come from
  // nothing but the uri in the key.
  EXPECT_EQ(Variant(*Load("testmod/crate.json", definition), "default"), layer);
  EXPECT_NE(Variant(*Load("testmod/barrel.json", definition), "default"), layer);
}

TEST_F(ModelVariantsTest, AVariantThatDoesNotShareGetsAFreshLayerWhichBecomesTheRegisteredOne) {
  const json::Node definition = Definition("crate", R"({"components": {"model_variants": {
      "default": {"models": ["mod/crate.qb"], "share_model_layer": false}}}})");
  // Both layers are held at the same time, so unequal pointers mean two objects and not a reused
  // address.
  const auto first = Variant(*Load("testmod/crate.json", definition), "default");
  const auto second = Variant(*Load("testmod/crate.json", definition), "default");
  EXPECT_NE(first, second);
  // The key is written even when sharing is off, and the latest load wins: the second layer has
  // replaced the first one there.
  EXPECT_EQ(Registered("testmod/crate.json\x1f"
                       "default"),
            second);
  EXPECT_EQ(ModelsOf(*second), std::vector<std::string>{"mod/crate.qb"});
}

TEST_F(ModelVariantsTest, PicksJoinTheShareKeySoThatNoTwoPickListsMeet) {
  // Builds a variant with two random picks of one item each. With nothing to choose from, the
  // picks and therefore the key are known in advance.
  const auto picks = [this](const char* a, const char* b) {
    return Definition("picks", std::string(R"({"components": {"model_variants": {"v": {"models": [
        {"type": "one_of", "items": [")") +
                                   a + R"("]},
        {"type": "one_of", "items": [")" +
                                   b + R"("]}]}}}})");
  };
  // Joined without a separator, "a" + "bc" and "ab" + "c" would both be "abc". The 0x1f between
  // picks keeps the two keys apart.
  const auto abc = Variant(*Load("testmod/t.json", picks("a", "bc")), "v");
  const auto ab = Variant(*Load("testmod/t.json", picks("ab", "c")), "v");
  EXPECT_NE(abc, ab);
  EXPECT_EQ(ModelsOf(*abc), (std::vector<std::string>{"a", "bc"}));
  // Only the \x1f in front of "v" can stay joined to what follows, as v is no hex digit while a, b
  // and c are.
  EXPECT_EQ(Registered("testmod/t.json\x1fv\x1f"
                       "a\x1f"
                       "bc"),
            abc);
  EXPECT_EQ(Registered("testmod/t.json\x1fv\x1f"
                       "ab\x1f"
                       "c"),
            ab);

  // A pick of two comes out both ways over enough loads.
  const json::Node either = Definition("either", R"({"components": {"model_variants": {
      "v": {"models": ["body", {"type": "one_of", "items": ["red", "blue"]}]}}}})");
  std::set<std::shared_ptr<ModelLayer>> layers;
  // If both items are equally likely, 30 loads miss one of them with a chance of 2 * 2^-30. The
  // exact count of two also shows that loads with the same pick share one layer.
  for (int i = 0; i < 30; ++i) layers.insert(Variant(*Load("testmod/t.json", either), "v"));
  EXPECT_EQ(layers.size(), 2u);
  // "blue" sorts before "body", so finding "body" in front relies on the set keeping the order of
  // the definition.
  for (const auto& layer : layers) EXPECT_EQ(ModelsOf(*layer).front(), "body");
}

TEST_F(ModelVariantsTest, AnOwnVariantCopiesTheSharedOneAndLeavesItAlone) {
  const json::Node definition = Definition("crate", R"({"components": {"model_variants": {
      "default": {"models": ["mod/crate.qb"]}}}})");
  const auto mine = Load("testmod/crate.json", definition);
  const auto theirs = Load("testmod/crate.json", definition);
  const auto shared = Variant(*mine, "default");
  // The definition names neither field. Finding these values in the copy therefore proves that it
  // was taken from the live layer and not loaded from the definition again.
  FieldOf<LayerBox>(*shared, "layer")->Set(ModelLayer::CLOAK);
  FieldOf<BoolBox>(*shared, "transparent")->Set(false);

  // Adding a name that is already there swaps this entity's entry for a private copy, while the
  // other entity goes on using the shared layer.
  const auto own = mine->AddVariant("default");
  EXPECT_NE(own, shared);
  EXPECT_EQ(Variant(*mine, "default"), own);
  EXPECT_EQ(Variant(*theirs, "default"), shared);
  EXPECT_EQ(**FieldOf<LayerBox>(*own, "layer"), ModelLayer::CLOAK);
  EXPECT_FALSE(**FieldOf<BoolBox>(*own, "transparent"));
  EXPECT_EQ(ModelsOf(*own), std::vector<std::string>{"mod/crate.qb"});
  // Inserting into the copy's set shows that the models were copied by value and that the two
  // layers don't refer to one set.
  FieldOf<Models>(*own, "models")->Insert("mod/sticker.qb");
  EXPECT_EQ(ModelsOf(*shared), std::vector<std::string>{"mod/crate.qb"});
  // Own layers are not registered for others.
  EXPECT_EQ(Registered("testmod/crate.json\x1f"
                       "default"),
            shared);
  // A name with no variant behind it has nothing to copy and starts without models.
  EXPECT_TRUE(ModelsOf(*mine->AddVariant("new")).empty());
}

TEST_F(ModelVariantsTest, FinishingGivesTheEntityARenderInfoThatCountsTheVariants) {
  const auto one = Load("testmod/a.json", Definition("one", R"({"components": {"model_variants": {
      "default": {"models": ["a.qb"]}}}})"));
  // The definition lists no render info, so the component found here was added while the variants
  // were being finished.
  const auto oneInfo = one->GetEntityPtr()->GetComponent<RenderInfo>();
  ASSERT_TRUE(oneInfo);
  EXPECT_FALSE(oneInfo->GetFlag(RenderInfo::HAS_MODEL_VARIANTS));
  const auto two = Load("testmod/a.json", Definition("two", R"({"components": {"model_variants": {
      "default": {"models": ["a.qb"]}, "winter": {"models": ["b.qb"]}}}})"));
  EXPECT_TRUE(
      two->GetEntityPtr()->GetComponent<RenderInfo>()->GetFlag(RenderInfo::HAS_MODEL_VARIANTS));

  // A reload with fewer variants clears them, never the flag.
  two->LoadFromJson(Definition("none", "{}"));
  // Finishing is the step that updates the render info. It has to run again with no variants
  // before the unchanged flag means anything.
  two->FinishLoadFromJson();
  EXPECT_TRUE(two->GetVariants().IsEmpty());
  EXPECT_TRUE(
      two->GetEntityPtr()->GetComponent<RenderInfo>()->GetFlag(RenderInfo::HAS_MODEL_VARIANTS));
}

TEST_F(ModelVariantsTest, APickWithoutItemsFailsTheLoadAfterTheVariantsBeforeIt) {
  // An empty list, a string in place of a list and a missing "items" all end in the same error,
  // that of reading item 0.
  for (const char* items : {R"("items": [])", R"("items": "a.qb")", R"("other": 1)"}) {
    SCOPED_TRACE(items);
    const auto variants = NewEntity("testmod/a.json")->AddComponent<ModelVariants>();
    variants->AddVariant("stale");
    // LoadFromJson takes the component's own entry, so the variants stand at the top level here,
    // without the "components" wrapper used elsewhere.
    const json::Node definition = Definition("bad", std::string(R"({"first": {"models": ["a.qb"]},
                                          "second": {"models": [{"type": "one_of", )") +
                                                        items + "}]}}");
    try {
      variants->LoadFromJson(definition);
      ADD_FAILURE() << "loaded";
    } catch (const json::InvalidJson& error) {
      EXPECT_STREQ(error.what(), "index 0 out-of-bounds.");
    }
    // Of "stale", "first" and "second" just "first" is left. The load drops the old variants
    // before reading, adds each one as it is completed and doesn't roll back when it throws.
    EXPECT_EQ(variants->GetVariants().GetSize(), 1);
    EXPECT_TRUE(Variant(*variants, "first"));
  }
}

TEST_F(ModelVariantsTest, DebugJsonHoldsEachVariantsLayerUnderItsName) {
  const auto variants = NewEntity()->AddComponent<ModelVariants>();
  variants->AddVariant("winter");
  variants->AddVariant("a.b");
  json::Node node;
  variants->GetDebugJson(node);
  std::vector<std::string> keys;
  for (const json::Node& member : node) keys.push_back(member.GetName());
  // "winter" was added before "a.b", yet the members are expected in name order.
  EXPECT_EQ(keys, (std::vector<std::string>{"__self", "__type", "a.b", "winter"}));
  // FindMember takes the name whole. A path lookup would split "a.b" at the dot and search for "b"
  // inside "a".
  const json::Node* layer = node.FindMember("a.b");
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->Get<std::string>("__type"), "model_layer");
}

}  // namespace
}  // namespace veldrin::om
