/*
 * Owns the GLFW window and drives the 3-D engine that draws into it. Initialize comes first,
 * because frames and settings need the window, its context and the running engine; Shutdown drops
 * the scene objects, and the destructor ends the engine and then the window. UpdateConfig and
 * SetDrawWorld choose a pipeline by name, and RenderOneFrame turns that name into a handle through
 * a cache. New window sizes, UI pixels and staged tasks are held in members until later calls take
 * them up.
 */
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game_engine/legacy_game_engine/engine_renderer.h"
#include "game_engine/legacy_game_engine/raw_messages.h"
#include "game_engine/legacy_game_engine/ui_buffer.h"
#include "game_engine/legacy_game_engine/window_input.h"
#include "game_engine/render_node.h"

// Declared here so that users of this header need not include GLFW.
struct GLFWmonitor;

namespace veldrin::platform {
// An incomplete type in a unique_ptr requires the renderer's destructor to be defined where the
// full type is known, which is why it is not inline.
class FileWatcher;
}  // namespace veldrin::platform

namespace veldrin::game_engine {

class KilnRenderModel;
class Material;
class RenderMesh;
class Texture;

// The game's window, its GL context and the frames drawn over the 3-D
// engine. Client thread only, like every GLFW call.
class KilnRenderer : public EngineRenderer {
 public:
  // The world is drawn with this pipeline or the next one, depending on the use_high_quality
  // setting.
  static constexpr const char* kForwardPipeline = "pipelines/forward.pipeline.xml";
  static constexpr const char* kPostProcessPipeline = "pipelines/forward_postprocess.pipeline.xml";
  static constexpr const char* kUiOnlyPipeline = "pipelines/ui_only.pipeline.xml";
  static constexpr const char* kFogPipeline = "pipelines/fow.pipeline.xml";
  static constexpr const char* kCustomScenePipeline = "pipelines/portrait.pipeline.xml";
  // Width and height in pixels of the square buffer created in InitOverlays.
  static constexpr int kFogTargetSize = 512;
  static constexpr int kMaxFogBoxes = 10000;
  static constexpr int kMaxRayHits = 10;

  // Defaults only: no window and no engine yet.
  KilnRenderer();
  ~KilnRenderer() override;
  // Copying is ruled out because GLFW's user pointer, the error sink and the engine's resource
  // loader all hold this object's address.
  KilnRenderer(const KilnRenderer&) = delete;
  KilnRenderer& operator=(const KilnRenderer&) = delete;

  // Throws std::runtime_error when the window or the engine cannot start.
  void Initialize() override;
  void SetupScenes() override;
  void Shutdown() override;

  GLFWwindow* GetWindowHandle() override;
  void SetScreenResizeCallback(ScreenResizeCallback callback) override;
  void SetPendingRenderEntitiesCallback(PendingRenderEntitiesCallback callback) override;
  void MarkLightsDirty(const csg::Cube<double, 3>& box) override;
  void UpdateUiBuffer(const csg::Point<int, 2>& size, const csg::Region<int, 2>& dirty,
                      const uint32_t* pixels) override;
  std::shared_ptr<Camera> GetCamera() override;
  csg::Ray3 GetScreenRay(int x, int y) override;
  csg::Point<int, 2> GetScreenSize() override;
  void SetSkyColors(const csg::Point<double, 3>& top, const csg::Point<double, 3>& bottom) override;
  void SetStarfieldBrightness(float brightness) override;
  void LoadResources() override;
  void SetInputCallback(InputCallback callback) override;
  const RendererConfig& GetConfig() override;
  void UpdateConfig(const RendererConfig& config, int flags) override;
  SystemStats GetStats() override;
  bool IsRunning() override;
  void ApplyPendingResize() override;
  void PollJoystick() override;
  // now and frameDelta are in milliseconds. offscreen 0 draws to the window and presents the
  // result; other values draw into the screenshot texture, unless the device is limited and a
  // camera exists, in which case the window is used anyway.
  void RenderOneFrame(int now, int wallClockNow, int frameDelta, float interpolation,
                      int offscreen) override;
  csg::Point<int, 2> GetMousePosition() override;
  void SetDrawWorld(bool drawWorld) override;
  uint64_t GetMemoryUsage() override;
  void CastRay(const csg::Point<double, 3>& origin, const csg::Point<double, 3>& direction,
               int queryFlags, RayHitCallback callback) override;
  bool IsJoystickButtonDown(int index) override;
  bool SaveScreenshot(const std::string& fileName) override;
  void SetGlobalUniform(const char* name, float value) override;
  void UpdateFogOfWar(const csg::Region<double, 2>& visible) override;
  int GetTriangleCount() override;
  void EnablePerfLogging(bool on) override;
  void QueueStagedRenderTask(std::shared_ptr<StagedRenderTask> task) override;

  // Also the engine's resource loader.
  bool LoadResource(K3DRes resource);
  // Unloads every reloadable resource; the next resource pass reads them
  // again.
  void ReloadResources();
  // Resizes to a new drawable size; zero and unchanged sizes are ignored.
  void Resize(int width, int height);
  // The fog pass of a frame that draws the world: the explored boxes into
  // the fog target from above.
  void RenderFogOfWar();

  // What the tests look at.
  const std::string& GetCurrentPipelineName() const { return _currentPipeline; }
  const std::string& GetMainPipelineName() const { return _mainPipeline; }
  // Loads the pipeline on first use, so the engine must be running.
  K3DRes GetPipeline(const std::string& name);
  K3DRes GetScreenshotTexture() const { return _screenshotTexture; }
  K3DNode GetFogNode() const { return _fogNode; }
  std::shared_ptr<Camera> GetFogCamera() const { return _fogCamera; }
  std::shared_ptr<RenderMesh> GetSkyMesh() const { return _skyMesh; }
  std::shared_ptr<RenderMesh> GetStarfieldMesh() const { return _starfieldMesh; }
  // index runs from 0 to 3 and is not checked.
  std::shared_ptr<Texture> GetPostProcessTexture(int index) const { return _postProcess[index]; }
  const std::string& GetLastWindowError() const { return _lastWindowError; }
  // Public because GLFW's error callback, a free function, calls it.
  void OnWindowError(int code, const char* text);
  const UiBuffer& GetUiBuffer() const { return _uiBuffer; }
  const Input& GetInput() const { return _windowInput.GetInput(); }
  // SaveWindowSettings, then ends the process with exit code 1.
  [[noreturn]] void OnWindowClose();
  // Stores a windowed window's placement and size and persists the settings.
  void SaveWindowSettings();

 private:
  // In windowed mode the monitor only bounds the size. It can be null when GLFW reports no monitor
  // at all.
  struct MonitorChoice {
    GLFWmonitor* monitor = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
  };

  static std::string GetGpuName();
  void LoadConfig();
  void InitWindow(int& width, int& height);
  MonitorChoice SelectMonitor(bool fullscreen);
  static GLFWmonitor* FindMonitorAt(int x, int y);
  static void LogDisplayDevices();
  void InitKiln();
  void InitOverlays();
  void StoreConfig(const RendererConfig& config);
  void ApplyConfig();
  void PersistConfig();
  void CreatePostProcessTextures();

  void EnablePipelineStage(K3DRes pipeline, const char* stage, bool on);
  void ResizePipelines();
  void ResizeViewport();
  void NotifyScreenResize();
  void OnFileChanged(const std::string& file);
  void RenderCustomScene();
  void UpdateAudioListener(const csg::Point<double, 3>& position);

  void InstallWindowCallbacks();
  void SendRawMessages(const std::vector<RawInput>& messages);
  std::optional<csg::Point<int, 2>> ViewportOrigin() const;
  void DetectJoysticks();
  void ShowUiOverlay();

  void CreateSkySphere();
  void CreateStarfield();
  void SetupFogOfWar(const std::shared_ptr<RenderNode>& fogRoot);
  void BindFogTarget(K3DRes pipeline);

  RendererConfig _config;
  // Both stay 0 until the first resize; while either is 0, no frame is drawn and new pipelines are
  // not sized.
  int _screenWidth = 0, _screenHeight = 0;
  // Starts as true so that Initialize applies the settings to the world's pipeline; its last step
  // then turns the world off.
  bool _drawWorld = true;
  uint32_t _fogTarget = 0;
  std::shared_ptr<RenderNode> _defaultRoot;
  // Handles by name. They stay usable across a reload, which unloads resources but does not remove
  // them.
  std::map<std::string, K3DRes> _pipelines;
  std::string _currentPipeline;
  std::string _mainPipeline = kForwardPipeline;
  std::shared_ptr<Material> _fontMaterial, _panelMaterial;
  K3DRes _screenshotTexture = 0;
  std::shared_ptr<Camera> _camera, _fogCamera;
  // Null unless the setting was on and mods/ existed at the start.
  std::unique_ptr<platform::FileWatcher> _fileWatcher;
  K3DNode _fogNode = 0;
  WindowInput _windowInput{[this] { return ViewportOrigin(); }};
  RawMessages _rawMessages;
  int _joysticks = 0;  // bit i: joystick i was present at the scenes' set-up
  UiBuffer _uiBuffer;
  // While set, RenderOneFrame returns at once, so staged tasks wait as well.
  bool _minimized = false;
  ScreenResizeCallback _screenResizeCallback;
  PendingRenderEntitiesCallback _pendingRenderEntitiesCallback;
  // Set by the framebuffer callback together with the two sizes below.
  bool _resizePending = false;
  int _pendingWidth = 0, _pendingHeight = 0;
  // The mode the window was created in; the setting can change afterwards without changing the
  // window.
  bool _fullscreenAtCreation = false;
  // Put before resource names that do not start with a slash.
  std::string _resourcePath;
  // Never empty at the start, so an exception raised without a reported error still reads whole.
  std::string _lastWindowError = "none";
  bool _deviceLimited = false;
  // Null before InitWindow and after a failed creation, hence the tests before key reads and the
  // swap interval.
  GLFWwindow* _window = nullptr;
  // Tells the destructor whether there is an engine and a window context to release.
  bool _kilnStarted = false;

  std::shared_ptr<Material> _skyMaterial, _starfieldMaterial;
  std::shared_ptr<RenderModel> _skyModel, _starfieldModel;
  std::shared_ptr<RenderMesh> _skyMesh, _starfieldMesh;
  std::shared_ptr<Texture> _postProcess[4];

  std::shared_ptr<Camera> _customCamera;
  // Owned here: removed when a task asks for another size, and in Shutdown.
  K3DRes _customOutput = 0;
  std::string _imageBytes;
  // The front task stays in the queue between its draw and its read-back.
  std::deque<std::shared_ptr<StagedRenderTask>> _stagedTasks;
  // True from the frame that drew the front task until the one that delivers its image.
  bool _readBackPending = false;
};

}  // namespace veldrin::game_engine
