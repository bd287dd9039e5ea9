/*
 * Tests the Lua classes that edit a cubemitter's parameters, from script call to engine data. A
 * recording particle system stands between the binding and the engine: it notes the JSON it is
 * handed, then passes it on, so tests can check both the text sent and the values the engine ends
 * up with. The fixture shares one system between itself, the cubemitter node and Lua, which makes
 * the order of release matter. The tests cover handing over, merging, stale sections, destroying
 * and type names.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/lua/cubemitter_node.h"
#include "client/lua/lua_cubemitter.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "game_engine/legacy_game_engine/kiln_render_particle_system.h"
#include "kiln3d/cubemitter_node.h"
#include "kiln3d/cubemitter_resource.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/recording_gl.h"
#include "lib/json/node.h"
#include "lib/lua/luabind.h"

namespace veldrin::client {
namespace {

constexpr const char* kPuff = "rtest/cubemitters/puff.json";

// The engine's cubemitter, keeping every document it is handed.
class RecordingParticleSystem : public game_engine::KilnRenderParticleSystem {
 public:
  using KilnRenderParticleSystem::KilnRenderParticleSystem;

  // The text is noted before the engine sees it, so `handed` shows what the binding sent, in
  // order, whatever the engine makes of it.
  void SetParameters(const json::Node& parameters) override {
    handed.push_back(parameters.Write());
    KilnRenderParticleSystem::SetParameters(parameters);
  }

  std::vector<std::string> handed;
};

// A cubemitter under the scene root, handed to Lua as `cubemitter`, with
// the cubemitter classes in `_veldrin.renderer`.
class CubemitterLuaTest : public testing::RendererTest {
 protected:
  // The driver and the engine modules must be up before the base fixture, which builds on them.
  // The resource is written and read before the particle system is made from it, and the system's
  // node is checked so that later tests don't run on an effect that failed to load.
  void SetUp() override {
    gl_ = std::make_unique<Kiln3D::testing::RecordingGl>();
    ASSERT_TRUE(Kiln3D::Modules::init(2, 0, false, false));
    RendererTest::SetUp();
    WriteFile("cubemitters/puff.json", R"({"duration": 1000})");
    ReadCubemitter(kPuff, R"({"duration": 1000})");
    Reset();
    luabind::module(L,
                    "_veldrin")[luabind::namespace_("renderer")[lua::client::CubemitterClasses()]];
    system_ = std::make_shared<RecordingParticleSystem>(Root()->GetNode(), kPuff);
    ASSERT_NE(system_->GetNode(), 0);
    // The node shares the system with the fixture, so tests can still look at `handed` and the
    // transform after a script has destroyed the cubemitter.
    cubemitter_ = std::make_shared<CubemitterNode>(system_);
    luabind::globals(L)["cubemitter"] = cubemitter_;
  }

  // The globals named below are those the tests here assign; a test that keeps a cubemitter or
  // section in a new global must add it to the list. Lua's references go first, then the fixture's
  // own, and the driver goes last because the engine still uses it while shutting down.
  void TearDown() override {
    // Before the engine goes: what Lua holds releases the node.
    ASSERT_EQ(Run("cubemitter, old, curve, value, rate, early = nil collectgarbage()"), "");
    cubemitter_.reset();
    system_.reset();
    RendererTest::TearDown();
    gl_.reset();
  }

  // What the engine now reads for every cubemitter of the resource.
  static const Kiln3D::CubemitterData& EngineData() {
    // The handle is looked up anew at each call, and the data belongs to the resource, not to one
    // emitter: the reference shows later changes too.
    auto* resource = dynamic_cast<Kiln3D::CubemitterResource*>(
        Kiln3D::Modules::resMan().resolveResHandle(k3dFindResource(14, kPuff)));
    EXPECT_NE(resource, nullptr);
    return resource->data();
  }

  std::unique_ptr<Kiln3D::testing::RecordingGl> gl_;
  std::shared_ptr<RecordingParticleSystem> system_;
  std::shared_ptr<CubemitterNode> cubemitter_;
};

TEST_F(CubemitterLuaTest, EveryValueHandsTheWholeDocumentAndOpeningHandsNothing) {
  struct Case {
    const char* script;
    std::vector<std::string> handed;
  };
  // Each case starts from a new document, because `get_particle_data` and `get_emission_data`
  // replace the current one. That is why no case sees values from the one before it, although all
  // share one cubemitter.
  const std::vector<Case> cases = {
      {"cubemitter:get_particle_data():get_speed_curve():set_start():as_constant(5)",
       {R"({"particle":{"speed":{"start":{"kind":"CONSTANT","values":[5]}}}})"}},
      {"cubemitter:get_emission_data():set_origin():as_rectangle(2, 3)",
       {R"({"emission":{"origin":{"surface":"RECTANGLE","values":[2,3]}}})"}},
      {"cubemitter:get_particle_data():get_velocity_curve():set_lifetime_z():as_constant(0.5)",
       {R"({"particle":{"velocity":{"over_lifetime_z":{"kind":"CONSTANT","values":[0.5]}}}})"}},
      // Sections opened and never given a value hand nothing.
      {"local e = cubemitter:get_emission_data() e:set_rate() e:set_angle()"
       " local p = cubemitter:get_particle_data() p:get_speed_curve():set_lifetime_z()",
       {}},
      // One document grows: each value hands all of it.
      {"local e = cubemitter:get_emission_data()"
       " e:set_rate():as_constant(8) e:set_angle():as_constant(30)",
       {R"({"emission":{"rate":{"kind":"CONSTANT","values":[8]}}})",
        R"({"emission":{"rate":{"kind":"CONSTANT","values":[8]},)"
        R"("angle":{"kind":"CONSTANT","values":[30]}}})"}},
      // Opening a member again keeps what it holds; a value given again
      // replaces the first.
      {"local s = cubemitter:get_particle_data():get_speed_curve()"
       " s:set_start():as_constant(5) s:set_start():as_constant(7) s:set_start()",
       {R"({"particle":{"speed":{"start":{"kind":"CONSTANT","values":[5]}}}})",
        R"({"particle":{"speed":{"start":{"kind":"CONSTANT","values":[7]}}}})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // The system is shared by all cases, so what earlier ones handed is dropped before the script
    // runs; the comparison then covers number, order and content of the documents.
    system_->handed.clear();
    ASSERT_EQ(Run(c.script), "");
    EXPECT_EQ(system_->handed, c.handed);
  }
}

// A document holds only what was set since it was opened, while the effect adds up what it was
// handed. Speed 5 comes from the first document and is absent from the second, yet the engine must
// still read 5 after the second arrives.
TEST_F(CubemitterLuaTest, ANewDocumentKeepsWhatEarlierOnesSetOnTheEffect) {
  ASSERT_EQ(Run("cubemitter:get_particle_data():get_speed_curve():set_start():as_constant(5)"), "");
  // The curves are constant, so any point gives the same value; 0.5 is just a point within the
  // lifetime.
  EXPECT_FLOAT_EQ(EngineData().speedStart->Evaluate(0.5f), 5.0f);
  ASSERT_EQ(Run("local e = cubemitter:get_emission_data()"
                " e:set_rate():as_constant(12) e:set_origin():as_rectangle(2, 3)"),
            "");
  EXPECT_EQ(cubemitter_->GetDocument().Write(),
            R"({"emission":{"rate":{"kind":"CONSTANT","values":[12]},)"
            R"("origin":{"surface":"RECTANGLE","values":[2,3]}}})");
  const Kiln3D::CubemitterData& data = EngineData();
  EXPECT_FLOAT_EQ(data.emissionRate->Evaluate(0.5f), 12.0f);
  EXPECT_EQ(data.surface, Kiln3D::CubemitterData::Rectangle);
  EXPECT_FLOAT_EQ(data.originWidth, 2.0f);
  EXPECT_FLOAT_EQ(data.originHeight, 3.0f);
  EXPECT_FLOAT_EQ(data.speedStart->Evaluate(0.5f), 5.0f);
  ASSERT_EQ(Run("cubemitter:get_particle_data():get_velocity_curve():set_lifetime_z()"
                ":as_constant(-4)"),
            "");
  // Index 2 is the z axis, matching `set_lifetime_z`; x and y come before it.
  EXPECT_FLOAT_EQ(EngineData().velocityOverLifetime[2]->Evaluate(0.5f), -4.0f);
}

// A section is tied to the document it was opened in. Opening the emission data replaces the
// particle document, so the section, the curve and the value taken from it must all raise an error
// instead of writing into the new one.
TEST_F(CubemitterLuaTest, SectionsOfAReplacedOrCollectedDocumentAreLuaErrors) {
  ASSERT_EQ(Run("old = cubemitter:get_particle_data() curve = old:get_speed_curve()"
                " value = curve:set_start() cubemitter:get_emission_data()"),
            "");
  for (const char* stale : {"old:get_velocity_curve()", "curve:set_start()", "value:as_constant(1)",
                            "value:as_rectangle(1, 2)"}) {
    SCOPED_TRACE(stale);
    EXPECT_NE(Run(stale).find("after its cubemitter took a new document"), std::string::npos);
  }
  // Neither the openings nor the failed calls may hand anything over, and the new document shows
  // just its own empty section.
  EXPECT_TRUE(system_->handed.empty());
  EXPECT_EQ(cubemitter_->GetDocument().Write(), R"({"emission":{}})");

  // The cubemitter itself gone: its document goes with it.
  ASSERT_EQ(Run("rate = cubemitter:get_emission_data():set_rate()"), "");
  // Lua's reference and the fixture's must both go before the cubemitter dies; `rate` alone must
  // not keep it alive. The error text is the same as for a replaced document.
  ASSERT_EQ(Run("cubemitter = nil collectgarbage()"), "");
  cubemitter_.reset();
  EXPECT_NE(Run("rate:as_constant(3)").find("after its cubemitter took a new document"),
            std::string::npos);
  EXPECT_TRUE(system_->handed.empty());
}

// Follows one cubemitter through transform, stop and destroy, reading the effect from the engine
// side. The emitter pointer is resolved once at the start and used while the fixture's system
// still holds the node.
TEST_F(CubemitterLuaTest, StopTransformAndDestroyReachTheRenderNode) {
  auto* emitter = dynamic_cast<Kiln3D::CubemitterNode*>(
      Kiln3D::Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(system_->GetNode())));
  ASSERT_NE(emitter, nullptr);
  ASSERT_EQ(Run("cubemitter:set_transform(1, 2, 3, 0, 90, 0, 2, 2, 2)"), "");
  float t[9] = {};
  system_->GetTransformComponents(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8]);
  const float expected[9] = {1, 2, 3, 0, 90, 0, 2, 2, 2};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(t[i], expected[i], 1e-4) << i;
  EXPECT_TRUE(emitter->isActive());
  ASSERT_EQ(Run("cubemitter:stop()"), "");
  EXPECT_FALSE(emitter->isActive());

  // A section made before the destroy still holds the node; after it the
  // cubemitter leaves the engine alone and its new sections write only
  // the document.
  ASSERT_EQ(Run("early = cubemitter:get_emission_data():set_rate() cubemitter:destroy()"), "");
  EXPECT_EQ(cubemitter_->GetRenderNode(), nullptr);
  ASSERT_EQ(Run("early:as_constant(4)"), "");
  // The one document handed is that of `early`, which was opened before the destroy and so still
  // reaches the system.
  EXPECT_EQ(system_->handed.size(), 1u);
  ASSERT_EQ(Run("cubemitter:stop() cubemitter:set_transform(9, 9, 9, 0, 0, 0, 1, 1, 1)"
                " cubemitter:get_emission_data():set_angle():as_constant(10)"),
            "");
  // The count stays at 1 because the angle was set through a section opened after the destroy,
  // though the document itself holds it.
  EXPECT_EQ(system_->handed.size(), 1u);
  EXPECT_EQ(cubemitter_->GetDocument().Write(),
            R"({"emission":{"angle":{"kind":"CONSTANT","values":[10]}}})");
  system_->GetTransformComponents(&t[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
  // The x position is still 1 and not 9, so the transform given after the destroy did not reach
  // the node.
  EXPECT_NEAR(t[0], 1, 1e-4);
  // Only the test and the early section hold the node now.
  ASSERT_EQ(Run("early = nil collectgarbage()"), "");
  // The cubemitter let go of the system when it was destroyed, and `early` was the last other
  // owner; a count of 2 here would mean that something in Lua or the node still holds it.
  EXPECT_EQ(system_.use_count(), 1);
}

// Scripts may tell these classes apart by text or type name, so both are compared exactly. The
// name is also asked of the class itself, without an instance. Calling a class must fail, since
// these objects come only from a cubemitter and its sections.
TEST_F(CubemitterLuaTest, ClassesCarryTheirTypeNames) {
  ASSERT_EQ(Run(R"(
    local e = cubemitter:get_emission_data()
    local p = cubemitter:get_particle_data()
    local c = p:get_speed_curve()
    local values = {
      {cubemitter, "[CubemitterNode]", "class veldrin::client::CubemitterNode"},
      {p, "[CubemitterParticleData]", "class veldrin::client::CubemitterParticleData"},
      {e, "[CubemitterEmissionData]", "class veldrin::client::CubemitterEmissionData"},
      {c, "[CubemitterDataCurve<float>]", "class veldrin::client::CubemitterDataCurve<float>"},
      {c:set_start(), "[CubemitterData<float>]", "class veldrin::client::CubemitterData<float>"},
    }
    for _, v in ipairs(values) do
      assert(tostring(v[1]) == v[2], tostring(v[1]))
      assert(v[1]:get_type_name() == v[3], v[1]:get_type_name())
      assert(type(v[1]:get_type_id()) == "number")
    end
    local r = _veldrin.renderer
    assert(r.CubemitterDataF.get_type_name() == "class veldrin::client::CubemitterData<float>")
    for _, name in ipairs({"Cubemitter", "CubemitterParticleData", "CubemitterEmissionData",
                           "CubemitterDataCurveF", "CubemitterDataF"}) do
      assert(r[name], name)
      assert(not pcall(r[name]), name .. " has a constructor")
    end
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::client
