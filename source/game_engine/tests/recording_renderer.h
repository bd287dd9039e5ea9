/*
 * Lets the engine object be started, run and shut down with no real rendering behind it. Four
 * calls raise public counters that a test can read at any time, and the resource pass also runs a
 * hook the test may set. The other overrides do nothing and return fixed or default-made values.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "game_engine/legacy_game_engine/engine_renderer.h"

namespace veldrin::game_engine::testing {

// The renderer the engine object drives, without a window: it counts the
// engine's calls, and its resource pass runs what the test hands it. The
// client-side operations are not reached by these tests and answer
// defaults.
class RecordingRenderer : public EngineRenderer {
 public:
  int initialized = 0;
  int scenesSetUp = 0;
  int shutdowns = 0;
  int resourcePasses = 0;
  // Unset by default, in which case the pass is only counted. The count goes up before the hook
  // runs, so the hook sees the number of its own pass, 1 on the first.
  std::function<void()> onLoadResources;

  void Initialize() override { ++initialized; }
  void SetupScenes() override { ++scenesSetUp; }
  void Shutdown() override { ++shutdowns; }
  void LoadResources() override {
    ++resourcePasses;
    if (onLoadResources) onLoadResources();
  }

  // There is no window, so callers get null here, as they do from GetCamera().
  GLFWwindow* GetWindowHandle() override { return nullptr; }
  // Callbacks handed to this class are dropped and never called; a test cannot use them to send a
  // resize or input.
  void SetScreenResizeCallback(ScreenResizeCallback) override {}
  void SetPendingRenderEntitiesCallback(PendingRenderEntitiesCallback) override {}
  void MarkLightsDirty(const csg::Cube<double, 3>&) override {}
  void UpdateUiBuffer(const csg::Point<int, 2>&, const csg::Region<int, 2>&,
                      const uint32_t*) override {}
  std::shared_ptr<Camera> GetCamera() override { return nullptr; }
  csg::Ray3 GetScreenRay(int, int) override { return csg::Ray3(); }
  csg::Point<int, 2> GetScreenSize() override { return {}; }
  void SetSkyColors(const csg::Point<double, 3>&, const csg::Point<double, 3>&) override {}
  void SetStarfieldBrightness(float) override {}
  void SetInputCallback(InputCallback) override {}
  // Refers to the member, so the reference is valid only as long as this object lives.
  // UpdateConfig() ignores its argument, so the settings stay as they were built.
  const RendererConfig& GetConfig() override { return config_; }
  void UpdateConfig(const RendererConfig&, int) override {}
  SystemStats GetStats() override { return {}; }
  // Constantly true, so a loop that waits for this to turn false will not end through the
  // renderer.
  bool IsRunning() override { return true; }
  void ApplyPendingResize() override {}
  void PollJoystick() override {}
  void RenderOneFrame(int, int, int, float, int) override {}
  csg::Point<int, 2> GetMousePosition() override { return {}; }
  void SetDrawWorld(bool) override {}
  uint64_t GetMemoryUsage() override { return 0; }
  void CastRay(const csg::Point<double, 3>&, const csg::Point<double, 3>&, int,
               RayHitCallback) override {}
  bool IsJoystickButtonDown(int) override { return false; }
  bool SaveScreenshot(const std::string&) override { return false; }
  void SetGlobalUniform(const char*, float) override {}
  void UpdateFogOfWar(const csg::Region<double, 2>&) override {}
  int GetTriangleCount() override { return 0; }
  void EnablePerfLogging(bool) override {}
  void QueueStagedRenderTask(std::shared_ptr<StagedRenderTask>) override {}

 private:
  RendererConfig config_;
};

}  // namespace veldrin::game_engine::testing
