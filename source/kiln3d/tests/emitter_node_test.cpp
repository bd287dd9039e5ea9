/*
 * Tests particle emitters from the effect's XML to the spawned particles. An effect resource gives
 * the life span and the channels' start values and end rates; an emitter node is built from a
 * template that refers to such an effect, advanced by a time step and updated through the scene,
 * after which its arrays are read. The time step and the scene update belong together: an update
 * without advanced time changes nothing, so one helper does both. Other tests cover template
 * parsing, parameter access and what the API reports for wrong handles.
 */
#include "kiln3d/emitter_node.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/c_rand.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/attribute_map.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/particle_effect_resource.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/recorded_engine.h"

namespace Kiln3D::testing {
namespace {

namespace D = ParticleEffectResData;
namespace P = EmitterNodeParams;
using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

class EmitterTest : public RecordedEngineTest {
 protected:
  // The seed is fixed, so what is drawn from this generator repeats from run to run.
  EmitterTest() : level_(veldrin::log::categories.kiln.general, 4) { veldrin::core::SeedCRand(1); }

  // Loads the XML from memory into a resource named by a running number, so one test can use
  // several effects. The handle comes back even when the load fails; loaded tells the two apart.
  int32_t effectHandle(const std::string& xml, bool* loaded = nullptr) {
    const std::string name = "fx" + std::to_string(next_++) + ".xml";
    const int32_t res = k3dAddResource(ParticleEffectResource::kType, name.c_str(), 256);
    const bool ok = k3dLoadResource(res, xml.data(), static_cast<int>(xml.size()));
    if (loaded) *loaded = ok;
    return res;
  }
  // The cast is not checked, so the handle must belong to an effect resource.
  ParticleEffectResource& effect(int32_t handle) {
    return *static_cast<ParticleEffectResource*>(
        Modules::resMan().resolveResHandle(static_cast<uint32_t>(handle)));
  }
  // The emitter type has no factory in the registry: made and attached by
  // hand, as a registered type would be.
  EmitterNode* add(const EmitterNodeTpl& tpl) {
    const uint32_t handle =
        Modules::sceneMan().addNode(EmitterNode::factoryFunc(tpl), scene().getRoot());
    return static_cast<EmitterNode*>(Modules::sceneMan().resolveNodeHandle(handle));
  }
  // A template without a material; emission rate and delay keep their defaults, for tests to set
  // before the node is added.
  EmitterNodeTpl tpl(int32_t fx, uint32_t maxCount, int32_t respawnCount) {
    return EmitterNodeTpl("emitter", {}, &effect(fx), maxCount, respawnCount);
  }
  static Scene& scene() { return *Modules::sceneMan().getScene(0); }
  // The advance hands the node the time that the scene update then simulates.
  static void step(EmitterNode& node, float dt) {
    k3dAdvanceEmitterTime(static_cast<int32_t>(node.getHandle()), dt);
    scene().updateNodes();
  }
  // Dead and unused slots stay in the particle array, so living ones are told by a life above
  // zero.
  static int alive(const EmitterNode& node) {
    int n = 0;
    for (const EmitterParticle& p : node.particles()) n += p.life > 0.0f;
    return n;
  }

  int next_ = 0;
  ScopedCategoryLevel level_;
};

TEST_F(EmitterTest, EffectsReadTheirChannelsAndReportBadDocuments) {
  struct Case {
    const char* name;
    const char* xml;
    const char* error;  // null: the load succeeds
  };
  const Case cases[] = {
      {"not XML", "no element here", "XML parsing error"},
      {"another root", R"(<Effect lifeMax="1"/>)", "Not a particle effect resource file"},
      {"root name is case-sensitive", R"(<particleEffect lifeMax="1"/>)",
       "Not a particle effect resource file"},
      {"no lifeMax", R"(<ParticleEffect lifeMin="1"/>)",
       "Missing ParticleConfig attribute 'lifeMax'"},
      {"no lifeMin", R"(<ParticleEffect lifeMax="4"/>)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFile log;
    bool loaded = false;
    const int32_t fx = effectHandle(c.xml, &loaded);
    EXPECT_EQ(loaded, c.error == nullptr);
    if (c.error) {
      EXPECT_EQ(
          CountEntries(log, "ParticleEffect resource '" + effect(fx).getName() + "': " + c.error),
          1);
      EXPECT_EQ(effect(fx).lifeMax(), 0.0f);
    } else {
      EXPECT_EQ(effect(fx).lifeMin(), 0.0f);
      EXPECT_EQ(effect(fx).lifeMax(), 4.0f);
    }
  }

  // Covers the reading rules element by element: upper or lower case in a channel name does not
  // matter, a missing startMax takes startMin, a missing endRate is 1, and elements with no
  // startMin, an unknown channel or no channel are passed over.
  const int32_t fx = effectHandle(R"(<ParticleEffect lifeMin="0.5" lifeMax="2">
  <ChannelOverLife channel="COLR" startMin="0.5"/>
  <ChannelOverLife channel="size" startMin="1" startMax="3" endRate="0.25"/>
  <ChannelOverLife channel="size" startMin="2" startMax="4" endRate="0.5"/>
  <ChannelOverLife channel="moveVel" startMax="9"/>
  <ChannelOverLife channel="speed" startMin="9"/>
  <ChannelOverLife startMin="9"/>
  <ChannelOverLife channel="drag" startMin="abc" endRate="2"/>
  <Other channel="rotVel" startMin="9"/>
</ParticleEffect>)");
  const ParticleEffectResource& e = effect(fx);
  EXPECT_EQ(e.lifeMin(), 0.5f);
  EXPECT_EQ(e.lifeMax(), 2.0f);
  struct Expected {
    ParticleEffectResource::Channel channel;
    float startMin, startMax, endRate;
  };
  const Expected expected[] = {
      {ParticleEffectResource::ColR, 0.5f, 0.5f, 1.0f},
      {ParticleEffectResource::Size, 2.0f, 4.0f, 0.5f},     // the later element wins
      {ParticleEffectResource::MoveVel, 0.0f, 0.0f, 0.0f},  // no startMin: skipped
      {ParticleEffectResource::Drag, 0.0f, 0.0f, 2.0f},     // no number reads 0
      {ParticleEffectResource::RotVel, 0.0f, 0.0f, 0.0f},   // not a channel element
      {ParticleEffectResource::ColA, 0.0f, 0.0f, 0.0f},
  };
  for (const Expected& x : expected) {
    SCOPED_TRACE(x.channel);
    EXPECT_EQ(e.channel(x.channel).startMin, x.startMin);
    EXPECT_EQ(e.channel(x.channel).startMax, x.startMax);
    EXPECT_EQ(e.channel(x.channel).endRate, x.endRate);
  }

  // A failed load leaves zeros, not what was set before it.
  const int32_t set = k3dAddResource(ParticleEffectResource::kType, "set.xml", 256);
  k3dSetResParamF(set, D::ParticleElem, 0, D::PartLifeMinF, 0, 3.0f);
  k3dSetResParamF(set, D::ChanColRElem, 0, D::ChanStartMinF, 0, 0.7f);
  const std::string bad = "<ParticleEffect/>";
  EXPECT_FALSE(k3dLoadResource(set, bad.data(), static_cast<int>(bad.size())));
  EXPECT_EQ(effect(set).lifeMin(), 0.0f);
  EXPECT_EQ(effect(set).channel(ParticleEffectResource::ColR).startMin, 0.0f);
}

TEST_F(EmitterTest, EffectElementsServeTheirFloatsAndNothingElse) {
  const int32_t fx = effectHandle(
      R"(<ParticleEffect lifeMin="1" lifeMax="3"><ChannelOverLife channel="colA" startMin="0.25"
         startMax="0.75" endRate="0"/></ParticleEffect>)");
  EXPECT_EQ(k3dGetResElemCount(fx, D::ParticleElem), 1);
  EXPECT_EQ(k3dGetResElemCount(fx, D::ChanDragElem), 1);
  EXPECT_EQ(k3dGetResParamF(fx, D::ParticleElem, 0, D::PartLifeMaxF, 0), 3.0f);
  EXPECT_EQ(k3dGetResParamF(fx, D::ChanColAElem, 0, D::ChanStartMaxF, 0), 0.75f);
  k3dSetResParamF(fx, D::ChanMoveVelElem, 0, D::ChanEndRateF, 0, 4.0f);
  EXPECT_EQ(effect(fx).channel(ParticleEffectResource::MoveVel).endRate, 4.0f);
  EXPECT_FALSE(k3dGetError());

  LogFile log;
  EXPECT_EQ(k3dGetResElemCount(fx, 814), 0);
  // A failed float read gives NaN, here for a parameter that belongs to another element and then
  // for an index past the single element.
  EXPECT_TRUE(std::isnan(k3dGetResParamF(fx, D::ParticleElem, 0, D::ChanStartMinF, 0)));
  EXPECT_TRUE(std::isnan(k3dGetResParamF(fx, D::ChanColAElem, 1, D::ChanStartMinF, 0)));
  // The parameter is not one of the channel's, so nothing may be written; startMin is still 0.25
  // further down.
  k3dSetResParamF(fx, D::ChanColAElem, 0, D::PartLifeMinF, 0, 9.0f);
  // An integer read of a float parameter fails with the smallest int32.
  EXPECT_EQ(k3dGetResParamI(fx, D::ParticleElem, 0, D::PartLifeMinF), INT32_MIN);
  EXPECT_EQ(CountEntries(log, "Invalid elem in k3dGetResElemCount"), 1);
  EXPECT_EQ(CountEntries(log, "Invalid elem, param or component in k3dGetResParamF"), 2);
  EXPECT_EQ(CountEntries(log, "Invalid elem, param or component in k3dSetResParamF"), 1);
  EXPECT_EQ(effect(fx).channel(ParticleEffectResource::ColA).startMin, 0.25f);
  EXPECT_EQ(k3dCloneResource(fx, "copy"), 0);
}

TEST_F(EmitterTest, TheTemplateParserNeedsItsFourKeys) {
  const char* required[] = {"material", "particleEffect", "maxCount", "respawnCount"};
  // Builds a fresh map on each call, so a key erased in one round is back in the next.
  const auto full = [] {
    AttributeMap attributes;
    attributes.set("material", "p.material.json");
    attributes.set("particleEffect", "p.effect.xml");
    attributes.set("maxCount", "12");
    attributes.set("respawnCount", "-1");
    return attributes;
  };
  for (const char* key : required) {
    SCOPED_TRACE(key);
    AttributeMap attributes = full();
    attributes.erase(key);
    EXPECT_EQ(EmitterNode::parsingFunc(attributes), nullptr);
  }
  AttributeMap attributes = full();
  attributes.set("delay", "0.5");
  attributes.set("spreadAngle", "30");
  attributes.set("forceY", "-9.5");
  // The parser hands over a new template that the caller must delete; the factory below does the
  // same with its node.
  std::unique_ptr<SceneNodeTpl> parsed(EmitterNode::parsingFunc(attributes));
  ASSERT_NE(parsed, nullptr);
  const auto& emitter = static_cast<const EmitterNodeTpl&>(*parsed);
  EXPECT_EQ(emitter.type, SceneNodeTypes::Emitter);
  EXPECT_EQ(emitter.maxCount, 12u);
  EXPECT_EQ(emitter.respawnCount, -1);
  EXPECT_EQ(emitter.delay, 0.5f);
  // Optional keys that are left out read as 0, as the emission rate here and the x and z of the
  // force.
  EXPECT_EQ(emitter.emissionRate, 0.0f);
  EXPECT_EQ(emitter.spreadAngle, 30.0f);
  EXPECT_EQ(emitter.force, Vec3f(0.0f, -9.5f, 0.0f));
  // Both resources are added when missing and held by the template.
  ASSERT_NE(emitter.material.get(), nullptr);
  EXPECT_EQ(emitter.material->getName(), "p.material.json");
  ASSERT_NE(emitter.effect.get(), nullptr);
  EXPECT_EQ(emitter.effect->getName(), "p.effect.xml");

  std::unique_ptr<SceneNode> node(EmitterNode::factoryFunc(emitter));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->getParamI(P::MaxCountI), 12);
  EXPECT_EQ(EmitterNode::factoryFunc(GroupNodeTpl("g")), nullptr);
}

TEST_F(EmitterTest, ParticlesSpawnedWhileMovingSpreadBackAlongTheMotion) {
  const int32_t fx = effectHandle(R"(<ParticleEffect lifeMin="10" lifeMax="10"/>)");
  // Four particles share the path evenly, however long it is: the last one
  // a quarter of the way from where the emitter was.
  for (const float distance : {2.0f, 8.0f}) {
    SCOPED_TRACE(distance);
    // Eight slots for six particles, and lives of ten seconds, so no particle dies or lacks a slot
    // during the test.
    EmitterNodeTpl t = tpl(fx, 8, -1);
    t.emissionRate = 4.0f;
    EmitterNode* node = add(t);
    ASSERT_NE(node, nullptr);
    // Settles the emitter at the origin first; the motion that the new particles are spread over
    // is measured from there.
    scene().updateNodes();
    node->setTransform(Vec3f(distance, 0, 0), Vec3f(), Vec3f(1, 1, 1));
    step(*node, 1.0f);

    ASSERT_EQ(alive(*node), 4);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // One second at rate 4 spawns four. For a distance of 8 they sit at 8, 6, 4 and 2, the first
      // where the emitter is now.
      EXPECT_FLOAT_EQ(node->positions()[i * 3], distance * (1.0f - 0.25f * float(i)));
      EXPECT_EQ(node->positions()[i * 3 + 1], 0.0f);
    }
    EXPECT_EQ(node->emissionAccum(), 0.0f);
    // Every slot widens the box, the unused ones at the origin too; a flat
    // axis gets a little depth.
    EXPECT_EQ(node->getBBox().min, Vec3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(node->getBBox().max, Vec3f(distance, 0.01f, 0.01f));

    // Standing still, the next ones start where the emitter is.
    step(*node, 0.5f);
    ASSERT_EQ(alive(*node), 6);
    EXPECT_FLOAT_EQ(node->positions()[4 * 3], distance);
    EXPECT_FLOAT_EQ(node->positions()[5 * 3], distance);
  }
}

TEST_F(EmitterTest, ChannelsScaleTheirStartValuesOverTheLife) {
  const int32_t fx = effectHandle(R"(<ParticleEffect lifeMin="10" lifeMax="10">
  <ChannelOverLife channel="size" startMin="3" endRate="2"/>
  <ChannelOverLife channel="colR" startMin="0.5" endRate="0"/>
  <ChannelOverLife channel="colA" startMin="1"/>
  <ChannelOverLife channel="moveVel" startMin="2"/>
</ParticleEffect>)");
  // One slot with one life, so the slot holds the same particle throughout and is not refilled at
  // the end.
  EmitterNodeTpl t = tpl(fx, 1, 1);
  t.emissionRate = 1.0f;
  EmitterNode* node = add(t);
  // Facing along x: particles leave along the node's own -z.
  node->setTransform(Vec3f(), Vec3f(0, 90, 0), Vec3f(1, 1, 1));
  scene().updateNodes();
  step(*node, 1.0f);
  ASSERT_EQ(alive(*node), 1);
  // Updated in the step it was born, at age 0: the start values, the size
  // doubled.
  EXPECT_FLOAT_EQ(node->sizesAndRotations()[0], 6.0f);
  EXPECT_FLOAT_EQ(node->colors()[0], 0.5f);
  EXPECT_FLOAT_EQ(node->colors()[3], 1.0f);
  // A quarter turn about y takes -z to -x, and speed 2 for one second gives -2.
  EXPECT_NEAR(node->positions()[0], -2.0f, 1e-5f);
  EXPECT_NEAR(node->positions()[2], 0.0f, 1e-5f);

  // The age is read before this step's own second is taken off: one of ten seconds has passed.
  step(*node, 1.0f);  // age 0.1 of its life
  // The factor goes from 1 at birth to endRate at the end of life: for the size 1 + (2 - 1) * 0.1
  // = 1.1, so 2 * 1.1 * 3 = 6.6; for red 1 - 0.1 = 0.9, so 0.45. Alpha has the default rate of 1
  // and does not change.
  EXPECT_FLOAT_EQ(node->sizesAndRotations()[0], 2.0f * 1.1f * 3.0f);
  EXPECT_FLOAT_EQ(node->colors()[0], 0.9f * 0.5f);
  EXPECT_FLOAT_EQ(node->colors()[3], 1.0f);
  EXPECT_NEAR(node->positions()[0], -4.0f, 1e-5f);

  // 1 + 1 + 8.5 seconds is past the life of 10.
  step(*node, 8.5f);  // dead: no size left to draw
  EXPECT_EQ(alive(*node), 0);
  EXPECT_EQ(node->sizesAndRotations()[0], 0.0f);
}

TEST_F(EmitterTest, RespawnLimitsDecideWhenAnEmitterHasFinished) {
  const int32_t fx = effectHandle(R"(<ParticleEffect lifeMin="1" lifeMax="1"/>)");
  // finishedWhileAlive is asked half a second in, finishedAfter at 1.1 seconds, when the first
  // one-second lives are over.
  struct Case {
    const char* name;
    int32_t respawnCount;
    int spawnedFirst;
    bool finishedWhileAlive;
    bool finishedAfter;
  };
  const Case cases[] = {
      {"never spawns", 0, 0, true, true},
      {"one life per slot", 1, 3, false, true},
      {"two lives per slot", 2, 3, false, false},
      {"without limit", -1, 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmitterNodeTpl t = tpl(fx, 3, c.respawnCount);
    // Half a second at this rate owes 50 particles, far more than three slots can take, so the
    // slots set the number spawned.
    t.emissionRate = 100.0f;
    EmitterNode* node = add(t);
    const auto handle = static_cast<int32_t>(node->getHandle());
    step(*node, 0.5f);
    EXPECT_EQ(alive(*node), c.spawnedFirst);
    // Living particles keep an emitter unfinished even if no slot may spawn again; with a respawn
    // count of 0 it is finished from the start.
    EXPECT_EQ(k3dHasEmitterFinished(handle), c.finishedWhileAlive);
    step(*node, 0.6f);  // the first lives end; only unlimited slots refill
    EXPECT_EQ(k3dHasEmitterFinished(handle), c.finishedAfter);
    k3dRemoveNode(handle);
  }
  // An emitter without slots has nothing left to do.
  EXPECT_TRUE(add(tpl(fx, 0, 5))->hasFinished());
  EXPECT_FALSE(k3dGetError());
}

TEST_F(EmitterTest, DelayHoldsEmissionBack) {
  const int32_t fx = effectHandle(R"(<ParticleEffect lifeMin="5" lifeMax="5"/>)");
  EmitterNodeTpl t = tpl(fx, 20, -1);
  t.emissionRate = 10.0f;
  t.delay = 1.0f;
  EmitterNode* node = add(t);
  step(*node, 0.5f);
  // This step uses up the delay, and its time does not count towards emission, so nothing is owed
  // yet.
  step(*node, 0.5f);
  EXPECT_EQ(node->delay(), 0.0f);
  EXPECT_EQ(alive(*node), 0);
  EXPECT_EQ(node->emissionAccum(), 0.0f);
  // 0.25 s at rate 10 owes 2.5 particles: two are spawned, and the half is carried over.
  step(*node, 0.25f);
  EXPECT_EQ(alive(*node), 2);  // 2.5 owed
  EXPECT_FLOAT_EQ(node->emissionAccum(), 0.5f);
  // Nothing advanced, nothing simulated.
  scene().updateNodes();
  EXPECT_EQ(alive(*node), 2);
}

TEST_F(EmitterTest, ParametersAndTheirFailures) {
  const int32_t fx = effectHandle(R"(<ParticleEffect lifeMax="1"/>)");
  const int32_t other = effectHandle(R"(<ParticleEffect lifeMax="2"/>)");
  EmitterNode* node = add(tpl(fx, 4, 2));
  const auto h = static_cast<int32_t>(node->getHandle());
  EXPECT_EQ(k3dGetNodeParamI(h, P::PartEffResI), fx);
  k3dSetNodeParamI(h, P::PartEffResI, other);
  EXPECT_EQ(k3dGetNodeParamI(h, P::PartEffResI), other);
  k3dSetNodeParamI(h, P::MaxCountI, 7);
  EXPECT_EQ(k3dGetNodeParamI(h, P::MaxCountI), 7);
  // Changing the count resizes the arrays: 7 slots with 3 position and 4 colour floats each.
  EXPECT_EQ(node->positions().size(), 21u);
  EXPECT_EQ(node->colors().size(), 28u);
  k3dSetNodeParamI(h, P::RespawnCountI, -3);
  EXPECT_EQ(k3dGetNodeParamI(h, P::RespawnCountI), -3);
  k3dSetNodeParamF(h, P::SpreadAngleF, 0, 45.0f);
  k3dSetNodeParamF(h, P::ForceF3, 2, -1.5f);
  EXPECT_EQ(k3dGetNodeParamF(h, P::SpreadAngleF, 0), 45.0f);
  EXPECT_EQ(k3dGetNodeParamF(h, P::ForceF3, 2), -1.5f);
  EXPECT_EQ(k3dGetNodeParamF(h, P::ForceF3, 0), 0.0f);
  // A negative count asks for no slots.
  k3dSetNodeParamI(h, P::MaxCountI, -1);
  EXPECT_EQ(k3dGetNodeParamI(h, P::MaxCountI), 0);
  EXPECT_FALSE(k3dGetError());

  LogFile log;
  const int32_t material = k3dAddResource(4, "emitter.material.json", 256);
  // A handle of another resource type is refused, and the effect set before stays.
  k3dSetNodeParamI(h, P::PartEffResI, material);
  EXPECT_EQ(k3dGetNodeParamI(h, P::PartEffResI), other);
  EXPECT_TRUE(std::isnan(k3dGetNodeParamF(h, P::ForceF3, 3)));
  EXPECT_TRUE(k3dGetError());
  EXPECT_EQ(CountEntries(log, "Invalid handle in k3dSetNodeParamI for K3DLight::PartEffResI"), 1);
}

TEST_F(EmitterTest, TheApiFindsNoFactoryAndChecksTheEmitterType) {
  LogFile log;
  const int32_t root = k3dGetSceneRootNode(0);
  const int32_t fx = effectHandle(R"(<ParticleEffect lifeMax="1"/>)");
  const int32_t material = k3dAddResource(4, "emitter.material.json", 256);
  // The missing factory is logged and gives 0, but does not set the error flag.
  EXPECT_EQ(k3dAddEmitterNode(root, "e", material, fx, 4, 1), 0);
  EXPECT_FALSE(k3dGetError());
  EXPECT_EQ(CountEntries(log, "No factory for node type 7 in k3dAddEmitterNode"), 1);
  // Both handles are checked for their type: first an effect is passed as the material, then a
  // material as the effect.
  EXPECT_EQ(k3dAddEmitterNode(root, "e", fx, fx, 4, 1), 0);
  EXPECT_EQ(k3dAddEmitterNode(root, "e", material, material, 4, 1), 0);
  EXPECT_EQ(CountEntries(log, "Invalid resource handle in k3dAddEmitterNode"), 2);

  const int32_t group = k3dAddGroupNode(root, "g");
  k3dAdvanceEmitterTime(group, 1.0f);
  // False is also the answer for a node that is no emitter, so the error flag is needed to tell it
  // from an emitter still at work.
  EXPECT_FALSE(k3dHasEmitterFinished(group));
  EXPECT_TRUE(k3dGetError());
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dAdvanceEmitterTime"), 1);
  EXPECT_EQ(CountEntries(log, "Invalid node handle in k3dHasEmitterFinished"), 1);
}

}  // namespace
}  // namespace Kiln3D::testing
