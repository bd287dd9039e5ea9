/*
 * Checks the scene nodes that depend on engine resources or generated names: particle systems,
 * billboards and text nodes. Adding one makes the facade look up its resource and ask the
 * recording renderer for a resource pass, which the fixture answers with JSON held in this file.
 * The tests then compare the engine's nodes, materials and log entries with what the facade was
 * given. Much of the billboard part is about ownership: each billboard has a material copy of its
 * own and gives it back once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "game_engine/billboard.h"
#include "game_engine/legacy_game_engine/kiln_material.h"
#include "game_engine/render_particle_system.h"
#include "game_engine/tests/facade_fixture.h"
#include "game_engine/text_node.h"
#include "kiln3d/cubemitter_node.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/material_sampler.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene_manager.h"
#include "lib/json/node.h"

namespace veldrin::game_engine {
namespace {

using testing::FacadeGlTest;

// The resource hook below loads exactly these three names; a resource with another name stays
// unloaded, which the refused emitter's test relies on.
constexpr const char* kCubes = "effects/cubes.cubemitter.json";
constexpr const char* kBillboardMaterial = "materials/billboard.material.json";
constexpr const char* kSampledMaterial = "materials/sampled.material.json";

std::string NameOf(K3DNode node) { return k3dGetNodeParamStr(node, 1); }

// A parse error fails the test but does not end it, so the caller still gets a node back.
json::Node Parse(const std::string& text) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

// Keeps the log's order and only entries of level 1 in the given category, so a test can compare
// the whole list and notice an extra message.
std::vector<std::string> Messages(const veldrin::testing::LogFile& log, const char* category) {
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries())
    if (entry.category == category && entry.level == 1) lines.push_back(entry.message);
  return lines;
}

// What the resource pass reads from files, here from the test.
void LoadUnloaded(const char* name, int type, const std::string& text) {
  // A handle of 0 means that no test has added the resource yet, and a loaded one is left alone,
  // so the hook can run on every pass.
  const K3DRes res = k3dFindResource(type, name);
  if (res != 0 && !k3dIsResLoaded(res))
    k3dLoadResource(res, text.data(), static_cast<int>(text.size()));
}

class EffectNodesTest : public FacadeGlTest {
 protected:
  EffectNodesTest() {
    // The base constructor has already made the renderer and started the engine, so the hook is in
    // place before a test body adds its first node.
    renderer_->onLoadResources = [] {
      LoadUnloaded(kCubes, 14, R"({"material": "m/cubes.json",
        "emission": {"rate": {"kind": "CONSTANT", "values": [30]}}})");
      // The shader inputs u_tint and u_glow are bound to the material inputs tint and glow. A
      // value set under the material's name is therefore read back below under the shader's name.
      LoadUnloaded(kBillboardMaterial, Kiln3D::MaterialResource::kType, R"({
        "inputs": [{"name": "tint"}, {"name": "glow"}],
        "shaders": {"AMBIENT": {"shader": "s/hud.shader", "state": "s/hud.state",
          "inputs": [{"name": "u_tint", "bind_to_material_input": "tint"},
                     {"name": "u_glow", "bind_to_material_input": "glow"}]}}})");
      LoadUnloaded(kSampledMaterial, Kiln3D::MaterialResource::kType, R"({
        "samplers": [{"name": "albedo", "map": "t/base.png"}, {"name": "mask", "map": "t/mask.png"}]})");
    };
  }

  // Goes from the facade's material to its resource handle and on to the engine object. The
  // billboard must have a material; a handle that is not a material resource gives null.
  static Kiln3D::MaterialResource* MaterialOf(const std::shared_ptr<Billboard>& billboard) {
    auto material = std::static_pointer_cast<KilnMaterial>(billboard->GetMaterial());
    return dynamic_cast<Kiln3D::MaterialResource*>(
        Kiln3D::Modules::resMan().resolveResHandle(material->GetResource()));
  }
};

TEST_F(EffectNodesTest, ParticleSystemsAreCubemittersNamedCu) {
  auto parent = Root()->AddGroupNode("effects");
  auto first = parent->AddParticleSystem(kCubes);
  auto second = parent->AddParticleSystem(kCubes);
  // Each add asks for a pass of its own, even though the second finds the resource already loaded.
  EXPECT_EQ(renderer_->resourcePasses, 2);
  for (const auto& system : {first, second}) {
    ASSERT_NE(system->GetNode(), 0);
    EXPECT_EQ(NameOf(system->GetNode()), "cu");
    EXPECT_EQ(system->GetType(), RenderNode::PARTICLE_SYSTEM);
    EXPECT_EQ(k3dGetNodeFlags(system->GetNode()), 6);
  }
  auto* emitter = dynamic_cast<Kiln3D::CubemitterNode*>(
      Kiln3D::Modules::sceneMan().resolveNodeHandle(first->GetNode()));
  ASSERT_NE(emitter, nullptr);
  ASSERT_TRUE(emitter->isActive());
  first->Stop();
  EXPECT_FALSE(emitter->isActive());
  // The handle is kept because the facade object cannot be relied on for it after Destroy; type 0
  // then shows that the engine has no such node.
  const K3DNode node = second->GetNode();
  second->Destroy();
  EXPECT_EQ(k3dGetNodeType(node), 0);
}

// Without a resource the add ends early: no resource pass runs and the node handle is 0, yet the
// caller still gets an object whose release has to cope with that.
TEST_F(EffectNodesTest, AParticleSystemWithoutAResourceHasNoNode) {
  veldrin::testing::LogFile log;
  // Before :: the name log can only mean a namespace or type, so the local variable log does not
  // hide the logging namespace here.
  veldrin::testing::ScopedCategoryLevel level(log::categories.game_engine, 1);
  auto system = Root()->AddParticleSystem("");
  EXPECT_EQ(system->GetNode(), 0);
  EXPECT_EQ(renderer_->resourcePasses, 0);
  EXPECT_EQ(Messages(log, "game_engine"),
            (std::vector<std::string>{"failed to load cubemitter resource "}));
  system.reset();  // nothing to stop or remove
}

// The engine refuses an emitter whose resource never read (it names no
// material); that refusal is the only error: nothing asks about node 0.
TEST_F(EffectNodesTest, AnEmitterTheEngineRefusesReportsOneError) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.kiln.general, 5);
  auto system = Root()->AddParticleSystem("effects/unread.cubemitter.json");
  EXPECT_EQ(system->GetNode(), 0);
  // Collects every complaint about a bad handle, whatever its category, so that a follow-up call
  // on node 0 would appear as a second entry.
  std::vector<std::string> errors;
  for (const auto& entry : log.Entries())
    if (entry.message.find(" handle in ") != std::string::npos) errors.push_back(entry.message);
  EXPECT_EQ(errors,
            (std::vector<std::string>{"Invalid resource handle in k3dVeldrinAddCubemitterNode"}));
  system.reset();
}

TEST_F(EffectNodesTest, BillboardsDrawWithTheirOwnMaterialCopy) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.resources, 1);
  // The inputs cover three cases: tint has too few numbers and is filled up to 1, 0.5, 0, 0; the
  // first glow is no array and is skipped; the second glow has five numbers, of which 2, 3, 4, 5
  // are kept.
  const json::Node description = Parse(R"({"name": "materials/billboard.material.json",
    "inputs": [{"name": "tint", "value": [1, 0.5]}, {"name": "glow", "value": 0.5},
               {"name": "glow", "value": [2, 3, 4, 5, 6]}]})");
  auto world =
      Root()->AddBillboard(0, description, "status", 1, 0.5f, 0, 2, csg::Point4(1, 1, 1, 0.5));
  auto screen = Root()->AddBillboard(1, description, "label", 10.7f, 20.2f, 100.9f, 50.5f,
                                     csg::Point4(1, 0, 0, 1));
  EXPECT_EQ(world->GetType(), RenderNode::BILLBOARD);
  EXPECT_EQ(screen->GetType(), RenderNode::BILLBOARD);
  Kiln3D::MaterialResource* copy = MaterialOf(world);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, MaterialOf(screen));
  const K3DRes base = k3dFindResource(Kiln3D::MaterialResource::kType, kBillboardMaterial);
  EXPECT_NE(std::static_pointer_cast<KilnMaterial>(world->GetMaterial())->GetResource(), base);
  // The node must draw with the copy, not merely own it, so its material parameter is compared
  // with the copy's handle.
  EXPECT_EQ(k3dGetNodeParamI(world->GetNode(), 4),
            std::static_pointer_cast<KilnMaterial>(world->GetMaterial())->GetResource());

  const Kiln3D::MaterialInput* tint = copy->findInput("AMBIENT", "u_tint");
  ASSERT_NE(tint, nullptr);
  EXPECT_EQ(std::vector<float>(tint->values, tint->values + 4),
            (std::vector<float>{1, 0.5f, 0, 0}));
  const Kiln3D::MaterialInput* glow = copy->findInput("AMBIENT", "u_glow");
  ASSERT_NE(glow, nullptr);
  // The skipped entry must not end the loop over the inputs: this value comes from the entry after
  // it.
  EXPECT_EQ(std::vector<float>(glow->values, glow->values + 4), (std::vector<float>{2, 3, 4, 5}));
  const std::string skipped =
      "material.inputs[glow].value must be an array when specifying material: "
      "materials/billboard.material.json";
  // Two billboards were made from the same description, so the message appears twice, once for
  // each copy.
  EXPECT_EQ(Messages(log, "resources"), (std::vector<std::string>{skipped, skipped}));

  // Setting the copy leaves the other billboard's copy alone.
  world->GetMaterial()->SetUniform("tint", 9, 9, 9, 9);
  EXPECT_EQ(MaterialOf(screen)->findInput("AMBIENT", "u_tint")->values[0], 1.0f);
}

// A sampler of the description changes the billboard's copy only.
TEST_F(EffectNodesTest, ABillboardsSamplersShowOnItsCopyOnly) {
  // Lists the texture names in sampler order. A sampler without a texture gets a placeholder, so
  // the list keeps one entry per sampler.
  const auto maps = [](Kiln3D::MaterialResource* material) {
    std::vector<std::string> names;
    for (const Kiln3D::MaterialSampler& sampler : material->getSamplers())
      names.push_back(sampler.texture ? sampler.texture->getName() : "(none)");
    return names;
  };
  // The description replaces the map of albedo, which the material has, and names other, which it
  // has not. The expected list shows that other adds nothing and that mask keeps its map.
  auto status = Root()->AddBillboard(1, Parse(R"({"name": "materials/sampled.material.json",
                   "samplers": [{"name": "albedo", "map": "t/status.png"}, {"name": "other", "map": "t/x.png"}]})"),
                                     "status", 4, 4, 0, 0, csg::Point4(1, 1, 1, 1));
  auto plain = Root()->AddBillboard(1, Parse(R"({"name": "materials/sampled.material.json"})"),
                                    "plain", 4, 4, 0, 0, csg::Point4(1, 1, 1, 1));
  EXPECT_EQ(maps(MaterialOf(status)), (std::vector<std::string>{"t/status.png", "t/mask.png"}));
  EXPECT_EQ(maps(MaterialOf(plain)), (std::vector<std::string>{"t/base.png", "t/mask.png"}));
  // The shared material is checked as well, since a change written there would also reach
  // billboards made later.
  auto* base = dynamic_cast<Kiln3D::MaterialResource*>(Kiln3D::Modules::resMan().resolveResHandle(
      k3dFindResource(Kiln3D::MaterialResource::kType, kSampledMaterial)));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(maps(base), (std::vector<std::string>{"t/base.png", "t/mask.png"}));
}

TEST_F(EffectNodesTest, ABillboardHandsItsCopyBackOnce) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.kiln.general, 5);
  auto billboard =
      Root()->AddBillboard(1, Parse(R"({"name": "materials/billboard.material.json"})"), "plain", 4,
                           4, 0, 0, csg::Point4(1, 1, 1, 1));
  // The handle is read now because the billboard is gone by the time the engine is asked about it.
  const K3DRes copy =
      std::static_pointer_cast<KilnMaterial>(billboard->GetMaterial())->GetResource();
  ASSERT_NE(copy, 0);
  // Destroy and the destructor could each hand the copy back. The second must do nothing, or the
  // engine would log an invalid handle in k3dRemoveResource, which the loop below looks for.
  billboard->Destroy();
  billboard.reset();
  // Removing a resource only gives up its use; this call frees what is unused, after which the
  // handle has type 0.
  k3dReleaseUnusedResources();
  EXPECT_EQ(k3dGetResType(copy), 0);
  for (const std::string& line : log.Messages())
    EXPECT_EQ(line.find("Invalid resource handle in k3dRemoveResource"), std::string::npos) << line;
}

TEST_F(EffectNodesTest, TextNodesAreNumberedFromOneCounter) {
  auto first = Root()->AddTextNode("hello");
  auto second = Root()->AddTextNode("world");
  const std::string name = NameOf(first->GetNode());
  ASSERT_EQ(name.rfind("textnode", 0), 0u);
  // The prefix textnode has 8 characters, so the rest is the number. Only the step is checked,
  // since the counter may not start at a known value: after textnode7 must come textnode8.
  const int number = std::stoi(name.substr(8));
  EXPECT_EQ(NameOf(second->GetNode()), "textnode" + std::to_string(number + 1));
  EXPECT_EQ(first->GetType(), RenderNode::TEXT);
}

}  // namespace
}  // namespace veldrin::game_engine
