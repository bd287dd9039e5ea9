/*
 * Feeds render_info components with small voxel models, colour maps, material maps and animation
 * tables through the renderer and checks what reaches the engine. A recording factory stands
 * between the geometry utilities and the engine: it notes the colours, bones and lowest
 * coordinates of a mesh, then passes the request on. A test builds an entity, renders it and reads
 * the records. The records pile up over the renders of one test until it clears them, and a
 * geometry cache hit adds none, so tests that compare cases clear both the records and the cache.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "client/renderer/component_field.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_render_info.h"
#include "client/renderer/skeleton.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "csg/mesh.h"
#include "dm/boxed.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/geometry_info.h"
#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "om/components/model_layer.h"
#include "om/components/model_variants.h"
#include "om/components/render_info.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

using testing::BoxMatrix;
using testing::QubicleOfBoxes;
using testing::RendererTest;
using Layer = om::ModelLayer::Layer;

// Packed with red in the high byte, the same order CreateGeometry uses for vertex colours, so
// expected and recorded sets compare directly.
constexpr uint32_t kRed = 0xff0000;
constexpr uint32_t kGreen = 0x00ff00;
constexpr uint32_t kBlue = 0x0000ff;

// Every geometry the utilities make, with the colours of its vertices, on
// its way to the engine.
class RecordingFactory : public game_engine::GeometryResourceFactory {
 public:
  // One record per geometry request; a mesh served from the cache makes no request and so leaves
  // none.
  struct Made {
    game_engine::GeometryInfo info;
    std::set<uint32_t> colors;  // 0xRRGGBB
    std::set<int> bones;
    // Starts far above the model coordinates so that the first vertex replaces it. The axes are
    // taken separately, so the point need not be a vertex of the mesh.
    csg::Point3 lowest{1e9, 1e9, 1e9};  // the smallest coordinate on each axis
  };

  // Reads the vertices first and then hands the same arrays to the real engine, so rendering
  // carries on with usable geometry.
  std::shared_ptr<game_engine::Geometry> CreateGeometry(
      const csg::CsgVoxelVertex* vertices, const uint32_t* indices,
      const game_engine::GeometryInfo& info) override {
    Made made{info, {}, {}};
    // The offset at index lodCount is the end of the last level: with two levels entry 2 is read,
    // and the vertices of both levels are scanned.
    for (uint32_t i = 0; i < info.vertexOffsets[info.lodCount]; ++i) {
      const auto& c = vertices[i].color;
      // Rounds instead of truncating, since a channel that went through a float can come back
      // slightly under its whole number. 1.0 gives 255.
      const auto byte = [](float v) { return static_cast<uint32_t>(std::lround(v * 255)); };
      made.colors.insert(byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b));
      made.bones.insert(static_cast<int>(vertices[i].boneIndex));
      const auto& p = vertices[i].location;
      made.lowest =
          csg::Point3(std::min<double>(made.lowest.x, p.x), std::min<double>(made.lowest.y, p.y),
                      std::min<double>(made.lowest.z, p.z));
    }
    made_.push_back(made);
    return game_engine::GameEngine::GetInstance()->CreateGeometry(vertices, indices, info);
  }
  // Each voxel mesh asks for its material here.
  std::shared_ptr<game_engine::Material> CreateMaterial(const char* name) override {
    // A set, so the tests compare which names were asked for and not how often.
    materials_.insert(name);
    return game_engine::GameEngine::GetInstance()->CreateMaterial(name);
  }

  // In order of request: index 0 is the oldest since the last clear, back() the newest.
  std::vector<Made> made_;
  std::set<std::string> materials_;
};

class RenderRenderInfoTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // A box is given as matrix name, size, position and colour. The matrix name decides which bone
    // the box belongs to.
    WriteFile("models/red.qb", QubicleOfBoxes({{"body", {2, 2, 2}, {0, 0, 0}, kRed}}));
    WriteFile("models/blue.qb", QubicleOfBoxes({{"body", {2, 2, 2}, {0, 0, 0}, kBlue}}));
    // Beside red.qb's box, so that both show when both are kept.
    WriteFile("models/side_blue.qb", QubicleOfBoxes({{"body", {1, 1, 1}, {5, 0, 0}, kBlue}}));
    WriteFile("models/two_bones.qb", QubicleOfBoxes({{"body", {2, 2, 2}, {0, 0, 0}, kRed},
                                                     {"head", {2, 2, 2}, {0, 0, 0}, kGreen}}));
    WriteFile("models/hat.qb", QubicleOfBoxes({{"head", {2, 2, 2}, {0, 0, 0}, kRed},
                                               {"hat_2", {2, 2, 2}, {0, 0, 0}, kBlue}}));
    WriteFile("models/attach.qb", QubicleOfBoxes({{"body", {2, 2, 2}, {0, 0, 0}, kRed},
                                                  {"attPointLeft", {1, 1, 1}, {2, 3, 4}, kGreen},
                                                  {"attpoint", {1, 1, 1}, {0, 0, 0}, kGreen}}));
    // Gives red the group name "cloth", which the material maps below use as their key.
    WriteFile("data/colors.json", R"({"#ff0000": "cloth", "eyes": "ignored"})");
    // "unmapped" is a group that no colour in colors.json names, so its blue must not turn up in
    // the results.
    WriteFile("data/cloth.json", R"({"cloth": {"render_material": "materials/cloth.material.json"},
                                     "unmapped": {"color": "#0000ff"}})");
    WriteFile("data/cloth_again.json",
              R"({"cloth": {"render_material": "materials/other.material.json"}})");
    WriteFile("data/recolour.json", R"({"cloth": {"color": "#00ff00"}})");
    WriteFile("data/both.json", R"({"cloth": {"render_material": "materials/cloth.material.json",
                                              "color": "#00ff00"}})");
    WriteFile("data/table.json", R"({"skeleton": {"body": [1, 2]}})");
    // Comes after the files are written; the tests that write further files call it again before
    // using them.
    Reset();
    // The utilities are a singleton, so geometry cached by an earlier test would otherwise be
    // reused here and the factory would not see the request.
    game_engine::GeometryCreationUtils::GetInstance().ClearCaches();
    game_engine::GeometryCreationUtils::GetInstance().SetResourceFactory(&factory_);
  }
  void TearDown() override {
    // The singleton outlives the fixture and was given the address of factory_, so it has to let
    // go before that member is destroyed.
    game_engine::GeometryCreationUtils::GetInstance().SetResourceFactory(nullptr);
    RendererTest::TearDown();
  }

  // An entity drawn from the variant's layers of `models`.
  std::shared_ptr<om::Entity> Modelled(const std::vector<std::string>& models,
                                       Layer layer = om::ModelLayer::SKIN, bool transparent = false,
                                       const std::string& variant = "default") {
    auto entity = MakeEntity();
    // All the files go into one variant in the order given. An empty list gives a variant without
    // models.
    auto layerObject = entity->AddComponent<om::ModelVariants>()->AddVariant(variant);
    ComponentField<dm::Boxed<Layer, 5>>(*layerObject, "layer") = layer;
    ComponentField<dm::Boxed<bool, 5>>(*layerObject, "transparent") = transparent;
    for (const std::string& model : models) layerObject->AddModel("rtest/models/" + model);
    entity->AddComponent<om::RenderInfo>();
    return entity;
  }
  // The union over all records since the last clear; it does not tell which entity a colour came
  // from.
  std::set<uint32_t> Colors() const {
    std::set<uint32_t> colors;
    for (const auto& made : factory_.made_) colors.insert(made.colors.begin(), made.colors.end());
    return colors;
  }
  void SetFlags(const std::shared_ptr<om::Entity>& entity, int flags) {
    ComponentField<dm::Boxed<int, 5>>(*entity->GetComponent<om::RenderInfo>(), "flags") = flags;
  }

  RecordingFactory factory_;
};

TEST_F(RenderRenderInfoTest, AMissingVariantFallsBackToDefault) {
  auto entity = Modelled({"red.qb"});
  entity->GetComponent<om::RenderInfo>()->SetModelVariant("missing");
  Render(entity);
  ASSERT_EQ(factory_.made_.size(), 1u);
  EXPECT_EQ(Colors(), std::set<uint32_t>{kRed});

  // This entity has only the variant "other", so there is no default to fall back to. Nothing is
  // requested and the count stays at the 1 from the first entity.
  auto bare = Modelled({"red.qb"}, om::ModelLayer::SKIN, false, "other");
  bare->GetComponent<om::RenderInfo>()->SetModelVariant("missing");
  Render(bare);
  EXPECT_EQ(factory_.made_.size(), 1u);
}

// Both models use the bone "body". The flag applies to the attached item only; the entity's own
// layer is opaque in all three rows. Opaque armour over skin leaves only blue, transparent armour
// leaves both, and an opaque skin attached to an armoured entity hides nothing.
TEST_F(RenderRenderInfoTest, OpaqueLayersHideLowerOnesOnTheSameBone) {
  struct Case {
    Layer own;
    Layer attached;
    bool transparent;
    std::set<uint32_t> colors;
  };
  const Case cases[] = {
      {om::ModelLayer::SKIN, om::ModelLayer::ARMOR, false, {kBlue}},
      {om::ModelLayer::SKIN, om::ModelLayer::ARMOR, true, {kRed, kBlue}},
      {om::ModelLayer::ARMOR, om::ModelLayer::SKIN, false, {kRed, kBlue}},
  };
  for (const Case& c : cases) {
    factory_.made_.clear();
    // Without this, red.qb from the first row would come from the cache in the second, and its red
    // would be missing from the records.
    game_engine::GeometryCreationUtils::GetInstance().ClearCaches();
    auto entity = Modelled({"red.qb"}, c.own);
    auto item = Modelled({"side_blue.qb"}, c.attached, c.transparent);
    entity->GetComponent<om::RenderInfo>()->AttachEntity(item);
    Render(entity);
    EXPECT_EQ(Colors(), c.colors) << c.own << " then " << c.attached;
  }
}

TEST_F(RenderRenderInfoTest, ColorAndMaterialMapsRecolourAndRematerial) {
  const auto withMaps = [&](const std::vector<std::string>& maps) {
    auto entity = Modelled({"red.qb"});
    auto info = entity->GetComponent<om::RenderInfo>();
    info->SetColorMap("rtest/data/colors.json");
    for (const std::string& map : maps) {
      ComponentField<dm::Set<std::string>>(*info, "material_maps").Insert("rtest/data/" + map);
    }
    return entity;
  };
  // The first map that names a colour's material wins.
  Render(withMaps({"cloth.json", "cloth_again.json"}));
  // cloth.json changes only the material, so the red stays.
  EXPECT_EQ(Colors(), std::set<uint32_t>{kRed});
  EXPECT_EQ(factory_.materials_, std::set<std::string>{"materials/cloth.material.json"});

  // Recoloured geometry is not shared with the same matrices' plain one.
  factory_.made_.clear();
  Render(withMaps({"recolour.json"}));
  EXPECT_EQ(Colors(), std::set<uint32_t>{kGreen});
  factory_.made_.clear();
  // Expecting red means expecting a new request: had the cache answered, made_ would be empty
  // after the clear.
  Render(Modelled({"red.qb"}));
  EXPECT_EQ(Colors(), std::set<uint32_t>{kRed});

  // A group given both keeps its material in its new colour.
  factory_.made_.clear();
  // Still holds the cloth material from the first render, which would let the check below pass by
  // itself.
  factory_.materials_.clear();
  Render(withMaps({"both.json"}));
  EXPECT_EQ(Colors(), std::set<uint32_t>{kGreen});
  EXPECT_EQ(factory_.materials_, std::set<std::string>{"materials/cloth.material.json"});
}

TEST_F(RenderRenderInfoTest, CachedGeometryIsInstancedOnlyForSingleBoneModels) {
  struct Case {
    std::string model;
    std::string table;
    bool cache;
    size_t geometries;  // for two entities
    bool noInstancing;
    int lods;
  };
  // Instancing needs a single bone, no animation table and caching on; losing any one of them sets
  // noInstancing. The second level of detail depends only on the bones: red.qb keeps 2 even with a
  // table or uncached. attach.qb counts as two bones, "body" and "attpoint", because
  // "attPointLeft" is an attach point.
  const Case cases[] = {
      {"red.qb", "", true, 1, false, 2},
      {"two_bones.qb", "", true, 1, true, 1},
      {"red.qb", "rtest/data/table.json", true, 1, true, 2},
      {"attach.qb", "", true, 1, true, 1},  // "attpoint" is an ordinary bone
      {"red.qb", "", false, 2, true, 2},
  };
  for (const Case& c : cases) {
    factory_.made_.clear();
    game_engine::GeometryCreationUtils::GetInstance().ClearCaches();
    // Two separate entities with the same model: one request means the second was served from the
    // cache.
    for (int i = 0; i < 2; ++i) {
      auto entity = Modelled({c.model});
      entity->GetComponent<om::RenderInfo>()->SetAnimationTable(c.table);
      // With flags at 0 neither entity shares its geometry, hence two requests.
      if (!c.cache) SetFlags(entity, 0);
      Render(entity);
    }
    const std::string label = c.model + " " + c.table + (c.cache ? " cached" : "");
    ASSERT_EQ(factory_.made_.size(), c.geometries) << label;
    EXPECT_EQ(factory_.made_.back().info.noInstancing, c.noInstancing) << label;
    EXPECT_EQ(factory_.made_.back().info.lodCount, c.lods) << label;
  }
  // The key names the file: the same matrix name in another file is
  // other geometry.
  factory_.made_.clear();
  // Relies on the loop ending with the uncached row. After a cached red.qb this render would make
  // no request and red would be missing.
  Render(Modelled({"red.qb"}));
  Render(Modelled({"blue.qb"}));
  EXPECT_EQ(Colors(), (std::set<uint32_t>{kRed, kBlue}));
}

// The cache keeps its geometry across a reset of the resources: the
// matrices come back from the same files under the same names.
TEST_F(RenderRenderInfoTest, AResourceResetKeepsTheSharedGeometry) {
  auto first = Modelled({"red.qb"});
  Render(first);
  ASSERT_EQ(factory_.made_.size(), 1u);
  Reset();
  // A new entity, so it can reach the first one's geometry only through the cache.
  auto second = Modelled({"red.qb"});
  Render(second);
  EXPECT_EQ(factory_.made_.size(), 1u);
  EXPECT_EQ(Colors(), (std::set<uint32_t>{kRed}));
}

TEST_F(RenderRenderInfoTest, HatJoinsHeadAndAttachPointsArePlaced) {
  auto hatted = Render(Modelled({"hat.qb"}));
  ASSERT_EQ(factory_.made_.size(), 1u);
  // "hat_2" and "head" share one bone, so index 0 is the only one on the vertices.
  EXPECT_EQ(factory_.made_[0].bones, std::set<int>{0});
  // "hat" comes before "head" by name, so head's own matrix is on top.
  EXPECT_EQ(Colors(), std::set<uint32_t>{kRed});
  std::vector<std::string> bones;
  hatted->ForEachNode([&](const std::shared_ptr<game_engine::RenderNode>& node) {
    if (node->GetType() == game_engine::RenderNode::JOINT) bones.push_back(node->GetName());
  });
  ASSERT_EQ(bones.size(), 1u);
  // The joined bone takes its name from "head", not from the hat. The leading space keeps out a
  // longer word that merely ends in "head".
  EXPECT_NE(bones[0].find(" head bone"), std::string::npos);

  auto entity = Modelled({"attach.qb"});
  auto renderEntity = Render(entity);
  // Placed at the matrix position, then scaled with the default 0.1.
  const csg::Point3 placed =
      renderEntity->GetSkeleton().GetBoneNode("attPointLeft")->GetTransform().GetTranslation();
  // The matrix sits at (2, 3, 4), and times 0.1 that is (0.2, 0.3, 0.4). The tolerance is needed
  // because 0.1 has no exact binary form.
  EXPECT_NEAR(placed.x, 0.2, 1e-6);
  EXPECT_NEAR(placed.y, 0.3, 1e-6);
  EXPECT_NEAR(placed.z, 0.4, 1e-6);
  const csg::Point3 ordinary =
      renderEntity->GetSkeleton().GetBoneNode("attpoint")->GetTransform().GetTranslation();
  EXPECT_EQ(ordinary, csg::Point3(0, 0, 0));
}

TEST_F(RenderRenderInfoTest, ChangesWaitForTheFrameAndCoalesce) {
  auto entity = Modelled({"red.qb"});
  auto info = entity->GetComponent<om::RenderInfo>();
  auto renderEntity = Render(entity);
  const std::string updating = "updating render_info for " + std::to_string(entity->GetObjectId());
  // The first render accounts for one update; the count below is measured against it.
  EXPECT_EQ(MessagesWith(updating).size(), 1u);
  info->SetScale(0.5f);
  info->SetVisible(false);
  renderEntity->SetMaterialOverride("materials/override.material.json");
  Flush();
  // The lowest flag bit is what SetVisible(false) sets in the end. It is still clear here, as
  // Flush alone runs no frame.
  EXPECT_TRUE(k3dGetNodeFlags(renderEntity->GetGroupNode()->GetNode()) % 2 == 0);
  Frame(16);
  // A second frame shows that nothing is left over: three changes add exactly one update to the
  // count.
  Frame(16);
  EXPECT_EQ(MessagesWith(updating).size(), 2u);
  EXPECT_EQ(k3dGetNodeFlags(renderEntity->GetGroupNode()->GetNode()) & 1, 1);
  EXPECT_EQ(renderEntity->GetSkeleton().GetScale(), 0.5f);
}

TEST_F(RenderRenderInfoTest, BoneOriginsComeFromTheAnimationTable) {
  Render(Modelled({"red.qb"}));
  ASSERT_EQ(factory_.made_.size(), 1u);
  // The position without a table, against which the moved mesh is measured below.
  const csg::Point3 plain = factory_.made_[0].lowest;

  // The component's table is missing: the definition's one is used and
  // kept in the component.
  WriteFile("entities/animated.json",
            R"({"components": {"render_info": {"animation_table": "rtest/data/table.json"}}})");
  Reset();
  auto entity = Modelled({"red.qb"});
  entity->SetUri("rtest/entities/animated.json");
  entity->GetComponent<om::RenderInfo>()->SetAnimationTable("rtest/data/missing.json");
  Render(entity);
  EXPECT_EQ(entity->GetComponent<om::RenderInfo>()->GetAnimationTable(), "rtest/data/table.json");
  // made_ was not cleared, so entry 0 is the plain mesh and entry 1 the one with origins. A count
  // of 2 also shows that the plain mesh was not reused for the table.
  ASSERT_EQ(factory_.made_.size(), 2u);
  // "body" has its origin at (1, 2, 0): the mesh is moved down by 2 and
  // along x by the origin's x.
  const csg::Point3 moved = factory_.made_[1].lowest;
  EXPECT_NEAR(moved.y, plain.y - 2, 1e-5);
  EXPECT_NEAR(moved.x, plain.x + 1, 1e-5);
  EXPECT_NEAR(moved.z, plain.z, 1e-5);
}

TEST_F(RenderRenderInfoTest, BadModelDataLeavesThePartOut) {
  WriteFile("models/broken.qb", "not a qubicle file");
  Reset();
  // The broken file comes first, so red.qb after it is not reached.
  auto entity = Modelled({"broken.qb", "red.qb"});
  auto info = entity->GetComponent<om::RenderInfo>();
  info->SetColorMap("rtest/data/missing_colors.json");
  info->SetAnimationTable("rtest/data/missing_table.json");
  auto renderEntity = Render(entity);
  EXPECT_EQ(MessagesWith("could not load qubicle file: ").size(), 1u);
  EXPECT_EQ(MessagesWith("failed to process colormap rtest/data/missing_colors.json").size(), 1u);
  EXPECT_EQ(MessagesWith("Unable to load animation table ").size(), 1u);
  EXPECT_TRUE(factory_.made_.empty());  // the layer stops at the broken file
  EXPECT_TRUE(renderEntity->IsValid());

  // Nothing was cleared in between, so the two checks cover both renders: no geometry and no
  // material was asked for.
  Render(Modelled({}));
  EXPECT_TRUE(factory_.made_.empty());
  EXPECT_TRUE(factory_.materials_.empty());
}

}  // namespace
}  // namespace veldrin::client
