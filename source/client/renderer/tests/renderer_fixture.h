#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/core/frame_start_info.h"
#include "client/renderer/render_host.h"
#include "core/tests/category_level.h"
#include "dm/store.h"
#include "dm/tracer_buffered.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/tests/recording_renderer.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "lib/voxel/qubicle_writer.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::client::testing {

// The client's two stores (2 "game", 3 "tmp") with its tracers: "client
// om" serves category 0 at once, "client render" categories 2 to 5 at
// Flush. Above them the facade over the engine's GL-free core, a script
// host over the fixture mods plus the mod "rtest" the test writes, and the
// render host the render entities report to.
class RendererTest : public lua::testing::ScriptHostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes rtest/<path> (before Reset, the manager does not see it).
  void WriteFile(const std::string& path, const std::string& text);
  void Reset();

  std::shared_ptr<om::Entity> MakeEntity(const std::string& uri = {});
  // The client's fire-traces step.
  void Flush();
  // One frame start of `ms` game time at interpolation `interpolate`.
  void Frame(int ms, float interpolate = 1.0f);
  // Made under the scene root and finished at once, as the client's queue
  // would.
  std::shared_ptr<RenderEntity> Render(const std::shared_ptr<om::Entity>& entity,
                                       uint32_t flags = 0);
  std::shared_ptr<game_engine::RenderNode> Root();
  // The engine's resource pass reads the cubemitter resource `name` from
  // `json`, as the game's pass reads its file: one never read names no
  // material and the engine refuses its emitter.
  void ReadCubemitter(const std::string& name, const std::string& json);
  // The process's services as the render host is handed them; no audio
  // (a test that plays sounds hands its own).
  RenderProcess Process();

  std::unique_ptr<dm::Store> store_;
  std::unique_ptr<dm::Store> authoring_;
  std::shared_ptr<dm::TracerBuffered> render_;
  std::shared_ptr<dm::TracerBuffered> authoringRender_;
  std::unique_ptr<RenderHost> renderHost_;
  int now_ = 0;
  // The engine's renderer; a fixture may put its own in before SetUp.
  std::shared_ptr<game_engine::testing::RecordingRenderer> engineRenderer_ =
      std::make_shared<game_engine::testing::RecordingRenderer>();

 private:
  std::vector<std::unique_ptr<veldrin::testing::ScopedCategoryLevel>> levels_;
  std::unique_ptr<game_engine::LegacyGameEngine> engine_;
};

// A Qubicle file of solid boxes: name, size, position and one colour
// (0xRRGGBB) per matrix.
struct BoxMatrix {
  std::string name;
  csg::Point3i size;
  csg::Point3i position;
  uint32_t rgb;
};
std::string QubicleOfBoxes(const std::vector<BoxMatrix>& matrices);

}  // namespace veldrin::client::testing
