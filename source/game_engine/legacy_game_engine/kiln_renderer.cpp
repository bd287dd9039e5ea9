// The renderer's start and end, its window and GL context, and its settings.
#include "game_engine/legacy_game_engine/kiln_renderer.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "core/config.h"
#include "core/log.h"
#include "game_engine/camera.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/gpu_defaults.h"
#include "game_engine/legacy_game_engine/renderer_settings.h"
#include "game_engine/legacy_game_engine/window_icon.h"
#include "game_engine/material.h"
#include "game_engine/render_mesh.h"
#include "game_engine/render_model.h"
#include "game_engine/texture.h"
#include "kiln3d/engine_utils.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/renderer.h"
#include "platform/file_watcher.h"

namespace veldrin::game_engine {
namespace {

constexpr int kGlfwApiUnavailable = 65542;
constexpr const char* kDriversPage = "https://www.brindlemoor.com/drivers";
constexpr const char* kFontMaterial = "overlays/font.material.json";
constexpr const char* kPanelMaterial = "overlays/panel.material.json";

// GLFW's error callback has no user pointer; the one renderer of the
// process takes the errors while it lives.
KilnRenderer* errorSink = nullptr;

// With no renderer registered an error is only logged; with one, it also becomes the text that
// start-up exceptions quote.
void OnGlfwError(int code, const char* text) {
  if (errorSink) {
    errorSink->OnWindowError(code, text);
    return;
  }
  LOG(game_engine, 1) << "GLFW Error (" << code << "): " << (text ? text : "");
}

// glGetString returns null without a current context, and a std::string must not be built from
// null, so "undefined" stands in.
std::string GlString(GLenum name) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return text ? text : "undefined";
}

}  // namespace

// Registering here, before the first GLFW call, lets errors from the library's own start reach
// this object.
KilnRenderer::KilnRenderer() : _currentPipeline(kUiOnlyPipeline) { errorSink = this; }

KilnRenderer::~KilnRenderer() {
  // The watcher goes first, so no file change can ask for a reload while the engine is being
  // released.
  _fileWatcher.reset();
  if (_kilnStarted) {
    // The engine's GL objects go while their context is still current.
    k3dRelease();
    Kiln3DUtils::destroyWindowContext();
  }
  if (_window) glfwDestroyWindow(_window);
  _window = nullptr;
  glfwTerminate();
  // Cleared last, so errors raised while the window is destroyed still reach this object. A
  // renderer created later that has taken the slot keeps it.
  if (errorSink == this) errorSink = nullptr;
}

// The order is fixed by what each step needs: the settings shape the window, the engine needs the
// window's context, and the overlays and the applied settings need the running engine.
void KilnRenderer::Initialize() {
  LoadConfig();
  // First start only: defaults are derived from the GPU's name. The flag is then set in memory;
  // Initialize applies the settings but does not persist them.
  if (!_config.run_once.value) {
    ApplyGpuDefaults(_config, GetGpuName());
    GateByQuality(_config);
  }
  _config.run_once.value = true;
  int width = 0, height = 0;
  InitWindow(width, height);
  InitKiln();
  InstallWindowCallbacks();
  InitOverlays();
  // Passes the renderer's own settings back in, because gating by capability can only be done once
  // the engine runs.
  UpdateConfig(_config, APPLY_CONFIG);
  LoadResources();
  _windowInput.Reset();
  core::Config& config = core::Config::GetInstance();
  // The error_code overload makes a missing mods directory count as false instead of throwing.
  std::error_code missing;
  if (config.Get<bool>("enable_renderer_file_watcher", false) &&
      std::filesystem::is_directory("mods/", missing)) {
    _fileWatcher = std::make_unique<platform::FileWatcher>();
    _fileWatcher->AddWatch(
        "mods/",
        [](int, const std::string&, const std::string& file, platform::FileWatcher::Action) {
          // The renderer is looked up for each event, not captured. The cast gives null if the
          // game engine holds another kind of renderer, and the event is then dropped.
          auto renderer =
              std::dynamic_pointer_cast<KilnRenderer>(GameEngine::GetInstance()->GetRenderer());
          if (renderer) renderer->OnFileChanged(file);
        },
        true);
  }
  // GLFW's callback reports changes of size only, so the size the window started with has to be
  // applied by hand.
  Resize(width, height);
  SetDrawWorld(false);
}

void KilnRenderer::LoadConfig() {
  const core::Config& config = core::Config::GetInstance();
  _config = ReadRendererConfig(config);
  _resourcePath = config.Get<std::string>("renderer.resource_path", "brindlemoor/data/kiln");
}

// Asks the driver through an invisible 16x16 window, because the real window, and with it a GL
// context, does not exist yet at this point of Initialize. If GLFW or the window fails, the name
// stays empty and is normalized like any other.
std::string KilnRenderer::GetGpuName() {
  std::string name;
  if (glfwInit()) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    if (GLFWwindow* probe = glfwCreateWindow(16, 16, "probe", nullptr, nullptr)) {
      GLFWwindow* previous = glfwGetCurrentContext();
      glfwMakeContextCurrent(probe);
      if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
      // Puts back whatever context was current, possibly none, before the probe window goes.
      glfwMakeContextCurrent(previous);
      glfwDestroyWindow(probe);
    }
    // GLFW keeps hints for later windows, so the invisible one must not outlast the probe.
    glfwDefaultWindowHints();
  }
  return NormalizeGpuName(name);
}

// Code 0 is treated as information and leaves the remembered error alone. Any other code replaces
// it: text "no display" with code 65544 is kept as "no display (code: 65544)", which InitWindow
// then puts into its exceptions.
void KilnRenderer::OnWindowError(int code, const char* text) {
  const std::string message = text ? text : "";
  if (code == 0) {
    LOG(game_engine, 5) << "glfw: " << message;
    return;
  }
  LOG(game_engine, 1) << "GLFW Error (" << code << "): " << message;
  _lastWindowError = message + " (code: " + std::to_string(code) + ")";
  if (code == kGlfwApiUnavailable) {
    // No dialog on this platform: the box's text goes to standard error and
    // the log, and no browser is started.
    const std::string box =
        std::string("Could not find OpenGL.\nPress OK to visit our web site and learn how to ") +
        "upgrade the drivers of your graphics card: " + kDriversPage;
    std::cerr << box << std::endl;
    LOG(game_engine, 1) << box;
  }
}

// Creates the window and makes its context current. width and height return the framebuffer size
// in pixels, which can differ from the window size asked for on a scaled display.
void KilnRenderer::InitWindow(int& width, int& height) {
  // Set before glfwInit, which GLFW allows, so that a failing start has its reason in
  // _lastWindowError.
  glfwSetErrorCallback(OnGlfwError);
  LOG(game_engine, 1) << "Initializing OpenGL";
  if (!glfwInit()) throw std::runtime_error("Unable to initialize glfw: " + _lastWindowError);

  LOG(game_engine, 1) << "Determining window placement";
  _fullscreenAtCreation = _config.enable_fullscreen.value;
  const MonitorChoice choice = SelectMonitor(_fullscreenAtCreation);
  // A windowed start writes the corrected placement and size back into the settings. A fullscreen
  // start leaves them as they were, so the windowed values survive it.
  if (!_fullscreenAtCreation) {
    _config.last_window_x.value = choice.x;
    _config.last_window_y.value = choice.y;
    _config.screen_width.value = choice.width;
    _config.screen_height.value = choice.height;
  }

  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_SRGB_CAPABLE, 0);
  glfwWindowHint(GLFW_SAMPLES, 0);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, _config.enable_gl_logging.value ? 1 : 0);

  LOG(game_engine, 1) << "Creating OpenGL Window";
  // A non-null monitor makes GLFW create a fullscreen window, so the chosen monitor is passed only
  // in that mode.
  _window = glfwCreateWindow(choice.width, choice.height, "Brindlemoor",
                             _fullscreenAtCreation ? choice.monitor : nullptr, nullptr);
  if (!_window) {
    LOG(game_engine, 1) << "Error trying to create glfw window.  (size:"
                        << csg::Point<int, 2>(choice.width, choice.height)
                        << "  fullscreen:" << (_fullscreenAtCreation ? 1 : 0) << ")";
    // The creation's own error, before later calls report theirs; the
    // displays only while the library still runs.
    const std::string error = _lastWindowError;
    LogDisplayDevices();
    glfwTerminate();
    throw std::runtime_error("Unable to create glfw window: " + error);
  }
  SetWindowIcon(_window);

  LOG(game_engine, 1) << "Creating OpenGL Context";
  // The framebuffer query does not need this, but the engine start in InitKiln and
  // glfwSwapInterval in ApplyConfig work on the current context.
  glfwMakeContextCurrent(_window);
  glfwGetFramebufferSize(_window, &width, &height);
  // The size arrives here; InstallWindowCallbacks adds the rest.
  glfwSetWindowUserPointer(_window, this);
  // The callback only records, so several changes in a row collapse into the newest size. GLFW
  // takes a plain function pointer, hence a lambda without captures that finds the renderer
  // through the user pointer.
  glfwSetFramebufferSizeCallback(_window, [](GLFWwindow* window, int w, int h) {
    auto* self = static_cast<KilnRenderer*>(glfwGetWindowUserPointer(window));
    self->_resizePending = true;
    self->_pendingWidth = w;
    self->_pendingHeight = h;
  });
  if (!_fullscreenAtCreation) glfwSetWindowPos(_window, choice.x, choice.y);
  if (_config.minimized.value) glfwIconifyWindow(_window);
  LOG(game_engine, 1) << "Finished OpenGL Initialization";
}

// Looks for the monitor under the last screen position and falls back to the primary one. The size
// then follows the monitor's video mode, or the configured size if there is no monitor or no mode.
KilnRenderer::MonitorChoice KilnRenderer::SelectMonitor(bool fullscreen) {
  MonitorChoice choice;
  choice.x = _config.last_window_x.value;
  choice.y = _config.last_window_y.value;
  const int screenX = _config.last_screen_x.value, screenY = _config.last_screen_y.value;
  LOG(game_engine, 1) << (fullscreen ? "Selecting fullscreen monitor at " : "Selecting monitor at ")
                      << screenX << ", " << screenY;
  choice.monitor = FindMonitorAt(screenX, screenY);
  if (!choice.monitor) {
    LOG(game_engine, 1) << "Could not find monitor.  Using primary.";
    choice.monitor = glfwGetPrimaryMonitor();
    // The saved position may belong to a monitor that is gone, so a windowed start moves to the
    // origin.
    if (!fullscreen) choice.x = choice.y = 0;
  }
  const GLFWvidmode* mode = choice.monitor ? glfwGetVideoMode(choice.monitor) : nullptr;
  const int modeWidth = mode ? mode->width : _config.screen_width.value;
  const int modeHeight = mode ? mode->height : _config.screen_height.value;
  if (fullscreen) {
    choice.width = modeWidth;
    choice.height = modeHeight;
  } else {
    // The upper bound is applied first, so the minimum wins. With a 1920x1080 mode, a configured
    // 2560x200 becomes 1920x240.
    choice.width = std::max(std::min(modeWidth, _config.screen_width.value), 320);
    choice.height = std::max(std::min(modeHeight, _config.screen_height.value), 240);
  }
  return choice;
}

// The left and top edges belong to a monitor, the right and bottom ones do not. With two 1920 wide
// monitors side by side from x 0, x 1919 finds the first and x 1920 the second. If monitors
// overlap, the first in GLFW's list wins.
GLFWmonitor* KilnRenderer::FindMonitorAt(int x, int y) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count; ++i) {
    int left = 0, top = 0;
    glfwGetMonitorPos(monitors[i], &left, &top);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (!mode) continue;
    if (x >= left && y >= top && x < left + mode->width && y < top + mode->height)
      return monitors[i];
  }
  return nullptr;
}

void KilnRenderer::LogDisplayDevices() {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count; ++i) {
    const char* name = glfwGetMonitorName(monitors[i]);
    LOG(game_engine, 1) << " Display device " << i << ": " << (name ? name : "");
  }
}

// The window context comes first, and k3dInit is not tried if it fails.
void KilnRenderer::InitKiln() {
  if (!Kiln3DUtils::createWindowContext(_window) ||
      !k3dInit(2, 0, false, _config.enable_gl_logging.value))
    throw std::runtime_error("Unable to initialize renderer.  Check kiln log for details.");
  // Set only after both calls succeed; the destructor skips the engine's release otherwise.
  _kilnStarted = true;
  constexpr int kStartOptions[][2] = {{5, 1}, {3, 0}, {2, 1}, {6, 1}, {11, 1}, {4, 0}};
  for (const auto& option : kStartOptions) k3dSetOption(option[0], float(option[1]));
  // The loader captures this renderer, so the engine must not outlive it; the destructor releases
  // the engine for that reason too.
  k3dSetResourceLoader([this](int32_t resource) { return LoadResource(resource); });
  SetGlobalUniform("gridActive", 0.0f);
}

// Needs the running engine. The device limit is read once here, and later frames rely on the
// stored answer.
void KilnRenderer::InitOverlays() {
  GameEngine* engine = GameEngine::GetInstance();
  _fontMaterial = engine->CreateMaterial(kFontMaterial);
  _panelMaterial = engine->CreateMaterial(kPanelMaterial);
  _deviceLimited = engine->GetCapabilities().deviceLimited;
  _fogTarget = Kiln3DUtils::createRenderBuffer(kFogTargetSize, kFogTargetSize, 1, false, 1, 0, 0);
}

const RendererConfig& KilnRenderer::GetConfig() { return _config; }

// The flags are independent bits, and the settings are stored whichever are set. Applying comes
// before persisting because PersistConfig reads the shadow quality back from the engine, where
// ApplyConfig has just put it.
void KilnRenderer::UpdateConfig(const RendererConfig& config, int flags) {
  StoreConfig(config);
  if (flags & APPLY_CONFIG) ApplyConfig();
  if (flags & PERSIST_CONFIG) PersistConfig();
}

// The stored settings can differ from those passed in, since gating runs on the copy; GetConfig
// returns the gated ones.
void KilnRenderer::StoreConfig(const RendererConfig& config) {
  _config = config;
  bool caps[3] = {false, false, false};
  k3dGetCapabilities(caps, nullptr);
  GateByCapabilities(_config, caps[0], caps[1]);
}

void KilnRenderer::ApplyConfig() {
  const bool highQuality = _config.use_high_quality.value;
  _mainPipeline = highQuality ? kPostProcessPipeline : kForwardPipeline;
  if (highQuality) CreatePostProcessTextures();
  k3dSetOption(13, _config.enable_shadows.value ? 1.0f : 0.0f);
  k3dSetOption(7, float(_config.shadow_quality.value));
  k3dSetOption(16, float(_config.max_lights.value));
  k3dSetOption(17, float(_config.max_shadows.value));
  k3dSetOption(15, _config.disable_pinned_memory.value ? 1.0f : 0.0f);
  k3dSetOption(18, _config.dump_compiled_shaders.value ? 1.0f : 0.0f);
  k3dSetOption(20, _config.enable_vsync.value ? 1.0f : 0.0f);
  // Must precede the stage switches below, which act on the current pipeline. In the call from
  // Initialize _drawWorld is still true, so they reach the post-process pipeline.
  _currentPipeline = _drawWorld ? _mainPipeline : kUiOnlyPipeline;
  if (highQuality) {
    const K3DRes pipeline = GetPipeline(_currentPipeline);
    EnablePipelineStage(pipeline, "Collect SSAO", _config.enable_ssao.value);
    EnablePipelineStage(pipeline, "SSAO Contribution", _config.enable_ssao.value);
    // FSAA and Composite take turns: 0 samples switches Composite on and FSAA off, 4 samples the
    // reverse.
    EnablePipelineStage(pipeline, "FSAA", _config.msaa_samples.value > 0);
    EnablePipelineStage(pipeline, "Composite", _config.msaa_samples.value == 0);
  }
  ResizeViewport();
  // Acts on the window's current context; 1 waits for one screen refresh per swap, 0 does not
  // wait.
  if (_window) glfwSwapInterval(_config.enable_vsync.value ? 1 : 0);
}

// The shadow quality is handed over as the engine reports it in option 7, not as _config holds it.
void KilnRenderer::PersistConfig() {
  WriteRendererConfig(_config, static_cast<int>(k3dGetOption(7)), core::Config::GetInstance());
}

// Changes only the name; the pipeline behind it is looked up, and loaded if new, by the next
// frame.
void KilnRenderer::SetDrawWorld(bool drawWorld) {
  _drawWorld = drawWorld;
  _currentPipeline = _drawWorld ? _mainPipeline : kUiOnlyPipeline;
}

SystemStats KilnRenderer::GetStats() {
  SystemStats stats;
  const float frameTime = k3dGetStat(111, false);
  // The time is taken as milliseconds per frame: 16 gives 62.5, cut to 62. Zero, as before any
  // measured frame, gives 0 instead of a division by zero.
  stats.frame_rate = frameTime > 0.0f ? static_cast<int>(1000.0f / frameTime) : 0;
  LOG(game_engine, 3) << "reported fps: " << stats.frame_rate;
  // GL strings can be read only with a current context; without one the three fields keep their
  // defaults.
  if (glfwGetCurrentContext()) {
    stats.gpu_vendor = GlString(GL_VENDOR);
    stats.gpu_renderer = GlString(GL_RENDERER);
    stats.gl_version = GlString(GL_VERSION);
  }
  return stats;
}

// Drops the scene objects while the engine still runs. The engine itself, the window and the
// pipeline cache stay until the destructor.
void KilnRenderer::Shutdown() {
  _fogNode = 0;
  _defaultRoot.reset();
  _camera.reset();
  _fogCamera.reset();
  _skyMesh.reset();
  _skyModel.reset();
  _skyMaterial.reset();
  _starfieldMesh.reset();
  _starfieldModel.reset();
  _starfieldMaterial.reset();
  for (auto& texture : _postProcess) texture.reset();
  _customCamera.reset();
  if (_customOutput) k3dRemoveResource(_customOutput);
  _customOutput = 0;
  _imageBytes.clear();
  // Tasks still waiting are dropped without an OnImage call. The flag below must fall with them,
  // or the next task queued would be read back before it was drawn.
  _stagedTasks.clear();
  _readBackPending = false;
}

// Returns the window whose context is current on the calling thread, which is null if there is
// none.
GLFWwindow* KilnRenderer::GetWindowHandle() { return glfwGetCurrentContext(); }

bool KilnRenderer::IsRunning() { return true; }

uint64_t KilnRenderer::GetMemoryUsage() {
  Kiln3D::MemoryStats stats;
  k3dGetMemoryStats(&stats);
  return stats.nodeMemory + stats.resourceMemory + stats.sceneMemory;
}

int KilnRenderer::GetTriangleCount() { return static_cast<int>(k3dGetStat(100, false)); }

void KilnRenderer::EnablePerfLogging(bool on) { k3dSetOption(14, on ? 1.0f : 0.0f); }

void KilnRenderer::SetGlobalUniform(const char* name, float value) {
  k3dSetGlobalUniform(name, 1, &value);
}

void KilnRenderer::UpdateUiBuffer(const csg::Point<int, 2>& size, const csg::Region<int, 2>& dirty,
                                  const uint32_t* pixels) {
  _uiBuffer.Update(size, dirty, pixels);
}

// Tasks are served in the order they were queued, each over two drawn frames, so three waiting
// tasks take six.
void KilnRenderer::QueueStagedRenderTask(std::shared_ptr<StagedRenderTask> task) {
  _stagedTasks.push_back(std::move(task));
}

}  // namespace veldrin::game_engine
