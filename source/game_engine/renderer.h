#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/ray3.h"
#include "csg/region.h"
#include "game_engine/input.h"
#include "game_engine/renderer_config.h"

struct GLFWwindow;

namespace veldrin::game_engine {

class Camera;
class RenderNode;
class StagedRenderTask;

// The hit points of ray casts.
using Point3f = csg::Point<double, 3>;

// The window, its context and the frame loop, as the client sees them.
// Client thread only.
class Renderer {
 public:
  enum ConfigFlags : int { APPLY_CONFIG = 2, PERSIST_CONFIG = 4 };

  using ScreenResizeCallback = std::function<void(csg::Cube<int, 2>)>;
  using InputCallback = std::function<void(const Input&)>;
  // Finishes the client's pending render entities without a deadline.
  using PendingRenderEntitiesCallback = std::function<void()>;
  // Intersection, normal, the node hit.
  using RayHitCallback =
      std::function<void(const Point3f&, const Point3f&, std::shared_ptr<RenderNode>)>;

  virtual ~Renderer() = default;
  virtual GLFWwindow* GetWindowHandle() = 0;
  virtual void SetScreenResizeCallback(ScreenResizeCallback callback) = 0;
  // Run by a staged scene between its set-up and its render, so that the
  // render entities the set-up made are drawn finished. Empty: none.
  virtual void SetPendingRenderEntitiesCallback(PendingRenderEntitiesCallback callback) = 0;
  virtual void MarkLightsDirty(const csg::Cube<double, 3>& box) = 0;
  // pixels: size.x * size.y 32-bit BGRA pixels, rows top first.
  virtual void UpdateUiBuffer(const csg::Point<int, 2>& size, const csg::Region<int, 2>& dirty,
                              const uint32_t* pixels) = 0;
  // Empty before the scenes are set up.
  virtual std::shared_ptr<Camera> GetCamera() = 0;
  virtual csg::Ray3 GetScreenRay(int x, int y) = 0;
  virtual csg::Point<int, 2> GetScreenSize() = 0;
  virtual void SetSkyColors(const csg::Point<double, 3>& top,
                            const csg::Point<double, 3>& bottom) = 0;
  virtual void SetStarfieldBrightness(float brightness) = 0;
  // Loads every engine resource that is not loaded yet.
  virtual void LoadResources() = 0;
  virtual void SetInputCallback(InputCallback callback) = 0;
  virtual const RendererConfig& GetConfig() = 0;
  // flags: ConfigFlags.
  virtual void UpdateConfig(const RendererConfig& config, int flags) = 0;
  virtual SystemStats GetStats() = 0;
  virtual bool IsRunning() = 0;
  virtual void ApplyPendingResize() = 0;
  virtual void PollJoystick() = 0;
  virtual void RenderOneFrame(int now, int wallClockNow, int frameDelta, float interpolation,
                              int offscreen) = 0;
  virtual csg::Point<int, 2> GetMousePosition() = 0;
  virtual void SetDrawWorld(bool drawWorld) = 0;
  virtual uint64_t GetMemoryUsage() = 0;
  virtual void CastRay(const csg::Point<double, 3>& origin, const csg::Point<double, 3>& direction,
                       int queryFlags, RayHitCallback callback) = 0;
  virtual bool IsJoystickButtonDown(int index) = 0;
  virtual bool SaveScreenshot(const std::string& fileName) = 0;
  virtual void SetGlobalUniform(const char* name, float value) = 0;
  virtual void UpdateFogOfWar(const csg::Region<double, 2>& visible) = 0;
  virtual int GetTriangleCount() = 0;
  virtual void EnablePerfLogging(bool on) = 0;
  virtual void QueueStagedRenderTask(std::shared_ptr<StagedRenderTask> task) = 0;
};

}  // namespace veldrin::game_engine
