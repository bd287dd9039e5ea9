/*
 * Takes the engine facade through starting, stopping and starting again, and checks what lasts
 * across those steps: scenes, the renderer, cached geometry, waiting error records and statistics.
 * The fixture supplies an engine that is already initialised, with a recording renderer. Tests
 * that shut it down initialise it again before they end. The two tests on failed checks do without
 * the fixture, and the first of them sets up and releases the Kiln modules itself.
 */
#include "game_engine/legacy_game_engine/legacy_game_engine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/tests/failed_checks.h"
#include "core/tests/german_locale.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/kiln_scene.h"
#include "game_engine/render_node.h"
#include "game_engine/tests/facade_fixture.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/stat_manager.h"

namespace veldrin::game_engine {
namespace {

using testing::FacadeTest;
using testing::RecordingRenderer;

// The cast is unchecked, so the scene has to be a KilnScene.
int SceneIdOf(const std::shared_ptr<Scene>& scene) {
  return std::static_pointer_cast<KilnScene>(scene)->GetSceneId();
}

class LegacyGameEngineTest : public FacadeTest {};

TEST_F(LegacyGameEngineTest, ScenesAreCachedUntilTheNextInitialize) {
  auto first = engine_.GetScene("default");
  EXPECT_EQ(engine_.GetScene("default"), first);
  // The default scene stands for the engine's scene 0; a scene of another name gets an id of its
  // own.
  EXPECT_EQ(SceneIdOf(first), 0);
  auto custom = engine_.GetScene("custom");
  EXPECT_NE(SceneIdOf(custom), 0);
  EXPECT_EQ(engine_.GetScene("custom"), custom);

  engine_.Initialize();
  auto again = engine_.GetScene("default");
  // A second Initialize drops the cached scenes even without a Shutdown. The test still holds
  // first, so the new scene cannot have the same address by chance.
  EXPECT_NE(again, first);
  EXPECT_EQ(SceneIdOf(again), 0);
  EXPECT_EQ(again->GetRootNode()->GetNode(), k3dGetSceneRootNode(0));
  EXPECT_NE(SceneIdOf(engine_.GetScene("custom")), SceneIdOf(custom));
}

TEST_F(LegacyGameEngineTest, ShutdownForgetsScenes) {
  auto fow = engine_.GetScene("fow");
  // Puts something into the old scene, so that the empty root after the restart shows the content
  // is gone and not just the wrapper.
  auto group = fow->GetRootNode()->AddGroupNode("content");
  ASSERT_TRUE(fow->GetRootNode()->GetChild(0));
  engine_.Shutdown();
  engine_.Initialize();
  auto fresh = engine_.GetScene("fow");
  EXPECT_NE(fresh, fow);
  EXPECT_FALSE(fresh->GetRootNode()->GetChild(0));
}

TEST_F(LegacyGameEngineTest, ShutdownEmptiesTheGeometryCaches) {
  GeometryKey key;
  key.Add("obj filename", "models/tree.obj");
  // This instance is not owned by the engine, so its caches would outlive a shutdown that did not
  // clear them.
  GeometryCreationUtils& utils = GeometryCreationUtils::GetInstance();
  utils.CacheGeometry(key, GeometryInfo());
  GeometryInfo found;
  ASSERT_TRUE(utils.GetSharedGeometry(key, found));
  engine_.Shutdown();
  EXPECT_FALSE(utils.GetSharedGeometry(key, found));
  engine_.Initialize();
}

TEST_F(LegacyGameEngineTest, TheRendererIsMadeAndStartedOnce) {
  EXPECT_EQ(engine_.GetRenderer(), renderer_);
  EXPECT_EQ(engine_.GetRenderer(), renderer_);
  // Asking repeatedly neither makes nor starts a second renderer.
  EXPECT_EQ(renderer_->initialized, 1);
  // The fixture initialised once; every run sets the scenes up again.
  engine_.Initialize();
  EXPECT_EQ(renderer_->scenesSetUp, 2);
  engine_.Shutdown();
  EXPECT_EQ(renderer_->shutdowns, 1);
  // The renderer object outlasts the shutdown and is handed out again, not made anew.
  EXPECT_EQ(engine_.GetRenderer(), renderer_);
  engine_.Initialize();
}

TEST(LegacyGameEngineChecks, InitializeWantsTheRenderer) {
  Kiln3D::Modules::initCore();
  {
    // The inner block ends the engine before the modules are released below.
    veldrin::testing::FailedChecks checks;
    LegacyGameEngine engine([] { return std::make_shared<RecordingRenderer>(); });
    // The engine has a way to make a renderer, but nobody has called GetRenderer yet. Initialize
    // does not make one by itself, so the order is GetRenderer first, then Initialize.
    engine.Initialize();
    ASSERT_EQ(checks.texts.size(), 1u);
    EXPECT_EQ(checks.texts[0],
              "Assertion Failed: _renderer("
              "source/game_engine/legacy_game_engine/legacy_game_engine:21)");
    engine.Shutdown();
  }
  Kiln3D::Modules::release();
}

TEST(LegacyGameEngineChecks, TheInstanceMustBeStored) {
  veldrin::testing::FailedChecks checks;
  GameEngine::SetInstance(nullptr);
  EXPECT_EQ(GameEngine::GetInstance(), nullptr);
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_EQ(checks.texts[0], "Assertion Failed: _engine(source/game_engine/game_engine:11)");
}

Kiln3D::EngineLog::Record Summary(const std::string& text) {
  Kiln3D::EngineLog::Record record;
  record.summary = text;
  return record;
}

std::string SummaryOf(const om::ErrorBrowser::Record& record) {
  return record.GetNode().Get<std::string>("summary", "");
}

TEST_F(LegacyGameEngineTest, ErrorRecordsWaitForAListener) {
  Kiln3D::EngineLog& log = Kiln3D::Modules::log();
  log.reportRecord(Summary("first"));
  log.reportRecord(Summary("second"));
  std::vector<std::string> seen;
  // Setting a callback delivers the two waiting records at once and in order; the third then comes
  // straight through.
  engine_.SetErrorCallback(
      [&](const om::ErrorBrowser::Record& record) { seen.push_back(SummaryOf(record)); });
  log.reportRecord(Summary("third"));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));

  // With no callback set, records are held again, so "fourth" goes to the next listener and not to
  // the old one.
  engine_.SetErrorCallback(nullptr);
  log.reportRecord(Summary("fourth"));
  std::vector<std::string> later;
  engine_.SetErrorCallback(
      [&](const om::ErrorBrowser::Record& record) { later.push_back(SummaryOf(record)); });
  EXPECT_EQ(later, (std::vector<std::string>{"fourth"}));
  EXPECT_EQ(seen.size(), 3u);
  // The callback refers to a local list, so it has to be removed before the test returns.
  engine_.SetErrorCallback(nullptr);
}

TEST_F(LegacyGameEngineTest, ErrorRecordsKeepTheirMembersAndLeaveOutTheMissingOnes) {
  Kiln3D::EngineLog::Record full;
  full.category = Kiln3D::ErrorRecord::Category::Severe;
  full.summary = "bad";
  full.filename = "a.shader";
  full.fileContent = "void main";
  full.fileType = "glsl";
  full.backtrace = "here";
  full.lineNumber = 12;
  full.charOffset = 7;
  // Only two members are set. The others must be left out of the text, not written as empty
  // strings or zeros.
  Kiln3D::EngineLog::Record bare;
  bare.category = Kiln3D::ErrorRecord::Category::Warning;
  bare.summary = "unknown error";

  std::ostringstream fullText, bareText;
  fullText << ToErrorBrowserRecord(full);
  bareText << ToErrorBrowserRecord(bare);
  // The whole text is compared, so the order and spelling of the members are fixed too.
  EXPECT_EQ(fullText.str(), R"({"category":"severe","summary":"bad","filename":"a.shader",)"
                            R"("file_content":"void main","file_type":"glsl","backtrace":"here",)"
                            R"("line_number":12,"char_offset":7})");
  EXPECT_EQ(bareText.str(), R"({"category":"warning","summary":"unknown error"})");
}

std::vector<std::string> StatLines(GameEngine& engine) {
  std::vector<std::string> lines;
  engine.GetRenderStats([&](const std::string& line) { lines.push_back(line); });
  return lines;
}

TEST_F(LegacyGameEngineTest, SixStatisticsLinesThatDoNotReset) {
  // Counter 101 is the one shown as Batches and 100 as Tris. The values are floats but must print
  // without a fraction.
  Kiln3D::Modules::stats().incStat(101, 3.0f);
  Kiln3D::Modules::stats().incStat(100, 1234.0f);
  const std::vector<std::string> expected = {"Batches: 3", "LightPass: 0",  "MaterialSwitch: 0",
                                             "Objects: 0", "ShadowPass: 0", "Tris: 1234"};
  EXPECT_EQ(StatLines(engine_), expected);
  veldrin::testing::GermanLocale german;
  ASSERT_TRUE(german.Install());
  // A German locale would group the digits as 1.234, so the lines must not follow the global
  // locale. Getting the same figures a second time also shows that reading does not reset them.
  EXPECT_EQ(StatLines(engine_), expected);
  german.Restore();
}

TEST_F(LegacyGameEngineTest, AnEmptySinkThrowsBeforeTheFirstLine) {
  // Null becomes an empty std::function, and calling that throws; the exception reaches the
  // caller.
  EXPECT_THROW(engine_.GetRenderStats(nullptr), std::bad_function_call);
}

}  // namespace
}  // namespace veldrin::game_engine
